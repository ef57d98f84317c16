#pragma once
// A temporary file that holds upload content which cannot be read twice from its source (a
// stream that cannot seek), so that memory holds no more than one block. The file lives in the
// system's temporary folder and is removed on destruction.

#include <filesystem>
#include <memory>

#include "storage/Stream.h"

namespace vandrel {

class SpoolFile {
 public:
  SpoolFile();
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  FileStream& Stream() { return *stream_; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<FileStream> stream_;
};

}  // namespace vandrel

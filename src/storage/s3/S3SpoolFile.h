#pragma once
// A temporary file that holds upload content which cannot be read twice from its source (a
// stream that cannot seek), so that memory holds no more than one block. The file lives in the
// system's temporary folder and is removed on destruction.

#include <filesystem>
#include <memory>

#include "storage/Stream.h"

namespace vandrel {

class S3SpoolFile {
 public:
  S3SpoolFile();
  ~S3SpoolFile();
  S3SpoolFile(const S3SpoolFile&) = delete;
  S3SpoolFile& operator=(const S3SpoolFile&) = delete;

  FileStream& Stream() { return *stream_; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<FileStream> stream_;
};

}  // namespace vandrel

/*
 * Creates a randomly named temporary file, open for writing, and removes it when destroyed.
 */
#include "storage/SpoolFile.h"

#include <random>
#include <string>

namespace vandrel {

SpoolFile::SpoolFile() {
  std::random_device random;
  const auto folder = std::filesystem::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    path_ = folder / ("vandrel-upload-" + std::to_string(random()) + std::to_string(random()) + ".tmp");
    // At most ten names are tried, and the tenth is used even when that file exists.
    if (!std::filesystem::exists(path_) || attempt > 8) break;
  }
  stream_ = std::make_unique<FileStream>(path_, FileStream::Mode::Create);
}

SpoolFile::~SpoolFile() {
  // The stream is closed before removal, and a failed removal is ignored.
  stream_.reset();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace vandrel

/*
 * Creates a randomly named file in the temporary folder and deletes it when destroyed.
 */
#include "storage/s3/S3SpoolFile.h"

#include <random>
#include <string>

namespace vandrel {

S3SpoolFile::S3SpoolFile() {
  std::random_device random;
  const auto folder = std::filesystem::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    path_ = folder / ("vandrel-s3-part-" + std::to_string(random()) + std::to_string(random()) + ".tmp");
    if (!std::filesystem::exists(path_) || attempt > 8) break;
  }
  stream_ = std::make_unique<FileStream>(path_, FileStream::Mode::Create);
}

S3SpoolFile::~S3SpoolFile() {
  // The stream is closed before removal, and a failed removal is ignored rather than thrown from
  // the destructor.
  stream_.reset();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace vandrel

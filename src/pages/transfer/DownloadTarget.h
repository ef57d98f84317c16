#pragma once
// A download never destroys what is already on disk: the content goes to a temporary file
// beside the target, which replaces the target only when the whole object has arrived.
// A failed or stopped download leaves the old file untouched and removes the temporary one.

#include <cstdint>
#include <filesystem>

namespace vandrel {

class DownloadTarget {
 public:
  explicit DownloadTarget(std::filesystem::path target);
  ~DownloadTarget();
  DownloadTarget(const DownloadTarget&) = delete;
  DownloadTarget& operator=(const DownloadTarget&) = delete;

  const std::filesystem::path& TempPath() const { return temp_; }
  const std::filesystem::path& Target() const { return target_; }

  // Checks the size (when expectedSize >= 0) and moves the temporary file into place.
  // Throws std::runtime_error on a short or long file; the temporary file is then removed.
  void Commit(int64_t expectedSize);

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool committed_ = false;
};

}  // namespace vandrel

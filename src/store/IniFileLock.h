#pragma once
// The lock held around one access to an INI file. Threads of this process meet on a mutex per
// file; other processes meet on an advisory lock of a sidecar file "<file>.lock" (the INI file
// itself cannot carry the lock because every write replaces it by a rename).

#include <filesystem>
#include <memory>
#include <shared_mutex>

namespace vandrel::ini {

class IniFileLock {
 public:
  enum class Mode { Shared, Exclusive };

  // `file` is the resolved (absolute, symlink-free) path of the INI file. A shared lock never
  // creates anything: without a lock file (a store nobody wrote yet, a read-only folder) it
  // relies on writes being atomic renames. An exclusive lock creates the lock file and throws
  // EIniFileException when it cannot.
  IniFileLock(const std::filesystem::path& file, Mode mode);
  ~IniFileLock();
  IniFileLock(const IniFileLock&) = delete;
  IniFileLock& operator=(const IniFileLock&) = delete;

 private:
  std::shared_ptr<std::shared_mutex> mutex_;
  Mode mode_;
  int fd_ = -1;
};

}  // namespace vandrel::ini

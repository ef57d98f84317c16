/*
 * Locks one INI file in two layers: a process-wide mutex looked up by path, then an advisory flock
 * on the sidecar file. The destructor releases both.
 */
#include "store/IniFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "store/IniFile.h"
#include "store/PrivateFiles.h"

namespace vandrel::ini {
namespace {

std::shared_ptr<std::shared_mutex> MutexFor(const std::filesystem::path& file) {
  static std::mutex registryLock;
  static std::map<std::string, std::shared_ptr<std::shared_mutex>> registry;
  std::lock_guard guard(registryLock);
  // Entries are never removed, so every lock on the same path string shares one mutex for the life
  // of the process.
  auto& slot = registry[file.string()];
  if (!slot) slot = std::make_shared<std::shared_mutex>();
  return slot;
}

}  // namespace

IniFileLock::IniFileLock(const std::filesystem::path& file, Mode mode)
    : mutex_(MutexFor(file)), mode_(mode) {
  if (mode_ == Mode::Exclusive)
    mutex_->lock();
  else
    mutex_->lock_shared();

  const std::string lockName = file.string() + ".lock";
  if (mode_ == Mode::Exclusive)
    fd_ = OpenPrivateFile(lockName, O_RDWR | O_CREAT);
  else
    fd_ = ::open(lockName.c_str(), O_RDONLY | O_CLOEXEC);

  if (fd_ < 0) {
    // A reader without a lock file keeps only the mutex. fd_ stays negative, so the destructor
    // closes nothing.
    if (mode_ == Mode::Shared) return;
    const int err = errno;
    // The destructor does not run when the constructor throws, so the mutex is released here.
    mutex_->unlock();
    throw EIniFileException("Unable to write to " + file.string() + ": " + std::strerror(err));
  }
  int rc;
  do rc = ::flock(fd_, mode_ == Mode::Exclusive ? LOCK_EX : LOCK_SH);
  while (rc != 0 && errno == EINTR);
  // A file system without advisory locks still leaves the threads of this process serialised.
}

IniFileLock::~IniFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the advisory lock
  if (mode_ == Mode::Exclusive)
    mutex_->unlock();
  else
    mutex_->unlock_shared();
}

}  // namespace vandrel::ini

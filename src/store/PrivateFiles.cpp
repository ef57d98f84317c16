/*
 * Creates each missing folder of a path with mkdir and the owner-only mode, and judges success
 * only by whether the path is a directory afterwards. Files open through open(2) with
 * close-on-exec added, retried while interrupted.
 */
#include "store/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vandrel {

bool CreatePrivateFolders(const std::filesystem::path& folder, std::error_code& ec) {
  ec.clear();
  if (folder.empty()) return true;
  std::filesystem::path path;
  int lastError = 0;
  for (const auto& part : folder) {
    path /= part;
    if (part.empty() || part == path.root_path()) continue;
    // EEXIST is expected for parents that already exist; any other errno is kept to explain a
    // failure.
    if (::mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) lastError = errno;
  }
  if (std::filesystem::is_directory(folder, ec)) return true;
  if (!ec) ec = std::error_code(lastError ? lastError : ENOTDIR, std::generic_category());
  return false;
}

int OpenPrivateFile(const std::filesystem::path& file, int flags) {
  int fd;
  do fd = ::open(file.c_str(), flags | O_CLOEXEC, kPrivateFileMode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace vandrel

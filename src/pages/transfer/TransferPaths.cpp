/*
 * Turns local source paths into remote keys, and remote keys into local download paths. Upload
 * keys drop the start folder from the source and use "/" separators. Download paths drop the base
 * prefix, split on both "/" and "\", and reject unsafe segments. The joined path is then checked
 * lexically to stay inside the download folder. Path text compares case-insensitively only on
 * Windows.
 */
#include "pages/transfer/TransferPaths.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vandrel {
namespace {

bool isSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

bool samePathText(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
#else
  return a == b;
#endif
}

std::string toKeySeparators(std::string s) {
#ifdef _WIN32
  std::replace(s.begin(), s.end(), '\\', '/');
#endif
  return s;
}

std::string fileNameOf(const std::string& path) {
  // Searches backwards for the last separator. With none, pos.base() is the string's start, so
  // "a/b.txt" gives "b.txt" and "c" gives "c".
  auto pos = std::find_if(path.rbegin(), path.rend(), isSeparator);
  return std::string(pos.base(), path.end());
}

}  // namespace

bool IsFolderSource(const std::string& sourcePath) {
  return !sourcePath.empty() && isSeparator(sourcePath.back());
}

void RequireUploadSourceFile(const std::string& sourcePath) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path count as not a file instead of
  // throwing.
  if (!std::filesystem::is_regular_file(std::filesystem::path(sourcePath), ec))
    throw std::runtime_error("the file is no longer there (removed since it was queued)");
}

std::string RemoteKeyForUpload(const std::string& sourcePath, const std::string& destinationPrefix,
                               const std::string& startPath) {
  if (!startPath.empty()) {
    std::string start = startPath;
    // The added separator stops start "C:\data" from matching "C:\database\x". A source equal to
    // the start itself is not longer, so it falls through.
    if (!isSeparator(start.back())) start += std::filesystem::path::preferred_separator;
    if (sourcePath.size() > start.size() && samePathText(sourcePath.substr(0, start.size()), start))
      return destinationPrefix + toKeySeparators(sourcePath.substr(start.size()));
  }
  // A folder source outside the start: "/tmp/empty/" is trimmed to "/tmp/empty", giving prefix +
  // "empty/".
  if (IsFolderSource(sourcePath)) {
    std::string trimmed = sourcePath.substr(0, sourcePath.size() - 1);
    return destinationPrefix + fileNameOf(trimmed) + "/";
  }
  return destinationPrefix + fileNameOf(sourcePath);
}

std::filesystem::path LocalPathForDownload(const std::filesystem::path& localFolder,
                                           const std::string& key, const std::string& basePrefix) {
  const bool isFolder = !key.empty() && key.back() == '/';
  std::string relative = key;
  // The prefix is stripped only when the key begins with it; otherwise the whole key is placed
  // below the folder.
  if (!basePrefix.empty() && relative.compare(0, basePrefix.size(), basePrefix) == 0)
    relative.erase(0, basePrefix.size());
  if (isFolder && !relative.empty()) relative.pop_back();

  auto unsafe = [&](const char* why) {
    return UnsafeRemotePath("Unsafe remote name \"" + key + "\": " + why);
  };
  if (relative.empty()) {
    if (isFolder) return localFolder;  // the marker of the base folder itself
    throw unsafe("empty name");
  }
  if (relative.find('\0') != std::string::npos) throw unsafe("contains a NUL character");
  if (relative.front() == '/' || relative.front() == '\\') throw unsafe("absolute path");

  // "\" is a separator on Windows, so it is judged as one everywhere: a key that is safe here
  // must stay safe when the same store is downloaded there.
  std::vector<std::string> segments;
  std::string segment;
  // The appended "/" closes the last segment. A key ending with a separator therefore yields an
  // empty segment, which is rejected.
  for (char c : relative + "/") {
    if (c == '/' || c == '\\') {
      if (segment.empty()) throw unsafe("empty path segment");
      if (segment == "." || segment == "..") throw unsafe("relative path segment");
      if (segment.size() >= 2 && segment[1] == ':') throw unsafe("drive letter");
      segments.push_back(segment);
      segment.clear();
    } else {
      segment += c;
    }
  }

  std::filesystem::path result = localFolder;
  for (const auto& s : segments) result /= std::filesystem::path(s);
  auto normalFolder = localFolder.lexically_normal();
  auto normalResult = result.lexically_normal();
  auto rel = normalResult.lexically_relative(normalFolder);
  // Purely lexical: it compares normalised text and does not resolve symbolic links.
  if (rel.empty() || *rel.begin() == "..") throw unsafe("outside the download folder");
  return result;
}

}  // namespace vandrel

/*
 * Resolves the process's data folder, the files inside it and the folder of the executable. The
 * data folder and the current language file sit in one mutex-guarded static, so SetDataFolder
 * affects every later DataFolder call and every path derived from it; the default is computed
 * lazily by the first read that finds the folder empty.
 */
#include "store/AppPaths.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vandrel {
namespace {

std::filesystem::path withTrailingSeparator(std::filesystem::path p) {
  // Appending an empty name adds a separator: "/a/b" becomes "/a/b/", while "/a/b/" stays as is.
  p /= "";
  return p;
}

std::filesystem::path defaultDataFolder() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buffer) == S_OK)
    return withTrailingSeparator(std::filesystem::path(buffer) / "VandrelBackup");
  // Used when the shell cannot name the common data folder.
  return withTrailingSeparator(std::filesystem::path("C:\\ProgramData\\VandrelBackup"));
#else
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".local" / "share";
  else
    base = std::filesystem::temp_directory_path();
  return withTrailingSeparator(base / "VandrelBackup");
#endif
}

struct Paths {
  std::mutex lock;
  std::filesystem::path dataFolder;
  std::filesystem::path currentLangFile;
};

Paths& paths() {
  // Constructed on first use, so every caller shares one lock and one set of paths.
  static Paths p;
  return p;
}

}  // namespace

std::filesystem::path DataFolder() {
  auto& p = paths();
  std::lock_guard guard(p.lock);
  if (p.dataFolder.empty()) p.dataFolder = defaultDataFolder();
  return p.dataFolder;
}

void SetDataFolder(const std::filesystem::path& folder) {
  auto& p = paths();
  std::lock_guard guard(p.lock);
  p.dataFolder = withTrailingSeparator(folder);
}

// Derived on each call, so these follow a later SetDataFolder.
std::filesystem::path LanguageFolder() { return withTrailingSeparator(DataFolder() / "LanguageU"); }
std::filesystem::path ProductIniFile() { return DataFolder() / "#Vandrel.ini"; }
std::filesystem::path StoreFile() { return DataFolder() / "RidazIradad.ini"; }

std::filesystem::path CurrentLangFile() {
  auto& p = paths();
  std::lock_guard guard(p.lock);
  return p.currentLangFile;
}

void SetCurrentLangFile(const std::filesystem::path& file) {
  auto& p = paths();
  std::lock_guard guard(p.lock);
  p.currentLangFile = file;
}

std::filesystem::path ExecutableFolder() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
#else
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If /proc/self/exe cannot be read, the current working directory stands in.
  return ec ? std::filesystem::current_path() : exe.parent_path();
#endif
}

}  // namespace vandrel

#pragma once
// Values fixed per build (pass phrase, OAuth client identities, service hosts, web and mail
// addresses). They come from CloudExplorer.conf: the copy shipped beside the program holds the
// defaults, and a CloudExplorer.conf in DataFolder overrides single keys.

#include <filesystem>
#include <string>

namespace vandrel {

class BuildConfig {
 public:
  // Reads [section] key, override file first, then the shipped file, else `fallback`.
  static std::string Value(const std::string& section, const std::string& key,
                           const std::string& fallback = {});
  static long long Integer(const std::string& section, const std::string& key, long long fallback);
  static bool Boolean(const std::string& section, const std::string& key, bool fallback);

  // Where the files are looked for; by default ExecutableFolder()/CloudExplorer.conf and
  // DataFolder()/CloudExplorer.conf. Tests point these elsewhere; an empty path restores the default.
  static void SetShippedFile(const std::filesystem::path& file);
  static void SetOverrideFile(const std::filesystem::path& file);
  // The override file in use: the user's own settings are written there.
  static std::filesystem::path OverrideFile();

  // Sets one value in memory, above both files (tests, command-line switches).
  static void Override(const std::string& section, const std::string& key, const std::string& value);
  static void ClearOverrides();
};

}  // namespace vandrel

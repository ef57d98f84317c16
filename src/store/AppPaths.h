#pragma once
// Process-wide folders and files, set once at start-up before any window exists.

#include <filesystem>
#include <string>

namespace vandrel {

// The shared data folder of the explorer and the backup product, with a trailing separator:
// $XDG_DATA_HOME (default ~/.local/share) + "VandrelBackup/" on Linux,
// the common application-data folder + "VandrelBackup\" on Windows.
std::filesystem::path DataFolder();
std::filesystem::path LanguageFolder();   // DataFolder + "LanguageU/"
std::filesystem::path ProductIniFile();   // DataFolder + "#Vandrel.ini"
std::filesystem::path StoreFile();        // DataFolder + "RidazIradad.ini"

// The active .ubl language file, empty for the built-in Italian texts.
std::filesystem::path CurrentLangFile();
void SetCurrentLangFile(const std::filesystem::path& file);

// Points every path at another folder; tests and the command line use it before anything else runs.
void SetDataFolder(const std::filesystem::path& folder);

// The folder of the running executable (where the shipped CloudExplorer.conf lives).
std::filesystem::path ExecutableFolder();

}  // namespace vandrel

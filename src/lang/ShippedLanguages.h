#pragma once
// The translations that ship with the program (LanguageU/ beside the executable) and their
// installation into the shared language folder.

#include <filesystem>
#include <vector>

#include "store/AppPaths.h"

namespace vandrel {

// ExecutableFolder() + "LanguageU/".
std::filesystem::path ShippedLanguageFolder();

// Copies every shipped .ubl file that `to` lacks (compared regardless of case) into `to`, creating
// the folder. A file already there, whoever installed it, is never touched. Installed files are
// written as the platform's profile functions read Unicode profiles: UTF-16LE with a byte-order
// mark and CR LF line ends. Returns the files installed; failures are logged, never thrown.
std::vector<std::filesystem::path> InstallShippedLanguages(
    const std::filesystem::path& from = ShippedLanguageFolder(),
    const std::filesystem::path& to = LanguageFolder()) noexcept;

}  // namespace vandrel

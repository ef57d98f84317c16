#pragma once
// The store and the logs hold credentials and the names of a user's storage: the program creates
// their files and folders for the owner only. A file or folder that already exists keeps its mode.

#include <filesystem>
#include <system_error>

namespace vandrel {

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// Creates `folder` with every missing parent, each new one for the owner only. False, with the
// reason in `ec`, when it does not exist as a folder afterwards.
bool CreatePrivateFolders(const std::filesystem::path& folder, std::error_code& ec);

// Opens (creating for the owner only when missing) with open(2) flags; -1 and errno on failure.
int OpenPrivateFile(const std::filesystem::path& file, int flags);

}  // namespace vandrel

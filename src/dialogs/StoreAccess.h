#pragma once
// The store operations the shell's windows use, in one place, over the connection store.

#include <string>
#include <vector>

namespace vandrel::store {

inline constexpr const char* kSettings = "Settings";
inline constexpr const char* kRestore = "Vandrel - Restore";

bool SameSection(const std::string& a, const std::string& b);
bool IsReservedSection(const std::string& name);

std::vector<std::string> AllSectionNames();   // every section, file order
std::vector<std::string> ConnectionNames();   // without the reserved ones

int ReadService(const std::string& name);      // -1 when absent
std::string ReadNote(const std::string& name);
// Username / Password in clear; empty when absent (never decrypted then).
std::string ReadDecrypted(const std::string& name, const std::string& key);
bool ReadDevStorage(const std::string& name);
void WriteNote(const std::string& name, const std::string& note);
void EraseSection(const std::string& name);
// Moves the record to `newName` as the rename rules of its service say.
void RenameConnection(const std::string& oldName, const std::string& newName, int service);

// What the open task of a connection reads and writes (pool threads as well).
std::string ReadGoogleToken(const std::string& name);      // Token, decrypted
std::string ReadOneDriveToken(const std::string& name);    // RefreshToken + RefreshToken2, decrypted
std::string ReadDropboxToken(const std::string& name);     // Token, decrypted
double ReadTokenExpiration(const std::string& name);       // throws when it cannot be read
// A fresh Azure (service 3) or S3 (service 4) entry from the connection manager.
void WriteKeyCredentials(const std::string& name, int service, const std::string& id,
                         const std::string& key, bool devMode, const std::string& note);

// The program's own settings.
int ReadSettingInteger(const std::string& key, int fallback);
std::string ReadSettingString(const std::string& key);
void WriteSettingInteger(const std::string& key, int value);
void WriteSettingString(const std::string& key, const std::string& value);
void EraseRestoreSection();

}  // namespace vandrel::store

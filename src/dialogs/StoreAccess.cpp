/*
 * Thin wrappers over the connection store. Each call opens a fresh IniFile on StoreFile(), so no
 * state is kept between calls, and every write first creates the data folder. Secret values are
 * written through EncryptText and read back through Decrypt. Sections named like Settings or the
 * restore section are reserved and left out of the connection list.
 */
#include "dialogs/StoreAccess.h"

#include <filesystem>

#include "store/AppPaths.h"
#include "store/Cipher.h"
#include "store/HugeIniFile.h"
#include "store/IniText.h"

namespace vandrel::store {
namespace {

IniFile Store() { return IniFile(StoreFile()); }

void EnsureDataFolder() { std::filesystem::create_directories(DataFolder()); }

// An empty stored value is returned as it is and is never passed to DecryptText.
std::string Decrypt(const std::string& stored) { return stored.empty() ? stored : DecryptText(stored); }

}  // namespace

bool SameSection(const std::string& a, const std::string& b) { return ini::NamesEqual(a, b); }

bool IsReservedSection(const std::string& name) {
  return SameSection(name, kSettings) || SameSection(name, kRestore);
}

std::vector<std::string> AllSectionNames() { return Store().ReadSections(); }

// Reserved sections are recognised with the same name comparison as SameSection, not by exact
// spelling.
std::vector<std::string> ConnectionNames() {
  std::vector<std::string> names;
  for (std::string& name : AllSectionNames())
    if (!IsReservedSection(name)) names.push_back(std::move(name));
  return names;
}

int ReadService(const std::string& name) {
  return static_cast<int>(Store().ReadInteger(name, "Service", -1));
}

std::string ReadNote(const std::string& name) { return Store().ReadString(name, "Note"); }

std::string ReadDecrypted(const std::string& name, const std::string& key) {
  return Decrypt(Store().ReadString(name, key));
}

bool ReadDevStorage(const std::string& name) { return Store().ReadBool(name, "DevStorage", false); }

void WriteNote(const std::string& name, const std::string& note) {
  EnsureDataFolder();
  Store().WriteString(name, "Note", note);
}

void EraseSection(const std::string& name) { Store().EraseSection(name); }

// Every value is read into memory before the old section is erased, and only then written under
// newName. This order also holds when both names are the same section. Tokens of services 0 and 1
// are read through HugeIniFile; other values come from IniFile. The service-1 token is written
// back under RefreshToken alone, and RefreshToken2 is deleted under newName. An unknown service
// carries over only Note and Limit. Service is written last.
void RenameConnection(const std::string& oldName, const std::string& newName, int service) {
  EnsureDataFolder();
  const IniFile ini = Store();
  const HugeIniFile huge(StoreFile());
  struct Value {
    std::string key;
    std::string value;
    bool encrypted;
  };
  std::vector<Value> values;
  auto encrypted = [&](const char* key, bool hugeValue = false) {
    const std::string stored = hugeValue ? huge.ReadString(oldName, key) : ini.ReadString(oldName, key);
    values.push_back({key, Decrypt(stored), true});
  };
  auto plain = [&](const char* key) { values.push_back({key, ini.ReadString(oldName, key), false}); };
  switch (service) {
    case 0: encrypted("Token", true); break;
    case 1: encrypted("RefreshToken", true); break;
    case 2: encrypted("Token"); encrypted("SecretToken"); break;
    case 3: encrypted("Username"); encrypted("Password"); break;
    case 4: encrypted("Username"); encrypted("Password"); break;
    default: break;
  }
  plain("Note");
  // DevStorage is kept only for service 3 and is written back as "1" or "0", whatever spelling was
  // stored.
  if (service == 3) values.push_back({"DevStorage", ini.ReadBool(oldName, "DevStorage", false) ? "1" : "0", false});
  plain("Limit");
  ini.EraseSection(oldName);
  for (const Value& v : values)
    ini.WriteString(newName, v.key, v.encrypted ? EncryptText(v.value) : v.value);
  if (service == 1) ini.DeleteKey(newName, "RefreshToken2");
  ini.WriteInteger(newName, "Service", service);
}

std::string ReadGoogleToken(const std::string& name) {
  return Decrypt(HugeIniFile(StoreFile()).ReadString(name, "Token"));
}

std::string ReadOneDriveToken(const std::string& name) {
  const HugeIniFile ini(StoreFile());
  return Decrypt(ini.ReadString(name, "RefreshToken") + ini.ReadString(name, "RefreshToken2"));
}

std::string ReadDropboxToken(const std::string& name) { return ReadDecrypted(name, "Token"); }

// A missing key reads as "0" and an empty value as 0. The whole text must parse. Otherwise commas
// become dots and the text is parsed once more, so "1,5" gives 1.5. A second failure propagates as
// an exception.
double ReadTokenExpiration(const std::string& name) {
  std::string text = Store().ReadString(name, "TokenExpiration", "0");
  if (text.empty()) return 0;
  auto parse = [](const std::string& t) {
    size_t used = 0;
    const double v = std::stod(t, &used);
    if (used != t.size()) throw std::invalid_argument(t);
    return v;
  };
  try {
    return parse(text);
  } catch (const std::exception&) {
    for (char& c : text) c = c == ',' ? '.' : c;
    return parse(text);
  }
}

void WriteKeyCredentials(const std::string& name, int service, const std::string& id,
                         const std::string& key, bool devMode, const std::string& note) {
  EnsureDataFolder();
  const IniFile ini = Store();
  ini.WriteString(name, "Username", EncryptText(id));
  ini.WriteString(name, "Password", EncryptText(key));
  // Only service 3 gets a DevStorage key; for service 4 the flag is not written.
  if (service == 3) ini.WriteBool(name, "DevStorage", devMode);
  ini.WriteInteger(name, "Service", service);
  ini.WriteString(name, "Note", note);
}

int ReadSettingInteger(const std::string& key, int fallback) {
  return static_cast<int>(Store().ReadInteger(kSettings, key, fallback));
}

std::string ReadSettingString(const std::string& key) { return Store().ReadString(kSettings, key); }

void WriteSettingInteger(const std::string& key, int value) {
  EnsureDataFolder();
  Store().WriteInteger(kSettings, key, value);
}

void WriteSettingString(const std::string& key, const std::string& value) {
  EnsureDataFolder();
  Store().WriteString(kSettings, key, value);
}

void EraseRestoreSection() { Store().EraseSection(kRestore); }

}  // namespace vandrel::store

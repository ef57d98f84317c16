#pragma once
// The connection store RidazIradad.ini: one section per saved connection (named by the
// connection), the program's own section "Settings" and the reserved "Vandrel - Restore".
// Credentials are kept encrypted with the credential cipher (type 1, configured pass phrase).
//
// Every call opens the file, reads or writes and releases it; nothing is cached, so any thread
// may use its own ConnectionStore at any time. What belongs together is written as one change of
// the file (a whole connection, a rename, a logout, an IniBatch through Apply), so neither a
// reader nor a process killed half-way sees a connection half written.
//
// Connection names are normalised (blanks around them dropped) by NormalizeName before every
// check and every write: " name " and "name" are one connection.
//
// A store without a byte-order mark that is not UTF-8 is read and written in the Windows ANSI
// code page of the setting [Store] AnsiCodePage of CloudExplorer.conf (default 1252).

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/AppPaths.h"
#include "store/HugeIniFile.h"
#include "store/IniFile.h"
#include "store/ServiceCredentials.h"
#include "store/ServiceDescriptor.h"

namespace vandrel {

// A text that is not a number in the expected format.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The decimal separator of the user's locale (LC_NUMERIC as set from the environment).
std::string UserDecimalSeparator();
// A floating-point number as the user's locale writes it ("45123,5" with a comma separator);
// 15 significant digits, no thousands separators.
std::string FloatToLocaleText(double value, std::string_view decimalSeparator);
// The inverse: optional sign, digits, the separator, digits, optional exponent; surrounding
// blanks allowed. Anything else raises EConvertError.
double LocaleTextToFloat(std::string_view text, std::string_view decimalSeparator);
// The tolerant conversion of a stored `TokenExpiration`: as the locale writes it, else with "."
// and "," swapped (every "." to "," when the text has a ".", otherwise every "," to "."), else
// EConvertError. An empty text means no recorded expiry: 0.
double ParseTokenExpiration(std::string_view text, std::string_view decimalSeparator);

enum class TSaveMode {
  KeepOtherKeys,   // the section's other keys (Limit, ...) stay
  ReplaceSection,  // the old section goes as a whole
  NewOnly,         // ESectionExists when a section of that name exists; nothing is written
};

class ConnectionStore {
 public:
  static constexpr const char* kSettingsSection = "Settings";
  static constexpr const char* kRestoreSection = "Vandrel - Restore";
  static constexpr const char* kServiceKey = "Service";

  static constexpr int kDefaultHeight = 504;
  static constexpr int kDefaultWidth = 802;

  // The name as the store keeps it: without blanks (spaces, tabs) around it. Every entry point
  // applies it; callers use it to show, compare and check a name the user typed.
  static std::string NormalizeName(std::string_view name);
  // True for "Settings" and "Vandrel - Restore" (in any letter case, blanks around ignored):
  // never a connection.
  static bool IsReservedSection(std::string_view name);

  explicit ConnectionStore(std::filesystem::path file = StoreFile());
  const std::filesystem::path& FileName() const { return file_; }

  // --- Plain access, one value per call. Writes create a missing store folder first.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue = {}) const;  // up to 2047 characters
  std::string ReadLongString(const std::string& section, const std::string& key,
                             const std::string& defaultValue = {}) const;  // up to 32767
  // Every value of a section from one reading of the file, with the long-value limit.
  IniValues ReadLongValues(const std::string& section) const;
  std::int64_t ReadInteger(const std::string& section, const std::string& key, std::int64_t defaultValue) const;
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value) const;
  void WriteInteger(const std::string& section, const std::string& key, std::int64_t value) const;
  void WriteBool(const std::string& section, const std::string& key, bool value) const;
  void DeleteKey(const std::string& section, const std::string& key) const;
  void EraseSection(const std::string& section) const;

  // An encrypted value, decrypted; an empty stored value stays empty and is never decrypted.
  // ECipherException when the stored text is not a cipher text.
  std::string ReadEncrypted(const std::string& section, const std::string& key, bool longValue = false) const;
  // Encrypts and writes; an empty text is encrypted too (it gives a non-empty value).
  void WriteEncrypted(const std::string& section, const std::string& key, const std::string& plain) const;

  // Every section name in file order, reserved ones included.
  std::vector<std::string> Sections() const;
  // The saved connections: section names in file order without the reserved ones.
  std::vector<std::string> Connections() const;

  // --- Section "Settings"
  int WindowHeight() const;
  int WindowWidth() const;
  void SetWindowSize(int width, int height) const;
  std::string LangFile() const;  // empty: the built-in Italian texts
  void SetLangFile(const std::string& file) const;
  void EraseRestoreSection() const;

  // --- Every connection
  TServiceCode Service(const std::string& connection) const;
  void SetService(const std::string& connection, TServiceCode service) const;
  std::string Note(const std::string& connection) const;
  void SetNote(const std::string& connection, const std::string& note) const;
  std::int64_t Limit(const std::string& connection) const;  // bytes per second, 0 = none
  void SetLimit(const std::string& connection, std::int64_t bytesPerSecond) const;
  // Transfers that run at once, 1 to kMaxTransfers (missing: 1; kept within the range).
  static constexpr int kMaxTransfers = 8;
  int Transfers(const std::string& connection) const;
  void SetTransfers(const std::string& connection, int transfers) const;

  // --- Azure (account name and key) and Amazon S3 (access key id and secret key), one key per
  // call. The program reads and writes credentials as a whole through ConnectionCredentials.h.
  std::string Username(const std::string& connection) const;
  void SetUsername(const std::string& connection, const std::string& username) const;
  std::string Password(const std::string& connection) const;
  void SetPassword(const std::string& connection, const std::string& password) const;
  bool DevStorage(const std::string& connection) const;  // Azure: the local storage emulator
  void SetDevStorage(const std::string& connection, bool devStorage) const;

  // --- Several keys as one change of the file (creating a missing store folder first).
  void Apply(const IniBatch& batch) const;

  // --- Whole connections
  // Writes the credentials (as ConnectionCredentials.h keeps them), Service and Note of a
  // connection as one change; a non-empty `replacedName` (the connection's old name when the
  // manager changes it) is erased in the same change. std::invalid_argument for an empty or
  // reserved name or a record of no service; ESectionExists under TSaveMode::NewOnly when the name
  // is taken.
  void SaveConnection(const std::string& connection, const ServiceCredentials& credentials, const std::string& note,
                      TSaveMode mode = TSaveMode::KeepOtherKeys, const std::string& replacedName = {}) const;
  // Moves a connection to a new name, its credentials as its service keeps them (decrypted and
  // encrypted again), Note, Limit and Transfers, as one change of the file. Every value is read first, so a
  // change of letter case only works and an unreadable credential leaves the old record untouched.
  void Rename(const std::string& oldName, const std::string& newName, TServiceCode service) const;
  // Empties the credential keys of the connection as its service keeps them (the record and its
  // note stay).
  void Logout(const std::string& connection, TServiceCode service) const;
  void DeleteConnection(const std::string& connection) const;

 private:
  IniFile Ini() const;
  HugeIniFile HugeIni() const;

  std::filesystem::path file_;
  int ansiCodePage_;
};

}  // namespace vandrel

/*
 * Implements the store's accessors on top of IniFile. Each call builds a fresh IniFile, or the
 * long-value HugeIniFile, for the store path and the code page read at construction. Reads
 * therefore load the file under its shared lock, and every write becomes an IniBatch committed by
 * Apply as one locked change. The free functions convert the locale-formatted numbers of the
 * Dropbox expiry. Whole-connection operations (SaveConnection, Rename, Logout) collect their edits
 * in one batch, with the credential keys added by the ConnectionCredentials functions, and apply
 * it once.
 */
#include "store/ConnectionStore.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <limits>
#include <system_error>

#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"
#include "store/Cipher.h"
#include "store/IniText.h"
#include "store/PrivateFiles.h"

namespace vandrel {
namespace {

// Keys of the store.
constexpr const char* kHeight = "Height";
constexpr const char* kWidth = "Width";
constexpr const char* kLangFile = "LangFile";
constexpr const char* kService = ConnectionStore::kServiceKey;
constexpr const char* kNote = "Note";
constexpr const char* kLimit = "Limit";
constexpr const char* kTransfers = "Transfers";
// Credentials are kept as ConnectionCredentials.cpp lays out; these serve the one-key accessors.
constexpr const char* kUsername = "Username";
constexpr const char* kPassword = "Password";
constexpr const char* kDevStorage = "DevStorage";

// Returns a copy of `text` with every `from` swapped for `to`; ParseTokenExpiration uses it to
// exchange "." and ",".
std::string Replace(std::string_view text, char from, char to) {
  std::string out(text);
  for (auto& c : out)
    if (c == from) c = to;
  return out;
}

}  // namespace

// localeconv reflects LC_NUMERIC as currently set; a null or empty decimal_point falls back to
// ".", so callers never pass an empty separator, which LocaleTextToFloat rejects.
std::string UserDecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  if (conv && conv->decimal_point && *conv->decimal_point) return conv->decimal_point;
  return ".";
}

// Formats with 15 significant digits, swaps each "." for the separator and upper-cases the
// exponent mark: 45123.5 with "," gives "45123,5", and 1e20 gives "1E+20".
std::string FloatToLocaleText(double value, std::string_view decimalSeparator) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  std::string out;
  for (const char* p = buffer; p != end; ++p) {
    if (*p == '.')
      out += decimalSeparator;
    else
      out += (*p == 'e') ? 'E' : *p;
  }
  return out;
}

// Normalises the text to C form before parsing: every occurrence of the separator, which may be
// several characters, becomes '.', and any character other than digits, signs and e/E fails. With
// a "," separator, a '.' in the text fails, and that failure drives the retry in
// ParseTokenExpiration.
double LocaleTextToFloat(std::string_view text, std::string_view decimalSeparator) {
  const auto fail = [&]() -> double {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  };
  std::string_view t = ini::Trim(text);
  if (t.empty() || decimalSeparator.empty()) return fail();
  std::string normal;
  for (std::size_t i = 0; i < t.size();) {
    if (t.substr(i).starts_with(decimalSeparator)) {
      normal += '.';
      i += decimalSeparator.size();
      continue;
    }
    const char c = t[i++];
    const bool allowed = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E';
    if (!allowed) return fail();
    normal += c;
  }
  std::string_view n = normal;
  // from_chars rejects a leading '+', so one is stripped here; "++1" and "+-1" are then rejected
  // explicitly.
  if (n.starts_with('+')) n.remove_prefix(1);
  if (n.empty() || n.starts_with('+') || (normal.starts_with('+') && n.starts_with('-'))) return fail();
  double value = 0;
  const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value, std::chars_format::general);
  // The whole text must be consumed: "12e" parses as 12 and stops before the 'e', so it fails
  // instead of being read as 12.
  if (ec != std::errc() || end != n.data() + n.size()) return fail();
  return value;
}

double ParseTokenExpiration(std::string_view text, std::string_view decimalSeparator) {
  // Logout leaves the value empty; that means no recorded expiry, like "0".
  if (ini::Trim(text).empty()) return 0.0;
  // Example with a "," locale: stored "45123.5" fails on the '.', the text has a dot, so the retry
  // parses "45123,5" as 45123.5. With a "." locale, "45123,5" has no dot, its comma becomes "."
  // and it parses. A second failure propagates EConvertError.
  try {
    return LocaleTextToFloat(text, decimalSeparator);
  } catch (const EConvertError&) {
    // Written under another locale: try the other separator.
    const bool hasDot = text.find('.') != std::string_view::npos;
    return LocaleTextToFloat(hasDot ? Replace(text, '.', ',') : Replace(text, ',', '.'), decimalSeparator);
  }
}

std::string ConnectionStore::NormalizeName(std::string_view name) {
  // The trimming the INI layer applies to every section name it reads, looks up or writes.
  return std::string(ini::Trim(name));
}

// Normalises before comparing, so " Settings " is reserved too.
bool ConnectionStore::IsReservedSection(std::string_view name) {
  const std::string normal = NormalizeName(name);
  return ini::NamesEqual(normal, kSettingsSection) || ini::NamesEqual(normal, kRestoreSection);
}

// The code page is read from the build configuration once, here, and then passed to every IniFile
// this store creates.
ConnectionStore::ConnectionStore(std::filesystem::path file)
    : file_(std::move(file)),
      ansiCodePage_(static_cast<int>(BuildConfig::Integer("Store", "AnsiCodePage", kDefaultAnsiCodePage))) {}

// A new IniFile per call: no document or handle is cached between calls.
IniFile ConnectionStore::Ini() const { return IniFile(file_, ansiCodePage_); }

// The same file with the long-value limit, for values that the standard reader would cut.
HugeIniFile ConnectionStore::HugeIni() const { return HugeIniFile(file_, ansiCodePage_); }

// --- Plain access

std::string ConnectionStore::ReadString(const std::string& section, const std::string& key,
                                        const std::string& defaultValue) const {
  return Ini().ReadString(section, key, defaultValue);
}

std::string ConnectionStore::ReadLongString(const std::string& section, const std::string& key,
                                            const std::string& defaultValue) const {
  return HugeIni().ReadString(section, key, defaultValue);
}

// One shared-lock load of the section, so all keys read from the result come from the same state
// of the file.
IniValues ConnectionStore::ReadLongValues(const std::string& section) const { return HugeIni().ReadValues(section); }

std::int64_t ConnectionStore::ReadInteger(const std::string& section, const std::string& key,
                                          std::int64_t defaultValue) const {
  return Ini().ReadInteger(section, key, defaultValue);
}

bool ConnectionStore::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
  return Ini().ReadBool(section, key, defaultValue);
}

void ConnectionStore::WriteString(const std::string& section, const std::string& key,
                                  const std::string& value) const {
  // Even a single-key write is committed through a batch, so it shares Apply's folder creation and
  // locking.
  Apply(IniBatch().WriteString(section, key, value));
}

void ConnectionStore::Apply(const IniBatch& batch) const {
  // The store's folder may not exist yet on a first start; the write itself still reports any
  // failure to create it.
  std::error_code ignored;
  CreatePrivateFolders(file_.parent_path(), ignored);
  Ini().Apply(batch);
}

void ConnectionStore::WriteInteger(const std::string& section, const std::string& key, std::int64_t value) const {
  // Written as decimal text, which ReadInteger parses back.
  WriteString(section, key, std::to_string(value));
}

void ConnectionStore::WriteBool(const std::string& section, const std::string& key, bool value) const {
  // "1"/"0"; ReadBool reads the value as an integer and treats any non-zero value as true.
  WriteString(section, key, value ? "1" : "0");
}

void ConnectionStore::DeleteKey(const std::string& section, const std::string& key) const {
  Ini().DeleteKey(section, key);
}

void ConnectionStore::EraseSection(const std::string& section) const { Ini().EraseSection(section); }

std::string ConnectionStore::ReadEncrypted(const std::string& section, const std::string& key,
                                           bool longValue) const {
  // The long reader keeps cipher texts longer than the standard limit whole; a cut cipher text
  // could not be decrypted.
  const std::string stored = longValue ? ReadLongString(section, key) : ReadString(section, key);
  return stored.empty() ? std::string() : DecryptText(stored);
}

void ConnectionStore::WriteEncrypted(const std::string& section, const std::string& key,
                                     const std::string& plain) const {
  WriteString(section, key, EncryptText(plain));
}

std::vector<std::string> ConnectionStore::Sections() const { return Ini().ReadSections(); }

std::vector<std::string> ConnectionStore::Connections() const {
  std::vector<std::string> names;
  // Sections already drops repeated names, so each connection appears once, in its first spelling.
  for (auto& name : Sections())
    if (!IsReservedSection(name)) names.push_back(std::move(name));
  return names;
}

// --- Settings

namespace {
// A stored value outside int range yields the fallback instead of wrapping: Height=5000000000
// gives 504.
int ToInt(std::int64_t v, int fallback) {
  return (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) ? fallback
                                                                                       : static_cast<int>(v);
}
}  // namespace

int ConnectionStore::WindowHeight() const {
  return ToInt(ReadInteger(kSettingsSection, kHeight, kDefaultHeight), kDefaultHeight);
}

int ConnectionStore::WindowWidth() const {
  return ToInt(ReadInteger(kSettingsSection, kWidth, kDefaultWidth), kDefaultWidth);
}

void ConnectionStore::SetWindowSize(int width, int height) const {
  // Both sizes in one batch, so a reader never sees a new width with an old height.
  Apply(IniBatch().WriteInteger(kSettingsSection, kHeight, height).WriteInteger(kSettingsSection, kWidth, width));
}

std::string ConnectionStore::LangFile() const { return ReadString(kSettingsSection, kLangFile); }

void ConnectionStore::SetLangFile(const std::string& file) const { WriteString(kSettingsSection, kLangFile, file); }

void ConnectionStore::EraseRestoreSection() const { EraseSection(kRestoreSection); }

// --- Every connection

TServiceCode ConnectionStore::Service(const std::string& connection) const {
  // A missing or non-numeric Service reaches ServiceCodeOf as -1.
  const auto code = ReadInteger(connection, kService, -1);
  return ServiceCodeOf(code);
}

void ConnectionStore::SetService(const std::string& connection, TServiceCode service) const {
  WriteInteger(connection, kService, static_cast<int>(service));
}

std::string ConnectionStore::Note(const std::string& connection) const { return ReadString(connection, kNote); }

void ConnectionStore::SetNote(const std::string& connection, const std::string& note) const {
  WriteString(connection, kNote, note);
}

std::int64_t ConnectionStore::Limit(const std::string& connection) const { return ReadInteger(connection, kLimit, 0); }

void ConnectionStore::SetLimit(const std::string& connection, std::int64_t bytesPerSecond) const {
  WriteInteger(connection, kLimit, bytesPerSecond);
}

int ConnectionStore::Transfers(const std::string& connection) const {
  // Out-of-range values are pulled into 1..8: a stored 0 reads as 1 and 20 reads as 8; a missing
  // key reads as 1.
  return static_cast<int>(std::clamp<std::int64_t>(ReadInteger(connection, kTransfers, 1), 1, kMaxTransfers));
}

void ConnectionStore::SetTransfers(const std::string& connection, int transfers) const {
  // Clamped on write as well, so the file itself never holds an out-of-range count.
  WriteInteger(connection, kTransfers, std::clamp(transfers, 1, kMaxTransfers));
}

// --- Azure and Amazon S3

std::string ConnectionStore::Username(const std::string& connection) const {
  // One-key accessors use the standard reader, because ReadEncrypted defaults to longValue false.
  return ReadEncrypted(connection, kUsername);
}

void ConnectionStore::SetUsername(const std::string& connection, const std::string& username) const {
  WriteEncrypted(connection, kUsername, username);
}

std::string ConnectionStore::Password(const std::string& connection) const {
  return ReadEncrypted(connection, kPassword);
}

void ConnectionStore::SetPassword(const std::string& connection, const std::string& password) const {
  WriteEncrypted(connection, kPassword, password);
}

bool ConnectionStore::DevStorage(const std::string& connection) const {
  // Any non-zero integer counts as true; a missing or non-numeric value counts as false.
  return ReadBool(connection, kDevStorage, false);
}

void ConnectionStore::SetDevStorage(const std::string& connection, bool devStorage) const {
  WriteBool(connection, kDevStorage, devStorage);
}

// --- Whole connections

namespace {

// Checks the trimmed name: "  " is rejected as empty, and " Settings " as reserved.
void CheckConnectionName(const std::string& name) {
  const std::string normal = ConnectionStore::NormalizeName(name);
  if (normal.empty()) throw std::invalid_argument("A connection needs a name");
  if (ConnectionStore::IsReservedSection(normal))
    throw std::invalid_argument("\"" + normal + "\" is a reserved name of the store");
}

}  // namespace

void ConnectionStore::SaveConnection(const std::string& connection, const ServiceCredentials& credentials,
                                     const std::string& note, TSaveMode mode, const std::string& replacedName) const {
  CheckConnectionName(connection);
  IniBatch batch;
  // Edits run in batch order inside one locked change. Erasing `replacedName` first means a
  // NewOnly check on the same name passes, and a RequireAbsent failure throws before the file is
  // rewritten, so no edit of the batch lands.
  if (!NormalizeName(replacedName).empty()) batch.EraseSection(replacedName);
  if (mode == TSaveMode::NewOnly) batch.RequireNoSection(connection);
  if (mode == TSaveMode::ReplaceSection) batch.EraseSection(connection);
  WriteCredentials(batch, connection, credentials);
  // Service and Note follow the credentials in the same change, so the record never holds
  // credentials without its service code.
  batch.WriteInteger(connection, kService, static_cast<int>(credentials.Service)).WriteString(connection, kNote, note);
  Apply(batch);
}

// Only the new name is checked; the old one is whatever section the caller names.
void ConnectionStore::Rename(const std::string& oldName, const std::string& newName, TServiceCode service) const {
  CheckConnectionName(newName);
  // A None service has no credential keys to copy.
  if (service == TServiceCode::None) throw std::invalid_argument("Rename: the connection's service is unknown");
  // Everything is read (with the long-value reader: a copy must not cut a value) before the
  // change, which erases the old section and writes the new one at once.
  const std::string note = ReadLongString(oldName, kNote);
  const std::int64_t limit = Limit(oldName);
  const int transfers = Transfers(oldName);
  IniBatch batch;
  batch.EraseSection(oldName);
  CopyCredentials(*this, batch, oldName, newName, service);
  batch.WriteString(newName, kNote, note)
      .WriteInteger(newName, kLimit, limit)
      .WriteInteger(newName, kService, static_cast<int>(service));
  // 1 is what Transfers returns for a missing key, so the default is left out of the file; Limit
  // is written even when 0.
  if (transfers != 1) batch.WriteInteger(newName, kTransfers, transfers);
  Apply(batch);
}

void ConnectionStore::Logout(const std::string& connection, TServiceCode service) const {
  IniBatch batch;
  EmptyCredentials(batch, connection, service);
  // An empty batch is skipped here, so a logout that changes nothing also does not create the
  // store folder.
  if (!batch.Empty()) Apply(batch);
}

// Apply of an erase alone never creates a missing file.
void ConnectionStore::DeleteConnection(const std::string& connection) const { EraseSection(connection); }

}  // namespace vandrel

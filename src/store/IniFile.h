#pragma once
// A Windows-style INI (profile) file, read and written per call like the platform's private
// profile functions: nothing is cached, every read opens the file and every write replaces it.
//
// Format as those functions read it: "[section]" lines and "key=value" lines; names and values
// are trimmed of surrounding whitespace; section and key names match regardless of case; a value
// enclosed in matching double or single quotes loses them; the first of duplicate keys wins; lines
// starting with ";" and lines without "=" carry no value. A value read is cut to the reader's
// limit in characters (UTF-16 units, as the platform counts them): 2047 for IniFile, 32767 for
// HugeIniFile.
//
// A file with a UTF-16 or UTF-8 byte-order mark is read and written back in its encoding; a new
// file is UTF-8 without a byte-order mark. A write never leaves a half file behind (temporary
// file in the same folder, flushed to disk, then renamed over the old one) and holds an exclusive
// lock across the read-modify-write, so writers in other threads or processes keep their keys.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vandrel {

// A write that could not be done (missing folder, no permission, full disk). The file is left
// as it was.
class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  static constexpr std::size_t kValueLimit = 2047;

  explicit IniFile(std::filesystem::path file);
  virtual ~IniFile() = default;

  const std::filesystem::path& FileName() const { return file_; }

  // The value, or `defaultValue` when the file, the section or the key is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue = {}) const;
  // Decimal integer; an absent, empty or non-numeric value (or one out of range) yields the default.
  std::int64_t ReadInteger(const std::string& section, const std::string& key,
                           std::int64_t defaultValue) const;
  // True for any non-zero integer; the default when the value is not an integer.
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

  // Writes key=value, creating the section (at the end of the file) or the key (after the last
  // key of the section) when missing, and the file when missing; its folder must exist.
  // Names and values holding a line break (or a key holding "=") cannot be stored and raise
  // EIniFileException, as does any failure to write.
  void WriteString(const std::string& section, const std::string& key, const std::string& value) const;
  void WriteInteger(const std::string& section, const std::string& key, std::int64_t value) const;
  void WriteBool(const std::string& section, const std::string& key, bool value) const;

  // Section names in file order (a name repeated later in the file is listed once).
  std::vector<std::string> ReadSections() const;
  // Key names of a section in file order.
  std::vector<std::string> ReadSection(const std::string& section) const;
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;

  // Removes the section with its keys (every occurrence of its name). Nothing to do is no error.
  void EraseSection(const std::string& section) const;
  // Removes the key from the section. Nothing to do is no error.
  void DeleteKey(const std::string& section, const std::string& key) const;

 protected:
  IniFile(std::filesystem::path file, std::size_t valueLimit);

 private:
  std::filesystem::path file_;
  std::size_t valueLimit_;
};

}  // namespace vandrel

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
// Section and key names are trimmed on every call as in the file, so " name " and "name" are one
// section.
//
// A file with a UTF-16 or UTF-8 byte-order mark is read and written back in its encoding; one
// without a mark is UTF-8 when its bytes are valid UTF-8 and otherwise in the Windows ANSI code
// page given to the constructor (how the profile functions write it), and stays so (see
// ini::EncodeDocument for a character the page cannot hold); a new file is UTF-8 without a
// byte-order mark and for its owner only. A write never leaves a half file behind (temporary
// file in the same folder, flushed to disk, then renamed over the old one, which keeps the old
// file's owner and mode) and holds an exclusive lock across the read-modify-write, so writers in
// other threads or processes keep their keys. Several writes and deletes can be applied as one
// such change (IniBatch). Whoever takes the lock first removes the temporary files that killed
// writers left beside the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "store/CodePage.h"

namespace vandrel {

// A write that could not be done (missing folder, no permission, full disk). The file is left
// as it was.
class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Key writes and deletes applied in order by IniFile::Apply as one change of the file.
class IniBatch {
 public:
  IniBatch& WriteString(const std::string& section, const std::string& key, const std::string& value);
  IniBatch& WriteInteger(const std::string& section, const std::string& key, std::int64_t value);
  IniBatch& WriteBool(const std::string& section, const std::string& key, bool value);
  IniBatch& DeleteKey(const std::string& section, const std::string& key);
  IniBatch& EraseSection(const std::string& section);
  // The whole batch fails with ESectionExists, changing nothing, when the section exists.
  IniBatch& RequireNoSection(const std::string& section);

  bool Empty() const { return edits_.empty(); }

 private:
  friend class IniFile;
  enum class Kind { Write, Delete, Erase, RequireAbsent };
  struct Edit {
    Kind kind;
    std::string section, key, value;
  };
  std::vector<Edit> edits_;
};

// IniBatch::RequireNoSection found the section; its name as the file spells it is in Section().
class ESectionExists : public EIniFileException {
 public:
  ESectionExists(const std::string& what, std::string section)
      : EIniFileException(what), section_(std::move(section)) {}
  const std::string& Section() const { return section_; }

 private:
  std::string section_;
};

// The values of one section as one reading of the file found them: keys written together (one
// Apply) are read together. Reads follow IniFile's rules and its reader's length limit.
class IniValues {
 public:
  std::string ReadString(const std::string& key, const std::string& defaultValue = {}) const;
  std::int64_t ReadInteger(const std::string& key, std::int64_t defaultValue) const;
  bool ReadBool(const std::string& key, bool defaultValue) const;

 private:
  friend class IniFile;
  std::vector<std::pair<std::string, std::string>> values_;  // in file order: the first of a name wins
  std::size_t valueLimit_ = 0;
};

class IniFile {
 public:
  static constexpr std::size_t kValueLimit = 2047;

  // `ansiCodePage`: how a file without a byte-order mark that is not UTF-8 is read and written.
  explicit IniFile(std::filesystem::path file, int ansiCodePage = kDefaultAnsiCodePage);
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
  // Every value of the section from one reading of the file (none when it is missing).
  IniValues ReadValues(const std::string& section) const;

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

  // Every edit of the batch in one locked read-modify-write: a reader, or a process killed at any
  // moment, sees all of them or none. An unstorable write raises before anything is changed.
  void Apply(const IniBatch& batch) const;

 protected:
  IniFile(std::filesystem::path file, std::size_t valueLimit, int ansiCodePage);

 private:
  std::filesystem::path file_;
  std::size_t valueLimit_;
  int ansiCodePage_;
};

}  // namespace vandrel

#pragma once
// Language files (.ubl): profile files with one section per window (key = component name,
// value = its text) and section MSG_BOX (key = the complete Italian message, value = its
// translation). Nothing is cached: every text is read from the file when it is needed.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// True when `file` means the built-in Italian texts: empty, or a file named "Italian.ubl".
bool IsBuiltInLanguage(const std::filesystem::path& file);

// Reads a value with the long-value reader (up to 32767 characters). A read that raises is logged
// as "ReadIniString\t<error>" and gives an empty text.
std::string ReadIniString(const std::filesystem::path& file, const std::string& section,
                          const std::string& key, const std::string& defaultValue);

// The translation of a message text from section MSG_BOX of CurrentLangFile(), the text itself
// when there is none, then "@1".."@4" replaced by p1..p4 (callers that pass nothing remove them).
// Blanks and line breaks around the text are not part of the key and are kept around the result.
std::string TranslateMsgBox(std::string_view text, std::string_view p1 = {}, std::string_view p2 = {},
                            std::string_view p3 = {}, std::string_view p4 = {});

// The section of a window: its name without a trailing "_<integer>" (fGoogle_2 -> fGoogle;
// f_Main stays f_Main).
std::string LanguageSectionName(std::string_view windowName);

// A tab set's value split at every "\^"; empty when the value holds no "\^".
std::vector<std::string> SplitTabTexts(std::string_view value);

// Reads window texts from one language file with the standard reader (up to 2047 characters).
class WindowTextReader {
 public:
  explicit WindowTextReader(std::filesystem::path file);
  // The component's text, `current` when the file, section or key is missing.
  std::string Read(const std::string& section, const std::string& name, const std::string& current) const;
  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace vandrel

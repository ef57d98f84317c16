/*
 * Reads translations from .ubl language files and fills message templates. TranslateMsgBox trims a
 * message, looks it up in MSG_BOX of the current language file through ReadIniString, then
 * substitutes the @1..@4 placeholders. LanguageSectionName and SplitTabTexts shape the section
 * names and tab values that the window translator uses. WindowTextReader opens a fresh IniFile for
 * every text it reads.
 */
#include "lang/Translation.h"

#include <cctype>
#include <exception>

#include "diag/FileLog.h"
#include "store/AppPaths.h"
#include "store/HugeIniFile.h"
#include "store/IniFile.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

// Each search restarts after the inserted text, so a replacement that itself contains `from` is
// not replaced again; "@1" -> "x@1" ends after one step.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Accepts one optional sign followed by at least one ASCII digit; "+" alone and "" are not
// integers.
bool isInteger(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

bool IsBuiltInLanguage(const std::filesystem::path& file) {
  return file.empty() || EqualsIgnoreCase(file.filename().string(), "Italian.ubl");
}

std::string ReadIniString(const std::filesystem::path& file, const std::string& section,
                          const std::string& key, const std::string& defaultValue) {
  try {
    return HugeIniFile(file).ReadString(section, key, defaultValue);
  } catch (const std::exception& e) {
    LogError("ReadIniString", e.what());
    // A read that throws gives the caller an empty text, not defaultValue.
    return {};
  }
}

std::string TranslateMsgBox(std::string_view text, std::string_view p1, std::string_view p2,
                            std::string_view p3, std::string_view p4) {
  if (text.empty()) return {};
  std::string result(text);
  const auto file = CurrentLangFile();
  if (!IsBuiltInLanguage(file)) {
    // Profile files trim their names, so a message's surrounding blanks ("... da " + name) cannot
    // be part of a key; they are put back around the translation.
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    const std::string key(text.substr(begin, end - begin));
    if (!key.empty()) {
      // The key also serves as the default, so "no translation" shows up as getting the key back.
      std::string translated = ReadIniString(file, "MSG_BOX", key, key);
      if (translated != key) {
        // Example: text "\nSalvare?\n" has key "Salvare?"; a translation "Save?" gets both line
        // breaks back. A translation "\nSave?" keeps its own leading break, and only the trailing
        // break is restored.
        const bool keepsLead = !translated.empty() && isBlank(translated.front());
        const bool keepsTail = !translated.empty() && isBlank(translated.back());
        result = (keepsLead ? std::string() : std::string(text.substr(0, begin))) + translated +
                 (keepsTail ? std::string() : std::string(text.substr(end)));
      }
    }
  }
  // Placeholders are replaced after the lookup, so the translated text carries them and parameter
  // values are never used as keys. An empty p deletes its placeholder.
  replaceAll(result, "@1", p1);
  replaceAll(result, "@2", p2);
  replaceAll(result, "@3", p3);
  replaceAll(result, "@4", p4);
  return result;
}

std::string LanguageSectionName(std::string_view windowName) {
  // Example: "fGoogle_2" has suffix "2", an integer, and gives "fGoogle". "f_Main" has suffix
  // "Main" and stays as it is. "f_" has an empty suffix and also stays.
  const auto underscore = windowName.rfind('_');
  if (underscore != std::string_view::npos && isInteger(windowName.substr(underscore + 1)))
    return std::string(windowName.substr(0, underscore));
  return std::string(windowName);
}

std::vector<std::string> SplitTabTexts(std::string_view value) {
  constexpr std::string_view kSeparator = "\\^";
  std::vector<std::string> parts;
  // A value with no separator gives no parts, so the caller's loop sets no tab.
  if (value.find(kSeparator) == std::string_view::npos) return parts;
  size_t start = 0;
  // Example: "A\^B\^" gives "A", "B" and a final empty part. The literal "\\^" holds the two
  // characters backslash and caret.
  for (size_t at; (at = value.find(kSeparator, start)) != std::string_view::npos; start = at + kSeparator.size())
    parts.emplace_back(value.substr(start, at - start));
  parts.emplace_back(value.substr(start));
  return parts;
}

WindowTextReader::WindowTextReader(std::filesystem::path file) : file_(std::move(file)) {}

std::string WindowTextReader::Read(const std::string& section, const std::string& name,
                                   const std::string& current) const {
  return IniFile(file_).ReadString(section, name, current);
}

}  // namespace vandrel

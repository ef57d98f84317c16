/*
 * Turns raw INI bytes into lines of UTF-8 and back, keeping the encoding and line end found on
 * read so that a rewrite reproduces them. It also supplies the name matching and UTF-16 counting
 * applied to those lines.
 */
#include "store/IniText.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "store/CodePage.h"
#include "store/TextUtil.h"
#include "store/Utf16.h"

namespace vandrel::ini {
namespace {

// A UTF-8 C locale for case folding beyond ASCII, when the system has one.
locale_t FoldingLocale() {
  // Built once and never freed. Each locale name is tried in turn, and the null handle left when
  // none exists makes Fold ASCII-only.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t Fold(char32_t cp) {
  // ASCII folds without the locale, so 'K' (0x4B) becomes 'k' (0x6B) on every system.
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  if (locale_t loc = FoldingLocale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
  return cp;
}

}  // namespace

std::string_view NativeLineEnd() {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

TextDocument DecodeDocument(std::string_view bytes, int ansiCodePage) {
  TextDocument doc;
  std::string text;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    doc.encoding = TextEncoding::Utf16LE;
    text = Utf16ToUtf8(BytesToUtf16(bytes.substr(2), false));
  } else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    doc.encoding = TextEncoding::Utf16BE;
    text = Utf16ToUtf8(BytesToUtf16(bytes.substr(2), true));
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    doc.encoding = TextEncoding::Utf8Bom;
    text = bytes.substr(3);
  } else if (IsValidUtf8(bytes)) {
    text = bytes;
  } else {
    doc.encoding = TextEncoding::Ansi;
    doc.codePage = ansiCodePage;
    text = AnsiToUtf8(bytes, ansiCodePage);
  }

  // The first line end decides for the whole file: "a\r\nb\nc" gets "\r\n" for every line written
  // back.
  const auto firstLf = text.find('\n');
  if (firstLf == std::string::npos)
    doc.lineEnd = NativeLineEnd();
  else
    doc.lineEnd = (firstLf > 0 && text[firstLf - 1] == '\r') ? "\r\n" : "\n";

  std::size_t start = 0;
  // A final line end yields no empty last line: "a\nb" and "a\nb\n" both split into two lines, and
  // both are written back ending in a line end.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    doc.lines.emplace_back(line);
    start = end + 1;
  }
  return doc;
}

std::string EncodeDocument(const TextDocument& doc) {
  std::string text;
  for (const auto& line : doc.lines) {
    text += line;
    text += doc.lineEnd;
  }
  switch (doc.encoding) {
    case TextEncoding::Ansi:
      // Utf8ToAnsi yields nothing when a character has no form in the code page, and the text then
      // falls through to UTF-16LE.
      if (auto ansi = Utf8ToAnsi(text, doc.codePage)) return std::move(*ansi);
      [[fallthrough]];
    case TextEncoding::Utf16LE:
      return "\xFF\xFE" + Utf16ToBytes(Utf8ToUtf16(text), false);
    case TextEncoding::Utf16BE:
      return "\xFE\xFF" + Utf16ToBytes(Utf8ToUtf16(text), true);
    case TextEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + text;
    case TextEncoding::Plain:
      break;
  }
  return text;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Step step = DecodeUtf8(utf8, i);
    // A code point from 0x10000 up takes a surrogate pair: "a" plus U+1F600 is 5 UTF-8 bytes but 3
    // units.
    units += step.valid && step.codePoint >= 0x10000 ? 2 : 1;
    i += step.length;
  }
  return units;
}

std::string_view TruncateUtf16(std::string_view utf8, std::size_t maxUnits) {
  std::size_t units = 0, i = 0;
  while (i < utf8.size()) {
    const Utf8Step step = DecodeUtf8(utf8, i);
    const std::size_t need = step.valid && step.codePoint >= 0x10000 ? 2 : 1;
    // A pair that would cross the limit is dropped whole: with maxUnits 2, "a" plus U+1F600 gives
    // just "a".
    if (units + need > maxUnits) break;
    units += need;
    i += step.length;
  }
  return utf8.substr(0, i);
}

std::string_view Trim(std::string_view s) { return TrimChars(s, " \t\r\v\f"); }

bool NamesEqual(std::string_view a, std::string_view b) {
  // A byte that is not part of valid UTF-8 is a class of its own, equal only to the same byte.
  const auto classOf = [](std::string_view s, std::size_t i, const Utf8Step& step) -> char32_t {
    // Invalid bytes map above 0x10FFFF, where no code point lies, so they never equal a decoded
    // character.
    return step.valid ? step.codePoint : 0x110000 + static_cast<unsigned char>(s[i]);
  };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const Utf8Step sa = DecodeUtf8(a, i), sb = DecodeUtf8(b, j);
    const char32_t ca = classOf(a, i, sa), cb = classOf(b, j, sb);
    if (ca != cb && (ca >= 0x110000 || cb >= 0x110000 || Fold(ca) != Fold(cb))) return false;
    i += sa.length, j += sb.length;
  }
  // A name that is a prefix of the other fails here, as "ab" against "abc".
  return i == a.size() && j == b.size();
}

}  // namespace vandrel::ini

#include "store/IniText.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace vandrel::ini {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes are not valid UTF-8.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const std::size_t units = bytes.size() / 2;
  auto unitAt = [&](std::size_t k) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[2 * k]);
    const auto b = static_cast<unsigned char>(bytes[2 * k + 1]);
    return bigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unitAt(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char16_t v = unitAt(k + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
        ++k;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : static_cast<char32_t>(u));
  }
  return out;
}

void AppendUtf16(std::string& out, char16_t u, bool bigEndian) {
  const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
  if (bigEndian) {
    out += hi;
    out += lo;
  } else {
    out += lo;
    out += hi;
  }
}

std::string Utf8ToUtf16(std::string_view text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) cp = kReplacement, len = 1;
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      AppendUtf16(out, static_cast<char16_t>(0xD800 + (cp >> 10)), bigEndian);
      AppendUtf16(out, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)), bigEndian);
    } else {
      AppendUtf16(out, static_cast<char16_t>(cp), bigEndian);
    }
  }
  return out;
}

// A UTF-8 C locale for case folding beyond ASCII, when the system has one.
locale_t FoldingLocale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t Fold(char32_t cp) {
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

TextDocument DecodeDocument(std::string_view bytes) {
  TextDocument doc;
  std::string text;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    doc.encoding = TextEncoding::Utf16LE;
    text = Utf16ToUtf8(bytes.substr(2), false);
  } else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    doc.encoding = TextEncoding::Utf16BE;
    text = Utf16ToUtf8(bytes.substr(2), true);
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    doc.encoding = TextEncoding::Utf8Bom;
    text = bytes.substr(3);
  } else {
    text = bytes;
  }

  const auto firstLf = text.find('\n');
  if (firstLf == std::string::npos)
    doc.lineEnd = NativeLineEnd();
  else
    doc.lineEnd = (firstLf > 0 && text[firstLf - 1] == '\r') ? "\r\n" : "\n";

  std::size_t start = 0;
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
    case TextEncoding::Utf16LE:
      return "\xFF\xFE" + Utf8ToUtf16(text, false);
    case TextEncoding::Utf16BE:
      return "\xFE\xFF" + Utf8ToUtf16(text, true);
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
    char32_t cp;
    const std::size_t len = DecodeUtf8(utf8, i, cp);
    if (len == 0) {
      ++units, ++i;
      continue;
    }
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

std::string_view TruncateUtf16(std::string_view utf8, std::size_t maxUnits) {
  std::size_t units = 0, i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    std::size_t len = DecodeUtf8(utf8, i, cp);
    std::size_t need = 1;
    if (len == 0)
      len = 1;
    else if (cp >= 0x10000)
      need = 2;
    if (units + need > maxUnits) break;
    units += need;
    i += len;
  }
  return utf8.substr(0, i);
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\v\f";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

bool NamesEqual(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca, cb;
    std::size_t la = DecodeUtf8(a, i, ca), lb = DecodeUtf8(b, j, cb);
    if (la == 0) ca = 0x110000 + static_cast<unsigned char>(a[i]), la = 1;  // raw byte, own class
    if (lb == 0) cb = 0x110000 + static_cast<unsigned char>(b[j]), lb = 1;
    if (ca != cb && (ca >= 0x110000 || cb >= 0x110000 || Fold(ca) != Fold(cb))) return false;
    i += la, j += lb;
  }
  return i == a.size() && j == b.size();
}

}  // namespace vandrel::ini

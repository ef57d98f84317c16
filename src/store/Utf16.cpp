/*
 * Converts between UTF-8 and UTF-16 one code point at a time. DecodeUtf8 reads one sequence and
 * reports its length, and the UTF-8 to UTF-16 loop advances by that length, splitting code points
 * above U+FFFF into surrogate pairs. The reverse direction joins the pairs and re-encodes through
 * AppendUtf8.
 */
#include "store/Utf16.h"

namespace vandrel {
namespace {

bool IsSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

Utf8Step DecodeUtf8(std::string_view text, std::size_t pos, Utf8Repair repair) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const auto malformed = [&](std::size_t read) {
    // PerSequence skips every byte read so far; PerByte skips only the lead, so the bytes after it
    // are decoded again as leads of their own.
    return Utf8Step{kReplacementChar, repair == Utf8Repair::PerSequence ? read : 1, false};
  };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t extra;
  char32_t cp, min;
  // C0 and C1 could only start overlong forms, F5 to F7 only values beyond U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return malformed(1);
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < extra; ++k, ++length) {
    // A truncated sequence fails here. E2 82 at the end of the text gives one U+FFFD with
    // PerSequence and two with PerByte.
    if (pos + length >= text.size() || (byte(pos + length) & 0xC0) != 0x80) return malformed(length);
    cp = (cp << 6) | (byte(pos + length) & 0x3F);
  }
  // Overlong forms fail against the minimum: E0 80 80 decodes to 0, which is below 0x800, and is
  // rejected with all three bytes read.
  if (cp < min || cp > 0x10FFFF || IsSurrogate(cp)) return malformed(length);
  return {cp, length, true};
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For U+20AC the three bytes are E2 82 AC.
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

std::u16string Utf8ToUtf16(std::string_view text, Utf8Repair repair) {
  std::u16string out;
  // UTF-16 never needs more units than the UTF-8 text has bytes, so this reserve is an upper
  // bound.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = DecodeUtf8(text, pos, repair);
    pos += step.length;
    if (step.codePoint >= 0x10000) {
      // For U+1F600, v is 0xF600, so the pair is D83D DE00.
      const char32_t v = step.codePoint - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(step.codePoint);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (IsHighSurrogate(cp) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsSurrogate(cp)) {
      // This covers a high surrogate with no low one after it, and a lone low surrogate.
      cp = kReplacementChar;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string Utf16ToBytes(std::u16string_view text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    const char lo = static_cast<char>(c & 0xFF);
    const char hi = static_cast<char>(c >> 8);
    if (bigEndian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  }
  return out;
}

std::u16string BytesToUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    out += bigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
  }
  return out;
}

}  // namespace vandrel

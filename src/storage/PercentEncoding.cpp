/*
 * Converts text to and from URL percent-encoding, byte by byte. Encoding copies the RFC 3986
 * unreserved characters and any byte listed in keep, and writes every other byte as "%" and two
 * uppercase hex digits. Decoding turns a "%" with two hex digits after it back into its byte and
 * copies anything else as it is.
 */
#include "storage/PercentEncoding.h"

namespace vandrel {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string PercentEncodeExcept(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Only a capacity guess; the string grows as needed.
  out.reserve(text.size() * 3 / 2);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      // The high nibble comes first: a space (0x20) becomes "%20".
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string PercentEncode(std::string_view text) { return PercentEncodeExcept(text, {}); }

// Keeps "/" so path separators survive: "a b/c" becomes "a%20b/c".
std::string PercentEncodePath(std::string_view text) { return PercentEncodeExcept(text, "/"); }

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      // Either letter case is accepted; a "%" not followed by two hex digits is copied literally,
      // so "%zz" stays "%zz".
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace vandrel

#pragma once
// Text-level helpers of the INI reader and writer: the file's byte encoding, line splitting,
// name comparison and the character counting of the profile functions (UTF-16 units).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::ini {

enum class TextEncoding {
  Plain,    // no byte-order mark: the locale's 8-bit text, UTF-8 here; bytes are kept as they are
  Utf8Bom,  // EF BB BF
  Utf16LE,  // FF FE
  Utf16BE,  // FE FF (never written by us, but read and kept)
};

// A file decoded into lines of UTF-8 text without their line ends.
struct TextDocument {
  TextEncoding encoding = TextEncoding::Plain;
  std::string lineEnd;  // "\r\n" or "\n": the one the file uses, the platform's for a new file
  std::vector<std::string> lines;
};

// The line end a new file gets.
std::string_view NativeLineEnd();

// Splits raw file bytes into lines after decoding them. Never throws on damaged input: odd
// UTF-16 lengths lose their last byte, unpaired surrogates become U+FFFD.
TextDocument DecodeDocument(std::string_view bytes);

// The file bytes for a document, in its own encoding, every line followed by the line end.
std::string EncodeDocument(const TextDocument& doc);

// Number of UTF-16 units of UTF-8 text; a byte that is not part of valid UTF-8 counts as one.
std::size_t Utf16Length(std::string_view utf8);

// The longest prefix of `utf8` of at most `maxUnits` UTF-16 units that does not split a character.
std::string_view TruncateUtf16(std::string_view utf8, std::size_t maxUnits);

// Whitespace as the profile functions trim it around names and values.
std::string_view Trim(std::string_view s);

// Case-insensitive comparison of section and key names (Unicode simple case folding where the
// C library knows it, ASCII otherwise).
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace vandrel::ini

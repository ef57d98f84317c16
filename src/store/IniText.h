#pragma once
// Text-level helpers of the INI reader and writer: the file's byte encoding, line splitting,
// name comparison and the character counting of the profile functions (UTF-16 units).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::ini {

enum class TextEncoding {
  Plain,    // no byte-order mark, valid UTF-8 (an empty or plain ASCII file too)
  Ansi,     // no byte-order mark and not UTF-8: the Windows ANSI code page of TextDocument::codePage
  Utf8Bom,  // EF BB BF
  Utf16LE,  // FF FE
  Utf16BE,  // FE FF (never written by us, but read and kept)
};

// A file decoded into lines of UTF-8 text without their line ends.
struct TextDocument {
  TextEncoding encoding = TextEncoding::Plain;
  int codePage = 0;     // Ansi only
  std::string lineEnd;  // "\r\n" or "\n": the one the file uses, the platform's for a new file
  std::vector<std::string> lines;
};

// The line end a new file gets.
std::string_view NativeLineEnd();

// Splits raw file bytes into lines after decoding them: by the byte-order mark, else as UTF-8
// when the bytes are valid UTF-8, else in `ansiCodePage`. Never throws on damaged input: odd
// UTF-16 lengths lose their last byte, unpaired surrogates become U+FFFD.
TextDocument DecodeDocument(std::string_view bytes, int ansiCodePage);

// The file bytes for a document, in its own encoding, every line followed by the line end. An
// Ansi document holding a character its code page cannot represent is written as UTF-16LE with a
// byte-order mark instead (the form the Windows profile functions read and write as Unicode),
// so nothing is lost.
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

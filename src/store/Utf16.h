#pragma once
// UTF-8 (the program's internal text) and UTF-16, as code units and as little- or big-endian
// bytes. Every conversion accepts any input: malformed UTF-8 and unpaired surrogates become
// U+FFFD, never an error.

#include <cstddef>
#include <string>
#include <string_view>

namespace vandrel {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// How many U+FFFD a malformed UTF-8 sequence turns into.
enum class Utf8Repair {
  // One for every byte: the decoder moves on by a single byte.
  PerByte,
  // One for the lead byte together with the continuation bytes read before the fault (all of
  // them when the sequence is complete but encodes an overlong form, a surrogate or a value
  // beyond U+10FFFF).
  PerSequence,
};

// One step of decoding: the code point (U+FFFD when malformed), how many bytes it covers (at
// least one) and whether the bytes were valid UTF-8.
struct Utf8Step {
  char32_t codePoint;
  std::size_t length;
  bool valid;
};

// Decodes the sequence that starts at text[pos]; pos must be inside the text.
Utf8Step DecodeUtf8(std::string_view text, std::size_t pos, Utf8Repair repair = Utf8Repair::PerByte);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

std::u16string Utf8ToUtf16(std::string_view text, Utf8Repair repair = Utf8Repair::PerByte);
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16 code units as little- or big-endian bytes, and back (an odd last byte is dropped).
std::string Utf16ToBytes(std::u16string_view text, bool bigEndian = false);
std::u16string BytesToUtf16(std::string_view bytes, bool bigEndian = false);

}  // namespace vandrel

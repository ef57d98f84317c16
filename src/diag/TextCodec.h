#pragma once
// Conversions between UTF-8 (the program's internal text), UTF-16 and the 8-bit character set of
// the user's locale. Malformed UTF-8 never stops a conversion: it becomes U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// Replaces every malformed UTF-8 sequence by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16 code units as little- or big-endian bytes, and back (an odd last byte is dropped).
std::string Utf16ToBytes(std::u16string_view text, bool bigEndian = false);
std::u16string BytesToUtf16(std::string_view bytes, bool bigEndian = false);

// The character set of the user's locale (LC_ALL / LC_CTYPE / LANG), e.g. "UTF-8", "ISO-8859-15";
// "UTF-8" for the C/POSIX locale.
std::string LocaleCharset();
bool IsUtf8Charset(std::string_view charset);

// Converts between UTF-8 and `charset`; nullopt when a character cannot be represented
// (or the character set is unknown).
std::optional<std::string> Utf8ToCharset(std::string_view text, const std::string& charset);
std::optional<std::string> CharsetToUtf8(std::string_view bytes, const std::string& charset);

}  // namespace vandrel

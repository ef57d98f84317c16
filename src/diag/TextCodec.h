#pragma once
// Conversions between UTF-8 (the program's internal text), UTF-16 and the 8-bit character set of
// the user's locale. Malformed UTF-8 never stops a conversion: it becomes U+FFFD.

#include <optional>
#include <string>
#include <string_view>

#include "store/Utf16.h"  // Utf8ToUtf16, Utf16ToUtf8, Utf16ToBytes, BytesToUtf16

namespace vandrel {

// Replaces every malformed UTF-8 sequence by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// The character set of the user's locale (LC_ALL / LC_CTYPE / LANG), e.g. "UTF-8", "ISO-8859-15";
// "UTF-8" for the C/POSIX locale.
std::string LocaleCharset();
bool IsUtf8Charset(std::string_view charset);

// Converts between UTF-8 and `charset`; nullopt when a character cannot be represented
// (or the character set is unknown).
std::optional<std::string> Utf8ToCharset(std::string_view text, const std::string& charset);
std::optional<std::string> CharsetToUtf8(std::string_view bytes, const std::string& charset);

}  // namespace vandrel

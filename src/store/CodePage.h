#pragma once
// The single-byte ANSI code pages of Windows, in which its profile functions write files without
// a byte-order mark. 1252 (western Europe) is built in; any other page goes through the C
// library's iconv as "CP<number>", and a page it does not know reads and writes as 1252.

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

inline constexpr int kDefaultAnsiCodePage = 1252;

bool IsValidUtf8(std::string_view bytes);

// The text as UTF-8; a byte the page leaves undefined becomes U+FFFD (1252 keeps its five
// unassigned bytes as the control characters U+0081, U+008D, U+008F, U+0090 and U+009D, as
// Windows does, so they survive a rewrite).
std::string AnsiToUtf8(std::string_view bytes, int codePage);

// The text in the code page; nullopt when a character has no code there. `utf8` must be valid.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8, int codePage);

}  // namespace vandrel

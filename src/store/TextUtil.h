#pragma once
// Small byte-wise text helpers shared by every layer: trimming and case conversion and
// comparison one byte at a time (std::tolower / std::toupper), for names, header lines and
// protocol keywords. Text that needs Unicode case folding uses ini::NamesEqual instead.

#include <string>
#include <string_view>

namespace vandrel {

// The characters of `chars` removed at both ends.
std::string_view TrimChars(std::string_view text, std::string_view chars);
// Spaces and tabs removed at both ends, or at the start only.
std::string_view TrimBlanks(std::string_view text);
std::string_view TrimLeadingBlanks(std::string_view text);
// Spaces, tabs, CR and LF removed at both ends.
std::string_view TrimWhitespace(std::string_view text);

std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

}  // namespace vandrel

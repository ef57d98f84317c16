#pragma once
// Standard Base64 (A-Z a-z 0-9 + /, "=" padding, no line breaks), shared by the credential
// cipher and the storage clients.

#include <string>
#include <string_view>

namespace vandrel {

// Encodes bytes; the result has a length divisible by four.
std::string Base64Encode(std::string_view bytes);

// Decodes text in groups of four characters. "=" in the third or fourth place of a group ends
// that group after one or two bytes. A character outside the alphabet (line breaks included) or
// a misplaced "=" raises ECipherException("Invalid Base64 Character"). A last group of two or
// three characters without padding is decoded as if padded; a single trailing character raises
// the same error.
std::string Base64Decode(std::string_view text);

}  // namespace vandrel

#pragma once
// Percent-encoding of UTF-8 text (RFC 3986): the unreserved characters A-Z a-z 0-9 - . _ ~ stay,
// every other byte becomes "%" and two upper-case hex digits.

#include <string>
#include <string_view>

namespace vandrel {

// Everything but the unreserved set is encoded, "/" included (query values, S3 keys).
std::string PercentEncode(std::string_view text);
// As PercentEncode, "/" kept (paths, S3 version-4 canonical URI, Azure blob paths).
std::string PercentEncodePath(std::string_view text);
// As PercentEncode, also keeping every character of `keep`.
std::string PercentEncodeExcept(std::string_view text, std::string_view keep);
// Decodes %XX sequences (either case); a "%" not followed by two hex digits stays as it is,
// "+" stays "+".
std::string PercentDecode(std::string_view text);

}  // namespace vandrel

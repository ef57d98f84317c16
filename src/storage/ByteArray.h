#pragma once
// The byte buffer type of the storage side (digests, security metadata, request bodies).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

using ByteArray = std::vector<std::uint8_t>;

inline ByteArray ToBytes(std::string_view text) { return ByteArray(text.begin(), text.end()); }
inline std::string ToString(const ByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace vandrel

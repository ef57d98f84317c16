#pragma once
// The hexadecimal expansion of pi's fractional part (243F6A88 85A308D3 ...) as 32-bit words.
// Blowfish takes its initial P-array and S-boxes from it, and the digest-based key generator
// starts its buffer from its first 256 bytes.

#include <array>
#include <cstdint>
#include <span>

namespace vandrel {

inline constexpr size_t kPiWordCount = 18 + 4 * 256;

// Word i holds hex digits 8i .. 8i+7 after the point, most significant digit first.
extern const std::array<uint32_t, kPiWordCount> kPiHexWords;

// Blowfish initial state: P-array words 0..17, then S-box k at words 18 + 256k.
inline std::span<const uint32_t, 18> PiBlowfishP() {
  return std::span<const uint32_t, 18>(kPiHexWords.data(), 18);
}
inline std::span<const uint32_t, 256> PiBlowfishS(size_t box) {
  return std::span<const uint32_t, 256>(kPiHexWords.data() + 18 + 256 * box, 256);
}

// Byte i of the expansion (two hex digits each), for i < 4 * kPiWordCount.
inline uint8_t PiHexByte(size_t i) {
  return static_cast<uint8_t>(kPiHexWords[i / 4] >> (24 - 8 * (i % 4)));
}

}  // namespace vandrel

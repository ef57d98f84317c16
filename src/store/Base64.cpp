/*
 * Encodes and decodes standard Base64 through a 64-character alphabet and a 256-entry reverse
 * table built at compile time, where "=" maps to the marker 64 and every other byte outside the
 * alphabet to -1. Decoding rejects bad input by throwing ECipherException.
 */
#include "store/Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "store/CipherException.h"

namespace vandrel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kPad = 64;      // "="
constexpr int kInvalid = -1;

constexpr std::array<int, 256> MakeDecodeTable() {
  std::array<int, 256> table{};
  for (int& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  table[static_cast<unsigned char>('=')] = kPad;
  return table;
}
constexpr std::array<int, 256> kDecode = MakeDecodeTable();

[[noreturn]] void InvalidCharacter() { throw ECipherException("Invalid Base64 Character"); }

int Decode(char c) {
  // Everything outside "+".."z" is rejected first (line breaks, spaces, controls, non-ASCII);
  // inside that range only the alphabet and "=" are meaningful.
  if (c < '+' || c > 'z') InvalidCharacter();
  const int v = kDecode[static_cast<unsigned char>(c)];
  if (v == kInvalid) InvalidCharacter();
  return v;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indices from the top: "Man" gives 19, 22, 5,
    // 46, that is "TWFu".
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) |
                       (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint32_t(uint8_t(bytes[i + 2]));
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  // A one- or two-byte tail is zero-filled to 24 bits and padded: "Ma" gives indices 19, 22, 4
  // then "=", so "TWE=".
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const size_t len = std::min<size_t>(4, text.size() - i);
    if (len == 1) InvalidCharacter();  // six bits cannot form a byte
    int v[4] = {0, 0, kPad, kPad};     // a short last group reads as padded
    for (size_t k = 0; k < len; ++k) v[k] = Decode(text[i + k]);
    // A group must start with two data characters, and "=" in the third place must be followed by
    // "="; "TW=E" throws.
    if (v[0] == kPad || v[1] == kPad) InvalidCharacter();
    if (v[2] == kPad && v[3] != kPad) InvalidCharacter();
    // The 6-bit values are repacked into bytes: "TWE=" gives (19<<2)|(22>>4) = 77 "M", then
    // (6<<4)|(4>>2) = 97 "a", and stops at the "=".
    out += char((v[0] << 2) | (v[1] >> 4));
    if (v[2] == kPad) continue;
    out += char(((v[1] & 15) << 4) | (v[2] >> 2));
    if (v[3] == kPad) continue;
    out += char(((v[2] & 3) << 6) | v[3]);
  }
  return out;
}

}  // namespace vandrel

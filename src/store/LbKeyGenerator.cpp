// The digest-based key generator of the stored credential format and the 128-bit block cipher
// it finishes with.

#include <algorithm>

#include "store/CipherPrimitives.h"
#include "store/PiDigits.h"

namespace vandrel::cipher {
// Scrambles four words in place through four passes of add, shift and xor steps. The cipher's
// rounds and the generator's key mixing both run through it, so any change here alters every key
// derived from a pass phrase.
void Mix8(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  for (int pass = 0; pass < 4; ++pass) {
    a += d; d += a; a ^= a >> 7;
    b += a; a += b; b ^= b << 13;
    c += b; b += c; c ^= c >> 17;
    d += c; c += d; d ^= d << 9;
    a += d; d += a; a ^= a >> 3;
    b += a; a += b; b ^= b << 7;
    c += b; b += c; c ^= d >> 15;  // D, not C: the stored format depends on this
    d += c; c += d; d ^= d << 11;
  }
}

// Rounds are clamped to 4..16. Each of the four seed constants is mixed with the key words through
// eight steps and yields eight words, 32 subkeys in all: two per round, enough for the 16-round
// maximum.
Lb128Cipher::Lb128Cipher(std::span<const uint8_t, 16> key, int rounds)
    : rounds_(std::clamp(rounds, 4, 16)) {
  const uint32_t k0 = LoadLe32(&key[0]), k1 = LoadLe32(&key[4]), k2 = LoadLe32(&key[8]),
                 k3 = LoadLe32(&key[12]);
  size_t out = 0;
  for (const uint32_t t : {0x55555555u, 0xAAAAAAAAu, 0x33333333u, 0xCCCCCCCCu}) {
    uint32_t a = k0, b = t, c = k1, d = t, e = k2, f = t, g = k3, h = t;
    for (int i = 0; i < 8; ++i) {
      a ^= b << 11; d += a; b += c;
      b ^= c >> 2;  e += b; c += d;
      c ^= d << 8;  f += c; d += e;
      d ^= e >> 16; g += d; e += f;
      e ^= f << 10; h += e; f += g;
      f ^= g >> 4;  a += f; g += h;
      g ^= h << 8;  b += g; h += a;
      h ^= a >> 9;  c += h; a += b;
    }
    for (const uint32_t w : {a, b, c, d, e, f, g, h}) subKeys_[out++] = w;
  }
}

void Lb128Cipher::EncryptBlock(std::span<uint8_t, 16> block) const {
  uint32_t l0 = LoadLe32(&block[0]), l1 = LoadLe32(&block[4]);
  uint32_t r0 = LoadLe32(&block[8]), r1 = LoadLe32(&block[12]);
  // Each round mixes the left half with two subkeys, swaps word pairs and mixes again, then xors
  // the result into the right half and exchanges the halves; the stores below write the right half
  // first.
  for (int r = 0; r < rounds_; ++r) {
    uint32_t a = l0, b = subKeys_[2 * r], c = l1, d = subKeys_[2 * r + 1];
    Mix8(a, b, c, d);
    std::swap(a, c);
    std::swap(b, d);
    Mix8(a, b, c, d);
    const uint32_t x = a ^ b ^ r0, y = c ^ d ^ r1;
    r0 = l0;
    r1 = l1;
    l0 = x;
    l1 = y;
  }
  StoreLe32(r0, &block[0]);
  StoreLe32(r1, &block[4]);
  StoreLe32(l0, &block[8]);
  StoreLe32(l1, &block[12]);
}

LbKeyGenerator::LbKeyGenerator() {
  for (size_t i = 0; i < digest_.size(); ++i) digest_[i] = PiHexByte(i);
  for (size_t w = 0; w < 4; ++w) StoreLe32(0x55555555u, &mixKey_[4 * w]);
}

void LbKeyGenerator::Feed(std::string_view bytes) {
  for (const char ch : bytes) FeedByte(static_cast<uint8_t>(ch));
}

// The byte is xored into the digest at a cycling position and into the first eight bytes of the
// mix key; every eighth byte triggers MixKey, which scrambles all sixteen.
void LbKeyGenerator::FeedByte(uint8_t b) {
  digest_[digestIndex_] ^= b;
  digestIndex_ = (digestIndex_ + 1) % digest_.size();
  mixKey_[keyIndex_++] ^= b;
  if (keyIndex_ == 8) {
    MixKey();
    keyIndex_ = 0;
  }
}

void LbKeyGenerator::MixKey() {
  // Words are loaded from the end and stored from the start, so their order reverses on each mix.
  uint32_t a = LoadLe32(&mixKey_[12]), b = LoadLe32(&mixKey_[8]), c = LoadLe32(&mixKey_[4]),
           d = LoadLe32(&mixKey_[0]);
  Mix8(a, b, c, d);
  StoreLe32(a, &mixKey_[0]);
  StoreLe32(b, &mixKey_[4]);
  StoreLe32(c, &mixKey_[8]);
  StoreLe32(d, &mixKey_[12]);
}

void LbKeyGenerator::Finish() {
  // Padding is a 1 and zeros up to the next mix; a full eight bytes when none are pending.
  const size_t padding = 8 - keyIndex_;
  // With three bytes pending, padding is 5: the 1 and four zeros bring keyIndex_ to 8 and force
  // the last mix.
  FeedByte(1);
  for (size_t i = 1; i < padding; ++i) FeedByte(0);
  // The padding has gone into the digest too; the digest is then encrypted in place, 16 bytes at a
  // time, with eight rounds under the final mix key.
  const Lb128Cipher cipher(mixKey_, 8);
  for (size_t off = 0; off < digest_.size(); off += 16)
    cipher.EncryptBlock(std::span<uint8_t, 16>(digest_.data() + off, 16));
}

DerivedKeys DeriveKeys(std::string_view passPhraseUtf16Le) {
  LbKeyGenerator generator;
  generator.Feed(passPhraseUtf16Le);
  generator.Finish();
  const auto& digest = generator.Digest();
  DerivedKeys keys;
  // Each key is the leading bytes of the same digest, so the shorter keys are prefixes of the
  // longer ones.
  std::copy_n(digest.begin(), keys.key64.size(), keys.key64.begin());
  std::copy_n(digest.begin(), keys.key128.size(), keys.key128.begin());
  std::copy_n(digest.begin(), keys.key192.size(), keys.key192.begin());
  std::copy_n(digest.begin(), keys.key256.size(), keys.key256.begin());
  return keys;
}

}  // namespace vandrel::cipher

#pragma once
// Building blocks of the credential cipher: the digest-based key generator with its 128-bit
// block cipher, the Blowfish variant of the stored format, DES / triple DES / AES-128 single
// blocks, the ECB and CBC stream formats and the UTF-16 conversions. Only Cipher.cpp and the
// tests use this header; everybody else calls EncryptText / DecryptText.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vandrel::cipher {

// Little-endian 32-bit words, the word order of every cipher here.
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void StoreLe32(uint32_t v, uint8_t* p) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// ---- Text -------------------------------------------------------------------------------

// UTF-8 to UTF-16 little-endian code units (two bytes each, no byte-order mark). Malformed
// UTF-8 becomes U+FFFD.
std::string Utf8ToUtf16Le(std::string_view utf8);
// UTF-16 little-endian bytes to UTF-8; an odd last byte is dropped and unpaired surrogates
// become U+FFFD, so any byte sequence converts without an error.
std::string Utf16LeToUtf8(std::string_view utf16le);

// ---- Key generator ----------------------------------------------------------------------

// The mix of the key generator and of the 128-bit block cipher: four passes of 24 add/xor-shift
// steps over four 32-bit words, in place.
void Mix8(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d);

// The 128-bit block cipher the key generator keys with its mixing key (8 rounds there).
class Lb128Cipher {
 public:
  // `rounds` is limited to 4..16.
  Lb128Cipher(std::span<const uint8_t, 16> key, int rounds);
  void EncryptBlock(std::span<uint8_t, 16> block) const;
  const std::array<uint32_t, 32>& SubKeys() const { return subKeys_; }
  int Rounds() const { return rounds_; }

 private:
  std::array<uint32_t, 32> subKeys_{};
  int rounds_;
};

// The generator's state, exposed so tests can look at each stage.
class LbKeyGenerator {
 public:
  LbKeyGenerator();                         // digest buffer = first 256 bytes of pi
  void Feed(std::string_view bytes);        // step over each input byte
  void Finish();                            // padding, final mix, encryption of the buffer
  const std::array<uint8_t, 256>& Digest() const { return digest_; }
  const std::array<uint8_t, 16>& MixingKey() const { return mixKey_; }

 private:
  void FeedByte(uint8_t b);
  void MixKey();

  std::array<uint8_t, 256> digest_{};
  std::array<uint8_t, 16> mixKey_{};
  size_t digestIndex_ = 0;
  size_t keyIndex_ = 0;
};

// The keys one call derives from a pass phrase; each is a prefix of the same 256-byte digest.
struct DerivedKeys {
  std::array<uint8_t, 8> key64{};
  std::array<uint8_t, 16> key128{};
  std::array<uint8_t, 24> key192{};  // derived like the others, used by no type
  std::array<uint8_t, 32> key256{};
};
DerivedKeys DeriveKeys(std::string_view passPhraseUtf16Le);

// ---- Block ciphers ----------------------------------------------------------------------

class BlockCipher {
 public:
  virtual ~BlockCipher() = default;
  virtual size_t BlockSize() const = 0;
  virtual void EncryptBlock(uint8_t* block) = 0;  // BlockSize() bytes, in place
  virtual void DecryptBlock(uint8_t* block) = 0;
};

// Blowfish as the stored format has it: little-endian halves, no final swap, and a round
// function that always reads the halves as they were on entry to the block operation.
class LbBlowfish final : public BlockCipher {
 public:
  explicit LbBlowfish(std::span<const uint8_t, 16> key);
  size_t BlockSize() const override { return 8; }
  void EncryptBlock(uint8_t* block) override;
  void DecryptBlock(uint8_t* block) override;
  const std::array<uint32_t, 18>& P() const { return p_; }
  const std::array<uint32_t, 256>& S(size_t box) const { return s_[box]; }

 private:
  uint32_t F(uint32_t x) const;
  std::array<uint32_t, 18> p_{};
  std::array<std::array<uint32_t, 256>, 4> s_{};
};

// Single ECB blocks through OpenSSL. DES is run as two-key EDE with K1 = K2, which equals
// single DES and needs no legacy provider.
std::unique_ptr<BlockCipher> MakeDes(std::span<const uint8_t, 8> key);
std::unique_ptr<BlockCipher> MakeTripleDes(std::span<const uint8_t, 16> key);  // K1, K2, K1
std::unique_ptr<BlockCipher> MakeAes128(std::span<const uint8_t, 16> key);

// ---- Stream formats ---------------------------------------------------------------------

// Complete blocks, then a final block: the remaining bytes, zeros, and the remainder count in
// its last byte.
std::string EncryptEcb(BlockCipher& cipher, std::string_view plain);
// As ECB after a leading encrypted random block that starts the chain.
std::string EncryptCbc(BlockCipher& cipher, std::string_view plain);
// Both raise ECipherException("Invalid file format") when fewer whole blocks than the format
// needs are given (ECB one, CBC two); trailing bytes short of a block are ignored. A count
// byte above BlockSize() - 1 (wrong pass phrase, damaged data) is taken as BlockSize() - 1, so
// nothing beyond the final block is ever read or written.
std::string DecryptEcb(BlockCipher& cipher, std::string_view data);
std::string DecryptCbc(BlockCipher& cipher, std::string_view data);

}  // namespace vandrel::cipher

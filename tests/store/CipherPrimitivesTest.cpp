// The building blocks of the stored credential format, each checked against a model written
// here from the algorithm's description (statement text interpreted at run time), against
// OpenSSL used directly, or against published vectors.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "store/CipherException.h"
#include "store/CipherPrimitives.h"
#include "store/PiDigits.h"

namespace vandrel::cipher {
namespace {

// ---- A tiny interpreter for "x += y; x ^= y >> n; ..." over named 32-bit words -------------

struct Statement {
  int target, source, shift;  // shift > 0 left, < 0 right, 0 none
  bool isXor;
};

std::vector<Statement> Parse(const std::string& text, const std::string& names) {
  std::vector<Statement> out;
  std::istringstream in(text);
  std::string stmt;
  while (std::getline(in, stmt, ';')) {
    std::istringstream parts(stmt);
    std::string x, op, y, shiftOp;
    int amount = 0;
    if (!(parts >> x >> op >> y)) continue;
    if (parts >> shiftOp >> amount) amount = shiftOp == "<<" ? amount : -amount;
    out.push_back({int(names.find(x)), int(names.find(y)), amount, op == "^="});
  }
  return out;
}

void Execute(const std::vector<Statement>& program, uint32_t* v) {
  for (const auto& s : program) {
    const uint32_t y = s.shift > 0 ? v[s.source] << s.shift
                       : s.shift < 0 ? v[s.source] >> -s.shift
                                     : v[s.source];
    v[s.target] = s.isXor ? v[s.target] ^ y : v[s.target] + y;
  }
}

const std::string kMixText =
    "A += D; D += A; A ^= A >> 7; B += A; A += B; B ^= B << 13; C += B; B += C; C ^= C >> 17; "
    "D += C; C += D; D ^= D << 9; A += D; D += A; A ^= A >> 3; B += A; A += B; B ^= B << 7; "
    "C += B; B += C; C ^= D >> 15; D += C; C += D; D ^= D << 11";
const std::string kSubKeyText =
    "a ^= b << 11; d += a; b += c; b ^= c >> 2; e += b; c += d; c ^= d << 8; f += c; d += e; "
    "d ^= e >> 16; g += d; e += f; e ^= f << 10; h += e; f += g; f ^= g >> 4; a += f; g += h; "
    "g ^= h << 8; b += g; h += a; h ^= a >> 9; c += h; a += b";

void ModelMix(uint32_t v[4]) {
  static const auto program = Parse(kMixText, "ABCD");
  for (int i = 0; i < 4; ++i) Execute(program, v);
}

std::array<uint32_t, 32> ModelSubKeys(const uint8_t key[16]) {
  static const auto program = Parse(kSubKeyText, "abcdefgh");
  std::array<uint32_t, 32> out{};
  const uint32_t consts[4] = {0x55555555, 0xAAAAAAAA, 0x33333333, 0xCCCCCCCC};
  for (int t = 0; t < 4; ++t) {
    uint32_t v[8];
    for (int i = 0; i < 4; ++i) {
      v[2 * i] = LoadLe32(key + 4 * i);
      v[2 * i + 1] = consts[t];
    }
    for (int i = 0; i < 8; ++i) Execute(program, v);
    std::copy(v, v + 8, out.begin() + 8 * t);
  }
  return out;
}

void ModelEncrypt128(const uint8_t key[16], int rounds, uint8_t block[16]) {
  const auto sk = ModelSubKeys(key);
  uint32_t l0 = LoadLe32(block), l1 = LoadLe32(block + 4), r0 = LoadLe32(block + 8),
           r1 = LoadLe32(block + 12);
  for (int r = 0; r < rounds; ++r) {
    uint32_t v[4] = {l0, sk[2 * r], l1, sk[2 * r + 1]};
    ModelMix(v);
    uint32_t w[4] = {v[2], v[3], v[0], v[1]};
    ModelMix(w);
    const uint32_t x = w[0] ^ w[1] ^ r0, y = w[2] ^ w[3] ^ r1;
    r0 = l0, r1 = l1, l0 = x, l1 = y;
  }
  StoreLe32(r0, block), StoreLe32(r1, block + 4);
  StoreLe32(l0, block + 8), StoreLe32(l1, block + 12);
}

// The whole key generator as described, step by step.
std::array<uint8_t, 256> ModelDigest(const std::string& input) {
  std::array<uint8_t, 256> digest;
  for (int i = 0; i < 256; ++i) digest[i] = PiHexByte(i);
  uint8_t key[16];
  for (auto& b : key) b = 0x55;
  size_t di = 0, ki = 0;
  auto feed = [&](uint8_t b) {
    digest[di] ^= b;
    di = (di + 1) % 256;
    key[ki++] ^= b;
    if (ki == 8) {
      uint32_t v[4] = {LoadLe32(key + 12), LoadLe32(key + 8), LoadLe32(key + 4), LoadLe32(key)};
      ModelMix(v);
      for (int w = 0; w < 4; ++w) StoreLe32(v[w], key + 4 * w);
      ki = 0;
    }
  };
  for (char c : input) feed(uint8_t(c));
  const size_t pad = 8 - ki;
  for (size_t i = 0; i < pad; ++i) feed(i == 0 ? 1 : 0);
  for (int off = 0; off < 256; off += 16) ModelEncrypt128(key, 8, digest.data() + off);
  return digest;
}

std::mt19937 Rng() { return std::mt19937(20240611); }

std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = char(rng() & 0xFF);
  return s;
}

template <size_t N>
std::array<uint8_t, N> RandomKey(std::mt19937& rng) {
  std::array<uint8_t, N> k;
  for (auto& b : k) b = uint8_t(rng());
  return k;
}

// Hex digit `d` (0-based, after the point) of pi by the Bailey-Borwein-Plouffe formula.
int PiHexDigitBbp(int d) {
  auto series = [d](int j) {
    double s = 0;
    for (int k = 0; k <= d; ++k) {
      const long long m = 8LL * k + j;
      long long r = 1, base = 16 % m;
      for (int e = d - k; e > 0; e >>= 1, base = base * base % m)
        if (e & 1) r = r * base % m;
      s = std::fmod(s + double(r) / double(m), 1.0);
    }
    double p = 1.0 / 16;
    for (int k = d + 1; p > 1e-17; ++k, p /= 16) s += p / (8.0 * k + j);
    return s;
  };
  double x = 4 * series(1) - 2 * series(4) - series(5) - series(6);
  x -= std::floor(x);
  return int(x * 16);
}

}  // namespace

TEST(PiDigits, TableIsPiInHexadecimal) {
  EXPECT_EQ(kPiHexWords[0], 0x243F6A88u);
  EXPECT_EQ(kPiHexWords[1], 0x85A308D3u);
  const uint8_t start[] = {0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3};
  for (size_t i = 0; i < sizeof start; ++i) EXPECT_EQ(PiHexByte(i), start[i]);
  // Blowfish's published corners: last P word, first and last word of S-boxes 0 and 3.
  EXPECT_EQ(PiBlowfishP()[17], 0x8979FB1Bu);
  EXPECT_EQ(PiBlowfishS(0)[0], 0xD1310BA6u);
  EXPECT_EQ(PiBlowfishS(3)[255], 0x3AC372E6u);
  for (int d = 0; d < int(kPiWordCount * 8); d += 47) {
    const int digit = int(kPiHexWords[d / 8] >> (28 - 4 * (d % 8))) & 15;
    ASSERT_EQ(digit, PiHexDigitBbp(d)) << "hex digit " << d;
  }
}

TEST(KeyGenerator, Mix8FollowsTheStatedSequence) {
  auto rng = Rng();
  for (int i = 0; i < 200; ++i) {
    uint32_t v[4] = {uint32_t(rng()), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
    uint32_t a = v[0], b = v[1], c = v[2], d = v[3];
    Mix8(a, b, c, d);
    ModelMix(v);
    ASSERT_EQ((std::array{a, b, c, d}), (std::array{v[0], v[1], v[2], v[3]}));
  }
  // Shifting C instead of D in the seventh step would give another result.
  uint32_t a = 1, b = 2, c = 3, d = 4;
  Mix8(a, b, c, d);
  std::string wrongText = kMixText;
  wrongText.replace(wrongText.find("C ^= D >> 15"), 12, "C ^= C >> 15");
  const auto wrong = Parse(wrongText, "ABCD");
  uint32_t w[4] = {1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) Execute(wrong, w);
  EXPECT_NE((std::array{a, b, c, d}), (std::array{w[0], w[1], w[2], w[3]}));
}

TEST(KeyGenerator, BlockCipherMatchesModel) {
  auto rng = Rng();
  for (int i = 0; i < 20; ++i) {
    const auto key = RandomKey<16>(rng);
    const Lb128Cipher cipher(key, 8);
    EXPECT_EQ(cipher.SubKeys(), ModelSubKeys(key.data()));
    auto block = RandomKey<16>(rng);
    auto expected = block;
    cipher.EncryptBlock(block);
    ModelEncrypt128(key.data(), 8, expected.data());
    EXPECT_EQ(block, expected);
  }
}

TEST(KeyGenerator, RoundCountIsLimitedToFourToSixteen) {
  const std::array<uint8_t, 16> key{1, 2, 3};
  for (auto [asked, used] : {std::pair{0, 4}, {3, 4}, {4, 4}, {8, 8}, {16, 16}, {40, 16}}) {
    const Lb128Cipher cipher(key, asked);
    EXPECT_EQ(cipher.Rounds(), used);
    std::array<uint8_t, 16> block{9, 8, 7}, expected = block;
    cipher.EncryptBlock(block);
    ModelEncrypt128(key.data(), used, expected.data());
    EXPECT_EQ(block, expected) << asked;
  }
}

TEST(KeyGenerator, DigestStartsFromPiAndFeedsWrapAround) {
  LbKeyGenerator fresh;
  for (int i = 0; i < 256; ++i) ASSERT_EQ(fresh.Digest()[i], PiHexByte(i));
  for (auto b : fresh.MixingKey()) ASSERT_EQ(b, 0x55);

  // 257 bytes: the first digest byte receives input bytes 0 and 256; seven bytes are pending
  // in the mixing key after 32 mixes (257 = 32 * 8 + 1).
  auto rng = Rng();
  const std::string input = RandomBytes(rng, 257);
  LbKeyGenerator gen;
  gen.Feed(input);
  EXPECT_EQ(gen.Digest()[0], PiHexByte(0) ^ uint8_t(input[0]) ^ uint8_t(input[256]));
  EXPECT_EQ(gen.Digest()[255], PiHexByte(255) ^ uint8_t(input[255]));
}

TEST(KeyGenerator, DerivationMatchesModelForEveryPaddingLength) {
  auto rng = Rng();
  // Lengths 0..17 cover every pending count (0 needs a full block of padding).
  for (size_t n = 0; n < 18; ++n) {
    const std::string input = RandomBytes(rng, n);
    LbKeyGenerator gen;
    gen.Feed(input);
    gen.Finish();
    ASSERT_EQ(gen.Digest(), ModelDigest(input)) << n;
  }
  const std::string phrase = Utf8ToUtf16Le("\xC2\xA7-0123456789-");
  ASSERT_EQ(phrase.size(), 26u);
  const auto keys = DeriveKeys(phrase);
  const auto digest = ModelDigest(phrase);
  EXPECT_TRUE(std::equal(keys.key64.begin(), keys.key64.end(), digest.begin()));
  EXPECT_TRUE(std::equal(keys.key128.begin(), keys.key128.end(), digest.begin()));
  EXPECT_TRUE(std::equal(keys.key192.begin(), keys.key192.end(), digest.begin()));
  EXPECT_TRUE(std::equal(keys.key256.begin(), keys.key256.end(), digest.begin()));
}

// In this Blowfish F reads the halves as they were on entry, so each F term appears an even
// number of times and cancels: a block operation is XOR with the P words (even-indexed ones
// into L, odd-indexed ones into R). Textbook Blowfish has no such property.
TEST(LbBlowfishTest, RoundFunctionReadsTheEntryCopy) {
  auto rng = Rng();
  const auto key = RandomKey<16>(rng);
  LbBlowfish bf(key);
  uint32_t maskL = 0, maskR = 0;
  for (int i = 0; i < 18; i += 2) maskL ^= bf.P()[i], maskR ^= bf.P()[i + 1];
  for (int i = 0; i < 50; ++i) {
    uint8_t block[8], original[8];
    for (auto& b : block) b = uint8_t(rng());
    std::copy(block, block + 8, original);
    bf.EncryptBlock(block);
    EXPECT_EQ(LoadLe32(block), LoadLe32(original) ^ maskL);
    EXPECT_EQ(LoadLe32(block + 4), LoadLe32(original + 4) ^ maskR);
    bf.DecryptBlock(block);
    EXPECT_TRUE(std::equal(block, block + 8, original));
  }
}

TEST(LbBlowfishTest, KeyScheduleMatchesModel) {
  // Model: P = pi words XOR the key packed most significant byte first, cycling over 16 bytes;
  // then a chained zero block is encrypted (here: XOR with the P masks of the moment) and
  // stored into P pairs. S-boxes never reach the P-array.
  auto rng = Rng();
  const auto key = RandomKey<16>(rng);
  std::array<uint32_t, 18> p;
  for (int i = 0; i < 18; ++i) {
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) w = (w << 8) | key[(4 * i + k) % 16];
    p[i] = PiBlowfishP()[i] ^ w;
  }
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    for (int j = 0; j < 18; j += 2) l ^= p[j], r ^= p[j + 1];
    p[i] = l, p[i + 1] = r;
  }
  LbBlowfish bf(key);
  EXPECT_EQ(bf.P(), p);
  // The S-boxes are rewritten too, continuing the same chain.
  for (int box = 0; box < 4; ++box) EXPECT_NE(bf.S(box)[0], PiBlowfishS(box)[0]);
  uint32_t maskL = 0, maskR = 0;
  for (int i = 0; i < 18; i += 2) maskL ^= p[i], maskR ^= p[i + 1];
  EXPECT_EQ(bf.S(0)[0], l ^ maskL);
  EXPECT_EQ(bf.S(0)[1], r ^ maskR);
}

namespace {

std::string EvpEcb(const EVP_CIPHER* type, const uint8_t* key, std::string_view in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(in.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  bool ok = ctx && EVP_CipherInit_ex(ctx, type, nullptr, key, nullptr, encrypt) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, reinterpret_cast<uint8_t*>(out.data()), &n1,
                             reinterpret_cast<const uint8_t*>(in.data()), int(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, reinterpret_cast<uint8_t*>(out.data()) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("EVP failed");
  out.resize(n1 + n2);
  return out;
}

std::string Through(BlockCipher& c, std::string block, bool encrypt) {
  auto* p = reinterpret_cast<uint8_t*>(block.data());
  encrypt ? c.EncryptBlock(p) : c.DecryptBlock(p);
  return block;
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) s += digits[c >> 4], s += digits[c & 15];
  return s;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Unhex(std::string_view hex) {
  std::string s;
  for (size_t i = 0; i < hex.size(); i += 2)
    s += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return s;
}

}  // namespace

TEST(OpenSslBlocks, PublishedVectors) {
  // The classic DES worked example and the AES-128 example of FIPS-197.
  const std::string desKey = Unhex("133457799bbcdff1");
  auto des = MakeDes(std::span<const uint8_t, 8>(Bytes(desKey), 8));
  EXPECT_EQ(Hex(Through(*des, Unhex("0123456789abcdef"), true)), "85e813540f0ab405");
  const std::string aesKey = Unhex("000102030405060708090a0b0c0d0e0f");
  auto aes = MakeAes128(std::span<const uint8_t, 16>(Bytes(aesKey), 16));
  EXPECT_EQ(Hex(Through(*aes, Unhex("00112233445566778899aabbccddeeff"), true)),
            "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(OpenSslBlocks, AgreeWithEvpUsedDirectly) {
  auto rng = Rng();
  // Single DES through the legacy provider when this OpenSSL has it.
  OSSL_LIB_CTX* legacyCtx = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(legacyCtx, "legacy");
  EVP_CIPHER* desEcb = legacy ? EVP_CIPHER_fetch(legacyCtx, "DES-ECB", nullptr) : nullptr;
  for (int i = 0; i < 20; ++i) {
    const auto k8 = RandomKey<8>(rng);
    const auto k16 = RandomKey<16>(rng);
    const std::string block8 = RandomBytes(rng, 8), block16 = RandomBytes(rng, 16);

    auto des = MakeDes(k8);
    // K, K, K as three-key EDE is single DES by another route.
    uint8_t k24[24];
    for (int j = 0; j < 24; ++j) k24[j] = k8[j % 8];
    EXPECT_EQ(Through(*des, block8, true), EvpEcb(EVP_des_ede3_ecb(), k24, block8, true));
    if (desEcb) {
      EXPECT_EQ(Through(*des, block8, true), EvpEcb(desEcb, k8.data(), block8, true));
    }
    EXPECT_EQ(Through(*des, Through(*des, block8, true), false), block8);

    // Two keys applied K1, K2, K1: three-key EDE with the first key repeated last.
    auto tdes = MakeTripleDes(k16);
    for (int j = 0; j < 24; ++j) k24[j] = k16[j % 16];
    EXPECT_EQ(Through(*tdes, block8, true), EvpEcb(EVP_des_ede3_ecb(), k24, block8, true));
    EXPECT_EQ(Through(*tdes, block8, false), EvpEcb(EVP_des_ede3_ecb(), k24, block8, false));

    auto aes = MakeAes128(k16);
    EXPECT_EQ(Through(*aes, block16, true), EvpEcb(EVP_aes_128_ecb(), k16.data(), block16, true));
    EXPECT_EQ(Through(*aes, block16, false), EvpEcb(EVP_aes_128_ecb(), k16.data(), block16, false));
  }
  EVP_CIPHER_free(desEcb);
  if (legacy) OSSL_PROVIDER_unload(legacy);
  OSSL_LIB_CTX_free(legacyCtx);
}

namespace {

// Adds `key` to every byte: visible layout, still a permutation.
class ShiftCipher final : public BlockCipher {
 public:
  ShiftCipher(size_t size, uint8_t key) : size_(size), key_(key) {}
  size_t BlockSize() const override { return size_; }
  void EncryptBlock(uint8_t* b) override { for (size_t i = 0; i < size_; ++i) b[i] += key_; }
  void DecryptBlock(uint8_t* b) override { for (size_t i = 0; i < size_; ++i) b[i] -= key_; }

 private:
  size_t size_;
  uint8_t key_;
};

std::string Shift(std::string s, int by) {
  for (char& c : s) c = char(uint8_t(c) + by);
  return s;
}

std::string Xor(std::string_view a, std::string_view b) {
  std::string s(a);
  for (size_t i = 0; i < s.size(); ++i) s[i] ^= b[i];
  return s;
}

}  // namespace

TEST(StreamFormats, EcbLayout) {
  ShiftCipher c(8, 1);
  const struct { std::string plain, expected; } cases[] = {
      {"", Shift(std::string(8, '\0'), 1)},
      {"ABCDEFGH", Shift("ABCDEFGH" + std::string(8, '\0'), 1)},
      {"ABCDEFGHIJ", Shift("ABCDEFGHIJ" + std::string(5, '\0') + "\x02", 1)},
      {"ABCDEFG", Shift("ABCDEFG\x07", 1)},
  };
  for (const auto& [plain, expected] : cases) {
    EXPECT_EQ(EncryptEcb(c, plain), expected) << plain;
    EXPECT_EQ(DecryptEcb(c, expected), plain) << plain;
    EXPECT_EQ(DecryptEcb(c, expected + "xyz"), plain) << "trailing bytes are ignored";
  }
}

TEST(StreamFormats, CbcLayoutAndChaining) {
  ShiftCipher c(8, 3);
  const std::string plain = "ABCDEFGHIJ";
  const std::string out = EncryptCbc(c, plain);
  ASSERT_EQ(out.size(), 24u);
  const std::string b0 = out.substr(0, 8), b1 = out.substr(8, 8), b2 = out.substr(16, 8);
  EXPECT_EQ(b1, Shift(Xor("ABCDEFGH", b0), 3));
  EXPECT_EQ(b2, Shift(Xor(std::string("IJ\0\0\0\0\0\x02", 8), b1), 3));
  EXPECT_EQ(DecryptCbc(c, out), plain);
  // The first block is only a chaining value: a different one changes only the first block.
  std::string other = out;
  other[0] ^= 0x40;
  EXPECT_EQ(DecryptCbc(c, other), "\x01" "BCDEFGHIJ");
  // Random first blocks differ.
  EXPECT_NE(EncryptCbc(c, plain).substr(0, 8), EncryptCbc(c, plain).substr(0, 8));
}

TEST(StreamFormats, TooShortInputIsAnInvalidFormat) {
  ShiftCipher c8(8, 0), c16(16, 0);
  const struct { std::function<std::string()> call; } cases[] = {
      {[&] { return DecryptEcb(c8, ""); }},
      {[&] { return DecryptEcb(c8, "1234567"); }},
      {[&] { return DecryptCbc(c8, "12345678"); }},
      {[&] { return DecryptCbc(c8, "12345678abcdefg"); }},
      {[&] { return DecryptCbc(c16, std::string(31, 'x')); }},
  };
  for (const auto& test : cases) {
    try {
      test.call();
      ADD_FAILURE() << "no error";
    } catch (const ECipherException& e) {
      EXPECT_STREQ(e.what(), "Invalid file format");
    }
  }
}

TEST(StreamFormats, CountByteBeyondTheBlockStaysInsideIt) {
  ShiftCipher c8(8, 0), c16(16, 0);
  EXPECT_EQ(DecryptEcb(c8, "ABCDEFGH" "abcdefg\xff"), "ABCDEFGH" "abcdefg");
  EXPECT_EQ(DecryptEcb(c16, std::string(15, 'a') + "\x10"), std::string(15, 'a'));
  EXPECT_EQ(DecryptCbc(c8, std::string(8, '\0') + "abcdefg\x08"), "abcdefg");
}

TEST(Utf16, ConvertsBothWaysAndNeverFails) {
  const struct { std::string utf8, utf16; } cases[] = {
      {"", ""},
      {"Az", std::string("A\0z\0", 4)},
      {"\xC2\xA7\xE2\x82\xAC", std::string("\xA7\0\xAC\x20", 4)},  // section sign, euro
      {"\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4)},  // surrogate pair
      {std::string("a\0b", 3), std::string("a\0\0\0b\0", 6)},
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(Utf8ToUtf16Le(utf8), utf16);
    EXPECT_EQ(Utf16LeToUtf8(utf16), utf8);
  }
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(Utf16LeToUtf8(std::string("\x00\xD8" "A\0", 4)), fffd + "A");  // lone high surrogate
  EXPECT_EQ(Utf16LeToUtf8(std::string("\x00\xDC", 2)), fffd);              // lone low surrogate
  EXPECT_EQ(Utf16LeToUtf8(std::string("A\0B", 3)), "A");                    // odd byte dropped
  EXPECT_EQ(Utf8ToUtf16Le("\xFF" "A"), std::string("\xFD\xFF" "A\0", 4));
  EXPECT_EQ(Utf8ToUtf16Le("\xC0\xAF"), std::string("\xFD\xFF\xFD\xFF", 4));  // overlong
  EXPECT_EQ(Utf8ToUtf16Le("\xED\xA0\x80"), std::string("\xFD\xFF", 2));     // encoded surrogate
}

}  // namespace vandrel::cipher

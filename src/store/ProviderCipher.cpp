/*
 * Encrypts and decrypts short texts with AES-128 in CBC mode. The key comes from a SHA-256 hash of
 * the key text, and the plaintext is converted to UTF-16LE and padded to whole blocks. The result
 * is stored as Base64. Both directions derive the key first, so an empty key text fails before any
 * data is touched.
 */
#include "store/ProviderCipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "store/Base64.h"
#include "store/CipherPrimitives.h"

namespace vandrel {
namespace {

constexpr std::size_t kBlock = 16;

std::array<uint8_t, 16> ProviderKey(const std::string& keyTextUtf8) {
  if (keyTextUtf8.empty()) throw ECipherException("No key text is configured for the host data");
  const std::string utf16 = cipher::Utf8ToUtf16Le(keyTextUtf8);
  // EVP_Digest may fill up to EVP_MAX_MD_SIZE bytes; only the first 16 of SHA-256's 32 become the
  // key.
  std::array<uint8_t, EVP_MAX_MD_SIZE> hash{};
  unsigned int length = 0;
  if (EVP_Digest(utf16.data(), utf16.size(), hash.data(), &length, EVP_sha256(), nullptr) != 1)
    throw ECipherException("SHA-256 is not available");
  std::array<uint8_t, 16> key{};
  std::copy_n(hash.begin(), key.size(), key.begin());
  return key;
}

}  // namespace

std::string EncryptProviderText(const std::string& plainUtf8, const std::string& keyTextUtf8) {
  const auto key = ProviderKey(keyTextUtf8);
  const auto aes = cipher::MakeAes128(std::span<const uint8_t, 16>(key));
  std::string data = cipher::Utf8ToUtf16Le(plainUtf8);
  // Pad is always 1..16: a 32-byte plaintext gets a whole extra block of sixteen 0x10 bytes, so
  // the last byte can always be read as a count.
  const std::size_t pad = kBlock - data.size() % kBlock;
  data.append(pad, static_cast<char>(pad));
  // The zero chain is the initial vector; each ciphertext block then becomes the chain for the
  // next.
  std::array<uint8_t, kBlock> chain{};
  for (std::size_t at = 0; at < data.size(); at += kBlock) {
    auto* block = reinterpret_cast<uint8_t*>(data.data() + at);
    for (std::size_t i = 0; i < kBlock; ++i) block[i] ^= chain[i];
    aes->EncryptBlock(block);
    std::copy_n(block, kBlock, chain.begin());
  }
  return Base64Encode(data);
}

std::string DecryptProviderText(const std::string& base64, const std::string& keyTextUtf8) {
  const auto key = ProviderKey(keyTextUtf8);
  std::string data = Base64Decode(base64);
  if (data.empty() || data.size() % kBlock != 0) throw ECipherException("Invalid file format");
  const auto aes = cipher::MakeAes128(std::span<const uint8_t, 16>(key));
  std::array<uint8_t, kBlock> chain{};
  for (std::size_t at = 0; at < data.size(); at += kBlock) {
    auto* block = reinterpret_cast<uint8_t*>(data.data() + at);
    // The ciphertext is copied before the in-place decrypt because it is the next block's chain.
    std::array<uint8_t, kBlock> cipherBlock;
    std::copy_n(block, kBlock, cipherBlock.begin());
    aes->DecryptBlock(block);
    for (std::size_t i = 0; i < kBlock; ++i) block[i] ^= chain[i];
    chain = cipherBlock;
  }
  // The last byte is the count, and each of the bytes it covers must equal it before they are cut.
  const auto pad = static_cast<uint8_t>(data.back());
  if (pad == 0 || pad > kBlock) throw ECipherException("Invalid file format");
  for (std::size_t i = data.size() - pad; i < data.size(); ++i)
    if (static_cast<uint8_t>(data[i]) != pad) throw ECipherException("Invalid file format");
  data.resize(data.size() - pad);
  return cipher::Utf16LeToUtf8(data);
}

}  // namespace vandrel

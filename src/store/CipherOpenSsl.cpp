// DES, two-key triple DES and AES-128 single blocks through OpenSSL's EVP interface in ECB
// without padding; the chaining and the final count block are ours (CipherStreams.cpp).

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "store/CipherPrimitives.h"

namespace vandrel::cipher {
namespace {

// With this deleter, a context is freed on every path, including when MakeContext throws after
// creating it.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CtxPtr MakeContext(const EVP_CIPHER* type, const uint8_t* key, bool encrypt) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  // Padding is off because each call handles exactly one block. The stream code builds its own
  // final block, with a count byte.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), type, nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    throw std::runtime_error("OpenSSL could not set up a block cipher");
  return ctx;
}

class EvpBlockCipher final : public BlockCipher {
 public:
  // The block size is read from the cipher type: 8 for the DES variants and 16 for AES. Both
  // contexts are keyed once per object and then reused for every block.
  EvpBlockCipher(const EVP_CIPHER* type, const uint8_t* key)
      : blockSize_(static_cast<size_t>(EVP_CIPHER_get_block_size(type))),
        encrypt_(MakeContext(type, key, true)),
        decrypt_(MakeContext(type, key, false)) {}

  size_t BlockSize() const override { return blockSize_; }
  void EncryptBlock(uint8_t* block) override { Run(encrypt_.get(), block); }
  void DecryptBlock(uint8_t* block) override { Run(decrypt_.get(), block); }

 private:
  void Run(EVP_CIPHER_CTX* ctx, uint8_t* block) {
    // Sixteen bytes holds the largest block used here (AES).
    uint8_t out[16];
    int written = 0;
    // In ECB mode with padding off, one block in must give exactly one block out. Anything short
    // of that counts as a failure.
    if (EVP_CipherUpdate(ctx, out, &written, block, static_cast<int>(blockSize_)) != 1 ||
        written != static_cast<int>(blockSize_))
      throw std::runtime_error("OpenSSL block operation failed");
    // The result is copied back, because BlockCipher works on the caller's buffer in place.
    std::copy_n(out, blockSize_, block);
  }

  size_t blockSize_;
  CtxPtr encrypt_;
  CtxPtr decrypt_;
};

}  // namespace

std::unique_ptr<BlockCipher> MakeDes(std::span<const uint8_t, 8> key) {
  // E(K1) D(K1) E(K1) is E(K1): the default provider's two-key EDE serves as single DES.
  uint8_t doubled[16];
  std::copy(key.begin(), key.end(), doubled);
  std::copy(key.begin(), key.end(), doubled + 8);
  return std::make_unique<EvpBlockCipher>(EVP_des_ede_ecb(), doubled);
}

std::unique_ptr<BlockCipher> MakeTripleDes(std::span<const uint8_t, 16> key) {
  return std::make_unique<EvpBlockCipher>(EVP_des_ede_ecb(), key.data());
}

std::unique_ptr<BlockCipher> MakeAes128(std::span<const uint8_t, 16> key) {
  return std::make_unique<EvpBlockCipher>(EVP_aes_128_ecb(), key.data());
}

}  // namespace vandrel::cipher

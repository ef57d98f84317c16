// The ECB and CBC stream formats of stored credentials: whole blocks, then a final block that
// carries the remaining bytes and their count in its last byte; CBC starts with an encrypted
// random block that is only the first chaining value.

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "store/CipherException.h"
#include "store/CipherPrimitives.h"

namespace vandrel::cipher {
namespace {

// The final block of a stream: the remaining bytes, zeros, the remainder count last.
std::vector<uint8_t> FinalBlock(std::string_view rest, size_t blockSize) {
  std::vector<uint8_t> block(blockSize, 0);
  std::copy(rest.begin(), rest.end(), block.begin());
  block.back() = static_cast<uint8_t>(rest.size());
  return block;
}

void Append(std::string& out, const uint8_t* bytes, size_t n) {
  out.append(reinterpret_cast<const char*>(bytes), n);
}

// The bytes of the final (decrypted) block that belong to the plaintext. A count that no
// encryption writes is limited so that nothing beyond the block is used.
size_t FinalCount(const uint8_t* block, size_t blockSize) {
  return std::min<size_t>(block[blockSize - 1], blockSize - 1);
}

[[noreturn]] void InvalidFormat() { throw ECipherException("Invalid file format"); }

}  // namespace

std::string EncryptEcb(BlockCipher& cipher, std::string_view plain) {
  const size_t bs = cipher.BlockSize();
  const size_t whole = plain.size() / bs * bs;
  std::string out;
  out.reserve(whole + bs);
  std::vector<uint8_t> block(bs);
  for (size_t off = 0; off < whole; off += bs) {
    std::copy_n(plain.begin() + off, bs, block.begin());
    cipher.EncryptBlock(block.data());
    Append(out, block.data(), bs);
  }
  block = FinalBlock(plain.substr(whole), bs);
  cipher.EncryptBlock(block.data());
  Append(out, block.data(), bs);
  return out;
}

std::string EncryptCbc(BlockCipher& cipher, std::string_view plain) {
  const size_t bs = cipher.BlockSize();
  const size_t whole = plain.size() / bs * bs;
  std::string out;
  out.reserve(whole + 2 * bs);
  std::vector<uint8_t> chain(bs);
  if (RAND_bytes(chain.data(), static_cast<int>(bs)) != 1)
    throw std::runtime_error("The random generator failed");
  cipher.EncryptBlock(chain.data());
  Append(out, chain.data(), bs);
  std::vector<uint8_t> block(bs);
  auto emit = [&] {
    for (size_t i = 0; i < bs; ++i) block[i] ^= chain[i];
    cipher.EncryptBlock(block.data());
    Append(out, block.data(), bs);
    chain = block;
  };
  for (size_t off = 0; off < whole; off += bs) {
    std::copy_n(plain.begin() + off, bs, block.begin());
    emit();
  }
  block = FinalBlock(plain.substr(whole), bs);
  emit();
  return out;
}

std::string DecryptEcb(BlockCipher& cipher, std::string_view data) {
  const size_t bs = cipher.BlockSize();
  const size_t blocks = data.size() / bs;
  if (blocks < 1) InvalidFormat();
  std::string out;
  out.reserve(blocks * bs);
  std::vector<uint8_t> block(bs);
  for (size_t n = 0; n < blocks; ++n) {
    std::copy_n(data.begin() + n * bs, bs, block.begin());
    cipher.DecryptBlock(block.data());
    Append(out, block.data(), n + 1 < blocks ? bs : FinalCount(block.data(), bs));
  }
  return out;
}

std::string DecryptCbc(BlockCipher& cipher, std::string_view data) {
  const size_t bs = cipher.BlockSize();
  const size_t blocks = data.size() / bs;
  if (blocks < 2) InvalidFormat();
  std::string out;
  out.reserve(blocks * bs);
  std::vector<uint8_t> chain(data.begin(), data.begin() + bs);
  std::vector<uint8_t> cipherBlock(bs), block(bs);
  for (size_t n = 1; n < blocks; ++n) {
    std::copy_n(data.begin() + n * bs, bs, cipherBlock.begin());
    block = cipherBlock;
    cipher.DecryptBlock(block.data());
    for (size_t i = 0; i < bs; ++i) block[i] ^= chain[i];
    chain = cipherBlock;
    Append(out, block.data(), n + 1 < blocks ? bs : FinalCount(block.data(), bs));
  }
  return out;
}

}  // namespace vandrel::cipher

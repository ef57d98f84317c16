/*
 * Implements the digest helpers over OpenSSL's EVP interface. Md maps the enum to an OpenSSL
 * algorithm, and Hasher keeps one EVP context in its Impl, starting it again after each Final. The
 * one-shot Digest runs a fresh Hasher once, while HMAC and hex encoding are single calls.
 */
#include "storage/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace vandrel {

namespace {

const EVP_MD* Md(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::MD5: return EVP_md5();
    case DigestAlgorithm::SHA1: return EVP_sha1();
    case DigestAlgorithm::SHA256: return EVP_sha256();
  }
  // Reached only for a value outside the three named algorithms.
  throw std::invalid_argument("Unknown digest algorithm");
}

}  // namespace

struct Hasher::Impl {
  const EVP_MD* md = nullptr;
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
  void Start() {
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) throw std::runtime_error("Digest initialisation failed");
  }
};

Hasher::Hasher(DigestAlgorithm algorithm) : impl_(std::make_unique<Impl>()) {
  impl_->md = Md(algorithm);
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx) throw std::bad_alloc();
  impl_->Start();
}

Hasher::~Hasher() = default;

void Hasher::Update(const void* data, std::size_t size) {
  // A zero-length update is skipped, so an empty span never passes its pointer to OpenSSL.
  if (size > 0 && EVP_DigestUpdate(impl_->ctx, data, size) != 1) throw std::runtime_error("Digest update failed");
}

ByteArray Hasher::Final() {
  // The buffer starts at the largest digest size and is cut to the length OpenSSL reports: 16
  // bytes for MD5, 20 for SHA-1, 32 for SHA-256.
  ByteArray out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &length) != 1) throw std::runtime_error("Digest failed");
  out.resize(length);
  // Restarting here lets one Hasher produce another digest without being rebuilt.
  impl_->Start();
  return out;
}

ByteArray Digest(DigestAlgorithm algorithm, const void* data, std::size_t size) {
  Hasher hasher(algorithm);
  hasher.Update(data, size);
  return hasher.Final();
}

ByteArray Hmac(DigestAlgorithm algorithm, const void* key, std::size_t keySize, const void* data, std::size_t size) {
  ByteArray out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  // An empty key or message is given the address of this zero byte, with its length still 0, so no
  // null pointer is passed to HMAC.
  static const unsigned char kEmpty = 0;
  if (!HMAC(Md(algorithm), keySize ? key : &kEmpty, static_cast<int>(keySize),
            size ? static_cast<const unsigned char*>(data) : &kEmpty, size, out.data(), &length))
    throw std::runtime_error("HMAC failed");
  out.resize(length);
  return out;
}

std::string ToHex(const void* data, std::size_t size, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so byte 0xAB gives "ab", or "AB" with upperCase.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

std::string ToHex(const ByteArray& bytes, bool upperCase) { return ToHex(bytes.data(), bytes.size(), upperCase); }

}  // namespace vandrel

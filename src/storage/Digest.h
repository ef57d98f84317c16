/*
 * Declares MD5, SHA-1 and SHA-256 digests, both one-shot and incremental, keyed HMACs, and hex
 * encoding of the results. Hasher hides its OpenSSL context behind an Impl defined in the source
 * file, so this header needs no OpenSSL include. The string_view and ByteArray overloads forward
 * to the pointer-and-size forms.
 */
#pragma once
// Digests and HMACs over OpenSSL, raw or as hex.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "storage/ByteArray.h"

namespace vandrel {

enum class DigestAlgorithm { MD5, SHA1, SHA256 };

// Incremental digest, for content that passes by in blocks.
class Hasher {
 public:
  explicit Hasher(DigestAlgorithm algorithm);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Update(const void* data, std::size_t size);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // The digest; the hasher starts over afterwards.
  ByteArray Final();

 private:
  struct Impl;
  // The only owner of the OpenSSL context, which is freed together with the hasher. Copying is
  // deleted, so a context never has two owners.
  std::unique_ptr<Impl> impl_;
};

ByteArray Digest(DigestAlgorithm algorithm, const void* data, std::size_t size);
inline ByteArray Digest(DigestAlgorithm algorithm, std::string_view data) {
  return Digest(algorithm, data.data(), data.size());
}
ByteArray Hmac(DigestAlgorithm algorithm, const void* key, std::size_t keySize, const void* data, std::size_t size);
inline ByteArray Hmac(DigestAlgorithm algorithm, std::string_view key, std::string_view data) {
  return Hmac(algorithm, key.data(), key.size(), data.data(), data.size());
}
// This overload takes the key as raw bytes, so a key that an earlier Hmac returned can be passed
// straight back in.
inline ByteArray Hmac(DigestAlgorithm algorithm, const ByteArray& key, std::string_view data) {
  return Hmac(algorithm, key.data(), key.size(), data.data(), data.size());
}

std::string ToHex(const ByteArray& bytes, bool upperCase = false);
std::string ToHex(const void* data, std::size_t size, bool upperCase = false);

// Shorthands with lower-case hex.
inline std::string Sha256Hex(std::string_view data) { return ToHex(Digest(DigestAlgorithm::SHA256, data)); }
inline std::string Md5Hex(std::string_view data) { return ToHex(Digest(DigestAlgorithm::MD5, data)); }
inline std::string Sha1Hex(std::string_view data) { return ToHex(Digest(DigestAlgorithm::SHA1, data)); }

}  // namespace vandrel

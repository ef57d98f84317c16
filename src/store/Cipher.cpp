/*
 * Turns a UTF-8 credential into Base64 cipher text and back. The type picks both the block cipher
 * and whether the stream is chained, and the pass phrase, or the configured one when it is empty,
 * gives the keys. The text is converted to UTF-16LE code units before encryption and back to UTF-8
 * after decryption.
 */
#include "store/Cipher.h"

#include <memory>

#include "store/Base64.h"
#include "store/BuildConfig.h"
#include "store/CipherPrimitives.h"

namespace vandrel {
namespace {

// Types run from 0 to 7: type / 2 picks the algorithm and type % 2 picks ECB or CBC.
constexpr uint8_t kLastType = 7;

cipher::DerivedKeys KeysFor(const std::string& passPhraseUtf8) {
  std::string phrase = passPhraseUtf8;
  if (phrase.empty()) {
    phrase = BuildConfig::Value("Credentials", "PassPhrase");
    // Deriving from an empty phrase would write values that no correctly configured build
    // can read again.
    if (phrase.empty())
      throw ECipherException("No pass phrase is configured for the credential cipher");
  }
  // Keys come from the UTF-16LE units of the phrase, not its UTF-8 bytes.
  return cipher::DeriveKeys(cipher::Utf8ToUtf16Le(phrase));
}

std::unique_ptr<cipher::BlockCipher> CipherFor(uint8_t type, const cipher::DerivedKeys& keys) {
  // For example, type 5 gives 5 / 2 = 2, which is triple DES, and 5 % 2 = 1, which is CBC.
  switch (type / 2) {
    case 0: return std::make_unique<cipher::LbBlowfish>(keys.key128);
    case 1: return cipher::MakeDes(keys.key64);
    case 2: return cipher::MakeTripleDes(keys.key128);
    // AES-128 takes the first 16 bytes of key256.
    default: return cipher::MakeAes128(std::span<const uint8_t, 16>(keys.key256.data(), 16));
  }
}

bool Chained(uint8_t type) { return type % 2 == 1; }

}  // namespace

std::string EncryptText(const std::string& plainUtf8, const std::string& passPhraseUtf8,
                        uint8_t type) {
  // This check runs before KeysFor, so an unknown type returns empty even when no pass phrase is
  // configured.
  if (type > kLastType) return {};
  const auto block = CipherFor(type, KeysFor(passPhraseUtf8));
  const std::string plain = cipher::Utf8ToUtf16Le(plainUtf8);
  return Base64Encode(Chained(type) ? cipher::EncryptCbc(*block, plain)
                                    : cipher::EncryptEcb(*block, plain));
}

std::string DecryptText(const std::string& base64, const std::string& passPhraseUtf8,
                        uint8_t type) {
  if (type > kLastType) return {};
  const auto block = CipherFor(type, KeysFor(passPhraseUtf8));
  const std::string data = Base64Decode(base64);
  return cipher::Utf16LeToUtf8(Chained(type) ? cipher::DecryptCbc(*block, data)
                                             : cipher::DecryptEcb(*block, data));
}

}  // namespace vandrel

#pragma once
// Values the backup product encrypts through the Windows cryptographic provider (the host data of
// its backup sets): AES-128 in CBC mode with the key the provider derives from a SHA-256 hash of
// a key text (the first 16 bytes of the hash of its UTF-16LE code units), a zero initial vector
// and PKCS#7 padding. The plaintext is UTF-16LE; the stored form is its Base64 text.
// Block cipher, Base64 coder and UTF-16 conversion are the credential cipher's.

#include <string>

#include "store/CipherException.h"

namespace vandrel {

// Strings are UTF-8. An empty key text is refused (ECipherException): it would only hide a
// missing setting.
std::string EncryptProviderText(const std::string& plainUtf8, const std::string& keyTextUtf8);

// ECipherException for Base64 that is not valid, a length that is not a whole number of blocks,
// or padding that does not check (what a wrong key gives nearly always).
std::string DecryptProviderText(const std::string& base64, const std::string& keyTextUtf8);

}  // namespace vandrel

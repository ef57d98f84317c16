#pragma once
// The credential cipher: every credential kept in the connection store is stored as the
// Base64 text EncryptText makes of its UTF-16LE code units. The program uses type 1 with the
// configured pass phrase; the other types exist for values written by other programs.
//
// Types: 0 Blowfish ECB, 1 Blowfish CBC, 2 DES ECB, 3 DES CBC, 4 triple DES (two keys) ECB,
// 5 triple DES CBC, 6 AES-128 ECB, 7 AES-128 CBC. Any other type gives an empty result.

#include <cstdint>
#include <string>

#include "store/CipherException.h"

namespace vandrel {

// An empty pass phrase means the configured one ([Credentials] PassPhrase of the build
// configuration); ECipherException when none is configured. Strings are UTF-8.
std::string EncryptText(const std::string& plainUtf8, const std::string& passPhraseUtf8 = {},
                        uint8_t type = 1);

// Raises ECipherException("Invalid Base64 Character") or ("Invalid file format") for text that
// cannot be a stored value. A wrong pass phrase does not fail: it gives other text.
std::string DecryptText(const std::string& base64, const std::string& passPhraseUtf8 = {},
                        uint8_t type = 1);

}  // namespace vandrel

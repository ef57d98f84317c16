// UTF-8 <-> UTF-16LE for the credential cipher, whose stored bytes are UTF-16 code units.
// Both directions accept any input: text decrypted with a wrong pass phrase is arbitrary bytes.

#include "store/CipherPrimitives.h"
#include "store/Utf16.h"

namespace vandrel::cipher {

// A malformed sequence becomes a single U+FFFD, not one per byte: keys derived from a pass phrase
// depend on exactly these units.
std::string Utf8ToUtf16Le(std::string_view utf8) {
  return Utf16ToBytes(Utf8ToUtf16(utf8, Utf8Repair::PerSequence), false);
}

std::string Utf16LeToUtf8(std::string_view utf16le) { return Utf16ToUtf8(BytesToUtf16(utf16le, false)); }

}  // namespace vandrel::cipher

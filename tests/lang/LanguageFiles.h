#pragma once
// Writes language files for the tests, in the encoding the product installs them in.

#include <filesystem>
#include <fstream>
#include <string>

#include "diag/TextCodec.h"

namespace vandrel::test {

// `utf8Text` with "\n" line ends, stored as UTF-16LE with a byte-order mark and CR LF.
inline void WriteUnicodeProfile(const std::filesystem::path& file, const std::string& utf8Text) {
  std::string crlf;
  for (char c : utf8Text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::ofstream(file, std::ios::binary) << "\xFF\xFE" + Utf16ToBytes(Utf8ToUtf16(crlf));
}

}  // namespace vandrel::test

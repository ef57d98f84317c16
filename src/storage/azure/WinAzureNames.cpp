/*
 * Checks names against the Blob service's rules before any request is sent. Container and account
 * names are checked byte by byte, and any byte outside ASCII fails, so bytes and characters
 * coincide. Blob names are measured in UTF-16 code units derived from their UTF-8 bytes.
 */
#include "storage/azure/WinAzureNames.h"

#include <cstddef>

namespace vandrel {
namespace {

bool IsLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsDotOrDash(char c) { return c == '.' || c == '-'; }

}  // namespace

bool IsValidWinAzureContainerName(std::string_view name) {
  // Counted in bytes, which matches characters because every allowed character is a single ASCII
  // byte.
  if (name.size() < 3 || name.size() > 63) return false;
  if (!IsLowerOrDigit(name.front()) || IsDotOrDash(name.back())) return false;
  // Starts at 1 because the first character was checked above and each step looks back at name[i -
  // 1]; "ab--c" and "a.-b" both fail here.
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!IsLowerOrDigit(c) && !IsDotOrDash(c)) return false;
    if (IsDotOrDash(c) && IsDotOrDash(name[i - 1])) return false;
  }
  return true;
}

bool IsValidWinAzureBlobName(std::string_view name) {
  // A lead byte of a four-byte sequence is a character outside the BMP: two UTF-16 units.
  // Continuation bytes (10xxxxxx) add nothing.
  std::size_t units = 0;
  // "é" (two bytes) counts 1, a four-byte character counts 2; an empty name counts 0 and fails.
  for (unsigned char c : name) {
    if ((c & 0xC0) == 0x80) continue;
    units += (c >= 0xF0) ? 2 : 1;
  }
  return units >= 1 && units <= 1024;
}

bool IsValidWinAzureAccountName(std::string_view name) {
  if (name.size() < 3 || name.size() > 24) return false;
  for (char c : name)
    if (!IsLowerOrDigit(c)) return false;
  return true;
}

bool IsWinAzurePartialUploadName(std::string_view name) {
  // substr clamps to a shorter name instead of throwing; the comparison is case-sensitive.
  return name.substr(0, kWinAzurePartialUploadPrefix.size()) == kWinAzurePartialUploadPrefix;
}

}  // namespace vandrel

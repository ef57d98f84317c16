/*
 * Computes the page padding of stored content and reads the stored content length back from blob
 * metadata. The padded size always ends on a page boundary. The padding bytes encode their own
 * length, in one of three patterns chosen by that length.
 */
#include "storage/azure/WinAzurePadding.h"

#include <charconv>
#include <cstring>

#include "store/TextUtil.h"

namespace vandrel {

std::int64_t WinAzurePaddedSize(std::int64_t contentSize) {
  if (contentSize < 0) return -1;
  // Integer division: 1000 / 512 = 1 gives 1024, while 1024 / 512 = 2 gives 1536.
  return (contentSize / kWinAzurePageSize + 1) * kWinAzurePageSize;
}

std::size_t WinAzurePaddingLength(std::size_t count) {
  // Never 0: 1000 bytes leave 24, and a full page (512) gets a whole page of padding.
  return static_cast<std::size_t>(kWinAzurePageSize) - count % static_cast<std::size_t>(kWinAzurePageSize);
}

std::size_t WinAzurePadBlock(std::uint8_t* block, std::size_t count) {
  const std::size_t p = WinAzurePaddingLength(count);
  std::uint8_t* pad = block + count;
  // Up to 255: each padding byte holds p, e.g. 24 bytes of 24.
  if (p <= 255) {
    std::memset(pad, static_cast<int>(p), p);
  } else if (p <= 510) {
    std::memset(pad, static_cast<int>(p - 255), p - 1);
    pad[p - 1] = 0;
  } else {
    // 511 or 512: p - 2 bytes of p - 510, then two zeros; p = 512 gives 510 bytes of 2.
    std::memset(pad, static_cast<int>(p - 510), p - 2);
    pad[p - 2] = 0;
    pad[p - 1] = 0;
  }
  return count + p;
}

std::int64_t WinAzureStoredLength(const std::vector<std::string>& metadata, std::string_view id) {
  // The first entry whose name matches decides, so a malformed first value gives -1 even if a
  // later entry is valid.
  for (const std::string_view line : metadata) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || !EqualsIgnoreCase(TrimBlanks(line.substr(0, eq)), id)) continue;
    const std::string_view value = TrimWhitespace(line.substr(eq + 1));
    std::int64_t length = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // "1000" gives 1000; "-5", "10x" or an empty value give -1.
    return error == std::errc() && end == value.data() + value.size() && length >= 0 ? length : -1;
  }
  return -1;
}

}  // namespace vandrel

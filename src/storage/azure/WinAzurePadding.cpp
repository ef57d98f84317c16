#include "storage/azure/WinAzurePadding.h"

#include <cstring>

namespace vandrel {

std::int64_t WinAzurePaddedSize(std::int64_t contentSize) {
  if (contentSize < 0) return -1;
  return (contentSize / kWinAzurePageSize + 1) * kWinAzurePageSize;
}

std::size_t WinAzurePaddingLength(std::size_t count) {
  return static_cast<std::size_t>(kWinAzurePageSize) - count % static_cast<std::size_t>(kWinAzurePageSize);
}

std::size_t WinAzurePadBlock(std::uint8_t* block, std::size_t count) {
  const std::size_t p = WinAzurePaddingLength(count);
  std::uint8_t* pad = block + count;
  if (p <= 255) {
    std::memset(pad, static_cast<int>(p), p);
  } else if (p <= 510) {
    std::memset(pad, static_cast<int>(p - 255), p - 1);
    pad[p - 1] = 0;
  } else {
    std::memset(pad, static_cast<int>(p - 510), p - 2);
    pad[p - 2] = 0;
    pad[p - 1] = 0;
  }
  return count + p;
}

}  // namespace vandrel

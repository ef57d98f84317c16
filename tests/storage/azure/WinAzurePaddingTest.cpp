#include "storage/azure/WinAzurePadding.h"

#include <gtest/gtest.h>

#include <vector>

namespace vandrel {
namespace {

TEST(WinAzurePadding, PaddedSizeAlwaysAddsAtLeastOneByte) {
  const struct { std::int64_t content, padded; } cases[] = {
      {0, 512}, {1, 512}, {511, 512}, {512, 1024}, {1000, 1024}, {1024, 1536},
      {262144, 262656}, {-1, -1}, {8589934591LL, 8589934592LL}};
  for (const auto& c : cases) EXPECT_EQ(WinAzurePaddedSize(c.content), c.padded) << c.content;
}

// The pattern of the padding is part of the stored format, so it is checked byte for byte:
// p bytes of value p up to 255; then p-255 with one closing zero; then p-510 with two zeros.
TEST(WinAzurePadding, PatternByLength) {
  const struct {
    std::size_t count, padding;
    std::uint8_t fill;
    std::size_t zeros;
  } cases[] = {
      {1000, 24, 24, 0},    // 1000 bytes -> 1024-byte blob, 24 x 24
      {0, 512, 2, 2},       // 1024 bytes end on a page: a whole page of 510 x 2, 0, 0
      {200, 312, 57, 1},    // remainder 200 -> 311 x 57 and a zero
      {257, 255, 255, 0},   // the largest single-valued padding
      {256, 256, 1, 1},     // the smallest with a closing zero
      {2, 510, 255, 1},     // the largest with one closing zero
      {1, 511, 1, 2},       // the smallest with two closing zeros
      {511, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<std::uint8_t> block(c.count + 512, 0xEE);
    for (std::size_t i = 0; i < c.count; ++i) block[i] = 0xAB;
    ASSERT_EQ(WinAzurePaddingLength(c.count), c.padding);
    const std::size_t padded = WinAzurePadBlock(block.data(), c.count);
    ASSERT_EQ(padded, c.count + c.padding);
    EXPECT_EQ(padded % 512, 0u);
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(block[i], 0xAB) << "content changed at " << i;
    for (std::size_t i = c.count; i < padded - c.zeros; ++i) ASSERT_EQ(block[i], c.fill) << i;
    for (std::size_t i = padded - c.zeros; i < padded; ++i) ASSERT_EQ(block[i], 0) << i;
    for (std::size_t i = padded; i < block.size(); ++i) ASSERT_EQ(block[i], 0xEE) << "wrote past " << padded;
  }
}

// A short last block padded in place never outgrows the upload buffer.
TEST(WinAzurePadding, LastBlockFitsTheBuffer) {
  std::vector<std::uint8_t> block(kWinAzureBlockSize, 0);
  const std::size_t count = kWinAzureBlockSize - 1;  // remainder 511: one byte of value 1
  EXPECT_EQ(WinAzurePadBlock(block.data(), count), kWinAzureBlockSize);
  EXPECT_EQ(block[count], 1);
}

}  // namespace
}  // namespace vandrel

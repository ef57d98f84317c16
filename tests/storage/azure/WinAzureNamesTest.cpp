/*
 * Checks the three name validators against expected results: container names of 3 to 63 characters
 * (lower-case letters, digits, and single dots or dashes not at either end), blob names of 1 to
 * 1024 UTF-16 units, and account names of 3 to 24 lower-case letters or digits.
 */
#include "storage/azure/WinAzureNames.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrel {
namespace {

TEST(WinAzureNames, ContainerNames) {
  const struct { std::string name; bool valid; } cases[] = {
      {"abc", true}, {"a.b-c", true}, {"0ab", true}, {std::string(63, 'a'), true},
      {"ab", false}, {std::string(64, 'a'), false}, {"-abc", false}, {".abc", false},
      {"abc-", false}, {"abc.", false}, {"a--b", false}, {"a.-b", false}, {"a..b", false},
      {"ABC", false}, {"aBc", false}, {"a_b", false}, {"a b", false}, {"a/b", false}, {"", false}};
  // Streaming the name after the check makes a failure show which case broke.
  for (const auto& c : cases) EXPECT_EQ(IsValidWinAzureContainerName(c.name), c.valid) << c.name;
}

TEST(WinAzureNames, BlobNameLengthCountsUtf16Units) {
  EXPECT_FALSE(IsValidWinAzureBlobName(""));
  EXPECT_TRUE(IsValidWinAzureBlobName("a"));
  EXPECT_TRUE(IsValidWinAzureBlobName(std::string(1024, 'x')));
  EXPECT_FALSE(IsValidWinAzureBlobName(std::string(1025, 'x')));
  // 1024 two-byte characters are 1024 characters; 512 emoji are 1024 UTF-16 units, 513 too many.
  std::string e_acute, emoji;
  // These are 2048 bytes, so passing shows the limit is not on bytes.
  for (int i = 0; i < 1024; ++i) e_acute += "\xC3\xA9";
  for (int i = 0; i < 512; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(IsValidWinAzureBlobName(e_acute));
  EXPECT_TRUE(IsValidWinAzureBlobName(emoji));
  // 513 four-byte characters are 1026 UTF-16 units, two over the limit.
  EXPECT_FALSE(IsValidWinAzureBlobName(emoji + "\xF0\x9F\x98\x80"));
}

TEST(WinAzureNames, AccountNames) {
  const struct { std::string name; bool valid; } cases[] = {
      {"devstoreaccount1", true}, {"abc", true}, {std::string(24, 'z'), true},
      {"ab", false}, {std::string(25, 'z'), false}, {"Acct", false}, {"my-acct", false},
      {"evil.example.com/", false}, {"acct:80", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidWinAzureAccountName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace vandrel

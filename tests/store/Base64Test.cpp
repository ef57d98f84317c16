#include <gtest/gtest.h>

#include <string>

#include "store/Base64.h"
#include "store/CipherException.h"

namespace vandrel {

TEST(Base64, KnownVectorsBothWays) {
  // RFC 4648 test vectors plus bytes that use "+" and "/".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},   {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text) << text;
    EXPECT_EQ(Base64Decode(text), bytes) << text;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  for (size_t n = 0; n <= all.size(); n += 37) {
    const std::string part = all.substr(n);
    EXPECT_EQ(Base64Decode(Base64Encode(part)), part);
  }
}

TEST(Base64, RejectsForeignCharacters) {
  for (const char* text : {"Zm9v\r\nYmFy", "Zm9v YmFy", "Zm9v{mFy", "Zm9*", "Zm9-", "Zm@v",
                           "=m9v", "Z=9v", "Zm=v", "\xc3\xa9xxx", "Z"}) {
    try {
      Base64Decode(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const ECipherException& e) {
      EXPECT_STREQ(e.what(), "Invalid Base64 Character") << text;
    }
  }
}

TEST(Base64, UnpaddedLastGroupReadsAsPadded) {
  EXPECT_EQ(Base64Decode("Zm9vYg"), "foob");
  EXPECT_EQ(Base64Decode("Zm9vYmE"), "fooba");
}

}  // namespace vandrel

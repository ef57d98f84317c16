// The argument header of content requests: ASCII only, the service reading the same text a
// JSON body would carry.

#include <gtest/gtest.h>

#include "storage/dropbox/DropboxDataStorage.h"

namespace vandrel {
namespace {

TEST(DropboxApiArgTest, CharactersOutsideAsciiAreEscapedAndReadBackUnchanged) {
  struct Case {
    std::string Path;
    std::string Header;
  };
  const Case cases[] = {
      {"/Docs/plain name.txt", R"({"path":"/Docs/plain name.txt"})"},
      {"/\xC3\x89t\xC3\xA9/Citt\xC3\xA0", R"({"path":"/\u00c9t\u00e9/Citt\u00e0"})"},
      {"/\xF0\x9F\x98\x80.txt", R"({"path":"/\ud83d\ude00.txt"})"},  // U+1F600: a surrogate pair
      {"/\xE6\x97\xA5\xE6\x9C\xAC", R"({"path":"/\u65e5\u672c"})"},
      {"/del\x7F\ttab", R"({"path":"/del\u007f\ttab"})"},
      {"/\"quoted\"\\", R"({"path":"/\"quoted\"\\"})"},
  };
  for (const Case& c : cases) {
    const std::string header = DropboxApiArg(nlohmann::json{{"path", c.Path}});
    EXPECT_EQ(header, c.Header) << c.Path;
    for (const unsigned char byte : header) EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << c.Path;
    EXPECT_EQ(nlohmann::json::parse(header)["path"], c.Path);
  }
}

TEST(DropboxApiArgTest, TextThatIsNotUtf8IsRefusedAsAnInvalidIdentifier) {
  try {
    DropboxApiArg(nlohmann::json{{"path", "/bad\xC3("}});
    FAIL() << "no error";
  } catch (const EElDropboxDataStorageError& error) {
    EXPECT_EQ(error.ErrorCode(), 129078);
  }
}

}  // namespace
}  // namespace vandrel

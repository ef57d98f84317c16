/*
 * Checks that TdmWinAzure::StoredLength picks the header named by its second argument out of an
 * answer's header lines, matching the name without regard to case and allowing spaces and a
 * trailing carriage return around the value. It returns that value as a non-negative count, and
 * returns -1 when the header is absent, has a longer name, or holds anything but digits.
 */
#include "pages/transfer/WinAzureTransfer.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(WinAzureTransferTest, StoredLengthIsReadFromTheAnswersMetadataLine) {
  struct Case {
    std::vector<std::string> headers;
    int64_t expected;
  };
  const Case cases[] = {
      {{"x-ms-request-id: 1", "x-ms-meta-kormocontentlength: 1000"}, 1000},
      {{"X-MS-META-KormoContentLength:0"}, 0},
      {{"x-ms-meta-kormocontentlength:  42 \r"}, 42},
      {{"x-ms-meta-kormocontentlengthx: 5"}, -1},  // another entry
      {{"x-ms-meta-kormocontentlength: 12abc"}, -1},
      {{"x-ms-meta-kormocontentlength: -3"}, -1},
      {{"x-ms-meta-other: 7"}, -1},
      {{}, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TdmWinAzure::StoredLength(c.headers, "kormocontentlength"), c.expected)
        << (c.headers.empty() ? "" : c.headers.back());
}

}  // namespace
}  // namespace vandrel

#include "storage/s3/S3Xml.h"

#include <gtest/gtest.h>

#include "storage/s3/S3PartSize.h"

namespace vandrel {
namespace {

TEST(S3Xml, ListBucketResultPage) {
  const auto page = S3Xml::ParseListBucketResult(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>b</Name><Prefix>photos/</Prefix><Marker></Marker><MaxKeys>1000</MaxKeys>
  <IsTruncated>true</IsTruncated><NextMarker>photos/b.jpg</NextMarker>
  <Contents><Key>photos/a.jpg</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>
    <ETag>"fba9dede5f27731c9771645a39863328"</ETag><Size> 434234 </Size><StorageClass>STANDARD</StorageClass>
    <Owner><ID>75aa57f09aa0c8caeab4f8c24e99d10f8e7faeebf76c078efc7c6caea54ba06a</ID><DisplayName>mtd</DisplayName></Owner>
  </Contents>
  <Contents><Key>photos/b.jpg</Key><Size>n/a</Size></Contents>
  <CommonPrefixes><Prefix>photos/2006/</Prefix></CommonPrefixes>
  <CommonPrefixes><Prefix></Prefix></CommonPrefixes>
</ListBucketResult>)");
  ASSERT_EQ(page.objects.size(), 2u);
  EXPECT_EQ(page.objects[0].key, "photos/a.jpg");
  EXPECT_EQ(page.objects[0].size, 434234);
  EXPECT_EQ(page.objects[0].etag, "\"fba9dede5f27731c9771645a39863328\"");
  EXPECT_EQ(page.objects[0].storageClass, "STANDARD");
  EXPECT_EQ(page.objects[0].ownerDisplayName, "mtd");
  EXPECT_EQ(FormatIso8601(page.objects[0].lastModified), "2009-10-12T17:50:30Z");
  EXPECT_EQ(page.objects[1].size, -1);  // not a number
  EXPECT_EQ(page.objects[1].lastModified, TimePoint{});
  EXPECT_EQ(page.prefixes, std::vector<std::string>{"photos/2006/"});  // empty prefixes skipped
  EXPECT_TRUE(page.isTruncated);
  EXPECT_EQ(page.nextMarker, "photos/b.jpg");
}

TEST(S3Xml, UnexpectedDocumentsRaiseClearError) {
  struct Case {
    std::string xml;
    const char* message;
  };
  const Case cases[] = {
      {"<ListAllMyBucketsResult/>",
       "Unexpected message: the answer could not be read (expected ListBucketResult, got ListAllMyBucketsResult)"},
      {"<<<not xml",
       "Unexpected message: the answer could not be read (not XML: Could not determine tag type at byte 1; "
       "expected ListBucketResult)"},
      {"", "Unexpected message: the answer was empty (expected ListBucketResult)"},
      {"<ListBucketResult><Contents>",
       "Unexpected message: the answer could not be read (it ends early, after 28 bytes; expected ListBucketResult)"},
      {std::string("\xff\xfe\x00<\x00L", 6),
       "Unexpected message: the answer could not be read (not XML: No document element found at byte 6; "
       "expected ListBucketResult)"},
  };
  for (const auto& c : cases) {
    try {
      S3Xml::ParseListBucketResult(c.xml);
      ADD_FAILURE() << "accepted: " << c.xml;
    } catch (const EElAWSS3Error& error) {
      EXPECT_EQ(error.ErrorCode(), 129035);
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  EXPECT_THROW(S3Xml::ParseInitiateMultipartUploadResult("<InitiateMultipartUploadResult><Bucket>b</Bucket>"
                                                         "</InitiateMultipartUploadResult>"),
               EElAWSS3Error);
  EXPECT_THROW(S3Xml::ParseListAllMyBucketsResult("<Error/>"), EElAWSS3Error);
}

TEST(S3Xml, BucketsUploadIdAndErrors) {
  const auto listing = S3Xml::ParseListAllMyBucketsResult(
      "<ListAllMyBucketsResult><Owner><ID>1</ID><DisplayName>me</DisplayName></Owner><Buckets>"
      "<Bucket><Name>a</Name><CreationDate>2006-02-03T16:45:09.000Z</CreationDate></Bucket>"
      "<Bucket><Name>b</Name></Bucket></Buckets></ListAllMyBucketsResult>");
  ASSERT_EQ(listing.buckets.size(), 2u);
  EXPECT_EQ(listing.buckets[1].name, "b");
  EXPECT_EQ(listing.ownerDisplayName, "me");
  EXPECT_EQ(S3Xml::ParseInitiateMultipartUploadResult(
                "<InitiateMultipartUploadResult><UploadId> VXBsb2Fk </UploadId></InitiateMultipartUploadResult>"),
            "VXBsb2Fk");

  const auto error = S3Xml::ParseErrorDocument(
      "<Error><Code>AuthorizationHeaderMalformed</Code><Message>the region 'us-east-1' is wrong; expecting "
      "'eu-central-1'</Message><Region>eu-central-1</Region><RequestId>1</RequestId></Error>");
  EXPECT_EQ(error.code, "AuthorizationHeaderMalformed");
  EXPECT_EQ(error.region, "eu-central-1");
  const auto garbage = S3Xml::ParseErrorDocument("<html>bad gateway");
  EXPECT_TRUE(garbage.code.empty());
  EXPECT_EQ(garbage.body, "<html>bad gateway");
}

TEST(S3Xml, CompleteMultipartUploadBody) {
  EXPECT_EQ(S3Xml::CompleteMultipartUploadBody({"\"a\"", "\"b\""}),
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"a\"</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"b\"</ETag></Part></CompleteMultipartUpload>");
}

TEST(S3PartSize, KnownSizesStayWithinTheLimit) {
  using namespace S3PartSize;
  const std::int64_t TiB = 1024 * 1024 * MiB;
  struct Case {
    std::int64_t size;
    std::int64_t configured;
    std::int64_t expected;
  };
  const Case cases[] = {
      {5 * MiB - 1, 5 * MiB, 5 * MiB},
      // 10 000 full parts fit; one byte more needs larger parts.
      {10000 * 5 * MiB, 5 * MiB, 5 * MiB},
      {10000 * 5 * MiB - 1, 5 * MiB, 5 * MiB},
      {10000 * 5 * MiB + 1, 5 * MiB, 6 * MiB},
      {TiB, 5 * MiB, 105 * MiB},
      {5 * TiB, 5 * MiB, 525 * MiB},
      {-1, 5 * MiB, 5 * MiB},
      {100 * MiB, 1 * MiB, 5 * MiB},   // never below the service's minimum
      {100 * MiB, 64 * MiB, 64 * MiB}, // a larger configured size stands
  };
  for (const auto& c : cases) {
    const std::int64_t part = ForUpload(c.size, c.configured);
    EXPECT_EQ(part, c.expected) << c.size;
    EXPECT_EQ(part % MiB, 0);
    if (c.size >= 0) {
      EXPECT_LE(PartCount(c.size, part), MaximumPartCount) << c.size;
    }
  }
  // A lowered part-count limit grows the part size on small sources.
  EXPECT_EQ(ForUpload(12 * MiB, 5 * MiB, 2), 6 * MiB);
  // A whole multiple ends with a full part; only an empty source is one (empty) part.
  EXPECT_EQ(PartCount(1024 * 5 * MiB, 5 * MiB), 1024);
  EXPECT_EQ(PartCount(1024 * 5 * MiB + 1, 5 * MiB), 1025);
  EXPECT_EQ(PartCount(0, 5 * MiB), 1);
}

TEST(S3PartSize, UnknownSizeGrowsTowardsTheServiceMaximum) {
  using namespace S3PartSize;
  EXPECT_EQ(ForPart(5 * MiB, 1), 5 * MiB);
  EXPECT_EQ(ForPart(5 * MiB, 1000), 5 * MiB);
  EXPECT_EQ(ForPart(5 * MiB, 1001), 10 * MiB);
  std::int64_t total = 0, largest = 0;
  for (std::int64_t n = 1; n <= MaximumPartCount; ++n) {
    total += ForPart(5 * MiB, n);
    largest = std::max(largest, ForPart(5 * MiB, n));
  }
  EXPECT_GT(total, 4800LL * 1024 * MiB);  // about 5 TiB in 10 000 parts
  EXPECT_LE(largest, 5 * 1024 * MiB);
}

}  // namespace
}  // namespace vandrel

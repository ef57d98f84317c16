// The S3 client against scripted answers: what it sends, how it pages, how it reports failures.

#include "storage/s3/AWSS3DataStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "storage/Digest.h"
#include "storage/ScriptedTransport.h"
#include "storage/s3/S3PartSize.h"
#include "storage/s3/S3Signer.h"
#include "store/BuildConfig.h"
#include "support/S3Answers.h"
#include "support/TestStreams.h"

namespace vandrel {
namespace {

using S3PartSize::MiB;

using test::OneWayStream;
using test::ZeroStream;

std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

class AWSS3DataStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildConfig::ClearOverrides();
    test::UsePublishedS3Hosts();
    BuildConfig::Override("Network", "RetryAttempts", "3");
    BuildConfig::Override("Network", "RetryBaseDelay", "1");
    BuildConfig::Override("Network", "RetryMaxDelay", "2");
    auto scripted = std::make_unique<ScriptedTransport>();
    transport_ = scripted.get();
    http_ = std::make_unique<TElHTTPSClient>(std::move(scripted));
    s3_ = std::make_unique<TElAWSS3DataStorage>();
    s3_->HTTPClient = http_.get();
    s3_->KeyID = "AKIAIOSFODNN7EXAMPLE";
    s3_->AccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  }
  void TearDown() override { BuildConfig::ClearOverrides(); }

  const std::vector<RecordedRequest>& Requests() const { return transport_->Requests(); }

  ScriptedTransport* transport_ = nullptr;
  std::unique_ptr<TElHTTPSClient> http_;
  std::unique_ptr<TElAWSS3DataStorage> s3_;
};

TEST_F(AWSS3DataStorageTest, ListingFollowsNextMarkerThenLastKey) {
  transport_->Push(ScriptedResponse::Ok(test::S3ListPage({"a", "b"}, true, "b", {"d1/"})));
  transport_->Push(ScriptedResponse::Ok(test::S3ListPage({"c", "d"}, true)));  // truncated, no NextMarker
  transport_->Push(ScriptedResponse::Ok(test::S3ListPage({"e"}, false, {}, {"d2/"})));
  TElDataStorageObjectList objects;
  std::vector<std::string> prefixes;
  s3_->List("bucket", objects, {}, &prefixes, 0, "/", "");

  ASSERT_EQ(Requests().size(), 3u);
  EXPECT_EQ(Requests()[0].Url, "https://bucket.s3.amazonaws.com/?prefix=&delimiter=%2F");
  EXPECT_EQ(Requests()[1].Url, "https://bucket.s3.amazonaws.com/?prefix=&delimiter=%2F&marker=b");
  EXPECT_EQ(Requests()[2].Url, "https://bucket.s3.amazonaws.com/?prefix=&delimiter=%2F&marker=d");
  ASSERT_EQ(objects.Count(), 5u);
  auto* last = dynamic_cast<TElAWSS3DataStorageObject*>(objects[4]);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Key, "e");
  EXPECT_EQ(last->BucketName, "bucket");
  EXPECT_EQ(last->ObjectID, "e");
  EXPECT_EQ(prefixes, (std::vector<std::string>{"d1/", "d2/"}));
}

TEST_F(AWSS3DataStorageTest, ListingStopsWhereThePageGivesNoWayOn) {
  // A maximum stops after the first page, even a truncated one.
  transport_->Push(ScriptedResponse::Ok(test::S3ListPage({"a"}, true, "a")));
  TElDataStorageObjectList objects;
  s3_->List("bucket", objects, {}, nullptr, 1, "", "x y/");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Url, "https://bucket.s3.amazonaws.com/?prefix=x%20y%2F&delimiter=&max-keys=1");

  // Truncated pages that name no next key, or the same one again, end the listing.
  transport_->Push(ScriptedResponse::Ok(test::S3ListPage({}, true)));
  s3_->List("bucket", objects);
  transport_->Push(ScriptedResponse::Ok(test::S3ListPage({"k"}, true, "k")));
  transport_->Push(ScriptedResponse::Ok(test::S3ListPage({"k"}, true, "k")));
  s3_->List("bucket", objects);
  EXPECT_EQ(Requests().size(), 4u);
  EXPECT_EQ(Requests()[1].Url, "https://bucket.s3.amazonaws.com/");
}

TEST_F(AWSS3DataStorageTest, UnexpectedListingAnswersRaise129035) {
  for (const char* body : {"<ListAllMyBucketsResult/>", "garbage <<", ""}) {
    transport_->Push(ScriptedResponse::Ok(body));
    TElDataStorageObjectList objects;
    try {
      s3_->List("bucket", objects);
      ADD_FAILURE() << "accepted " << body;
    } catch (const EElAWSS3Error& error) {
      EXPECT_EQ(error.ErrorCode(), 129035);
    }
  }
}

TEST_F(AWSS3DataStorageTest, ServiceErrorsCarryStatusCodeAndMessage) {
  transport_->Push(ScriptedResponse::WithStatus(
      403, "Forbidden", "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"));
  // A busy service is asked again until the attempts run out; the last answer is reported.
  for (int i = 0; i < 3; ++i) transport_->Push(ScriptedResponse::WithStatus(500, "Internal Server Error"));
  std::vector<std::string> names;
  try {
    s3_->ListBuckets(names);
    ADD_FAILURE();
  } catch (const EElAWSS3DataStorageError& error) {
    EXPECT_EQ(error.ErrorCode(), 129029);
    EXPECT_EQ(error.SupplementaryCode(), 403);
    EXPECT_STREQ(error.what(), "HTTP request failed with code 403 (Forbidden)\r\nError code: AccessDenied\r\n"
                               "Message: Access Denied");
    EXPECT_EQ(error.Service().code, "AccessDenied");
  }
  EXPECT_EQ(Requests().size(), 1u);  // a refusal is final
  try {
    s3_->DeleteBucket("bucket");
    ADD_FAILURE();
  } catch (const EElAWSS3DataStorageError& error) {
    EXPECT_STREQ(error.what(), "HTTP request failed with code 500 (Internal Server Error)");
  }
  EXPECT_EQ(Requests().size(), 4u);
  EXPECT_EQ(transport_->PendingResponses(), 0u);
  // Missing transport.
  s3_->HTTPClient = nullptr;
  try {
    s3_->ListBuckets(names);
    ADD_FAILURE();
  } catch (const EElAWSS3Error& error) {
    EXPECT_EQ(error.ErrorCode(), 129039);
  }
}

TEST_F(AWSS3DataStorageTest, BucketExistenceAndAcquire) {
  transport_->Push(ScriptedResponse::Ok(test::S3ListPage({}, false)));
  transport_->Push(ScriptedResponse::WithStatus(404, "Not Found", "<Error><Code>NoSuchBucket</Code></Error>"));
  transport_->Push(ScriptedResponse::WithStatus(404, "Not Found"));
  EXPECT_TRUE(s3_->BucketExists("b1"));
  EXPECT_EQ(Requests()[0].Url, "https://b1.s3.amazonaws.com/?prefix=&delimiter=%2F&max-keys=1");
  EXPECT_FALSE(s3_->BucketExists("b2"));
  try {
    s3_->AcquireBucket("b3");
    ADD_FAILURE();
  } catch (const EElAWSS3DataStorageError& error) {
    EXPECT_EQ(error.ErrorCode(), 129034);
  }
}

// A bucket in another region: the first answer names the region, the client is switched to it
// and the transfer then goes out signed for that region, to that region's host.
TEST_F(AWSS3DataStorageTest, RegionNamedByTheServiceIsUsedForTheTransfer) {
  transport_->Push(ScriptedResponse::WithStatus(
      400, "Bad Request",
      "<Error><Code>AuthorizationHeaderMalformed</Code><Message>the region 'us-east-1' is wrong; expecting "
      "'eu-central-1'</Message><Region>eu-central-1</Region></Error>"));
  const std::string region = s3_->DiscoverBucketRegion("frankfurt");
  EXPECT_EQ(region, "eu-central-1");
  EXPECT_NE(Requests()[0].Header("Authorization").find("/us-east-1/s3/aws4_request"), std::string::npos);

  auto value = S3Addressing::RegionFromID(region);
  ASSERT_TRUE(value.has_value());
  s3_->SetRegion(*value);
  transport_->Push(ScriptedResponse::Ok("hello", {"ETag: \"e\""}));
  MemoryStream target;
  s3_->ReadObject("frankfurt", "dir/file.txt", target);
  EXPECT_EQ(target.ToString(), "hello");
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(Requests()[1].Method, "GET");
  EXPECT_EQ(Requests()[1].Url, "https://frankfurt.s3.eu-central-1.amazonaws.com/dir%2Ffile.txt");
  const std::string auth = Requests()[1].Header("Authorization");
  EXPECT_NE(auth.find("Credential=AKIAIOSFODNN7EXAMPLE/"), std::string::npos);
  EXPECT_NE(auth.find("/eu-central-1/s3/aws4_request"), std::string::npos);
  EXPECT_EQ(Requests()[1].Header("x-amz-content-sha256"), Sha256Hex(""));
}

TEST_F(AWSS3DataStorageTest, RegionFromRedirectHeaderAndErrorData) {
  // A HEAD-style answer without a body names the region only in its header.
  transport_->Push(ScriptedResponse::WithStatus(301, "Moved Permanently", {}, {"x-amz-bucket-region: ap-south-1"}));
  try {
    s3_->BucketExists("mumbai");
    ADD_FAILURE();
  } catch (const EElAWSS3DataStorageError& error) {
    EXPECT_EQ(error.SupplementaryCode(), 301);
    EXPECT_EQ(error.Region(), "ap-south-1");
  }
  // A plain refusal names no region: discovery fails with the service's error.
  transport_->Push(ScriptedResponse::WithStatus(403, "Forbidden", "<Error><Code>AccessDenied</Code></Error>"));
  EXPECT_THROW(s3_->DiscoverBucketRegion("other"), EElAWSS3DataStorageError);
  // Success with the header tells the region too.
  transport_->Push(ScriptedResponse::Ok(test::S3ListPage({}, false), {"x-amz-bucket-region: eu-west-2"}));
  EXPECT_EQ(s3_->DiscoverBucketRegion("london"), "eu-west-2");
}

// A new bucket is made in the region asked for, or the one the client works in: the request goes
// to that region's host, signed for it, and names the region (us-east-1 is named by no body).
TEST_F(AWSS3DataStorageTest, NewBucketsGoToTheirRegionWithItsLocation) {
  struct Case {
    const char* name;
    std::optional<TSBAWSS3Region> working;  // where the client works (browsed) before
    const char* location;                    // asked for; "" for the working region
    const char* url;
    const char* region;                      // signed for and named in the body; "" for no body
  } cases[] = {
      {"default", std::nullopt, "", "https://fresh.s3.amazonaws.com/", ""},
      {"working region", TSBAWSS3Region::awsrEUFrankfurt, "",
       "https://fresh.s3.eu-central-1.amazonaws.com/", "eu-central-1"},
      {"chosen region", std::nullopt, "ap-southeast-3", "https://fresh.s3.ap-southeast-3.amazonaws.com/",
       "ap-southeast-3"},
      {"back to us-east-1", TSBAWSS3Region::awsrEUIreland, "us-east-1", "https://fresh.s3-external-1.amazonaws.com/",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.working) s3_->SetRegion(*c.working);
    const std::string regionBefore = s3_->RegionID(), hostBefore = s3_->BaseURL();
    transport_->Push(ScriptedResponse::Ok());
    s3_->CreateBucket("fresh", c.location);
    ASSERT_EQ(Requests().size(), 1u);
    const auto& put = Requests()[0];
    EXPECT_EQ(put.Method, "PUT");
    EXPECT_EQ(put.Url, c.url);
    const std::string signedFor = *c.region ? c.region : "us-east-1";
    EXPECT_NE(put.Header("Authorization").find("/" + signedFor + "/s3/aws4_request"), std::string::npos)
        << put.Header("Authorization");
    const std::string body = *c.region ? "<CreateBucketConfiguration><LocationConstraint>" + std::string(c.region) +
                                             "</LocationConstraint></CreateBucketConfiguration>"
                                       : "";
    EXPECT_EQ(put.Body, body);
    EXPECT_EQ(put.Header("x-amz-content-sha256"), Sha256Hex(body));
    // The client goes on working where it did.
    EXPECT_EQ(s3_->RegionID(), regionBefore);
    EXPECT_EQ(s3_->BaseURL(), hostBefore);
  }
}

TEST_F(AWSS3DataStorageTest, DownloadErrorDocumentStaysOutOfTheTarget) {
  transport_->Push(ScriptedResponse::WithStatus(
      404, "Not Found", "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>"));
  MemoryStream target;
  try {
    s3_->ReadBlock("bucket", "gone", target, 0, -1);
    ADD_FAILURE();
  } catch (const EElAWSS3DataStorageError& error) {
    EXPECT_EQ(error.Service().code, "NoSuchKey");
  }
  EXPECT_EQ(target.Size(), 0);
  // So does the document of a redirect to the bucket's region, which still names that region.
  transport_->Push(ScriptedResponse::WithStatus(
      301, "Moved Permanently",
      "<Error><Code>PermanentRedirect</Code><Endpoint>b.s3.eu-west-2.amazonaws.com</Endpoint>"
      "<Region>eu-west-2</Region></Error>"));
  try {
    s3_->ReadObject("b", "k", target);
    ADD_FAILURE();
  } catch (const EElAWSS3DataStorageError& error) {
    EXPECT_EQ(error.SupplementaryCode(), 301);
    EXPECT_EQ(error.Service().code, "PermanentRedirect");
    EXPECT_EQ(error.Region(), "eu-west-2");
  }
  EXPECT_EQ(target.Size(), 0);
  // A whole read of a missing object says so; a refusal is the service's own answer.
  transport_->Push(ScriptedResponse::WithStatus(
      404, "Not Found", "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>"));
  try {
    s3_->ReadObject("bucket", "gone", target);
    ADD_FAILURE();
  } catch (const EElDataStorageError& error) {
    EXPECT_STREQ(error.what(), "Object does not exist");
  }
  transport_->Push(ScriptedResponse::WithStatus(
      403, "Forbidden", "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"));
  try {
    s3_->ReadObject("bucket", "secret", target);
    ADD_FAILURE();
  } catch (const EElAWSS3DataStorageError& error) {
    EXPECT_EQ(error.SupplementaryCode(), 403);
    EXPECT_EQ(error.Service().code, "AccessDenied");
  }
  EXPECT_EQ(target.Size(), 0);
  EXPECT_EQ(Requests().size(), 4u);
}

// A whole read is one GET whose own answer decides: an object carrying security metadata is
// refused before any of its bytes reach the target, whatever the size of its body.
TEST_F(AWSS3DataStorageTest, WholeReadIsOneRequestThatRefusesProtectedObjects) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> headers;
    bool refused;
  };
  const Case cases[] = {
      {"plain", Pattern(70000), {"x-amz-meta-other: 1"}, false},
      {"plain and empty", "", {}, false},
      {"protected", Pattern(70000), {"x-amz-meta-kormodefsecinfo: AAEC"}, true},
      {"protected and empty", "", {"X-Amz-Meta-Kormodefsecinfo: AAEC"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = Requests().size();
    ScriptedResponse answer = ScriptedResponse::Ok(c.content, c.headers);
    answer.BlockSize = 16384;
    transport_->Push(answer);
    MemoryStream target("old");
    target.SetPosition(3);
    TElAWSS3ObjectReadParams read;
    try {
      s3_->ReadObject("bucket", "k", target, read);
      EXPECT_FALSE(c.refused);
      EXPECT_EQ(target.ToString(), "old" + c.content);
      EXPECT_EQ(read.ContentLength, static_cast<std::int64_t>(c.content.size()));
    } catch (const EElDataStorageError& error) {
      EXPECT_TRUE(c.refused) << error.what();
      EXPECT_STREQ(error.what(), "Failed to create security handler of the needed type");
      EXPECT_EQ(target.ToString(), "old");
    }
    ASSERT_EQ(Requests().size(), before + 1);
    EXPECT_EQ(Requests().back().Method, "GET");
  }
}

TEST_F(AWSS3DataStorageTest, DownloadProgressRangeAndCancel) {
  const std::string content = Pattern(300000);
  ScriptedResponse body = ScriptedResponse::Ok(content);
  body.BlockSize = 65536;
  transport_->Push(body);
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  s3_->OnProgress = [&](TElCustomDataStorage&, TSBDataStorageOperation op, std::int64_t total, std::int64_t current,
                        bool& cancel) {
    EXPECT_EQ(op, TSBDataStorageOperation::dsoRead);
    reports.emplace_back(total, current);
    cancel = current >= 131072;
  };
  MemoryStream target;
  try {
    s3_->ReadBlock("bucket", "big", target, 100, 300000);
    ADD_FAILURE();
  } catch (const EElAWSS3DataStorageError& error) {
    EXPECT_EQ(error.ErrorCode(), 129042);
    EXPECT_STREQ(error.what(), "Operation interrupted by user");
  }
  EXPECT_EQ(Requests()[0].Header("Range"), "bytes=100-300099");
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0], std::make_pair(std::int64_t(0), std::int64_t(0)));
  EXPECT_EQ(reports[1], std::make_pair(std::int64_t(300000), std::int64_t(65536)));
  // What arrived before the cancel stays in the target.
  EXPECT_EQ(target.ToString(), content.substr(0, 131072));
}

TEST_F(AWSS3DataStorageTest, SingleUploadSignsTheStreamedPayload) {
  const std::string content = Pattern(200000);
  MemoryStream source(content);
  transport_->Push(ScriptedResponse::Ok({}, {"ETag: \"abc\""}));
  s3_->UseSSL = false;
  EXPECT_EQ(s3_->WriteObject("bucket", "k.bin", {"owner=me"}, source), "\"abc\"");
  ASSERT_EQ(Requests().size(), 1u);
  const auto& put = Requests()[0];
  EXPECT_EQ(put.Method, "PUT");
  EXPECT_EQ(put.Url, "http://bucket.s3.amazonaws.com/k.bin");
  EXPECT_EQ(put.Body, content);
  EXPECT_EQ(put.Header("x-amz-content-sha256"), Sha256Hex(content));
  EXPECT_EQ(put.Header("x-amz-meta-owner"), "me");
  EXPECT_NE(put.Header("Authorization").find("x-amz-meta-owner"), std::string::npos);
}

TEST_F(AWSS3DataStorageTest, ThresholdDecidesSingleOrMultipart) {
  // Version 2 needs no first pass over the payload, so the huge sources are never read: the
  // single PUT fails to connect, the multipart start is refused.
  s3_->UseVersion4Signatures = false;
  ScriptedResponse refused;
  refused.ConnectError = 111;
  transport_->Push(refused);
  ZeroStream below(5368709118);
  EXPECT_THROW(s3_->WriteObject("bucket", "k", {}, below), EElHTTPSConnectionShutdownError);
  EXPECT_EQ(Requests()[0].Method, "PUT");
  EXPECT_EQ(Requests()[0].Header("Content-Length"), "5368709118");

  transport_->Push(ScriptedResponse::WithStatus(403, "Forbidden"));
  ZeroStream at(5368709119);
  EXPECT_THROW(s3_->WriteObject("bucket", "k", {}, at), EElAWSS3DataStorageError);
  EXPECT_EQ(Requests()[1].Method, "POST");
  EXPECT_EQ(Requests()[1].Url, "https://bucket.s3.amazonaws.com/k?uploads");
}

class MultipartTest : public AWSS3DataStorageTest {
 protected:
  void SetUp() override {
    AWSS3DataStorageTest::SetUp();
    s3_->MultipartUploadThreshold = 6 * MiB;
    transport_->SetResponder([this](const RecordedRequest& request) {
      if (request.Method == "POST" && request.Url.ends_with("?uploads"))
        return ScriptedResponse::Ok("<InitiateMultipartUploadResult><UploadId>up/1</UploadId>"
                                    "</InitiateMultipartUploadResult>");
      if (request.Method == "PUT") {
        ++parts_;
        if (onPart_) onPart_();
        if (parts_ == failPart_) return ScriptedResponse::WithStatus(403, "Forbidden");
        if (parts_ == busyPart_)
          return ScriptedResponse::WithStatus(503, "Slow Down", "<Error><Code>SlowDown</Code></Error>");
        return ScriptedResponse::Ok({}, {"ETag:  \"etag" + std::to_string(parts_) + "\" "});
      }
      if (request.Method == "POST") return ScriptedResponse::Ok(completeAnswer_);
      return ScriptedResponse::WithStatus(405, "Method Not Allowed");  // Abort, as some servers answer
    });
  }

  std::vector<std::size_t> PartSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& r : Requests())
      if (r.Method == "PUT") sizes.push_back(r.Body.size());
    return sizes;
  }

  int parts_ = 0;
  int failPart_ = 0;
  int busyPart_ = 0;  // answered once with SlowDown
  std::function<void()> onPart_;  // called as each part arrives
  std::string completeAnswer_ = "<CompleteMultipartUploadResult><ETag>\"whole\"</ETag></CompleteMultipartUploadResult>";
};

TEST_F(MultipartTest, PartsInOrderAndNoEmptyPartAfterAWholeMultiple) {
  const std::string content = Pattern(12 * MiB);
  MemoryStream source(content);
  EXPECT_EQ(s3_->WriteObject("bucket", "big.bin", {}, source), "\"whole\"");
  EXPECT_EQ(PartSizes(), (std::vector<std::size_t>{5 * MiB, 5 * MiB, 2 * MiB}));
  const auto& requests = Requests();
  EXPECT_EQ(requests[1].Url, "https://bucket.s3.amazonaws.com/big.bin?partNumber=1&uploadId=up%2F1");
  EXPECT_EQ(requests[1].Header("x-amz-content-sha256"), Sha256Hex(content.substr(0, 5 * MiB)));
  std::string joined;
  for (std::size_t i = 1; i <= 3; ++i) joined += requests[i].Body;
  EXPECT_EQ(joined, content);
  const auto& complete = requests.back();
  EXPECT_EQ(complete.Url, "https://bucket.s3.amazonaws.com/big.bin?uploadId=up%2F1");
  EXPECT_EQ(complete.Body,
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"etag1\"</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"etag2\"</ETag></Part>"
            "<Part><PartNumber>3</PartNumber><ETag>\"etag3\"</ETag></Part></CompleteMultipartUpload>");
  EXPECT_EQ(complete.Header("x-amz-content-sha256"), Sha256Hex(complete.Body));

  parts_ = 0;
  MemoryStream exact(Pattern(10 * MiB));
  s3_->WriteObject("bucket", "exact.bin", {}, exact);
  const auto sizes = PartSizes();
  EXPECT_EQ(std::vector<std::size_t>(sizes.end() - 2, sizes.end()), (std::vector<std::size_t>{5 * MiB, 5 * MiB}));
  EXPECT_EQ(sizes.size(), 5u);
  EXPECT_NE(Requests().back().Body.find("<PartNumber>2</PartNumber>"), std::string::npos);
  EXPECT_EQ(Requests().back().Body.find("<PartNumber>3</PartNumber>"), std::string::npos);
}

TEST_F(MultipartTest, PartSizeGrowsUnderALoweredPartLimit) {
  s3_->MultipartMaxPartCount = 2;
  MemoryStream source(Pattern(12 * MiB));
  s3_->WriteObject("bucket", "big.bin", {}, source);
  EXPECT_EQ(PartSizes(), (std::vector<std::size_t>{6 * MiB, 6 * MiB}));
}

TEST_F(MultipartTest, UnknownSizeGoesMultipartWithGrowingParts) {
  s3_->MultipartMaxPartCount = 10;  // the part size doubles after every part
  const std::string content = Pattern(16 * MiB);
  OneWayStream source(content);
  s3_->WriteObject("bucket", "pipe.bin", {}, source);
  EXPECT_EQ(PartSizes(), (std::vector<std::size_t>{5 * MiB, 10 * MiB, 1 * MiB}));
  std::string joined;
  for (const auto& r : Requests())
    if (r.Method == "PUT") joined += r.Body;
  EXPECT_EQ(joined, content);

  // A source that runs dry exactly at the end of a part ends with that part.
  parts_ = 0;
  OneWayStream exact(Pattern(15 * MiB));
  s3_->WriteObject("bucket", "exact.bin", {}, exact);
  const auto sizes = PartSizes();
  EXPECT_EQ(std::vector<std::size_t>(sizes.begin() + 3, sizes.end()), (std::vector<std::size_t>{5 * MiB, 10 * MiB}));
}

TEST_F(MultipartTest, FailedUploadIsAbortedOnTheService) {
  failPart_ = 2;
  MemoryStream source(Pattern(12 * MiB));
  try {
    s3_->WriteObject("bucket", "big.bin", {}, source);
    ADD_FAILURE();
  } catch (const EElAWSS3DataStorageError& error) {
    EXPECT_EQ(error.SupplementaryCode(), 403);  // the failure, not the refused abort
  }
  EXPECT_EQ(parts_, 2);  // the refused part was not sent again
  EXPECT_EQ(Requests().back().Method, "DELETE");
  EXPECT_EQ(Requests().back().Url, "https://bucket.s3.amazonaws.com/big.bin?uploadId=up%2F1");

  // A completion answered 200 with an error document is a failure too.
  failPart_ = 0;
  parts_ = 0;
  completeAnswer_ = "<Error><Code>InternalError</Code><Message>try again</Message></Error>";
  MemoryStream again(Pattern(7 * MiB));
  EXPECT_THROW(s3_->WriteObject("bucket", "big.bin", {}, again), EElAWSS3DataStorageError);
  EXPECT_EQ(Requests().back().Method, "DELETE");
}

TEST_F(MultipartTest, SourceThatChangedWhileSentIsNotCompleted) {
  // Completing would store the object cut short or with bytes from two versions of the file.
  const struct {
    const char* name;
    int part;             // the change happens as this part arrives
    std::int64_t change;  // bytes added (or taken away) at the end
  } cases[] = {{"grew", 3, 1}, {"shrank", 2, -5 * std::int64_t(MiB)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    parts_ = 0;
    const auto before = Requests().size();
    MemoryStream source(Pattern(12 * MiB));
    onPart_ = [&] {
      if (parts_ == c.part) source.SetSize(source.Size() + c.change);
    };
    EXPECT_THROW(s3_->WriteObject("bucket", "big.bin", {}, source), EStormcaskError);
    EXPECT_EQ(Requests().back().Method, "DELETE");
    for (auto i = before; i < Requests().size(); ++i)
      EXPECT_FALSE(Requests()[i].Method == "POST" && Requests()[i].Url.find("uploadId=") != std::string::npos);
  }
}

TEST_F(MultipartTest, CancelDuringUploadAbortsAndRaises129042) {
  s3_->OnProgress = [](TElCustomDataStorage&, TSBDataStorageOperation, std::int64_t, std::int64_t current,
                       bool& cancel) { cancel = current > 6 * MiB; };
  MemoryStream source(Pattern(12 * MiB));
  try {
    s3_->WriteObject("bucket", "big.bin", {}, source);
    ADD_FAILURE();
  } catch (const EElAWSS3DataStorageError& error) {
    EXPECT_EQ(error.ErrorCode(), 129042);
  }
  EXPECT_EQ(Requests().back().Method, "DELETE");
  EXPECT_EQ(parts_, 1);  // the first part went through, the second was stopped on its way
  for (const auto& r : Requests()) EXPECT_FALSE(r.Method == "POST" && r.Url.find("uploadId=") != std::string::npos);
}


// ---- transient failures -------------------------------------------------------------------------

ScriptedResponse SlowDown(std::vector<std::string> headers = {}) {
  return ScriptedResponse::WithStatus(503, "Slow Down",
                                      "<Error><Code>SlowDown</Code><Message>Reduce your request rate.</Message></Error>",
                                      std::move(headers));
}

// The signature a request should carry for the headers it was sent with.
std::string ExpectedAuthorization(const RecordedRequest& sent, const std::string& keyId, const std::string& secret) {
  std::vector<std::string> headers;
  for (const auto& line : sent.Headers)
    if (!line.starts_with("Authorization:")) headers.push_back(line);
  const auto pathStart = sent.Url.find('/', sent.Url.find("://") + 3);
  S3SignatureV4Request request{sent.Method, sent.Url.substr(pathStart), headers, sent.Header("x-amz-content-sha256")};
  return S3SignatureV4::Sign(request, keyId, secret, "us-east-1").authorization;
}

TEST_F(AWSS3DataStorageTest, BusyUploadIsSentWholeAgainWithAFreshSignature) {
  const std::string content = Pattern(100000);
  MemoryStream source(content);
  // The server's pause of a second makes the repeat's date differ from the first one's.
  BuildConfig::Override("Network", "RetryMaxDelay", "1500");
  transport_->Push(SlowDown({"Retry-After: 1"}));
  transport_->Push(ScriptedResponse::Ok({}, {"ETag: \"abc\""}));
  EXPECT_EQ(s3_->WriteObject("bucket", "k.bin", {}, source), "\"abc\"");
  ASSERT_EQ(Requests().size(), 2u);
  const auto& first = Requests()[0];
  const auto& repeat = Requests()[1];
  EXPECT_EQ(first.Body, content);
  EXPECT_EQ(repeat.Body, content);
  EXPECT_LT(first.Header("x-amz-date"), repeat.Header("x-amz-date"));
  for (const auto& sent : Requests()) {
    EXPECT_EQ(std::count_if(sent.Headers.begin(), sent.Headers.end(),
                            [](const std::string& line) { return line.starts_with("x-amz-date:"); }),
              1);
    EXPECT_EQ(sent.Header("Authorization"), ExpectedAuthorization(sent, s3_->KeyID, s3_->AccessKey));
  }
  EXPECT_NE(first.Header("Authorization"), repeat.Header("Authorization"));
}

TEST_F(AWSS3DataStorageTest, DownloadRepeatedAfterAFailureHoldsTheBytesOnce) {
  const std::string content = Pattern(200000);
  ScriptedResponse dropped = ScriptedResponse::Ok(content);
  dropped.DropAfter = 70000;
  dropped.BlockSize = 65536;
  transport_->Push(dropped);
  transport_->Push(ScriptedResponse::WithStatus(
      500, "Internal Server Error", "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>"));
  transport_->Push(ScriptedResponse::Ok(content));
  std::int64_t highest = 0;
  s3_->OnProgress = [&](TElCustomDataStorage&, TSBDataStorageOperation, std::int64_t total, std::int64_t current,
                        bool&) {
    EXPECT_LE(current, total);
    highest = std::max(highest, current);
  };
  MemoryStream target;
  target.WriteString("kept");
  s3_->ReadObject("bucket", "k.bin", target);
  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_EQ(target.ToString(), "kept" + content);
  EXPECT_EQ(highest, std::int64_t(content.size()));
}

TEST_F(AWSS3DataStorageTest, RequestsThatMustNotRepeatAreSentOnce) {
  // Opening a multipart upload twice would leave one of them behind.
  transport_->Push(SlowDown());
  ZeroStream huge(5368709119);
  s3_->UseVersion4Signatures = false;
  EXPECT_THROW(s3_->WriteObject("bucket", "k", {}, huge), EElAWSS3DataStorageError);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Url, "https://bucket.s3.amazonaws.com/k?uploads");
}

TEST_F(MultipartTest, BusyPartIsSentWholeAgain) {
  busyPart_ = 2;
  const std::string content = Pattern(12 * MiB);
  MemoryStream source(content);
  EXPECT_EQ(s3_->WriteObject("bucket", "big.bin", {}, source), "\"whole\"");
  EXPECT_EQ(PartSizes(), (std::vector<std::size_t>{5 * MiB, 5 * MiB, 5 * MiB, 2 * MiB}));
  const auto& requests = Requests();
  EXPECT_EQ(requests[2].Body, content.substr(5 * MiB, 5 * MiB));
  EXPECT_EQ(requests[3].Body, requests[2].Body);
  EXPECT_EQ(requests[3].Url, "https://bucket.s3.amazonaws.com/big.bin?partNumber=2&uploadId=up%2F1");
  // Part 2's ETag is the one of its accepted repeat.
  EXPECT_NE(requests.back().Body.find("<PartNumber>2</PartNumber><ETag>\"etag3\"</ETag>"), std::string::npos);
  EXPECT_EQ(requests.back().Method, "POST");

  // A source read once goes through a temporary file part by part; that copy is what is resent.
  busyPart_ = parts_ + 2;
  const auto before = Requests().size();
  OneWayStream once(content.substr(0, 7 * MiB));
  s3_->WriteObject("bucket", "pipe.bin", {}, once);
  std::string joined;
  for (auto i = before; i < Requests().size(); ++i)
    if (Requests()[i].Method == "PUT") joined += Requests()[i].Body;
  const std::string second = content.substr(5 * MiB, 2 * MiB);
  EXPECT_EQ(joined, content.substr(0, 5 * MiB) + second + second);
}

}  // namespace
}  // namespace vandrel

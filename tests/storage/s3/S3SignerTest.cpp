// Known answers from AWS's published signing examples (access key AKIAIOSFODNN7EXAMPLE), plus the
// canonicalisation rules those examples do not reach.

#include "storage/s3/S3Signer.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

constexpr const char* kKeyId = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct V4Example {
  const char* name;
  S3SignatureV4Request request;
  const char* canonicalRequest;
  const char* signedHeaders;
  const char* signature;
};

void PrintTo(const V4Example& example, std::ostream* out) {
  *out << example.name << ": " << example.request.method << " " << example.request.target;
}

class SignatureV4Examples : public ::testing::TestWithParam<V4Example> {};

TEST_P(SignatureV4Examples, MatchPublishedCanonicalRequestAndSignature) {
  const V4Example& example = GetParam();
  const S3SignatureV4 signed_ = S3SignatureV4::Sign(example.request, kKeyId, kSecret, "us-east-1");
  EXPECT_EQ(signed_.canonicalRequest, example.canonicalRequest);
  EXPECT_EQ(signed_.signedHeaders, example.signedHeaders);
  EXPECT_EQ(signed_.scope, "20130524/us-east-1/s3/aws4_request");
  EXPECT_EQ(signed_.signature, example.signature);
  EXPECT_EQ(signed_.authorization, std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/"
                                               "20130524/us-east-1/s3/aws4_request, SignedHeaders=") +
                                       example.signedHeaders + ", Signature=" + example.signature);
}

INSTANTIATE_TEST_SUITE_P(
    Aws, SignatureV4Examples,
    ::testing::Values(
        V4Example{"GetObject",
                  {"GET", "/test.txt",
                   {"Host: examplebucket.s3.amazonaws.com", "Range: bytes=0-9",
                    std::string("x-amz-content-sha256: ") + kEmptyHash, "x-amz-date: 20130524T000000Z"},
                   kEmptyHash},
                  "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
                  "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
                  "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                  "host;range;x-amz-content-sha256;x-amz-date",
                  "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        // The key "test$file.text" as our client sends it: percent-encoded.
        V4Example{"PutObject",
                  {"PUT", "/test%24file.text",
                   {"Host: examplebucket.s3.amazonaws.com", "Date: Fri, 24 May 2013 00:00:00 GMT",
                    "x-amz-date: 20130524T000000Z", "x-amz-storage-class: REDUCED_REDUNDANCY",
                    "x-amz-content-sha256: 44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
                   "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
                  "PUT\n/test%24file.text\n\ndate:Fri, 24 May 2013 00:00:00 GMT\n"
                  "host:examplebucket.s3.amazonaws.com\n"
                  "x-amz-content-sha256:44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072\n"
                  "x-amz-date:20130524T000000Z\nx-amz-storage-class:REDUCED_REDUNDANCY\n\n"
                  "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n"
                  "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
                  "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
                  "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        V4Example{"GetBucketLifecycle",
                  {"GET", "/?lifecycle",
                   {"Host: examplebucket.s3.amazonaws.com", "x-amz-date: 20130524T000000Z",
                    std::string("x-amz-content-sha256: ") + kEmptyHash},
                   kEmptyHash},
                  "GET\n/\nlifecycle=\nhost:examplebucket.s3.amazonaws.com\n"
                  "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
                  "x-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n"
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                  "host;x-amz-content-sha256;x-amz-date",
                  "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        // Query parts come sorted whatever order they are sent in.
        V4Example{"ListObjects",
                  {"GET", "/?prefix=J&max-keys=2",
                   {"Host: examplebucket.s3.amazonaws.com", "x-amz-date: 20130524T000000Z",
                    std::string("x-amz-content-sha256: ") + kEmptyHash},
                   kEmptyHash},
                  "GET\n/\nmax-keys=2&prefix=J\nhost:examplebucket.s3.amazonaws.com\n"
                  "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
                  "x-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n"
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                  "host;x-amz-content-sha256;x-amz-date",
                  "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"}),
    [](const auto& info) { return std::string(info.param.name); });

// The generic signature test suite (service "service", key AKIDEXAMPLE) checks the parts that
// do not depend on S3: key derivation, scope, header and query canonicalisation.
TEST(SignatureV4, GenericSuiteVanillaQueryOrder) {
  S3SignatureV4Request request{"GET", "/?Param2=value2&Param1=value1",
                               {"Host:example.amazonaws.com", "X-Amz-Date:20150830T123600Z"}, kEmptyHash};
  const auto signed_ = S3SignatureV4::Sign(request, "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                           "us-east-1", "service");
  EXPECT_EQ(signed_.signature, "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500");
}

TEST(SignatureV4, CanonicalisationRules) {
  S3SignatureV4Request request{"PUT", "/a%2Fb%20c?uploads",
                               {"Host: b.s3.amazonaws.com", "X-Amz-Meta-Note:   two   blanks  ",
                                "x-amz-meta-quoted: \"a   b\"", "x-amz-meta-list: 1", "X-AMZ-META-LIST: 2",
                                "Connection: keep-alive", "Expect: 100-continue", "Authorization: old",
                                "x-amz-date: 20240101T000000Z"},
                               kEmptyHash};
  const auto signed_ = S3SignatureV4::Sign(request, kKeyId, kSecret, "eu-central-1");
  // Encoded "/" is decoded and kept as a separator; blanks folded unless quoted; equal names
  // joined; hop-by-hop lines and an earlier Authorization are not signed; a bare query part gets "=".
  EXPECT_EQ(signed_.canonicalRequest,
            "PUT\n/a/b%20c\nuploads=\nhost:b.s3.amazonaws.com\nx-amz-date:20240101T000000Z\n"
            "x-amz-meta-list:1,2\nx-amz-meta-note:two blanks\nx-amz-meta-quoted:\"a   b\"\n\n"
            "host;x-amz-date;x-amz-meta-list;x-amz-meta-note;x-amz-meta-quoted\n" +
                std::string(kEmptyHash));
  EXPECT_EQ(signed_.scope, "20240101/eu-central-1/s3/aws4_request");
}

TEST(SignatureV4, RefusesRequestWithoutDate) {
  S3SignatureV4Request request{"GET", "/", {"Host: h"}, kEmptyHash};
  EXPECT_THROW(S3SignatureV4::Sign(request, kKeyId, kSecret, "us-east-1"), std::invalid_argument);
}

struct V2Example {
  const char* name;
  S3SignatureV2Request request;
  const char* stringToSign;
  const char* signature;
};

void PrintTo(const V2Example& example, std::ostream* out) {
  *out << example.name << ": " << example.request.method << " " << example.request.resource;
}

class SignatureV2Examples : public ::testing::TestWithParam<V2Example> {};

TEST_P(SignatureV2Examples, MatchPublishedStringToSignAndSignature) {
  const V2Example& example = GetParam();
  EXPECT_EQ(S3SignatureV2::StringToSign(example.request), example.stringToSign);
  EXPECT_EQ(S3SignatureV2::Authorization(kKeyId, kSecret, example.request),
            std::string("AWS AKIAIOSFODNN7EXAMPLE:") + example.signature);
}

INSTANTIATE_TEST_SUITE_P(
    Aws, SignatureV2Examples,
    ::testing::Values(
        V2Example{"ObjectGet",
                  {"GET", "", "", "Tue, 27 Mar 2007 19:36:42 +0000", {}, "/johnsmith/photos/puppy.jpg"},
                  "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/johnsmith/photos/puppy.jpg",
                  "bWq2s1WEIj+Ydj0vQ697zp+IXMU="},
        V2Example{"ObjectPut",
                  {"PUT", "", "image/jpeg", "Tue, 27 Mar 2007 21:15:45 +0000", {}, "/johnsmith/photos/puppy.jpg"},
                  "PUT\n\nimage/jpeg\nTue, 27 Mar 2007 21:15:45 +0000\n/johnsmith/photos/puppy.jpg",
                  "MyyxeRY7whkBe+bq8fHCL/2kKUg="},
        V2Example{"List",
                  {"GET", "", "", "Tue, 27 Mar 2007 19:42:41 +0000", {"User-Agent: Mozilla/5.0"}, "/johnsmith/"},
                  "GET\n\n\nTue, 27 Mar 2007 19:42:41 +0000\n/johnsmith/", "htDYFYduRNen8P9ZfE/s9SuKy0U="},
        // Mixed-case names, a repeated name joined with ",", non-amz lines left out.
        V2Example{"UploadWithAmzHeaders",
                  {"PUT",
                   "4gJE4saaMU4BqNR0kLY+lw==",
                   "application/x-download",
                   "Tue, 27 Mar 2007 21:06:08 +0000",
                   {"x-amz-acl: public-read", "X-Amz-Meta-ReviewedBy: joe@johnsmith.net",
                    "X-Amz-Meta-ReviewedBy: jane@johnsmith.net", "X-Amz-Meta-FileChecksum: 0x02661779",
                    "X-Amz-Meta-ChecksumAlgorithm: crc32", "Content-Disposition: attachment; filename=database.dat"},
                   "/static.johnsmith.net/db-backup.dat.gz"},
                  "PUT\n4gJE4saaMU4BqNR0kLY+lw==\napplication/x-download\nTue, 27 Mar 2007 21:06:08 +0000\n"
                  "x-amz-acl:public-read\nx-amz-meta-checksumalgorithm:crc32\nx-amz-meta-filechecksum:0x02661779\n"
                  "x-amz-meta-reviewedby:joe@johnsmith.net,jane@johnsmith.net\n/static.johnsmith.net/db-backup.dat.gz",
                  "ilyl83RwaSoYIEdixDQcA4OnAnc="}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignatureV2, XAmzDateLeavesDateLineEmpty) {
  S3SignatureV2Request request{"DELETE", "", "", "", {"x-amz-date: Tue, 27 Mar 2007 21:20:26 +0000"},
                               "/johnsmith/photos/puppy.jpg"};
  EXPECT_EQ(S3SignatureV2::StringToSign(request),
            "DELETE\n\n\n\nx-amz-date:Tue, 27 Mar 2007 21:20:26 +0000\n/johnsmith/photos/puppy.jpg");
}

}  // namespace
}  // namespace vandrel

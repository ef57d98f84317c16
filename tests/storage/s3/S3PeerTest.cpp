// The S3 client against a real S3 server (s3rver on a loopback port), and cross-checked with an
// independent client (rclone). s3rver verifies version-2 signatures but not version-4 ones; the
// version-4 signer is proven by the known-answer tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "storage/Digest.h"
#include "storage/s3/AWSS3DataStorage.h"
#include "storage/s3/S3Service.h"
#include "storage/s3/S3PartSize.h"
#include "store/BuildConfig.h"
#include "support/PeerServer.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

using S3PartSize::MiB;
namespace fs = std::filesystem;

// Deterministic pseudo-random bytes: the seed sets the start state, each character takes the top 8
// bits of a linear congruential step, and the same size and seed always give the same text, so
// hashes can be compared.
std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string text(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : text) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return text;
}

void WriteFile(const fs::path& path, const std::string& content) {
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps every byte as written.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class S3PeerTest : public ::testing::Test {
 protected:
  // The server is started once for the whole suite and only if the tool is installed; otherwise
  // server_ stays null and SetUp skips every test.
  static void SetUpTestSuite() {
    if (test::PeerServer::Available("s3rver")) server_ = test::PeerServer::S3rverServer();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_) GTEST_SKIP() << "s3rver is not installed (scripts/install-deps.sh --test)";
    // Each test starts in path style with version-4 signatures, whatever an earlier test chose.
    UsePathStyle();
  }
  // Overrides persist across tests, so they are cleared after each one.
  void TearDown() override { BuildConfig::ClearOverrides(); }

  // A fresh client configured as the build configuration says, for each addressing style.
  void UsePathStyle(int signatureVersion = 4) {
    Configure(server_->Endpoint(), "1", signatureVersion);
  }
  void UseVirtualHostStyle(int signatureVersion = 4) {
    Configure("http://s3.localhost:" + std::to_string(server_->Port()), "0", signatureVersion);
  }
  void Configure(const std::string& endpoint, const std::string& pathStyle, int signatureVersion) {
    BuildConfig::ClearOverrides();
    BuildConfig::Override("AmazonS3", "Endpoint", endpoint);
    BuildConfig::Override("AmazonS3", "PathStyle", pathStyle);
    BuildConfig::Override("AmazonS3", "SignatureVersion", std::to_string(signatureVersion));
    // New HTTP and storage objects are built after the overrides, so SignatureVersion shows up in
    // the client, as the version-2 test asserts through UseVersion4Signatures. The storage only
    // borrows the HTTP client, which http_ owns.
    http_ = std::make_unique<TElHTTPSClient>();
    s3_ = std::make_unique<TElAWSS3DataStorage>();
    s3_->HTTPClient = http_.get();
    s3_->KeyID = "S3RVER";
    s3_->AccessKey = "S3RVER";
  }

  std::string Download(const std::string& bucket, const std::string& key) {
    MemoryStream target;
    s3_->ReadObject(bucket, key, target);
    return target.ToString();
  }

  void Upload(const std::string& bucket, const std::string& key, const std::string& content) {
    MemoryStream source(content);
    // Written with an empty metadata list; the size decides single or multipart upload.
    s3_->WriteObject(bucket, key, {}, source);
  }

  static std::unique_ptr<test::PeerServer> server_;
  std::unique_ptr<TElHTTPSClient> http_;
  // Declared after http_, so it is destroyed before the HTTP client it points to.
  std::unique_ptr<TElAWSS3DataStorage> s3_;
  test::TempDir temp_;
};

std::unique_ptr<test::PeerServer> S3PeerTest::server_;

TEST_F(S3PeerTest, BucketsCreateListDelete) {
  const auto created = s3_->CreateBucket("alpha-bucket");
  EXPECT_EQ(created.Name, "alpha-bucket");
  s3_->CreateBucket("beta-bucket");
  std::vector<std::string> names;
  s3_->ListBuckets(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "alpha-bucket"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "beta-bucket"), names.end());
  EXPECT_TRUE(s3_->BucketExists("alpha-bucket"));
  EXPECT_EQ(s3_->AcquireBucket("alpha-bucket").Name, "alpha-bucket");

  Upload("beta-bucket", "keep", "x");
  try {
    s3_->DeleteBucket("beta-bucket");
    ADD_FAILURE() << "a bucket with objects was deleted";
  } catch (const EElAWSS3DataStorageError& error) {
    // Deleting a non-empty bucket is refused by the server with HTTP 409, and the service's error
    // code is carried on the exception.
    EXPECT_EQ(error.SupplementaryCode(), 409);
    EXPECT_EQ(error.Service().code, "BucketNotEmpty");
  }
  s3_->DeleteBucket("alpha-bucket");
  EXPECT_FALSE(s3_->BucketExists("alpha-bucket"));
  // After deletion, BucketExists answers false while AcquireBucket throws.
  EXPECT_THROW(s3_->AcquireBucket("alpha-bucket"), EElAWSS3DataStorageError);
  // The invalid name is refused with the name-validation error type, not the storage error type.
  EXPECT_THROW(s3_->CreateBucket("Bad_Name"), EElAWSS3Error);
}

// An endpoint given as an IP address with automatic addressing: buckets go in the path (a host
// name "<bucket>.127.0.0.1" cannot be resolved), with either signature version (s3rver checks
// version 2, so the signed resource must match the path style too).
TEST_F(S3PeerTest, AnIPAddressEndpointWorksWithoutForcingPathStyle) {
  for (int version : {4, 2}) {
    SCOPED_TRACE(version);
    Configure(server_->Endpoint(), "0", version);
    // A separate bucket per version, so the second pass does not collide with the first.
    const std::string bucket = "by-ip-v" + std::to_string(version);
    s3_->CreateBucket(bucket);
    Upload(bucket, "dir/a.txt", "hello");
    EXPECT_EQ(Download(bucket, "dir/a.txt"), "hello");
    TElDataStorageObjectList listed;
    // Delimiter "/" with prefix "dir/" lists the one object inside that folder.
    s3_->List(bucket, listed, {}, nullptr, 0, "/", "dir/");
    EXPECT_EQ(listed.Count(), 1u);
  }
}

TEST_F(S3PeerTest, ListingsPageAndSplitAtTheDelimiter) {
  s3_->CreateBucket("listing");
  // More keys than one page holds (1000), under one folder.
  for (int i = 0; i < 1003; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "many/%04d", i);
    Upload("listing", key, "");
  }
  // A tree with a file at every level.
  for (const char* key : {"top1.txt", "top2.txt", "docs/a.txt", "docs/sub/b.txt"}) Upload("listing", key, key);

  TElDataStorageObjectList all;
  s3_->List("listing", all, {}, nullptr, 0, "", "many/");  // pages continue from the last key
  ASSERT_EQ(all.Count(), 1003u);
  EXPECT_EQ(dynamic_cast<TElAWSS3DataStorageObject*>(all[1002])->Key, "many/1002");

  TElDataStorageObjectList folder;
  s3_->List("listing", folder, {}, nullptr, 0, "/", "many/");  // pages continue from NextMarker
  EXPECT_EQ(folder.Count(), 1003u);

  TElDataStorageObjectList root;
  std::vector<std::string> prefixes;
  // At the root with a delimiter, "docs/" and "many/" come back as prefixes and the two top-level
  // files as objects; prefixes are sorted because their order is not relied on.
  s3_->List("listing", root, {}, &prefixes, 0, "/", "");
  std::sort(prefixes.begin(), prefixes.end());
  EXPECT_EQ(prefixes, (std::vector<std::string>{"docs/", "many/"}));
  ASSERT_EQ(root.Count(), 2u);
  auto* top = dynamic_cast<TElAWSS3DataStorageObject*>(root[0]);
  EXPECT_EQ(top->Key, "top1.txt");
  // 8 because each top-level file holds its own key as content: "top1.txt" is 8 characters.
  EXPECT_EQ(top->Size, 8);
  EXPECT_NE(top->LastModified, TimePoint{});

  TElDataStorageObjectList first;
  // A limit of 5 stops the listing early even though 1003 keys match.
  s3_->List("listing", first, {}, nullptr, 5, "", "many/");
  EXPECT_EQ(first.Count(), 5u);
}

TEST_F(S3PeerTest, MultipartRoundTripsFromAndToFiles) {
  s3_->CreateBucket("multi");
  s3_->MultipartUploadThreshold = 6 * MiB;
  struct Case {
    const char* key;
    std::size_t size;
    std::int64_t maxParts;
  };
  const Case cases[] = {
      {"twelve.bin", 12 * MiB, 10000},  // 5 + 5 + 2
      {"ten.bin", 10 * MiB, 10000},     // 5 + 5
      {"grown.bin", 12 * MiB, 2},       // the part limit makes the parts grow: 6 + 6
      {"small.bin", 1 * MiB + 17, 10000},  // a single request
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    s3_->MultipartMaxPartCount = c.maxParts;
    // Each case gets its own seed, so a stale object from another case cannot pass the hash check.
    const std::string content = Pattern(c.size, seed++);
    WriteFile(temp_ / c.key, content);
    {
      FileStream source(temp_ / c.key, FileStream::Mode::OpenRead);
      s3_->WriteObject("multi", c.key, {}, source);
    }
    const fs::path back = temp_ / (std::string(c.key) + ".back");
    {
      FileStream target(back, FileStream::Mode::Create);
      s3_->ReadObject("multi", c.key, target);
    }
    EXPECT_EQ(Sha256Hex(ReadFile(back)), Sha256Hex(content)) << c.key;
    EXPECT_EQ(s3_->AcquireObject("multi", c.key)->Size, static_cast<std::int64_t>(c.size)) << c.key;
  }
}

TEST_F(S3PeerTest, ObjectInformationRangesAndDelete) {
  s3_->CreateBucket("objects");
  const std::string content = Pattern(100000);
  MemoryStream source(content);
  // Metadata is passed as "name=value" entries; the space and "+" in the key exercise key
  // encoding.
  s3_->WriteObject("objects", "dir/file name+1.bin", {"owner=me", "note=a b"}, source);

  auto object = s3_->AcquireObject("objects", "dir/file name+1.bin");
  EXPECT_EQ(object->Size, 100000);
  EXPECT_FALSE(object->ETag.empty());
  EXPECT_NE(object->LastModified, TimePoint{});
  EXPECT_NE(std::find(object->UserMetadata.begin(), object->UserMetadata.end(), "owner=me"),
            object->UserMetadata.end());
  EXPECT_TRUE(s3_->ObjectExists("objects", "dir/file name+1.bin"));
  EXPECT_FALSE(s3_->ObjectExists("objects", "dir/missing"));
  // A missing object is reported with size -1 rather than by an exception.
  EXPECT_EQ(s3_->AcquireObject("objects", "dir/missing")->Size, -1);

  MemoryStream part;
  // Offset 1000, length 500; with length -1 the read runs to the end: 100000 - 99990 = 10 bytes.
  s3_->ReadBlock("objects", "dir/file name+1.bin", part, 1000, 500);
  EXPECT_EQ(part.ToString(), content.substr(1000, 500));
  MemoryStream tail;
  s3_->ReadBlock("objects", "dir/file name+1.bin", tail, 99990, -1);
  EXPECT_EQ(tail.ToString(), content.substr(99990));

  Upload("objects", "empty", "");
  EXPECT_EQ(Download("objects", "empty"), "");

  s3_->DeleteObject("objects", "dir/file name+1.bin");
  EXPECT_FALSE(s3_->ObjectExists("objects", "dir/file name+1.bin"));
  MemoryStream gone;
  // Reading a deleted object throws and writes nothing into the target.
  EXPECT_THROW(s3_->ReadObject("objects", "dir/file name+1.bin", gone), EElDataStorageError);
  EXPECT_EQ(gone.Size(), 0);
}

// A whole read is one GET; an object carrying security metadata is refused on that answer's
// headers with nothing written to the target.
TEST_F(S3PeerTest, WholeReadIsOneRequestAndRefusesProtectedObjects) {
  s3_->CreateBucket("reads");
  const std::string content = Pattern(200000);
  MemoryStream plain(content), guarded(content);
  s3_->WriteObject("reads", "plain.bin", {}, plain);
  s3_->WriteObject("reads", "guarded.bin", {"kormodefsecinfo=AAEC"}, guarded);
  int requests = 0;
  // Counts every request whose headers are prepared.
  http_->OnPreparedHeaders = [&](TElHTTPSClient&, TElHTTPPreparedRequest&) { ++requests; };

  MemoryStream target("old");
  // Positioned after the existing "old", so the read must append there and keep what precedes it.
  target.SetPosition(3);
  s3_->ReadObject("reads", "plain.bin", target);
  EXPECT_EQ(target.ToString(), "old" + content);
  EXPECT_EQ(requests, 1);

  requests = 0;
  // Trimmed back to "old" so the refused read can be shown to add nothing.
  target.SetSize(3);
  target.SetPosition(3);
  try {
    s3_->ReadObject("reads", "guarded.bin", target);
    ADD_FAILURE() << "a protected object was read";
  } catch (const EElDataStorageError& error) {
    EXPECT_STREQ(error.what(), "Failed to create security handler of the needed type");
  }
  EXPECT_EQ(target.ToString(), "old");
  // The refusal comes from the one GET already sent, with no further request.
  EXPECT_EQ(requests, 1);
}

TEST_F(S3PeerTest, CancelMidTransfer) {
  s3_->CreateBucket("cancel");
  s3_->MultipartUploadThreshold = 6 * MiB;
  s3_->OnProgress = [](TElCustomDataStorage&, TSBDataStorageOperation, std::int64_t, std::int64_t current,
                       bool& cancel) { cancel = current > 6 * MiB; };
  MemoryStream source(Pattern(12 * MiB));
  try {
    s3_->WriteObject("cancel", "big", {}, source);
    ADD_FAILURE() << "the upload was not stopped";
  } catch (const EElAWSS3DataStorageError& error) {
    // A cancelled transfer raises code 129042.
    EXPECT_EQ(error.ErrorCode(), 129042);
  }
  s3_->OnProgress = nullptr;
  // No object is left under the key after the stopped upload.
  EXPECT_FALSE(s3_->ObjectExists("cancel", "big"));

  Upload("cancel", "big", Pattern(3 * MiB));
  std::int64_t seen = 0;
  s3_->OnProgress = [&](TElCustomDataStorage&, TSBDataStorageOperation, std::int64_t, std::int64_t current,
                        bool& cancel) {
    seen = current;
    cancel = current >= 1 * MiB;
  };
  MemoryStream target;
  EXPECT_THROW(s3_->ReadObject("cancel", "big", target), EElAWSS3DataStorageError);
  // The download stops at the first report of 1 MiB or more, well before the 3 MiB end.
  EXPECT_LT(seen, 3 * MiB);
  EXPECT_EQ(target.Size(), seen);  // what arrived before the stop stays
}

TEST_F(S3PeerTest, VirtualHostStyle) {
  UseVirtualHostStyle();
  // Buckets are addressed as part of the host name under "s3.localhost".
  s3_->CreateBucket("vhost");
  Upload("vhost", "a/b.txt", "virtual");
  EXPECT_EQ(Download("vhost", "a/b.txt"), "virtual");
  TElDataStorageObjectList objects;
  std::vector<std::string> prefixes;
  s3_->List("vhost", objects, {}, &prefixes, 0, "/", "");
  EXPECT_EQ(prefixes, std::vector<std::string>{"a/"});
  s3_->DeleteObject("vhost", "a/b.txt");
  // The object is deleted first because the server refuses to delete a non-empty bucket.
  s3_->DeleteBucket("vhost");
}

// s3rver checks version-2 signatures: the right secret passes every operation, a wrong one fails.
TEST_F(S3PeerTest, SignatureVersion2IsVerified) {
  UsePathStyle(2);
  // Confirms the version-2 setting reached the client before anything is sent.
  ASSERT_FALSE(s3_->UseVersion4Signatures);
  s3_->CreateBucket("sigv2");
  s3_->MultipartUploadThreshold = 6 * MiB;
  // 7 MiB is above the 6 MiB threshold, so the multipart requests are signed with version 2 as
  // well.
  const std::string content = Pattern(7 * MiB);
  Upload("sigv2", "dir/multi part.bin", content);
  EXPECT_EQ(Download("sigv2", "dir/multi part.bin"), content);
  TElDataStorageObjectList objects;
  s3_->List("sigv2", objects, {}, nullptr, 0, "", "dir/");
  EXPECT_EQ(objects.Count(), 1u);
  s3_->DeleteObject("sigv2", "dir/multi part.bin");

  // Object requests in virtual-host style too (s3rver refuses the canonical bucket root "/b/"
  // that AWS's rule gives there, so bucket requests are checked in path style only).
  UseVirtualHostStyle(2);
  Upload("sigv2", "vh.txt", "v2");
  EXPECT_EQ(Download("sigv2", "vh.txt"), "v2");

  UsePathStyle(2);
  // AccessKey holds the secret, so changing it alone makes every signature wrong.
  s3_->AccessKey = "not-the-secret";
  try {
    Upload("sigv2", "refused", "x");
    ADD_FAILURE() << "a wrong secret was accepted";
  } catch (const EElAWSS3DataStorageError& error) {
    // The server answers HTTP 403 with the service code SignatureDoesNotMatch.
    EXPECT_EQ(error.SupplementaryCode(), 403);
    EXPECT_EQ(error.Service().code, "SignatureDoesNotMatch");
  }
}

// An independent client reads what we wrote and writes what we read.
TEST_F(S3PeerTest, CrossCheckWithRclone) {
  if (!fs::exists("/usr/bin/rclone")) GTEST_SKIP() << "rclone is not installed";
  s3_->CreateBucket("cross");
  s3_->MultipartUploadThreshold = 6 * MiB;
  const std::string ours = Pattern(13 * MiB, 7);
  Upload("cross", "from-us.bin", ours);

  // rclone is configured only through environment variables for a remote named "peer"; "--config
  // /dev/null" keeps any user configuration out, and AWS_CA_BUNDLE is removed from its
  // environment.
  const std::string env = "env -u AWS_CA_BUNDLE RCLONE_CONFIG_PEER_TYPE=s3 RCLONE_CONFIG_PEER_PROVIDER=Other "
                          "RCLONE_CONFIG_PEER_ENDPOINT=" + server_->Endpoint() +
                          " RCLONE_CONFIG_PEER_ACCESS_KEY_ID=S3RVER RCLONE_CONFIG_PEER_SECRET_ACCESS_KEY=S3RVER "
                          "RCLONE_CONFIG_PEER_FORCE_PATH_STYLE=true /usr/bin/rclone --config /dev/null -q ";
  const fs::path fetched = temp_ / "fetched.bin";
  // std::system returns 0 only when rclone succeeds; the 13 MiB file was written by us in parts, 5
  // + 5 + 3 by the split in the multipart test.
  ASSERT_EQ(std::system((env + "copyto peer:cross/from-us.bin " + fetched.string()).c_str()), 0);
  EXPECT_EQ(Sha256Hex(ReadFile(fetched)), Sha256Hex(ours));

  const std::string theirs = Pattern(9 * MiB + 3, 11);
  WriteFile(temp_ / "theirs.bin", theirs);
  // With a 5M cutoff and 5M chunks, rclone uploads the 9 MiB + 3 byte file in two parts, 5 MiB and
  // 4 MiB + 3.
  ASSERT_EQ(std::system((env + "--s3-upload-cutoff 5M --s3-chunk-size 5M copyto " + (temp_ / "theirs.bin").string() +
                         " peer:cross/from-rclone.bin")
                            .c_str()),
            0);
  EXPECT_EQ(Sha256Hex(Download("cross", "from-rclone.bin")), Sha256Hex(theirs));
}


// A rename through the service copies on the server: the new name has the content, the content
// type and every metadata entry (the security metadata included); the old name is gone.
TEST_F(S3PeerTest, RenameKeepsContentTypeAndMetadataAndRemovesTheOriginal) {
  s3_->CreateBucket("renames");
  const std::string content = Pattern(70000, 4);
  MemoryStream source(content);
  TElAWSS3ObjectWriteParams write;
  write.Bucket = "renames";
  write.Key = "d/old.csv";
  write.ContentType = "text/csv";
  write.UserMetadata = {"kormodefsecinfo=c2VjcmV0", "owner=ann"};
  // The raw write with explicit parameters sets a content type, which the plain WriteObject does
  // not take.
  s3_->DSRawWriteObject(source, {}, nullptr, &write);

  S3Service service;
  ServiceCredentials credentials;
  credentials.Service = TServiceCode::AmazonS3;
  credentials.User = credentials.Secret = "S3RVER";
  service.SetCredentials(credentials);
  int64_t reported = -1;
  // The new name is relative to the old key's folder: "d/old.csv" renamed to "new.csv" ends up at
  // "d/new.csv".
  service.RenameFile("renames", "d/old.csv", "new.csv", false,
                     [&](int64_t, int64_t current, bool&) { reported = current; });
  // The last progress report covers the whole 70000 bytes.
  EXPECT_EQ(reported, 70000);
  EXPECT_FALSE(s3_->ObjectExists("renames", "d/old.csv"));
  MemoryStream copied;
  s3_->ReadBlock("renames", "d/new.csv", copied, 0, -1);  // raw: the content as stored
  // Compared as a boolean, so a failure does not print both 70000-byte strings.
  EXPECT_TRUE(copied.ToString() == content);
  const RemoteDetails details = service.Details("renames", "d/new.csv");
  EXPECT_EQ(details.Size, 70000);
  EXPECT_EQ(details.ContentType, "text/csv");
  // The ETag is the quoted MD5 hex of the content.
  EXPECT_EQ(details.ETag, "\"" + Md5Hex(content) + "\"");
  // Details returns metadata as name/value pairs, and each entry written must be among them.
  for (const auto& entry : std::vector<std::pair<std::string, std::string>>{{"kormodefsecinfo", "c2VjcmV0"},
                                                                            {"owner", "ann"}})
    EXPECT_NE(std::find(details.Metadata.begin(), details.Metadata.end(), entry), details.Metadata.end())
        << entry.first;
}

}  // namespace
}  // namespace vandrel

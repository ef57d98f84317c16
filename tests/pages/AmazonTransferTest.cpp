// The S3 transfer module against a scripted service: region learning, safe downloads, uploads.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "pages/transfer/AmazonTransfer.h"
#include "pages/transfer/TransferPaths.h"
#include "storage/Digest.h"
#include "storage/ScriptedTransport.h"
#include "storage/s3/S3Service.h"
#include "store/BuildConfig.h"
#include "support/S3Answers.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

// Same byte-exact whole-file read as the round-trip test. A missing file reads as an empty string.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders, then writes the bytes unchanged.
void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Each test gets a fresh module over a scripted transport and a temporary folder. The requests the
// module sent can be read back from the transport.
class AmazonTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildConfig::ClearOverrides();
    test::UsePublishedS3Hosts();
    // The learnt bucket regions are held by S3Service itself, not by the module. Each test scripts
    // "photos" into a different region, so a region kept from an earlier test would skip the probe
    // these tests count.
    S3Service::ForgetBucketRegions();  // "photos" lives in another region in each test
    auto transport = std::make_unique<ScriptedTransport>();
    // The module takes ownership of the transport. This raw pointer stays valid only while module
    // lives, and the tests use it to script answers and read the recorded requests.
    wire = transport.get();
    module = std::make_unique<TdmAmazon>(std::move(transport));
    TransferSettings settings;
    settings.Credentials.User = "AKIDEXAMPLE";
    settings.Credentials.Secret = "secret";
    module->Initialize(settings);
  }
  // Forgets regions and overrides again, so nothing from this test reaches the next.
  void TearDown() override {
    S3Service::ForgetBucketRegions();
    BuildConfig::ClearOverrides();
  }

  // Requests whose method is `method`, in order.
  std::vector<RecordedRequest> requests(const std::string& method) const {
    // Keeps the recorded requests of one method, in the order they were sent.
    std::vector<RecordedRequest> out;
    for (const auto& r : wire->Requests())
      if (r.Method == method) out.push_back(r);
    return out;
  }

  // Every upload goes under the "trip/" prefix. With an empty start path the key is that prefix
  // plus the file name alone, for example "trip/b.txt".
  TQueueItem upload(const std::string& source, const std::string& start, const std::string& bucket = "photos") {
    TQueueItem item;
    item.Operation = TOperationType::otUpload;
    item.SourcePath = source;
    item.StartPath = start;
    item.DestinationPath = "trip/";
    item.Container = bucket;
    return item;
  }

  // The key has StartPath removed before it is placed under folder. For example, "base/docs/r.txt"
  // with base "base/" lands at <folder>/docs/r.txt.
  TQueueItem download(const std::string& key, const std::filesystem::path& folder, const std::string& base) {
    TQueueItem item;
    item.Operation = TOperationType::otDownload;
    item.SourcePath = key;
    item.DestinationPath = folder.string();
    item.StartPath = base;
    item.Container = "photos";
    return item;
  }

  test::TempDir dir;
  ScriptedTransport* wire = nullptr;
  std::unique_ptr<TdmAmazon> module;
};

// The first request, signed for us-east-1, is refused with a 400 naming eu-central-1. The module
// then re-signs for that region and remembers it. The single GET counted below is that refused
// probe, and neither PUT was refused.
TEST_F(AmazonTransferTest, LearnsTheBucketRegionOnceAndSignsForIt) {
  // The bucket lives in Frankfurt: a request signed for us-east-1 is refused with its region.
  wire->SetResponder([](const RecordedRequest& r) {
    // The responder tells the regions apart by the credential scope in the Authorization header.
    const bool frankfurt = r.Header("Authorization").find("/eu-central-1/s3/aws4_request") != std::string::npos;
    if (!frankfurt) return ScriptedResponse::WithStatus(400, "Bad Request", test::S3RegionError("eu-central-1"));
    if (r.Method == "PUT") return ScriptedResponse::Ok({}, {"ETag: \"abc\""});
    return ScriptedResponse::Ok("<ListBucketResult></ListBucketResult>");
  });
  writeFile(dir / "a.txt", "hello");
  writeFile(dir / "b.txt", "world");

  module->Upload(upload((dir / "a.txt").string(), ""), 0);
  module->Upload(upload((dir / "b.txt").string(), ""), 0);

  auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 2u);
  for (const auto& put : puts) {
    EXPECT_NE(put.Header("Authorization").find("AWS4-HMAC-SHA256"), std::string::npos);
    EXPECT_NE(put.Header("Authorization").find("/eu-central-1/s3/aws4_request"), std::string::npos);
    EXPECT_NE(put.Url.find("s3.eu-central-1.amazonaws.com"), std::string::npos) << put.Url;
  }
  EXPECT_EQ(puts[0].Body, "hello");
  // The slash inside the key is percent-encoded as %2F in the request path.
  EXPECT_NE(puts[1].Url.find("/trip%2Fb.txt"), std::string::npos) << puts[1].Url;
  EXPECT_EQ(requests("GET").size(), 1u) << "the region is learnt once per bucket";
  EXPECT_EQ(module->Amazon().BucketRegion("photos"), "eu-central-1");
}

// A region handed in with RecordBucketRegion is used as is. An unknown bucket is probed once with
// a GET, and its region is read from the x-amz-bucket-region header. Each bucket keeps its own
// region afterwards.
TEST_F(AmazonTransferTest, RegionsFromThePageAndFromTheHeaderAreUsedPerBucket) {
  module->Amazon().RecordBucketRegion("photos", "ap-south-1");
  wire->SetResponder([](const RecordedRequest& r) {
    if (r.Method == "GET")  // the probe of "music": answered in its own region with the header
      return ScriptedResponse::Ok("<ListBucketResult></ListBucketResult>", {"x-amz-bucket-region: us-east-1"});
    return ScriptedResponse::Ok({}, {"ETag: \"e\""});
  });
  writeFile(dir / "a.txt", "x");

  module->Upload(upload((dir / "a.txt").string(), ""), 0);                 // handed over: no probe
  module->Upload(upload((dir / "a.txt").string(), "", "music"), 0);        // learnt from the header
  module->Upload(upload((dir / "a.txt").string(), ""), 0);                 // back to the first bucket

  auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 3u);
  EXPECT_NE(puts[0].Header("Authorization").find("/ap-south-1/"), std::string::npos);
  EXPECT_NE(puts[1].Header("Authorization").find("/us-east-1/"), std::string::npos);
  EXPECT_NE(puts[2].Header("Authorization").find("/ap-south-1/"), std::string::npos);
  // Only "music" needed a probe. Going back to "photos" sends no new GET.
  EXPECT_EQ(requests("GET").size(), 1u);
}

// A folder source, marked by its trailing separator, becomes a zero-byte object whose key ends
// with "/". The second argument of Upload arrives as the request's OutgoingSpeedLimit. A missing
// source throws before any request is made.
TEST_F(AmazonTransferTest, UploadsFolderMarkersFailsVanishedFilesAndAppliesTheLimit) {
  wire->SetResponder([](const RecordedRequest&) { return ScriptedResponse::Ok({}, {"ETag: \"e\""}); });
  module->Amazon().RecordBucketRegion("photos", "us-east-1");
  const auto sep = std::string(1, std::filesystem::path::preferred_separator);
  std::filesystem::create_directories(dir / "drop" / "empty");
  writeFile(dir / "drop" / "sub" / "f.txt", "data");

  module->Upload(upload((dir / "drop" / "empty").string() + sep, dir.path().string()), 0);
  module->Upload(upload((dir / "drop" / "sub" / "f.txt").string(), dir.path().string()), 2048);
  EXPECT_THROW(module->Upload(upload((dir / "gone.txt").string(), dir.path().string()), 0), std::runtime_error)
      << "a file removed since it was queued fails its item, never silently";

  auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 2u) << "a vanished source sends nothing";
  EXPECT_NE(puts[0].Url.find("/trip%2Fdrop%2Fempty%2F"), std::string::npos) << puts[0].Url;
  EXPECT_EQ(puts[0].Body, "");
  EXPECT_NE(puts[1].Url.find("/trip%2Fdrop%2Fsub%2Ff.txt"), std::string::npos) << puts[1].Url;
  EXPECT_EQ(puts[1].Settings.OutgoingSpeedLimit, 2048);
  EXPECT_EQ(puts[0].Settings.OutgoingSpeedLimit, 0);
}

// Download outcomes on a target folder that already holds "old" content. A download is one read
// (GET); the file is replaced only when what arrived has the length the answer states and the
// listed size and, where the ETag is an MD5, that digest.
TEST_F(AmazonTransferTest, DownloadsReplaceTheTargetOnlyWhenTheWholeObjectArrived) {
  // With the region already known, each download should be a single GET.
  module->Amazon().RecordBucketRegion("photos", "us-east-1");
  // "new content" is 11 bytes, which is why the listed size and the complete case both state "11".
  const std::string whole = "new content";
  struct Case {
    const char* name;
    std::string etag;       // of both answers
    std::string announced;  // Content-Length of the GET's answer
    std::string body;       // what the read delivers
    bool cancel;            // the user stops during the read
    bool succeeds;
  };
  const std::string md5 = "\"" + Md5Hex(whole) + "\"";
  // The cases fail in different ways. "short read" states 20 but delivers 11, and "long read"
  // states 5 but delivers 11. "cut behind a matching length" delivers 7 bytes that match its own
  // header, but 7 differs from the listed size of 11. "MD5 ETag differs" has a body whose digest
  // does not match. The "-2" suffix on the multipart ETag means no digest is compared.
  const Case cases[] = {
      {"complete", "\"e\"", "11", whole, false, true},
      {"short read", "\"e\"", "20", whole, false, false},
      {"long read", "\"e\"", "5", whole, false, false},
      {"stopped", "\"e\"", "11", whole, true, false},
      // A proxy that cuts the content short and rewrites the length to match.
      {"cut behind a matching length", "\"e\"", "7", whole.substr(0, 7), false, false},
      {"MD5 ETag matches", md5, "11", whole, false, true},
      {"MD5 ETag differs", md5, "11", "new c0ntent", false, false},
      // Multipart ETags are no MD5 of the content.
      {"multipart ETag", "\"" + Md5Hex("other") + "-2\"", "11", whole, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh target already holding "old", so a failed case can be seen to leave
    // it in place.
    test::TempDir target;
    writeFile(target / "docs" / "r.txt", "old");
    // The responder captures c by reference, which is valid only for this iteration. It is
    // replaced on the next pass.
    wire->SetResponder([&](const RecordedRequest& r) {
      if (r.Method == "HEAD")
        return ScriptedResponse::Ok({}, {"Content-Length: 11", "ETag: " + c.etag,
                                         "Last-Modified: Wed, 01 Jan 2025 10:00:00 GMT"});
      return ScriptedResponse::Ok(c.body, {"Content-Length: " + c.announced, "ETag: " + c.etag});
    });
    // The progress callback sets the cancel flag from the case, which is how the user stopping
    // during the read is simulated.
    module->OnProgress = [&](int64_t, int64_t, bool& cancel) { cancel = c.cancel; };
    const auto before = wire->Requests().size();

    TQueueItem item = download("base/docs/r.txt", target.path(), "base/");
    // The downloaded length is also compared with this listed size. This is what catches a cut
    // body whose header was rewritten to match.
    item.Size = 11;  // as listed
    std::string error;
    try {
      module->Download(item);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error.empty(), c.succeeds) << error;
    // A failed case must leave "old" in place: the target is replaced only once the whole object
    // has checked out.
    EXPECT_EQ(readFile(target / "docs" / "r.txt"), c.succeeds ? c.body : "old");
    int entries = 0;
    // Exactly one entry in docs/ means no temporary file from the download was left beside the
    // target.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(target / "docs")) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
    // A stopped download is not held to a request count.
    if (!c.cancel) {
      // With the bucket's region known a download is the read, nothing more.
      ASSERT_EQ(wire->Requests().size() - before, 1u);
      EXPECT_EQ(wire->Requests()[before].Method, "GET");
    }
  }
  // The callback still refers to the last loop case. Clearing it stops any later download from
  // calling it.
  module->OnProgress = nullptr;
}

// A read whose connection drops mid-body is sent again; the file then holds the content once,
// and the digest check covers what the repeat delivered.
TEST_F(AmazonTransferTest, ADownloadRepeatedAfterADroppedConnectionReplacesTheTargetWhole) {
  module->Amazon().RecordBucketRegion("photos", "us-east-1");
  // 200000 bytes, so the scripted drop at 70000 falls in the middle of the body.
  const std::string whole(200000, 'x');
  const std::string etag = "ETag: \"" + Md5Hex(whole) + "\"";
  int gets = 0;
  wire->SetResponder([&](const RecordedRequest& r) {
    if (r.Method == "HEAD") return ScriptedResponse::Ok({}, {"Content-Length: 200000", etag});
    auto answer = ScriptedResponse::Ok(whole, {"Content-Length: 200000", etag});
    // Only the first GET is scripted to drop. The repeat delivers the body whole.
    if (++gets == 1) {
      answer.DropAfter = 70000;
      answer.BlockSize = 65536;
    }
    return answer;
  });
  test::TempDir target;
  writeFile(target / "docs" / "r.txt", "old");
  module->Download(download("base/docs/r.txt", target.path(), "base/"));
  // Two GETs means the read was sent once more after the drop.
  EXPECT_EQ(gets, 2);
  // The file equals the body exactly, not the part that arrived before the drop followed by the
  // full repeat.
  EXPECT_EQ(readFile(target / "docs" / "r.txt"), whole);
}

// Objects encrypted with a KMS or customer key carry an ETag that is no MD5 of their content.
TEST_F(AmazonTransferTest, EncryptedObjectsAreNotCheckedAgainstTheirETag) {
  module->Amazon().RecordBucketRegion("photos", "us-east-1");
  // This ETag is the MD5 of other content, so any digest check against it fails. The test shows
  // which answers skip that check.
  const std::string etag = "ETag: \"" + Md5Hex("something else") + "\"";
  // Each answer carries one encryption header. In each case the mismatching ETag is ignored and
  // the data is kept.
  for (const std::string encryption : {"x-amz-server-side-encryption: aws:kms",
                                       "x-amz-server-side-encryption: aws:kms:dsse",
                                       "x-amz-server-side-encryption-customer-algorithm: AES256"}) {
    SCOPED_TRACE(encryption);
    test::TempDir target;
    wire->SetResponder([&](const RecordedRequest& r) {
      if (r.Method == "HEAD") return ScriptedResponse::Ok({}, {"Content-Length: 4", etag, encryption});
      return ScriptedResponse::Ok("data", {etag, encryption});
    });
    EXPECT_NO_THROW(module->Download(download("base/k.txt", target.path(), "base/")));
    EXPECT_EQ(readFile(target / "k.txt"), "data");
  }
  // The service's own key (AES256) keeps the MD5 ETag, which is then checked.
  test::TempDir target;
  // With only "x-amz-server-side-encryption: AES256" the digest is compared. The mismatch throws,
  // and no target file is created.
  wire->SetResponder([&](const RecordedRequest& r) {
    if (r.Method == "HEAD") return ScriptedResponse::Ok({}, {"Content-Length: 4", etag});
    return ScriptedResponse::Ok("data", {etag, "x-amz-server-side-encryption: AES256"});
  });
  EXPECT_THROW(module->Download(download("base/k.txt", target.path(), "base/")), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(target / "k.txt"));
}

TEST_F(AmazonTransferTest, DownloadsLearnTheBucketRegionOnceThenSendOnlyTheRead) {
  // The bucket lives in Frankfurt: a request signed for us-east-1 is refused with its region.
  wire->SetResponder([](const RecordedRequest& r) {
    // A request counts as Frankfurt's only when it is signed for the eu-central-1 scope. Anything
    // else gets the region error.
    const bool frankfurt = r.Header("Authorization").find("/eu-central-1/s3/aws4_request") != std::string::npos;
    if (!frankfurt) return ScriptedResponse::WithStatus(400, "Bad Request", test::S3RegionError("eu-central-1"));
    if (r.Method == "HEAD") return ScriptedResponse::Ok({}, {"Content-Length: 4", "ETag: \"e\""});
    return ScriptedResponse::Ok("data");
  });
  test::TempDir target;

  module->Download(download("base/one.txt", target.path(), "base/"));
  module->Download(download("base/two.txt", target.path(), "base/"));

  EXPECT_EQ(readFile(target / "one.txt"), "data");
  EXPECT_EQ(readFile(target / "two.txt"), "data");
  EXPECT_EQ(module->Amazon().BucketRegion("photos"), "eu-central-1");
  std::vector<std::string> methods;
  for (const auto& r : wire->Requests()) methods.push_back(r.Method);
  // The region probe (refused, naming the region), then per file the read alone.
  EXPECT_EQ(methods, (std::vector<std::string>{"GET", "GET", "GET"}));
  // Every request after the probe is signed for the learnt region.
  for (std::size_t i = 1; i < wire->Requests().size(); ++i)
    EXPECT_NE(wire->Requests()[i].Header("Authorization").find("/eu-central-1/"), std::string::npos) << i;
}

TEST_F(AmazonTransferTest, DownloadsOfMarkersMakeFoldersAndUnsafeKeysWriteNothing) {
  module->Amazon().RecordBucketRegion("photos", "us-east-1");
  wire->SetResponder([](const RecordedRequest& r) {
    if (r.Method == "HEAD") return ScriptedResponse::Ok({}, {"Content-Length: 3", "ETag: \"e\""});
    return ScriptedResponse::Ok("abc");
  });
  test::TempDir outside;
  const auto target = outside / "target";
  std::filesystem::create_directories(target);

  // A key ending with "/" becomes an empty folder under the target, with no request sent.
  module->Download(download("base/a/b/", target, "base/"));
  EXPECT_TRUE(std::filesystem::is_directory(target / "a" / "b"));
  EXPECT_TRUE(std::filesystem::is_empty(target / "a" / "b"));
  EXPECT_TRUE(wire->Requests().empty()) << "a folder marker needs nothing from the service";

  // Each of these keys would write above the target or to an absolute path: "..", an empty segment
  // from "//", a leading "/", or a nested climb. Each throws UnsafeRemotePath before any request.
  for (const std::string key : {"base/../evil.txt", "base//x.txt", "/etc/x", "base/a/../../evil.txt"}) {
    SCOPED_TRACE(key);
    const auto before = wire->Requests().size();
    EXPECT_THROW(module->Download(download(key, target, "base/")), UnsafeRemotePath);
    EXPECT_EQ(wire->Requests().size(), before) << "nothing is asked for an unsafe key";
  }
  // Nothing was written beside the target folder, where the ".." keys point.
  EXPECT_FALSE(std::filesystem::exists(outside / "evil.txt"));
}

}  // namespace
}  // namespace vandrel

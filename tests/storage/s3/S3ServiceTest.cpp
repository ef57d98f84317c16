// S3 behind the service interface, against scripted answers: where each bucket's requests are
// signed and sent, what is learnt once for the whole process, listings in batches, the probe.

#include "storage/s3/S3Service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "storage/PercentEncoding.h"
#include "storage/ScriptedTransport.h"
#include "storage/Stream.h"
#include "storage/s3/AWSS3Errors.h"
#include "store/BuildConfig.h"
#include "support/S3Answers.h"
#include "support/TestStreams.h"

namespace vandrel {
namespace {

bool SignedFor(const RecordedRequest& r, const std::string& region) {
  return r.Header("Authorization").find("/" + region + "/s3/aws4_request") != std::string::npos;
}

// No region learnt by an earlier test.
class S3ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildConfig::ClearOverrides();
    test::UsePublishedS3Hosts();
    BuildConfig::Override("Network", "RetryAttempts", "1");
    S3Service::ForgetBucketRegions();
  }
  void TearDown() override {
    S3Service::ForgetBucketRegions();
    BuildConfig::ClearOverrides();
  }

  // A service over a scripted transport, with `wire` pointing at the transport.
  static std::unique_ptr<S3Service> Make(ScriptedTransport*& wire) {
    auto transport = std::make_unique<ScriptedTransport>();
    wire = transport.get();
    auto service = std::make_unique<S3Service>(std::move(transport));
    ServiceCredentials credentials;
    credentials.User = "AKIDEXAMPLE";
    credentials.Secret = "secret";
    service->SetCredentials(credentials);
    return service;
  }

  static std::vector<RecordedRequest> Only(const ScriptedTransport& wire, const std::string& method) {
    std::vector<RecordedRequest> out;
    for (const auto& r : wire.Requests())
      if (r.Method == method) out.push_back(r);
    return out;
  }
};

// Each bucket's requests go to its region's host, signed for it, whatever bucket came before; a
// region the client's table does not hold is used as the service names it; a bucket whose
// region the service does not name is addressed as the service started (never the host of the
// bucket before it), and its own request tells what is wrong. A region learnt by one service is
// used by the next without asking again.
TEST_F(S3ServiceTest, EveryBucketIsSignedForItsOwnRegionLearntOncePerProcess) {
  enum class Names { InErrorAnswer, InHeader, OnlyToTheWrite, Not, NotMissingBucket };
  struct Case {
    const char* name;
    std::string region;  // where bucket "b" is; "" when the service never names it
    Names names;
    std::string host;    // where the write to "b" goes
    bool writeFails;
  };
  const Case cases[] = {
      {"region of the table, named by the error answer", "eu-central-1", Names::InErrorAnswer,
       "b.s3.eu-central-1.amazonaws.com", false},
      {"region outside the table", "xx-north-9", Names::InErrorAnswer, "b.s3.xx-north-9.amazonaws.com", false},
      {"region named by the header of an answer", "ap-south-1", Names::InHeader, "b.s3.ap-south-1.amazonaws.com",
       false},
      {"region of the start, named by the header", "us-east-1", Names::InHeader, "b.s3.amazonaws.com", false},
      {"listing refused, the write told its region", "eu-central-1", Names::OnlyToTheWrite,
       "b.s3.eu-central-1.amazonaws.com", false},
      {"listing refused, no region named", "", Names::Not, "b.s3.amazonaws.com", false},
      {"no such bucket", "", Names::NotMissingBucket, "b.s3.amazonaws.com", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S3Service::ForgetBucketRegions();
    auto respond = [&](const RecordedRequest& r) {
      // "elsewhere" lives in Paris and says so when asked in another region.
      if (r.Url.find("//elsewhere.") != std::string::npos) {
        if (!SignedFor(r, "eu-west-3"))
          return ScriptedResponse::WithStatus(400, "Bad Request", test::S3RegionError("eu-west-3"));
        return r.Method == "GET" ? ScriptedResponse::Ok(test::S3ListPage({}, false))
                                 : ScriptedResponse::Ok({}, {"ETag: \"e\""});
      }
      if (c.names == Names::NotMissingBucket)
        return ScriptedResponse::WithStatus(404, "Not Found", "<Error><Code>NoSuchBucket</Code></Error>");
      if (c.names == Names::InErrorAnswer && !SignedFor(r, c.region))
        return ScriptedResponse::WithStatus(400, "Bad Request", test::S3RegionError(c.region));
      if (r.Method == "GET") {
        if (c.names == Names::Not || c.names == Names::OnlyToTheWrite)
          return ScriptedResponse::WithStatus(403, "Forbidden", "<Error><Code>AccessDenied</Code></Error>");
        if (c.names == Names::InHeader)
          return ScriptedResponse::Ok(test::S3ListPage({}, false), {"x-amz-bucket-region: " + c.region});
        return ScriptedResponse::Ok(test::S3ListPage({}, false));
      }
      if (c.names == Names::OnlyToTheWrite && !SignedFor(r, c.region))
        return ScriptedResponse::WithStatus(400, "Bad Request", test::S3RegionError(c.region));
      return ScriptedResponse::Ok({}, {"ETag: \"e\""});
    };
    const bool learnt = !c.region.empty();
    const std::string signedRegion = learnt ? c.region : "us-east-1";

    ScriptedTransport* wire = nullptr;
    auto first = Make(wire);
    wire->SetResponder(respond);
    first->CreateFolder("elsewhere", "x/");
    bool failed = false;
    try {
      first->CreateFolder("b", "new/");
    } catch (const EElAWSS3DataStorageError& e) {
      failed = true;
      EXPECT_EQ(e.SupplementaryCode(), 404) << "the write itself reports the missing bucket";
    }
    EXPECT_EQ(failed, c.writeFails);
    auto puts = Only(*wire, "PUT");
    ASSERT_FALSE(puts.empty());
    const RecordedRequest& put = puts.back();
    EXPECT_EQ(put.Url, "https://" + c.host + "/new%2F");
    EXPECT_TRUE(SignedFor(put, signedRegion)) << put.Header("Authorization");
    EXPECT_EQ(first->BucketRegion("b"), c.region);

    // A second service of the process, as the transfer module or the command line.
    ScriptedTransport* secondWire = nullptr;
    auto second = Make(secondWire);
    secondWire->SetResponder(respond);
    try {
      second->CreateFolder("b", "again/");
    } catch (const EElAWSS3DataStorageError&) {
    }
    EXPECT_EQ(Only(*secondWire, "GET").size(), learnt ? 0u : 1u) << "asked once per bucket, not per service";
    ASSERT_EQ(Only(*secondWire, "PUT").size(), 1u);
    EXPECT_TRUE(SignedFor(Only(*secondWire, "PUT")[0], signedRegion));
  }
}

// A bucket made again in another region after its region was learnt: the region the service now
// names replaces the learnt one and the request is sent once more, from the start of its source;
// a source that cannot be read again is not sent twice.
TEST_F(S3ServiceTest, ARegionTheServiceContradictsIsReplacedAndTheRequestSentAgain) {
  ScriptedTransport* wire = nullptr;
  auto service = Make(wire);
  service->RecordBucketRegion("b", "eu-west-1");
  wire->SetResponder([](const RecordedRequest& r) {
    if (!SignedFor(r, "eu-central-1"))
      return ScriptedResponse::WithStatus(400, "Bad Request", test::S3RegionError("eu-central-1"));
    return ScriptedResponse::Ok({}, {"ETag: \"e\""});
  });
  MemoryStream source;
  source.WriteString("hello");
  source.SetPosition(0);
  service->Write("b", "k.txt", source, nullptr);
  auto puts = Only(*wire, "PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_TRUE(SignedFor(puts[1], "eu-central-1"));
  EXPECT_EQ(puts[1].Url, "https://b.s3.eu-central-1.amazonaws.com/k.txt");
  EXPECT_EQ(puts[1].Body, "hello");
  EXPECT_EQ(service->BucketRegion("b"), "eu-central-1");

  service->RecordBucketRegion("b", "eu-west-1");
  test::OneWayStream once("hello");
  const auto before = wire->Requests().size();
  EXPECT_ANY_THROW(service->Write("b", "k.txt", once, nullptr));
  EXPECT_EQ(wire->Requests().size(), before + 1);
}

// A stop while the bucket's region is being asked for stops the write: nothing is sent after it.
TEST_F(S3ServiceTest, AStopDuringTheRegionQuestionStopsTheRequest) {
  ScriptedTransport* wire = nullptr;
  auto service = Make(wire);
  wire->SetResponder([&](const RecordedRequest&) {
    service->Abort();
    return ScriptedResponse::Ok(test::S3ListPage({}, false), {"x-amz-bucket-region: eu-west-1"});
  });
  try {
    service->CreateFolder("b", "new/");
    ADD_FAILURE() << "the write went on";
  } catch (const EElAWSS3DataStorageError& e) {
    EXPECT_EQ(e.ErrorCode(), AWSS3ErrorCodes::Interrupted);
  }
  EXPECT_TRUE(Only(*wire, "PUT").empty());
}

TEST_F(S3ServiceTest, ANewBucketsRegionIsKnownWithoutAsking) {
  ScriptedTransport* wire = nullptr;
  auto service = Make(wire);
  wire->SetResponder([](const RecordedRequest&) { return ScriptedResponse::Ok({}, {"ETag: \"e\""}); });
  service->CreateContainer("fresh", "eu-west-3");
  service->CreateFolder("fresh", "a/");
  ASSERT_EQ(wire->Requests().size(), 2u);
  EXPECT_TRUE(SignedFor(wire->Requests()[1], "eu-west-3"));
  EXPECT_EQ(wire->Requests()[1].Url, "https://fresh.s3.eu-west-3.amazonaws.com/a%2F");
}

// One level, a batch per page of the listing: sub-folders as folders, the folder's own marker
// left out.
TEST_F(S3ServiceTest, ListsOneLevelInABatchPerPage) {
  ScriptedTransport* wire = nullptr;
  auto service = Make(wire);
  wire->Push(ScriptedResponse::Ok(test::S3ListPage({}, false), {"x-amz-bucket-region: us-east-1"}));
  wire->Push(ScriptedResponse::Ok(test::S3ListPage({"f/", "f/a.txt"}, true, "f/a.txt", {"f/sub/"})));
  wire->Push(ScriptedResponse::Ok(test::S3ListPage({"f/b.txt"}, false, {}, {"f/zz/"})));
  std::vector<RemoteListing> batches;
  service->ListFolder("b", "f/", [&](RemoteListing&& batch) { batches.push_back(std::move(batch)); });

  ASSERT_EQ(batches.size(), 2u);
  auto keys = [](const std::vector<RemoteEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.Key + (e.IsFolder ? " (folder)" : ""));
    return out;
  };
  EXPECT_EQ(keys(batches[0].Folders), std::vector<std::string>{"f/sub/ (folder)"});
  EXPECT_EQ(keys(batches[0].Files), std::vector<std::string>{"f/a.txt"});
  EXPECT_EQ(batches[0].Files[0].Size, 1);
  EXPECT_EQ(keys(batches[1].Folders), std::vector<std::string>{"f/zz/ (folder)"});
  EXPECT_EQ(keys(batches[1].Files), std::vector<std::string>{"f/b.txt"});
  EXPECT_NE(wire->Requests()[2].Url.find("marker=f%2Fa.txt"), std::string::npos) << wire->Requests()[2].Url;
}

// The probe asks for a bucket no account holds: "no such bucket" is the expected answer.
TEST_F(S3ServiceTest, ProbeReturnsOnNoSuchBucketAndThrowsAnythingElse) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    int code;  // of what is thrown; 0: returns
  };
  ScriptedResponse unreachable;
  unreachable.ConnectError = 7;
  const Case cases[] = {
      {"no such bucket", ScriptedResponse::WithStatus(404, "Not Found", "<Error><Code>NoSuchBucket</Code></Error>"), 0},
      {"refused", ScriptedResponse::WithStatus(403, "Forbidden", "<Error><Code>InvalidAccessKeyId</Code></Error>"),
       AWSS3ErrorCodes::HTTPRequestFailed},
      {"unreachable", unreachable, 100353},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport* wire = nullptr;
    auto service = Make(wire);
    wire->Push(c.answer);
    int code = 0;
    try {
      service->Probe();
    } catch (const EStormcaskError& e) {
      code = e.ErrorCode();
    }
    EXPECT_EQ(code, c.code);
    ASSERT_EQ(wire->Requests().size(), 1u);
    EXPECT_NE(wire->Requests()[0].Url.find("DBE4A87D"), std::string::npos) << wire->Requests()[0].Url;
  }
}


// --- Renaming: a copy on the service, confirmed, then the original's deletion.

// One bucket "b" of a scripted service, enough for renames: object information, copies whole or
// in parts, deletes. `Refuse` answers a request of its choice with an error instead.
class CopyingBucket {
 public:
  struct Object {
    int64_t size = 0;
    std::string etag;
    std::vector<std::string> headers;  // Content-Type and x-amz-meta-* lines
  };
  std::map<std::string, Object> objects;
  std::function<std::optional<ScriptedResponse>(const RecordedRequest&)> Refuse;
  int64_t sizeSkew = 0;  // added to the size of every copy the bucket makes
  std::vector<std::string> ranges;  // the copied ranges of parts, in order
  std::vector<std::string> initiated;  // the header lines of each multipart start
  bool completed = false, aborted = false;

  ScriptedResponse operator()(const RecordedRequest& r) {
    if (Refuse)
      if (auto refusal = Refuse(r)) return *refusal;
    const std::string prefix = "https://b.s3.amazonaws.com/";
    std::string path = r.Url.substr(prefix.size()), query;
    if (const auto mark = path.find('?'); mark != std::string::npos) {
      query = path.substr(mark + 1);
      path.resize(mark);
    }
    path = PercentDecode(path);
    if (r.Method == "GET" && path.empty())
      return ScriptedResponse::Ok(test::S3ListPage({}, false), {"x-amz-bucket-region: us-east-1"});
    if (r.Method == "HEAD") {
      auto found = objects.find(path);
      if (found == objects.end()) return ScriptedResponse::WithStatus(404, "Not Found");
      std::vector<std::string> headers = found->second.headers;
      headers.push_back("Content-Length: " + std::to_string(found->second.size));
      headers.push_back("ETag: " + found->second.etag);
      return ScriptedResponse::Ok({}, headers);
    }
    const std::string source = r.Header("x-amz-copy-source");
    const std::string sourceKey = source.empty() ? std::string() : PercentDecode(source.substr(std::string("/b/").size()));
    if (r.Method == "PUT" && query.empty() && !source.empty()) {
      Object copy = objects.at(sourceKey);
      copy.size += sizeSkew;
      objects[path] = copy;
      return ScriptedResponse::Ok("<CopyObjectResult><ETag>" + copy.etag + "</ETag></CopyObjectResult>");
    }
    if (r.Method == "POST" && query == "uploads") {
      initiated = r.Headers;
      return ScriptedResponse::Ok("<InitiateMultipartUploadResult><UploadId>u1</UploadId></InitiateMultipartUploadResult>");
    }
    if (r.Method == "PUT" && query.starts_with("partNumber=")) {
      ranges.push_back(r.Header("x-amz-copy-source-range"));
      partsOf_ = sourceKey;
      return ScriptedResponse::Ok("<CopyPartResult><ETag>\"p" + std::to_string(ranges.size()) + "\"</ETag></CopyPartResult>");
    }
    if (r.Method == "POST" && query == "uploadId=u1") {
      completed = true;
      Object copy{objects.at(partsOf_).size + sizeSkew, "\"whole-" + std::to_string(ranges.size()) + "\"", {}};
      objects[path] = copy;
      return ScriptedResponse::Ok("<CompleteMultipartUploadResult><ETag>" + copy.etag +
                                  "</ETag></CompleteMultipartUploadResult>");
    }
    if (r.Method == "DELETE" && query == "uploadId=u1") {
      aborted = true;
      return ScriptedResponse::WithStatus(204, "No Content");
    }
    if (r.Method == "DELETE" && query.empty()) {
      objects.erase(path);
      return ScriptedResponse::WithStatus(204, "No Content");
    }
    return ScriptedResponse::WithStatus(400, "Bad Request", "<Error><Code>Unexpected</Code></Error>");
  }

 private:
  std::string partsOf_;
};

constexpr int64_t kMiB = 1048576;

// Objects from 6 MiB on are copied in parts of 5 MiB (the service's smallest).
class S3RenameTest : public S3ServiceTest {
 protected:
  void SetUp() override {
    S3ServiceTest::SetUp();
    BuildConfig::Override("AmazonS3", "CopyInPartsFrom", std::to_string(6 * kMiB));
    BuildConfig::Override("AmazonS3", "CopyPartSize", std::to_string(5 * kMiB));
  }
};

// The copy keeps the content type and every metadata entry (the security metadata included),
// asks the service to copy only the original it looked at (its ETag), and the original goes only
// after the copy is there; a large object is copied in ranges, part by part with progress.
TEST_F(S3RenameTest, CopiesWholeOrInPartsKeepingMetadataThenDeletesTheOriginal) {
  struct Case {
    const char* name;
    int64_t size;
    std::vector<std::string> ranges;  // of the parts; empty: one copy request
  };
  const Case cases[] = {
      {"small object, one copy", 5, {}},
      {"large object, in parts",
       12 * kMiB,
       {"bytes=0-5242879", "bytes=5242880-10485759", "bytes=10485760-12582911"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport* wire = nullptr;
    auto service = Make(wire);
    CopyingBucket bucket;
    const std::vector<std::string> kept{"Content-Type: text/csv", "x-amz-meta-kormodefsecinfo: c2VjcmV0",
                                        "x-amz-meta-owner: ann"};
    bucket.objects["dir/old.csv"] = {c.size, "\"0123456789abcdef0123456789abcdef\"", kept};
    wire->SetResponder(std::ref(bucket));
    std::vector<int64_t> reported;
    service->RenameFile("b", "dir/old.csv", "new.csv", false, [&](int64_t total, int64_t current, bool&) {
      EXPECT_EQ(total, c.size);
      reported.push_back(current);
    });

    EXPECT_FALSE(bucket.objects.contains("dir/old.csv"));
    ASSERT_TRUE(bucket.objects.contains("dir/new.csv"));
    EXPECT_EQ(bucket.objects["dir/new.csv"].size, c.size);
    EXPECT_EQ(bucket.ranges, c.ranges);
    EXPECT_EQ(reported.back(), c.size);
    auto copies = Only(*wire, "PUT");
    ASSERT_FALSE(copies.empty());
    for (const auto& copy : copies) {
      EXPECT_EQ(PercentDecode(copy.Header("x-amz-copy-source")), "/b/dir/old.csv");
      EXPECT_EQ(copy.Header("x-amz-copy-source-if-match"), "\"0123456789abcdef0123456789abcdef\"");
    }
    if (c.ranges.empty()) {
      EXPECT_EQ(copies[0].Header("x-amz-metadata-directive"), "COPY");
      EXPECT_EQ(bucket.objects["dir/new.csv"].headers, kept);
    } else {
      // A multipart upload takes nothing from its source: the start carries it all.
      EXPECT_EQ(reported.size(), c.ranges.size());
      for (const auto& line : kept)
        EXPECT_NE(std::find(bucket.initiated.begin(), bucket.initiated.end(), line), bucket.initiated.end()) << line;
      EXPECT_TRUE(bucket.completed);
    }
    // The original's deletion is the last request.
    EXPECT_EQ(wire->LastRequest().Method, "DELETE");
    EXPECT_EQ(PercentDecode(wire->LastRequest().Url), "https://b.s3.amazonaws.com/dir/old.csv");
  }
}

// Whatever goes wrong, the original stays as it was and the new name holds no part of a copy:
// a refused copy, a failure reported in a successful answer, a refused or stopped part (the
// multipart upload is aborted), a copy that is not the original's size (removed), a new name
// that is taken (nothing is copied).
TEST_F(S3RenameTest, AFailedRenameKeepsTheOriginalAndLeavesNothingUnderTheNewName) {
  const ScriptedResponse denied =
      ScriptedResponse::WithStatus(403, "Forbidden", "<Error><Code>AccessDenied</Code><Message>no</Message></Error>");
  auto copyRequest = [](const RecordedRequest& r) { return r.Method == "PUT" && r.HasHeader("x-amz-copy-source"); };
  struct Case {
    const char* name;
    int64_t size;
    std::function<std::optional<ScriptedResponse>(const RecordedRequest&)> refuse;
    int64_t skew;
    bool takenName;
    bool stop;
    int code;
  };
  const Case cases[] = {
      {"copy refused", 5,
       [&](const RecordedRequest& r) { return copyRequest(r) ? std::optional(denied) : std::nullopt; }, 0, false,
       false, DataStorageErrorCodes::HTTPRequestFailed},
      {"failure inside a successful answer", 5,
       [&](const RecordedRequest& r) {
         return copyRequest(r) ? std::optional(ScriptedResponse::Ok("<Error><Code>InternalError</Code></Error>"))
                               : std::nullopt;
       },
       0, false, false, DataStorageErrorCodes::HTTPRequestFailed},
      {"second part refused", 12 * kMiB,
       [&](const RecordedRequest& r) {
         return copyRequest(r) && r.Url.find("partNumber=2") != std::string::npos ? std::optional(denied)
                                                                                 : std::nullopt;
       },
       0, false, false, DataStorageErrorCodes::HTTPRequestFailed},
      {"stopped between parts", 12 * kMiB, nullptr, 0, false, true, DataStorageErrorCodes::Interrupted},
      {"copy of another size", 5, nullptr, -1, false, false, DataStorageErrorCodes::CopyNotConfirmed},
      {"new name taken", 5, nullptr, 0, true, false, DataStorageErrorCodes::TargetExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport* wire = nullptr;
    auto service = Make(wire);
    CopyingBucket bucket;
    bucket.objects["old.bin"] = {c.size, "\"0123456789abcdef0123456789abcdef\"", {}};
    if (c.takenName) bucket.objects["new.bin"] = {3, "\"ffffffffffffffffffffffffffffffff\"", {}};
    bucket.Refuse = c.refuse;
    bucket.sizeSkew = c.skew;
    wire->SetResponder(std::ref(bucket));
    try {
      service->RenameFile("b", "old.bin", "new.bin", false, [&](int64_t, int64_t, bool& cancel) { cancel = c.stop; });
      ADD_FAILURE() << "renamed";
    } catch (const EStormcaskError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << e.what();
    }
    ASSERT_TRUE(bucket.objects.contains("old.bin"));
    EXPECT_EQ(bucket.objects["old.bin"].size, c.size);
    if (c.takenName)
      EXPECT_EQ(bucket.objects["new.bin"].size, 3);
    else
      EXPECT_FALSE(bucket.objects.contains("new.bin"));
    if (c.size > 6 * kMiB) {
      EXPECT_TRUE(bucket.aborted);
      EXPECT_FALSE(bucket.completed);
    }
    for (const auto& r : Only(*wire, "DELETE")) EXPECT_EQ(r.Url.find("old.bin"), std::string::npos) << r.Url;
  }
}

// A folder is not renamed by copying, nor is a name that would be a path.
TEST_F(S3ServiceTest, RenameRefusesFoldersAndNamesWithASlashWithoutAsking) {
  ScriptedTransport* wire = nullptr;
  auto service = Make(wire);
  for (const auto& [key, name] : std::vector<std::pair<std::string, std::string>>{
           {"dir/", "other"}, {"a.txt", "x/b.txt"}, {"a.txt", ""}}) {
    SCOPED_TRACE(key + " -> " + name);
    try {
      service->Rename("b", key, name);
      ADD_FAILURE() << "renamed";
    } catch (const EElDataStorageError& e) {
      EXPECT_EQ(e.ErrorCode(), DataStorageErrorCodes::InvalidName);
    }
  }
  EXPECT_TRUE(wire->Requests().empty());
}

}  // namespace
}  // namespace vandrel

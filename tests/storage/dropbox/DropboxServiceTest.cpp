// Dropbox as a CloudService against the fake service: keys below the root without containers,
// listings in batches per page, changes by key, quota, renewed tokens reaching the sink, and
// content in one request or an upload session, downloads whole or in part.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pages/transfer/ServiceFactory.h"
#include "storage/dropbox/DropboxService.h"
#include "store/BuildConfig.h"
#include "support/DropboxServer.h"
#include "support/TestStreams.h"

namespace vandrel {
namespace {

using test::DropboxServer;
using ::testing::ElementsAre;

// Drives DropboxService through its CloudService calls against an in-process fake server, using an
// access token and a refresh token that the fake issued. Keys are paths below the root, with a
// trailing slash for folders. The fake matches paths without regard to case, and the keys handed
// back keep the case the caller used for the folder asked about. DropboxContentTest lowers the
// client's session threshold and chunk size so that sessions can be checked append by append. The
// tests observe the service only through the fake's call counts, recorded appends and stored
// content.
class DropboxServiceTest : public ::testing::Test {
 protected:
  DropboxServiceTest() {
    BuildConfig::ClearOverrides();
    // Overrides from an earlier test are cleared first, then the retry delays are set before the
    // service makes any call, so retried calls in these tests use these values.
    BuildConfig::Override("Network", "RetryBaseDelay", "1");
    BuildConfig::Override("Network", "RetryMaxDelay", "20");
    // The fake is started before the tokens are issued, since it is the fake that issues and later
    // checks them.
    server.StartAsConfiguredService();
    ServiceCredentials credentials;
    credentials.Service = TServiceCode::Dropbox;
    credentials.AccessToken = server.IssueAccessToken();
    credentials.RefreshToken = server.IssueRefreshToken();
    service.SetCredentials(credentials);
  }
  // Clearing again keeps overrides a test sets, such as RetryAttempts, out of the next test.
  ~DropboxServiceTest() override { BuildConfig::ClearOverrides(); }

  // Every key of a folder's listing, batch by batch.
  std::vector<std::vector<std::string>> Batches(const std::string& folder) {
    std::vector<std::vector<std::string>> batches;
    // Each callback call becomes one batch, with folders pushed before files. So a page holding
    // "c.txt" and "Old" comes back as "Old/" then "c.txt".
    service.ListFolder("", folder, [&](RemoteListing&& listing) {
      auto& keys = batches.emplace_back();
      for (const auto& entry : listing.Folders) keys.push_back(entry.Key);
      for (const auto& entry : listing.Files) keys.push_back(entry.Key);
    });
    return batches;
  }

  // Declared before the service, so the server is built before it and destroyed after it.
  DropboxServer server{"app-key", "app-secret"};
  DropboxService service;
};

// The Dropbox code must yield a DropboxService without containers, which is why every call here
// passes an empty container name.
TEST_F(DropboxServiceTest, TheFactoryMakesItForDropbox) {
  const auto made = MakeCloudService(TServiceCode::Dropbox);
  ASSERT_NE(dynamic_cast<DropboxService*>(made.get()), nullptr);
  EXPECT_FALSE(made->Capabilities().Containers);
  EXPECT_TRUE(made->Capabilities().Rename && made->Capabilities().Move && made->Capabilities().Quota);
}

TEST_F(DropboxServiceTest, ListingComesInABatchPerPageWithKeysBelowTheRoot) {
  // With two entries per page, the root's two entries fit one batch. Docs holds four entries
  // (three files and Old), so its listing comes as two batches.
  server.SetPageSize(2);
  server.AddFolder("/Docs/Old");
  for (const char* name : {"/Docs/a.txt", "/Docs/B.txt", "/Docs/c.txt", "/top.txt"}) server.AddFile(name, 7);

  EXPECT_THAT(Batches(""), ElementsAre(ElementsAre("Docs/", "top.txt")));
  // Folders come first within a batch; the key keeps the folder as it was asked for.
  EXPECT_THAT(Batches("docs/"),
              ElementsAre(ElementsAre("docs/a.txt", "docs/B.txt"), ElementsAre("docs/Old/", "docs/c.txt")));

  // Listing the folder as stored and keeping only files gives three entries, each with the added
  // size 7, an id starting "id:" and a set time.
  std::vector<RemoteEntry> files;
  service.ListFolder("", "Docs/", [&](RemoteListing&& listing) {
    for (auto& entry : listing.Files) files.push_back(entry);
  });
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].Size, 7);
  EXPECT_FALSE(files[0].IsFolder);
  EXPECT_EQ(files[0].Id.rfind("id:", 0), 0u);
  EXPECT_NE(files[0].Modified, std::chrono::system_clock::time_point{});
}

TEST_F(DropboxServiceTest, TreeListsEverythingBelowAFolder) {
  server.SetPageSize(3);
  server.AddFile("/Docs/a.txt", 1);
  server.AddFile("/Docs/Sub/Deep/b.txt", 2);
  server.AddFile("/Other/c.txt", 3);

  struct Case {
    std::string Prefix;
    std::vector<std::string> Keys;
  };
  // The empty prefix covers the whole account. Folders made only as parents of an added file, such
  // as Sub and Deep, are listed too. A prefix asked in another case keeps that case, while names
  // below it keep their stored case.
  const Case cases[] = {
      {"Docs/", {"Docs/a.txt", "Docs/Sub/", "Docs/Sub/Deep/", "Docs/Sub/Deep/b.txt"}},
      {"docs/sub/", {"docs/sub/Deep/", "docs/sub/Deep/b.txt"}},
      {"", {"Docs/", "Docs/a.txt", "Docs/Sub/", "Docs/Sub/Deep/", "Docs/Sub/Deep/b.txt", "Other/", "Other/c.txt"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> keys;
    for (const RemoteEntry& entry : service.ListTree("", c.Prefix)) {
      keys.push_back(entry.Key);
      // For every entry, IsFolder must agree with the trailing slash of its key.
      EXPECT_EQ(entry.IsFolder, entry.Key.back() == '/') << entry.Key;
    }
    // Only membership is compared, not the order the tree listing returns.
    EXPECT_THAT(keys, ::testing::UnorderedElementsAreArray(c.Keys)) << c.Prefix;
  }
}

TEST_F(DropboxServiceTest, ChangesAddressItemsByKey) {
  server.AddFile("/Work/Report.txt", 12);
  server.AddFile("/Work/Sub/Inner.txt", 3);
  server.AddFolder("/Archive");

  service.CreateFolder("", "New/Deeper/");
  service.CreateFolder("", "new/deeper/");  // already there: nothing to do
  // The second call, in lower case, left the case from the first call in place.
  EXPECT_EQ(server.DisplayPathOf("/new/deeper"), "/New/Deeper");

  // Rename takes a bare name and Move takes a destination folder key, with "" meaning the root.
  // After these four calls Report.txt sits at Archive/Summary.txt, and Sub with its contents sits
  // at Renamed/.
  service.Rename("", "Work/Report.txt", "Summary.txt");
  service.Rename("", "Work/Sub/", "Renamed");
  service.Move("", "Work/Summary.txt", "Archive/");
  service.Move("", "Work/Renamed/", "");
  EXPECT_EQ(server.DisplayPathOf("/archive/summary.txt"), "/Archive/Summary.txt");
  EXPECT_EQ(server.DisplayPathOf("/renamed/inner.txt"), "/Renamed/Inner.txt");
  EXPECT_EQ(server.DisplayPathOf("/work/report.txt"), "");

  struct Size {
    std::string Key;
    int64_t Expected;
  };
  // SizeOf gives the stored size for a file in either case, and -1 for a folder, a missing key and
  // the empty key.
  for (const Size& c : {Size{"Archive/Summary.txt", 12}, Size{"archive/summary.txt", 12}, Size{"Archive/", -1},
                        Size{"Archive/none.txt", -1}, Size{"", -1}})
    EXPECT_EQ(service.SizeOf("", c.Key), c.Expected) << c.Key;

  service.Delete("", "Renamed/");
  EXPECT_EQ(server.DisplayPathOf("/renamed/inner.txt"), "");
  // A new name that is empty or contains a slash is refused with EElDropboxDataStorageError.
  for (const char* bad : {"", "a/b"}) EXPECT_THROW(service.Rename("", "Archive/", bad), EElDropboxDataStorageError);
  EXPECT_THROW(service.Delete("", ""), EElDropboxDataStorageError);  // never the whole account
}

TEST_F(DropboxServiceTest, QuotaAndProbe) {
  server.AddFile("/a.bin", 1500);
  // Used is the one stored 1500-byte file, and Total is 2147483648, that is 2^31 bytes.
  const RemoteQuota quota = service.Quota();
  EXPECT_EQ(quota.Used, 1500);
  EXPECT_EQ(quota.Total, 2147483648LL);
  EXPECT_NO_THROW(service.Probe());
  // Quota and Probe together made a single get_current_account call.
  EXPECT_EQ(server.Calls("/2/users/get_current_account"), 1);

  // These credentials hold a token the fake never issued and no refresh token, and Probe fails
  // with the server's error.
  ServiceCredentials forged;
  forged.AccessToken = "sl.forged";
  service.SetCredentials(forged);
  EXPECT_THROW(service.Probe(), EElDropboxServerError);
}

TEST_F(DropboxServiceTest, ARenewedTokenReachesTheSink) {
  std::vector<ServiceCredentials> renewed;
  service.SetTokenSink([&](const ServiceCredentials& record) { renewed.push_back(record); });
  // After the token expires, the listing meets the refusal. The test expects exactly one renewal
  // across the listing and Quota, and it expects the sink to receive the token the client then
  // holds.
  server.ExpireAccessToken(service.Client().AccessToken);
  Batches("");
  service.Quota();
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed[0].AccessToken, service.Client().AccessToken);
  EXPECT_EQ(renewed[0].Service, TServiceCode::Dropbox);
}

}  // namespace
}  // namespace vandrel

namespace vandrel {
namespace {

// A content of `size` bytes that differ from one offset to the next.
std::string Pattern(std::size_t size, char seed = 0) {
  std::string content(size, '\0');
  // Byte i is (7i + seed) mod 251. Since 7 and 251 share no factor, any 251 consecutive bytes all
  // differ, and the period of 251 does not divide the 300-byte chunk, so data at a wrong offset
  // shows. With seed 0, byte 3 is 21.
  for (std::size_t i = 0; i < size; ++i) content[i] = char((i * 7 + std::size_t(seed)) % 251);
  return content;
}

// Content transfer with the session threshold and the chunk size lowered, so sessions of several
// appends need only a few kilobytes.
class DropboxContentTest : public DropboxServiceTest {
 protected:
  // From 1000 bytes on, a write goes through a session, and below that it is one request. With
  // 300-byte chunks, 1000 bytes become appends at 0, 300, 600 and 900, the last of 100 bytes.
  static constexpr std::int64_t kThreshold = 1000;
  static constexpr std::int64_t kChunk = 300;

  DropboxContentTest() {
    // Set on the client the service wraps, so these limits hold for every write the fixture makes.
    service.Client().ChunkedUploadThreshold = kThreshold;
    service.Client().ChunkedUploadChunkSize = kChunk;
  }

  void Write(const std::string& key, const std::string& content, const TransferProgressFunc& progress = {}) {
    // The fixture's Write passes a MemoryStream, the source the size table below marks as
    // seekable.
    MemoryStream source(content);
    service.Write("", key, source, progress);
  }
  std::string Read(const std::string& key, ReadAnswer* answer = nullptr) {
    MemoryStream target;
    // The content lands in target. The size, answer length and hash the service reported go to
    // answer when it is asked for.
    const ReadAnswer read = service.Read("", key, target, {});
    if (answer) *answer = read;
    return target.ToString();
  }
  // The offsets and lengths of the appends the service carried out.
  std::vector<std::pair<std::int64_t, std::int64_t>> AppendsMade() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> made;
    // Appends holds every append since the fake started, so callers slice from a count taken
    // before their own write.
    for (const auto& append : server.Appends()) made.emplace_back(append.Offset, append.Length);
    return made;
  }
};

TEST_F(DropboxContentTest, NamesOutsideAsciiRoundTrip) {
  for (const std::string name :
       {"Citt\xC3\xA0 \xC3\xA8 d'\xC3\xA9t\xC3\xA9.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.bin", "smile \xF0\x9F\x98\x80.txt"}) {
    SCOPED_TRACE(name);
    // The folder name, like each file name, lies outside ASCII. The first write creates the file,
    // the second must replace it, and the listing must hand the key back byte for byte.
    const std::string key = "F\xC3\xBCr/" + name;
    const std::string content = Pattern(200, name[0]);
    Write(key, "an older version");
    Write(key, content);  // overwrites
    EXPECT_EQ(server.ContentOf("/" + key), content);

    std::vector<std::string> listed;
    service.ListFolder("", "F\xC3\xBCr/", [&](RemoteListing&& batch) {
      for (const auto& entry : batch.Files) listed.push_back(entry.Key);
    });
    EXPECT_THAT(listed, ::testing::Contains(key));

    ReadAnswer answer;
    EXPECT_EQ(Read(key, &answer), content);
    EXPECT_EQ(answer.Size, 200);
    EXPECT_EQ(answer.AnswerLength, 200);
    EXPECT_EQ(answer.MD5, "");  // the service's content hash is no MD5
  }
}

TEST_F(DropboxContentTest, LargeContentGoesThroughASessionAtTheExactOffsets) {
  struct Case {
    const char* Name;
    std::size_t Size;
    bool Seekable;
    std::vector<std::pair<std::int64_t, std::int64_t>> Appends;  // none: one upload request
  };
  // 999 bytes go as one request and 1000 open a session; 1200 fill four whole chunks. A source
  // that cannot tell its size always goes through a session, even at 700 bytes, and its appends
  // end where the source runs out.
  const Case cases[] = {
      {"empty", 0, true, {}},
      {"one byte below the threshold", 999, true, {}},
      {"at the threshold", 1000, true, {{0, 300}, {300, 300}, {600, 300}, {900, 100}}},
      {"above it, whole chunks", 1200, true, {{0, 300}, {300, 300}, {600, 300}, {900, 300}}},
      {"a source that cannot tell its size", 700, false, {{0, 300}, {300, 300}, {600, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string key = std::string("up/") + c.Name;
    const std::string content = Pattern(c.Size);
    const int uploads = server.Calls("/2/files/upload");
    const int finishes = server.Calls("/2/files/upload_session/finish");
    const std::size_t appendsBefore = server.Appends().size();
    // lastCurrent starts at -1 so that a first report of 0, as in the empty case, passes the
    // non-decreasing check.
    int64_t lastTotal = 0, lastCurrent = -1;
    const TransferProgressFunc progress = [&](int64_t total, int64_t current, bool&) {
      EXPECT_GE(current, lastCurrent);
      lastTotal = total;
      lastCurrent = current;
    };
    if (c.Seekable) {
      Write(key, content, progress);
    } else {
      // OneWayStream gives the service no size to choose the path by.
      test::OneWayStream source(content);
      service.Write("", key, source, progress);
    }
    EXPECT_EQ(server.ContentOf("/" + key), content);
    // Exactly one path per write: one upload request when no appends are expected, otherwise one
    // finish after the appends.
    EXPECT_EQ(server.Calls("/2/files/upload"), uploads + (c.Appends.empty() ? 1 : 0));
    EXPECT_EQ(server.Calls("/2/files/upload_session/finish"), finishes + (c.Appends.empty() ? 0 : 1));
    const auto made = AppendsMade();
    EXPECT_EQ(std::vector(made.begin() + std::ptrdiff_t(appendsBefore), made.end()), c.Appends);
    // The last report must show both total and current at the full size, 0 included.
    EXPECT_EQ(lastTotal, int64_t(c.Size));
    EXPECT_EQ(lastCurrent, int64_t(c.Size));
  }
  // Every session opened in the loop was finished.
  EXPECT_EQ(server.OpenSessions(), 0);
}

TEST_F(DropboxContentTest, AnAppendWhoseAnswerWasLostGoesOnFromTheServicesOffset) {
  for (const int status : {500, 502}) {
    SCOPED_TRACE(status);
    const std::string key = "lost/" + std::to_string(status) + ".bin";
    const std::size_t before = server.Appends().size();
    // The fake applies the first append but answers with an error, so the service repeats it at 0.
    // That repeat is told incorrect_offset with 300 as the place to resume, and the remaining 800
    // of the 1100 bytes go as 300, 300 and 200.
    server.AnswerNextAppendWith(status);  // the first append: carried out, its answer lost
    const std::string content = Pattern(1100, char(status));
    Write(key, content);
    EXPECT_EQ(server.ContentOf("/" + key), content);
    const auto made = AppendsMade();
    // The repeat met "incorrect_offset" and went on from where the service stood: no byte twice.
    EXPECT_EQ(std::vector(made.begin() + std::ptrdiff_t(before), made.end()),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 300}, {300, 300}, {600, 300}, {900, 200}}));
  }
}

TEST_F(DropboxContentTest, AFailedOrStoppedUploadLeavesTheOldFileAsItWas) {
  // With two attempts per call, FailNext(2, 503) refuses every attempt of one request.
  BuildConfig::Override("Network", "RetryAttempts", "2");
  struct Case {
    const char* Name;
    std::size_t Size;
    std::function<void(int64_t current, bool& cancel)> During;  // at each progress report
    std::function<void()> Before;
    int Code;  // of the error raised
  };
  // Every case must raise its code, keep the old content and never finish a session. The first
  // case raises the threshold to 1 << 20 = 1048576 bytes, so its 300000 bytes go as one request,
  // and it is cancelled once 65536 bytes have gone.
  const Case cases[] = {
      {"single upload stopped in its body", 300000, [](int64_t current, bool& cancel) { cancel = current >= 65536; },
       [this] { service.Client().ChunkedUploadThreshold = 1 << 20; }, 129042},
      {"session stopped", 2000, [](int64_t current, bool& cancel) { cancel = current >= 600; }, {}, 129042},
      {"single upload refused on every attempt", 900, {}, [this] { server.FailNext(2, 503); }, 129029},
      {"session refused on its last append", 1000,
       [this](int64_t current, bool&) {
         if (current == 900) server.FailNext(2, 503);  // every attempt of the last append
       },
       {}, 129029},
      {"added where a file is", 10, {}, [this] { service.Client().Overwrite = false; }, 129029},
      // Last: the append it stops may still reach the service after the call returned.
      {"session aborted", 2000, [this](int64_t current, bool&) { if (current >= 600) service.Abort(); }, {}, 129042},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = std::string("/kept/") + c.Name;
    server.AddFileContent(path, "the old content");
    // Reset at the start of each case, since the Before steps of earlier cases change these
    // settings.
    service.Client().Overwrite = true;
    service.Client().ChunkedUploadThreshold = kThreshold;
    if (c.Before) c.Before();
    const int finishes = server.Calls("/2/files/upload_session/finish");
    try {
      Write(path.substr(1), Pattern(c.Size), [&](int64_t, int64_t current, bool& cancel) {
        if (c.During) c.During(current, cancel);
      });
      ADD_FAILURE() << "no error";
    } catch (const EStormcaskError& error) {
      EXPECT_EQ(error.ErrorCode(), c.Code) << error.what();
    }
    EXPECT_EQ(server.ContentOf(path), "the old content");
    EXPECT_EQ(server.Calls("/2/files/upload_session/finish"), finishes);  // a session is never finished
    server.FailNext(0, 0);
  }
  service.Client().Overwrite = true;
}

TEST_F(DropboxContentTest, AStopAskedForOnceTheFileIsStoredChangesNothing) {
  for (const std::size_t size : {500, 1500}) {
    const std::string key = "late/" + std::to_string(size);
    const std::string content = Pattern(size);
    // The cancel is asked for only on the report where current reaches total, after the last byte
    // has gone. Both the single upload (500 bytes) and the session (1500) must then succeed and
    // store the content.
    EXPECT_NO_THROW(Write(key, content, [](int64_t total, int64_t current, bool& cancel) {
      cancel = total > 0 && current == total;
    })) << size;
    EXPECT_EQ(server.ContentOf("/" + key), content) << size;
  }
}

TEST_F(DropboxContentTest, AFileRecordIsWrittenOverOnlyAtTheRevisionItWasReadAt) {
  server.AddFileContent("/u.txt", "first");
  // AcquireObject fills the record with the file's revision. DSRawWriteObject with that record
  // writes only at that revision and then reloads Rev and RawSize from the answer, and the next
  // write depends on that reload.
  const auto record = service.Client().AcquireObject("/u.txt");
  auto& file = dynamic_cast<TElDropboxDataStorageFile&>(*record);
  const std::string firstRev = file.Rev;
  MemoryStream second("second");
  service.Client().DSRawWriteObject(second, {}, {}, &file);
  EXPECT_EQ(server.ContentOf("/u.txt"), "second");
  EXPECT_NE(file.Rev, firstRev);  // reloaded from the answer
  EXPECT_EQ(file.RawSize, 6);

  // Content stored directly in the fake makes a newer revision than the record holds, so the next
  // write at the stale revision is refused.
  server.AddFileContent("/u.txt", "written elsewhere");  // a newer revision
  MemoryStream third("third");
  EXPECT_THROW(service.Client().DSRawWriteObject(third, {}, {}, &file), EElDropboxServerError);
  EXPECT_EQ(server.ContentOf("/u.txt"), "written elsewhere");
}

TEST_F(DropboxContentTest, AnExpiredTokenIsRenewedOnceInTheMiddleOfABatch) {
  std::vector<ServiceCredentials> renewed;
  service.SetTokenSink([&](const ServiceCredentials& record) { renewed.push_back(record); });
  Write("batch/1.txt", Pattern(10));
  // The first write used the original token; expiring it now makes the next request fail with 401.
  server.ExpireAccessToken(service.Client().AccessToken);
  // The session's first request meets the refusal; everything after it uses the new token.
  const std::string big = Pattern(1500), small = Pattern(20);
  Write("batch/2.bin", big);
  Write("batch/3.txt", small);
  EXPECT_EQ(Read("batch/2.bin"), big);
  // One renewal and one token request for the whole batch show that the new token was kept and
  // reused by every later call.
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed[0].AccessToken, service.Client().AccessToken);
  EXPECT_EQ(server.TokenRequestBodies().size(), 1u);
  EXPECT_EQ(server.ContentOf("/batch/3.txt"), small);
}

TEST_F(DropboxContentTest, ThrottledContentCallsAreWaitedOut) {
  server.AddFileContent("/t/read.txt", "to be read");
  // Each case queues one throttling refusal just before its call, so the endpoint sees the refused
  // request plus its repeat.
  const auto throttle = [this] { server.FailNext(1, 429, "too_many_write_operations", "0"); };
  struct Case {
    const char* Endpoint;
    std::function<void()> Call;
    int Calls;  // made to the endpoint, the repeat included
  };
  const Case cases[] = {
      {"/2/files/upload", [&] {
         throttle();
         Write("t/small.txt", "small");
       }, 2},
      {"/2/files/upload_session/start", [&] {
         throttle();
         Write("t/big.bin", Pattern(1000));
       }, 2},
      {"/2/files/upload_session/append_v2",
       [&] {
         // 1000 bytes in 300-byte chunks make four appends. The report at current == 300 follows
         // the first append, so the refusal hits the second, and std::exchange lets it fire only
         // once, which gives 4 + 1 = 5 calls.
         bool once = false;  // the second of four appends meets it
         Write("t/bigger.bin", Pattern(1000), [&](int64_t, int64_t current, bool&) {
           if (current == kChunk && !std::exchange(once, true)) throttle();
         });
       },
       5},
      {"/2/files/download", [&] {
         throttle();
         EXPECT_EQ(Read("t/read.txt"), "to be read");
       }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Endpoint);
    const int before = server.Calls(c.Endpoint);
    c.Call();
    EXPECT_EQ(server.Calls(c.Endpoint), before + c.Calls);
  }
  // After the repeats, each file holds its whole content.
  EXPECT_EQ(server.ContentOf("/t/small.txt"), "small");
  EXPECT_EQ(server.ContentOf("/t/big.bin"), Pattern(1000));
  EXPECT_EQ(server.ContentOf("/t/bigger.bin"), Pattern(1000));
}

TEST_F(DropboxContentTest, DownloadsWholeOrARange) {
  const std::string content = Pattern(500);
  server.AddFileContent("/r/file.bin", content);
  // CreateFile makes an empty file whose record reports a RawSize of 0.
  const auto created = service.Client().CreateFile("/r/empty.bin");
  EXPECT_EQ(dynamic_cast<const TElDropboxDataStorageFile&>(*created).RawSize, 0);
  struct Case {
    std::int64_t Offset, Length;
    std::string Range;  // as sent
    std::string Expected;
  };
  // Offset -1 reads the whole file and sends no Range header. Length -1 reads to the end, giving
  // an open range such as bytes=450-. Otherwise the last byte is offset + length - 1, so 100 and
  // 50 give bytes=100-149.
  const Case cases[] = {
      {-1, -1, "", content},
      {0, 100, "bytes=0-99", content.substr(0, 100)},
      {450, -1, "bytes=450-", content.substr(450)},
      {100, 50, "bytes=100-149", content.substr(100, 50)},
  };
  for (const Case& c : cases) {
    MemoryStream target;
    service.Client().ReadBlock("/r/file.bin", target, c.Offset, c.Length);
    EXPECT_EQ(target.ToString(), c.Expected) << c.Range;
    // DownloadRanges records the Range header of each download, empty when none was sent.
    EXPECT_EQ(server.DownloadRanges().back(), c.Range);
  }

  // An empty file: one report of 0 of 0.
  std::vector<std::pair<int64_t, int64_t>> reports;
  MemoryStream target;
  // An empty file still gets one progress report, with total and current both 0.
  service.Read("", "r/empty.bin", target, [&](int64_t total, int64_t current, bool&) {
    reports.emplace_back(total, current);
  });
  EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  // A missing file surfaces the server's error.
  EXPECT_THROW(Read("r/missing.bin"), EElDropboxServerError);
}


// The properties of a file (its size, time, revision) and of a folder; a missing item fails.
TEST_F(DropboxServiceTest, DetailsOfFilesAndFolders) {
  server.AddFile("/Work/Report.txt", 12);
  const RemoteDetails file = service.Details("", "Work/Report.txt");
  EXPECT_FALSE(file.IsFolder);
  EXPECT_EQ(file.Size, 12);
  EXPECT_NE(file.Modified, std::chrono::system_clock::time_point{});
  // True only if the metadata holds the name with a non-empty value.
  auto has = [](const RemoteDetails& d, const std::string& name) {
    return std::any_of(d.Metadata.begin(), d.Metadata.end(), [&](const auto& e) { return e.first == name && !e.second.empty(); });
  };
  EXPECT_TRUE(has(file, "rev") && has(file, "id"));
  const RemoteDetails folder = service.Details("", "Work/");
  EXPECT_TRUE(folder.IsFolder);
  // A folder reports a size of -1, as SizeOf does.
  EXPECT_EQ(folder.Size, -1);
  // A missing item fails with an error of the common EStormcaskError base.
  EXPECT_THROW(service.Details("", "Work/none.txt"), EStormcaskError);
}

}  // namespace
}  // namespace vandrel

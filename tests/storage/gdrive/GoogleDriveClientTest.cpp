// The Google Drive client against the fake service: listings over every page (an empty one with a
// token included), names with quotes in queries, the access token from the refresh token, retries
// for throttling, changes, resumable uploads cut off and resumed, downloads, progress and cancel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "storage/OAuth2Error.h"
#include "storage/gdrive/GoogleDriveDataStorage.h"
#include "store/BuildConfig.h"
#include "support/GoogleDriveServer.h"
#include "support/TestStreams.h"

namespace vandrel {
namespace {

using test::GoogleDriveServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Tests TElGoogleDriveDataStorage directly against a fake Google Drive server that the fixture
// starts as the service. The storage is given only a refresh token, so its first request fetches
// an access token, and each renewal is recorded in renewed. Items are addressed by id, and the
// empty id stands for the root in calls such as CreateFile and Move. Uploads are checked through
// the Content-Range headers the fake records, in multiples of kUnit. CodeOf turns a raised
// EStormcaskError into its code, so failures sit in case tables beside the expected codes.
constexpr std::int64_t kUnit = GoogleDriveServer::kChunkUnit;

// `size` bytes that differ from one position to the next, so a misplaced byte shows.
std::string Content(std::int64_t size) {
  std::string content(static_cast<std::size_t>(size), '\0');
  // Byte i is the low eight bits of 7i + i/251. 7i alone would repeat every 256 bytes, so the
  // i/251 term shifts the pattern and makes a chunk sent a whole unit off show. For example, i =
  // 300 gives (2100 + 1) & 0xff = 53.
  for (std::int64_t i = 0; i < size; ++i) content[static_cast<std::size_t>(i)] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return content;
}

std::string Range(std::int64_t first, std::int64_t last, std::int64_t total) {
  // The Content-Range form the fake records: Range(0, 99, 500) gives "bytes 0-99/500".
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}

// Runs `operation` and returns the error code it raised (0: none).
int CodeOf(const std::function<void()>& operation, std::string* message = nullptr) {
  // message receives what() only when an error is raised; with no error the result is 0.
  try {
    operation();
  } catch (const EStormcaskError& error) {
    if (message) *message = error.what();
    return error.ErrorCode();
  }
  return 0;
}

class GoogleDriveClientTest : public ::testing::Test {
 protected:
  GoogleDriveClientTest() {
    server.StartAsTheService();
    // Only a refresh token is set, so the first request must fetch an access token.
    storage.RefreshToken = server.IssueRefreshToken();
    // Each renewal is recorded so tests can count renewals and check what they carried.
    storage.OnTokenRenewed = [this](const ServiceCredentials& record) { renewed.push_back(record); };
  }
  ~GoogleDriveClientTest() override { BuildConfig::ClearOverrides(); }

  std::vector<std::string> Names(const std::string& folderId) {
    TElDataStorageObjectList list;
    storage.ListObjects(folderId, list);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < list.Count(); ++i)
      names.push_back(static_cast<TElGoogleDriveDataStorageObject*>(list[i])->name);
    return names;
  }

  std::unique_ptr<TElGoogleDriveFile> File(const std::string& id) {
    auto record = storage.AcquireObject(id);
    // The base record's ownership moves into a pointer typed as a file.
    return std::unique_ptr<TElGoogleDriveFile>(dynamic_cast<TElGoogleDriveFile*>(record.release()));
  }

  // Uploads `content` as a new file "up.bin" of the root; the new file's id.
  std::string Upload(const std::string& content, const TSBDataStorageProgressFunc& progress = {}) {
    // Write fills in the id of the record CreateFile made; empty content instead gets its id from
    // FinishEmptySession.
    auto file = storage.CreateFile("", "up.bin");
    MemoryStream source(content);
    storage.Write(*file, source, progress);
    return file->id;
  }

  GoogleDriveServer server{"client-id", "client-secret"};
  // The storage is built from a pointer to http, and http is declared first so it is built before
  // the storage and destroyed after it.
  TElHTTPSClient http;
  TElGoogleDriveDataStorage storage{&http};
  std::vector<ServiceCredentials> renewed;
};

TEST_F(GoogleDriveClientTest, ListingFollowsEveryPageAnEmptyOneWithATokenIncluded) {
  const std::string docs = server.AddFolder("", "Docs");
  server.AddFolder(docs, "Old");
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) server.AddFile(docs, name, "x");
  server.AddFile("", "top.txt", "x");

  struct Case {
    std::size_t MaxPage;
    bool EmptyFirst;
  };
  // MaxPage 0 leaves the page size to the fake. EmptyFirst makes the first page empty while still
  // giving a next-page token, which the listing must follow rather than stop at.
  for (const Case c : {Case{0, false}, Case{2, false}, Case{2, true}, Case{0, true}}) {
    SCOPED_TRACE(testing::Message() << "max page " << c.MaxPage << ", empty first page " << c.EmptyFirst);
    server.SetMaxPageSize(c.MaxPage);
    server.SetEmptyFirstPage(c.EmptyFirst);
    EXPECT_THAT(Names(docs), ElementsAre("Old", "a.txt", "b.txt", "c.txt", "d.txt", "e.txt"));
    EXPECT_THAT(Names(""), ElementsAre("Docs", "top.txt"));
  }
  // Every listing asks for the service's largest page, not its default of 100.
  for (const int asked : server.PageSizes()) EXPECT_EQ(asked, 1000);

  // A page size of the caller's fetches that one page and hands back the token of the next.
  server.SetMaxPageSize(0);
  server.SetEmptyFirstPage(false);
  TElGoogleDriveListParams params;
  params.Query = GoogleDriveChildrenQuery(docs);
  // With the caller's PageSize, DSList fetches one page of 4 of Docs' six children and leaves the
  // next token in params.
  params.PageSize = 4;
  TElDataStorageObjectList list;
  storage.DSList(&params, list);
  EXPECT_EQ(list.Count(), 4u);
  EXPECT_FALSE(params.NextPageToken.empty());
}

TEST_F(GoogleDriveClientTest, NamesWithQuotesAndBackslashesAreFoundAndCannotBendTheQuery) {
  // Quotes and backslashes are escaped with a backslash inside single quotes, so "it's" becomes
  // 'it\'s' and one backslash becomes two.
  EXPECT_EQ(GoogleDriveQueryString("it's a \\ test"), "'it\\'s a \\\\ test'");
  // The third name would widen the query if its quotes were not escaped; each lookup must find
  // exactly its own file.
  const std::vector<std::string> names{"it's", "back\\slash", "' or name != '", "say \"hi\"", "\\'"};
  for (const std::string& name : names) server.AddFile("", name, name);
  server.AddFile("", "other", "other");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TElGoogleDriveListParams params;
    params.Query = GoogleDriveChildrenQuery("root", name);
    TElDataStorageObjectList list;
    storage.DSList(&params, list);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(static_cast<TElGoogleDriveDataStorageObject*>(list[0])->name, name);
  }
}

TEST_F(GoogleDriveClientTest, TheAccessTokenComesFromTheRefreshTokenAndIsRenewedOnceOn401) {
  // The first call makes one token request, and the sink record carries the service code, both
  // tokens and a future expiry.
  storage.AcquireObject();
  ASSERT_EQ(server.TokenRequests(), 1);
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed[0].Service, TServiceCode::GoogleDrive);
  EXPECT_EQ(renewed[0].RefreshToken, storage.RefreshToken);
  EXPECT_EQ(renewed[0].AccessToken, storage.AccessToken);
  EXPECT_GT(renewed[0].Expires, std::chrono::system_clock::now());

  storage.AcquireObject();
  EXPECT_EQ(server.TokenRequests(), 1);  // the token is kept while it is good

  // The expired token is refused with 401 and renewed once, and the call is repeated, so it still
  // returns the root.
  server.ExpireAccessToken(storage.AccessToken);
  const std::string before = storage.AccessToken;
  EXPECT_EQ(storage.AcquireObject()->id, GoogleDriveServer::kRootId);
  EXPECT_EQ(server.TokenRequests(), 2);
  EXPECT_NE(storage.AccessToken, before);
  EXPECT_EQ(renewed.size(), 2u);
}

TEST_F(GoogleDriveClientTest, ARefusedRefreshTokenOrClientSurfacesAsTheServersOAuthError) {
  struct Case {
    std::string RefreshToken, ClientSecret, Error;
  };
  // A revoked refresh token and a wrong client secret each fail the token request, and the error
  // carries the OAuth error name from the fake's answer.
  for (const Case& c : {Case{"1//revoked", "", "invalid_grant"}, Case{storage.RefreshToken, "wrong", "invalid_client"}}) {
    SCOPED_TRACE(c.Error);
    TElGoogleDriveDataStorage client(&http);
    client.RefreshToken = c.RefreshToken;
    client.ClientSecret = c.ClientSecret;
    try {
      client.GetAccountInfo();
      ADD_FAILURE() << "no error";
    } catch (const EElOAuth2ServerError& error) {
      EXPECT_EQ(error.ErrorName(), c.Error);
    }
  }
}

TEST_F(GoogleDriveClientTest, ThrottlingIsWaitedOutAndChangesRepeatedOnlyWhereSafe) {
  struct Case {
    int Status;
    std::string Reason;
    bool ChangeRepeated;  // a new folder is asked for again
  };
  // A 403 with a rate-limit reason, and a 429, are waited out even when creating a folder. A 503
  // on the creation is not repeated and surfaces as backendError, while two 503s before a read are
  // waited out.
  const Case cases[] = {{403, "rateLimitExceeded", true}, {403, "userRateLimitExceeded", true},
                        {429, "", true}, {503, "", false}};
  storage.AcquireObject();  // the token is in hand
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Status) + " " + c.Reason);
    server.FailNext(2, c.Status, c.Reason);
    EXPECT_EQ(storage.AcquireObject()->id, GoogleDriveServer::kRootId);

    // The item count shows whether the creation reached the fake once or not at all.
    const std::size_t items = server.ItemCount();
    server.FailNext(1, c.Status, c.Reason);
    if (c.ChangeRepeated) {
      EXPECT_EQ(storage.CreateFolder("", "made")->name, "made");
      EXPECT_EQ(server.ItemCount(), items + 1);
    } else {
      try {
        storage.CreateFolder("", "made");
        ADD_FAILURE() << "no error";
      } catch (const EElGoogleDriveServerError& error) {
        EXPECT_EQ(error.StatusCode(), c.Status);
        EXPECT_EQ(error.Code(), "backendError");
      }
      EXPECT_EQ(server.ItemCount(), items);
    }
  }
}

TEST_F(GoogleDriveClientTest, ServiceErrorsCarryTheReasonAndText) {
  try {
    storage.AcquireObject("nothing");
    ADD_FAILURE() << "no error";
  } catch (const EElGoogleDriveServerError& error) {
    EXPECT_EQ(error.ErrorCode(), 129072);
    EXPECT_EQ(error.StatusCode(), 404);
    EXPECT_EQ(error.Code(), "notFound");
    EXPECT_EQ(error.Domain(), "global");
    // The message joins a fixed heading, the reason and the description with \r\n.
    EXPECT_STREQ(error.what(),
                 "Google Drive server reports the following error.\r\nCode: notFound\r\nDescription: File not found: "
                 "nothing.");
  }
}

TEST_F(GoogleDriveClientTest, RenameAndMoveChangeTheItemAndTheRecord) {
  const std::string from = server.AddFolder("", "From");
  const std::string to = server.AddFolder("", "To");
  const std::string id = server.AddFile(from, "a.txt", "a");
  auto record = storage.AcquireObject(id);

  storage.Rename(*record, "b.txt");
  EXPECT_EQ(record->name, "b.txt");
  EXPECT_EQ(server.NameOf(id), "b.txt");
  const int patches = server.Calls("PATCH /drive/v3/files/" + id);
  // A rename to the name the record already has sends no PATCH.
  storage.Rename(*record, "b.txt");
  EXPECT_EQ(server.Calls("PATCH /drive/v3/files/" + id), patches);  // the same name sends nothing

  storage.Move(*record, to);
  EXPECT_THAT(server.ParentsOf(id), ElementsAre(to));
  EXPECT_THAT(record->parents, ElementsAre(to));
  // Moving to the empty id puts the item back in the root.
  storage.Move(*record, "");
  EXPECT_THAT(server.ParentsOf(id), ElementsAre(GoogleDriveServer::kRootId));

  storage.Delete(*record);
  EXPECT_FALSE(server.Exists(id));
}

TEST_F(GoogleDriveClientTest, UploadsGoWholeBelowTheThresholdAndInChunksFromIt) {
  storage.SetChunkedUploadChunkSize(kUnit);
  // One-unit chunks with a two-unit threshold: sizes below 2 units go as one request, recorded as
  // an empty range. From 2 units on, every chunk carries a range, and t + 5 ends with a 5-byte
  // chunk from t to t + 4.
  storage.SetChunkedUploadThreshold(2 * kUnit);
  struct Case {
    std::int64_t Size;
    std::vector<std::string> Ranges;
  };
  const std::int64_t t = 2 * kUnit;
  const Case cases[] = {
      {1000, {""}},
      {t - 1, {""}},
      {t, {Range(0, kUnit - 1, t), Range(kUnit, t - 1, t)}},
      {t + 5, {Range(0, kUnit - 1, t + 5), Range(kUnit, t - 1, t + 5), Range(t, t + 4, t + 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    const std::size_t before = server.ContentRanges().size();
    const std::string content = Content(c.Size);
    const std::string id = Upload(content);
    EXPECT_EQ(server.ContentOf(id), content);
    const auto ranges = server.ContentRanges();
    EXPECT_THAT(std::vector<std::string>(ranges.begin() + before, ranges.end()), ElementsAreArray(c.Ranges));
  }
}

TEST_F(GoogleDriveClientTest, AnInterruptedChunkGoesOnFromWhatTheSessionConfirms) {
  storage.SetChunkedUploadChunkSize(2 * kUnit);
  storage.SetChunkedUploadThreshold(2 * kUnit);
  // Two-unit chunks over 3 units + 100 bytes: an undisturbed upload sends 0 to 2u-1 and then 2u to
  // the end.
  const std::int64_t total = 3 * kUnit + 100;
  struct Case {
    std::string Name;
    std::function<void()> Arrange;
    std::vector<std::string> Ranges;
  };
  const Case cases[] = {
      {"dropped after one unit was kept", [&] { server.DropNextChunk(kUnit + 5); },
       {Range(0, 2 * kUnit - 1, total), "bytes */" + std::to_string(total), Range(kUnit, 3 * kUnit - 1, total),
        Range(3 * kUnit, total - 1, total)}},
      {"dropped with nothing kept", [&] { server.DropNextChunk(100); },
       {Range(0, 2 * kUnit - 1, total), "bytes */" + std::to_string(total), Range(0, 2 * kUnit - 1, total),
        Range(2 * kUnit, total - 1, total)}},
      {"the final chunk's answer lost", [&] { server.DropNextChunk(total, 1); },
       {Range(0, 2 * kUnit - 1, total), Range(2 * kUnit, total - 1, total), "bytes */" + std::to_string(total)}},
      {"answered 503", [&] { server.FailNext(1, 503); },
       {Range(0, 2 * kUnit - 1, total), "bytes */" + std::to_string(total), Range(0, 2 * kUnit - 1, total),
        Range(2 * kUnit, total - 1, total)}},
  };
  const std::string content = Content(total);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto file = storage.CreateFile("", "big.bin");
    const std::size_t before = server.ContentRanges().size();
    c.Arrange();
    MemoryStream source(content);
    storage.Write(*file, source);
    EXPECT_EQ(server.ContentOf(file->id), content);
    EXPECT_EQ(file->size, total);
    // A finished upload leaves no session URL in the record.
    EXPECT_TRUE(file->UploadSessionURL.empty());
    const auto ranges = server.ContentRanges();
    EXPECT_THAT(std::vector<std::string>(ranges.begin() + before, ranges.end()), ElementsAreArray(c.Ranges));
  }
}

TEST_F(GoogleDriveClientTest, AStoppedOrFailedUploadLeavesTheOldContentAndNoNewFile) {
  storage.SetChunkedUploadChunkSize(kUnit);
  storage.SetChunkedUploadThreshold(kUnit);
  const std::string id = server.AddFile("", "keep.txt", "old content");
  const std::string content = Content(3 * kUnit);
  // Cancels on the first report past half the total.
  const auto cancelHalfway = [](TSBDataStorageOperation, std::int64_t total, std::int64_t current, bool& cancel) {
    cancel = current > total / 2;
  };
  struct Case {
    std::string Name;
    std::function<void()> Arrange;
    TSBDataStorageProgressFunc Progress;
    int Code;
  };
  // A cancel and a refusal must each fail with the given code, leave keep.txt's old content, add
  // no item and leave no session open.
  const Case cases[] = {
      {"stopped", [] {}, cancelHalfway, 129042},
      {"refused", [&] { server.FailNext(1, 403, "insufficientFilePermissions"); }, {}, 129072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::size_t items = server.ItemCount();
    // An existing file's new content, and a new file.
    auto existing = File(id);
    c.Arrange();
    MemoryStream source(content);
    EXPECT_EQ(CodeOf([&] { storage.Write(*existing, source, c.Progress); }), c.Code);
    EXPECT_EQ(server.ContentOf(id), "old content");
    // The new record exists only on the client, so a failed first write must not leave an item
    // behind.
    auto fresh = storage.CreateFile("", "new.bin");
    c.Arrange();
    MemoryStream again(content);
    EXPECT_EQ(CodeOf([&] { storage.Write(*fresh, again, c.Progress); }), c.Code);
    EXPECT_EQ(server.ItemCount(), items);
    EXPECT_EQ(server.OpenSessions(), 0u);  // both sessions were cancelled
  }
}

TEST_F(GoogleDriveClientTest, AnEmptyUploadSendsNoContentUntilItsSessionIsFinished) {
  auto file = storage.CreateFile("", "empty.txt");
  MemoryStream empty;
  // An empty source sends no content and leaves the record without an id until FinishEmptySession
  // creates the file.
  storage.Write(*file, empty);
  EXPECT_TRUE(server.ContentRanges().empty());
  EXPECT_TRUE(file->id.empty());
  storage.FinishEmptySession(*file);
  ASSERT_FALSE(file->id.empty());
  EXPECT_TRUE(server.Exists(file->id));
  EXPECT_EQ(file->size, 0);
}

TEST_F(GoogleDriveClientTest, DownloadsWholeOrByRangeWithProgressAndCancel) {
  const std::string content = Content(100000);
  auto file = File(server.AddFile("", "data.bin", content));
  struct Case {
    std::int64_t Offset, Length;
    std::string Expected;
  };
  // The whole file, ten bytes from offset 5, and the last ten bytes of 100000.
  const Case cases[] = {{-1, -1, content}, {5, 10, content.substr(5, 10)}, {99990, -1, content.substr(99990)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + "+" + std::to_string(c.Length));
    MemoryStream target;
    std::int64_t lastTotal = -1, lastCurrent = -1;
    storage.ReadObject(*file, target, c.Offset, c.Length,
                       [&](TSBDataStorageOperation, std::int64_t total, std::int64_t current, bool&) {
                         lastTotal = total;
                         lastCurrent = current;
                       });
    EXPECT_EQ(target.ToString(), c.Expected);
    // Progress counts only the part read, so total is the requested length, not the file's size.
    EXPECT_EQ(lastTotal, static_cast<std::int64_t>(c.Expected.size()));
    EXPECT_EQ(lastCurrent, lastTotal);
    EXPECT_EQ(storage.LastReadLength(), static_cast<std::int64_t>(c.Expected.size()));
  }

  MemoryStream target;
  // Cancelling on the first report ends the read with an error.
  EXPECT_EQ(CodeOf([&] {
              storage.ReadObject(*file, target, -1, -1,
                                 [](TSBDataStorageOperation, std::int64_t, std::int64_t, bool& cancel) { cancel = true; });
            }),
            129042);
}

TEST_F(GoogleDriveClientTest, FaultsFoundBeforeAnyRequestCarryTheClientsCodes) {
  auto folder = storage.AcquireObject(server.AddFolder("", "F"));
  auto document = storage.AcquireObject(server.AddFile("", "Doc", "", "application/vnd.google-apps.document"));
  // Requests for both items are counted before the cases run, so the check at the end shows that
  // no case sent one.
  const int requests = server.Calls("GET /drive/v3/files/" + folder->id) + server.Calls("GET /drive/v3/files/" + document->id);
  MemoryStream stream;
  struct Case {
    std::string Name;
    std::function<void()> Operation;
    int Code;
    std::string Message;
  };
  // Each case fails on the client's own checks with the given code and message.
  const Case cases[] = {
      {"read a folder", [&] { storage.ReadObject(*folder, stream); }, 129074, "Cannot read from a folder object"},
      {"read a document", [&] { storage.ReadObject(*document, stream); }, 129074,
       "Cannot read from a Google document object; use export instead"},
      {"write a folder", [&] { storage.DSRawWriteObject(stream, {}, {}, folder.get()); }, 129074,
       "Cannot write to a folder object"},
      {"chunk size off the unit", [&] { storage.SetChunkedUploadChunkSize(kUnit + 1); }, 129030,
       "Upload chunk size must be at least and a multiple of 262144 bytes (256KB)"},
      {"threshold below the chunk size", [&] { storage.SetChunkedUploadThreshold(kUnit); }, 129030,
       "Chunked upload threshold must be at least 262144 bytes (256KB) and cannot be less then the chunk size"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(CodeOf(c.Operation, &message), c.Code) << c.Name;
    EXPECT_EQ(message, c.Message) << c.Name;
  }
  EXPECT_EQ(server.Calls("GET /drive/v3/files/" + folder->id) + server.Calls("GET /drive/v3/files/" + document->id),
            requests);
}

TEST_F(GoogleDriveClientTest, AccountInformationAndQuota) {
  server.AddFile("", "a", std::string(1234, 'a'));
  const auto account = storage.GetAccountInfo();
  EXPECT_EQ(account->Name, "Test User");
  EXPECT_EQ(account->PermissionID, "perm-1");
  EXPECT_EQ(account->QuotaLimit, 16106127360LL);
  // QuotaUsage equals the one stored 1234-byte file.
  EXPECT_EQ(account->QuotaUsage, 1234);
  EXPECT_EQ(account->maxUploadSize, 5242880000000LL);
}

}  // namespace
}  // namespace vandrel

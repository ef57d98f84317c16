// The Dropbox client against the fake service: listings over several pages, names outside ASCII,
// the access token renewed from the refresh token, throttling waited out, and the service's errors
// as the client's codes and texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <typeinfo>
#include <string>
#include <thread>
#include <vector>

#include "storage/HTTPSClient.h"
#include "storage/OAuth2Error.h"
#include "storage/dropbox/DropboxDataStorage.h"
#include "store/BuildConfig.h"
#include "support/DropboxServer.h"

namespace vandrel {
namespace {

using test::DropboxServer;
using ::testing::Contains;

// Each test gets a fresh fake service, a storage bound to the `http` transport, and tokens the
// service itself issued, so later tests can make those tokens expire or be refused. Every renewed
// record the storage reports is appended to `renewed`, which lets tests count renewals.
class DropboxClientTest : public ::testing::Test {
 protected:
  DropboxClientTest() {
    // Overrides are cleared before any are set and cleared again in the destructor. Without that,
    // a setting made inside one test, such as RetryAttempts or RetryMaxDelay, would carry over
    // into the next.
    BuildConfig::ClearOverrides();
    // Small retry delays keep the tests that wait out throttling fast. RetryMaxDelay stays above
    // the base so repeats still happen.
    BuildConfig::Override("Network", "RetryBaseDelay", "1");
    BuildConfig::Override("Network", "RetryMaxDelay", "20");
    // The service is started before the tokens are issued because the tokens are asked of it.
    server.StartAsConfiguredService();
    storage.AccessToken = server.IssueAccessToken();
    storage.RefreshToken = server.IssueRefreshToken();
    storage.OnTokenRenewed = [this](const ServiceCredentials& record) { renewed.push_back(record); };
  }
  ~DropboxClientTest() override { BuildConfig::ClearOverrides(); }

  // The displayed paths of a listing, in the service's order.
  std::vector<std::string> Listed(const std::string& folder) {
    // The reference `dynamic_cast` throws `std::bad_cast` for any entry that is not a Dropbox
    // file-system object. That fails the test instead of reading a wrong type.
    TElDataStorageObjectList list;
    storage.List(folder, list);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < list.Count(); ++i)
      paths.push_back(dynamic_cast<TElDropboxDataStorageFileSystemObject&>(*list[i]).PathDisplay);
    return paths;
  }

  DropboxServer server{"app-key", "app-secret"};
  // `http` is declared before `storage`, which is given its address, so it is built first and
  // destroyed after the storage.
  TElHTTPSClient http;
  TElDropboxDataStorage storage{&http};
  std::vector<ServiceCredentials> renewed;
};

TEST_F(DropboxClientTest, ListingFollowsTheCursorOverEveryPage) {
  // With pages of 2, the five entries under "/Docs" (four files and "Old") arrive as 2, 2 and 1.
  // That is one `list_folder` call plus the two `continue` calls counted at the end of this test.
  server.SetPageSize(2);
  server.AddFolder("/Docs/Old");
  for (const char* name : {"/Docs/a.txt", "/Docs/b.txt", "/Docs/c.txt", "/Docs/d.txt", "/top.txt"})
    server.AddFile(name, 10);

  struct Case {
    std::string Folder;
    std::vector<std::string> Expected;
  };
  // "/docs/old" in lower case still names the folder "/Docs/Old", which is listed as empty. "/"
  // and "" both list the two top-level entries.
  const Case cases[] = {
      {"/Docs", {"/Docs/a.txt", "/Docs/b.txt", "/Docs/c.txt", "/Docs/d.txt", "/Docs/Old"}},
      {"/", {"/Docs", "/top.txt"}},  // the root is asked for as ""
      {"", {"/Docs", "/top.txt"}},
      {"/docs/old", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Listed(c.Folder), c.Expected) << c.Folder;
  // Only "/Docs" needs more than one page. The root holds two entries and "Old" none, so neither
  // adds a `continue` call.
  EXPECT_EQ(server.Calls("/2/files/list_folder/continue"), 2);  // pages 2 and 3 of "/Docs"

  // The maximum is looked at between pages: 3 asked, the second page of 2 taken whole.
  TElDropboxListParams params;
  params.Identifier = "/Docs";
  // Traced: the first page brings 2 entries, fewer than 3, so a second page is fetched. Its 2
  // entries are all kept, giving 4, and no third page is asked for.
  params.MaxEntries = 3;
  TElDataStorageObjectList list;
  storage.DSList(&params, list);
  EXPECT_EQ(list.Count(), 4u);
}

TEST_F(DropboxClientTest, ListedRecordsCarryTheMetadata) {
  server.AddFolder("/Photos");
  // A size above the 32-bit range checks that the size survives as a 64-bit value.
  server.AddFile("/Photos/Beach.JPG", 5000000000LL);
  TElDataStorageObjectList list;
  // The listing is asked for in lower case, yet the record keeps the display case the service
  // stored.
  storage.List("/photos", list);
  ASSERT_EQ(list.Count(), 1u);
  const auto* file = dynamic_cast<const TElDropboxDataStorageFile*>(list[0]);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Name, "Beach.JPG");
  EXPECT_EQ(file->ObjectID, "Beach.JPG");
  EXPECT_EQ(file->PathLower, "/photos/beach.jpg");
  EXPECT_EQ(file->PathDisplay, "/Photos/Beach.JPG");
  EXPECT_EQ(file->RawSize, 5000000000LL);
  EXPECT_FALSE(file->Rev.empty());
  EXPECT_EQ(file->ID.rfind("id:", 0), 0u);
  // The modification time is the one the fake service gives its files.
  EXPECT_EQ(file->ServerModified, ParseIso8601("2026-11-02T08:15:31Z"));

  auto folder = storage.AcquireObject("/PHOTOS");
  EXPECT_NE(dynamic_cast<TElDropboxDataStorageFolder*>(folder.get()), nullptr);
  EXPECT_EQ(folder->PathDisplay, "/Photos");

  // Root records for "" and "/" are expected to be built without a `get_metadata` request, which
  // the unchanged call count checks.
  const int before = server.Calls("/2/files/get_metadata");
  for (const char* root : {"", "/"}) {
    auto record = storage.AcquireObject(root);
    EXPECT_NE(dynamic_cast<TElDropboxDataStorageRootFolder*>(record.get()), nullptr);
    EXPECT_EQ(record->Name, "Dropbox");
    EXPECT_EQ(record->PathLower, "/");
  }
  EXPECT_EQ(server.Calls("/2/files/get_metadata"), before);
}

TEST_F(DropboxClientTest, NamesOutsideAsciiSurviveCreateListAndMove) {
  // The names mix two-, three- and four-byte UTF-8 sequences, so each encoded length is sent and
  // read back.
  for (const std::string name : {"Citt\xC3\xA0 \xC3\x89t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                 "smile \xF0\x9F\x98\x80"}) {
    SCOPED_TRACE(name);
    auto folder = storage.CreateFolder("/" + name);
    EXPECT_EQ(folder->Name, name);
    EXPECT_THAT(Listed("/"), Contains("/" + name));
    storage.Move("/" + name, "/Moved/" + name);
    EXPECT_THAT(Listed("/Moved"), Contains("/Moved/" + name));
    // An empty display path means the old entry no longer exists after the move.
    EXPECT_EQ(server.DisplayPathOf("/" + name), "");
  }
}

TEST_F(DropboxClientTest, RenameAndMoveGiveTheEntryItsNewPath) {
  struct Case {
    std::string From, To;
  };
  // The cases run in order, each acting on what the one before left: the summary renamed first is
  // moved next, then addressed in lower case, and the folder moves with "Keep.txt" still inside.
  const Case cases[] = {
      {"/Work/Report.txt", "/Work/Summary.txt"},  // rename in its folder
      {"/Work/Summary.txt", "/Archive/Summary.txt"},  // move to another folder
      {"/archive/summary.txt", "/Archive/SUMMARY.txt"},  // a change of case only
      {"/Work", "/Archive/Work"},  // a folder with what it holds
  };
  server.AddFile("/Work/Report.txt", 3);
  server.AddFile("/Work/Keep.txt", 4);
  server.AddFolder("/Archive");
  for (const Case& c : cases) {
    storage.Move(c.From, c.To);
    EXPECT_EQ(server.DisplayPathOf(c.To), c.To) << c.From;
  }
  EXPECT_EQ(server.DisplayPathOf("/archive/work/keep.txt"), "/Archive/Work/Keep.txt");

  // Moving a folder record reloads it from the answer.
  auto folder = storage.AcquireObject("/Archive/Work");
  // The record's own `Move` must update both `PathDisplay` and `PathLower` from the service's
  // answer, as the two checks below show.
  folder->Move("/Work Again");
  EXPECT_EQ(folder->PathDisplay, "/Work Again");
  EXPECT_EQ(folder->PathLower, "/work again");
}

TEST_F(DropboxClientTest, AnExpiredTokenIsRenewedOnceAndTheRecordGoesToTheSink) {
  struct Case {
    const char* Name;
    std::function<void()> Expire;
    int Refusals;  // 401 answers the batch meets
  };
  // `Refusals` counts the extra `list_folder` calls. A refused or unknown token costs one 401
  // before the listing is repeated with the new token. A known past expiry renews before sending,
  // so it costs none.
  const Case cases[] = {
      {"refused by the service", [this] { server.ExpireAccessToken(storage.AccessToken); }, 1},
      {"unknown to the service", [this] { storage.AccessToken = "sl.revoked"; }, 1},
      {"expiry known to have passed",
       [this] {
         server.ExpireAccessToken(storage.AccessToken);
         storage.AccessTokenExpiration = std::chrono::system_clock::now() - std::chrono::minutes(1);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    renewed.clear();
    const std::string refreshToken = storage.RefreshToken;
    const std::string oldToken = storage.AccessToken;
    const auto tokenRequests = server.TokenRequestBodies().size();
    // The folder is created while the token is still good, so the later `Move` has something to
    // move.
    storage.CreateFolder(std::string("/Batch ") + c.Name);  // before the token runs out
    const int listings = server.Calls("/2/files/list_folder");
    c.Expire();

    // The rest of the batch: the first request renews, the others use the new token.
    Listed("/");
    storage.Move(std::string("/Batch ") + c.Name, std::string("/Done ") + c.Name);
    storage.RequestSpaceUsage();

    // Exactly one renewal for three requests shows that `Move` and `RequestSpaceUsage` reuse the
    // renewed token. The record keeps the same refresh token and expires more than three hours
    // ahead.
    ASSERT_EQ(renewed.size(), 1u);
    EXPECT_EQ(server.TokenRequestBodies().size(), tokenRequests + 1);
    EXPECT_NE(storage.AccessToken, oldToken);
    EXPECT_EQ(renewed[0].AccessToken, storage.AccessToken);
    EXPECT_EQ(renewed[0].RefreshToken, refreshToken);
    EXPECT_EQ(renewed[0].Service, TServiceCode::Dropbox);
    EXPECT_GT(renewed[0].Expires, std::chrono::system_clock::now() + std::chrono::hours(3));
    // For example, in the refused case the listing is sent, meets a 401 and is sent again, giving
    // `listings + 2`.
    EXPECT_EQ(server.Calls("/2/files/list_folder"), listings + 1 + c.Refusals);
    EXPECT_NE(server.TokenRequestBodies().back().find("grant_type=refresh_token"), std::string::npos);
  }
}

TEST_F(DropboxClientTest, ARefusedRefreshTokenAsksForANewSignIn) {
  // A refused refresh token must surface as the OAuth2 error "invalid_grant". There is then no
  // renewed record and only the one token request, with no repeat.
  storage.RefreshToken = "refresh-revoked";
  server.ExpireAccessToken(storage.AccessToken);
  try {
    Listed("/");
    FAIL() << "no error";
  } catch (const EElOAuth2ServerError& error) {
    EXPECT_EQ(error.ErrorName(), "invalid_grant");
  }
  EXPECT_TRUE(renewed.empty());
  EXPECT_EQ(server.TokenRequestBodies().size(), 1u);
}

TEST_F(DropboxClientTest, ThrottlingAndUnavailabilityAreWaitedOut) {
  struct Case {
    int Status;
    const char* Reason;
  };
  const Case cases[] = {{429, "too_many_requests"}, {429, "too_many_write_operations"}, {503, ""}};
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Status);
    // The next two requests fail and the third succeeds, so three create calls reach the service.
    server.FailNext(2, c.Status, c.Reason, "0");
    const std::string path = "/Throttled " + std::to_string(++made);
    const int before = server.Calls("/2/files/create_folder_v2");
    storage.CreateFolder(path);  // a change, repeated because the service carried nothing out
    EXPECT_EQ(server.Calls("/2/files/create_folder_v2"), before + 3);
    EXPECT_EQ(server.DisplayPathOf(path), path);
  }
}

TEST_F(DropboxClientTest, AbortEndsTheWaitForARepeat) {
  // The maximum delay is raised so the requested wait would not end on its own within the test;
  // only `Abort` can end it.
  BuildConfig::Override("Network", "RetryMaxDelay", "600000");
  server.FailNext(1, 429, "too_many_write_operations", "600");
  std::thread aborter([this] {
    while (server.Calls("/2/files/create_folder_v2") == 0) std::this_thread::yield();
    storage.Abort();
  });
  try {
    storage.CreateFolder("/Never");
    ADD_FAILURE() << "no error";
  } catch (const EElDataStorageError& error) {
    EXPECT_EQ(error.ErrorCode(), 129042);
  }
  aborter.join();
  // The aborted wait sends no repeat, so the folder is never created.
  EXPECT_EQ(server.DisplayPathOf("/Never"), "");
}

TEST_F(DropboxClientTest, AServerFailureRepeatsReadsButNotChanges) {
  // A 500 on a read is repeated, giving two listing calls. The same failure on a change raises at
  // once after one call, with the status kept.
  server.FailNext(1, 500);
  EXPECT_NO_THROW(Listed("/"));
  EXPECT_EQ(server.Calls("/2/files/list_folder"), 2);

  server.FailNext(1, 500);
  try {
    storage.CreateFolder("/Maybe");
    FAIL() << "no error";
  } catch (const EElDropboxServerError& error) {
    EXPECT_EQ(error.StatusCode(), 500);
  }
  EXPECT_EQ(server.Calls("/2/files/create_folder_v2"), 1);
}

// What a failed call raised, in the terms a caller tells errors apart by.
struct Raised {
  int Code = 0;
  int Status = 0;
  std::string Tag;
  std::string Message;
  bool ServerError = false;
};

// Server errors are caught first so that status and tag are kept. If that type derives from the
// data-storage error, swapping the handlers would record every case with `ServerError` false.
// Other exception types pass through to the test.
Raised RaisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const EElDropboxServerError& error) {
    return {error.ErrorCode(), error.StatusCode(), error.ErrorTag(), error.what(), true};
  } catch (const EElDropboxDataStorageError& error) {
    return {error.ErrorCode(), 0, {}, error.what(), false};
  }
  ADD_FAILURE() << "no error";
  return {};
}

TEST_F(DropboxClientTest, ServiceErrorsCarryTheCodesAndTexts) {
  // Two attempts in all, so the 503 case below, which fails the next two requests, fails on every
  // attempt.
  BuildConfig::Override("Network", "RetryAttempts", "2");
  server.AddFile("/Taken/file.txt", 1);
  TElDataStorageObjectList list;
  // Every expected text starts with this lead, then the status and reason. A 409 adds the error
  // code, the summary ending in "/." and empty details. The 503 instead ends with a plain text
  // line.
  const std::string lead = "Dropbox server reports the following error: ";
  struct Case {
    const char* Name;
    std::function<void()> Call;
    int Status;
    std::string Tag;
    std::string Message;
  };
  const Case cases[] = {
      {"missing entry", [&] { storage.AcquireObject("/nothing"); }, 409, "path",
       lead + "409 \"Conflict\"\r\nError code: path\r\nSummary: path/not_found/.\r\nDetails: "},
      {"folder taken", [&] { storage.CreateFolder("/TAKEN"); }, 409, "path",
       lead + "409 \"Conflict\"\r\nError code: path\r\nSummary: path/conflict/folder/.\r\nDetails: "},
      {"delete missing", [&] { storage.Delete("/nothing"); }, 409, "path_lookup",
       lead + "409 \"Conflict\"\r\nError code: path_lookup\r\nSummary: path_lookup/not_found/.\r\nDetails: "},
      {"move missing", [&] { storage.Move("/nothing", "/else"); }, 409, "from_lookup",
       lead + "409 \"Conflict\"\r\nError code: from_lookup\r\nSummary: from_lookup/not_found/.\r\nDetails: "},
      {"move onto a folder", [&] { storage.Move("/Taken/file.txt", "/taken"); }, 409, "to",
       lead + "409 \"Conflict\"\r\nError code: to\r\nSummary: to/conflict/folder/.\r\nDetails: "},
      {"list a file", [&] { storage.List("/taken/file.txt", list); }, 409, "path",
       lead + "409 \"Conflict\"\r\nError code: path\r\nSummary: path/not_folder/.\r\nDetails: "},
      {"unavailable on every attempt",
       [&] {
         server.FailNext(2, 503);
         storage.RequestSpaceUsage();
       },
       503, "", lead + "503 \"Service Unavailable\"\r\nService temporarily unavailable"},
      {"unknown token, nothing to renew it with",
       [&] {
         // With no refresh token, the 401 for the unknown token cannot be answered by renewal and
         // surfaces as a server error.
         storage.RefreshToken.clear();
         storage.AccessToken = "sl.forged";
         storage.GetAccountInfo();
       },
       401, "invalid_access_token",
       lead + "401 \"Unauthorized\"\r\nError code: invalid_access_token\r\nSummary: invalid_access_token/.\r\nDetails: "},
  };
  for (const Case& c : cases) {
    const Raised raised = RaisedBy(c.Call);
    EXPECT_TRUE(raised.ServerError) << c.Name;
    EXPECT_EQ(raised.Code, 129029) << c.Name;
    EXPECT_EQ(raised.Status, c.Status) << c.Name;
    EXPECT_EQ(raised.Tag, c.Tag) << c.Name;
    EXPECT_EQ(raised.Message, c.Message) << c.Name;
  }
}

TEST_F(DropboxClientTest, FaultsFoundBeforeAnyRequestCarryTheClientsCodes) {
  // These objects are built locally. None of the faults below may send a request, which the call
  // count at the end checks.
  TElDropboxDataStorageDeletedObject deleted(&storage);
  deleted.PathLower = "/gone.txt";
  // A storage with no transport must fail with its own code rather than try a request.
  TElDropboxDataStorage detached;
  TElDropboxDataStorageRootFolder root(&storage);
  struct Case {
    const char* Name;
    std::function<void()> Call;
    int Code;
    std::string Message;
  };
  const Case cases[] = {
      {"relative path", [&] { storage.AcquireObject("Docs"); }, 129078, "Invalid object identifier"},
      {"delete a deleted entry", [&] { deleted.Delete(); }, 129090, "Cannot delete a deleted object"},
      {"move a deleted entry", [&] { deleted.Move("/back.txt"); }, 129091, "Cannot copy a deleted object"},
      {"move the root", [&] { storage.Move(root, "/elsewhere"); }, 129067, "Invalid object kind"},
      {"refresh the root", [&] { storage.RefreshObject(root); }, 129047, "Unsupported operation"},
      {"no transport", [&] { detached.AcquireObject("/Docs"); }, 129039,
       "TElDropboxDataStorage.HTTPClient property does not point to a transport component"},
  };
  for (const Case& c : cases) {
    const Raised raised = RaisedBy(c.Call);
    EXPECT_FALSE(raised.ServerError) << c.Name;
    EXPECT_EQ(raised.Code, c.Code) << c.Name;
    EXPECT_EQ(raised.Message, c.Message) << c.Name;
  }
  EXPECT_EQ(server.Calls("/2/files/get_metadata") + server.Calls("/2/files/move_v2") +
                server.Calls("/2/files/delete_v2"),
            0);
}

TEST_F(DropboxClientTest, MetadataBecomesTheRecordItsTagNames) {
  struct Case {
    const char* Json;
    const std::type_info* Class;  // none: refused with `Code`
    int Code;
  };
  // The ".tag" field picks the record class. An unknown or missing tag is refused with one code,
  // and a size given as text with another.
  const Case cases[] = {
      {R"({".tag": "file", "name": "a.txt", "path_lower": "/a.txt", "size": 3})", &typeid(TElDropboxDataStorageFile), 0},
      {R"({".tag": "folder", "name": "A", "path_lower": "/a"})", &typeid(TElDropboxDataStorageFolder), 0},
      {R"({".tag": "deleted", "name": "gone", "path_lower": "/gone"})", &typeid(TElDropboxDataStorageDeletedObject), 0},
      {R"({".tag": "symlink", "name": "link"})", nullptr, 129092},
      {R"({"name": "untagged"})", nullptr, 129092},
      {R"({".tag": "file", "name": "a.txt", "size": "three"})", nullptr, 129060},
  };
  for (const Case& c : cases) {
    try {
      const auto record = CreateFileSystemObjectFromMetadataJSON(&storage, nlohmann::json::parse(c.Json));
      ASSERT_NE(c.Class, nullptr) << c.Json;
      EXPECT_EQ(typeid(*record), *c.Class) << c.Json;
    } catch (const EElDropboxDataStorageError& error) {
      EXPECT_EQ(c.Class, nullptr) << c.Json;
      EXPECT_EQ(error.ErrorCode(), c.Code) << c.Json;
    }
  }
}

TEST_F(DropboxClientTest, AccountAndSpaceUsage) {
  server.AddFile("/a.bin", 1500);
  server.AddFile("/b.bin", 500);
  storage.RequestSpaceUsage();
  EXPECT_EQ(storage.SpaceUsed, 2000);
  // 2147483648 is 2^31, one past the largest 32-bit signed value, so the allocation must be held
  // as a 64-bit value.
  EXPECT_EQ(storage.SpaceAllocated, 2147483648LL);
  EXPECT_EQ(storage.TeamSpaceUsed, 0);

  const TElDropboxAccountInfo& account = storage.GetAccountInfo();
  EXPECT_EQ(account.DisplayName, "Franco Esposito");
  EXPECT_EQ(account.Email, "franco@example.com");
  EXPECT_EQ(account.AccountType, 2);
  EXPECT_TRUE(account.EmailVerified);
  // The same address on a second call shows the account info is kept after the first request. Only
  // one `get_current_account` call reaches the service.
  EXPECT_EQ(&storage.GetAccountInfo(), &account);  // kept: no second request
  EXPECT_EQ(server.Calls("/2/users/get_current_account"), 1);
}

}  // namespace
}  // namespace vandrel

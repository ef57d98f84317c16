// The OneDrive client against the fake service: listings over every page and only on the Graph
// host, the drive's context, tokens renewed (and rotated refresh tokens handed on), throttling
// waited out, ranged reads, and the service's errors as the client's codes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/OAuth2Error.h"
#include "storage/onedrive/OneDriveDataStorage.h"
#include "OneDriveTestSetup.h"

namespace vandrel {
namespace {

using test::OneDriveServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The server comes from OneDriveTestSetup; each test's storage starts with a refresh token that
// server issued, and every renewed record is kept in renewed.
class OneDriveClientTest : public ::testing::Test, public test::OneDriveTestSetup {
 protected:
  OneDriveClientTest() {
    storage.RefreshToken = server.IssueRefreshToken();
    storage.OnTokenRenewed = [this](const ServiceCredentials& record) { renewed.push_back(record); };
  }

  // The static_cast relies on every entry of the list being a TElOneDriveDataStorageObject.
  std::vector<std::string> Names(const TElDataStorageObjectList& list) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < list.Count(); ++i)
      names.push_back(static_cast<const TElOneDriveDataStorageObject*>(list[i])->name);
    return names;
  }

  TElHTTPSClient http;
  // http is declared before storage, which holds its address, so it is built first and destroyed
  // last.
  TElOneDriveDataStorage storage{&http};
  std::vector<ServiceCredentials> renewed;
};

TEST_F(OneDriveClientTest, ListingFollowsTheNextLinkOverEveryPage) {
  server.SetPageSize(2);
  for (const char* name : {"Docs/a.txt", "Docs/b.txt", "Docs/c.txt", "Docs/d.txt"}) server.AddFile(name, "x");
  server.AddFolder("Docs/Old");
  server.AddFolder("Docs/Plans");
  storage.Open();
  auto docs = storage.DriveItemGet({}, "/Docs");
  auto* folder = dynamic_cast<TElOneDriveFolder*>(docs.get());
  ASSERT_NE(folder, nullptr);
  // childCount is the folder's own figure, six, known from DriveItemGet before any listing page is
  // fetched.
  EXPECT_EQ(folder->childCount, 6);

  TElDataStorageObjectList all, folders;
  storage.ListAll(folder, all);
  EXPECT_THAT(Names(all), ElementsAre("Old", "Plans", "a.txt", "b.txt", "c.txt", "d.txt"));
  // Six children in pages of two take exactly three GET children requests, each later page reached
  // by its next link.
  EXPECT_EQ(server.Calls("GET children"), 3);
  storage.ListFolders(folder, folders);
  EXPECT_THAT(Names(folders), ElementsAre("Old", "Plans"));
  // all[2] is a.txt, the first file after the two folders.
  const auto* file = dynamic_cast<const TElOneDriveFile*>(all[2]);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->DriveId, OneDriveServer::kDriveId);  // from the parent reference
  EXPECT_EQ(file->ParentID, folder->id());
  EXPECT_EQ(file->lastModifiedDateTime, ParseIso8601("2026-11-02T08:15:31.25Z"));
  // rfind(prefix, 0) == 0 checks that the download URL starts with the content host's base, not
  // the Graph host.
  EXPECT_EQ(file->downloadUrl.rfind(server.ContentBaseUrl(), 0), 0u);
}

TEST_F(OneDriveClientTest, ANextLinkOnAnotherHostIsNotFollowed) {
  // With pages of one, the first page carries a next link to the content listener; the client
  // rejects it, so only one children request is made.
  server.SetPageSize(1);
  server.AddFile("a.txt", "x");
  server.AddFile("b.txt", "y");
  // Where the token would go if the link were followed: the other listener refuses any
  // Authorization header and records it.
  server.SetNextLinkBase(server.ContentBaseUrl());
  TElDataStorageObjectList list;
  try {
    storage.Open();
    storage.ListAll(nullptr, list);
    FAIL() << "the listing went on";
  } catch (const EElOneDriveDataStorageError& error) {
    EXPECT_EQ(error.ErrorCode(), OneDriveErrorCodes::InvalidResponse);
    EXPECT_THAT(error.what(), HasSubstr("not on the Graph host"));
  }
  EXPECT_EQ(server.Calls("GET children"), 1);
  // An empty refusal list shows no Authorization header ever reached the other listener.
  EXPECT_THAT(server.Refusals(), IsEmpty());
}

TEST_F(OneDriveClientTest, TheDriveContextIsChecked) {
  struct Case {
    std::optional<std::string> Context;
    bool Accepted;
  };
  const std::string base = server.BaseUrl();
  const Case cases[] = {
      {std::nullopt, true},
      {"", true},  // none given
      {base + "/V1.0/$METADATA#DRIVES/$ENTITY", true},
      {base + "/v1.0/$metadata#users/$entity", false},
  };
  // Each case builds a fresh client whose sink writes the new refresh token back into storage,
  // because the token rotates on each renewal and the next case must start from the latest one.
  for (const Case& c : cases) {
    server.SetDriveContext(c.Context);
    TElOneDriveDataStorage client(&http);
    client.RefreshToken = storage.RefreshToken;
    client.OnTokenRenewed = [&](const ServiceCredentials& record) { storage.RefreshToken = record.RefreshToken; };
    if (c.Accepted) {
      client.Open();
      ASSERT_EQ(client.DriveCount(), 1u);
      ASSERT_NE(client.CurrentDrive(), nullptr);
      EXPECT_EQ(client.CurrentDrive()->id, OneDriveServer::kDriveId);
      EXPECT_EQ(client.CurrentDrive()->driveType, TSBOneDriveDriveType::odtPersonal);
      EXPECT_EQ(client.CurrentDrive()->total, 5368709120LL);
      EXPECT_EQ(client.CurrentDrive()->owner, "Franco Esposito");
      continue;
    }
    try {
      client.Open();
      FAIL() << "a drive of another context was taken";
    } catch (const EElOneDriveDataStorageError& error) {
      EXPECT_EQ(error.ErrorCode(), OneDriveErrorCodes::InvalidResponse);
      // The message quotes the context that would have been accepted, in lowercase.
      EXPECT_THAT(error.what(), HasSubstr("(expected: " + base + "/v1.0/$metadata#drives/$entity)"));
    }
    // A rejected context leaves the client with no current drive.
    EXPECT_EQ(client.CurrentDrive(), nullptr);
  }
}

TEST_F(OneDriveClientTest, ARotatedRefreshTokenIsHandedOnAndTheOldOneStopsOnceItIsUsed) {
  const std::string first = storage.RefreshToken;
  storage.Open();
  // One Open means exactly one renewal, and the sink's record carries the new refresh token
  // together with the access token the client now uses.
  ASSERT_EQ(renewed.size(), 1u);
  const std::string second = renewed.back().RefreshToken;
  EXPECT_NE(second, first);
  EXPECT_EQ(renewed.back().Service, TServiceCode::OneDrive);
  EXPECT_EQ(renewed.back().AccessToken, storage.AccessToken);

  // The next start takes what the sink was given.
  TElOneDriveDataStorage next(&http);
  next.RefreshToken = second;
  next.OnTokenRenewed = [&](const ServiceCredentials& record) { renewed.push_back(record); };
  next.Open();
  ASSERT_EQ(renewed.size(), 2u);
  EXPECT_NE(renewed.back().RefreshToken, second);

  // first was replaced when storage opened, so the server answers invalid_grant, raised as the
  // OAuth2 error type rather than the OneDrive one.
  TElOneDriveDataStorage stale(&http);
  stale.RefreshToken = first;
  try {
    stale.Open();
    FAIL() << "a replaced refresh token was taken";
  } catch (const EElOAuth2ServerError& error) {
    EXPECT_EQ(error.ErrorName(), "invalid_grant");
  }
  // The identity travelled in the form body only (the server refuses any Authorization header).
  for (const std::string& body : server.TokenRequestBodies()) {
    EXPECT_THAT(body, HasSubstr("client_id=client-id"));
    EXPECT_THAT(body, HasSubstr("grant_type=refresh_token"));
  }
}

TEST_F(OneDriveClientTest, AuthorizationStartsFromTheStoredRefreshTokenElseFromTheBrowser) {
  std::string url = "left over";
  // With a refresh token the service accepts, authorization completes at once: url is cleared, the
  // drive is loaded and an access token is set.
  storage.StartAuthorization(url);
  EXPECT_EQ(url, "");
  EXPECT_EQ(storage.DriveCount(), 1u);
  EXPECT_FALSE(storage.AccessToken.empty());

  // A refresh token the service refuses is dropped and the user is sent to the browser.
  TElOneDriveDataStorage refused(&http);
  refused.RefreshToken = "M.unknown";
  refused.RedirectURL = "http://localhost:8099";
  refused.StartAuthorization(url);
  // The browser address starts with the server's authorize endpoint and carries the client id and
  // the files.readwrite.all scope.
  EXPECT_EQ(url.rfind(server.BaseUrl() + "/common/oauth2/v2.0/authorize?", 0), 0u) << url;
  EXPECT_THAT(url, HasSubstr("client_id=client-id"));
  EXPECT_THAT(url, HasSubstr("files.readwrite.all"));
  EXPECT_TRUE(refused.RefreshToken.empty());

  struct Case {
    TElOneDriveDataStorage* Client;
    std::string Code;
    int Expected;
  };
  TElOneDriveDataStorage unstarted(&http);
  // An empty code fails even on a started client, and a real code fails on a client where
  // authorization was never started.
  const Case cases[] = {{&refused, "", OneDriveErrorCodes::EmptyAuthorizationCode},
                        {&unstarted, "a-code", OneDriveErrorCodes::AuthorizationNotStarted}};
  for (const Case& c : cases) {
    try {
      c.Client->CompleteAuthorization(c.Code);
      ADD_FAILURE() << c.Expected;
    } catch (const EElOneDriveDataStorageError& error) {
      EXPECT_EQ(error.ErrorCode(), c.Expected);
    }
  }
}

TEST_F(OneDriveClientTest, TokensAreRenewedBeforeTheyExpireAndOnceWhenRefused) {
  storage.Open();
  // Token requests are counted from after Open, so each case below must add exactly one.
  const int tokens = server.Calls("POST token");

  struct Case {
    const char* What;
    std::function<void()> Arrange;
  };
  const Case cases[] = {
      {"refused by the service", [&] { server.ExpireAccessTokens(); }},
      {"expired by the clock", [&] { storage.AccessTokenExpiration = std::chrono::system_clock::now(); }},
  };
  int expected = tokens;
  for (const Case& c : cases) {
    c.Arrange();
    // AcquireObject forces a request; in the first case the server refuses the old token and the
    // client renews once and goes on, in the second it renews before sending.
    storage.AcquireObject();
    EXPECT_EQ(server.Calls("POST token"), ++expected) << c.What;
    EXPECT_EQ(renewed.back().RefreshToken, storage.RefreshToken) << c.What;
  }
  // Only one refusal is recorded: the clock case never sent the stale token.
  EXPECT_THAT(server.Refusals(), ElementsAre(HasSubstr("no valid bearer")));

  // Without a refresh token an expired access token cannot be renewed: nothing is sent.
  TElOneDriveDataStorage spent(&http);
  spent.AccessToken = "EwB.gone";
  spent.AccessTokenExpiration = std::chrono::system_clock::now() - std::chrono::hours(1);
  const int calls = server.Calls("GET drive");
  try {
    spent.Open();
    FAIL() << "an expired token was sent";
  } catch (const EElOneDriveDataStorageError& error) {
    EXPECT_EQ(error.ErrorCode(), OneDriveErrorCodes::TokenExpired);
    EXPECT_THAT(error.what(), HasSubstr("No refresh token available"));
  }
  // The unchanged GET drive count shows Open failed before any request went out.
  EXPECT_EQ(server.Calls("GET drive"), calls);
}

TEST_F(OneDriveClientTest, ThrottlingIsWaitedOutAlsoForChanges) {
  struct Case {
    int Status;
    std::string Code;
  };
  const Case cases[] = {{429, ""}, {503, ""}, {403, "activityLimitReached"}};
  storage.Open();
  int made = 0;
  for (const Case& c : cases) {
    // Two Graph requests fail with each status and code before the third gets through; the last
    // argument is the pause asked for, zero here.
    server.FailNext(OneDriveServer::Listener::Graph, 2, c.Status, c.Code, "0");
    auto folder = storage.DriveItemCreate({}, "/", {}, "made-" + std::to_string(++made));
    // Folder creation is a change, yet it still succeeds after two throttled attempts, including a
    // 403 whose code is activityLimitReached.
    EXPECT_TRUE(server.Exists("made-" + std::to_string(made))) << c.Status << c.Code;
    EXPECT_EQ(folder->name, "made-" + std::to_string(made));
  }
  EXPECT_EQ(server.Calls("POST children"), 3);

  // A server that asks for a longer pause than the cap: the caller hears of it at once.
  server.FailNext(OneDriveServer::Listener::Graph, 1, 429, "", "3600");
  try {
    storage.AcquireObject();
    FAIL() << "a long pause was waited for";
  } catch (const EElOneDriveServerError& error) {
    // The 429 reaches the caller as the server error carrying its status.
    EXPECT_EQ(error.StatusCode(), 429);
  }
}

TEST_F(OneDriveClientTest, TheServiceErrorsCarryTheCodeOfTheRequest) {
  server.AddFile("taken.txt", "x");
  storage.Open();
  struct Case {
    const char* What;
    std::function<void()> Call;
    int ErrorCode;
    int Status;
    std::string Code;
  };
  // The same kind of failure maps to a different client code per request kind: GET gives
  // InvalidResponse, POST ServiceError, DELETE DeleteFailed.
  const Case cases[] = {
      {"GET", [&] { storage.DriveItemGet({}, "/missing.txt"); }, OneDriveErrorCodes::InvalidResponse, 404,
       "itemNotFound"},
      {"POST", [&] { storage.DriveItemCreate({}, "/", {}, "taken.txt"); }, OneDriveErrorCodes::ServiceError, 409,
       "nameAlreadyExists"},
      {"DELETE", [&] { storage.DriveItemDelete({}, "/missing.txt"); }, OneDriveErrorCodes::DeleteFailed, 404, ""},
  };
  for (const Case& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << c.What << " succeeded";
    } catch (const EElOneDriveServerError& error) {
      EXPECT_EQ(error.ErrorCode(), c.ErrorCode) << c.What;
      EXPECT_EQ(error.StatusCode(), c.Status) << c.What;
      EXPECT_EQ(error.Code(), c.Code) << c.What;
      // Without a service error code the message gives only the HTTP status; with one it quotes
      // the code.
      if (c.Code.empty()) {
        EXPECT_THAT(error.what(), HasSubstr("HTTP request to OneDriver server failed. Status: 404."));
      } else {
        EXPECT_THAT(error.what(), HasSubstr("OneDrive server reports the following error.\r\nCode: " + c.Code));
      }
    }
  }
}

TEST_F(OneDriveClientTest, ReadsComeFromTheDownloadAddressWholeOrByRange) {
  server.AddFile("Docs/letters.txt", "abcdefghij");
  storage.Open();
  auto item = storage.DriveItemGet({}, "/Docs/letters.txt");
  auto* file = dynamic_cast<TElOneDriveFile*>(item.get());
  ASSERT_NE(file, nullptr);
  struct Case {
    std::int64_t Offset, Length;
    std::string Expected;
  };
  // -1 means from the start or to the end: (2, 3) gives c, d, e at indices 2 to 4, and (7, -1) the
  // last three letters.
  const Case cases[] = {{-1, -1, "abcdefghij"}, {2, 3, "cde"}, {7, -1, "hij"}, {4, 0, ""}};
  const int downloads = server.Calls("GET download");
  for (const Case& c : cases) {
    MemoryStream target;
    EXPECT_EQ(storage.ReadBlock(*file, target, c.Offset, c.Length), std::int64_t(c.Expected.size()));
    EXPECT_EQ(target.ToString(), c.Expected) << c.Offset << "+" << c.Length;
  }
  EXPECT_EQ(server.Calls("GET download"), downloads + 3);  // a length of 0 sends nothing
  EXPECT_THAT(server.Refusals(), IsEmpty());                // never the bearer token

  // The object AcquireObject returns here is a folder, and reading raw content from it fails with
  // BadParameters.
  auto folder = storage.AcquireObject();
  MemoryStream target;
  try {
    storage.DSRawReadObject(target, folder.get(), {});
    FAIL() << "a folder was read";
  } catch (const EElOneDriveDataStorageError& error) {
    EXPECT_EQ(error.ErrorCode(), OneDriveErrorCodes::BadParameters);
  }
}

}  // namespace
}  // namespace vandrel

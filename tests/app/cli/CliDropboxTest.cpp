// The command line on a Dropbox connection, against the fake Dropbox service: paths below the
// top of the account (no containers), listing, folders, deletion, moving and renaming, tokens
// renewed on the way and written back, and a refused sign-in that tells the user what to run.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/cli/CloudCommand.h"
#include "app/cli/CliRun.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"
#include "store/ConnectionStore.h"
#include "support/DropboxServer.h"
#include "support/TempDir.h"

namespace vandrel::cli {
namespace {

namespace fs = std::filesystem;
using test::DropboxServer;
using test::TempDir;

// Each test starts a fresh fake Dropbox server, points the build configuration's three Dropbox
// hosts at it, and saves a connection "box" whose tokens that server issued.
class CliDropboxTest : public test::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    // Small retry delays, so that any request the client retries costs the tests little time.
    BuildConfig::Override("Network", "RetryBaseDelay", "1");
    BuildConfig::Override("Network", "RetryMaxDelay", "20");
    // These must match the key and secret the server was built with in the member below, or the
    // server would refuse the client's token renewal.
    BuildConfig::Override("Dropbox", "AppKey", "app-key");
    BuildConfig::Override("Dropbox", "AppSecret", "app-secret");
    // The server is started first so that its BaseUrl can be written into the host overrides on
    // the next line.
    server.Start();
    for (const char* key : {"ApiHost", "ContentHost", "WebHost"}) BuildConfig::Override("Dropbox", key, server.BaseUrl());
    // Tokens the server itself issued, saved under "box" so the command line finds them as it
    // would a user's.
    ServiceCredentials tokens;
    tokens.Service = TServiceCode::Dropbox;
    tokens.AccessToken = server.IssueAccessToken();
    tokens.RefreshToken = server.IssueRefreshToken();
    SaveCredentials(ConnectionStore(), "box", tokens);
  }
  // Reads the tokens the store holds now, so a test can see what a command wrote back.
  ServiceCredentials Stored() const { return LoadCredentials(ConnectionStore(), "box", TServiceCode::Dropbox); }

  DropboxServer server{"app-key", "app-secret"};
};

// Both spellings of the top, and both spellings of a folder, must list the same entries, with
// folders marked by a trailing slash.
TEST_F(CliDropboxTest, ListsTheTopAndFoldersBelowItWithoutAContainerPart) {
  server.AddFolder("/Docs/Old");
  server.AddFile("/Docs/a.txt", 5);
  server.AddFile("/top.txt", 3);
  // One entry per page, so each listing must follow the server's continuation to see every entry.
  server.SetPageSize(1);
  for (const char* top : {"ls box:", "ls box:/"}) {
    ASSERT_EQ(Cli(top), ExitStatus::Success) << top << err_;
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Docs/", "top.txt"})) << top;
  }
  // Folder rows carry a DIR marker in the printed listing.
  EXPECT_NE(out_.find("DIR"), std::string::npos);
  for (const char* folder : {"ls box:Docs", "ls box:/Docs/"}) {
    ASSERT_EQ(Cli(folder), ExitStatus::Success) << folder << err_;
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Old/", "a.txt"})) << folder;
  }
}

TEST_F(CliDropboxTest, MakesMovesRenamesAndDeletesByPath) {
  server.AddFile("/top.txt", 3);
  server.AddFile("/Gone/inner.txt", 3);
  // A top-level name is a folder of the account, not a container.
  ASSERT_EQ(Cli("mkdir box:New/Sub"), ExitStatus::Success) << err_;
  ASSERT_EQ(Cli("mkdir box:/Top/"), ExitStatus::Success) << err_;
  EXPECT_EQ(server.DisplayPathOf("/New/Sub"), "/New/Sub");
  EXPECT_EQ(server.DisplayPathOf("/Top"), "/Top");

  struct Move {
    const char* line;
    const char* now;   // where the item is afterwards
    const char* gone;  // where it is no more
  };
  // The moves run in order, each starting where the last left the item: top.txt goes into New, is
  // renamed there, then moved and renamed into Top in one step, and finally the folder Sub climbs
  // from New to the top.
  const Move moves[] = {
      {"mv box:top.txt box:New/", "/New/top.txt", "/top.txt"},            // into a folder
      {"mv box:New/top.txt box:New/renamed.txt", "/New/renamed.txt", "/New/top.txt"},  // renamed
      {"mv box:New/renamed.txt box:Top/moved.txt", "/Top/moved.txt", "/New/renamed.txt"},  // both
      {"mv box:New/Sub box:/", "/Sub", "/New/Sub"},                       // a folder to the top
  };
  for (const auto& m : moves) {
    ASSERT_EQ(Cli(m.line), ExitStatus::Success) << m.line << err_;
    EXPECT_EQ(server.DisplayPathOf(m.now), m.now) << m.line;
    EXPECT_EQ(server.DisplayPathOf(m.gone), "") << m.line;
  }

  // A folder goes with its content in one request; what is not there is reported by name.
  ASSERT_EQ(Cli("rm box:Gone"), ExitStatus::Success) << err_;
  EXPECT_EQ(server.DisplayPathOf("/Gone/inner.txt"), "");
  // Exactly one delete request for the whole folder: its content is not deleted item by item.
  EXPECT_EQ(server.Calls("/2/files/delete_v2"), 1);
  // Two items in one command: the missing one fails and is named in the error, the other is still
  // deleted, and the run as a whole exits with ItemFailed.
  EXPECT_EQ(Cli("rm box:missing.txt box:/Top/moved.txt"), ExitStatus::ItemFailed);
  EXPECT_NE(err_.find("box:missing.txt"), std::string::npos) << err_;
  EXPECT_EQ(server.DisplayPathOf("/Top/moved.txt"), "") << "the other item still went";
  // A usage error, not an item failure.
  EXPECT_EQ(Cli("rm box:/"), ExitStatus::Usage) << "the top is never deleted";
}

// The server no longer accepts the saved access token, so ls must renew it with the refresh token;
// the new access token is saved and the refresh token is kept as it was.
TEST_F(CliDropboxTest, ARenewedTokenIsWrittenBackToTheStore) {
  server.AddFile("/a.txt", 1);
  const ServiceCredentials before = Stored();
  server.ExpireAccessToken(before.AccessToken);
  ASSERT_EQ(Cli("ls box:"), ExitStatus::Success) << err_;
  EXPECT_EQ(Listed(), std::vector<std::string>{"a.txt"});
  EXPECT_NE(Stored().AccessToken, before.AccessToken);
  EXPECT_EQ(Stored().RefreshToken, before.RefreshToken);
}

// With the access token expired and a refresh token the server never issued, renewal fails;
// listing, making a folder and uploading must each exit with ItemFailed and name the reconnect
// command for "box".
TEST_F(CliDropboxTest, ARefusedSignInTellsTheUserToReconnect) {
  ServiceCredentials tokens = Stored();
  server.ExpireAccessToken(tokens.AccessToken);
  tokens.RefreshToken = "a-refresh-token-the-service-never-gave";
  SaveCredentials(ConnectionStore(), "box", tokens);
  const fs::path file = home_.path() / "f.txt";
  std::ofstream(file) << "x";
  for (const std::string& line : std::vector<std::string>{"ls box:", "mkdir box:x", "put " + file.string() + " box:"}) {
    EXPECT_EQ(Cli(line), ExitStatus::ItemFailed) << line;
    EXPECT_NE(err_.find("vandrel-cloud reconnect box"), std::string::npos) << line << ": " << err_;
  }
}

// An S3 connection refuses mv as a usage error with "cannot move"; a move from one connection to
// another is also a usage error, and no move request reaches the Dropbox server.
TEST_F(CliDropboxTest, OnlyAServiceThatMovesTakesMvAndItStaysOnOneConnection) {
  ConnectionStore store;
  store.SetService("s3", TServiceCode::AmazonS3);
  store.SetUsername("s3", "KEY");
  store.SetPassword("s3", "SECRET");
  EXPECT_EQ(Cli("mv s3:bucket/a s3:bucket/b"), ExitStatus::Usage);
  EXPECT_NE(err_.find("cannot move"), std::string::npos) << err_;
  EXPECT_EQ(Cli("mv box:a s3:b"), ExitStatus::Usage);
  EXPECT_EQ(server.Calls("/2/files/move_v2"), 0);
}

}  // namespace
}  // namespace vandrel::cli

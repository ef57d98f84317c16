// The command line on a Google Drive connection, against the fake Drive service: paths of names
// below My Drive (no containers), listing, folders, moving, deletion, content both ways, a name
// that several items share refused by name and count, and a refused sign-in.

#include <gtest/gtest.h>

#include <fstream>

#include "app/cli/CliRun.h"
#include "app/cli/CloudCommand.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"
#include "store/ConnectionStore.h"
#include "support/GoogleDriveServer.h"
#include "support/TempDir.h"

namespace vandrel::cli {
namespace {

namespace fs = std::filesystem;
using test::GoogleDriveServer;
using test::TempDir;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, as the stream
// yields nothing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test starts the fake Drive service and saves a connection "gd" holding only a refresh
// token, so the first command must first get an access token with it.
class CliGoogleDriveTest : public test::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    server.StartAsTheService();
    ServiceCredentials tokens;
    tokens.Service = TServiceCode::GoogleDrive;
    tokens.RefreshToken = server.IssueRefreshToken();
    SaveCredentials(ConnectionStore(), "gd", tokens);
  }

  GoogleDriveServer server{"client-id", "client-secret"};
};

// With at most one entry per page the top listing takes several pages; then a nested folder is
// made in one mkdir, a file is moved into it, a folder is removed with its content, and a missing
// name fails its item.
TEST_F(CliGoogleDriveTest, ListsMakesMovesAndDeletesByPath) {
  const std::string docs = server.AddFolder("", "Docs");
  server.AddFile(docs, "a.txt", "aaaaa");
  server.AddFile("", "top.txt", "top");
  server.SetMaxPageSize(1);
  ASSERT_EQ(Cli("ls gd:"), ExitStatus::Success) << err_;
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Docs/", "top.txt"})) << out_;
  ASSERT_EQ(Cli("ls gd:Docs"), ExitStatus::Success) << err_;
  EXPECT_EQ(Listed(), std::vector<std::string>{"a.txt"}) << out_;

  ASSERT_EQ(Cli("mkdir gd:New/Sub"), ExitStatus::Success) << err_;
  // IdsOf gives the ids found at a name path, so a count of one shows mkdir made New/Sub once.
  EXPECT_EQ(server.IdsOf("New/Sub").size(), 1u);
  ASSERT_EQ(Cli("mv gd:top.txt gd:New/"), ExitStatus::Success) << err_;
  EXPECT_EQ(server.IdsOf("New/top.txt").size(), 1u);
  EXPECT_TRUE(server.IdsOf("top.txt").empty());
  ASSERT_EQ(Cli("rm gd:Docs"), ExitStatus::Success) << err_;
  EXPECT_TRUE(server.IdsOf("Docs").empty());
  // A name with no item fails as an item, and the error names it.
  EXPECT_EQ(Cli("rm gd:missing.txt"), ExitStatus::ItemFailed);
  EXPECT_NE(err_.find("missing.txt"), std::string::npos) << err_;
}

// The upload target Reports/ does not exist yet; the file must land below it with its own name and
// come back under that name below the local target.
TEST_F(CliGoogleDriveTest, ContentGoesUpAndComesBack) {
  const fs::path file = home_.path() / "report.txt";
  std::ofstream(file, std::ios::binary) << "quarterly figures";
  ASSERT_EQ(Cli("put " + file.string() + " gd:Reports/"), ExitStatus::Success) << err_;
  const auto ids = server.IdsOf("Reports/report.txt");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(server.ContentOf(ids[0]), "quarterly figures");

  const fs::path back = home_.path() / "back";
  ASSERT_EQ(Cli("get gd:Reports/report.txt " + back.string()), ExitStatus::Success) << err_;
  EXPECT_EQ(ReadFile(back / "report.txt"), "quarterly figures");
}

// Two files with one name: ls shows both, while rm and get refuse the name, report "names 2
// items", and the check at the end shows neither file was deleted.
TEST_F(CliGoogleDriveTest, ANameSeveralItemsShareIsRefusedWithTheCount) {
  server.AddFile("", "dup.txt", "one");
  server.AddFile("", "dup.txt", "two");
  ASSERT_EQ(Cli("ls gd:"), ExitStatus::Success) << err_;
  EXPECT_EQ(Listed(), (std::vector<std::string>{"dup.txt", "dup.txt"}));
  const fs::path back = home_.path() / "back";
  for (const std::string& line : {std::string("rm gd:dup.txt"), "get gd:dup.txt " + back.string()}) {
    EXPECT_EQ(Cli(line), ExitStatus::ItemFailed) << line;
    EXPECT_NE(err_.find("\"dup.txt\" names 2 items"), std::string::npos) << line << ": " << err_;
  }
  EXPECT_EQ(server.IdsOf("dup.txt").size(), 2u);
}

// A refresh token the server never issued makes sign-in fail, so ls exits with ItemFailed and
// tells the user to run the reconnect command for "gd".
TEST_F(CliGoogleDriveTest, ARefusedSignInTellsTheUserToReconnect) {
  ServiceCredentials tokens;
  tokens.Service = TServiceCode::GoogleDrive;
  tokens.RefreshToken = "1//a-refresh-token-the-service-never-gave";
  SaveCredentials(ConnectionStore(), "gd", tokens);
  EXPECT_EQ(Cli("ls gd:"), ExitStatus::ItemFailed);
  EXPECT_NE(err_.find("vandrel-cloud reconnect gd"), std::string::npos) << err_;
}

}  // namespace
}  // namespace vandrel::cli

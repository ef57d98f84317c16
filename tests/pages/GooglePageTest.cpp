// The Google Drive page against the fake Drive service: the tree of My Drive that grows as folders
// open, the list with every item of a shared name, the quota strip, content through the queue,
// and a refused refresh token that sends the user to the browser sign-in.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "pages/GooglePage.h"
#include "pages/PageDialogs.h"
#include "storage/CloudUtils.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"
#include "support/GoogleDriveServer.h"
#include "support/TempDir.h"
#include "PageDriver.h"
#include "PageServices.h"

namespace vandrel {
namespace {

using namespace test;

// Each test gets a fresh fake Drive server and an opened store through the fixture's peer type,
// reached as `server` and `Open()`.
class GooglePageTest : public ServicePageTest<GoogleDrivePeer> {};

// Folders and files are added before `Open()`, so the first listing of the root already holds all
// four root items.
TEST_F(GooglePageTest, TheTreeGrowsAsFoldersOpenAndTheListShowsEveryItemOfASharedName) {
  const std::string work = server->AddFolder("", "Work");
  server->AddFolder(work, "Inner");
  server->AddFile(work, "w.txt", "w");
  server->AddFile("", "dup.txt", "one");
  server->AddFile("", "dup.txt", "two");
  server->AddFile("", "Notes", "", "application/vnd.google-apps.document");
  // With at most two items a page, the four root items need two listing pages; the page must
  // follow the continuation to show them all.
  server->SetMaxPageSize(2);

  auto page = Open();
  QTreeWidgetItem* root = page->tvwFolders->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0), "Google Drive");
  // The name label shows its caption "Percorso" here, not a folder name.
  EXPECT_EQ(page->lbName->text(), "Percorso");
  // Rows keep the order the server gave them; both "dup.txt" files stay as separate rows, and the
  // Google document "Notes" is listed like a file.
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"Work", "dup.txt", "dup.txt", "Notes"}));
  // The count covers folders and files together: one folder plus three files gives "4".
  EXPECT_EQ(page->txtNumFiles->text(), "4");
  // The quota is filled after the listing, so the test waits for the label before comparing it.
  EXPECT_TRUE(waitFor([&] { return !page->txtQuotaAvailable->text().isEmpty(); }));
  EXPECT_EQ(page->txtQuotaAvailable->text(), QString::fromStdString(TCloudUtils::FormatByteSize(16106127360LL)));

  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "Work"), 0); });
  // The path of a folder opened from the list ends with a slash.
  EXPECT_EQ(page->FullPath(), "Work/");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"Inner", "w.txt"}));
}

TEST_F(GooglePageTest, UploadsAndDownloadsThroughTheQueue) {
  server->AddFolder("", "Inbox");
  TempDir local;
  writeFile(local / "single.txt", "single");
  auto page = Open();

  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "Inbox"), 0); });
  // The scripted file dialog returns this one path when `Upload` asks for files.
  filesAnswer = {QString::fromStdString((local / "single.txt").string())};
  ASSERT_TRUE(BatchDoneAfter(*page, [&] { page->Upload(); }));
  // Drive names can repeat, so the server is asked for every id under the path; exactly one shows
  // the upload made no second copy.
  const auto ids = server->IdsOf("Inbox/single.txt");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(server->ContentOf(ids[0]), "single");

  TempDir target;
  folderAnswer = target.path().string();
  // The list is refreshed after the upload, so the new row is awaited before it is selected.
  ASSERT_TRUE(waitFor([&] { return Row(*page, "single.txt") != nullptr; }));
  SelectRows(*page, {"single.txt"});
  ASSERT_TRUE(BatchDoneAfter(*page, [&] { page->Download(); }));
  EXPECT_EQ(readFile(target / "single.txt"), "single");
}

TEST_F(GooglePageTest, ARefusedRefreshTokenSendsTheUserToTheBrowserSignIn) {
  ServiceCredentials refused;
  refused.Service = TServiceCode::GoogleDrive;
  // The server refuses this refresh token, which forces the page to fall back to browser sign-in.
  refused.RefreshToken = "1//revoked";
  SaveCredentials(ConnectionStore(), "Demo", refused);
  std::string opened;
  // The hook stands in for the browser dialog: it records the sign-in address and answers as if
  // the user cancelled.
  SetPageSignInDialog([&](QWidget*, const std::string& address, const std::string&) {
    opened = address;
    OAuthRedirect cancelled;
    cancelled.Outcome = OAuthRedirect::TOutcome::Cancelled;
    return cancelled;
  });

  // The page is built by hand rather than through `Open()`, so that the connection's failure text
  // can be read back.
  auto page = std::make_unique<TfGoogle>();
  page->SectionName = "Demo";
  page->show();
  const std::string failure = ConnectOnPool(*page);
  // `rfind` from position 0 returns 0 only when the address starts with the server's auth
  // endpoint.
  EXPECT_EQ(opened.rfind(server->BaseUrl() + "/o/oauth2/auth?", 0), 0u) << opened;
  EXPECT_NE(opened.find("access_type=offline&prompt=consent"), std::string::npos) << opened;
  EXPECT_NE(failure.find("Autorizzazione annullata"), std::string::npos) << failure;
  // After the cancel, no code exchange follows, so the only token request is the refused refresh.
  EXPECT_EQ(server->TokenRequests(), 1) << "only the refused refresh";
}

}  // namespace
}  // namespace vandrel

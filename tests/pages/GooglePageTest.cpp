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

class GooglePageTest : public ::testing::Test, public PageDialogScript {
 protected:
  static void SetUpTestSuite() { StartPageTestApplication(); }
  void SetUp() override {
    SetDataFolder(data.path());
    BuildConfig::SetShippedFile(std::filesystem::path(VANDREL_SOURCE_DIR) / "src/app/CloudExplorer.conf");
    server.StartAsTheService();
    ServiceCredentials tokens;
    tokens.Service = TServiceCode::GoogleDrive;
    tokens.RefreshToken = server.IssueRefreshToken();
    SaveCredentials(ConnectionStore(), "Demo", tokens);
    Install();
  }
  void TearDown() override {
    Uninstall();
    SetPageSignInDialog({});
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile({});
  }

  std::unique_ptr<TfGoogle> Open() {
    ConnectionRequest request;
    request.SectionName = "Demo";
    request.Service = static_cast<int>(TServiceCode::GoogleDrive);
    auto page = OpenPage<TfGoogle>(request);
    EXPECT_TRUE(waitFor([&] { return page->tvwFolders->currentItem() && !page->ListingInProgress(); }));
    return page;
  }

  TempDir data;
  GoogleDriveServer server{"client-id", "client-secret"};
};

TEST_F(GooglePageTest, TheTreeGrowsAsFoldersOpenAndTheListShowsEveryItemOfASharedName) {
  const std::string work = server.AddFolder("", "Work");
  server.AddFolder(work, "Inner");
  server.AddFile(work, "w.txt", "w");
  server.AddFile("", "dup.txt", "one");
  server.AddFile("", "dup.txt", "two");
  server.AddFile("", "Notes", "", "application/vnd.google-apps.document");
  server.SetMaxPageSize(2);

  auto page = Open();
  QTreeWidgetItem* root = page->tvwFolders->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0), "Google Drive");
  EXPECT_EQ(page->lbName->text(), "Percorso");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"Work", "dup.txt", "dup.txt", "Notes"}));
  EXPECT_EQ(page->txtNumFiles->text(), "4");
  EXPECT_TRUE(waitFor([&] { return !page->txtQuotaAvailable->text().isEmpty(); }));
  EXPECT_EQ(page->txtQuotaAvailable->text(), QString::fromStdString(TCloudUtils::FormatByteSize(16106127360LL)));

  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "Work"), 0); });
  EXPECT_EQ(page->FullPath(), "Work/");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"Inner", "w.txt"}));
}

TEST_F(GooglePageTest, UploadsAndDownloadsThroughTheQueue) {
  server.AddFolder("", "Inbox");
  TempDir local;
  writeFile(local / "single.txt", "single");
  auto page = Open();
  const auto batch = [&](const std::function<void()>& start) {
    bool done = false;
    auto c = QObject::connect(page.get(), &TBrowserPage::BatchDone, [&] { done = true; });
    start();
    const bool finished = waitFor([&] { return done && !page->TransferRunning() && !page->ListingInProgress(); });
    QObject::disconnect(c);
    return finished;
  };

  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "Inbox"), 0); });
  filesAnswer = {QString::fromStdString((local / "single.txt").string())};
  ASSERT_TRUE(batch([&] { page->Upload(); }));
  const auto ids = server.IdsOf("Inbox/single.txt");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(server.ContentOf(ids[0]), "single");

  TempDir target;
  folderAnswer = target.path().string();
  ASSERT_TRUE(waitFor([&] { return Row(*page, "single.txt") != nullptr; }));
  SelectRows(*page, {"single.txt"});
  ASSERT_TRUE(batch([&] { page->Download(); }));
  EXPECT_EQ(readFile(target / "single.txt"), "single");
}

TEST_F(GooglePageTest, ARefusedRefreshTokenSendsTheUserToTheBrowserSignIn) {
  ServiceCredentials refused;
  refused.Service = TServiceCode::GoogleDrive;
  refused.RefreshToken = "1//revoked";
  SaveCredentials(ConnectionStore(), "Demo", refused);
  std::string opened;
  SetPageSignInDialog([&](QWidget*, const std::string& address, const std::string&) {
    opened = address;
    OAuthRedirect cancelled;
    cancelled.Outcome = OAuthRedirect::TOutcome::Cancelled;
    return cancelled;
  });

  auto page = std::make_unique<TfGoogle>();
  page->SectionName = "Demo";
  page->show();
  std::string failure;
  std::atomic<bool> done{false};
  std::thread open([&] {
    try {
      ConnectionRequest request;
      request.SectionName = "Demo";
      page->Connection(request);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    done = true;
  });
  EXPECT_TRUE(waitFor([&] { return done.load(); }));
  open.join();
  EXPECT_EQ(opened.rfind(server.BaseUrl() + "/o/oauth2/auth?", 0), 0u) << opened;
  EXPECT_NE(opened.find("access_type=offline"), std::string::npos) << opened;
  EXPECT_NE(failure.find("Autorizzazione annullata"), std::string::npos) << failure;
  EXPECT_EQ(server.TokenRequests(), 1) << "only the refused refresh";
}

}  // namespace
}  // namespace vandrel

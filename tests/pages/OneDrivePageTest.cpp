// The OneDrive page against the fake Graph service: opened from the stored refresh token (the
// rotated one written back to the store), the root's listing over several pages with folders
// first, the quota strip from the drive, renaming and moving rows, and a transfer batch through
// the OneDrive transfer module that uploads through an upload session.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTreeWidget>

#include "pages/OneDrivePage.h"
#include "storage/CloudUtils.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"
#include "support/OneDriveServer.h"
#include "support/TempDir.h"
#include "PageDriver.h"
#include "PageServices.h"

namespace vandrel {
namespace {

using namespace test;

// The fixture starts a fake Graph server, reached as `server`, and opens a page on it with
// `Open()`.
class OneDrivePageTest : public ServicePageTest<OneDrivePeer> {};

TEST_F(OneDrivePageTest, OpensFromTheStoredTokenAndListsFoldersFirstWithTheDrivesQuota) {
  server->AddFolder("Zeta");
  // "alpha" is never added on its own; it appears as a folder because a file is placed under it.
  server->AddFile("alpha/x.bin", "0123456789");
  server->AddFile("b.txt", std::string(3000, 'b'));
  server->AddFile("A.txt", "hello");
  server->SetPageSize(2);  // the root comes in two pages
  server->SetQuota(5368709120LL, 1073741824LL);

  // The token is read before opening so it can be compared with the one written back afterwards.
  const std::string stored = LoadCredentials(ConnectionStore(), "Demo", TServiceCode::OneDrive).RefreshToken;
  auto page = Open();
  QTreeWidgetItem* root = page->tvwFolders->topLevelItem(0);
  EXPECT_EQ(root->text(0), "root");
  EXPECT_EQ(page->lbName->text(), "Percorso");
  // Folders come before files, and names are ordered without regard to case: "alpha" precedes
  // "Zeta" even though 'Z' comes before 'a' in ASCII.
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"alpha", "Zeta", "A.txt", "b.txt"}));
  // Column 3 holds the size, formatted by the same helper the page uses.
  EXPECT_EQ(Row(*page, "b.txt")->text(3), QString::fromStdString(TCloudUtils::FormatByteSize(3000)));
  // Four root items at two a page take exactly two children requests.
  EXPECT_EQ(server->Calls("GET children"), 2);

  EXPECT_TRUE(waitFor([&] { return !page->txtQuotaAvailable->text().isEmpty(); }));
  EXPECT_EQ(page->txtQuotaAvailable->text(), QString::fromStdString(TCloudUtils::FormatByteSize(5368709120LL)));
  EXPECT_EQ(page->txtQuotaUsed->text(), QString::fromStdString(TCloudUtils::FormatByteSize(1073741824LL)));
  // The used figure over the first quota figure gives 1073741824 / 5368709120 = 0.2, so the
  // percentage label begins with "20".
  EXPECT_TRUE(page->lblPercent->text().startsWith("20")) << page->lblPercent->text().toStdString();

  // The identity host rotated the refresh token: the store holds the new one, whole.
  const ServiceCredentials now = LoadCredentials(ConnectionStore(), "Demo", TServiceCode::OneDrive);
  EXPECT_FALSE(now.RefreshToken.empty());
  EXPECT_NE(now.RefreshToken, stored);
}

TEST_F(OneDrivePageTest, RenamesAndMovesRowsOnTheService) {
  server->AddFile("old.txt", "1");
  server->AddFile("two.txt", "2");
  server->AddFolder("Target");
  auto page = Open();

  bool done = false;
  // The signal fires once the service has applied a rename or a move; `done` is reset before the
  // move so each step is awaited on its own.
  auto c = QObject::connect(page.get(), &TBrowserPage::ChangeDone, [&] { done = true; });
  // Editing a row's caption is enough to start the rename on the service.
  Row(*page, "old.txt")->setText(0, "new.txt");
  EXPECT_TRUE(waitFor([&] { return done && !page->ListingInProgress(); }));
  EXPECT_EQ(server->Content("new.txt"), "1");
  EXPECT_FALSE(server->Exists("old.txt"));

  done = false;
  SelectRows(*page, {"new.txt", "two.txt"});
  // The selected rows are packed as drag data the same way a real drag from the list would pack
  // them.
  std::unique_ptr<QMimeData> rows(page->DraggedRows());
  const QPoint at = page->lvwFiles->visualItemRect(Row(*page, "Target")).center();
  // Enter, move and drop are all sent over the centre of the "Target" row, in that order, as a
  // window system would send them during a move drag.
  QDragEnterEvent enter(at, Qt::MoveAction, rows.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(page->lvwFiles->viewport(), &enter);
  QDragMoveEvent move(at, Qt::MoveAction, rows.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(page->lvwFiles->viewport(), &move);
  QDropEvent drop(QPointF(at), Qt::MoveAction, rows.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(page->lvwFiles->viewport(), &drop);
  EXPECT_TRUE(waitFor([&] { return done && !page->ListingInProgress(); }));
  QObject::disconnect(c);
  EXPECT_EQ(server->Content("Target/new.txt"), "1");
  EXPECT_EQ(server->Content("Target/two.txt"), "2");
  // Once both files have moved, the refreshed root lists only the target folder.
  EXPECT_EQ(captions(page->lvwFiles), QStringList{"Target"});
}

TEST_F(OneDrivePageTest, ATransferBatchUploadsThroughAnUploadSessionAndDownloads) {
  TempDir local;
  const std::string big = pattern(4194305);  // one byte above the single-request limit
  writeFile(local / "big.bin", big);
  server->AddFolder("Inbox");
  auto page = Open();

  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "Inbox"), 0); });
  filesAnswer = {QString::fromStdString((local / "big.bin").string())};
  // The upload gets a longer time limit because the file goes through an upload session rather
  // than a single request.
  ASSERT_TRUE(BatchDoneAfter(*page, [&] { page->Upload(); }, 60000));
  EXPECT_EQ(server->Content("Inbox/big.bin"), big);
  // Two fragment ranges show the session sent the file in two pieces, and no open sessions remain
  // on the server afterwards.
  EXPECT_EQ(server->FragmentRanges().size(), 2u);
  EXPECT_EQ(server->OpenSessions(), 0u);

  TempDir target;
  folderAnswer = target.path().string();
  ASSERT_TRUE(waitFor([&] { return Row(*page, "big.bin") != nullptr; }));
  SelectRows(*page, {"big.bin"});
  ASSERT_TRUE(BatchDoneAfter(*page, [&] { page->Download(); }, 60000));
  EXPECT_EQ(readFile(target / "big.bin"), big);
  // No request was refused by the server during either transfer.
  EXPECT_TRUE(server->Refusals().empty());
}

}  // namespace
}  // namespace vandrel

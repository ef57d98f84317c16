// The Dropbox page against the fake Dropbox service: the folder tree that grows as folders are
// opened, the sorted list with its "Tipo" column, the quota strip, renaming (menu and in place),
// moving rows by dropping them on a folder row or a tree node, deleting a tree folder, a token
// renewed while browsing, and access revoked while browsing (a new sign-in offered on the page).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <thread>

#include "diag/CloudErrorLog.h"
#include "pages/DropboxPage.h"
#include "storage/CloudUtils.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"
#include "support/DropboxServer.h"
#include "support/TempDir.h"
#include "PageDriver.h"
#include "PageServices.h"
#include "TcpRelay.h"

namespace vandrel {
namespace {

using namespace test;

QString sizeText(int64_t bytes) { return QString::fromStdString(TCloudUtils::FormatByteSize(bytes)); }

QStringList childCaptions(QTreeWidgetItem* node) {
  QStringList out;
  for (int i = 0; node && i < node->childCount(); ++i) out << node->child(i)->text(0);
  out.sort(Qt::CaseInsensitive);
  return out;
}

// Drags the page's selected rows (what its list would carry, or `mime`) over `at` in `viewport`
// and drops them there; tells whether the drag was accepted at that point.
bool DropRows(TBrowserPage& page, QWidget* viewport, QPoint at, QMimeData* mime = nullptr) {
  std::unique_ptr<QMimeData> rows(mime ? mime : page.DraggedRows());
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, rows.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &enter);
  QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, rows.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  const bool accepted = move.isAccepted();
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, rows.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &drop);
  return accepted;
}

template <typename Signal>
void Await(TBrowserPage& page, Signal signal, const std::function<void()>& action) {
  bool done = false;
  auto c = QObject::connect(&page, signal, [&] { done = true; });
  action();
  EXPECT_TRUE(waitFor([&] { return done && !page.ListingInProgress(); }));
  QObject::disconnect(c);
}

// --- The page on the fake service

class DropboxPageTest : public ServicePageTest<DropboxPeer> {
 protected:
  QPoint RowPoint(TfDropbox& page, const QString& caption) {
    return page.lvwFiles->visualItemRect(Row(page, caption)).center();
  }
};

TEST_F(DropboxPageTest, TheTreeGrowsAsFoldersOpenAndTheListShowsFoldersFirstByName) {
  server->AddFolder("/Zeta");
  server->AddFolder("/alpha/inner");
  server->AddFile("/alpha/x.bin", 10);
  server->AddFile("/b.txt", 3000);
  server->AddFile("/A.txt", 5);
  server->SetPageSize(2);  // the root comes in three pages

  auto page = Open();
  QTreeWidgetItem* root = page->tvwFolders->topLevelItem(0);
  EXPECT_EQ(root->text(0), "Dropbox");
  EXPECT_EQ(page->tvwFolders->currentItem(), root);
  EXPECT_EQ(page->lbName->text(), "Percorso");
  EXPECT_FALSE(page->btnAddBuket->isVisible());
  EXPECT_FALSE(page->lblPathDestination->isVisible());
  QStringList header;
  for (int c = 0; c < page->lvwFiles->columnCount(); ++c) header << page->lvwFiles->headerItem()->text(c);
  EXPECT_EQ(header, (QStringList{"Nome", "Tipo", "Modificato il", "Dimensione"}));
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"alpha", "Zeta", "A.txt", "b.txt"}));
  EXPECT_GE(server->Calls("/2/files/list_folder/continue"), 1);
  EXPECT_EQ(Row(*page, "alpha")->text(1), "folder");
  EXPECT_EQ(Row(*page, "alpha")->text(3), "");
  EXPECT_EQ(Row(*page, "b.txt")->text(1), "File");
  EXPECT_EQ(Row(*page, "b.txt")->text(3), sizeText(3000));
  EXPECT_EQ(page->txtNumFiles->text(), "4");
  EXPECT_EQ(childCaptions(root), (QStringList{"alpha", "Zeta"}));
  EXPECT_EQ(root->child(0)->text(0), "alpha") << "the tree sorts as the list does, without regard to case";

  // A folder row opens its tree node, which becomes the location and grows its own children.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "alpha"), 0); });
  ASSERT_EQ(page->tvwFolders->currentItem(), page->FolderNode("alpha/"));
  EXPECT_EQ(page->FullPath(), "alpha/");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"inner", "x.bin"}));
  EXPECT_EQ(childCaptions(page->FolderNode("alpha/")), QStringList{"inner"});

  // A folder made there shows in the list and as a child node.
  inputs = {"made"};
  Listed(*page, [&] { page->AddFolder(); });
  EXPECT_EQ(server->DisplayPathOf("/alpha/made"), "/alpha/made");
  EXPECT_EQ(childCaptions(page->FolderNode("alpha/")), (QStringList{"inner", "made"}));

  // Up selects the parent node; at the top nothing is above.
  Listed(*page, [&] { page->FolderUp(); });
  EXPECT_EQ(page->tvwFolders->currentItem(), root);
  EXPECT_EQ(page->FullPath(), "");
  page->FolderUp();
  EXPECT_EQ(page->tvwFolders->currentItem(), root);

  // "Aggiorna" in the tree's menu brings what changed elsewhere; a folder gone loses its node.
  server->AddFolder("/later");
  Listed(*page, [&] { page->actTreeReload->trigger(); });
  EXPECT_EQ(childCaptions(root), (QStringList{"alpha", "later", "Zeta"}));
}

TEST_F(DropboxPageTest, TheQuotaStripShowsTheSpaceAboveTheQueueWithTheLimit) {
  server->AddFile("/quarter.bin", 268435456);  // of the 2 GiB the service allocates
  auto page = Open();
  ASSERT_NE(page->PanelSpace, nullptr);
  EXPECT_EQ(page->CbLimit->parentWidget(), page->PanelSpace);
  EXPECT_EQ(page->txtNumFiles->parentWidget(), page->PanelSpace);
  EXPECT_TRUE(waitFor([&] { return !page->txtQuotaAvailable->text().isEmpty(); }));
  EXPECT_EQ(page->txtQuotaAvailable->text(), sizeText(2147483648LL));
  EXPECT_EQ(page->txtQuotaUsed->text(), sizeText(268435456));
  EXPECT_EQ(page->lblPercent->text(), QLocale().toString(12.5, 'f', 1) + "%");
}

TEST_F(DropboxPageTest, RenamesARowFromTheMenuAndInPlaceAndKeepsTheOldNameWhenRefused) {
  server->AddFile("/old.txt", 3);
  server->AddFile("/taken.txt", 3);
  server->AddFile("/Dir/sub.txt", 3);
  auto page = Open();
  const int listings = server->Calls("/2/files/list_folder");

  // "Rinomina" opens the caption's editor; Enter ends the edit, which renames.
  page->lvwFiles->setCurrentItem(Row(*page, "old.txt"));
  page->actRename->trigger();
  auto* editor = page->lvwFiles->viewport()->findChild<QLineEdit*>();
  ASSERT_TRUE(editor && editor->isVisible());
  editor->setText("new.txt");
  Await(*page, &TBrowserPage::ChangeDone, [&] {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(editor, &enter);
  });
  EXPECT_EQ(server->DisplayPathOf("/new.txt"), "/new.txt");
  EXPECT_EQ(server->DisplayPathOf("/old.txt"), "");
  EXPECT_NE(Row(*page, "new.txt"), nullptr);
  EXPECT_EQ(server->Calls("/2/files/list_folder"), listings) << "the list keeps the new caption without a reload";

  // A folder edited in place: its tree node follows.
  Await(*page, &TBrowserPage::ChangeDone, [&] { Row(*page, "Dir")->setText(0, "Renamed"); });
  EXPECT_EQ(server->DisplayPathOf("/Renamed/sub.txt"), "/Renamed/sub.txt");
  EXPECT_EQ(childCaptions(page->tvwFolders->topLevelItem(0)), QStringList{"Renamed"});
  ASSERT_NE(page->FolderNode("Renamed/"), nullptr);

  // A taken name: the service refuses, the user is told and the old name comes back.
  Await(*page, &TBrowserPage::ChangeDone, [&] { Row(*page, "new.txt")->setText(0, "taken.txt"); });
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(IsTextWithReason(messages.back(), "Impossibile rinominare il file")) << messages.back().toStdString();
  EXPECT_TRUE(waitFor([&] { return Row(*page, "new.txt") != nullptr && !page->ListingInProgress(); }));
  EXPECT_EQ(server->DisplayPathOf("/new.txt"), "/new.txt");

  // A name with a "/" would be a path: refused before anything is sent.
  messages.clear();
  const int moves = server->Calls("/2/files/move_v2");
  Row(*page, "new.txt")->setText(0, "a/b.txt");
  EXPECT_EQ(messages, std::vector<QString>{"Impossibile rinominare il file"});
  EXPECT_NE(Row(*page, "new.txt"), nullptr);
  EXPECT_EQ(server->Calls("/2/files/move_v2"), moves);

  messages.clear();
  page->lvwFiles->clearSelection();
  page->actRename->trigger();
  EXPECT_EQ(messages, std::vector<QString>{"Selezionare file o cartella"});
}

TEST_F(DropboxPageTest, DroppedRowsMoveIntoTheFolderRowOrTreeNodeUnderThem) {
  server->AddFile("/one.txt", 1);
  server->AddFile("/two.txt", 2);
  server->AddFile("/three.txt", 3);
  server->AddFolder("/Target");
  auto page = Open();

  // Over a file row, or over a dragged row itself, nothing is taken.
  SelectRows(*page, {"one.txt", "Target"});
  EXPECT_FALSE(DropRows(*page, page->lvwFiles->viewport(), RowPoint(*page, "two.txt")));
  EXPECT_FALSE(DropRows(*page, page->lvwFiles->viewport(), RowPoint(*page, "Target")));
  // Rows of another page are not this page's items.
  auto* foreign = new QMimeData;
  foreign->setData("application/x-vandrel-page-rows", "1234");
  EXPECT_FALSE(DropRows(*page, page->lvwFiles->viewport(), RowPoint(*page, "Target"), foreign));
  EXPECT_EQ(server->Calls("/2/files/move_v2"), 0);

  SelectRows(*page, {"one.txt", "two.txt"});
  Await(*page, &TBrowserPage::ChangeDone,
        [&] { EXPECT_TRUE(DropRows(*page, page->lvwFiles->viewport(), RowPoint(*page, "Target"))); });
  EXPECT_EQ(server->DisplayPathOf("/Target/one.txt"), "/Target/one.txt");
  EXPECT_EQ(server->DisplayPathOf("/Target/two.txt"), "/Target/two.txt");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"Target", "three.txt"}));

  // From inside the folder onto the tree's top node.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "Target"), 0); });
  SelectRows(*page, {"two.txt"});
  QTreeWidgetItem* root = page->tvwFolders->topLevelItem(0);
  Await(*page, &TBrowserPage::ChangeDone, [&] {
    EXPECT_TRUE(DropRows(*page, page->tvwFolders->viewport(), page->tvwFolders->visualItemRect(root).center()));
  });
  EXPECT_EQ(server->DisplayPathOf("/two.txt"), "/two.txt");
  EXPECT_EQ(captions(page->lvwFiles), QStringList{"one.txt"});
  EXPECT_EQ(server->Calls("/2/files/move_v2"), 3);
}

TEST_F(DropboxPageTest, DeletesTheFolderOfATreeNodeButNeverTheTopAndFolderRowsInOneRequest) {
  server->AddFile("/Gone/inner.txt", 1);
  server->AddFolder("/Stay");
  server->AddFolder("/RowFolder/deep");
  auto page = Open();
  QTreeWidgetItem* root = page->tvwFolders->topLevelItem(0);

  page->actTreeDeleteFolder->trigger();  // "Elimina" on the top node
  EXPECT_TRUE(messages.empty());

  Listed(*page, [&] { page->tvwFolders->setCurrentItem(page->FolderNode("Gone/")); });
  Await(*page, &TBrowserPage::ChangeDone, [&] {
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(page->tvwFolders, &del);
  });
  EXPECT_EQ(messages, std::vector<QString>{"Sei sicuro di voler cancellare \"Gone\"?"});
  EXPECT_EQ(server->DisplayPathOf("/Gone"), "");
  EXPECT_EQ(page->FolderNode("Gone/"), nullptr);
  EXPECT_TRUE(waitFor([&] { return page->tvwFolders->currentItem() == root && !page->ListingInProgress(); }));

  const int deletes = server->Calls("/2/files/delete_v2");
  SelectRows(*page, {"RowFolder"});
  Listed(*page, [&] { page->Delete(); });
  EXPECT_EQ(server->DisplayPathOf("/RowFolder"), "");
  EXPECT_EQ(server->Calls("/2/files/delete_v2"), deletes + 1) << "one request takes the folder with its content";
  EXPECT_EQ(childCaptions(root), QStringList{"Stay"});
}

TEST_F(DropboxPageTest, UploadsAndDownloadsThroughTheQueueAndTheQuotaFollows) {
  server->AddFolder("/Inbox");
  TempDir local;
  const std::string thousand = pattern(1000);
  writeFile(local / "single.txt", "single");
  writeFile(local / "tree" / "root.bin", thousand);
  writeFile(local / "tree" / "inner" / "deep.txt", "deep");
  std::filesystem::create_directories(local / "tree" / "void");
  auto page = Open();

  // From the dialog into the folder the tree shows; a folder dropped on a folder row lands in it.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "Inbox"), 0); });
  filesAnswer = {QString::fromStdString((local / "single.txt").string())};
  ASSERT_TRUE(BatchDoneAfter(*page, [&] { page->Upload(); }));
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
  Listed(*page, [&] { page->FolderUp(); });
  ASSERT_TRUE(BatchDoneAfter(*page, [&] { EXPECT_TRUE(DropOnRow(*page, "Inbox", local / "tree")); }));
  for (const char* path : {"/Inbox/single.txt", "/Inbox/tree/root.bin", "/Inbox/tree/inner/deep.txt", "/Inbox/tree/void"})
    EXPECT_EQ(server->DisplayPathOf(path), path);
  // What the batch added shows in the quota strip.
  EXPECT_TRUE(waitFor([&] { return page->txtQuotaUsed->text() == sizeText(1000 + 6 + 4); }))
      << page->txtQuotaUsed->text().toStdString();

  // The folder row comes back down with its tree and exact content.
  TempDir target;
  folderAnswer = target.path().string();
  SelectRows(*page, {"Inbox"});
  ASSERT_TRUE(BatchDoneAfter(*page, [&] { page->Download(); }));
  EXPECT_EQ(readFile(target / "Inbox" / "tree" / "root.bin"), thousand);
  EXPECT_EQ(readFile(target / "Inbox" / "tree" / "inner" / "deep.txt"), "deep");
  EXPECT_EQ(readFile(target / "Inbox" / "single.txt"), "single");
  EXPECT_TRUE(std::filesystem::is_directory(target / "Inbox" / "tree" / "void"));
}

TEST_F(DropboxPageTest, AnExpiredTokenIsRenewedWhileBrowsingAndTheNewOneStored) {
  server->AddFile("/a.txt", 1);
  auto page = Open();
  const ServiceCredentials before = LoadCredentials(ConnectionStore(), "Demo", TServiceCode::Dropbox);
  server->ExpireAccessToken(before.AccessToken);
  server->AddFile("/b.txt", 1);
  Listed(*page, [&] { page->btnReload->click(); });
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"a.txt", "b.txt"}));
  const ServiceCredentials after = LoadCredentials(ConnectionStore(), "Demo", TServiceCode::Dropbox);
  EXPECT_NE(after.AccessToken, before.AccessToken);
  EXPECT_EQ(after.RefreshToken, before.RefreshToken);
}

// The user revoked the program's access while the page is open: the next request finds the
// access token expired and the refresh token refused. The page offers the browser sign-in as at
// open, instead of an overlay whose retries could never get through.
class DropboxRevokedTest : public DropboxPageTest {
 protected:
  // The sign-in window, when it comes, ends with `outcome` (a code the service issued, or cancel).
  void AnswerSignIn(OAuthRedirect::TOutcome outcome) {
    SetPageSignInDialog([this, outcome](QWidget*, const std::string&, const std::string& state) {
      ++windows;
      OAuthRedirect redirect;
      redirect.Outcome = outcome;
      redirect.State = state;
      if (outcome == OAuthRedirect::TOutcome::Code) redirect.Code = server->IssueAuthorizationCode();
      return redirect;
    });
  }
  // The user withdraws the program's access: both stored tokens are refused from now on.
  void Revoke() {
    before = LoadCredentials(ConnectionStore(), "Demo", TServiceCode::Dropbox);
    server->RevokeRefreshToken(before.RefreshToken);
    server->ExpireAccessToken(before.AccessToken);
  }
  std::unique_ptr<TfDropbox> RevokeAndReload(OAuthRedirect::TOutcome outcome) {
    server->AddFile("/a.txt", 1);
    auto page = Open();
    AnswerSignIn(outcome);
    Revoke();
    server->AddFile("/b.txt", 1);
    page->btnReload->click();
    return page;
  }
  ServiceCredentials Stored() { return LoadCredentials(ConnectionStore(), "Demo", TServiceCode::Dropbox); }

  ServiceCredentials before;
  std::atomic<int> windows{0};
};

TEST_F(DropboxRevokedTest, ANewSignInReplacesTheStoredTokensAndThePageGoesOn) {
  auto page = RevokeAndReload(OAuthRedirect::TOutcome::Code);
  EXPECT_TRUE(waitFor([&] { return captions(page->lvwFiles) == QStringList({"a.txt", "b.txt"}); }))
      << captions(page->lvwFiles).join(",").toStdString();
  EXPECT_EQ(windows, 1);
  EXPECT_FALSE(page->ConnectionErrorShown());
  EXPECT_FALSE(page->OpenFailureShown());
  const ServiceCredentials after = Stored();
  EXPECT_NE(after.RefreshToken, before.RefreshToken);
  EXPECT_FALSE(after.RefreshToken.empty());
  EXPECT_NE(after.AccessToken, before.AccessToken);

  // The new tokens serve the next requests without another window.
  server->AddFile("/c.txt", 1);
  Listed(*page, [&] { page->btnReload->click(); });
  EXPECT_EQ(captions(page->lvwFiles), QStringList({"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(windows, 1);
}

// Out of reach first, access withdrawn meanwhile: the overlay's retry meets the refused token
// and offers the window, instead of retrying for ever.
TEST_F(DropboxRevokedTest, TheOverlaysRetryOffersTheSignInWhenTheServiceIsBackButRefusesTheToken) {
  TcpRelay relay;
  relay.Start(server->Port());
  DropboxPeer::UseEndpoint("http://127.0.0.1:" + std::to_string(relay.Port()));
  auto page = Open();
  AnswerSignIn(OAuthRedirect::TOutcome::Code);
  relay.Stop();
  page->btnReload->click();
  ASSERT_TRUE(waitFor([&] { return page->ConnectionErrorShown(); }));
  Revoke();
  relay.Start(server->Port());
  EXPECT_EQ(RetryVerdict(*page), std::optional<bool>(true));
  EXPECT_EQ(windows, 1);
  EXPECT_FALSE(page->ConnectionErrorShown());
  EXPECT_FALSE(page->AutoRetryActive());
  EXPECT_NE(Stored().RefreshToken, before.RefreshToken);
}

TEST_F(DropboxRevokedTest, ACancelledSignInLeavesAClearMessageOnThePage) {
  auto page = RevokeAndReload(OAuthRedirect::TOutcome::Cancelled);
  ASSERT_TRUE(waitFor([&] { return page->OpenFailureShown(); }));
  EXPECT_TRUE(page->OpenFailureText().contains("Autorizzazione annullata")) << page->OpenFailureText().toStdString();
  EXPECT_FALSE(page->ConnectionErrorShown()) << "no overlay that retries in vain";
  EXPECT_FALSE(page->AutoRetryActive());
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(Stored().RefreshToken, before.RefreshToken) << "nothing new to store";
}

TEST_F(DropboxPageTest, AFailedListingWritesItsLineToCloudErrors) {
  auto page = Open();
  server->FailNext(1, 400);
  Listed(*page, [&] { page->btnReload->click(); });
  EXPECT_NE(readFile(CloudErrorsFile()).find(CloudErrorLabel("Errore Dropbox ExploreContainer")), std::string::npos)
      << readFile(CloudErrorsFile());
}

}  // namespace
}  // namespace vandrel


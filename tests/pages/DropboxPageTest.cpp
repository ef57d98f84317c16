// The Dropbox page against the fake Dropbox service: the folder tree that grows as folders are
// opened, the sorted list with its "Tipo" column, the quota strip, renaming (menu and in place),
// moving rows by dropping them on a folder row or a tree node, deleting a tree folder, a token
// renewed while browsing; and the browser sign-in through the authorization dialog with a test
// browser (a new connection, a cancelled sign-in, a refused refresh token).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <mutex>
#include <thread>

#include "diag/CloudErrorLog.h"
#include "dialogs/CloudDestAuthorization.h"
#include "pages/DropboxPage.h"
#include "storage/CloudUtils.h"
#include "storage/OAuth2Error.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"
#include "support/AuthorizationServer.h"
#include "support/DropboxServer.h"
#include "support/NullCloudService.h"
#include "support/SignInServices.h"
#include "support/TempDir.h"
#include "support/TestBrowser.h"
#include "PageDriver.h"
#include "PageServices.h"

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

class DropboxPageFixture : public ::testing::Test, public PageDialogScript {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char arg0[] = "dropbox_page_tests";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    SetLogFolder(ProcessLogFolder().path());
  }
  void SetUp() override {
    SetDataFolder(data.path());
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile(std::filesystem::path(VANDREL_SOURCE_DIR) / "src/app/CloudExplorer.conf");
    BuildConfig::Override("Network", "RetryBaseDelay", "1");
    BuildConfig::Override("Network", "RetryMaxDelay", "20");
    Install();
  }
  void TearDown() override {
    Uninstall();
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile({});
  }
  bool Shown(const QString& text) const { return std::find(messages.begin(), messages.end(), text) != messages.end(); }

  TempDir data;
};

// --- The page on the fake service

class DropboxPageTest : public DropboxPageFixture {
 protected:
  void SetUp() override {
    DropboxPageFixture::SetUp();
    server.Start();
    for (const char* key : {"ApiHost", "ContentHost", "WebHost"}) BuildConfig::Override("Dropbox", key, server.BaseUrl());
    BuildConfig::Override("Dropbox", "AppKey", "dbxappkey000001");
    BuildConfig::Override("Dropbox", "AppSecret", "dbxappsecret001");
    ServiceCredentials tokens;
    tokens.Service = TServiceCode::Dropbox;
    tokens.AccessToken = server.IssueAccessToken();
    tokens.RefreshToken = server.IssueRefreshToken();
    SaveCredentials(ConnectionStore(), "Demo", tokens);
  }

  // Opens the page as the main window does and waits for the root's listing.
  std::unique_ptr<TfDropbox> Open() {
    ConnectionRequest request;
    request.SectionName = "Demo";
    request.Service = static_cast<int>(TServiceCode::Dropbox);
    auto page = OpenPage<TfDropbox>(request);
    EXPECT_TRUE(waitFor([&] { return page->tvwFolders->currentItem() && !page->ListingInProgress(); }));
    return page;
  }
  QPoint RowPoint(TfDropbox& page, const QString& caption) {
    return page.lvwFiles->visualItemRect(Row(page, caption)).center();
  }

  DropboxServer server{"dbxappkey000001", "dbxappsecret001"};
};

TEST_F(DropboxPageTest, TheTreeGrowsAsFoldersOpenAndTheListShowsFoldersFirstByName) {
  server.AddFolder("/Zeta");
  server.AddFolder("/alpha/inner");
  server.AddFile("/alpha/x.bin", 10);
  server.AddFile("/b.txt", 3000);
  server.AddFile("/A.txt", 5);
  server.SetPageSize(2);  // the root comes in three pages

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
  EXPECT_GE(server.Calls("/2/files/list_folder/continue"), 1);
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
  EXPECT_EQ(server.DisplayPathOf("/alpha/made"), "/alpha/made");
  EXPECT_EQ(childCaptions(page->FolderNode("alpha/")), (QStringList{"inner", "made"}));

  // Up selects the parent node; at the top nothing is above.
  Listed(*page, [&] { page->FolderUp(); });
  EXPECT_EQ(page->tvwFolders->currentItem(), root);
  EXPECT_EQ(page->FullPath(), "");
  page->FolderUp();
  EXPECT_EQ(page->tvwFolders->currentItem(), root);

  // "Aggiorna" in the tree's menu brings what changed elsewhere; a folder gone loses its node.
  server.AddFolder("/later");
  Listed(*page, [&] { page->actTreeReload->trigger(); });
  EXPECT_EQ(childCaptions(root), (QStringList{"alpha", "later", "Zeta"}));
}

TEST_F(DropboxPageTest, TheQuotaStripShowsTheSpaceAboveTheQueueWithTheLimit) {
  server.AddFile("/quarter.bin", 268435456);  // of the 2 GiB the service allocates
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
  server.AddFile("/old.txt", 3);
  server.AddFile("/taken.txt", 3);
  server.AddFile("/Dir/sub.txt", 3);
  auto page = Open();
  const int listings = server.Calls("/2/files/list_folder");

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
  EXPECT_EQ(server.DisplayPathOf("/new.txt"), "/new.txt");
  EXPECT_EQ(server.DisplayPathOf("/old.txt"), "");
  EXPECT_NE(Row(*page, "new.txt"), nullptr);
  EXPECT_EQ(server.Calls("/2/files/list_folder"), listings) << "the list keeps the new caption without a reload";

  // A folder edited in place: its tree node follows.
  Await(*page, &TBrowserPage::ChangeDone, [&] { Row(*page, "Dir")->setText(0, "Renamed"); });
  EXPECT_EQ(server.DisplayPathOf("/Renamed/sub.txt"), "/Renamed/sub.txt");
  EXPECT_EQ(childCaptions(page->tvwFolders->topLevelItem(0)), QStringList{"Renamed"});
  ASSERT_NE(page->FolderNode("Renamed/"), nullptr);

  // A taken name: the service refuses, the user is told and the old name comes back.
  Await(*page, &TBrowserPage::ChangeDone, [&] { Row(*page, "new.txt")->setText(0, "taken.txt"); });
  EXPECT_TRUE(Shown("Impossibile rinominare il file"));
  EXPECT_TRUE(waitFor([&] { return Row(*page, "new.txt") != nullptr && !page->ListingInProgress(); }));
  EXPECT_EQ(server.DisplayPathOf("/new.txt"), "/new.txt");

  // A name with a "/" would be a path: refused before anything is sent.
  messages.clear();
  const int moves = server.Calls("/2/files/move_v2");
  Row(*page, "new.txt")->setText(0, "a/b.txt");
  EXPECT_EQ(messages, std::vector<QString>{"Impossibile rinominare il file"});
  EXPECT_NE(Row(*page, "new.txt"), nullptr);
  EXPECT_EQ(server.Calls("/2/files/move_v2"), moves);

  messages.clear();
  page->lvwFiles->clearSelection();
  page->actRename->trigger();
  EXPECT_EQ(messages, std::vector<QString>{"Selezionare file o cartella"});
}

TEST_F(DropboxPageTest, DroppedRowsMoveIntoTheFolderRowOrTreeNodeUnderThem) {
  server.AddFile("/one.txt", 1);
  server.AddFile("/two.txt", 2);
  server.AddFile("/three.txt", 3);
  server.AddFolder("/Target");
  auto page = Open();

  // Over a file row, or over a dragged row itself, nothing is taken.
  SelectRows(*page, {"one.txt", "Target"});
  EXPECT_FALSE(DropRows(*page, page->lvwFiles->viewport(), RowPoint(*page, "two.txt")));
  EXPECT_FALSE(DropRows(*page, page->lvwFiles->viewport(), RowPoint(*page, "Target")));
  // Rows of another page are not this page's items.
  auto* foreign = new QMimeData;
  foreign->setData("application/x-vandrel-page-rows", "1234");
  EXPECT_FALSE(DropRows(*page, page->lvwFiles->viewport(), RowPoint(*page, "Target"), foreign));
  EXPECT_EQ(server.Calls("/2/files/move_v2"), 0);

  SelectRows(*page, {"one.txt", "two.txt"});
  Await(*page, &TBrowserPage::ChangeDone,
        [&] { EXPECT_TRUE(DropRows(*page, page->lvwFiles->viewport(), RowPoint(*page, "Target"))); });
  EXPECT_EQ(server.DisplayPathOf("/Target/one.txt"), "/Target/one.txt");
  EXPECT_EQ(server.DisplayPathOf("/Target/two.txt"), "/Target/two.txt");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"Target", "three.txt"}));

  // From inside the folder onto the tree's top node.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "Target"), 0); });
  SelectRows(*page, {"two.txt"});
  QTreeWidgetItem* root = page->tvwFolders->topLevelItem(0);
  Await(*page, &TBrowserPage::ChangeDone, [&] {
    EXPECT_TRUE(DropRows(*page, page->tvwFolders->viewport(), page->tvwFolders->visualItemRect(root).center()));
  });
  EXPECT_EQ(server.DisplayPathOf("/two.txt"), "/two.txt");
  EXPECT_EQ(captions(page->lvwFiles), QStringList{"one.txt"});
  EXPECT_EQ(server.Calls("/2/files/move_v2"), 3);
}

TEST_F(DropboxPageTest, DeletesTheFolderOfATreeNodeButNeverTheTopAndFolderRowsInOneRequest) {
  server.AddFile("/Gone/inner.txt", 1);
  server.AddFolder("/Stay");
  server.AddFolder("/RowFolder/deep");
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
  EXPECT_EQ(server.DisplayPathOf("/Gone"), "");
  EXPECT_EQ(page->FolderNode("Gone/"), nullptr);
  EXPECT_TRUE(waitFor([&] { return page->tvwFolders->currentItem() == root && !page->ListingInProgress(); }));

  const int deletes = server.Calls("/2/files/delete_v2");
  SelectRows(*page, {"RowFolder"});
  Listed(*page, [&] { page->Delete(); });
  EXPECT_EQ(server.DisplayPathOf("/RowFolder"), "");
  EXPECT_EQ(server.Calls("/2/files/delete_v2"), deletes + 1) << "one request takes the folder with its content";
  EXPECT_EQ(childCaptions(root), QStringList{"Stay"});
}

TEST_F(DropboxPageTest, UploadsAndDownloadsThroughTheQueueAndTheQuotaFollows) {
  server.AddFolder("/Inbox");
  TempDir local;
  const std::string thousand = pattern(1000);
  writeFile(local / "single.txt", "single");
  writeFile(local / "tree" / "root.bin", thousand);
  writeFile(local / "tree" / "inner" / "deep.txt", "deep");
  std::filesystem::create_directories(local / "tree" / "void");
  auto page = Open();
  auto batch = [&](const std::function<void()>& start) {
    Await(*page, &TBrowserPage::BatchDone, start);
    return waitFor([&] { return !page->TransferRunning() && !page->ListingInProgress(); });
  };

  // From the dialog into the folder the tree shows; a folder dropped on a folder row lands in it.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "Inbox"), 0); });
  filesAnswer = {QString::fromStdString((local / "single.txt").string())};
  ASSERT_TRUE(batch([&] { page->Upload(); }));
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
  Listed(*page, [&] { page->FolderUp(); });
  ASSERT_TRUE(batch([&] { EXPECT_TRUE(DropOnRow(*page, "Inbox", local / "tree")); }));
  for (const char* path : {"/Inbox/single.txt", "/Inbox/tree/root.bin", "/Inbox/tree/inner/deep.txt", "/Inbox/tree/void"})
    EXPECT_EQ(server.DisplayPathOf(path), path);
  // What the batch added shows in the quota strip.
  EXPECT_TRUE(waitFor([&] { return page->txtQuotaUsed->text() == sizeText(1000 + 6 + 4); }))
      << page->txtQuotaUsed->text().toStdString();

  // The folder row comes back down with its tree and exact content.
  TempDir target;
  folderAnswer = target.path().string();
  SelectRows(*page, {"Inbox"});
  ASSERT_TRUE(batch([&] { page->Download(); }));
  EXPECT_EQ(readFile(target / "Inbox" / "tree" / "root.bin"), thousand);
  EXPECT_EQ(readFile(target / "Inbox" / "tree" / "inner" / "deep.txt"), "deep");
  EXPECT_EQ(readFile(target / "Inbox" / "single.txt"), "single");
  EXPECT_TRUE(std::filesystem::is_directory(target / "Inbox" / "tree" / "void"));
}

TEST_F(DropboxPageTest, AnExpiredTokenIsRenewedWhileBrowsingAndTheNewOneStored) {
  server.AddFile("/a.txt", 1);
  auto page = Open();
  const ServiceCredentials before = LoadCredentials(ConnectionStore(), "Demo", TServiceCode::Dropbox);
  server.ExpireAccessToken(before.AccessToken);
  server.AddFile("/b.txt", 1);
  Listed(*page, [&] { page->btnReload->click(); });
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"a.txt", "b.txt"}));
  const ServiceCredentials after = LoadCredentials(ConnectionStore(), "Demo", TServiceCode::Dropbox);
  EXPECT_NE(after.AccessToken, before.AccessToken);
  EXPECT_EQ(after.RefreshToken, before.RefreshToken);
}

TEST_F(DropboxPageTest, AFailedListingWritesItsLineToCloudErrors) {
  auto page = Open();
  server.FailNext(1, 400);
  Listed(*page, [&] { page->btnReload->click(); });
  EXPECT_NE(readFile(CloudErrorsFile()).find(CloudErrorLabel("Errore Dropbox ExploreContainer")), std::string::npos)
      << readFile(CloudErrorsFile());
}

// --- Sign-in through the browser

// Takes the addresses opened "in the browser"; with `follow` a test browser visits each one.
class BrowserStandIn : public QObject {
  Q_OBJECT

 public:
  explicit BrowserStandIn(bool follow) : follow_(follow) {
    for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~BrowserStandIn() override {
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
    for (std::thread& visit : visits_) visit.join();
  }
  std::vector<std::string> opened;

 public slots:
  void open(const QUrl& url) {
    opened.push_back(url.toEncoded().toStdString());
    if (follow_) visits_.emplace_back([address = opened.back()] { TestBrowser::Open(address); });
  }

 private:
  bool follow_;
  std::vector<std::thread> visits_;
};

// The page's service: records the credentials it is given; its probe refuses the refresh token
// "refused" as the service's token endpoint does.
struct ScriptedAccount {
  std::mutex lock;
  std::vector<ServiceCredentials> given;
};
class ScriptedDropbox : public NullCloudService {
 public:
  explicit ScriptedDropbox(std::shared_ptr<ScriptedAccount> account)
      : NullCloudService(TServiceCode::Dropbox), account_(std::move(account)) {}
  void SetCredentials(const ServiceCredentials& c) override {
    std::lock_guard guard(account_->lock);
    account_->given.push_back(c);
  }
  void Probe() override {
    std::lock_guard guard(account_->lock);
    if (account_->given.back().RefreshToken == "refused")
      throw EElOAuth2ServerError("invalid_grant", "refresh token is invalid", "", "");
  }
  RemoteQuota Quota() override { return {1, 2}; }

 private:
  std::shared_ptr<ScriptedAccount> account_;
};

class DropboxSignInTest : public DropboxPageFixture {
 protected:
  void SetUp() override {
    DropboxPageFixture::SetUp();
    server.Start();
    for (const auto& line : SignInSettingsAt(kDropboxSignIn, server.BaseUrl()))
      BuildConfig::Override(line.Section, line.Key, line.Value);
    BuildConfig::Override("OAuth", "RedirectPort", std::to_string(OAuthLoopbackListener("free-port", 0).Port()));
    SetPageSignInDialog(&TCloudDestAUthorization::Authorize);
    ConnectionStore().SetService("Demo", TServiceCode::Dropbox);
  }
  void TearDown() override {
    SetPageSignInDialog({});
    DropboxPageFixture::TearDown();
  }

  // Connection on a pool thread as the open task runs it; the failure it ends with, if any.
  std::string Connect(TfDropbox& page) {
    std::string failure;
    std::atomic<bool> done{false};
    std::thread open([&] {
      try {
        ConnectionRequest request;
        request.SectionName = "Demo";
        page.Connection(request);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    open.join();
    return failure;
  }
  std::unique_ptr<TfDropbox> NewPage() {
    auto page = std::make_unique<TfDropbox>(nullptr, std::make_unique<ScriptedDropbox>(account));
    page->SectionName = "Demo";
    page->show();
    return page;
  }
  ServiceCredentials Stored() { return LoadCredentials(ConnectionStore(), "Demo", TServiceCode::Dropbox); }
  ServiceCredentials LastGiven() {
    std::lock_guard guard(account->lock);
    return account->given.back();
  }

  AuthorizationServer server{"app-id", "app-secret"};
  std::shared_ptr<ScriptedAccount> account = std::make_shared<ScriptedAccount>();
};

TEST_F(DropboxSignInTest, AConnectionWithoutTokensSignsInThroughTheBrowserAndKeepsTheTokens) {
  BrowserStandIn browser(true);
  auto page = NewPage();
  EXPECT_EQ(Connect(*page), "");
  ASSERT_EQ(browser.opened.size(), 1u);
  EXPECT_EQ(browser.opened[0].rfind(server.AuthorizeUrl(), 0), 0u) << browser.opened[0];
  EXPECT_NE(browser.opened[0].find("token_access_type=offline"), std::string::npos);
  const ServiceCredentials stored = Stored();
  EXPECT_TRUE(server.IsAccessToken(stored.AccessToken));
  EXPECT_TRUE(server.IsRefreshToken(stored.RefreshToken));
  EXPECT_EQ(LastGiven().RefreshToken, stored.RefreshToken);
  EXPECT_TRUE(waitFor([&] { return page->tvwFolders->topLevelItemCount() == 1; }));

  // Opened again, the stored tokens serve: no browser.
  auto again = NewPage();
  EXPECT_EQ(Connect(*again), "");
  EXPECT_EQ(browser.opened.size(), 1u);
}

TEST_F(DropboxSignInTest, ACancelledSignInLeavesThePageDisconnectedWithAMessage) {
  BrowserStandIn browser(false);
  auto page = NewPage();
  // The dialog waits in its own event loop; the user presses its cancel button there.
  bool sawDialog = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<TCloudDestAUthorization*>(QApplication::activeModalWidget())) {
      sawDialog = true;
      dialog->CancelButton()->click();
    }
  });
  user.start(20);
  const std::string failure = Connect(*page);
  user.stop();
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(browser.opened.size(), 1u);
  EXPECT_NE(failure.find("Autorizzazione annullata"), std::string::npos) << failure;
  EXPECT_EQ(Stored().AccessToken, "");
  EXPECT_TRUE(server.TokenRequestBodies().empty());
  EXPECT_EQ(page->tvwFolders->topLevelItemCount(), 0) << "nothing is listed";
}

TEST_F(DropboxSignInTest, APageClosingWhileItsSignInWaitsEndsTheWaitWithoutTheWindow) {
  BrowserStandIn browser(false);
  auto page = NewPage();
  std::string failure;
  std::thread open([&] {
    try {
      ConnectionRequest request;
      request.SectionName = "Demo";
      page->Connection(request);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  // The tab closes on the user-interface thread, which runs no events until the page's tasks end:
  // a wait that needs that thread to answer would never end here.
  page->CancelOperations();
  open.join();
  EXPECT_NE(failure.find("Autorizzazione annullata"), std::string::npos) << failure;
  EXPECT_TRUE(browser.opened.empty());
  EXPECT_EQ(Stored().AccessToken, "");
}

TEST_F(DropboxSignInTest, ARefusedRefreshTokenLeadsToANewSignIn) {
  ServiceCredentials old;
  old.Service = TServiceCode::Dropbox;
  old.AccessToken = "old-access";
  old.RefreshToken = "refused";
  SaveCredentials(ConnectionStore(), "Demo", old);
  BrowserStandIn browser(true);
  auto page = NewPage();
  EXPECT_EQ(Connect(*page), "");
  EXPECT_EQ(browser.opened.size(), 1u);
  const ServiceCredentials stored = Stored();
  EXPECT_TRUE(server.IsRefreshToken(stored.RefreshToken));
  EXPECT_EQ(LastGiven().RefreshToken, stored.RefreshToken);
}

}  // namespace
}  // namespace vandrel

#include "DropboxPageTest.moc"

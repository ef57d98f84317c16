// The Azure page driven like a user would, in developer mode against the local storage emulator.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <thread>

#include "diag/FileLog.h"
#include "pages/PageDialogs.h"
#include "pages/QueueModel.h"
#include "pages/WinAzurePage.h"
#include "storage/CloudUtils.h"
#include "storage/HTTPSClient.h"
#include "storage/azure/WinAzureDataStorage.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/ConnectionStore.h"
#include "support/PeerServer.h"
#include "support/TempDir.h"
#include "PageDriver.h"
#include "TcpRelay.h"

namespace vandrel {
namespace {

int argc = 1;
char arg0[] = "winazure_page_tests";
char* argv[] = {arg0, nullptr};

using namespace test;

std::string shippedKey() { return BuildConfig::Value("Azure", "DevAccountKey"); }

class WinAzurePageTest : public ::testing::Test, public PageDialogScript {
 protected:
  static void SetUpTestSuite() {
    if (!QApplication::instance()) new QApplication(argc, argv);
    // The file log is made once per process: give it a folder that outlives every test.
    static test::TempDir logs;
    SetLogFolder(logs.path());
    if (test::PeerServer::Available("azurite")) server = test::PeerServer::AzuriteServer();
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    SetDataFolder(data.path());
    BuildConfig::SetShippedFile(std::filesystem::path(VANDREL_SOURCE_DIR) / "src/app/CloudExplorer.conf");
    BuildConfig::ClearOverrides();
    if (server) BuildConfig::Override("Azure", "EmulatorEndpoint", server->Endpoint());
    Install();
    SaveConnection("Demo", shippedKey());
  }

  void TearDown() override {
    Uninstall();
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile({});
  }

  // A developer-mode connection as the connection manager saves it.
  static void SaveConnection(const std::string& name, const std::string& key) {
    ConnectionStore store;
    store.SetService(name, TServiceCode::Azure);
    store.SetUsername(name, BuildConfig::Value("Azure", "DevAccountName"));
    store.SetPassword(name, key);
    store.SetDevStorage(name, true);
  }

  // A client of the test's own, to set up and check the emulator's content.
  struct Admin {
    TElHTTPSClient transport;
    TElWinAzureDataStorage azure;
    Admin() {
      azure.HTTPClient = &transport;
      azure.DevMode = true;
      azure.EmulatorEndpoint = server->Endpoint();
      azure.AccountName = BuildConfig::Value("Azure", "DevAccountName");
      azure.AccountKey = shippedKey();
    }
    void Put(const std::string& container, const std::string& blob, const std::string& content = "x") {
      MemoryStream body(content);
      azure.WriteObject(container, blob, body);
    }
    std::string Get(const std::string& container, const std::string& blob) {
      MemoryStream body;
      azure.ReadObject(container, blob, body);
      return body.ToString();
    }
    std::vector<std::string> Blobs(const std::string& container) {
      TElDataStorageObjectList blobs;
      azure.List(container, blobs);
      std::vector<std::string> names;
      for (std::size_t i = 0; i < blobs.Count(); ++i) names.push_back(blobs.Item(i)->ObjectID);
      std::sort(names.begin(), names.end());
      return names;
    }
    std::vector<std::string> Containers() {
      std::vector<std::string> names;
      azure.ListContainers(names);
      return names;
    }
    bool HasContainer(const std::string& name) {
      const auto names = Containers();
      return std::find(names.begin(), names.end(), name) != names.end();
    }
  };

  std::unique_ptr<TfWindowsAzure> Open(const std::string& name = "Demo") {
    ConnectionRequest request = StoredRequest(name);
    request.DevMode = ConnectionStore().DevStorage(name);
    return OpenPage<TfWindowsAzure>(request);
  }

  static QTreeWidgetItem* Container(TfWindowsAzure& page, const QString& name) { return TreeNode(page, name); }
  static void OpenContainer(TfWindowsAzure& page, const QString& name) { OpenTreeNode(page, name); }

  // Waits until something was queued, then until the queue has run dry, its batch ended and the
  // listing that follows a batch has arrived.
  static bool BatchRuns(TfWindowsAzure& page, int ms = 30000) {
    if (!waitFor([&] { return page.TransferRunning() || page.Queue().Count() > 0; })) return false;
    return waitFor(
        [&] { return page.Queue().Count() == 0 && !page.TransferRunning() && !page.ListingInProgress(); }, ms);
  }

  static inline std::unique_ptr<test::PeerServer> server;
  test::TempDir data;
};

#define NEED_SERVER() \
  if (!server) GTEST_SKIP() << "Azurite is not installed (scripts/install-deps.sh --test)"

TEST_F(WinAzurePageTest, BrowsesContainersAndFoldersAndCreatesFoldersAndContainers) {
  NEED_SERVER();
  Admin admin;
  admin.azure.CreateContainer("browse");
  admin.Put("browse", "top.txt", pattern(1000));
  admin.Put("browse", "docs/", "");
  admin.Put("browse", "docs/a.txt");
  admin.Put("browse", "docs/sub/b.txt");

  auto page = Open();
  EXPECT_EQ(page->tvwFolders->topLevelItem(0)->text(0), "Windows Azure");
  EXPECT_EQ(page->lbName->text(), "Contenitori");
  EXPECT_EQ(page->btnAddBuket->objectName(), "btnAddContainer");
  OpenContainer(*page, "browse");
  EXPECT_TRUE(page->PanelRight->isEnabled());
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"docs", "top.txt"}));
  // The list shows the stored content's length, not the padded page blob's (1024).
  EXPECT_EQ(Row(*page, "top.txt")->text(2), QString::fromStdString(TCloudUtils::FormatByteSize(1000)));
  EXPECT_EQ(page->txtNumFiles->text(), "2");

  // Into a folder: its own marker blob is no row.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "docs"), 0); });
  EXPECT_EQ(page->FullPath(), "docs/");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"sub", "a.txt"}));
  EXPECT_EQ(page->lblPathDestination->text(), "browse/docs");
  inputs = {"  fresh  "};
  Listed(*page, [&] { page->AddFolder(); });
  EXPECT_TRUE(captions(page->lvwFiles).contains("fresh"));
  Listed(*page, [&] { page->FolderUp(); });
  EXPECT_EQ(page->FullPath(), "");
  EXPECT_EQ(page->lblPathDestination->text(), "browse");
  EXPECT_EQ(admin.Blobs("browse"),
            (std::vector<std::string>{"docs/", "docs/a.txt", "docs/fresh/", "docs/sub/b.txt", "top.txt"}));
  EXPECT_EQ(admin.Get("browse", "docs/fresh/"), "") << "a folder is an empty blob";

  // New containers: lower-cased first; length and characters checked before anything is sent.
  struct Case {
    QString typed;
    const char* box;  // the start of the refusal, or null when the container is made
  } cases[] = {{"ab", "Il nome deve avere una lunghezza compresa tra 3 e 63 caratteri"},
               {QString(64, 'a'), "Il nome deve avere una lunghezza compresa tra 3 e 63 caratteri"},
               {"a--b", "Il nome del contenitore può includere"},
               {"a.b", "Il nome del contenitore può includere"},
               {"ab-", "Il nome del contenitore può includere"},
               {"-ab", "Il nome del contenitore può includere"},
               {"Ab-1", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    messages.clear();
    inputs = {c.typed};
    page->AddContainer();
    if (c.box) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8(c.box))) << messages[0].toStdString();
    } else {
      EXPECT_TRUE(waitFor([&] { return Container(*page, "ab-1") != nullptr && page->PanelRight->isEnabled() == false; }));
      EXPECT_EQ(page->tvwFolders->currentItem(), page->tvwFolders->topLevelItem(0)) << "the root is selected";
      EXPECT_TRUE(messages.empty());
    }
  }
  EXPECT_TRUE(admin.HasContainer("ab-1"));
  EXPECT_FALSE(admin.HasContainer("a--b"));

  // A name that is taken: the box, then the tree reloaded with the root selected.
  messages.clear();
  inputs = {"browse"};
  page->AddContainer();
  ASSERT_TRUE(waitFor([&] { return !messages.empty(); }));
  EXPECT_EQ(messages[0], "Container già esistente");
  EXPECT_TRUE(waitFor([&] { return page->PanelLeft->isEnabled() && Container(*page, "browse") != nullptr; }));
  EXPECT_EQ(page->tvwFolders->currentItem(), page->tvwFolders->topLevelItem(0));

  // With the root selected the file side is empty and uploads ask for a container.
  EXPECT_EQ(page->lvwFiles->topLevelItemCount(), 0);
  messages.clear();
  page->Upload();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Scegliere il container prima di proseguire");
}

TEST_F(WinAzurePageTest, DeletesFoldersWithTheirSubtreeAndContainersTheServiceAllows) {
  NEED_SERVER();
  Admin admin;
  admin.azure.CreateContainer("tidy");
  admin.azure.CreateContainer("doomed");
  admin.azure.CreateContainer("vanishing");
  for (auto blob : {"photos/", "photos/1.jpg", "photos/sub/2.jpg", "photos-old/3.jpg", "photos.txt", "keep.txt"})
    admin.Put("tidy", blob);

  auto page = Open();
  OpenContainer(*page, "tidy");
  SelectRows(*page, {"photos"});
  Listed(*page, [&] { page->Delete(); });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Sei sicuro di voler cancellare \"photos\"?");
  EXPECT_EQ(admin.Blobs("tidy"), (std::vector<std::string>{"keep.txt", "photos-old/3.jpg", "photos.txt"}));
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"photos-old", "keep.txt", "photos.txt"}));
  EXPECT_TRUE(page->PanelRight->isEnabled());

  // The root is no container: nothing is asked, nothing goes.
  messages.clear();
  page->tvwFolders->setCurrentItem(page->tvwFolders->topLevelItem(0));
  page->DeleteContainer();
  EXPECT_TRUE(messages.empty());

  // A container gone behind the page's back: its listing is refused, and so is its deletion;
  // the tree stays as it was.
  admin.azure.DeleteContainer("vanishing");
  Listed(*page, [&] { page->tvwFolders->setCurrentItem(Container(*page, "vanishing")); });
  ASSERT_TRUE(waitFor([&] { return messages.size() == 1; }));
  EXPECT_EQ(messages[0], "Accesso negato:\r\n- Verificare permessi account.");
  EXPECT_EQ(page->lvwFiles->topLevelItemCount(), 0);
  messages.clear();
  page->DeleteContainer();
  ASSERT_TRUE(waitFor([&] { return messages.size() == 2; }));
  EXPECT_EQ(messages[0], "Sei sicuro di voler cancellare \"vanishing\"?");
  EXPECT_EQ(messages[1], "Impossibile eliminare il container");
  EXPECT_NE(Container(*page, "vanishing"), nullptr);

  // An existing one goes; the tree is reloaded with the root selected.
  messages.clear();
  page->tvwFolders->setCurrentItem(Container(*page, "doomed"));
  page->DeleteContainer();
  EXPECT_TRUE(waitFor([&] { return Container(*page, "doomed") == nullptr && Container(*page, "tidy") != nullptr; }));
  EXPECT_EQ(page->tvwFolders->currentItem(), page->tvwFolders->topLevelItem(0));
  EXPECT_FALSE(admin.HasContainer("doomed"));
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(WinAzurePageTest, UploadsFilesAndDroppedTreesAndDownloadsExactContent) {
  NEED_SERVER();
  Admin admin;
  admin.azure.CreateContainer("moves");
  admin.Put("moves", "inbox/", "");

  test::TempDir local;
  const std::string thousand = pattern(1000);
  writeFile(local / "single.txt", "single");
  writeFile(local / "tree" / "root.bin", thousand);
  writeFile(local / "tree" / "inner" / "deep.txt", "deep");
  std::filesystem::create_directories(local / "tree" / "void");

  auto page = Open();
  OpenContainer(*page, "moves");

  // A file from the dialog keeps only its name, below the folder the page shows.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "inbox"), 0); });
  filesAnswer = {QString::fromStdString((local / "single.txt").string())};
  page->Upload();
  ASSERT_TRUE(BatchRuns(*page));
  Listed(*page, [&] { page->FolderUp(); });

  // A folder dropped on a folder row lands inside it with its inner structure.
  EXPECT_TRUE(DropOnRow(*page, "inbox", local / "tree"));
  ASSERT_TRUE(BatchRuns(*page));
  EXPECT_EQ(admin.Blobs("moves"), (std::vector<std::string>{"inbox/", "inbox/single.txt", "inbox/tree/inner/deep.txt",
                                                            "inbox/tree/root.bin", "inbox/tree/void/"}));
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
  EXPECT_FALSE(page->OperationInProgress());

  // The dropped tree lists back as the same folders.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "inbox"), 0); });
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"tree", "single.txt"}));
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "tree"), 0); });
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"inner", "void", "root.bin"}));
  EXPECT_EQ(Row(*page, "root.bin")->text(2), QString::fromStdString(TCloudUtils::FormatByteSize(1000)));
  Listed(*page, [&] { page->FolderUp(); });
  Listed(*page, [&] { page->FolderUp(); });

  // The folder comes back down with its tree and exact content; an existing file is replaced.
  test::TempDir target;
  writeFile(target / "inbox" / "tree" / "root.bin", "stale");
  folderAnswer = target.path().string();
  SelectRows(*page, {"inbox"});
  page->Download();
  ASSERT_TRUE(BatchRuns(*page));
  EXPECT_EQ(readFile(target / "inbox" / "tree" / "root.bin"), thousand);
  EXPECT_EQ(std::filesystem::file_size(target / "inbox" / "tree" / "root.bin"), 1000u);
  EXPECT_EQ(readFile(target / "inbox" / "tree" / "inner" / "deep.txt"), "deep");
  EXPECT_EQ(readFile(target / "inbox" / "single.txt"), "single");
  EXPECT_TRUE(std::filesystem::is_directory(target / "inbox" / "tree" / "void"));
  std::size_t entries = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(target.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 3u) << "no temporary file is left behind";

  // Downloading with nothing selected only says so.
  messages.clear();
  page->lvwFiles->clearSelection();
  page->Download();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Selezionare i file");
}

TEST_F(WinAzurePageTest, StopEndsTheRunningTransferAndClearsTheQueue) {
  NEED_SERVER();
  Admin admin;
  admin.azure.CreateContainer("slow");
  test::TempDir local;
  WriteSlowUpload(local.path(), 10 * 1024 * 1024);

  auto page = Open();
  OpenContainer(*page, "slow");
  filesAnswer = {QString::fromStdString((local / "big.bin").string()),
                 QString::fromStdString((local / "next.txt").string())};
  page->Upload();
  ASSERT_TRUE(waitFor([&] {
    const TNodeData* row = page->QueueRows()->Row(0);
    return row && row->Running && row->Percent > 0 && row->BytesPerSecond > 0;
  })) << "the first row shows progress and speed";
  // The bar moves within a page write (4 MiB, 40% of this file), not only between them.
  EXPECT_LT(page->QueueRows()->Row(0)->Percent, 40);
  EXPECT_EQ(page->QueueRows()->Row(0)->Destinazione, "slow - ");
  EXPECT_TRUE(page->OperationInProgress());

  QElapsedTimer clock;
  clock.start();
  page->Interrompi();
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
  ASSERT_TRUE(waitFor([&] { return !page->TransferRunning(); }, 5000));
  EXPECT_LT(clock.elapsed(), 3000) << "the running transfer stops promptly";
  // The next item never ran, and no blob claims the content the stopped one never sent.
  EXPECT_EQ(admin.Blobs("slow"), std::vector<std::string>{});
  EXPECT_FALSE(page->OperationInProgress());
}

// Closing the tab runs the stop of "Interrompi": the transfer in flight ends at once, nothing
// queued after it starts, and the page is freed only after its worker has returned.
TEST_F(WinAzurePageTest, ClosingTheTabStopsTheRunningTransferLikeInterrompi) {
  NEED_SERVER();
  Admin admin;
  admin.azure.CreateContainer("closing");
  test::TempDir local;
  WriteSlowUpload(local.path(), 8 * 1024 * 1024);

  auto page = Open();
  OpenContainer(*page, "closing");
  ASSERT_TRUE(UploadShowsProgress(*page, *this, {local / "big.bin", local / "next.txt"}));
  QElapsedTimer clock;
  clock.start();
  page->CancelOperations();  // what the main window does when the tab closes
  EXPECT_EQ(page->Queue().Count(), 0);
  page.reset();
  EXPECT_LT(clock.elapsed(), 5000);
  const auto blobs = admin.Blobs("closing");
  EXPECT_EQ(std::count(blobs.begin(), blobs.end(), "next.txt"), 0);
}

TEST_F(WinAzurePageTest, FailedItemsShowInTheirRowAndReachTheLog) {
  NEED_SERVER();
  Admin admin;
  admin.azure.CreateContainer("lost");
  admin.Put("lost", "a.txt", "a");

  auto page = Open();
  OpenContainer(*page, "lost");
  admin.azure.DeleteContainer("lost");  // gone behind the page's back
  bool sawFailedRow = false;
  QObject::connect(page->QueueRows(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& i) {
    if (const TNodeData* row = page->QueueRows()->Row(i.row())) sawFailedRow |= row->Failed && !row->Error.isEmpty();
  });
  test::TempDir target;
  folderAnswer = target.path().string();
  SelectRows(*page, {"a.txt"});
  page->Download();
  ASSERT_TRUE(BatchRuns(*page));
  EXPECT_TRUE(sawFailedRow);
  ASSERT_EQ(page->QueueRows()->rowCount(), 1) << "a failed row stays after its batch";
  EXPECT_TRUE(page->QueueRows()->Row(0)->Failed);
  EXPECT_FALSE(page->QueueRows()->index(0, 0).data(Qt::ToolTipRole).toString().isEmpty());
  EXPECT_FALSE(page->OperationInProgress());
  // The Delete key in the queue removes the selected failed row.
  page->VSTqueue->selectionModel()->select(page->QueueRows()->index(0, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QCoreApplication::sendEvent(page->VSTqueue, &del);
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(target.path())) << "a failed download leaves nothing";
  EXPECT_NE(Logged().find("TfWindowsAzure.ApplicationEvents1Idle > FTransferManager.Download\t"), std::string::npos);
}

TEST_F(WinAzurePageTest, AWrongKeyGivesTheWrongCredentialsBox) {
  NEED_SERVER();
  // Well-formed, but not the account's key.
  SaveConnection("Wrong", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==");
  auto page = Open("Wrong");
  ASSERT_TRUE(waitFor([&] { return !messages.empty(); }));
  EXPECT_EQ(messages[0], "Impossibile effettuare la connessione:\n\rCredenziali errate");
  EXPECT_FALSE(page->isEnabled());
  EXPECT_EQ(page->tvwFolders->topLevelItem(0)->childCount(), 0);
  EXPECT_FALSE(page->ConnectionErrorShown());
}

TEST_F(WinAzurePageTest, AnEmulatorOutageShowsTheOverlayAndTheRetryReturnsToTheEmulator) {
  NEED_SERVER();
  Admin admin;
  admin.azure.CreateContainer("later");
  test::TcpRelay relay;  // refuses connections until started
  BuildConfig::Override("Azure", "EmulatorEndpoint", "http://127.0.0.1:" + std::to_string(relay.Port()));

  auto page = Open();
  ASSERT_TRUE(waitFor([&] { return page->ConnectionErrorShown(); }));
  EXPECT_TRUE(page->AutoRetryActive());
  EXPECT_EQ(page->tvwFolders->topLevelItem(0)->childCount(), 0);
  EXPECT_NE(page->TransferManager(), nullptr) << "the transfer module exists anyway";

  bool tested = false, ok = true;
  QObject::connect(page.get(), &TBaseForm::ConnectionTested, [&](bool result) {
    tested = true;
    ok = result;
  });
  page->btRiprovaClick();
  ASSERT_TRUE(waitFor([&] { return tested; }));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(page->ConnectionErrorShown());

  relay.Start(server->Port());
  tested = false;
  page->btRiprovaClick();
  ASSERT_TRUE(waitFor([&] { return tested; }));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(page->ConnectionErrorShown());
  EXPECT_TRUE(waitFor([&] { return Container(*page, "later") != nullptr; })) << "the tree is reloaded";
  EXPECT_TRUE(messages.empty());
}

// --- Without a server

TEST_F(WinAzurePageTest, LogoutForgetsTheAccountAndTheDeveloperModeButKeepsTheConnection) {
  ConnectionStore store;
  store.SetLimit("Demo", 64000);
  TfWindowsAzure page;
  page.SectionName = "Demo";
  bool closeAsked = false;
  QObject::connect(&page, &TBaseForm::CloseRequested, [&] { closeAsked = true; });

  answerYes = false;
  page.Logout();
  EXPECT_TRUE(store.DevStorage("Demo"));
  EXPECT_FALSE(closeAsked);

  answerYes = true;
  page.Logout();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "Sei sicuro di volerti disconnettere da Demo ?");
  EXPECT_TRUE(closeAsked);
  EXPECT_EQ(store.Username("Demo"), "");
  EXPECT_EQ(store.Password("Demo"), "");
  EXPECT_EQ(store.ReadString("Demo", "DevStorage"), "");
  EXPECT_EQ(store.Limit("Demo"), 64000);
  EXPECT_EQ(store.Service("Demo"), TServiceCode::Azure);
}

}  // namespace
}  // namespace vandrel

// The browser page driven like a user would, once for every service, each against its local peer
// or strict fake: what every page does alike (browsing, folders, deletion, transfers through the
// queue, stop, the connection overlay, the limit and logout), and what every page with containers
// does alike (containers, failures when one vanishes, refused credentials).

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <thread>

#include "pages/QueueModel.h"
#include "storage/CloudUtils.h"
#include "store/ConnectionCredentials.h"
#include "PageDriver.h"
#include "PageServices.h"
#include "support/NullCloudService.h"
#include "TcpRelay.h"

namespace vandrel {
namespace {

using namespace test;

template <typename Service>
class BrowserPageTest : public ServicePageTest<Service> {
 protected:
  using Page = typename Service::Page;

  // Waits until something was queued, then until the queue has run dry, its batch ended and the
  // listing that follows a batch has arrived.
  static bool BatchRuns(Page& page, int ms = 30000) {
    if (!waitFor([&] { return page.TransferRunning() || page.Queue().Count() > 0; })) return false;
    return waitFor(
        [&] { return page.Queue().Count() == 0 && !page.TransferRunning() && !page.ListingInProgress(); }, ms);
  }
  // Waits until the queue has run dry and its batch has ended.
  static bool BatchEnds(Page& page, int ms = 30000) {
    return waitFor([&] { return page.Queue().Count() == 0 && !page.TransferRunning(); }, ms);
  }
  static std::string Logged(const char* label) { return std::string(Service::kLogClass) + "." + label + "\t"; }
  // The page shows `path` ("" or "a/b/") in `container` (a folder at the top where there are none).
  static void ExpectPlace(Page& page, const std::string& container, const std::string& path) {
    EXPECT_EQ(page.FullPath(), Service::Place(container, path));
    if constexpr (Service::kContainers) {
      EXPECT_EQ(page.lblPathDestination->text().toStdString(),
                container + (path.empty() ? "" : "/" + path.substr(0, path.size() - 1)));
    }
  }
  static QString SizeOf(Page& page, const QString& row) { return Row(page, row)->text(SizeColumn(page.lvwFiles)); }
};
TYPED_TEST_SUITE(BrowserPageTest, PageServiceTypes, PageServiceNames);

template <typename Service>
class ContainerPageTest : public BrowserPageTest<Service> {};
TYPED_TEST_SUITE(ContainerPageTest, ContainerServiceTypes, PageServiceNames);

TYPED_TEST(BrowserPageTest, BrowsesFoldersCreatesFoldersAndReloads) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("browse");
  admin->Put("browse", "top.txt", pattern(1000));
  admin->Put("browse", "docs/", "");
  admin->Put("browse", "docs/a.txt");
  admin->Put("browse", "docs/sub/b.txt");

  auto page = this->Open();
  EXPECT_EQ(page->tvwFolders->topLevelItem(0)->text(0), TypeParam::kRoot);
  EXPECT_EQ(page->lbName->text(), TypeParam::kHeader);
  OpenTreeNode(*page, "browse");
  EXPECT_TRUE(page->PanelRight->isEnabled());
  this->ExpectPlace(*page, "browse", "");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"docs", "top.txt"}));
  // The content's length (on Azure not the padded page blob's, 1024).
  EXPECT_EQ(this->SizeOf(*page, "top.txt"), QString::fromStdString(TCloudUtils::FormatByteSize(1000)));
  EXPECT_EQ(page->txtNumFiles->text(), "2");

  // Into a folder: its own marker object is no row.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "docs"), 0); });
  this->ExpectPlace(*page, "browse", "docs/");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"sub", "a.txt"}));
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "sub"), 0); });
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"b.txt"}));

  Listed(*page, [&] { page->FolderUp(); });
  this->ExpectPlace(*page, "browse", "docs/");
  this->inputs = {"  fresh  "};
  Listed(*page, [&] { page->AddFolder(); });
  EXPECT_TRUE(captions(page->lvwFiles).contains("fresh"));
  Listed(*page, [&] { page->FolderUp(); });
  this->ExpectPlace(*page, "browse", "");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"docs", "top.txt"}));
  EXPECT_EQ(admin->Keys("browse"), StoredKeys<TypeParam>({"docs/", "docs/a.txt", "docs/fresh/", "docs/sub/b.txt",
                                                          "top.txt"}));
  EXPECT_EQ(admin->Get("browse", "docs/fresh/"), "") << "a folder is an empty object";

  // "Aggiorna" brings what changed elsewhere.
  admin->Put("browse", "later.txt");
  Listed(*page, [&] { page->btnReload->click(); });
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"docs", "later.txt", "top.txt"}));
}

TYPED_TEST(ContainerPageTest, CreatesContainersAndAsksForOneBeforeAnUploadAtTheRoot) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("browse");
  auto page = this->Open();
  EXPECT_EQ(page->btnAddBuket->objectName(), TypeParam::kAddButton);
  OpenTreeNode(*page, "browse");
  page->FolderUp();  // at the container's root nothing is above
  this->ExpectPlace(*page, "browse", "");

  // A new container: the name is lower-cased, the tree reloaded with the root selected.
  this->messages.clear();
  this->inputs = {"New-Place7"};
  page->AddContainer();
  EXPECT_TRUE(waitFor([&] { return TreeNode(*page, "new-place7") != nullptr && !page->PanelRight->isEnabled(); }));
  EXPECT_EQ(page->tvwFolders->currentItem(), page->tvwFolders->topLevelItem(0)) << "the root is selected";
  EXPECT_TRUE(this->messages.empty());
  EXPECT_TRUE(HasContainer(*admin, "new-place7"));

  // The root empties and disables the file side; uploads then ask for a container.
  EXPECT_EQ(page->lvwFiles->topLevelItemCount(), 0);
  this->messages.clear();
  page->Upload();
  EXPECT_EQ(this->messages, std::vector<QString>{TypeParam::kChooseContainer});
}

// The rows of one container never stay under another's name: a listing that fails leaves the
// list empty, so Delete and Download have nothing of the old container to act on.
TYPED_TEST(ContainerPageTest, ChoosingAnotherContainerClearsTheListEvenWhenItsListingFails) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("first");
  admin->Put("first", "only-in-first.txt");
  admin->CreateContainer("vanished");

  auto page = this->Open();
  OpenTreeNode(*page, "first");
  ASSERT_EQ(captions(page->lvwFiles), QStringList{"only-in-first.txt"});
  ASSERT_TRUE(waitFor([&] { return TreeNode(*page, "vanished") != nullptr; }));
  admin->DeleteContainer("vanished");  // gone behind the page's back
  Listed(*page, [&] { page->tvwFolders->setCurrentItem(TreeNode(*page, "vanished")); });
  // The service refuses the listing, and the user is told.
  ASSERT_TRUE(waitFor([&] { return this->messages.size() == 1; }));
  EXPECT_TRUE(IsTextWithReason(this->messages[0], "Accesso negato:\r\n- Verificare permessi account."))
      << this->messages[0].toStdString();
  EXPECT_EQ(page->lvwFiles->topLevelItemCount(), 0);
  EXPECT_EQ(page->txtNumFiles->text(), "0");
  this->messages.clear();
  page->Download();
  EXPECT_EQ(this->messages, std::vector<QString>{"Selezionare i file"}) << "nothing of the first container to act on";
}

TYPED_TEST(BrowserPageTest, DeletesAFolderWithItsSubtreeButNotItsPrefixSharingSiblings) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("tidy");
  for (auto key : {"photos/", "photos/1.jpg", "photos/sub/2.jpg", "photos-old/3.jpg", "photos.txt", "keep.txt"})
    admin->Put("tidy", key);

  auto page = this->Open();
  OpenTreeNode(*page, "tidy");
  SelectRows(*page, {"photos"});
  Listed(*page, [&] { page->Delete(); });
  ASSERT_EQ(this->messages.size(), 1u);
  EXPECT_EQ(this->messages[0], "Sei sicuro di voler cancellare \"photos\"?");
  EXPECT_EQ(admin->Keys("tidy"), StoredKeys<TypeParam>({"keep.txt", "photos-old/3.jpg", "photos.txt"}));
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"photos-old", "keep.txt", "photos.txt"}));
  EXPECT_TRUE(page->PanelRight->isEnabled());

  // Two rows ask once for both; "No" keeps everything.
  this->messages.clear();
  this->answerYes = false;
  SelectRows(*page, {"keep.txt", "photos.txt"});
  page->Delete();
  ASSERT_EQ(this->messages.size(), 1u);
  EXPECT_EQ(this->messages[0], "Sei sicuro di voler cancellare i file selezionati?");
  EXPECT_EQ(admin->Keys("tidy"), StoredKeys<TypeParam>({"keep.txt", "photos-old/3.jpg", "photos.txt"}));
  this->answerYes = true;
  Listed(*page, [&] { page->Delete(); });
  EXPECT_EQ(admin->Keys("tidy"), StoredKeys<TypeParam>({"photos-old/3.jpg"}));
}

TYPED_TEST(ContainerPageTest, DeletesAContainerAfterAskingButNeverTheRoot) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("kept");
  admin->CreateContainer("doomed");

  auto page = this->Open();
  ASSERT_TRUE(waitFor([&] { return TreeNode(*page, "doomed") != nullptr; }));
  // The root is no container: nothing is asked, nothing goes.
  page->tvwFolders->setCurrentItem(page->tvwFolders->topLevelItem(0));
  page->DeleteContainer();
  EXPECT_TRUE(this->messages.empty());

  // "No" keeps it; "Yes" deletes it and reloads the tree with the root selected.
  this->answerYes = false;
  Listed(*page, [&] { page->tvwFolders->setCurrentItem(TreeNode(*page, "doomed")); });
  page->DeleteContainer();
  EXPECT_EQ(this->messages, std::vector<QString>{"Sei sicuro di voler cancellare \"doomed\"?"});
  EXPECT_TRUE(HasContainer(*admin, "doomed"));
  this->answerYes = true;
  page->DeleteContainer();
  EXPECT_TRUE(waitFor([&] { return TreeNode(*page, "doomed") == nullptr && TreeNode(*page, "kept") != nullptr; }));
  EXPECT_EQ(page->tvwFolders->currentItem(), page->tvwFolders->topLevelItem(0));
  EXPECT_FALSE(HasContainer(*admin, "doomed"));
  EXPECT_EQ(this->messages.size(), 2u);
}

TYPED_TEST(BrowserPageTest, UploadsFilesAndDroppedTreesAndDownloadsExactContent) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("moves");
  admin->Put("moves", "inbox/", "");

  TempDir local;
  const std::string thousand = pattern(1000);
  writeFile(local / "single.txt", "single");
  writeFile(local / "tree" / "root.bin", thousand);
  writeFile(local / "tree" / "inner" / "deep.txt", "deep");
  std::filesystem::create_directories(local / "tree" / "void");

  auto page = this->Open();
  OpenTreeNode(*page, "moves");

  // A file from the dialog keeps only its name, below the folder the page shows.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "inbox"), 0); });
  this->filesAnswer = {QString::fromStdString((local / "single.txt").string())};
  page->Upload();
  ASSERT_TRUE(this->BatchRuns(*page));
  Listed(*page, [&] { page->FolderUp(); });

  // A folder dropped on a folder row lands inside it with its inner structure.
  EXPECT_TRUE(DropOnRow(*page, "inbox", local / "tree"));
  ASSERT_TRUE(this->BatchRuns(*page));
  EXPECT_EQ(admin->Keys("moves"), StoredKeys<TypeParam>({"inbox/", "inbox/single.txt", "inbox/tree/inner/deep.txt",
                                                         "inbox/tree/root.bin", "inbox/tree/void/"}));
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
  EXPECT_FALSE(page->OperationInProgress());

  // The dropped tree lists back as the same folders.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "inbox"), 0); });
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"tree", "single.txt"}));
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "tree"), 0); });
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"inner", "void", "root.bin"}));
  EXPECT_EQ(this->SizeOf(*page, "root.bin"), QString::fromStdString(TCloudUtils::FormatByteSize(1000)));
  Listed(*page, [&] { page->FolderUp(); });
  Listed(*page, [&] { page->FolderUp(); });

  // The folder comes back down with its tree and exact content; an existing file is replaced.
  TempDir target;
  writeFile(target / "inbox" / "tree" / "root.bin", "stale");
  this->folderAnswer = target.path().string();
  SelectRows(*page, {"inbox"});
  page->Download();
  ASSERT_TRUE(this->BatchRuns(*page));
  EXPECT_EQ(readFile(target / "inbox" / "tree" / "root.bin"), thousand);
  EXPECT_EQ(readFile(target / "inbox" / "tree" / "inner" / "deep.txt"), "deep");
  EXPECT_EQ(readFile(target / "inbox" / "single.txt"), "single");
  EXPECT_TRUE(std::filesystem::is_directory(target / "inbox" / "tree" / "void"));
  std::size_t entries = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(target.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 3u) << "no temporary file is left behind";

  // Downloading with nothing selected only says so.
  this->messages.clear();
  page->lvwFiles->clearSelection();
  page->Download();
  EXPECT_EQ(this->messages, std::vector<QString>{"Selezionare i file"});
}

TYPED_TEST(BrowserPageTest, StopEndsTheRunningTransferAndClearsTheQueue) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("slow");
  TempDir local;
  const int64_t big = 10 * 1024 * 1024;
  WriteSlowUpload(local.path(), big);

  auto page = this->Open();
  OpenTreeNode(*page, "slow");
  this->filesAnswer = {QString::fromStdString((local / "big.bin").string()),
                       QString::fromStdString((local / "next.txt").string())};
  page->Upload();
  ASSERT_TRUE(waitFor([&] {
    const TNodeData* row = page->QueueRows()->Row(0);
    return row && row->Running && row->Percent > 0 && row->BytesPerSecond > 0;
  })) << "the first row shows progress and speed";
  // The bar moves within a request (an Azure page write is 4 MiB, 40% of this file).
  EXPECT_LT(page->QueueRows()->Row(0)->Percent, 40);
  EXPECT_GT(page->QueueRows()->Row(0)->SecondsLeft, 0);
  EXPECT_EQ(page->QueueRows()->Row(0)->Destinazione.toStdString(), TypeParam::Destination("slow", ""));
  EXPECT_TRUE(page->OperationInProgress());

  QElapsedTimer clock;
  clock.start();
  page->Interrompi();
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
  ASSERT_TRUE(this->BatchEnds(*page, 5000));
  EXPECT_LT(clock.elapsed(), 4000) << "the running transfer stops promptly";
  // The next item never ran, and the stopped one never completed.
  const auto keys = admin->Keys("slow");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "next.txt"), 0);
  if (TypeParam::kStoppedWriteLeavesNothing) {
    EXPECT_EQ(keys, std::vector<std::string>{}) << "no object claims the content the stopped one never sent";
  } else if (!keys.empty()) {
    EXPECT_LT(admin->Size("slow", "big.bin"), big);
  }
  EXPECT_FALSE(page->OperationInProgress());
}

// Closing the tab runs the stop of "Interrompi": the transfer in flight ends at once, nothing
// queued after it starts, and the page is freed only after its worker has returned.
TYPED_TEST(BrowserPageTest, ClosingTheTabStopsTheRunningTransferLikeInterrompi) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("closing");
  admin->Put("closing", "big.bin", "old content");
  TempDir local;
  WriteSlowUpload(local.path(), 8 * 1024 * 1024);

  auto page = this->Open();
  OpenTreeNode(*page, "closing");
  ASSERT_TRUE(UploadShowsProgress(*page, *this, {local / "big.bin", local / "next.txt"}));
  QElapsedTimer clock;
  clock.start();
  page->CancelOperations();  // what the main window does when the tab closes
  EXPECT_EQ(page->Queue().Count(), 0);
  page.reset();
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_EQ(admin->Keys("closing"), StoredKeys<TypeParam>({"big.bin"})) << "nothing queued after it ran";
  if (TypeParam::kStoppedWriteLeavesNothing) {
    EXPECT_EQ(admin->Get("closing", "big.bin"), "old content");
  }
}

TYPED_TEST(BrowserPageTest, ClosingWhileListingAndTransferringNeverCrashes) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("closing");
  for (int i = 0; i < 20; ++i) admin->Put("closing", "f" + std::to_string(i) + ".txt");
  TempDir local;
  writeFile(local / "big.bin", std::string(4 * 1024 * 1024, 'c'));
  ConnectionStore().SetLimit("Demo", 500 * 1000);

  for (int round = 0; round < 3; ++round) {
    auto page = this->Open();
    OpenTreeNode(*page, "closing");
    this->filesAnswer = {QString::fromStdString((local / "big.bin").string())};
    page->Upload();
    waitFor([&] { return page->TransferRunning(); }, 5000);
    page->ExploreContainer(TBrowserPage::ExploreMode::Reload);  // a listing in flight too
    QElapsedTimer clock;
    clock.start();
    page->CancelOperations();
    page.reset();  // stops and joins the worker and the listing first
    EXPECT_LT(clock.elapsed(), 5000);
  }
}

TYPED_TEST(ContainerPageTest, AFailedUploadStaysInItsRowAndReachesTheLog) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("vanish");
  TempDir local;
  writeFile(local / "a.txt", "a");

  auto page = this->Open();
  OpenTreeNode(*page, "vanish");
  admin->DeleteContainer("vanish");  // gone behind the page's back
  bool sawFailedRow = false;
  QObject::connect(page->QueueRows(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& i) {
    if (const TNodeData* row = page->QueueRows()->Row(i.row())) sawFailedRow |= row->Failed && !row->Error.isEmpty();
  });
  this->filesAnswer = {QString::fromStdString((local / "a.txt").string())};
  page->Upload();
  ASSERT_TRUE(waitFor([&] { return page->QueueRows()->rowCount() > 0; }));
  ASSERT_TRUE(this->BatchEnds(*page));
  EXPECT_TRUE(sawFailedRow);
  EXPECT_NE(test::Logged().find(this->Logged("ApplicationEvents1Idle > FTransferManager.Upload")), std::string::npos);

  // The failed row stays, red, with its reason, after its batch, until the user removes it;
  // it is nothing in progress, so closing the tab asks nothing for it.
  ASSERT_TRUE(waitFor([&] { return !page->ListingInProgress(); }));
  ASSERT_EQ(page->QueueRows()->rowCount(), 1);
  const QModelIndex failed = page->QueueRows()->index(0, QueueModel::ColLocal);
  EXPECT_TRUE(page->QueueRows()->Row(0)->Failed);
  EXPECT_FALSE(failed.data(Qt::ToolTipRole).toString().isEmpty());
  EXPECT_EQ(failed.data(Qt::ForegroundRole).value<QColor>(), QColor(0xa3, 0x1f, 0x1f));
  EXPECT_FALSE(page->OperationInProgress());
  page->Interrompi();
  EXPECT_EQ(page->QueueRows()->rowCount(), 1) << "stopping the queue keeps what failed on show";
  page->actClearFailed->trigger();
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
}

TYPED_TEST(ContainerPageTest, AFailedDownloadLeavesNothingAndItsRowGoesWithTheDeleteKey) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("lost");
  admin->Put("lost", "a.txt", "a");

  auto page = this->Open();
  OpenTreeNode(*page, "lost");
  admin->DeleteContainer("lost");  // gone behind the page's back
  TempDir target;
  this->folderAnswer = target.path().string();
  SelectRows(*page, {"a.txt"});
  page->Download();
  ASSERT_TRUE(this->BatchRuns(*page));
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
  EXPECT_NE(test::Logged().find(this->Logged("ApplicationEvents1Idle > FTransferManager.Download")),
            std::string::npos);
}

// A connection lost in the middle of a batch fails nothing: the item in flight and those after it
// wait in the queue, and run once a retry gets through.
TYPED_TEST(BrowserPageTest, ALostConnectionKeepsTheItemsNotDoneQueuedUntilItIsBack) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("resume");
  admin->Put("resume", "big.bin", "old content");
  TempDir local;
  const std::size_t big = 3 * 1024 * 1024;
  WriteSlowUpload(local.path(), big);
  TcpRelay relay;
  relay.Start(this->server->Port());
  TypeParam::UseEndpoint("http://127.0.0.1:" + std::to_string(relay.Port()));

  auto page = this->Open();
  OpenTreeNode(*page, "resume");
  ASSERT_TRUE(UploadShowsProgress(*page, *this, {local / "big.bin", local / "next.txt"}));
  relay.Stop();
  ASSERT_TRUE(waitFor([&] { return page->ConnectionErrorShown() && !page->TransferRunning(); }));
  ASSERT_EQ(page->QueueRows()->rowCount(), 2);
  EXPECT_FALSE(page->QueueRows()->Row(0)->Failed);
  EXPECT_FALSE(page->QueueRows()->Row(0)->Running);
  EXPECT_FALSE(page->QueueRows()->Row(0)->Error.isEmpty()) << "the row tells why it waits";
  EXPECT_EQ(page->Queue().Count(), 2);
  EXPECT_TRUE(page->OperationInProgress());
  // Meanwhile the old file is whole and nothing half-made sits beside it.
  EXPECT_EQ(admin->Keys("resume"), StoredKeys<TypeParam>({"big.bin"}));
  if (TypeParam::kStoppedWriteLeavesNothing) {
    EXPECT_EQ(admin->Get("resume", "big.bin"), "old content");
  }

  relay.Start(this->server->Port());
  page->btRiprovaClick();
  ASSERT_TRUE(waitFor([&] { return page->QueueRows()->rowCount() == 0 && !page->TransferRunning(); }, 30000));
  EXPECT_FALSE(page->ConnectionErrorShown());
  EXPECT_EQ(admin->Keys("resume"), StoredKeys<TypeParam>({"big.bin", "next.txt"}));
  EXPECT_EQ(admin->Size("resume", "big.bin"), static_cast<int64_t>(big));
}

// "Interrompi" while the page is still finding out whether a lost connection is gone for good:
// the item stopped stays stopped, and nothing waits in the queue for the connection to come back.
TYPED_TEST(BrowserPageTest, AStopWhileALostConnectionIsCheckedLeavesNothingQueued) {
  NEED_SERVER();
  using Base = typename TypeParam::Page;
  class HeldProbePage : public Base {
   public:
    using Base::Base;
    std::atomic<bool> hold{false}, held{false}, release{false};

   protected:
    void ProbeService() override {
      if (hold) {
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      Base::ProbeService();
    }
  };
  auto admin = this->NewAdmin();
  admin->CreateContainer("held");
  TempDir local;
  WriteSlowUpload(local.path(), 3 * 1024 * 1024);
  TcpRelay relay;
  relay.Start(this->server->Port());
  TypeParam::UseEndpoint("http://127.0.0.1:" + std::to_string(relay.Port()));

  auto page = OpenPage<HeldProbePage>(TypeParam::Request("Demo"));
  OpenTreeNode(*page, "held");
  ASSERT_TRUE(UploadShowsProgress(*page, *this, {local / "big.bin", local / "next.txt"}));
  page->hold = true;
  relay.Stop();
  const bool probing = waitFor([&] { return page->held.load(); });
  if (probing) page->Interrompi();
  page->release = true;
  ASSERT_TRUE(probing) << "the lost connection was never checked";
  ASSERT_TRUE(waitFor([&] { return !page->TransferRunning(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(page->Queue().Count(), 0) << "the stopped item waits to run again";
  EXPECT_FALSE(page->OperationInProgress());
}

TYPED_TEST(ContainerPageTest, WrongCredentialsGiveTheWrongCredentialsBox) {
  NEED_SERVER();
  this->SaveConnection("Wrong", false);
  auto page = this->Open("Wrong");
  ASSERT_TRUE(waitFor([&] { return !this->messages.empty(); }));
  EXPECT_TRUE(IsTextWithReason(this->messages[0], "Impossibile effettuare la connessione:\n\rCredenziali errate"))
      << this->messages[0].toStdString();
  EXPECT_FALSE(page->isEnabled());
  EXPECT_EQ(page->tvwFolders->topLevelItem(0)->childCount(), 0);
  EXPECT_FALSE(page->ConnectionErrorShown());
}

// On Azure the connection is a developer-mode one: the retry must go back to the emulator.
TYPED_TEST(BrowserPageTest, AnUnreachableServiceShowsTheOverlayUntilItComesBack) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("later");
  TcpRelay relay;  // refuses connections until started
  TypeParam::UseEndpoint("http://127.0.0.1:" + std::to_string(relay.Port()));

  auto page = this->Open();
  ASSERT_TRUE(waitFor([&] { return page->ConnectionErrorShown(); }));
  EXPECT_TRUE(page->AutoRetryActive());
  EXPECT_EQ(page->tvwFolders->topLevelItem(0)->childCount(), 0);
  EXPECT_NE(page->TransferManager(), nullptr) << "the transfer module exists anyway";

  // A retry while it is still down keeps the overlay and the interval.
  EXPECT_EQ(RetryVerdict(*page), std::optional<bool>(false));
  EXPECT_TRUE(page->ConnectionErrorShown());
  EXPECT_EQ(page->RetryInterval(), 5000);

  relay.Start(this->server->Port());
  EXPECT_EQ(RetryVerdict(*page), std::optional<bool>(true));
  EXPECT_FALSE(page->ConnectionErrorShown());
  EXPECT_FALSE(page->AutoRetryActive());
  EXPECT_TRUE(waitFor([&] { return TreeNode(*page, "later") != nullptr; })) << "the tree is reloaded";
  EXPECT_TRUE(this->messages.empty());
}

// --- Without a server

TYPED_TEST(BrowserPageTest, LimitEditCapsStoresBytesAndUncheckingStoresZero) {
  ConnectionStore store;
  store.SetLimit("Demo", 250000);
  typename TypeParam::Page page;
  page.SectionName = "Demo";
  page.CaricaLimite();
  EXPECT_EQ(page.EdLimit->text(), "250");
  EXPECT_TRUE(page.CbLimit->isChecked());
  EXPECT_EQ(store.Limit("Demo"), 250000) << "loading writes nothing back";

  page.EdLimit->setText("250000");
  EXPECT_EQ(page.EdLimit->text(), "100000");
  EXPECT_EQ(store.Limit("Demo"), 100000000);
  page.CbLimit->click();  // unchecked
  EXPECT_EQ(store.Limit("Demo"), 0);
  page.EdLimit->setText("0");
  page.CbLimit->click();  // checked with 0 writes nothing
  EXPECT_EQ(store.Limit("Demo"), 0);
  page.EdLimit->setText("");
  EXPECT_EQ(store.Limit("Demo"), 0);
}

TYPED_TEST(BrowserPageTest, LogoutAsksThenForgetsTheCredentialsButKeepsTheConnection) {
  ConnectionStore store;
  store.SetNote("Demo", "kept");
  store.SetLimit("Demo", 64000);
  const std::string user = store.Username("Demo");
  const std::string refresh = LoadCredentials(store, "Demo", TypeParam::kCode).RefreshToken;
  typename TypeParam::Page page;
  page.SectionName = "Demo";
  bool closeAsked = false;
  QObject::connect(&page, &TBaseForm::CloseRequested, [&] { closeAsked = true; });

  this->answerYes = false;
  page.Logout();
  EXPECT_EQ(store.Username("Demo"), user);
  EXPECT_EQ(LoadCredentials(store, "Demo", TypeParam::kCode).RefreshToken, refresh);
  EXPECT_FALSE(closeAsked);

  this->answerYes = true;
  page.Logout();
  ASSERT_EQ(this->messages.size(), 2u);
  EXPECT_EQ(this->messages[1], "Sei sicuro di volerti disconnettere da Demo ?");
  EXPECT_TRUE(closeAsked);
  EXPECT_EQ(store.Username("Demo"), "");
  EXPECT_EQ(store.Password("Demo"), "");
  const ServiceCredentials forgotten = LoadCredentials(store, "Demo", TypeParam::kCode);
  EXPECT_EQ(forgotten.AccessToken + forgotten.RefreshToken, "") << "a browser sign-in's tokens go too";
  EXPECT_EQ(store.ReadString("Demo", "DevStorage"), "") << "an Azure connection forgets its developer mode too";
  EXPECT_EQ(store.Note("Demo"), "kept");
  EXPECT_EQ(store.Limit("Demo"), 64000);
  EXPECT_EQ(store.Service("Demo"), TypeParam::kCode);
}

// --- Capabilities

// A service whose top level is its folders, not containers.
class FolderService : public test::NullCloudService {
 public:
  explicit FolderService(std::atomic<int>& containerCalls)
      : NullCloudService(TServiceCode::Dropbox), containerCalls_(containerCalls) {}
  std::vector<std::string> ListContainers() override {
    ++containerCalls_;
    return CloudService::ListContainers();
  }
  void CreateContainer(const std::string& name, const std::string& location) override {
    ++containerCalls_;
    CloudService::CreateContainer(name, location);
  }

 private:
  std::atomic<int>& containerCalls_;
};

class FolderPage : public TBrowserPage {
 public:
  explicit FolderPage(std::atomic<int>& containerCalls)
      : TBrowserPage(nullptr, "fFolder", std::make_unique<FolderService>(containerCalls)) {}
  ~FolderPage() override { Shutdown(); }

 protected:
  const char* LogClass() const override { return "TfFolder"; }
  QString RootCaption() const override { return "Folders"; }
  const char* ClientName() const override { return "Folders"; }
};

class BrowserPageCapabilities : public ServicePageTest<S3Peer> {};

TEST_F(BrowserPageCapabilities, ContainerActionsAreOfferedOnlyWhereTheServiceHasContainers) {
  std::atomic<int> containerCalls{0};
  FolderPage page(containerCalls);
  page.SectionName = "Demo";
  EXPECT_TRUE(page.btnAddBuket->isHidden());
  EXPECT_FALSE(page.actTreeAdd->isVisible());
  EXPECT_FALSE(page.actTreeDelete->isVisible());

  // A service that signs in through the browser connects with the tokens it keeps.
  ServiceCredentials tokens;
  tokens.Service = TServiceCode::Dropbox;
  tokens.AccessToken = "access";
  tokens.RefreshToken = "refresh";
  SaveCredentials(ConnectionStore(), "Demo", tokens);
  std::atomic<bool> connected{false};
  std::thread open([&] {
    page.Connection(S3Peer::Request("Demo"));
    connected = true;
  });
  EXPECT_TRUE(waitFor([&] { return connected.load(); }));
  open.join();
  inputs = {"new-place"};
  page.AddContainer();
  EXPECT_EQ(inputs.size(), 1u) << "no name is asked for";
  EXPECT_EQ(containerCalls, 0) << "the service is never asked for containers";
  EXPECT_TRUE(messages.empty());

  // A service with containers offers them.
  typename S3Peer::Page s3;
  EXPECT_FALSE(s3.btnAddBuket->isHidden());
  EXPECT_TRUE(s3.actTreeAdd->isVisible());
}

}  // namespace
}  // namespace vandrel

// The S3 page driven like a user would, against the local S3 server.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "diag/FileLog.h"
#include "pages/AmazonPage.h"
#include "pages/PageDialogs.h"
#include "pages/QueueModel.h"
#include "pages/transfer/AmazonTransfer.h"
#include "storage/CloudUtils.h"
#include "storage/HTTPSClient.h"
#include "storage/ScriptedTransport.h"
#include "storage/s3/AWSS3DataStorage.h"
#include "storage/s3/S3Addressing.h"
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
char arg0[] = "amazon_page_tests";
char* argv[] = {arg0, nullptr};

using namespace test;

class AmazonPageTest : public ::testing::Test, public PageDialogScript {
 protected:
  static void SetUpTestSuite() {
    if (!QApplication::instance()) new QApplication(argc, argv);
    // The file log is made once per process: give it a folder that outlives every test.
    static test::TempDir logs;
    SetLogFolder(logs.path());
    if (test::PeerServer::Available("s3rver")) server = test::PeerServer::S3rverServer();
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    SetDataFolder(data.path());
    BuildConfig::ClearOverrides();
    if (server) UseEndpoint(server->Endpoint());
    Install();
    SaveConnection("Demo", "S3RVER");
  }

  void TearDown() override {
    Uninstall();
    BuildConfig::ClearOverrides();
  }

  static void UseEndpoint(const std::string& endpoint) {
    BuildConfig::Override("AmazonS3", "Endpoint", endpoint);
    BuildConfig::Override("AmazonS3", "PathStyle", "1");
  }

  void SaveConnection(const std::string& name, const std::string& keyId) {
    ConnectionStore store;
    store.SetService(name, TServiceCode::AmazonS3);
    store.SetUsername(name, keyId);
    store.SetPassword(name, "S3RVER");
  }

  // A client of the test's own, to set up and check the server's content.
  struct Admin {
    TElHTTPSClient transport;
    TElAWSS3DataStorage s3;
    Admin() {
      s3.HTTPClient = &transport;
      s3.KeyID = "S3RVER";
      s3.AccessKey = "S3RVER";
    }
    void Put(const std::string& bucket, const std::string& key, const std::string& content = "x") {
      MemoryStream body(content);
      s3.WriteObject(bucket, key, {}, body);
    }
    std::vector<std::string> Keys(const std::string& bucket) {
      TElDataStorageObjectList objects;
      s3.List(bucket, objects);
      std::vector<std::string> keys;
      for (std::size_t i = 0; i < objects.Count(); ++i)
        keys.push_back(static_cast<TElAWSS3DataStorageObject*>(objects.Item(i))->Key);
      std::sort(keys.begin(), keys.end());
      return keys;
    }
    std::vector<std::string> Buckets() {
      std::vector<std::string> names;
      s3.ListBuckets(names);
      return names;
    }
  };

  std::unique_ptr<TfAmazon> Open(const std::string& name = "Demo") { return OpenPage<TfAmazon>(StoredRequest(name)); }

  static QTreeWidgetItem* Bucket(TfAmazon& page, const QString& name) { return TreeNode(page, name); }
  static void OpenBucket(TfAmazon& page, const QString& name) { OpenTreeNode(page, name); }

  // Waits until the queue has run dry and its batch has ended.
  static bool BatchEnds(TfAmazon& page, int ms = 30000) {
    return waitFor([&] { return page.Queue().Count() == 0 && !page.TransferRunning(); }, ms);
  }

  bool MessageContains(const QString& text) const {
    return std::any_of(messages.begin(), messages.end(), [&](const QString& m) { return m.contains(text); });
  }

  static inline std::unique_ptr<test::PeerServer> server;
  test::TempDir data;
};

#define NEED_SERVER() \
  if (!server) GTEST_SKIP() << "s3rver is not installed"

TEST_F(AmazonPageTest, BrowsesBucketsAndFoldersAndCreatesFoldersAndBuckets) {
  NEED_SERVER();
  Admin admin;
  admin.s3.CreateBucket("browse");
  admin.Put("browse", "top.txt", "12345");
  admin.Put("browse", "docs/");
  admin.Put("browse", "docs/a.txt");
  admin.Put("browse", "docs/sub/b.txt");

  auto page = Open();
  OpenBucket(*page, "browse");
  EXPECT_EQ(page->tvwFolders->topLevelItem(0)->text(0), "Amazon S3");
  EXPECT_TRUE(page->PanelRight->isEnabled());
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"docs", "top.txt"}));
  EXPECT_EQ(Row(*page, "top.txt")->text(2), QString::fromStdString(TCloudUtils::FormatByteSize(5)));
  EXPECT_EQ(page->txtNumFiles->text(), "2");

  // Into a folder: its own marker object is no row.
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "docs"), 0); });
  EXPECT_EQ(page->FullPath(), "docs/");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"sub", "a.txt"}));
  EXPECT_EQ(page->lblPathDestination->text(), "browse/docs");
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "sub"), 0); });
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"b.txt"}));

  Listed(*page, [&] { page->FolderUp(); });
  EXPECT_EQ(page->FullPath(), "docs/");
  EXPECT_EQ(page->lblPathDestination->text(), "browse/docs");
  inputs = {"  fresh  "};
  Listed(*page, [&] { page->AddFolder(); });
  EXPECT_TRUE(captions(page->lvwFiles).contains("fresh"));
  Listed(*page, [&] { page->FolderUp(); });
  EXPECT_EQ(page->FullPath(), "");
  EXPECT_EQ(page->lblPathDestination->text(), "browse");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"docs", "top.txt"}));
  page->FolderUp();  // at the bucket's root nothing is above
  EXPECT_EQ(page->FullPath(), "");
  EXPECT_EQ(admin.Keys("browse"),
            (std::vector<std::string>{"docs/", "docs/a.txt", "docs/fresh/", "docs/sub/b.txt", "top.txt"}));

  // New buckets: the name is lower-cased first, then checked against the service's rule before
  // asking; every refusal is the one message of the rule.
  struct Case {
    QString typed;
    bool refused;
  } cases[] = {{"ab", true},          {QString(64, 'a'), true}, {"my_bucket", true}, {"-dash", true},
               {"my.bucket", true},   {"192.168.1.1", true},    {"xn--name", true},  {"NewBucket7", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    messages.clear();
    inputs = {c.typed};
    page->AddContainer();
    if (c.refused) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], QString::fromUtf8(TfAmazon::kBucketNameText));
    } else {
      EXPECT_TRUE(waitFor([&] { return Bucket(*page, "newbucket7") != nullptr && page->PanelRight->isEnabled() == false; }));
      EXPECT_EQ(page->tvwFolders->currentItem(), page->tvwFolders->topLevelItem(0)) << "the root is selected";
      EXPECT_TRUE(messages.empty());
    }
  }
  auto buckets = admin.Buckets();
  EXPECT_NE(std::find(buckets.begin(), buckets.end(), "newbucket7"), buckets.end());
  EXPECT_EQ(std::find(buckets.begin(), buckets.end(), "ab"), buckets.end());

  // The root empties and disables the file side; uploads then ask for a bucket.
  EXPECT_EQ(page->lvwFiles->topLevelItemCount(), 0);
  messages.clear();
  page->Upload();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Scegliere il bucket prima di proseguire");
}

// The rows of one bucket never stay under another's name: a listing that fails leaves the list
// empty, so Delete and Download have nothing of the old bucket to act on.
TEST_F(AmazonPageTest, ChoosingAnotherBucketClearsTheListEvenWhenItsListingFails) {
  NEED_SERVER();
  Admin admin;
  admin.s3.CreateBucket("first");
  admin.Put("first", "only-in-first.txt");
  admin.s3.CreateBucket("vanished");

  auto page = Open();
  OpenBucket(*page, "first");
  ASSERT_EQ(captions(page->lvwFiles), QStringList{"only-in-first.txt"});
  ASSERT_TRUE(waitFor([&] { return Bucket(*page, "vanished") != nullptr; }));
  admin.s3.DeleteBucket("vanished");  // gone behind the page's back: its listing is abandoned
  Listed(*page, [&] { page->tvwFolders->setCurrentItem(Bucket(*page, "vanished")); });
  EXPECT_EQ(page->lvwFiles->topLevelItemCount(), 0);
  EXPECT_EQ(page->txtNumFiles->text(), "0");
  messages.clear();
  page->Download();
  EXPECT_EQ(messages, std::vector<QString>{"Selezionare i file"}) << "nothing of the first bucket to act on";
}

TEST_F(AmazonPageTest, DeletesAFolderWithItsSubtreeButNotItsPrefixSharingSiblings) {
  NEED_SERVER();
  Admin admin;
  admin.s3.CreateBucket("tidy");
  for (auto key : {"photos/", "photos/1.jpg", "photos/sub/2.jpg", "photos-old/3.jpg", "photos.txt", "keep.txt"})
    admin.Put("tidy", key);

  auto page = Open();
  OpenBucket(*page, "tidy");
  SelectRows(*page, {"photos"});
  Listed(*page, [&] { page->Delete(); });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Sei sicuro di voler cancellare \"photos\"?");
  EXPECT_EQ(admin.Keys("tidy"), (std::vector<std::string>{"keep.txt", "photos-old/3.jpg", "photos.txt"}));
  EXPECT_FALSE(captions(page->lvwFiles).contains("photos"));
  EXPECT_TRUE(page->PanelRight->isEnabled());

  // Two rows ask once for both; "No" keeps everything.
  messages.clear();
  answerYes = false;
  SelectRows(*page, {"keep.txt", "photos.txt"});
  page->Delete();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Sei sicuro di voler cancellare i file selezionati?");
  EXPECT_EQ(admin.Keys("tidy").size(), 3u);
  answerYes = true;
  Listed(*page, [&] { page->Delete(); });
  EXPECT_EQ(admin.Keys("tidy"), (std::vector<std::string>{"photos-old/3.jpg"}));
}

TEST_F(AmazonPageTest, UploadsFilesAndDroppedTreesAndDownloadsAFolder) {
  NEED_SERVER();
  Admin admin;
  admin.s3.CreateBucket("moves");
  admin.Put("moves", "inbox/");

  test::TempDir local;
  writeFile(local / "single.txt", "single");
  writeFile(local / "tree" / "root.txt", "root");
  writeFile(local / "tree" / "inner" / "deep.txt", "deep");
  std::filesystem::create_directories(local / "tree" / "void");

  auto page = Open();
  OpenBucket(*page, "moves");

  // A file from the dialog keeps only its name.
  filesAnswer = {QString::fromStdString((local / "single.txt").string())};
  page->Upload();
  ASSERT_TRUE(waitFor([&] { return page->QueueRows()->rowCount() > 0 || page->TransferRunning(); }));
  ASSERT_TRUE(BatchEnds(*page));

  // A folder dropped on a folder row lands inside it with its inner structure.
  EXPECT_TRUE(DropOnRow(*page, "inbox", local / "tree"));
  ASSERT_TRUE(waitFor([&] { return page->TransferRunning() || admin.Keys("moves").size() >= 5; }));
  ASSERT_TRUE(BatchEnds(*page));
  EXPECT_EQ(admin.Keys("moves"), (std::vector<std::string>{"inbox/", "inbox/tree/inner/deep.txt",
                                                           "inbox/tree/root.txt", "inbox/tree/void/", "single.txt"}));
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
  EXPECT_FALSE(page->OperationInProgress());

  // The folder comes back down with its tree; an existing file there is replaced.
  test::TempDir target;
  writeFile(target / "inbox" / "tree" / "root.txt", "stale");
  folderAnswer = target.path().string();
  SelectRows(*page, {"inbox"});
  page->Download();
  ASSERT_TRUE(waitFor([&] { return page->TransferRunning() || page->Queue().Count() > 0; }));
  ASSERT_TRUE(BatchEnds(*page));
  EXPECT_EQ(readFile(target / "inbox" / "tree" / "root.txt"), "root");
  EXPECT_EQ(readFile(target / "inbox" / "tree" / "inner" / "deep.txt"), "deep");
  EXPECT_TRUE(std::filesystem::is_directory(target / "inbox" / "tree" / "void"));

  // Downloading with nothing selected only says so.
  messages.clear();
  page->lvwFiles->clearSelection();
  page->Download();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Selezionare i file");
}

TEST_F(AmazonPageTest, StopEndsTheRunningTransferAndClearsTheQueue) {
  NEED_SERVER();
  Admin admin;
  admin.s3.CreateBucket("slow");
  test::TempDir local;
  WriteSlowUpload(local.path(), 6 * 1024 * 1024);

  auto page = Open();
  OpenBucket(*page, "slow");
  filesAnswer = {QString::fromStdString((local / "big.bin").string()),
                 QString::fromStdString((local / "next.txt").string())};
  page->Upload();
  ASSERT_TRUE(waitFor([&] {
    const TNodeData* row = page->QueueRows()->Row(0);
    return row && row->Running && row->Percent > 0 && row->BytesPerSecond > 0;
  })) << "the first row shows progress and speed";
  EXPECT_LT(page->QueueRows()->Row(0)->Percent, 100);
  EXPECT_GT(page->QueueRows()->Row(0)->SecondsLeft, 0);
  EXPECT_TRUE(page->OperationInProgress());

  QElapsedTimer clock;
  clock.start();
  page->Interrompi();
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
  ASSERT_TRUE(BatchEnds(*page, 5000));
  EXPECT_LT(clock.elapsed(), 4000) << "the running transfer stops promptly";
  // The next item never ran. (The local server keeps what arrived of an interrupted PUT, which
  // the real service refuses; so only the size tells that the big one did not complete.)
  const auto keys = admin.Keys("slow");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "next.txt"), 0);
  if (!keys.empty()) {
    EXPECT_LT(admin.s3.AcquireObject("slow", "big.bin")->Size, 6 * 1024 * 1024);
  }
  EXPECT_FALSE(page->OperationInProgress());
}

TEST_F(AmazonPageTest, FailedItemsShowInTheirRowAndReachTheLog) {
  NEED_SERVER();
  Admin admin;
  admin.s3.CreateBucket("vanish");
  test::TempDir local;
  writeFile(local / "a.txt", "a");

  auto page = Open();
  OpenBucket(*page, "vanish");
  admin.s3.DeleteBucket("vanish");  // gone behind the page's back
  bool sawFailedRow = false;
  QObject::connect(page->QueueRows(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& i) {
    if (const TNodeData* row = page->QueueRows()->Row(i.row())) sawFailedRow |= row->Failed && !row->Error.isEmpty();
  });
  filesAnswer = {QString::fromStdString((local / "a.txt").string())};
  page->Upload();
  ASSERT_TRUE(waitFor([&] { return page->QueueRows()->rowCount() > 0; }));
  ASSERT_TRUE(BatchEnds(*page));
  EXPECT_TRUE(sawFailedRow);
  EXPECT_NE(Logged().find("TfAmazon.ApplicationEvents1Idle > FTransferManager.Upload\t"), std::string::npos);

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

// A connection lost in the middle of a batch fails nothing: the item in flight and those after it
// wait in the queue, and run once a retry gets through.
TEST_F(AmazonPageTest, ALostConnectionKeepsTheItemsNotDoneQueuedUntilItIsBack) {
  NEED_SERVER();
  Admin admin;
  admin.s3.CreateBucket("resume");
  test::TempDir local;
  const std::size_t big = 3 * 1024 * 1024;
  WriteSlowUpload(local.path(), big);
  test::TcpRelay relay;
  relay.Start(server->Port());
  UseEndpoint("http://127.0.0.1:" + std::to_string(relay.Port()));

  auto page = Open();
  OpenBucket(*page, "resume");
  ASSERT_TRUE(UploadShowsProgress(*page, *this, {local / "big.bin", local / "next.txt"}));
  relay.Stop();
  ASSERT_TRUE(waitFor([&] { return page->ConnectionErrorShown() && !page->TransferRunning(); }));
  ASSERT_EQ(page->QueueRows()->rowCount(), 2);
  EXPECT_FALSE(page->QueueRows()->Row(0)->Failed);
  EXPECT_FALSE(page->QueueRows()->Row(0)->Running);
  EXPECT_EQ(page->Queue().Count(), 2);
  EXPECT_TRUE(page->OperationInProgress());

  relay.Start(server->Port());
  page->btRiprovaClick();
  ASSERT_TRUE(waitFor([&] { return page->QueueRows()->rowCount() == 0 && !page->TransferRunning(); }, 30000));
  EXPECT_FALSE(page->ConnectionErrorShown());
  EXPECT_EQ(admin.Keys("resume"), (std::vector<std::string>{"big.bin", "next.txt"}));
  EXPECT_EQ(admin.s3.AcquireObject("resume", "big.bin")->Size, static_cast<int64_t>(big));
}

// "Interrompi" while the page is still finding out whether a lost connection is gone for good:
// the item stopped stays stopped, and nothing waits in the queue for the connection to come back.
TEST_F(AmazonPageTest, AStopWhileALostConnectionIsCheckedLeavesNothingQueued) {
  NEED_SERVER();
  class HeldProbePage : public TfAmazon {
   public:
    using TfAmazon::TfAmazon;
    std::atomic<bool> hold{false}, held{false}, release{false};

   protected:
    void ProbeService() override {
      if (hold) {
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      TfAmazon::ProbeService();
    }
  };
  Admin admin;
  admin.s3.CreateBucket("held");
  test::TempDir local;
  WriteSlowUpload(local.path(), 3 * 1024 * 1024);
  test::TcpRelay relay;
  relay.Start(server->Port());
  UseEndpoint("http://127.0.0.1:" + std::to_string(relay.Port()));

  auto page = OpenPage<HeldProbePage>(StoredRequest("Demo"));
  OpenBucket(*page, "held");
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

TEST_F(AmazonPageTest, AnUnknownAccessKeyGivesTheWrongCredentialsBox) {
  NEED_SERVER();
  SaveConnection("Wrong", "NOTAKEY");
  auto page = Open("Wrong");
  ASSERT_TRUE(waitFor([&] { return !messages.empty(); }));
  EXPECT_EQ(messages[0], "Impossibile effettuare la connessione:\n\rCredenziali errate");
  EXPECT_FALSE(page->isEnabled());
  EXPECT_EQ(page->tvwFolders->topLevelItem(0)->childCount(), 0);
}

TEST_F(AmazonPageTest, AnUnreachableServiceShowsTheOverlayUntilItComesBack) {
  NEED_SERVER();
  Admin admin;
  admin.s3.CreateBucket("later");
  test::TcpRelay relay;  // refuses connections until started
  UseEndpoint("http://127.0.0.1:" + std::to_string(relay.Port()));

  auto page = Open();
  ASSERT_TRUE(waitFor([&] { return page->ConnectionErrorShown(); }));
  EXPECT_TRUE(page->AutoRetryActive());
  EXPECT_EQ(page->tvwFolders->topLevelItem(0)->childCount(), 0);
  EXPECT_NE(page->TransferManager(), nullptr) << "the transfer module exists anyway";

  // A retry while it is still down keeps the overlay and the interval.
  bool tested = false, ok = true;
  QObject::connect(page.get(), &TBaseForm::ConnectionTested, [&](bool result) { tested = true; ok = result; });
  page->btRiprovaClick();
  ASSERT_TRUE(waitFor([&] { return tested; }));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(page->ConnectionErrorShown());
  EXPECT_EQ(page->RetryInterval(), 5000);

  relay.Start(server->Port());
  tested = false;
  page->btRiprovaClick();
  ASSERT_TRUE(waitFor([&] { return tested; }));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(page->ConnectionErrorShown());
  EXPECT_FALSE(page->AutoRetryActive());
  EXPECT_TRUE(waitFor([&] { return Bucket(*page, "later") != nullptr; })) << "the tree is reloaded";
}

TEST_F(AmazonPageTest, ClosingWhileListingAndTransferringNeverCrashes) {
  NEED_SERVER();
  Admin admin;
  admin.s3.CreateBucket("closing");
  for (int i = 0; i < 20; ++i) admin.Put("closing", "f" + std::to_string(i) + ".txt");
  test::TempDir local;
  writeFile(local / "big.bin", std::string(4 * 1024 * 1024, 'c'));
  ConnectionStore().SetLimit("Demo", 500 * 1000);

  for (int round = 0; round < 3; ++round) {
    auto page = Open();
    OpenBucket(*page, "closing");
    filesAnswer = {QString::fromStdString((local / "big.bin").string())};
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

// --- Without a server

// A close that lands between two requests of one page task (after the first has answered,
// before the second has begun) still stops the second: the page's client never runs a
// request for a closing page to its end.
TEST_F(AmazonPageTest, ACloseBetweenTwoRequestsOfATaskStopsTheSecond) {
  class ListingPage : public TfAmazon {
   public:
    using TfAmazon::ListContainer;
    using TfAmazon::TfAmazon;
  };
  std::mutex lock;
  std::condition_variable changed;
  bool probed = false, closed = false;
  int requests = 0;
  auto transport = std::make_unique<ScriptedTransport>();
  transport->SetResponder([&](const RecordedRequest&) {
    if (++requests == 1) {  // the probe that names the bucket's region
      std::unique_lock guard(lock);
      probed = true;
      changed.notify_all();
      changed.wait(guard, [&] { return closed; });
      return ScriptedResponse::Ok({}, {"x-amz-bucket-region: us-east-1"});
    }
    ScriptedResponse listing = ScriptedResponse::Ok("<ListBucketResult></ListBucketResult>");
    listing.Delay = std::chrono::seconds(30);  // a server that keeps the page waiting
    return listing;
  });
  ListingPage page(nullptr, std::move(transport));

  std::thread task([&] {
    PageListing out;
    try {
      page.ListContainer("bucket", "", out);
    } catch (const std::exception&) {
      // stopped: what the page's task reports is not the point here
    }
  });
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return probed; }));
  }
  page.CancelOperations();  // the first request is still answering: its abort is spent on it
  {
    std::lock_guard guard(lock);
    closed = true;
  }
  changed.notify_all();
  QElapsedTimer clock;
  clock.start();
  task.join();
  EXPECT_LT(clock.elapsed(), 10000) << "the listing request ran to its end for a closing page";
}

// A new bucket is made where the page works (the region of the bucket it browsed last) unless
// the user picks another region in the dialog; the request goes to that region, named in its body.
TEST_F(AmazonPageTest, NewBucketsAreMadeInTheRegionChosenTheWorkingOneAtFirst) {
  class RegionPage : public TfAmazon {
   public:
    using TfAmazon::ListContainer;
    using TfAmazon::TfAmazon;
  };
  BuildConfig::Override("AmazonS3", "Endpoint", "");
  BuildConfig::Override("AmazonS3", "PathStyle", "0");
  BuildConfig::Override("AmazonS3", "RegionHost", "s3.{region}.amazonaws.com");
  std::mutex lock;
  std::vector<RecordedRequest> puts;
  auto transport = std::make_unique<ScriptedTransport>();
  transport->SetResponder([&](const RecordedRequest& r) {
    if (r.Method == "PUT") {
      std::lock_guard guard(lock);
      puts.push_back(r);
      return ScriptedResponse::Ok();
    }
    if (r.Url.find("frankfurt.") != std::string::npos)
      return ScriptedResponse::Ok("<ListBucketResult></ListBucketResult>", {"x-amz-bucket-region: eu-central-1"});
    return ScriptedResponse::Ok("<ListAllMyBucketsResult><Buckets></Buckets></ListAllMyBucketsResult>");
  });
  RegionPage page(nullptr, std::move(transport));
  auto created = [&](std::size_t n) {
    return waitFor([&] {
      std::lock_guard guard(lock);
      return puts.size() == n;
    });
  };
  PageListing out;
  ASSERT_TRUE(page.ListContainer("frankfurt", "", out));

  inputs = {"FromFrankfurt"};  // the dialog's name; its region left as it was offered
  page.AddContainer();
  ASSERT_TRUE(created(1));
  EXPECT_EQ(puts[0].Url, "https://fromfrankfurt.s3.eu-central-1.amazonaws.com/");
  EXPECT_NE(puts[0].Header("Authorization").find("/eu-central-1/s3/aws4_request"), std::string::npos);
  EXPECT_EQ(puts[0].Body,
            "<CreateBucketConfiguration><LocationConstraint>eu-central-1</LocationConstraint>"
            "</CreateBucketConfiguration>");

  PageDialogHooks hooks;
  std::string offered;
  hooks.Message = [this](PageMessageKind, const QString& text) {
    messages.push_back(text);
    return true;
  };
  hooks.NewBucket = [&](const QString&, const std::string& defaultRegion) {
    offered = defaultRegion;
    return NewBucketAnswer{"in-jakarta", "ap-southeast-3"};
  };
  SetPageDialogHooks(hooks);
  page.AddContainer();
  ASSERT_TRUE(created(2));
  EXPECT_EQ(offered, "eu-central-1");
  EXPECT_EQ(puts[1].Url, "https://in-jakarta.s3.ap-southeast-3.amazonaws.com/");
  EXPECT_NE(puts[1].Header("Authorization").find("/ap-southeast-3/s3/aws4_request"), std::string::npos);
  EXPECT_NE(puts[1].Body.find("<LocationConstraint>ap-southeast-3</LocationConstraint>"), std::string::npos);
  EXPECT_TRUE(messages.empty());
}

// The dialog itself, as the user sees it: every region of the service to choose from, the
// offered one chosen at first, and a region the list does not know still offered.
TEST_F(AmazonPageTest, TheNewBucketDialogOffersEveryRegionWithTheWorkingOneChosen) {
  Uninstall();
  struct Seen {
    int regions = 0;
    QString chosen;
  };
  auto answer = [](const char* name, const char* pick, Seen& seen) {
    QTimer::singleShot(0, [=, &seen] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      auto* region = dialog->findChild<QComboBox*>("cbRegione");
      ASSERT_NE(region, nullptr);
      seen.regions = region->count();
      seen.chosen = region->currentData().toString();
      dialog->findChild<QLineEdit*>("edNome")->setText(name);
      if (pick) region->setCurrentIndex(region->findData(QString(pick)));
      static_cast<QDialog*>(dialog)->accept();
    });
  };
  std::vector<std::pair<std::string, std::string>> regions;
  for (const auto& r : S3Addressing::Regions()) regions.emplace_back(r.id, r.location);

  Seen seen;
  answer("photos", "eu-west-3", seen);
  auto chosen = PageNewBucket(nullptr, "Crea nuovo bucket", regions, "eu-central-1");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->Name, "photos");
  EXPECT_EQ(chosen->Region, "eu-west-3");
  EXPECT_EQ(seen.regions, static_cast<int>(regions.size()));
  EXPECT_EQ(seen.chosen, "eu-central-1");

  answer("local", nullptr, seen);  // an S3-compatible server's own region
  chosen = PageNewBucket(nullptr, "Crea nuovo bucket", regions, "minio-home");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->Region, "minio-home");
  EXPECT_EQ(seen.regions, static_cast<int>(regions.size()) + 1);
}

TEST_F(AmazonPageTest, LimitEditCapsStoresBytesAndUncheckingStoresZero) {
  ConnectionStore store;
  store.SetLimit("Demo", 250000);
  TfAmazon page;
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

TEST_F(AmazonPageTest, LogoutAsksThenForgetsTheCredentialsButKeepsTheConnection) {
  ConnectionStore store;
  store.SetNote("Demo", "kept");
  TfAmazon page;
  page.SectionName = "Demo";
  bool closeAsked = false;
  QObject::connect(&page, &TBaseForm::CloseRequested, [&] { closeAsked = true; });

  answerYes = false;
  page.Logout();
  EXPECT_EQ(store.Username("Demo"), "S3RVER");
  EXPECT_FALSE(closeAsked);

  answerYes = true;
  page.Logout();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "Sei sicuro di volerti disconnettere da Demo ?");
  EXPECT_TRUE(closeAsked);
  EXPECT_EQ(store.Username("Demo"), "");
  EXPECT_EQ(store.Password("Demo"), "");
  EXPECT_EQ(store.Note("Demo"), "kept");
  EXPECT_EQ(store.Service("Demo"), TServiceCode::AmazonS3);
}

}  // namespace
}  // namespace vandrel

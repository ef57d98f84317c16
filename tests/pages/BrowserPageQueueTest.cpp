// The transfer queue of the browser page, on every service: several transfers at once, each in
// its own row; the rows' states and the batch's totals; a failed row sent again; "Annulla" on the
// selected rows only. The page is driven through its controls (the transfers box, the limit, the
// queue's menu entries).

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeView>
#include <algorithm>
#include <map>

#include "pages/QueueModel.h"
#include "storage/CloudUtils.h"
#include "storage/StormcaskError.h"
#include "PageDriver.h"
#include "PageServices.h"

namespace vandrel {
namespace {

using namespace test;

template <typename Service>
class BrowserPageQueueTest : public ServicePageTest<Service> {
 protected:
  using Page = typename Service::Page;

  // Queues `files` through the upload dialog into the open container.
  void UploadFiles(Page& page, const std::vector<std::filesystem::path>& files) {
    this->filesAnswer.clear();
    for (const auto& file : files) this->filesAnswer << QString::fromStdString(file.string());
    page.Upload();
  }
  // What a user sets beside the limit: transfers at once and a limit in KB/s.
  static void SetTransfersAndLimit(Page& page, int transfers, int kilobytesPerSecond) {
    page.SeTransfers->setValue(transfers);
    page.CbLimit->setChecked(true);
    page.EdLimit->setText(QString::number(kilobytesPerSecond));
    page.SalvaLimite();
  }
  static int RowNamed(Page& page, const std::string& name) {
    for (int r = 0; r < page.QueueRows()->rowCount(); ++r)
      if (page.QueueRows()->Row(r)->PercorsoLocale.toStdString().ends_with("/" + name)) return r;
    return -1;
  }
  static std::optional<QueueRowState> StateNamed(Page& page, const std::string& name) {
    const int r = RowNamed(page, name);
    return r < 0 ? std::nullopt : std::optional(StateOf(*page.QueueRows()->Row(r)));
  }
  static void SelectRow(Page& page, const std::string& name) {
    const int r = RowNamed(page, name);
    ASSERT_GE(r, 0) << name;
    page.VSTqueue->selectionModel()->select(page.QueueRows()->index(r, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  static bool Idle(Page& page, int ms = 30000) {
    return waitFor([&] { return page.Queue().Count() == 0 && !page.TransferRunning() && !page.ListingInProgress(); }, ms);
  }
};

TYPED_TEST_SUITE(BrowserPageQueueTest, PageServiceTypes, PageServiceNames);

template <typename Service>
class ContainerQueueTest : public BrowserPageQueueTest<Service> {};
TYPED_TEST_SUITE(ContainerQueueTest, ContainerServiceTypes, PageServiceNames);

// Three uploads of different sizes run at once under one limit: every row's bar follows its own
// item only (never beyond its own size, never backwards, its percent its own bytes), the rows
// run side by side, and the line above the queue counts the whole batch.
TYPED_TEST(BrowserPageQueueTest, EachRunningItemMovesOnlyItsOwnRow) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("many");
  TempDir local;
  const std::map<std::string, int64_t> sizes{{"a.bin", 400 * 1000}, {"b.bin", 700 * 1000}, {"c.bin", 1000 * 1000}};
  std::vector<std::filesystem::path> files;
  for (const auto& [name, size] : sizes) {
    writeFile(local / name, pattern(static_cast<std::size_t>(size)));
    files.push_back(local / name);
  }

  auto page = this->Open();
  OpenTreeNode(*page, "many");
  this->SetTransfersAndLimit(*page, 3, 1000);
  EXPECT_EQ(ConnectionStore().Transfers("Demo"), 3);

  std::map<uint64_t, int64_t> lastBytes;
  std::vector<std::string> wrong;
  int mostRunning = 0;
  QString lastTotals;
  QObject::connect(page->QueueRows(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& at) {
    const TNodeData* row = page->QueueRows()->Row(at.row());
    if (!row || StateOf(*row) != QueueRowState::Running || row->BytesDone == 0) return;
    const std::string name = std::filesystem::path(row->PercorsoLocale.toStdString()).filename().string();
    // A service may count its own padding (Azure's pages are whole 512-byte units).
    const int64_t size = sizes.at(name), padded = (size + 511) / 512 * 512;
    if (row->BytesDone > padded || row->BytesDone < lastBytes[row->Id] ||
        std::abs(row->Percent - static_cast<int>(row->BytesDone * 100 / size)) > 1)
      wrong.push_back(name + " at " + std::to_string(row->BytesDone) + " bytes, " + std::to_string(row->Percent) + "%");
    lastBytes[row->Id] = row->BytesDone;
  });
  QObject::connect(page->QueueRows(), &QAbstractItemModel::dataChanged, [&] {
    int running = 0;
    for (int r = 0; r < page->QueueRows()->rowCount(); ++r)
      running += StateOf(*page->QueueRows()->Row(r)) == QueueRowState::Running;
    mostRunning = std::max(mostRunning, running);
  });
  QObject::connect(page->QueueRows(), &QueueModel::totalsChanged, [&] {
    if (!page->lblQueueTotals->text().isEmpty()) lastTotals = page->lblQueueTotals->text();
  });

  this->UploadFiles(*page, files);
  ASSERT_TRUE(waitFor([&] { return page->TransferRunning(); }));
  ASSERT_TRUE(this->Idle(*page));
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_GE(mostRunning, 2) << "the items ran side by side";
  EXPECT_EQ(lastBytes.size(), 3u);
  for (const auto& [name, size] : sizes) EXPECT_EQ(admin->Size("many", name), size) << name;
  const std::string whole = TCloudUtils::FormatByteSize(2100 * 1000);
  EXPECT_EQ(lastTotals.toStdString(), "3 di 3 file, " + whole + " di " + whole);
  EXPECT_EQ(page->QueueRows()->rowCount(), 0) << "done rows leave by the end of their batch";
}

// "Annulla" on a waiting row takes it out of the queue; on a running row it stops that item
// alone, which shows "stopped" and stays until removed, while the other one finishes.
TYPED_TEST(BrowserPageQueueTest, CancelStopsOnlyTheSelectedRowsItem) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("some");
  TempDir local;
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) writeFile(local / name, pattern(900 * 1000));

  auto page = this->Open();
  OpenTreeNode(*page, "some");
  this->SetTransfersAndLimit(*page, 2, 600);
  this->UploadFiles(*page, {local / "a.bin", local / "b.bin", local / "c.bin"});
  ASSERT_TRUE(waitFor([&] {
    return this->StateNamed(*page, "a.bin") == QueueRowState::Running &&
           this->StateNamed(*page, "b.bin") == QueueRowState::Running;
  }));
  EXPECT_EQ(this->StateNamed(*page, "c.bin"), QueueRowState::Waiting);

  this->SelectRow(*page, "c.bin");
  page->actCancelRows->trigger();
  EXPECT_EQ(this->RowNamed(*page, "c.bin"), -1) << "a waiting item leaves the queue";
  this->SelectRow(*page, "a.bin");
  page->actCancelRows->trigger();
  ASSERT_TRUE(this->Idle(*page));

  ASSERT_EQ(page->QueueRows()->rowCount(), 1);
  EXPECT_EQ(this->StateNamed(*page, "a.bin"), QueueRowState::Stopped);
  EXPECT_EQ(page->QueueRows()->Row(0)->Error.toStdString(), DataStorageMessages::Interrupted);
  const auto keys = admin->Keys("some");
  if (TypeParam::kStoppedWriteLeavesNothing) {
    EXPECT_EQ(keys, StoredKeys<TypeParam>({"b.bin"}));
  } else {  // s3rver keeps the part of a stopped upload it received
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "b.bin"), 1);
    if (std::count(keys.begin(), keys.end(), "a.bin")) {
      EXPECT_LT(admin->Size("some", "a.bin"), 900 * 1000);
    }
  }
  EXPECT_EQ(page->lblQueueTotals->text().toStdString(),
            "1 di 2 file, " + TCloudUtils::FormatByteSize(900 * 1000) + " di " +
                TCloudUtils::FormatByteSize(1800 * 1000));
  EXPECT_FALSE(page->OperationInProgress());
  page->actClearQueue->trigger();
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
  EXPECT_TRUE(page->lblQueueTotals->isHidden());
}

// Uploads the service refuses (their container went behind the page's back while the first one
// ran) stay in the queue, failed, with what the service said; once the container is back,
// "Riprova non riusciti" sends them again and they arrive.
TYPED_TEST(ContainerQueueTest, FailedUploadsStayWithTheServicesReasonAndAreSentAgain) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("gone");
  TempDir local;
  writeFile(local / "slow.bin", pattern(1000 * 1000));
  writeFile(local / "a.txt", "again");

  auto page = this->Open();
  OpenTreeNode(*page, "gone");
  this->SetTransfersAndLimit(*page, 1, 500);
  this->UploadFiles(*page, {local / "slow.bin", local / "a.txt"});
  ASSERT_TRUE(waitFor([&] { return this->StateNamed(*page, "slow.bin") == QueueRowState::Running; }));
  // s3rver shows the running upload's part as an object, which keeps the bucket from going.
  ASSERT_TRUE(waitFor([&] {
    try {
      admin->DeleteContainer("gone");
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }));
  ASSERT_TRUE(this->Idle(*page));
  ASSERT_EQ(this->StateNamed(*page, "a.txt"), QueueRowState::Failed);
  const std::string reason = page->QueueRows()->Row(this->RowNamed(*page, "a.txt"))->Error.toStdString();
  EXPECT_NE(reason.find(TypeParam::kCode == TServiceCode::AmazonS3 ? "bucket" : "container"), std::string::npos)
      << reason;

  admin->CreateContainer("gone");
  page->actRetryFailed->trigger();
  ASSERT_TRUE(waitFor([&] { return page->TransferRunning(); }));
  ASSERT_TRUE(this->Idle(*page));
  EXPECT_EQ(page->QueueRows()->rowCount(), 0);
  EXPECT_EQ(admin->Get("gone", "a.txt"), "again");
  EXPECT_EQ(admin->Size("gone", "slow.bin"), 1000 * 1000);
}

}  // namespace
}  // namespace vandrel

// The page base: overlay states, the slowing automatic retry and the delayed wait strip.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>

#include "pages/BaseForm.h"
#include "pages/QueueModel.h"

namespace vandrel {
namespace {

// These globals outlive the QApplication built from them, since Qt requires argc and argv to stay
// valid as long as the application object exists.
int argc = 1;
char arg0[] = "page_base_tests";
char* argv[] = {arg0, nullptr};

// Runs the event loop in short slices until ms milliseconds have passed. Queued signals, timers
// and task completions are handled meanwhile.
void pump(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// The smallest page that can run the base's retry and wait logic. TestConnection reports whatever
// reachable holds and counts its calls.
class ProbePage : public TBaseForm {
 public:
  ProbePage() {
    wait = new QWidget(this);
    wait->hide();
    // The hidden widget is installed as the wait strip, so the tests can check whether the base
    // shows it.
    FPanelWait = wait;
  }
  // Waits for background tasks before the members they read, such as reachable and tests, are
  // destroyed.
  ~ProbePage() override { WaitForTasks(); }
  void Connection(const ConnectionRequest&) override {}
  void Start() override {}
  bool OperationInProgress() const override { return false; }
  bool TestConnection() override {
    ++tests;
    return reachable.load();
  }
  QWidget* wait;
  std::atomic<bool> reachable{false};
  std::atomic<int> tests{0};
};

class BaseFormTest : public ::testing::Test {
 protected:
  // One QApplication serves the whole suite and is created only when none exists yet.
  static void SetUpTestSuite() {
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
};

TEST_F(BaseFormTest, AutomaticRetriesSlowDownToOneMinuteAndTheButtonKeepsTheInterval) {
  ProbePage page;
  page.resize(600, 400);
  page.ShowConnectionError();
  EXPECT_TRUE(page.ConnectionErrorShown());
  EXPECT_TRUE(page.AutoRetryActive());

  std::vector<int> intervals;
  for (int i = 0; i < 8; ++i) {
    // Fires the retry by hand instead of waiting for the timer. The test then waits until the
    // background connection test has finished.
    page.TimerAutoRetryTimer();
    pump(0);
    while (page.RunningTasks() > 0) pump(5);
    pump(10);
    intervals.push_back(page.RetryInterval());
  }
  // The interval starts at 15000 ms and grows by 10000 after each failed retry, up to 65000 ms,
  // where it stays.
  EXPECT_EQ(intervals, (std::vector<int>{15000, 25000, 35000, 45000, 55000, 65000, 65000, 65000}));
  EXPECT_TRUE(page.AutoRetryActive()) << "still unreachable: the timer goes on";

  page.reachable = true;
  // A successful manual retry closes the error overlay and stops the timer, but leaves the
  // interval where it was.
  page.btRiprovaClick();
  while (page.RunningTasks() > 0) pump(5);
  pump(10);
  EXPECT_FALSE(page.ConnectionErrorShown());
  EXPECT_FALSE(page.AutoRetryActive());
  EXPECT_EQ(page.RetryInterval(), 65000) << "never reset";
}

TEST_F(BaseFormTest, WaitStripAppearsOnlyForWorkLongerThanHalfASecond) {
  ProbePage page;
  // Work that ends after 200 ms, followed by a further 450 ms of waiting, never shows the strip.
  page.StartWait();
  pump(200);
  page.StopWait();
  pump(450);
  EXPECT_FALSE(page.wait->isVisibleTo(&page));

  // Non-blocking work still running after 650 ms shows the strip. HideWaitPanel then hides it at
  // once.
  page.StartWaitNOBlock();
  pump(650);
  EXPECT_TRUE(page.wait->isVisibleTo(&page));
  page.HideWaitPanel();
  EXPECT_FALSE(page.wait->isVisibleTo(&page));
}

TEST(QueueModel, RowsAreFoundByIdAndFailedRowsStayUntilCleared) {
  QueueModel model;
  std::vector<TNodeData> rows(3);
  for (int i = 0; i < 3; ++i) rows[i].Id = 10 + i;
  int inserts = 0;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
  // Three rows added together raise a single rowsInserted signal.
  model.AddRows(rows);
  EXPECT_EQ(inserts, 1);

  ProgressSnapshot half;
  half.Total = 200;
  half.Current = 100;
  half.Percent = 50;
  model.Progress(11, half);
  EXPECT_EQ(model.Row(1)->Percent, 50);
  ProgressSnapshot empty;  // a zero-byte transfer leaves the bar where it is
  empty.Percent = -1;
  model.Progress(11, empty);
  EXPECT_EQ(model.Row(1)->Percent, 50);

  // A row that finishes without an error leaves the model, while a failed row stays with its
  // error. After id 10 goes, row 0 is id 11 and row 1 is id 12.
  model.Finished(10, "");
  model.Finished(11, "Access denied");
  model.Finished(99, "");  // unknown ids change nothing
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_TRUE(model.Row(0)->Failed);
  EXPECT_EQ(model.Row(0)->Error, "Access denied");
  EXPECT_EQ(model.FailedCount(), 1);
  EXPECT_EQ(model.PendingCount(), 1);
  // Index 1 is id 12, which is still pending, so RemoveFailed leaves it.
  model.RemoveFailed({1});  // a row still to run is not removed this way
  EXPECT_EQ(model.rowCount(), 2);
  model.ClearPending();
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_TRUE(model.Row(0)->Failed);
  model.RemoveFailed({0});
  EXPECT_EQ(model.rowCount(), 0);

  model.AddRows(rows);
  model.Progress(12, half);
  // A requeued row goes back to waiting with its percent reset to 0, and its tooltip keeps the
  // reason.
  model.Requeued(12, "Connection lost");  // back to waiting, with the reason of its last attempt
  EXPECT_FALSE(model.Row(2)->Running);
  EXPECT_FALSE(model.Row(2)->Failed);
  EXPECT_EQ(model.Row(2)->Percent, 0);
  EXPECT_EQ(model.index(2, 0).data(Qt::ToolTipRole).toString(), "Connection lost");
  // No row has failed at this point, so ClearFailed leaves all three.
  model.ClearFailed();
  EXPECT_EQ(model.rowCount(), 3);
}

// Time left is shown as m:ss, or h:mm:ss from an hour up. 65.2 s shows as 1:06, and 3725 s is 1 h
// 2 min 5 s. A negative time or a zero speed shows an empty text.
TEST(QueueModel, SpeedAndTimeLeftTexts) {
  EXPECT_EQ(FormatTimeLeft(-1), "");
  EXPECT_EQ(FormatTimeLeft(5), "0:05");
  EXPECT_EQ(FormatTimeLeft(65.2), "1:06");
  EXPECT_EQ(FormatTimeLeft(3725), "1:02:05");
  EXPECT_EQ(FormatSpeed(0), "");
  EXPECT_TRUE(FormatSpeed(2 * 1048576.0 + 1).endsWith("MB/s"));
}

}  // namespace
}  // namespace vandrel

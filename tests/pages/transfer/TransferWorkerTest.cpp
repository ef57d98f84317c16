/*
 * Tests the single-worker TransferWorker against in-process fake modules, along with the queue,
 * progress throttle and download target it depends on. FakeModule reports progress in blocks and
 * fails the items it is told to, while StalledModule hangs until it is aborted. Each test pushes
 * items into a TThreadSafeQueue, calls RunBatch with TransferBatchEvents callbacks that record
 * what is reported, and then checks the count RunBatch returns, the order of events and what is
 * left in the queue. The stop tests clear the queue before calling Stop.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "pages/transfer/DownloadTarget.h"
#include "pages/transfer/ThreadSafeQueue.h"
#include "pages/transfer/TransferProgress.h"
#include "pages/transfer/TransferWorker.h"
#include "storage/StormcaskError.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

// Transfers nothing: reports progress in blocks and fails the items it is told to.
class FakeModule : public TransferModule {
 public:
  // Items that reported all their blocks, in run order; a failed, lost or cancelled item is never
  // added.
  std::vector<std::string> done;
  std::map<std::string, std::string> failures;
  // This set is checked after failures, so an item listed in both throws the failure message.
  std::set<std::string> unreachable;  // items whose connection is lost
  // Holds a copy of what Initialize received, so a test can see that RunBatch passes its settings
  // on.
  TransferSettings settings;
  // Progress goes out as (total, current) in blocks: with 4 blocks, OnProgress gets (4,1), (4,2),
  // (4,3) and (4,4).
  int64_t blocks = 4;

  void Initialize(const TransferSettings& s) override { settings = s; }
  void Upload(const TQueueItem& item, int64_t) override { run(item); }
  void Download(const TQueueItem& item) override { run(item); }

 private:
  // A scripted failure or a lost connection throws before any progress. Otherwise each block gives
  // the worker a chance to set cancel, and the item throws as soon as it does.
  void run(const TQueueItem& item) {
    if (auto f = failures.find(item.SourcePath); f != failures.end()) throw std::runtime_error(f->second);
    if (unreachable.count(item.SourcePath)) throw EElHTTPSConnectionShutdownError::ConnectionLost(56);
    for (int64_t i = 1; i <= blocks; ++i) {
      bool cancel = false;
      if (OnProgress) OnProgress(blocks, i, cancel);
      if (cancel) throw std::runtime_error("Operation interrupted by user");
    }
    done.push_back(item.SourcePath);
  }
};

// Only the source and the operation are set; the id comes from queue.Push.
TQueueItem item(const std::string& source, TOperationType op = TOperationType::otUpload) {
  TQueueItem i;
  i.SourcePath = source;
  i.Operation = op;
  return i;
}

}  // namespace

// "b" throws, yet "c", a download, still runs, because one item's failure ends only that item.
TEST(TransferWorker, FailedItemsDoNotStopTheBatchAndAreReported) {
  TThreadSafeQueue queue;
  FakeModule module;
  module.failures["b"] = "Access denied";
  for (auto s : {"a", "b", "c"}) queue.Push(item(s, s[0] == 'c' ? TOperationType::otDownload : TOperationType::otUpload));

  std::vector<std::pair<std::string, std::string>> finished;
  TransferBatchEvents events;
  events.ItemFinished = [&](const TQueueItem& i, const std::string& e) { finished.emplace_back(i.SourcePath, e); };
  TransferWorker worker(queue, module);
  TransferSettings settings;
  settings.Credentials.User = "key";
  // One of the three items failed, so RunBatch returns 1.
  EXPECT_EQ(worker.RunBatch(settings, events), 1);

  EXPECT_EQ(module.done, (std::vector<std::string>{"a", "c"}));
  ASSERT_EQ(finished.size(), 3u);
  // ItemFinished fires in queue order, so "b" is at index 1; "a" succeeded and has an empty error.
  EXPECT_EQ(finished[1], (std::pair<std::string, std::string>{"b", "Access denied"}));
  EXPECT_TRUE(finished[0].second.empty());
  EXPECT_EQ(module.settings.Credentials.User, "key");
  EXPECT_EQ(queue.Count(), 0);
}

// A lost connection: when the service is out of reach the item goes back in front, under its own
// id, the batch ends and what is not done waits; when it still answers, the item failed alone.
TEST(TransferWorker, ALostConnectionRequeuesWhatIsNotDoneWhenTheServiceIsOutOfReach) {
  // The same script runs twice, and only the answer ConnectionLost returns differs.
  for (const bool outOfReach : {true, false}) {
    SCOPED_TRACE(outOfReach);
    TThreadSafeQueue queue;
    FakeModule module;
    module.unreachable.insert("b");
    std::vector<uint64_t> ids;
    // Push returns the id the item keeps, which is checked again after the item is requeued.
    for (auto s : {"a", "b", "c"}) ids.push_back(queue.Push(item(s)));

    std::vector<std::string> finished, lost;
    TransferBatchEvents events;
    events.ItemFinished = [&](const TQueueItem& i, const std::string&) { finished.push_back(i.SourcePath); };
    events.ConnectionLost = [&](const TQueueItem& i, const std::string& error) {
      lost.push_back(i.SourcePath + ":" + error);
      // True means the service is out of reach, so the item is requeued and the batch ends; false
      // counts it as failed.
      return outOfReach;
    };
    TransferWorker worker(queue, module);
    const int failed = worker.RunBatch({}, events);
    ASSERT_EQ(lost.size(), 1u);
    // rfind with position 0 is a prefix test: the error names "b" and then the lost-connection
    // message.
    EXPECT_EQ(lost[0].rfind("b:The connection to the server was lost", 0), 0u) << lost[0];
    if (outOfReach) {
      EXPECT_EQ(failed, 0);
      EXPECT_EQ(finished, (std::vector<std::string>{"a"}));
      // "a" finished, "b" is back in front under its id, and "c" never started.
      ASSERT_EQ(queue.Count(), 2);
      auto next = queue.Pop();
      EXPECT_EQ(next->SourcePath, "b");
      EXPECT_EQ(next->Id, ids[1]);
      EXPECT_EQ(queue.Pop()->SourcePath, "c");
    } else {
      EXPECT_EQ(failed, 1);
      EXPECT_EQ(finished, (std::vector<std::string>{"a", "b", "c"}));
      EXPECT_EQ(queue.Count(), 0);
    }
  }
}

// Stop is requested from ItemStarted of "b", so b's first OnProgress sees cancel set. The cleared
// queue keeps "c" from being taken, and only "b" counts as failed.
TEST(TransferWorker, StopCancelsTheRunningItemAndTheClearedQueueEndsTheBatch) {
  TThreadSafeQueue queue;
  FakeModule module;
  TransferWorker worker(queue, module);
  for (auto s : {"a", "b", "c"}) queue.Push(item(s));

  std::vector<std::string> errors;
  TransferBatchEvents events;
  events.ItemStarted = [&](const TQueueItem& i) {
    if (i.SourcePath == "b") {  // the user presses stop while "b" runs
      queue.Clear();
      worker.Stop();
    }
  };
  events.ItemFinished = [&](const TQueueItem& i, const std::string& e) { errors.push_back(i.SourcePath + ":" + e); };
  EXPECT_EQ(worker.RunBatch({}, events), 1);
  EXPECT_EQ(errors, (std::vector<std::string>{"a:", "b:Operation interrupted by user"}));
}

// A request that hangs without moving a byte: only an abort of the transport ends it, with the
// transport's own error, as the real transport does.
class StalledModule : public TransferModule {
 public:
  // running tells the user thread that a request is in flight; only Abort sets aborted.
  std::mutex lock;
  std::condition_variable wake;
  bool running = false;
  bool aborted = false;

  void Initialize(const TransferSettings&) override {}
  void Upload(const TQueueItem&, int64_t) override { stall(); }
  void Download(const TQueueItem&) override { stall(); }
  void Abort() override {
    std::lock_guard guard(lock);
    aborted = true;
    wake.notify_all();
  }

 private:
  void stall() {
    std::unique_lock guard(lock);
    running = true;
    wake.notify_all();
    // The wait is bounded, so a Stop that never reaches Abort fails the test instead of hanging
    // it.
    if (!wake.wait_for(guard, std::chrono::seconds(10), [this] { return aborted; }))
      throw std::runtime_error("the stop never reached the request");
    throw EElHTTPSRequestAbortedError("The request was aborted", HttpsErrorCodes::RequestAborted);
  }
};

// The stalled module reports no progress, so the cancel flag never gets a chance; Stop has to
// reach the module's Abort.
TEST(TransferWorker, StopAbortsAStalledRequestAndReportsTheInterruption) {
  TThreadSafeQueue queue;
  StalledModule module;
  TransferWorker worker(queue, module);
  queue.Push(item("a", TOperationType::otDownload));
  queue.Push(item("b"));

  // This thread waits until "a" is in flight and then clears the queue before calling Stop, so "b"
  // is not taken once "a" ends.
  std::thread user([&] {
    std::unique_lock guard(module.lock);
    module.wake.wait(guard, [&] { return module.running; });
    guard.unlock();
    queue.Clear();  // what "Interrompi" and Ctrl-C do
    worker.Stop();
  });
  std::vector<std::string> errors;
  TransferBatchEvents events;
  events.ItemFinished = [&](const TQueueItem& i, const std::string& e) { errors.push_back(i.SourcePath + ":" + e); };
  EXPECT_EQ(worker.RunBatch({}, events), 1);
  user.join();
  // "b" was removed by Clear and never started, so it gets no ItemFinished.
  EXPECT_EQ(errors, (std::vector<std::string>{"a:Operation interrupted by user"}));
}

TEST(ThreadSafeQueue, ItemsKeepTheirOrderAndGetDistinctIds) {
  TThreadSafeQueue queue;
  std::vector<uint64_t> pushed;
  queue.OnPush = [&](const TQueueItem& i) {
    // Count already includes the item, so OnPush runs after the item has been inserted.
    EXPECT_EQ(queue.Count(), static_cast<int>(pushed.size()) + 1);  // the lock is not held here
    pushed.push_back(i.Id);
  };
  std::thread t1([&] { for (int i = 0; i < 100; ++i) queue.Push(item("x")); });
  t1.join();
  ASSERT_EQ(queue.Count(), 100);
  uint64_t last = 0;
  while (auto i = queue.Pop()) {
    // Ids strictly increase in pop order, which proves both push order and distinct ids.
    EXPECT_GT(i->Id, last);
    last = i->Id;
  }
  // Popping an empty queue gives nullopt instead of blocking.
  EXPECT_FALSE(queue.Pop().has_value());
}

TEST(TransferProgress, ThrottlesButAlwaysShowsFirstAndFinal) {
  using namespace std::chrono;
  TransferProgress progress(milliseconds(100));
  // Time points are passed to Update explicitly, so the throttle never reads the real clock.
  auto t = TransferProgress::Clock::time_point{} + hours(1);
  ProgressSnapshot s;
  int shown = 0;
  // 1000 updates 0.5 ms apart span 500 ms. At a 100 ms interval that is about five throttled
  // reports plus the first and the final, so between 5 and 7.
  for (int i = 1; i <= 1000; ++i) {  // 1000 blocks within 500 ms
    if (progress.Update(1000, i, s, t + microseconds(500 * i))) ++shown;
  }
  EXPECT_LE(shown, 7);
  EXPECT_GE(shown, 5);
  EXPECT_EQ(s.Current, 1000);
  EXPECT_EQ(s.Percent, 100);
  EXPECT_GT(s.BytesPerSecond, 0);

  // A total of 0 means unknown: the first update is still shown, and both percent and seconds left
  // are -1.
  TransferProgress unknown;
  EXPECT_TRUE(unknown.Update(0, 10, s, t));
  EXPECT_EQ(s.Percent, -1);
  EXPECT_EQ(s.SecondsLeft, -1);
}

TEST(DownloadTarget, ReplacesTheTargetOnlyWhenComplete) {
  test::TempDir dir;
  auto target = dir / "file.bin";
  std::ofstream(target) << "old content";
  auto read = [&] { std::ifstream in(target); return std::string(std::istreambuf_iterator<char>(in), {}); };

  {
    DownloadTarget partial(target);
    std::ofstream(partial.TempPath()) << "new";
    // Only 3 bytes were written but 10 are expected, so Commit throws and the target is untouched.
    EXPECT_THROW(partial.Commit(10), std::runtime_error);  // short: old file stays
  }
  EXPECT_EQ(read(), "old content");
  { DownloadTarget abandoned(target); std::ofstream(abandoned.TempPath()) << "half"; }
  EXPECT_EQ(read(), "old content");
  {
    DownloadTarget whole(target);
    std::ofstream(whole.TempPath()) << "new content";
    // "new content" is 11 bytes, matching the expected size.
    whole.Commit(11);
  }
  EXPECT_EQ(read(), "new content");
  // Only file.bin remains, so no temporary file outlives any of the three cases.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no leftovers
}

}  // namespace vandrel

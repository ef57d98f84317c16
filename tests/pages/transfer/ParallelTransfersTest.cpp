// The parallel runner over scripted modules: order, ids, failures, stops, a lost connection and
// the shared upload limit. Items are held until the test lets them go, so nothing depends on time.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "pages/transfer/ParallelTransfers.h"
#include "pages/transfer/UploadRateLimit.h"
#include "storage/StormcaskError.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

// What every scripted module of one runner shares: which items run, and the gate they wait at.
struct Script {
  std::mutex lock;
  std::condition_variable changed;
  std::set<std::string> running;
  std::set<std::string> released;           // may finish
  std::map<std::string, std::string> fail;  // item -> message
  std::set<std::string> unreachable;        // the connection is lost under these
  int maxRunning = 0;
  int modulesMade = 0;
  std::vector<TransferModule*> modules;

  void Release(const std::string& name) {
    std::lock_guard guard(lock);
    released.insert(name);
    changed.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard guard(lock);
    released.insert("*");
    changed.notify_all();
  }
  // Waits until `count` items run at once; false after a generous wait (the test then fails).
  bool AwaitRunning(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 10s, [&] { return running.size() >= count; });
  }
};

// Reports the item's size as its total, waits for its release, then fails or succeeds as
// scripted; an Abort ends the wait with the transport's abort error, as a real request does.
class ScriptedModule : public TransferModule {
 public:
  explicit ScriptedModule(Script& script) : script_(script) {}

  void Initialize(const TransferSettings&) override {}
  void Upload(const TQueueItem& item, int64_t) override { run(item); }
  void Download(const TQueueItem& item) override { run(item); }
  void Abort() override {
    std::lock_guard guard(script_.lock);
    aborted_ = true;
    script_.changed.notify_all();
  }

 private:
  void run(const TQueueItem& item) {
    const std::string& name = item.SourcePath;
    std::unique_lock guard(script_.lock);
    aborted_ = false;
    script_.running.insert(name);
    script_.maxRunning = std::max<int>(script_.maxRunning, static_cast<int>(script_.running.size()));
    script_.changed.notify_all();
    const bool go = script_.changed.wait_for(guard, 10s, [&] {
      return aborted_ || script_.released.count(name) || script_.released.count("*");
    });
    script_.running.erase(name);
    script_.changed.notify_all();
    if (aborted_) throw EElHTTPSRequestAbortedError("The request was aborted", HttpsErrorCodes::RequestAborted);
    if (!go) throw std::runtime_error("never released");
    if (auto f = script_.fail.find(name); f != script_.fail.end()) throw std::runtime_error(f->second);
    if (script_.unreachable.count(name)) throw EElHTTPSConnectionShutdownError::ConnectionLost(56);
    guard.unlock();
    for (int64_t done : {item.Size / 2, item.Size}) {
      bool cancel = false;
      if (OnProgress) OnProgress(item.Size, done, cancel);
      if (cancel) throw EElHTTPSRequestAbortedError("The request was aborted", HttpsErrorCodes::RequestAborted);
    }
  }

  Script& script_;
  bool aborted_ = false;
};

TQueueItem item(const std::string& name, int64_t size = 100, TOperationType op = TOperationType::otUpload) {
  TQueueItem i;
  i.SourcePath = name;
  i.Size = size;
  i.Operation = op;
  return i;
}

ParallelTransfers::ModuleFactory factoryOf(Script& script) {
  return [&script] {
    auto module = std::make_unique<ScriptedModule>(script);
    std::lock_guard guard(script.lock);
    ++script.modulesMade;
    script.modules.push_back(module.get());
    return module;
  };
}

TransferSettings parallel(int transfers) {
  TransferSettings settings;
  settings.Transfers = transfers;
  return settings;
}

// What the events said, in the order they came.
struct Heard {
  std::mutex lock;
  std::vector<std::string> started;
  std::map<std::string, std::string> finished;  // item -> error
  std::vector<std::pair<std::string, int64_t>> progress;  // item -> total reported

  TransferBatchEvents Events() {
    TransferBatchEvents events;
    events.ItemStarted = [this](const TQueueItem& i) {
      std::lock_guard guard(lock);
      started.push_back(i.SourcePath);
    };
    events.Progress = [this](const TQueueItem& i, const ProgressSnapshot& s) {
      std::lock_guard guard(lock);
      progress.emplace_back(i.SourcePath, s.Total);
    };
    events.ItemFinished = [this](const TQueueItem& i, const std::string& e) {
      std::lock_guard guard(lock);
      finished[i.SourcePath] = e;
    };
    return events;
  }
};

// A runner over scripted modules, its queue and what it heard; Start runs the batch on a thread.
struct ScriptedBatch {
  Script script;
  TThreadSafeQueue queue;
  ParallelTransfers runner{queue, factoryOf(script)};
  Heard heard;
  std::map<std::string, uint64_t> ids;
  std::future<int> batch;

  void Push(const std::vector<std::string>& names, int64_t size = 100) {
    for (const auto& name : names) ids[name] = queue.Push(item(name, size));
  }
  void Start(const TransferSettings& settings, std::optional<TransferBatchEvents> events = std::nullopt) {
    batch = std::async(std::launch::async, [this, settings, events = events.value_or(heard.Events())] {
      return runner.RunBatch(settings, events);
    });
  }
};

}  // namespace

// Three workers take six items in queue order, never more than three at once, and every
// progress report names the item it belongs to (each item reports its own size as its total).
TEST(ParallelTransfers, ItemsStartInQueueOrderOnUpToNWorkersAndEventsNameTheirItem) {
  ScriptedBatch run;
  auto& [script, queue, runner, heard, ids, batch] = run;
  const std::vector<std::string> names{"a", "b", "c", "d", "e", "f"};
  std::map<std::string, int64_t> sizes;
  for (std::size_t n = 0; n < names.size(); ++n) {
    sizes[names[n]] = 1000 + static_cast<int64_t>(n);
    run.Push({names[n]}, sizes[names[n]]);
  }
  run.Start(parallel(3));
  ASSERT_TRUE(script.AwaitRunning(3));
  {
    std::lock_guard guard(heard.lock);
    EXPECT_EQ(heard.started, (std::vector<std::string>{"a", "b", "c"}));
  }
  script.Release("b");  // the second finishes first; the next to start is still "d"
  script.ReleaseAll();
  EXPECT_EQ(batch.get(), 0);

  EXPECT_EQ(heard.started, names);
  EXPECT_EQ(script.maxRunning, 3);
  EXPECT_EQ(heard.finished.size(), names.size());
  EXPECT_FALSE(heard.progress.empty());
  for (const auto& [name, total] : heard.progress) EXPECT_EQ(total, sizes[name]) << name;
}

// One module per worker, made when the worker first needs it and kept for later batches: the
// connection each holds stays warm.
TEST(ParallelTransfers, EachWorkerKeepsItsOwnModuleAcrossBatches) {
  Script script;
  script.ReleaseAll();
  TThreadSafeQueue queue;
  ParallelTransfers runner(queue, factoryOf(script));
  for (int batch = 0; batch < 3; ++batch) {
    for (const char* name : {"a", "b", "c", "d", "e"}) queue.Push(item(name));
    EXPECT_EQ(runner.RunBatch(parallel(2), {}), 0);
  }
  EXPECT_LE(script.modulesMade, 2);
  EXPECT_GE(script.modulesMade, 1);
}

// "b" fails while "a" and "c" run: they finish, and so does what was still queued.
TEST(ParallelTransfers, AFailedItemLetsTheOthersFinish) {
  ScriptedBatch run;
  auto& [script, queue, runner, heard, ids, batch] = run;
  script.fail["b"] = "Access denied";
  run.Push({"a", "b", "c", "d"});
  run.Start(parallel(3));
  ASSERT_TRUE(script.AwaitRunning(3));
  script.Release("b");
  script.ReleaseAll();
  EXPECT_EQ(batch.get(), 1);
  EXPECT_EQ(heard.finished, (std::map<std::string, std::string>{{"a", ""}, {"b", "Access denied"}, {"c", ""}, {"d", ""}}));
  EXPECT_EQ(queue.Count(), 0);
}

// Stop aborts every running request at once (none is released, so only the abort can end
// them); StopItem only the named one, and a waiting item takes its worker.
TEST(ParallelTransfers, StopEndsEveryRunningItemAndStopItemOnlyItsOwn) {
  const std::string interrupted = DataStorageMessages::Interrupted;
  {
    ScriptedBatch run;
    auto& [script, queue, runner, heard, ids, batch] = run;
    run.Push({"a", "b", "c", "d"});
    run.Start(parallel(3));
    ASSERT_TRUE(script.AwaitRunning(3));
    queue.Clear();  // what "Interrompi" does first
    runner.Stop();
    EXPECT_EQ(batch.get(), 3);
    EXPECT_EQ(heard.finished,
              (std::map<std::string, std::string>{{"a", interrupted}, {"b", interrupted}, {"c", interrupted}}));
    EXPECT_TRUE(runner.StopRequested());
  }
  {
    ScriptedBatch run;
    auto& [script, queue, runner, heard, ids, batch] = run;
    run.Push({"a", "b", "c", "d"});
    run.Start(parallel(2));
    ASSERT_TRUE(script.AwaitRunning(2));
    EXPECT_FALSE(runner.StopItem(ids["d"]));  // not running yet: stopped when taken
    EXPECT_TRUE(runner.StopItem(ids["b"]));
    {
      std::unique_lock guard(script.lock);  // "c" takes the freed worker while "a" still runs
      ASSERT_TRUE(script.changed.wait_for(guard, 10s, [&] { return script.running.count("c") > 0; }));
      EXPECT_TRUE(script.running.count("a"));
    }
    script.ReleaseAll();
    EXPECT_EQ(batch.get(), 2);
    EXPECT_EQ(heard.finished,
              (std::map<std::string, std::string>{{"a", ""}, {"b", interrupted}, {"c", ""}, {"d", interrupted}}));
    EXPECT_FALSE(runner.StopRequested());
    EXPECT_FALSE(runner.StopItem(ids["a"]));  // done
  }
}

// The service goes out of reach under two running items: no worker takes another, and both go
// back in front of the queue in their order, under their ids, without being finished.
TEST(ParallelTransfers, ALostConnectionPutsWhatIsNotDoneBackInOrder) {
  ScriptedBatch run;
  auto& [script, queue, runner, heard, ids, batch] = run;
  script.unreachable = {"b", "c"};
  run.Push({"a", "b", "c", "d", "e"});
  std::vector<std::string> lost;  // under script.lock
  TransferBatchEvents events = heard.Events();
  events.ConnectionLost = [&](const TQueueItem& i, const std::string&) {
    std::lock_guard guard(script.lock);
    lost.push_back(i.SourcePath);
    script.changed.notify_all();
    return true;
  };
  auto awaitLost = [&](std::size_t count) {
    std::unique_lock guard(script.lock);
    return script.changed.wait_for(guard, 10s, [&] { return lost.size() >= count; });
  };

  run.Start(parallel(3), events);
  ASSERT_TRUE(script.AwaitRunning(3));
  // Put back one by one as they are lost, "c" would end up in front of "b".
  script.Release("b");
  ASSERT_TRUE(awaitLost(1));
  script.Release("c");
  ASSERT_TRUE(awaitLost(2));
  script.ReleaseAll();
  EXPECT_EQ(batch.get(), 0);

  EXPECT_EQ(heard.finished, (std::map<std::string, std::string>{{"a", ""}}));
  EXPECT_EQ(lost, (std::vector<std::string>{"b", "c"}));
  std::vector<std::pair<std::string, uint64_t>> left;
  while (auto i = queue.Pop()) left.emplace_back(i->SourcePath, i->Id);
  EXPECT_EQ(left, (std::vector<std::pair<std::string, uint64_t>>{{"b", ids["b"]}, {"c", ids["c"]}, {"d", ids["d"]}, {"e", ids["e"]}}));
}

// Several workers share one limit of the batch's rate; a single worker keeps the per-call limit.
TEST(ParallelTransfers, RunningUploadsShareOneLimit) {
  for (const int transfers : {1, 3}) {
    SCOPED_TRACE(transfers);
    ScriptedBatch run;
    auto& [script, queue, runner, heard, ids, batch] = run;
    run.Push({"a", "b", "c"});
    TransferSettings settings = parallel(transfers);
    settings.UploadLimit = 50000;
    run.Start(settings);
    ASSERT_TRUE(script.AwaitRunning(static_cast<std::size_t>(transfers)));
    {
      std::lock_guard guard(script.lock);
      std::set<UploadRateLimit*> limits;
      for (TransferModule* module : script.modules) limits.insert(module->SharedUploadLimit.get());
      ASSERT_EQ(limits.size(), 1u);
      UploadRateLimit* shared = *limits.begin();
      if (transfers == 1) {
        EXPECT_EQ(shared, nullptr);
      } else {
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->BytesPerSecond(), 50000);
      }
    }
    script.ReleaseAll();
    EXPECT_EQ(batch.get(), 0);
  }
}

// An upload waiting for its share gives up as soon as it is stopped; a report below the last one
// (a request sent again) pays only for what is sent anew.
TEST(UploadRateLimit, AStoppedUploadGivesUpAtOnceAndEachByteIsPaidOncePerSending) {
  UploadRateLimit limit(1000);  // 1000 B/s
  std::atomic<bool> stopped{false};
  UploadPacer pacer(limit, [&] { return stopped.load(); });
  EXPECT_TRUE(pacer.Pay(static_cast<int64_t>(limit.BlockSize())));  // the one burst allowed
  EXPECT_TRUE(pacer.Pay(0));                                         // sent again from the start

  auto waiting = std::async(std::launch::async, [&] { return pacer.Pay(1000000); });  // a quarter of an hour
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);  // held back by the limit
  stopped = true;
  limit.Wake();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

}  // namespace vandrel

#pragma once
// Runs a transfer batch on several workers at once, each with its own transfer module.
//
//   ParallelTransfers runner(queue, [] { return CreateTransferModule(code); });
//   settings.Transfers = 4;                  // 1 to kMaxTransfers workers (clamped)
//   int failed = runner.RunBatch(settings, events);
//
// What it promises:
// - Items start in queue order: each worker takes the oldest waiting item, and ItemStarted is
//   told in the order the items were taken. Items pushed while the batch runs are taken too.
// - Every worker has its own module (its own client and transport, so one connection per worker,
//   kept warm across the items of a batch and across batches: the runner keeps its modules).
// - Every event names its item (TQueueItem::Id). Events come from the worker threads, one at a
//   time (never two handlers at once), so a handler needs no lock of its own.
// - A failed item lets the others finish; RunBatch returns once every worker has ended, with the
//   number of failed (or stopped) items.
// - The upload limit of the settings is shared: the running uploads together stay within it.
// - A lost connection (see TransferBatchEvents::ConnectionLost): once the handler said the
//   service is out of reach, no worker takes another item; the items that failed that way go
//   back in front of the queue in their order, under their own ids, and are not finished.
// - Stop() aborts every running request at once; StopItem() only the one of the named item.
//   Both may be called from any thread, also from an event handler.
// - A failed item is reported with its error text; a stopped one with the clients' interruption
//   message (DataStorageMessages::Interrupted).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "pages/transfer/ThreadSafeQueue.h"
#include "pages/transfer/TransferModule.h"
#include "pages/transfer/TransferWorker.h"

namespace vandrel {

class UploadRateLimit;

class ParallelTransfers {
 public:
  // Makes one worker's module; called when a worker first needs one, on that worker's thread,
  // one call at a time. Must not return null.
  using ModuleFactory = std::function<std::unique_ptr<TransferModule>()>;
  static constexpr int kMaxTransfers = 8;

  ParallelTransfers(TThreadSafeQueue& queue, ModuleFactory factory);
  ~ParallelTransfers();
  ParallelTransfers(const ParallelTransfers&) = delete;
  ParallelTransfers& operator=(const ParallelTransfers&) = delete;

  // Runs until the queue is empty (or the connection is lost) on settings.Transfers workers, the
  // calling thread being one of them. Not re-entrant: one batch at a time.
  int RunBatch(const TransferSettings& settings, const TransferBatchEvents& events);

  // Every running item fails with the clients' interruption error, and so does every item the
  // workers take until ClearStop(). The queue itself is cleared by the caller.
  void Stop();
  // Only the item with this id: a running one at once; one not running yet as soon as a worker
  // takes it (the caller removes waiting items from the queue itself; this covers an item taken
  // meanwhile). Returns whether it was running. Forgotten when the batch ends.
  bool StopItem(uint64_t id);
  void ClearStop() { stop_ = false; }
  bool StopRequested() const { return stop_; }

 private:
  struct Worker;
  void Work(Worker& worker, const TransferSettings& settings, const TransferBatchEvents& events);
  Worker& WorkerAt(std::size_t index);

  TThreadSafeQueue& queue_;
  ModuleFactory factory_;
  std::atomic<bool> stop_{false};

  std::mutex factoryLock_;
  std::mutex workersLock_;  // the list, not the workers' state
  std::vector<std::unique_ptr<Worker>> workers_;
  std::set<uint64_t> stopWhenTaken_;  // under workersLock_

  // Batch state.
  std::mutex startLock_;   // a take and its ItemStarted are one step
  std::mutex eventsLock_;  // one handler at a time
  std::shared_ptr<UploadRateLimit> limit_;  // under workersLock_
  std::atomic<bool> lost_{false};
  std::vector<TQueueItem> lostItems_;       // under eventsLock_
  bool initializeReported_ = false;         // under eventsLock_
  std::atomic<int> failed_{0};
};

}  // namespace vandrel

#pragma once
// Runs one transfer batch: drains the queue item by item through a transfer module.
// A failed item never stops the batch; the caller hears about every item's end.

#include <atomic>
#include <functional>
#include <string>

#include "pages/transfer/ThreadSafeQueue.h"
#include "pages/transfer/TransferModule.h"
#include "pages/transfer/TransferProgress.h"

namespace vandrel {

struct TransferBatchEvents {
  std::function<void(const TQueueItem&)> ItemStarted;
  // Throttled: a few times a second, always with the final value.
  std::function<void(const TQueueItem&, const ProgressSnapshot&)> Progress;
  // error is empty when the item succeeded.
  std::function<void(const TQueueItem&, const std::string& error)> ItemFinished;
  // A failure of Initialize; the batch still runs (the module may work without it).
  std::function<void(const std::string& error)> InitializeFailed;
  // An item failed because the connection could not be made or was lost. True: the service is
  // out of reach, so the item goes back in front of the queue, ItemFinished is not called for it
  // and the batch ends, leaving every item not done queued for when the connection is back.
  // Not set, or false: the item failed like any other.
  std::function<bool(const TQueueItem&, const std::string& error)> ConnectionLost;
};

class TransferWorker {
 public:
  TransferWorker(TThreadSafeQueue& queue, TransferModule& module) : queue_(queue), module_(module) {}

  // Runs until the queue is empty (or the connection is lost, see ConnectionLost). Returns the
  // number of failed items.
  int RunBatch(const TransferSettings& settings, const TransferBatchEvents& events);

  // Stops the running transfer at once, a request waiting on a silent server included: the
  // module's request in flight is aborted and the item fails with the clients' interruption
  // error. Any thread (not a signal handler). Cleared by ClearStop(); the queue itself is
  // cleared by the caller.
  void Stop() {
    stop_ = true;
    module_.Abort();
  }
  void ClearStop() { stop_ = false; }
  bool StopRequested() const { return stop_; }

 private:
  TThreadSafeQueue& queue_;
  TransferModule& module_;
  std::atomic<bool> stop_{false};
};

}  // namespace vandrel

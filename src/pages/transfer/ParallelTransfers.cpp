/*
 * Runs one batch of queued items on up to kMaxTransfers workers, the calling thread being the
 * first. RunBatch resets the batch state, starts one thread per extra worker and joins them all.
 * It then closes the modules, puts the items lost to a dropped connection back in front of the
 * queue and returns the failure count. Work is each worker's loop: it takes an item, builds and
 * initializes the worker's module when needed, runs the upload or download and reports the result.
 * Stop and StopItem reach the running workers through workersLock_ and then each worker's own
 * lock, the same order Work uses.
 */
#include "pages/transfer/ParallelTransfers.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "pages/transfer/UploadRateLimit.h"
#include "storage/StormcaskError.h"

namespace vandrel {
namespace {

// Rethrows the stored exception only to classify it: only an EStormcaskError carrying
// ConnectionFailed or ConnectionLost counts, and every other exception, of any type, does not.
// This alone decides whether the ConnectionLost handler is asked.
bool connectionFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EStormcaskError& e) {
    return e.ErrorCode() == HttpsErrorCodes::ConnectionFailed || e.ErrorCode() == HttpsErrorCodes::ConnectionLost;
  } catch (...) {
    return false;
  }
}

// Turns an exception into the text that ItemFinished or InitializeFailed receives. The catch order
// matters: the aborted-request error is tested before the general std::exception case that would
// otherwise take it.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EElHTTPSRequestAbortedError&) {
    // Only a stop aborts a transfer's request: the user hears it as the clients' interruption.
    return DataStorageMessages::Interrupted;
  } catch (const std::exception& e) {
    // A stop keeps the clients' own words; any other failure says why in the user's terms.
    const auto* failure = dynamic_cast<const EStormcaskError*>(&e);
    if (failure && failure->ErrorCode() == DataStorageErrorCodes::Interrupted) return e.what();
    return FailureReason(e);
  } catch (...) {
    // Reached only for a thrown value that does not derive from std::exception.
    return "Unknown error";
  }
}

}  // namespace

// Workers live in workers_ across batches, so a module, and its connection, is reused by the next
// batch at the same index.
struct ParallelTransfers::Worker {
  std::mutex lock;                        // guards module and running against Stop
  std::unique_ptr<TransferModule> module;
  uint64_t running = 0;                   // the id of the item in progress, 0 between items
  std::atomic<bool> cancel{false};        // the running item was told to stop
  bool initialized = false;               // in this batch (the worker's own thread only)
};

ParallelTransfers::ParallelTransfers(TThreadSafeQueue& queue, ModuleFactory factory)
    : queue_(queue), factory_(std::move(factory)) {}

ParallelTransfers::~ParallelTransfers() = default;

// Grows the list on demand, for example from 2 to 4 workers when a later batch asks for 4; indexes
// 0 and 1 keep their modules. Each worker is held by unique_ptr, so a reference handed out earlier
// stays valid when the vector reallocates.
ParallelTransfers::Worker& ParallelTransfers::WorkerAt(std::size_t index) {
  std::lock_guard guard(workersLock_);
  while (workers_.size() <= index) workers_.push_back(std::make_unique<Worker>());
  return *workers_[index];
}

int ParallelTransfers::RunBatch(const TransferSettings& settings, const TransferBatchEvents& events) {
  // Settings.Transfers of 0 gives 1 worker; 12 gives 8.
  const int count = std::clamp(settings.Transfers, 1, kMaxTransfers);
  {
    std::lock_guard guard(workersLock_);
    // One upload at a time keeps the transport's own limit; several share one.
    limit_ = count > 1 && settings.UploadLimit > 0 ? std::make_shared<UploadRateLimit>(settings.UploadLimit) : nullptr;
  }
  // Reset before any worker thread starts, because Work reads lost_ on every take.
  lost_ = false;
  lostItems_.clear();
  initializeReported_ = false;
  failed_ = 0;
  std::vector<Worker*> workers;
  for (int i = 0; i < count; ++i) {
    workers.push_back(&WorkerAt(static_cast<std::size_t>(i)));
    // Cleared so that each module is initialized again with this batch's settings.
    workers.back()->initialized = false;
  }

  std::mutex errorLock;
  std::exception_ptr handlerError;  // what an event handler threw, for the caller
  // Module failures are caught inside Work. Whatever still escapes, such as an event handler's
  // exception, ends only that worker, and only the first one is kept.
  auto work = [&](Worker& worker) {
    try {
      Work(worker, settings, events);
    } catch (...) {
      std::lock_guard guard(errorLock);
      if (!handlerError) handlerError = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  // With count 3: workers 1 and 2 get threads, worker 0 runs here, and every thread is joined
  // before the batch state is read.
  for (int i = 1; i < count; ++i) threads.emplace_back(work, std::ref(*workers[static_cast<std::size_t>(i)]));
  work(*workers.front());
  for (auto& thread : threads) thread.join();

  // After a stop or a lost connection nothing more is asked of the service: it may not answer,
  // and a stop must not wait for it.
  for (Worker* worker : workers) {
    // A worker that took no item this batch was not initialized for it, so its module is not
    // closed.
    if (stop_ || lost_ || !worker->initialized || !worker->module) continue;
    try {
      // A failing Close is ignored so the remaining modules still get theirs.
      worker->module->Close();
    } catch (...) {
    }
  }
  // Back in front in queue order: the oldest goes in last.
  std::sort(lostItems_.begin(), lostItems_.end(), [](const TQueueItem& a, const TQueueItem& b) { return a.Id > b.Id; });
  // Each Requeue pushes to the front. Lost ids 7, 5, 9 are sorted to 9, 7, 5, which leaves the
  // queue starting 5, 7, 9.
  for (auto& item : lostItems_) queue_.Requeue(std::move(item));
  lostItems_.clear();
  {
    // Clearing stopWhenTaken_ here drops any StopItem request for an item that no worker took.
    std::lock_guard guard(workersLock_);
    limit_.reset();
    stopWhenTaken_.clear();
  }
  // Rethrown only after closing and requeueing, so lost items are back in the queue; the failure
  // count is not returned then.
  if (handlerError) std::rethrow_exception(handlerError);
  return failed_;
}

void ParallelTransfers::Work(Worker& worker, const TransferSettings& settings, const TransferBatchEvents& events) {
  for (;;) {
    std::optional<TQueueItem> item;
    {
      // Holding startLock_ across the pop and ItemStarted makes ItemStarted follow take order.
      // Checking lost_ here means no take happens after a connection loss.
      std::lock_guard start(startLock_);
      if (lost_) return;
      item = queue_.Pop();
      if (!item) return;
      {
        // The set is read under workersLock_, so a racing StopItem either finds the item running
        // or leaves its id for this erase.
        std::lock_guard list(workersLock_);
        std::lock_guard guard(worker.lock);
        worker.running = item->Id;
        worker.cancel = stopWhenTaken_.erase(item->Id) > 0;
      }
      std::lock_guard guard(eventsLock_);
      if (events.ItemStarted) events.ItemStarted(*item);
    }

    std::string error;
    bool unreachable = false;
    // A stopped or cancelled item does not reach the module; it is reported as interrupted and
    // counted as failed.
    if (stop_ || worker.cancel) {
      error = DataStorageMessages::Interrupted;
    } else {
      try {
        // Built on first use. The factory is called under factoryLock_, and a null result becomes
        // this item's error. The module is stored under worker.lock because Stop reads it.
        if (!worker.module) {
          std::unique_ptr<TransferModule> module;
          {
            std::lock_guard guard(factoryLock_);
            module = factory_();
          }
          if (!module) throw std::logic_error("No transfer module for this service");
          std::lock_guard guard(worker.lock);
          worker.module = std::move(module);
        }
        TransferModule& module = *worker.module;
        if (!worker.initialized) {
          // Set before the call, so a failing Initialize is not retried for each item.
          // initializeReported_ reports the failure once per batch across all workers, and the
          // item is still attempted.
          worker.initialized = true;
          try {
            module.Initialize(settings);
          } catch (...) {
            const std::string failure = describe(std::current_exception());
            std::lock_guard guard(eventsLock_);
            if (!initializeReported_ && events.InitializeFailed) events.InitializeFailed(failure);
            initializeReported_ = true;
          }
        }

        TransferProgress throttle;
        // Captures item and throttle from this iteration by reference. It is reset to null after
        // the transfer, on both the normal and the exception path, so the module keeps no
        // reference past this item.
        module.OnProgress = [&](int64_t total, int64_t current, bool& cancel) {
          if (stop_ || worker.cancel) cancel = true;
          ProgressSnapshot snapshot;
          if (!events.Progress || !throttle.Update(total, current, snapshot)) return;
          std::lock_guard guard(eventsLock_);
          events.Progress(*item, snapshot);
        };
        module.StopRequested = [this, &worker] { return stop_ || worker.cancel; };
        {
          // Null when there is one worker or no limit; the module then keeps only its own
          // per-connection limit.
          std::lock_guard guard(workersLock_);
          module.SharedUploadLimit = limit_;
        }
        try {
          if (item->Operation == TOperationType::otUpload)
            module.Upload(*item, settings.UploadLimit);
          else
            module.Download(*item);
        } catch (...) {
          module.OnProgress = nullptr;
          throw;
        }
        module.OnProgress = nullptr;
      } catch (...) {
        error = describe(std::current_exception());
        unreachable = connectionFailure(std::current_exception());
      }
    }
    const bool stopped = stop_ || worker.cancel;
    {
      // Cleared under worker.lock so Stop no longer aborts this module once it is between items.
      std::lock_guard guard(worker.lock);
      worker.running = 0;
    }

    // Asked only when the attempt was not stopped. When the handler answers true, the item is
    // neither counted nor finished, and the loop's next check of lost_ ends this worker.
    if (unreachable && !stopped && events.ConnectionLost) {
      std::lock_guard guard(eventsLock_);
      if (events.ConnectionLost(*item, error)) {
        lost_ = true;
        lostItems_.push_back(*item);
        continue;
      }
    }
    if (!error.empty()) ++failed_;
    std::lock_guard guard(eventsLock_);
    if (events.ItemFinished) events.ItemFinished(*item, error);
  }
}

// stop_ is set first so that a worker between its take and its check also sees it. Waking the
// limit lets a paced upload waiting on it see the stop.
void ParallelTransfers::Stop() {
  stop_ = true;
  std::lock_guard guard(workersLock_);
  for (auto& worker : workers_) {
    std::lock_guard workerGuard(worker->lock);
    if (worker->running && worker->module) worker->module->Abort();
  }
  if (limit_) limit_->Wake();
}

// Id 0 matches no item, since the queue numbers from 1 and 0 marks an idle worker. An item not
// running yet is remembered, and Work cancels it when a worker takes it.
bool ParallelTransfers::StopItem(uint64_t id) {
  if (id == 0) return false;
  std::lock_guard guard(workersLock_);
  for (auto& worker : workers_) {
    std::lock_guard workerGuard(worker->lock);
    if (worker->running != id) continue;
    worker->cancel = true;
    if (worker->module) worker->module->Abort();
    if (limit_) limit_->Wake();
    return true;
  }
  stopWhenTaken_.insert(id);
  return false;
}

}  // namespace vandrel

#pragma once
// Runs one transfer batch through one given module: the parallel runner with a single worker,
// for callers that own their module. A failed item never stops the batch; the caller hears about
// every item's end.

#include <memory>

#include "pages/transfer/ThreadSafeQueue.h"
#include "pages/transfer/TransferBatchEvents.h"
#include "pages/transfer/TransferModule.h"

namespace vandrel {

class ParallelTransfers;

// A module that runs every call on `module` (owned elsewhere, outliving it), passing on what a
// runner sets for each call: for a runner whose first worker uses a module the caller keeps.
std::unique_ptr<TransferModule> BorrowTransferModule(TransferModule& module);

class TransferWorker {
 public:
  TransferWorker(TThreadSafeQueue& queue, TransferModule& module);
  ~TransferWorker();

  // Runs until the queue is empty (or the connection is lost, see ConnectionLost), one item at
  // a time whatever settings.Transfers says. Returns the number of failed items.
  int RunBatch(const TransferSettings& settings, const TransferBatchEvents& events);

  // Stops the running transfer at once, a request waiting on a silent server included: the
  // module's request in flight is aborted and the item fails with the clients' interruption
  // error. Any thread (not a signal handler). Cleared by ClearStop(); the queue itself is
  // cleared by the caller.
  void Stop();
  void ClearStop();
  bool StopRequested() const;

 private:
  std::unique_ptr<ParallelTransfers> runner_;
};

}  // namespace vandrel

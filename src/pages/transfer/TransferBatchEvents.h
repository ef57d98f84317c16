#pragma once
// What a transfer batch tells its caller, item by item (each event names its item by its Id).

#include <functional>
#include <string>

#include "pages/transfer/QueueItem.h"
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

}  // namespace vandrel

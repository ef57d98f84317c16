#pragma once
// What a service's transfer module offers the transfer worker. Each module owns its own
// storage client and transport, separate from the page's, and is used by one worker at a time.

#include <functional>
#include <memory>

#include "pages/transfer/QueueItem.h"

namespace vandrel {

class UploadRateLimit;

class TransferModule {
 public:
  // (total, current, cancel): set cancel to stop the running transfer at its next block.
  using ProgressHandler = std::function<void(int64_t total, int64_t current, bool& cancel)>;

  virtual ~TransferModule() = default;

  virtual void Initialize(const TransferSettings& settings) = 0;
  // Uploads one item; a source that no longer exists is skipped without error.
  virtual void Upload(const TQueueItem& item, int64_t limitBytesPerSecond) = 0;
  // Downloads one item into item.DestinationPath; never leaves a half-written target behind.
  virtual void Download(const TQueueItem& item) = 0;
  // The batch is over and was neither stopped nor cut off: lets go of what the module kept
  // between items (called once every worker is done; never throws).
  virtual void Close() {}
  // Stops the request in progress as soon as possible (any thread); the item then fails with
  // the client's interruption error. A no-op for modules that cannot interrupt a request.
  virtual void Abort() {}

  ProgressHandler OnProgress;
  // Set by a runner of several modules at once: a limit the module's uploads share with the
  // other modules' (the per-call limit is then not used), and whether the running item was told
  // to stop (an upload waiting for its share gives up at once).
  std::shared_ptr<UploadRateLimit> SharedUploadLimit;
  std::function<bool()> StopRequested;
};

}  // namespace vandrel

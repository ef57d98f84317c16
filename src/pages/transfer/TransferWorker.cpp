/*
 * Runs a batch on a single caller-owned module by giving the parallel runner a factory that wraps
 * that module. For the length of each call, the wrapper copies the runner's progress handler,
 * shared limit and stop check onto the real module. It clears them afterwards, so the module keeps
 * none of them between calls.
 */
#include "pages/transfer/TransferWorker.h"

#include "pages/transfer/ParallelTransfers.h"

namespace vandrel {
namespace {

// The caller's module as the runner's only worker: the runner's wiring is passed on for each call.
class BorrowedModule : public TransferModule {
 public:
  explicit BorrowedModule(TransferModule& module) : module_(module) {}

  void Initialize(const TransferSettings& settings) override { module_.Initialize(settings); }
  void Upload(const TQueueItem& item, int64_t limitBytesPerSecond) override {
    const Wiring wiring(*this);
    module_.Upload(item, limitBytesPerSecond);
  }
  void Download(const TQueueItem& item) override {
    const Wiring wiring(*this);
    module_.Download(item);
  }
  void Close() override { module_.Close(); }
  void Abort() override { module_.Abort(); }

 private:
  struct Wiring {
    explicit Wiring(BorrowedModule& self) : module(self.module_) {
      module.OnProgress = self.OnProgress;
      module.SharedUploadLimit = self.SharedUploadLimit;
      module.StopRequested = self.StopRequested;
    }
    // Runs on every exit, a throwing transfer included, so no handler tied to runner state stays
    // on the module.
    ~Wiring() {
      module.OnProgress = nullptr;
      module.SharedUploadLimit = nullptr;
      module.StopRequested = nullptr;
    }
    TransferModule& module;
  };

  TransferModule& module_;
};

}  // namespace

std::unique_ptr<TransferModule> BorrowTransferModule(TransferModule& module) {
  return std::make_unique<BorrowedModule>(module);
}

TransferWorker::TransferWorker(TThreadSafeQueue& queue, TransferModule& module)
    : runner_(std::make_unique<ParallelTransfers>(queue, [&module] { return BorrowTransferModule(module); })) {}

TransferWorker::~TransferWorker() = default;

int TransferWorker::RunBatch(const TransferSettings& settings, const TransferBatchEvents& events) {
  TransferSettings one = settings;
  // Forced to one, because every worker the runner makes would wrap the same module.
  one.Transfers = 1;
  return runner_->RunBatch(one, events);
}

void TransferWorker::Stop() { runner_->Stop(); }
void TransferWorker::ClearStop() { runner_->ClearStop(); }
bool TransferWorker::StopRequested() const { return runner_->StopRequested(); }

}  // namespace vandrel

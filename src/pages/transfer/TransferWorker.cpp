#include "pages/transfer/TransferWorker.h"

#include <exception>

#include "storage/StormcaskError.h"

namespace vandrel {
namespace {

bool connectionFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EStormcaskError& e) {
    return e.ErrorCode() == HttpsErrorCodes::ConnectionFailed || e.ErrorCode() == HttpsErrorCodes::ConnectionLost;
  } catch (...) {
    return false;
  }
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EElHTTPSRequestAbortedError&) {
    // Only a stop aborts a transfer's request: the user hears it as the clients' interruption.
    return DataStorageMessages::Interrupted;
  } catch (const std::exception& e) {
    return e.what()[0] ? e.what() : "Unknown error";
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace

int TransferWorker::RunBatch(const TransferSettings& settings, const TransferBatchEvents& events) {
  try {
    module_.Initialize(settings);
  } catch (...) {
    if (events.InitializeFailed) events.InitializeFailed(describe(std::current_exception()));
  }

  int failed = 0;
  while (auto item = queue_.Pop()) {
    if (events.ItemStarted) events.ItemStarted(*item);
    TransferProgress throttle;
    module_.OnProgress = [&](int64_t total, int64_t current, bool& cancel) {
      if (stop_) cancel = true;
      ProgressSnapshot snapshot;
      if (events.Progress && throttle.Update(total, current, snapshot)) events.Progress(*item, snapshot);
    };

    std::string error;
    bool unreachable = false;
    try {
      if (item->Operation == TOperationType::otUpload)
        module_.Upload(*item, settings.UploadLimit);
      else
        module_.Download(*item);
    } catch (...) {
      error = describe(std::current_exception());
      unreachable = connectionFailure(std::current_exception());
    }
    module_.OnProgress = nullptr;
    if (unreachable && !stop_ && events.ConnectionLost && events.ConnectionLost(*item, error)) {
      queue_.Requeue(*item);
      break;
    }
    if (!error.empty()) ++failed;
    if (events.ItemFinished) events.ItemFinished(*item, error);
  }

  try {
    module_.Close();
  } catch (...) {
  }
  return failed;
}

}  // namespace vandrel

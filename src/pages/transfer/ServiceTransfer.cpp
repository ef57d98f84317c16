#include "pages/transfer/ServiceTransfer.h"

#include <filesystem>

#include "pages/transfer/DownloadTarget.h"
#include "pages/transfer/TransferPaths.h"
#include "pages/transfer/UploadRateLimit.h"
#include "storage/Stream.h"

namespace vandrel {
namespace fs = std::filesystem;

ServiceTransfer::ServiceTransfer(std::unique_ptr<CloudService> service) : service_(std::move(service)) {}

ServiceTransfer::~ServiceTransfer() = default;

void ServiceTransfer::Initialize(const TransferSettings& settings) {
  ServiceCredentials credentials = settings.Credentials;
  credentials.Service = service_->Code();
  service_->SetCredentials(credentials);
  if (settings.Tokens) service_->SetTokenSink(settings.Tokens);
}

TransferProgressFunc ServiceTransfer::Progress() {
  return [this](int64_t total, int64_t current, bool& cancel) {
    if (OnProgress) OnProgress(total, current, cancel);
  };
}

void ServiceTransfer::Upload(const TQueueItem& item, int64_t limitBytesPerSecond) {
  // Under a shared limit too: one connection never goes above the whole, and sends in blocks
  // small enough for the pacing to stay smooth.
  service_->SetUploadLimit(limitBytesPerSecond > 0 ? limitBytesPerSecond : 0);
  const std::string key = RemoteKeyForUpload(item.SourcePath, item.DestinationPath, item.StartPath);
  if (IsFolderSource(item.SourcePath)) {
    service_->CreateFolder(item.Container, key);
    return;
  }
  RequireUploadSourceFile(item.SourcePath);
  FileStream source(fs::path(item.SourcePath), FileStream::Mode::OpenRead);
  if (!SharedUploadLimit) {
    service_->Write(item.Container, key, source, Progress());
    return;
  }
  UploadPacer pacer(*SharedUploadLimit, StopRequested);
  service_->Write(item.Container, key, source, [this, &pacer](int64_t total, int64_t current, bool& cancel) {
    if (!pacer.Pay(current)) cancel = true;
    if (OnProgress) OnProgress(total, current, cancel);
  });
}

void ServiceTransfer::Download(const TQueueItem& item) {
  // Checked before anything is asked of the service or written locally.
  const fs::path target = LocalPathForDownload(fs::path(item.DestinationPath), item.SourcePath, item.StartPath);
  if (!item.SourcePath.empty() && item.SourcePath.back() == '/') {
    // A folder holds nothing to fetch.
    fs::create_directories(target);
    return;
  }
  fs::create_directories(target.parent_path());
  DownloadTarget download(target, service_->ReadsNameMD5());
  const ReadAnswer answer = service_->Read(item.Container, item.SourcePath, download.Content(), Progress());
  // The size the service gave while reading is newer than the listing the item came from.
  DownloadTarget::Expected expected;
  expected.AnswerLength = answer.AnswerLength;
  expected.Size = answer.Size >= 0 ? answer.Size : item.Size;
  expected.MD5 = answer.MD5;
  download.Commit(expected);
}

void ServiceTransfer::Close() { service_->FinishWrites(); }

void ServiceTransfer::Abort() { service_->Abort(); }

}  // namespace vandrel

#include "pages/transfer/WinAzureTransfer.h"

#include <charconv>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "pages/transfer/DownloadTarget.h"
#include "pages/transfer/TransferPaths.h"
#include "storage/HeaderLines.h"
#include "storage/StorageLog.h"
#include "storage/Stream.h"
#include "storage/azure/WinAzureNames.h"
#include "store/BuildConfig.h"

namespace vandrel {

namespace fs = std::filesystem;

namespace {

// A name no other upload, of this process or another, picks.
std::string NewPartialUploadName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kWinAzurePartialUploadPrefix);
  for (int part = 0; part < 2; ++part)
    for (std::uint64_t bits = random(), i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 15];
  return name;
}

}  // namespace

TdmWinAzure::TdmWinAzure(std::unique_ptr<HttpTransport> transport) : Transport(std::move(transport)) {
  Azure.HTTPClient = &Transport;
  // The service's largest page write: the per-request cost, not the bytes, bounds bulk uploads.
  Azure.PageWriteSize = 4194304;
  Azure.OnProgress = [this](TElCustomDataStorage&, TSBDataStorageOperation, int64_t total, int64_t current,
                            bool& cancel) {
    progressTotal_ = total;
    progressBase_ = current;
    if (OnProgress) OnProgress(total, current, cancel);
  };
  // One page write takes seconds on a slow or limited line: the bytes of the request in flight
  // move the bar between the client's reports, and a stop ends that request at once.
  Transport.OnTransferProgress = [this](TElHTTPSClient&, const TElHTTPTransferProgress& moved, bool& cancel) {
    if (!OnProgress || progressTotal_ <= 0 || moved.Sent <= 0) return;
    OnProgress(progressTotal_, std::min(progressTotal_, progressBase_ + moved.Sent), cancel);
  };
}

TdmWinAzure::~TdmWinAzure() = default;

void TdmWinAzure::Initialize(const TransferSettings& settings) {
  Azure.AccountName = settings.Credentials.User;
  Azure.AccountKey = settings.Credentials.Secret;
  Azure.DevMode = settings.Credentials.DevStorage;
  swept_.clear();
}

void TdmWinAzure::Upload(const TQueueItem& item, int64_t limitBytesPerSecond) {
  Transport.OutgoingSpeedLimit = limitBytesPerSecond;
  progressTotal_ = 0;
  const std::string blob = RemoteKeyForUpload(item.SourcePath, item.DestinationPath, item.StartPath);
  if (IsWinAzurePartialUploadName(blob))
    throw EElWinAzureDataStorageError(WinAzureMessages::InvalidBlobName, WinAzureErrorCodes::InvalidName);
  if (IsFolderSource(item.SourcePath)) {
    // An empty local folder becomes an empty blob whose name ends with "/".
    MemoryStream empty;
    Azure.WriteObject(item.Container, blob, empty);
    return;
  }
  RequireUploadSourceFile(item.SourcePath);
  FileStream source(item.SourcePath, FileStream::Mode::OpenRead);
  RemoveStalePartialUploads(item.Container);

  // The blob is created with its full length before its pages arrive: written under the name
  // itself, a failed or stopped upload would leave the file with its missing part zeroed there.
  const std::string partial = NewPartialUploadName();
  try {
    Azure.WriteObject(item.Container, partial, source);
  } catch (...) {
    DeletePartialUpload(item.Container, partial);
    throw;
  }
  TElWinAzureDataStorage::CopyState copy;
  std::string saved;  // the block blob the name held, kept aside while the name is without it
  try {
    try {
      copy = Azure.StartCopy(item.Container, partial, blob);
    } catch (const EElWinAzureDataStorageError& e) {
      // The service copies only over a blob of the same kind: a file another tool stored as a
      // block blob has to go first (the one moment the name holds nothing).
      if (e.SupplementaryCode() != 409 || !IsOtherKindOfBlob(item.Container, blob)) throw;
      saved = SetAside(item.Container, blob);
      try {
        copy = Azure.StartCopy(item.Container, partial, blob);
      } catch (...) {
        PutBack(item.Container, saved, blob);
        throw;
      }
    }
  } catch (const EElWinAzureDataStorageError&) {
    // Refused: no copy runs, the name keeps what it had.
    DeletePartialUpload(item.Container, partial);
    throw;
  }
  // From here the partial blob is kept on any failure but the copy's own: a copy still running
  // on the service would fail with its source gone and leave the name empty. The next upload to
  // the container removes it once it is old.
  try {
    Azure.WaitForCopy(item.Container, blob, copy);
  } catch (const EElWinAzureDataStorageError& e) {
    if (e.ErrorCode() == WinAzureErrorCodes::CopyFailed) DeletePartialUpload(item.Container, partial);
    if (!saved.empty())
      StorageLog()->warn("TdmWinAzure.Upload > {}/{}: its previous content is kept as {}", item.Container, blob,
                         saved);
    throw;
  }
  DeletePartialUpload(item.Container, partial);
  if (!saved.empty()) DeletePartialUpload(item.Container, saved);
}

std::string TdmWinAzure::SetAside(const std::string& container, const std::string& blob) {
  const std::string saved = NewPartialUploadName();
  try {
    Azure.WaitForCopy(container, saved, Azure.StartCopy(container, blob, saved));
  } catch (...) {
    DeletePartialUpload(container, saved);
    throw;
  }
  try {
    Azure.DeleteObject(container, blob);
  } catch (...) {
    PutBack(container, saved, blob);
    throw;
  }
  return saved;
}

void TdmWinAzure::PutBack(const std::string& container, const std::string& saved, const std::string& blob) {
  try {
    // A name that holds a blob again (the delete or the copy went through after all) keeps it.
    if (Azure.AcquireObject(container, blob)->Size < 0)
      Azure.WaitForCopy(container, blob, Azure.StartCopy(container, saved, blob));
    Azure.DeleteObject(container, saved);
  } catch (const std::exception& e) {
    StorageLog()->error("TdmWinAzure.Upload > {}/{}: its previous content is kept as {}\t{}", container, blob, saved,
                        e.what());
  }
}

bool TdmWinAzure::IsOtherKindOfBlob(const std::string& container, const std::string& blob) {
  if (Azure.AcquireObject(container, blob)->Size < 0) return false;  // none, or unreadable
  const auto kind = FindHeader(Azure.ResponseHeaders(), "x-ms-blob-type");
  return kind && *kind != "PageBlob";
}

void TdmWinAzure::DeletePartialUpload(const std::string& container, const std::string& blob) {
  try {
    Azure.DeleteObject(container, blob);
  } catch (const std::exception& e) {
    // Hidden from every listing and removed by a later upload once old: the item's own outcome
    // does not depend on it.
    StorageLog()->warn("TdmWinAzure.Upload > Azure.DeleteObject {}/{}\t{}", container, blob, e.what());
  }
}

void TdmWinAzure::RemoveStalePartialUploads(const std::string& container) {
  if (!swept_.insert(container).second) return;
  const auto maxAge = std::chrono::seconds(BuildConfig::Integer("Azure", "PartialUploadMaxAge", 86400));
  const auto now = std::chrono::system_clock::now();
  try {
    TElWinAzureObjectListParams params;
    params.ContainerName = container;
    params.KeyPrefix = std::string(kWinAzurePartialUploadPrefix);
    params.IncludePartialUploads = true;
    params.ListAll = true;
    TElDataStorageObjectList partials;
    Azure.DSList(&params, partials);
    for (std::size_t i = 0; i < partials.Count(); ++i) {
      const auto* blob = static_cast<const TElWinAzureDataStorageObject*>(partials.Item(i));
      if (now - blob->LastModified >= maxAge) DeletePartialUpload(container, blob->ObjectID);
    }
  } catch (const std::exception& e) {
    StorageLog()->warn("TdmWinAzure.Upload > Azure.List {}\t{}", container, e.what());
  }
}

void TdmWinAzure::Download(const TQueueItem& item) {
  const std::string& blob = item.SourcePath;
  if (blob.empty()) throw std::invalid_argument("Download: empty blob name");
  // Checked before anything is asked of the service or written locally.
  const fs::path local = LocalPathForDownload(item.DestinationPath, blob, item.StartPath);
  if (blob.back() == '/') {
    fs::create_directories(local);
    return;
  }
  fs::create_directories(local.parent_path());
  DownloadTarget target(local);
  {
    FileStream file(target.TempPath(), FileStream::Mode::Create);
    Azure.ReadObject(item.Container, blob, file);
  }
  // The read's own answer names the stored length, so no separate information request is needed
  // (it would be one more request per file, a third of the cost of a small file). A blob another
  // tool wrote has none: what arrived must then be the size its listing gave.
  DownloadTarget::Expected expected;
  expected.AnswerLength = StoredLength(Azure.ResponseHeaders(), Azure.ContentLengthMetadataID);
  if (expected.AnswerLength < 0) expected.Size = item.Size;
  target.Commit(expected);
}

int64_t TdmWinAzure::StoredLength(const std::vector<std::string>& msHeaders, const std::string& metadataId) {
  const auto stored = FindHeader(msHeaders, "x-ms-meta-" + metadataId);
  if (!stored) return -1;
  const std::string_view value = TrimWhitespace(*stored);
  int64_t length = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  return error == std::errc() && end == value.data() + value.size() && length >= 0 ? length : -1;
}

}  // namespace vandrel

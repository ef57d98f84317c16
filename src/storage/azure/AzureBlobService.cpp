#include "storage/azure/AzureBlobService.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "storage/HeaderLines.h"
#include "storage/StorageLog.h"
#include "storage/Stream.h"
#include "storage/azure/WinAzureNames.h"
#include "storage/azure/WinAzurePadding.h"
#include "storage/azure/WinAzureParams.h"
#include "store/BuildConfig.h"

namespace vandrel {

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

void RefusePartialUploadName(const std::string& key) {
  if (IsWinAzurePartialUploadName(key))
    throw EElWinAzureDataStorageError(WinAzureMessages::InvalidBlobName, WinAzureErrorCodes::InvalidName);
}

RemoteEntry EntryOf(const TElWinAzureDataStorageObject& blob) {
  RemoteEntry entry;
  entry.Key = blob.ObjectID;
  entry.IsFolder = !entry.Key.empty() && entry.Key.back() == '/';
  entry.Size = blob.Size;  // the stored length (the listing applies the rule)
  entry.Modified = blob.LastModified;
  return entry;
}

}  // namespace

// The progress handler of one transfer, for as long as it runs.
class AzureBlobService::Running {
 public:
  Running(AzureBlobService& service, const TransferProgressFunc& progress) : service_(service) {
    service_.progress_ = progress;
    service_.progressTotal_ = 0;
    service_.progressBase_ = 0;
    service_.uploadContentSize_ = -1;
  }
  ~Running() {
    service_.progress_ = nullptr;
    service_.uploadContentSize_ = -1;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  AzureBlobService& service_;
};

AzureBlobService::AzureBlobService(std::unique_ptr<HttpTransport> transport) : transport_(std::move(transport)) {
  azure_.HTTPClient = &transport_;
  // The service's largest page write: the per-request cost, not the bytes, bounds bulk uploads.
  azure_.PageWriteSize = 4194304;
  azure_.OnProgress = [this](TElCustomDataStorage&, TSBDataStorageOperation, int64_t total, int64_t current,
                             bool& cancel) {
    progressTotal_ = total;
    progressBase_ = current;
    if (progress_) ReportProgress(current, cancel);
  };
  // One page write takes seconds on a slow or limited line: the bytes of the request in flight
  // move the bar between the client's reports, and a stop ends that request at once.
  transport_.OnTransferProgress = [this](TElHTTPSClient&, const TElHTTPTransferProgress& moved, bool& cancel) {
    if (!progress_ || progressTotal_ <= 0 || moved.Sent <= 0) return;
    ReportProgress(std::min(progressTotal_, progressBase_ + moved.Sent), cancel);
  };
}

void AzureBlobService::ReportProgress(int64_t current, bool& cancel) {
  // The client counts an upload in page-blob bytes, padding included; the user's file has its
  // own size.
  if (uploadContentSize_ >= 0)
    progress_(uploadContentSize_, std::min(current, uploadContentSize_), cancel);
  else
    progress_(progressTotal_, current, cancel);
}

AzureBlobService::~AzureBlobService() = default;

void AzureBlobService::SetCredentials(const ServiceCredentials& credentials) {
  // Kept partial blobs of another account cannot be reached any more (nor reused).
  if (credentials.User != azure_.AccountName || credentials.DevStorage != azure_.DevMode) keptPartial_.clear();
  azure_.AccountName = credentials.User;
  azure_.AccountKey = credentials.Secret;
  azure_.DevMode = credentials.DevStorage;
  swept_.clear();
}

void AzureBlobService::Probe() {
  try {
    azure_.AcquireContainer(kProbeContainer);
  } catch (const EElWinAzureDataStorageError& e) {
    // The client's own errors (no account name, a key that is no Base64) mean it was never asked.
    if (e.ErrorCode() != WinAzureErrorCodes::HTTPRequestFailed) throw;
  }
}

// --- Containers

std::vector<std::string> AzureBlobService::ListContainers() {
  std::vector<std::string> names;
  azure_.ListContainers(names);
  return names;
}

void AzureBlobService::CreateContainer(const std::string& name, const std::string&) { azure_.CreateContainer(name); }

void AzureBlobService::DeleteContainer(const std::string& name, bool onlyWhenEmpty) {
  // The service deletes a container with every blob in it. Two entries are enough to tell: at
  // most one is the folder of unfinished uploads, which the listing leaves out and which may go
  // with the container.
  if (onlyWhenEmpty) {
    TElDataStorageObjectList blobs;
    std::vector<std::string> folders;
    azure_.List(name, blobs, {}, &folders, 2, "/");
    if (blobs.Count() > 0 || !folders.empty())
      throw EElWinAzureDataStorageError("Container \"" + name + "\" is not empty; remove its blobs first",
                                        WinAzureErrorCodes::HTTPRequestFailed, 409);
  }
  azure_.DeleteContainer(name);
}

// --- Browsing

void AzureBlobService::ListFolder(const std::string& container, const std::string& folder,
                                  const ListingBatchFunc& batch) {
  TElWinAzureObjectListParams params;
  params.ContainerName = container;
  params.KeyPrefix = folder;
  params.Delimiter.assign(1, '/');  // (assigning a literal trips a false -Wrestrict in GCC 12)
  params.IncludeMetadata = true;    // for the stored content lengths
  std::vector<std::string> prefixes;
  params.Prefixes = &prefixes;
  // One listing page per batch: the marker in the record leads to the next one.
  do {
    TElDataStorageObjectList blobs;
    prefixes.clear();
    azure_.DSList(&params, blobs);
    RemoteListing listing;
    for (auto& prefix : prefixes) {
      RemoteEntry& entry = listing.Folders.emplace_back();
      entry.Key = std::move(prefix);
      entry.IsFolder = true;
    }
    for (std::size_t i = 0; i < blobs.Count(); ++i) {
      const auto& blob = static_cast<const TElWinAzureDataStorageObject&>(*blobs.Item(i));
      if (blob.ObjectID != folder) listing.Files.push_back(EntryOf(blob));
    }
    batch(std::move(listing));
  } while (!params.Marker.empty());
}

std::vector<RemoteEntry> AzureBlobService::ListTree(const std::string& container, const std::string& prefix) {
  // The listing carries each blob's metadata, and with it the stored content length: one
  // request per page instead of one per blob.
  TElDataStorageObjectList blobs;
  azure_.List(container, blobs, {}, nullptr, 0, {}, prefix);
  std::vector<RemoteEntry> entries;
  entries.reserve(blobs.Count());
  for (std::size_t i = 0; i < blobs.Count(); ++i) {
    RemoteEntry& entry = entries.emplace_back(EntryOf(static_cast<const TElWinAzureDataStorageObject&>(*blobs.Item(i))));
    // A listing without a readable length: the blob's own information names it.
    if (entry.Size < 0) entry.Size = SizeOf(container, entry.Key);
  }
  return entries;
}

int64_t AzureBlobService::SizeOf(const std::string& container, const std::string& key) {
  return azure_.AcquireObject(container, key)->Size;
}

// --- Changes

void AzureBlobService::CreateFolder(const std::string& container, const std::string& key) {
  RefusePartialUploadName(key);
  MemoryStream empty;
  azure_.WriteObject(container, key, empty);
}

void AzureBlobService::Delete(const std::string& container, const std::string& key) {
  azure_.DeleteObject(container, key);
}

void AzureBlobService::Rename(const std::string& container, const std::string& key, const std::string& newName) {
  RenameFile(container, key, newName, false, nullptr);
}

void AzureBlobService::RenameFile(const std::string& container, const std::string& key, const std::string& newName,
                                  bool replace, const TransferProgressFunc& progress) {
  const std::string target = RenamedKey(key, newName);
  RefusePartialUploadName(target);
  TElWinAzureDataStorage::ValidateObjectName(target);
  if (target == key) return;
  const Running running(*this, progress);
  const auto source = azure_.ObjectInfo(container, key);
  if (!replace && azure_.AcquireObject(container, target)->Size >= 0)
    throw EElDataStorageError(DataStorageMessages::TargetExists, DataStorageErrorCodes::TargetExists);
  // Refused: nothing was started and the new name keeps what it had.
  const TElWinAzureDataStorage::CopyState copy = azure_.StartCopy(container, key, target);
  const auto removeCopy = [&](bool running) {
    try {
      if (running && !copy.Id.empty()) azure_.AbortCopy(container, target, copy.Id);
    } catch (const std::exception& e) {
      StorageLog()->warn("AzureBlobService.RenameFile > Azure.AbortCopy {}/{}\t{}", container, target, e.what());
    }
    DeletePartialUpload(container, target);
  };
  std::string mismatch;
  try {
    azure_.WaitForCopy(container, target, copy);
    const auto made = azure_.ObjectInfo(container, target);
    if (made->Size != source->Size)
      mismatch = "size " + std::to_string(made->Size) + " of " + std::to_string(source->Size);
    else if (!source->ContentMD5.empty() && made->ContentMD5 != source->ContentMD5)
      mismatch = "Content-MD5 " + made->ContentMD5 + " of " + source->ContentMD5;
  } catch (const EElWinAzureDataStorageError& e) {
    removeCopy(e.ErrorCode() != WinAzureErrorCodes::CopyFailed);
    throw;
  }
  if (!mismatch.empty()) {
    removeCopy(false);
    throw EElDataStorageError(WithDetail(DataStorageMessages::CopyNotConfirmed, mismatch),
                              DataStorageErrorCodes::CopyNotConfirmed);
  }
  if (progress) {
    bool cancel = false;
    progress(source->Size, source->Size, cancel);
  }
  azure_.DeleteObject(container, key);
}

RemoteDetails AzureBlobService::Details(const std::string& container, const std::string& key) {
  RemoteDetails details;
  details.Key = key;
  details.IsFolder = key.empty() || key.back() == '/';
  if (details.IsFolder) {
    // Only a folder's marker blob has properties of its own.
    if (key.empty()) return details;
    const auto marker = azure_.AcquireObject(container, key);
    if (marker->Size >= 0) details.Modified = marker->LastModified;
    return details;
  }
  const auto blob = azure_.ObjectInfo(container, key);
  details.Size = blob->Size;
  details.Modified = blob->LastModified;
  details.ContentType = blob->ContentType;
  details.ETag = blob->ETag;
  details.StorageClass = FindHeader(azure_.ResponseHeaders(), "x-ms-access-tier").value_or("");
  if (auto kind = FindHeader(azure_.ResponseHeaders(), "x-ms-blob-type")) details.Metadata.emplace_back("Blob type", *kind);
  if (!blob->ContentMD5.empty()) details.Metadata.emplace_back("Content-MD5", blob->ContentMD5);
  if (!blob->ContentEncoding.empty()) details.Metadata.emplace_back("Content-Encoding", blob->ContentEncoding);
  for (auto& entry : MetadataPairs(blob->Metadata)) details.Metadata.push_back(std::move(entry));
  return details;
}

// --- Content

void AzureBlobService::SetUploadLimit(int64_t bytesPerSecond) { transport_.OutgoingSpeedLimit = bytesPerSecond; }

void AzureBlobService::Abort() { transport_.Abort(); }

void AzureBlobService::Write(const std::string& container, const std::string& key, Stream& source,
                             const TransferProgressFunc& progress) {
  RefusePartialUploadName(key);
  // Refused before the content is sent for nothing.
  TElWinAzureDataStorage::ValidateObjectName(key);
  const Running running(*this, progress);
  RemoveStalePartialUploads(container);

  // The blob is created with its full length before its pages arrive: written under the name
  // itself, a failed or stopped upload would leave the file with its missing part zeroed there.
  std::string partial;
  if (auto kept = keptPartial_.find(container); kept != keptPartial_.end()) {
    partial = std::move(kept->second);
    keptPartial_.erase(kept);
  } else {
    partial = NewPartialUploadName();
  }
  try {
    if (const int64_t size = source.Size(); size >= 0)
      uploadContentSize_ = std::max<int64_t>(0, size - source.Position());
  } catch (const EStreamError&) {
  }
  try {
    azure_.WriteObject(container, partial, source);
  } catch (...) {
    DeletePartialUpload(container, partial);
    throw;
  }
  TElWinAzureDataStorage::CopyState copy;
  std::string saved;  // the block blob the name held, kept aside while the name is without it
  try {
    try {
      copy = azure_.StartCopy(container, partial, key);
    } catch (const EElWinAzureDataStorageError& e) {
      // The service copies only over a blob of the same kind: a file another tool stored as a
      // block blob has to go first (the one moment the name holds nothing).
      if (e.SupplementaryCode() != 409 || !IsOtherKindOfBlob(container, key)) throw;
      saved = SetAside(container, key);
      try {
        copy = azure_.StartCopy(container, partial, key);
      } catch (...) {
        PutBack(container, saved, key);
        throw;
      }
    }
  } catch (const EElWinAzureDataStorageError&) {
    // Refused: no copy runs, the name keeps what it had.
    DeletePartialUpload(container, partial);
    throw;
  }
  // From here the partial blob is kept on any failure but the copy's own: a copy still running
  // on the service would fail with its source gone and leave the name empty. The next upload to
  // the container removes it once it is old.
  try {
    azure_.WaitForCopy(container, key, copy);
  } catch (const EElWinAzureDataStorageError& e) {
    if (e.ErrorCode() == WinAzureErrorCodes::CopyFailed) DeletePartialUpload(container, partial);
    if (!saved.empty())
      StorageLog()->warn("AzureBlobService.Write > {}/{}: its previous content is kept as {}", container, key, saved);
    throw;
  }
  // A content of unknown size is never kept.
  if (uploadContentSize_ >= 0 && WinAzurePaddedSize(uploadContentSize_) <= kKeptPartialUploadSize)
    keptPartial_[container] = partial;
  else
    DeletePartialUpload(container, partial);
  if (!saved.empty()) DeletePartialUpload(container, saved);
}

void AzureBlobService::FinishWrites() {
  for (const auto& [container, partial] : keptPartial_) DeletePartialUpload(container, partial);
  keptPartial_.clear();
}

std::string AzureBlobService::SetAside(const std::string& container, const std::string& blob) {
  const std::string saved = NewPartialUploadName();
  try {
    azure_.WaitForCopy(container, saved, azure_.StartCopy(container, blob, saved));
  } catch (...) {
    DeletePartialUpload(container, saved);
    throw;
  }
  try {
    azure_.DeleteObject(container, blob);
  } catch (...) {
    PutBack(container, saved, blob);
    throw;
  }
  return saved;
}

void AzureBlobService::PutBack(const std::string& container, const std::string& saved, const std::string& blob) {
  try {
    // A name that holds a blob again (the delete or the copy went through after all) keeps it.
    if (azure_.AcquireObject(container, blob)->Size < 0)
      azure_.WaitForCopy(container, blob, azure_.StartCopy(container, saved, blob));
    azure_.DeleteObject(container, saved);
  } catch (const std::exception& e) {
    StorageLog()->error("AzureBlobService.Write > {}/{}: its previous content is kept as {}\t{}", container, blob,
                        saved, e.what());
  }
}

bool AzureBlobService::IsOtherKindOfBlob(const std::string& container, const std::string& blob) {
  if (azure_.AcquireObject(container, blob)->Size < 0) return false;  // none, or unreadable
  const auto kind = FindHeader(azure_.ResponseHeaders(), "x-ms-blob-type");
  return kind && *kind != "PageBlob";
}

void AzureBlobService::DeletePartialUpload(const std::string& container, const std::string& blob) {
  try {
    azure_.DeleteObject(container, blob);
  } catch (const std::exception& e) {
    // Hidden from every listing and removed by a later upload once old: the item's own outcome
    // does not depend on it.
    StorageLog()->warn("AzureBlobService.Write > Azure.DeleteObject {}/{}\t{}", container, blob, e.what());
  }
}

void AzureBlobService::RemoveStalePartialUploads(const std::string& container) {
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
    azure_.DSList(&params, partials);
    for (std::size_t i = 0; i < partials.Count(); ++i) {
      const auto* blob = static_cast<const TElWinAzureDataStorageObject*>(partials.Item(i));
      if (now - blob->LastModified >= maxAge) DeletePartialUpload(container, blob->ObjectID);
    }
  } catch (const std::exception& e) {
    StorageLog()->warn("AzureBlobService.Write > Azure.List {}\t{}", container, e.what());
  }
}

ReadAnswer AzureBlobService::Read(const std::string& container, const std::string& key, Stream& target,
                                  const TransferProgressFunc& progress) {
  const Running running(*this, progress);
  TElWinAzureObjectReadParams params;
  params.ContainerName = container;
  params.BlobName = key;
  azure_.ReadObject(params, target);
  // The read's own answer names the stored length, so no separate information request is needed
  // (it would be one more request per file, a third of the cost of a small file).
  ReadAnswer answer;
  answer.AnswerLength = WinAzureStoredLength(params.Metadata, azure_.ContentLengthMetadataID);
  answer.Size = answer.AnswerLength;
  return answer;
}

}  // namespace vandrel

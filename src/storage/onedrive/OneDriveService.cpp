/*
 * Maps CloudService calls onto the OneDrive client by turning each key into a path below the root
 * with ItemPath. The container argument is ignored everywhere. Each operation opens the client
 * before use, and the client reaches the network through the member transport wired up in the
 * constructor. Listings are turned into RemoteEntry values whose keys are rebuilt from the listed
 * folder and each item's name. Progress callbacks are adapted to the client's signature, and
 * upload limit and abort go straight to the transport.
 */
#include "storage/onedrive/OneDriveService.h"

#include <deque>

namespace vandrel {
namespace {

RemoteEntry EntryOf(const std::string& folder, const TElOneDriveDataStorageObject& item) {
  RemoteEntry entry;
  entry.IsFolder = dynamic_cast<const TElOneDriveFolder*>(&item) != nullptr;
  // Keys are rebuilt from the listed folder, not taken from the service: folder "a/" and item "b"
  // give "a/b/" for a folder, "a/b" for a file.
  entry.Key = folder + item.name + (entry.IsFolder ? "/" : "");
  entry.Id = item.id();
  // Folders report -1 as their size because they have no size of their own.
  entry.Size = entry.IsFolder ? -1 : item.size;
  entry.Modified = item.lastModifiedDateTime;
  return entry;
}

// The folder part of a key ("a/b/c.txt" -> "a/b/", "a/b/" -> "a/") and its last name.
std::string ParentOf(const std::string& key) {
  std::string path = key;
  if (!path.empty() && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  // A key with no slash, such as "c.txt", has the root "" as its parent.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& key) {
  std::string path = key;
  if (!path.empty() && path.back() == '/') path.pop_back();
  // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the
  // name: "c.txt" gives "c.txt".
  return path.substr(path.rfind('/') + 1);
}

// Gives an empty function when there is no callback, so the client sees no progress handler at
// all.
TSBDataStorageProgressFunc ClientProgress(const TransferProgressFunc& progress) {
  if (!progress) return {};
  // The lambda refers to `progress` rather than copying it, so it must not be kept past the call
  // that received `progress`; Write and Read use it only inside that call.
  return [&progress](TSBDataStorageOperation, std::int64_t total, std::int64_t current, bool& cancel) {
    progress(total, current, cancel);
  };
}

}  // namespace

OneDriveService::OneDriveService(std::unique_ptr<HttpTransport> transport) : transport_(std::move(transport)) {
  // transport_ is declared before onedrive_, so it is already constructed when the client is given
  // its address.
  onedrive_.HTTPClient = &transport_;
}

OneDriveService::~OneDriveService() = default;

std::string OneDriveService::ItemPath(const std::string& key) {
  std::string path = key;
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path.empty() ? std::string() : "/" + path;
}

void OneDriveService::SetCredentials(const ServiceCredentials& credentials) {
  // The client is closed before the new credentials are set; every operation below calls Open
  // again before its request.
  onedrive_.Close();
  onedrive_.SetCredentials(credentials);
}

void OneDriveService::SetTokenSink(TokenSink sink) { onedrive_.OnTokenRenewed = std::move(sink); }

void OneDriveService::Probe() { onedrive_.LoadDrives(); }

void OneDriveService::ListFolder(const std::string&, const std::string& folder, const ListingBatchFunc& batch) {
  onedrive_.Open();
  TElOneDriveListParams params;
  params.ItemId = ItemPath(folder);
  onedrive_.ListPages(params, [&](TElDataStorageObjectList& page) {
    RemoteListing listing;
    for (std::size_t i = 0; i < page.Count(); ++i) {
      // The cast relies on the pages holding OneDrive records; each page goes to `batch` as one
      // listing.
      RemoteEntry entry = EntryOf(folder, static_cast<const TElOneDriveDataStorageObject&>(*page[i]));
      (entry.IsFolder ? listing.Folders : listing.Files).push_back(std::move(entry));
    }
    batch(std::move(listing));
  });
}

std::vector<RemoteEntry> OneDriveService::ListTree(const std::string& container, const std::string& prefix) {
  std::vector<RemoteEntry> entries;
  // Breadth first from `prefix`; "" starts at the root.
  std::deque<std::string> folders{prefix};
  while (!folders.empty()) {
    const std::string folder = folders.front();
    folders.pop_front();
    ListFolder(container, folder, [&](RemoteListing&& batch) {
      for (RemoteEntry& each : batch.Folders) {
        // Folder keys end in "/", so each one can be passed back to ListFolder as the next folder
        // to list.
        folders.push_back(each.Key);
        entries.push_back(std::move(each));
      }
      for (RemoteEntry& each : batch.Files) entries.push_back(std::move(each));
    });
  }
  return entries;
}

int64_t OneDriveService::SizeOf(const std::string&, const std::string& key) {
  // Any client error, a missing item or a folder all give -1, so callers cannot tell these cases
  // apart.
  try {
    onedrive_.Open();
    const auto item = onedrive_.DriveItemGet({}, ItemPath(key));
    return item && dynamic_cast<const TElOneDriveFile*>(item.get()) ? item->size : -1;
  } catch (const EStormcaskError&) {
    return -1;
  }
}

RemoteDetails OneDriveService::Details(const std::string&, const std::string& key) {
  RemoteDetails details;
  details.Key = key;
  onedrive_.Open();
  const auto item = onedrive_.DriveItemGet({}, ItemPath(key));
  // A key that is empty or ends in "/" counts as a folder whatever the service returns; otherwise
  // only a file record counts as a file.
  details.IsFolder = key.empty() || key.back() == '/' || !dynamic_cast<const TElOneDriveFile*>(item.get());
  if (!details.IsFolder) details.Size = item->size;
  details.Modified = item->lastModifiedDateTime;
  details.ETag = item->eTag;
  details.Metadata = {{"id", item->id()}};
  if (!item->webUrl.empty()) details.Metadata.emplace_back("webUrl", item->webUrl);
  return details;
}

void OneDriveService::CreateFolder(const std::string&, const std::string& key) {
  onedrive_.Open();
  // The new item goes into the parent's path with the last name of the key: "a/b/" creates "b" in
  // "/a".
  onedrive_.DriveItemCreate({}, ItemPath(ParentOf(key)), {}, NameOf(key));
}

void OneDriveService::Delete(const std::string&, const std::string& key) {
  // The root is no item that can go.
  if (ItemPath(key).empty()) throw EElOneDriveDataStorageError(OneDriveMessages::BadParameters, OneDriveErrorCodes::BadParameters);
  onedrive_.Open();
  onedrive_.DriveItemDelete({}, ItemPath(key));
}

void OneDriveService::Rename(const std::string&, const std::string& key, const std::string& newName) {
  onedrive_.Open();
  onedrive_.DriveItemUpdate({}, ItemPath(key), newName);
}

void OneDriveService::Move(const std::string&, const std::string& key, const std::string& targetFolder) {
  onedrive_.Open();
  // The target is fetched first because the move takes the target's id and drive, not its path.
  const auto target = onedrive_.DriveItemGet({}, ItemPath(targetFolder));
  if (!dynamic_cast<const TElOneDriveFolder*>(target.get()))
    throw EElOneDriveDataStorageError(OneDriveMessages::WrongObjectType, OneDriveErrorCodes::WrongObjectType);
  onedrive_.DriveItemMove({}, ItemPath(key), {}, target->id(), target->DriveId);
}

RemoteQuota OneDriveService::Quota() {
  onedrive_.LoadDrives();
  RemoteQuota quota;
  if (const TElOneDriveDrive* drive = onedrive_.CurrentDrive()) {
    quota.Used = drive->used;
    // A total of zero or less is reported as -1; with no current drive the quota keeps its
    // defaults.
    quota.Total = drive->total > 0 ? drive->total : -1;
  }
  return quota;
}

void OneDriveService::Write(const std::string&, const std::string& key, Stream& source,
                            const TransferProgressFunc& progress) {
  onedrive_.Open();
  onedrive_.Upload({}, ItemPath(key), source, ClientProgress(progress));
}

ReadAnswer OneDriveService::Read(const std::string&, const std::string& key, Stream& target,
                                 const TransferProgressFunc& progress) {
  onedrive_.Open();
  auto item = onedrive_.DriveItemGet({}, ItemPath(key));
  auto* file = dynamic_cast<TElOneDriveFile*>(item.get());
  if (!file) throw EElOneDriveDataStorageError(OneDriveMessages::WrongObjectType, OneDriveErrorCodes::WrongObjectType);
  // Only a file record has the download details ReadBlock needs, hence the check above.
  onedrive_.ReadBlock(*file, target, -1, -1, ClientProgress(progress));
  ReadAnswer answer;
  // Taken from the client after the read has finished, so it reflects this read.
  answer.AnswerLength = onedrive_.LastReadLength();
  answer.Size = file->size;
  return answer;
}

void OneDriveService::SetUploadLimit(int64_t bytesPerSecond) { transport_.OutgoingSpeedLimit = bytesPerSecond; }

void OneDriveService::Abort() { transport_.Abort(); }

}  // namespace vandrel

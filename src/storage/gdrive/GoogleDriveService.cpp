/*
 * Maps path-style keys onto Google Drive, which finds items by id and lets siblings share a name.
 * A key is resolved one segment at a time from "root": FolderId walks parent keys recursively,
 * looks up each folder by name and caches key-to-id pairs in folderIds_, and Resolve then looks up
 * the last segment inside its parent. Single raises AmbiguousPath when a name matches more than
 * one item. Delete, Rename, Move and SetCredentials clear the cache so stale ids are not reused.
 * Listings go through ListChildren, which turns each page of records into RemoteEntry values keyed
 * under the folder key.
 */
#include "storage/gdrive/GoogleDriveService.h"

#include <deque>
#include <utility>

#include "storage/Stream.h"

namespace vandrel {
namespace {

// A key ending in "/" names a folder.
bool IsFolderKey(const std::string& key) { return !key.empty() && key.back() == '/'; }

std::string Bare(const std::string& key) { return IsFolderKey(key) ? key.substr(0, key.size() - 1) : key; }

// The folder part of a key, "" or ending with "/".
std::string ParentKey(const std::string& key) {
  // "a/b/c/" gives "a/b/", and "c" gives "".
  const std::string bare = Bare(key);
  const auto slash = bare.rfind('/');
  return slash == std::string::npos ? std::string() : bare.substr(0, slash + 1);
}

// A folder's key with its "/", also when given without.
std::string AsFolderKey(const std::string& key) { return key.empty() || IsFolderKey(key) ? key : key + "/"; }

std::string NameOfKey(const std::string& key) {
  const std::string bare = Bare(key);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "c" names itself; "a/b/" gives
  // "b".
  return bare.substr(bare.rfind('/') + 1);
}

[[noreturn]] void RaiseBadKey() {
  throw EElGoogleDriveDataStorageError(GoogleDriveMessages::BadParameters, GoogleDriveErrorCodes::BadParameters);
}

// Answered as the service answers an id it does not know.
[[noreturn]] void RaiseNotFound(const std::string& key) {
  // The 404 SupplementaryCode is what SizeOf checks to report a missing key.
  throw EElGoogleDriveDataStorageError(WithDetail(DataStorageMessages::ObjectDoesNotExist, "\"" + key + "\""),
                                       GoogleDriveErrorCodes::HTTPRequestFailed, 404);
}

// Goes by record class, which CreateDataObject chose from the exact folder MIME type.
bool IsFolder(const TElGoogleDriveDataStorageObject& record) {
  return dynamic_cast<const TElGoogleDriveFolder*>(&record) != nullptr;
}

RemoteEntry EntryOf(const TElGoogleDriveDataStorageObject& record, const std::string& folderKey) {
  RemoteEntry entry;
  entry.Id = record.id;
  entry.IsFolder = IsFolder(record);
  // With folderKey "docs/", folder "img" becomes "docs/img/" and file "a.txt" becomes
  // "docs/a.txt"; only binary files set Size.
  entry.Key = folderKey + record.name + (entry.IsFolder ? "/" : "");
  entry.Modified = record.modifiedTime;
  if (const auto* file = dynamic_cast<const TElGoogleDriveFile*>(&record)) entry.Size = file->size;
  return entry;
}

}  // namespace

GoogleDriveService::GoogleDriveService(std::unique_ptr<HttpTransport> transport)
    : transport_(std::move(transport)), drive_(&transport_) {}

GoogleDriveService::~GoogleDriveService() = default;

void GoogleDriveService::SetCredentials(const ServiceCredentials& credentials) {
  drive_.SetCredentials(credentials);
  // Ids learned under other credentials are dropped.
  folderIds_.clear();
}

void GoogleDriveService::SetTokenSink(TokenSink sink) { drive_.OnTokenRenewed = std::move(sink); }

// The account information is fetched only to exercise the credentials; the result is discarded.
void GoogleDriveService::Probe() { drive_.GetAccountInfo(); }

// --- Resolving keys

std::vector<std::unique_ptr<TElGoogleDriveDataStorageObject>> GoogleDriveService::Named(const std::string& parentId,
                                                                                        const std::string& name,
                                                                                        bool foldersOnly) {
  TElGoogleDriveListParams params;
  params.Query = GoogleDriveChildrenQuery(parentId, name, foldersOnly);
  std::vector<std::unique_ptr<TElGoogleDriveDataStorageObject>> items;
  drive_.ListPages(params, [&items](TElDataStorageObjectList& page) {
    for (std::size_t i = 0; i < page.Count(); ++i)
      items.emplace_back(static_cast<TElGoogleDriveDataStorageObject*>(page[i]->Clone().release()));
  });
  return items;
}

std::unique_ptr<TElGoogleDriveDataStorageObject> GoogleDriveService::Single(
    std::vector<std::unique_ptr<TElGoogleDriveDataStorageObject>> items, const std::string& key) {
  if (items.size() > 1)
    throw EElGoogleDriveDataStorageError("\"" + key + "\" names " + std::to_string(items.size()) +
                                             " items in Google Drive; rename or remove all but one of them first",
                                         GoogleDriveErrorCodes::AmbiguousPath);
  // No match gives null and leaves the not-found decision to the caller.
  return items.empty() ? nullptr : std::move(items.front());
}

std::string GoogleDriveService::FolderId(const std::string& folderKey, bool make) {
  if (folderKey.empty()) return "root";
  if (const auto known = folderIds_.find(folderKey); known != folderIds_.end()) return known->second;
  // The parent is resolved first: "a/b/" asks for "a/", which asks for "" and gets "root"; each
  // level is cached once found or made.
  const std::string parentId = FolderId(ParentKey(folderKey), make);
  const std::string name = NameOfKey(folderKey);
  // A doubled slash such as "a//" leaves an empty last segment and is rejected.
  if (name.empty()) RaiseBadKey();
  auto folder = Single(Named(parentId, name, true), folderKey);
  std::string id;
  if (folder) {
    id = folder->id;
  } else if (make) {
    id = drive_.CreateFolder(parentId, name)->id;
  } else {
    // With make false a missing folder answers like an unknown id (404).
    RaiseNotFound(folderKey);
  }
  folderIds_[folderKey] = id;
  return id;
}

std::unique_ptr<TElGoogleDriveDataStorageObject> GoogleDriveService::Resolve(const std::string& key) {
  // An empty key or "/" is rejected.
  if (Bare(key).empty()) RaiseBadKey();
  // "a/" names the folder a; "a" whichever item a is.
  auto item = Single(Named(FolderId(ParentKey(key)), NameOfKey(key), IsFolderKey(key)), key);
  if (!item) RaiseNotFound(key);
  return item;
}

// --- Browsing

void GoogleDriveService::ListChildren(const std::string& folderId, const std::string& folderKey,
                                      const ListingBatchFunc& batch) {
  TElGoogleDriveListParams params;
  params.Query = GoogleDriveChildrenQuery(folderId);
  drive_.ListPages(params, [&](TElDataStorageObjectList& page) {
    RemoteListing listing;
    for (std::size_t i = 0; i < page.Count(); ++i) {
      RemoteEntry entry = EntryOf(static_cast<const TElGoogleDriveDataStorageObject&>(*page[i]), folderKey);
      (entry.IsFolder ? listing.Folders : listing.Files).push_back(std::move(entry));
    }
    // The batch gets one call per page, so callers see results page by page.
    if (batch) batch(std::move(listing));
  });
}

void GoogleDriveService::ListFolder(const std::string&, const std::string& folder, const ListingBatchFunc& batch) {
  const std::string key = AsFolderKey(folder);
  ListChildren(FolderId(key), key, batch);
}

std::vector<RemoteEntry> GoogleDriveService::ListTree(const std::string&, const std::string& prefix) {
  std::vector<RemoteEntry> entries;
  const std::string key = AsFolderKey(prefix);
  // Breadth-first walk: each folder's id and key are queued, so child keys extend their parent's
  // key.
  std::deque<std::pair<std::string, std::string>> folders{{FolderId(key), key}};
  while (!folders.empty()) {
    // A copy, not a reference, because pop_front destroys the front element.
    const auto [id, key] = folders.front();
    folders.pop_front();
    ListChildren(id, key, [&](RemoteListing&& page) {
      for (RemoteEntry& folder : page.Folders) {
        folders.emplace_back(folder.Id, folder.Key);
        entries.push_back(std::move(folder));
      }
      for (RemoteEntry& file : page.Files) entries.push_back(std::move(file));
    });
  }
  return entries;
}

int64_t GoogleDriveService::SizeOf(const std::string&, const std::string& key) {
  try {
    const auto item = Resolve(key);
    const auto* file = dynamic_cast<const TElGoogleDriveFile*>(item.get());
    // Folders and native documents have no size and give -1.
    return file ? file->size : -1;
  } catch (const EElGoogleDriveDataStorageError& error) {
    // Only a 404 becomes -1; every other error is rethrown.
    if (error.SupplementaryCode() == 404) return -1;
    throw;
  }
}

RemoteDetails GoogleDriveService::Details(const std::string&, const std::string& key) {
  RemoteDetails details;
  details.Key = key;
  const auto item = Resolve(key);
  // Decided by MIME type here, which agrees with the record class CreateDataObject chose.
  details.IsFolder = item->mimeType == kGoogleDriveFolderMimeType;
  details.Modified = item->modifiedTime;
  details.ContentType = item->mimeType;
  if (const auto* file = dynamic_cast<const TElGoogleDriveFile*>(item.get())) {
    details.Size = file->size;
    if (!file->md5Checksum.empty()) details.Metadata.emplace_back("md5Checksum", file->md5Checksum);
  }
  details.Metadata.emplace_back("id", item->id);
  if (!item->webViewLink.empty()) details.Metadata.emplace_back("webViewLink", item->webViewLink);
  return details;
}

// --- Changes

void GoogleDriveService::CreateFolder(const std::string&, const std::string& key) {
  if (Bare(key).empty()) RaiseBadKey();
  // make is true, so every missing folder on the path is created ("a/b" with neither present makes
  // a, then b); an existing folder is no error.
  FolderId(AsFolderKey(key), true);
}

void GoogleDriveService::Delete(const std::string&, const std::string& key) {
  auto item = Resolve(key);
  drive_.Delete(*item);
  // The whole cache goes, because a deleted folder also invalidates the cached ids below it.
  folderIds_.clear();
}

void GoogleDriveService::Rename(const std::string&, const std::string& key, const std::string& newName) {
  // The new name must be one non-empty segment.
  if (newName.empty() || newName.find('/') != std::string::npos) RaiseBadKey();
  auto item = Resolve(key);
  drive_.Rename(*item, newName);
  folderIds_.clear();
}

void GoogleDriveService::Move(const std::string&, const std::string& key, const std::string& targetFolder) {
  auto item = Resolve(key);
  // The target must already exist; an empty key means the root.
  const std::string target = FolderId(AsFolderKey(targetFolder));
  drive_.Move(*item, target);
  folderIds_.clear();
}

RemoteQuota GoogleDriveService::Quota() {
  const auto account = drive_.GetAccountInfo();
  RemoteQuota quota;
  quota.Used = account->QuotaUsage;
  // A limit of 0 or less is reported as -1.
  quota.Total = account->QuotaLimit > 0 ? account->QuotaLimit : -1;
  return quota;
}

// --- Content

void GoogleDriveService::Write(const std::string&, const std::string& key, Stream& source,
                               const TransferProgressFunc& progress) {
  // Only file keys can be written.
  if (IsFolderKey(key) || key.empty()) RaiseBadKey();
  // Missing parent folders are created.
  const std::string parentId = FolderId(ParentKey(key), true);
  const std::string name = NameOfKey(key);
  auto items = Named(parentId, name, false);
  // Folders are ignored, so a file may sit beside a folder of the same name; only duplicate
  // non-folders raise AmbiguousPath.
  std::erase_if(items, [](const auto& item) { return IsFolder(*item); });
  std::unique_ptr<TElGoogleDriveFile> file;
  if (auto existing = Single(std::move(items), key)) {
    // Ownership passes to file only after the cast succeeds; if it fails, existing still owns the
    // record when the error is thrown. A native document is not a TElGoogleDriveFile and is
    // refused.
    file.reset(dynamic_cast<TElGoogleDriveFile*>(existing.get()));
    if (!file) throw EElGoogleDriveDataStorageError(DataStorageMessages::UnsupportedOperation,
                                                    GoogleDriveErrorCodes::UnsupportedOperation);
    existing.release();
  } else {
    file = drive_.CreateFile(parentId, name);
  }
  // The adapter drops the operation kind and calls progress only when one was given.
  drive_.Write(*file, source, [&progress](TSBDataStorageOperation, int64_t total, int64_t current, bool& cancel) {
    if (progress) progress(total, current, cancel);
  });
  // No content: the open session makes the file (or the empty content) now.
  drive_.FinishEmptySession(*file);
}

ReadAnswer GoogleDriveService::Read(const std::string&, const std::string& key, Stream& target,
                                    const TransferProgressFunc& progress) {
  auto item = Resolve(key);
  drive_.ReadObject(*item, target, -1, -1, [&progress](TSBDataStorageOperation, int64_t total, int64_t current,
                                                       bool& cancel) {
    if (progress) progress(total, current, cancel);
  });
  ReadAnswer answer;
  // AnswerLength comes from the transfer, while Size and MD5 come from the record resolved before
  // it and are set only for binary files.
  answer.AnswerLength = drive_.LastReadLength();
  if (const auto* file = dynamic_cast<const TElGoogleDriveFile*>(item.get())) {
    answer.Size = file->size;
    answer.MD5 = file->md5Checksum;
  }
  return answer;
}

void GoogleDriveService::SetUploadLimit(int64_t bytesPerSecond) {
  // A value of 0 or less is stored as 0.
  transport_.OutgoingSpeedLimit = bytesPerSecond > 0 ? bytesPerSecond : 0;
}

void GoogleDriveService::Abort() { drive_.Abort(); }

}  // namespace vandrel

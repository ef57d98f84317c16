/*
 * Maps CloudService's key-based calls onto the Dropbox client. Each key becomes a service path
 * through DropboxPathOfKey, and the calls that change or transfer one item refuse the root first.
 * Listings come back as client records, which EntryOf turns into entries; only file and folder
 * records are kept. A 409 answer with a known summary becomes an ordinary result where the
 * operation allows it (a missing item, a folder that already exists), and every other error
 * propagates. During a transfer, the client's progress goes to the caller's callback only for that
 * one call.
 */
#include "storage/dropbox/DropboxService.h"

#include <utility>

#include "storage/Stream.h"

namespace vandrel {
namespace {

bool IsFolderKey(const std::string& key) { return !key.empty() && key.back() == '/'; }

// The folder part of a key, "" or ending with "/".
std::string ParentKey(const std::string& key) {
  // A folder key's trailing "/" is dropped first, so "Docs/sub/" and "Docs/a.txt" both give
  // "Docs/", and "a.txt" gives "".
  const std::string bare = IsFolderKey(key) ? key.substr(0, key.size() - 1) : key;
  const auto slash = bare.rfind('/');
  return slash == std::string::npos ? std::string() : bare.substr(0, slash + 1);
}

std::string NameOfKey(const std::string& key) {
  const std::string bare = IsFolderKey(key) ? key.substr(0, key.size() - 1) : key;
  // When there is no "/", rfind gives npos and npos + 1 wraps to 0, so the whole bare key is the
  // name: "Docs/sub/" gives "sub", "a.txt" gives "a.txt".
  return bare.substr(bare.rfind('/') + 1);
}

void RefuseRoot(const std::string& key) {
  // Both "" and "/" map to the empty path, so both count as the root here.
  if (DropboxPathOfKey(key).empty()) throw EElDropboxDataStorageError(DropboxMessages::BadParameters, DropboxErrorCodes::BadParameters);
}

// An answer of the service that begins with `summary` ("path/not_found").
bool Answered(const EElDropboxServerError& error, const std::string& summary) {
  // Starts-with test: rfind at position 0 only matches a prefix, so "path/not_found/..." also
  // counts.
  return error.StatusCode() == 409 && error.ErrorSummary().rfind(summary, 0) == 0;
}

// `record` as an entry whose key is `key` (a folder's gets its "/").
RemoteEntry EntryOf(const TElCustomDataStorageObject& record, std::string key) {
  RemoteEntry entry;
  // Only files carry size and time. A folder record takes the folder branch, and its key gets the
  // trailing "/" that callers use to tell folders apart. Any other record kind leaves the entry
  // with only its key.
  if (const auto* file = dynamic_cast<const TElDropboxDataStorageFile*>(&record)) {
    entry.Id = file->ID;
    entry.Size = file->RawSize;
    entry.Modified = file->ServerModified;
  } else if (const auto* folder = dynamic_cast<const TElDropboxDataStorageFolder*>(&record)) {
    entry.Id = folder->ID;
    entry.IsFolder = true;
    key += '/';
  }
  entry.Key = std::move(key);
  return entry;
}

// Hands the client's progress to `progress` while it lives.
class ProgressForward {
 public:
  ProgressForward(TElDropboxDataStorage& client, const TransferProgressFunc& progress) : client_(client) {
    // The lambda keeps a reference to `progress`, which is valid because the forwarder lives
    // inside the caller's scope. With no callback, the client's OnProgress is left as it was.
    if (progress)
      client_.OnProgress = [&progress](TElCustomDataStorage&, TSBDataStorageOperation, int64_t total, int64_t current,
                                       bool& cancel) { progress(total, current, cancel); };
  }
  // The hook is cleared on destruction so that no later call reaches a callback that has gone out
  // of scope.
  ~ProgressForward() { client_.OnProgress = nullptr; }
  ProgressForward(const ProgressForward&) = delete;
  ProgressForward& operator=(const ProgressForward&) = delete;

 private:
  TElDropboxDataStorage& client_;
};

bool IsListed(const TElCustomDataStorageObject& record) {
  // Deleted entries and other record kinds are left out of listings.
  return dynamic_cast<const TElDropboxDataStorageFile*>(&record) ||
         dynamic_cast<const TElDropboxDataStorageFolder*>(&record);
}

}  // namespace

std::string DropboxPathOfKey(const std::string& key) {
  // Example: "Docs/" becomes "/Docs", "Docs/a.txt" becomes "/Docs/a.txt", and "" or "/" becomes
  // "".
  std::string path = IsFolderKey(key) ? key.substr(0, key.size() - 1) : key;
  if (path.empty()) return path;
  return path.front() == '/' ? path : "/" + path;
}

DropboxService::DropboxService(std::unique_ptr<HttpTransport> transport)
    : transport_(std::move(transport)), dropbox_(&transport_) {}

DropboxService::~DropboxService() = default;

void DropboxService::SetCredentials(const ServiceCredentials& credentials) { dropbox_.SetCredentials(credentials); }

void DropboxService::SetTokenSink(TokenSink sink) { dropbox_.OnTokenRenewed = std::move(sink); }

void DropboxService::Probe() { dropbox_.UsersGetCurrentAccount(); }

// --- Browsing

void DropboxService::ListFolder(const std::string&, const std::string& folder, const ListingBatchFunc& batch) {
  TElDataStorageObjectList records;
  TElDropboxListParams params;
  params.Identifier = DropboxPathOfKey(folder);
  // `done` outlives each page, so every OnPage call reports only the records appended since the
  // previous page.
  std::size_t done = 0;
  params.OnPage = [&] {
    RemoteListing page;
    for (; done < records.Count(); ++done) {
      const TElCustomDataStorageObject& record = *records.Item(done);
      if (!IsListed(record)) continue;
      // The key is the asked folder key plus the record's Name, so "Docs/" and "a.txt" give
      // "Docs/a.txt".
      RemoteEntry entry = EntryOf(record, folder + static_cast<const TElDropboxDataStorageFileSystemObject&>(record).Name);
      (entry.IsFolder ? page.Folders : page.Files).push_back(std::move(entry));
    }
    if (batch) batch(std::move(page));
  };
  dropbox_.DSList(&params, records);
}

std::vector<RemoteEntry> DropboxService::ListTree(const std::string&, const std::string& prefix) {
  const std::string base = DropboxPathOfKey(prefix);
  // Example: prefix "Docs/" gives base "/Docs" and keyBase "Docs/". A record shown as
  // "/Docs/a.txt" then becomes "Docs/a.txt", and "/Docs" itself is skipped because its length (5)
  // is not above 6.
  const std::string keyBase = base.empty() ? std::string() : base.substr(1) + "/";
  TElDropboxListParams params;
  params.Identifier = base;
  params.Recursive = true;
  TElDataStorageObjectList records;
  dropbox_.DSList(&params, records);
  std::vector<RemoteEntry> entries;
  entries.reserve(records.Count());
  for (std::size_t i = 0; i < records.Count(); ++i) {
    const auto* record = dynamic_cast<const TElDropboxDataStorageFileSystemObject*>(records.Item(i));
    if (!record || !IsListed(*record)) continue;
    // The part below the folder asked for, as displayed; the folder itself is not its own content.
    const std::string& shown = record->PathDisplay;
    if (shown.size() <= base.size() + 1) continue;
    entries.push_back(EntryOf(*record, keyBase + shown.substr(base.size() + 1)));
  }
  return entries;
}

int64_t DropboxService::SizeOf(const std::string&, const std::string& key) {
  const std::string path = DropboxPathOfKey(key);
  // The root is never looked up; it has no size.
  if (path.empty()) return -1;
  try {
    const auto record = dropbox_.AcquireObject(path);
    const auto* file = dynamic_cast<const TElDropboxDataStorageFile*>(record.get());
    return file ? file->RawSize : -1;
  } catch (const EElDropboxServerError& error) {
    if (Answered(error, "path/not_found")) return -1;
    throw;
  }
}

RemoteDetails DropboxService::Details(const std::string&, const std::string& key) {
  RemoteDetails details;
  details.Key = key;
  // The key's own form decides first. The record overrides it only when it turns out to be a
  // folder. A deleted record fills nothing, and lookup errors propagate, unlike in SizeOf.
  details.IsFolder = key.empty() || key.back() == '/';
  const std::string path = DropboxPathOfKey(key);
  if (path.empty()) return details;  // the root has no metadata of its own
  const auto record = dropbox_.AcquireObject(path);
  if (const auto* file = dynamic_cast<const TElDropboxDataStorageFile*>(record.get())) {
    details.Size = file->RawSize;
    details.Modified = file->ServerModified;
    details.Metadata = {{"id", file->ID}, {"rev", file->Rev}, {"path_display", file->PathDisplay}};
  } else if (const auto* folder = dynamic_cast<const TElDropboxDataStorageFolder*>(record.get())) {
    details.IsFolder = true;
    details.Metadata = {{"id", folder->ID}, {"path_display", folder->PathDisplay}};
  }
  return details;
}

// --- Changes

void DropboxService::CreateFolder(const std::string&, const std::string& key) {
  RefuseRoot(key);
  try {
    dropbox_.CreateFolder(DropboxPathOfKey(key));
  } catch (const EElDropboxServerError& error) {
    // An existing folder at that path is a success; other conflicts are rethrown.
    if (!Answered(error, "path/conflict/folder")) throw;
  }
}

void DropboxService::Delete(const std::string&, const std::string& key) {
  RefuseRoot(key);
  dropbox_.Delete(DropboxPathOfKey(key));
}

void DropboxService::Rename(const std::string&, const std::string& key, const std::string& newName) {
  RefuseRoot(key);
  // The new name must be a single path element, never a path.
  if (newName.empty() || newName.find('/') != std::string::npos)
    throw EElDropboxDataStorageError(DropboxMessages::BadParameters, DropboxErrorCodes::BadParameters);
  // The item stays in its parent folder: "Docs/a.txt" renamed to "b.txt" moves to "/Docs/b.txt".
  dropbox_.Move(DropboxPathOfKey(key), DropboxPathOfKey(ParentKey(key) + newName));
}

void DropboxService::Move(const std::string&, const std::string& key, const std::string& targetFolder) {
  RefuseRoot(key);
  // An empty target folder maps to "" and so gives "/name" at the root; "Old/" with "Docs/a.txt"
  // gives "/Old/a.txt".
  dropbox_.Move(DropboxPathOfKey(key), DropboxPathOfKey(targetFolder) + "/" + NameOfKey(key));
}

RemoteQuota DropboxService::Quota() {
  dropbox_.RequestSpaceUsage();
  RemoteQuota quota;
  quota.Used = dropbox_.SpaceUsed;
  // An allocation of zero or less is reported as -1.
  quota.Total = dropbox_.SpaceAllocated > 0 ? dropbox_.SpaceAllocated : -1;
  return quota;
}

// --- Content

void DropboxService::Write(const std::string&, const std::string& key, Stream& source,
                           const TransferProgressFunc& progress) {
  RefuseRoot(key);
  // A key ending in "/" names a folder, and a folder cannot take content.
  if (IsFolderKey(key)) throw EElDropboxDataStorageError(DropboxMessages::BadParameters, DropboxErrorCodes::BadParameters);
  const ProgressForward forward(dropbox_, progress);
  dropbox_.WriteObject(DropboxPathOfKey(key), source);
}

ReadAnswer DropboxService::Read(const std::string&, const std::string& key, Stream& target,
                                const TransferProgressFunc& progress) {
  RefuseRoot(key);
  const ProgressForward forward(dropbox_, progress);
  TElDropboxReadParams read;
  dropbox_.ReadObject(DropboxPathOfKey(key), target, &read);
  // The content hash the service names is its own digest, not an MD5: nothing to check it with.
  ReadAnswer answer;
  answer.AnswerLength = read.ContentLength;
  answer.Size = read.Size;
  return answer;
}

void DropboxService::SetUploadLimit(int64_t bytesPerSecond) {
  // Values of zero or below are stored as 0.
  transport_.OutgoingSpeedLimit = bytesPerSecond > 0 ? bytesPerSecond : 0;
}

void DropboxService::Abort() { dropbox_.Abort(); }

}  // namespace vandrel

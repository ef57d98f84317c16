#pragma once
// The Dropbox client's records: one class per kind of entry the service's metadata names (file,
// folder, deleted entry, and the root, which the service does not describe), filled from the
// metadata JSON; and the parameter records the client's raw operations take.
//
// File and folder records forward their operations to the owning client with their PathLower; a
// deleted entry refuses delete, copy and move without asking the service.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "storage/CustomDataStorageObject.h"
#include "storage/DateCodec.h"

namespace vandrel {

class TElDropboxDataStorage;

struct TElDropboxFolderSharingInfo {
  bool ReadOnly = false;
  std::string ParentSharedFolderID;
  std::string SharedFolderID;
  bool TraverseOnly = false;
  bool NoAccess = false;

  void LoadFromJSON(const nlohmann::json& info);
};

struct TElDropboxMediaInfo {
  int Kind = 0;  // 0 pending, 1 photo, 2 video
  std::int64_t Height = 0, Width = 0;
  double Latitude = 0, Longitude = 0;
  TimePoint TimeTaken{};
  std::int64_t Duration = 0;

  void LoadFromJSON(const nlohmann::json& info);
};

class TElDropboxDataStorageObject : public TElCustomDataStorageObject {
 public:
  explicit TElDropboxDataStorageObject(TElDropboxDataStorage* owner);

  TElDropboxDataStorage* Client() const;
  // Fills the fields from one metadata object; EElDropboxDataStorageError 129060 when a field
  // has the wrong type.
  virtual void LoadFromJSON(const nlohmann::json& metadata);
  virtual void Reset();
  virtual bool IsTag(const std::string& tag) const = 0;

  bool ObjectExists();
  void Refresh();
  virtual void Delete();
  virtual void PermanentlyDelete();
  // Moves the entry to `newPath` (a whole path).
  virtual void Move(const std::string& newPath);
};

class TElDropboxDataStorageFileSystemObject : public TElDropboxDataStorageObject {
 public:
  using TElDropboxDataStorageObject::TElDropboxDataStorageObject;

  void Assign(const TElCustomDataStorageObject& source) override;
  void LoadFromJSON(const nlohmann::json& metadata) override;
  void Reset() override;

  std::string Name;  // also the base ObjectID
  std::string Tag;
  std::string PathLower;  // what every path-based operation on the record uses
  std::string PathDisplay;
  int SearchMatchType = 0;
};

class TElDropboxDataStorageFolder : public TElDropboxDataStorageFileSystemObject {
 public:
  using TElDropboxDataStorageFileSystemObject::TElDropboxDataStorageFileSystemObject;

  void Assign(const TElCustomDataStorageObject& source) override;
  std::unique_ptr<TElCustomDataStorageObject> Clone() const override;
  void LoadFromJSON(const nlohmann::json& metadata) override;
  void Reset() override;
  bool IsTag(const std::string& tag) const override { return tag == "folder"; }

  std::string ID;
  std::string SharedFolderID;
  TElDropboxFolderSharingInfo SharingInfo;
};

// The service's root: "Dropbox" at "/", made without a request.
class TElDropboxDataStorageRootFolder : public TElDropboxDataStorageFolder {
 public:
  explicit TElDropboxDataStorageRootFolder(TElDropboxDataStorage* owner);
  std::unique_ptr<TElCustomDataStorageObject> Clone() const override;
};

class TElDropboxDataStorageFile : public TElDropboxDataStorageFileSystemObject {
 public:
  using TElDropboxDataStorageFileSystemObject::TElDropboxDataStorageFileSystemObject;

  void Assign(const TElCustomDataStorageObject& source) override;
  std::unique_ptr<TElCustomDataStorageObject> Clone() const override;
  void LoadFromJSON(const nlohmann::json& metadata) override;
  void Reset() override;
  bool IsTag(const std::string& tag) const override { return tag == "file"; }

  std::string ID;
  TimePoint ClientModified{};  // the epoch when the service gave none
  TimePoint ServerModified{};
  std::string Rev;
  std::int64_t RawSize = -1;
  TElDropboxMediaInfo MediaInfo;
  TElDropboxFolderSharingInfo SharingInfo;
  bool HasExplicitSharedMembers = false;
};

class TElDropboxDataStorageDeletedObject : public TElDropboxDataStorageFileSystemObject {
 public:
  using TElDropboxDataStorageFileSystemObject::TElDropboxDataStorageFileSystemObject;

  std::unique_ptr<TElCustomDataStorageObject> Clone() const override;
  bool IsTag(const std::string& tag) const override { return tag == "deleted"; }
  void Delete() override;             // 129090
  void PermanentlyDelete() override;  // 129090
  void Move(const std::string& newPath) override;  // 129091
};

// A new record of the kind the metadata's ".tag" names, loaded from it; 129092 for another tag.
std::unique_ptr<TElDropboxDataStorageFileSystemObject> CreateFileSystemObjectFromMetadataJSON(
    TElDropboxDataStorage* owner, const nlohmann::json& metadata);

// --- Parameter records

enum class TElDropboxIdentifierKind { Path = 0, Id = 1, Revision = 2 };

class TElDropboxBaseParams : public DataStorageRecord {
 public:
  std::string Identifier;  // a path ("" or beginning with "/"), an "id:..." or a revision
  TElDropboxIdentifierKind Kind = TElDropboxIdentifierKind::Path;
};

class TElDropboxListParams : public TElDropboxBaseParams {
 public:
  // Called after each page's entries were appended to the target list.
  std::function<void()> OnPage;
  bool Recursive = false;
  int MaxEntries = -1;  // -1: no maximum; tested between pages only
  bool IncludeMediaInfo = false;
  bool IncludeDeleted = false;
  bool IncludeHasExplicitSharedMembers = false;
};

enum class TElDropboxWriteMode { Add = 1, Overwrite = 2, Update = 3 };

// What an upload writes where. Result is filled from the service's answer.
class TElDropboxWriteParams : public DataStorageRecord {
 public:
  std::string Path;  // "/" is put in front when missing
  std::string Rev;   // the revision an update replaces
  bool AutoRename = false;
  bool Mute = false;
  TElDropboxWriteMode WriteMode = TElDropboxWriteMode::Add;
  TimePoint ClientModified{};  // the epoch: now
  std::string ContentType;     // empty: "application/octet-stream"
  TElDropboxDataStorageFile* Result = nullptr;  // not owned; reloaded from the answer when given
};

// What a download reads, and what its answer stated.
class TElDropboxReadParams : public TElDropboxBaseParams {
 public:
  bool ReportProgress = true;
  // Filled by the read.
  std::int64_t ContentLength = -1;  // the length the answer declared for the bytes it carried
  std::int64_t Size = -1;           // the file's whole size, from the metadata of the answer
  std::string Rev;
};

class TElDropboxAcquireParams : public TElDropboxBaseParams {
 public:
  bool IncludeMediaInfo = false;
  bool IncludeDeleted = false;
  bool IncludeHasExplicitSharedMembers = false;
};

}  // namespace vandrel

#pragma once
// The Google Drive client's records: a folder, a file with binary content, or a native document,
// chosen by the file resource's "mimeType" and filled from its JSON; the account information; and
// the parameter records the client's raw operations take.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/CustomDataStorageObject.h"
#include "storage/DateCodec.h"

namespace vandrel {

class TElGoogleDriveDataStorage;

inline constexpr const char* kGoogleDriveFolderMimeType = "application/vnd.google-apps.folder";
inline constexpr const char* kGoogleDriveNativePrefix = "application/vnd.google-apps.";

class TElGoogleDriveDataStorageObject : public TElCustomDataStorageObject {
 public:
  explicit TElGoogleDriveDataStorageObject(TElGoogleDriveDataStorage* owner);

  // The owning client; EElGoogleDriveDataStorageError 129043 when there is none.
  TElGoogleDriveDataStorage& Client() const;

  void Assign(const TElCustomDataStorageObject& source) override;
  std::unique_ptr<TElCustomDataStorageObject> Clone() const override;
  // Fills the fields from a file resource. Fresh (`update` false): the record is reset first, and
  // "kind" must be "drive#file" and "id" present (129069 otherwise). Update: only the keys present
  // overwrite fields.
  virtual void Load(const nlohmann::json& resource, bool update);
  virtual void Reset();

  std::string kind, id, name, mimeType, description;
  std::string webViewLink, iconLink, thumbnailLink, webContentLink, teamDriveId;
  TimePoint createdTime{}, modifiedTime{}, modifiedByMeTime{}, viewedByMeTime{}, sharedWithMeTime{}, trashedTime{};
  bool trashed = false, explicitlyTrashed = false, starred = false, shared = false, viewedByMe = false;
  std::vector<std::string> parents;
  // The single parent when there is exactly one, else empty.
  std::string ParentID() const { return parents.size() == 1 ? parents.front() : std::string(); }
};

class TElGoogleDriveFolder : public TElGoogleDriveDataStorageObject {
 public:
  using TElGoogleDriveDataStorageObject::TElGoogleDriveDataStorageObject;
  std::unique_ptr<TElCustomDataStorageObject> Clone() const override;
};

class TElGoogleDriveCustomFile : public TElGoogleDriveDataStorageObject {
 public:
  using TElGoogleDriveDataStorageObject::TElGoogleDriveDataStorageObject;
};

class TElGoogleDriveFile : public TElGoogleDriveCustomFile {
 public:
  using TElGoogleDriveCustomFile::TElGoogleDriveCustomFile;

  void Assign(const TElCustomDataStorageObject& source) override;
  std::unique_ptr<TElCustomDataStorageObject> Clone() const override;
  // Also empties UploadSessionURL.
  void Load(const nlohmann::json& resource, bool update) override;
  void Reset() override;

  std::string fileExtension, md5Checksum, originalFilename;
  std::int64_t size = 0;
  std::int64_t quotaBytesUsed = 0;
  // The resumable upload session of content not yet stored; empty otherwise.
  std::string UploadSessionURL;
  // Set while UploadSessionURL names a session no content was sent to yet (nothing to ask it).
  bool UploadSessionFresh = false;
};

// A native document: no binary content to read or write.
class TElGoogleDocument : public TElGoogleDriveCustomFile {
 public:
  using TElGoogleDriveCustomFile::TElGoogleDriveCustomFile;
  std::unique_ptr<TElCustomDataStorageObject> Clone() const override;
};

// The record class a file resource's "mimeType" names, loaded fresh (129069 for a resource that is
// not a drive#file with an id).
std::unique_ptr<TElGoogleDriveDataStorageObject> CreateDataObject(TElGoogleDriveDataStorage* owner,
                                                                   const nlohmann::json& resource);

struct TElGoogleDriveUser {
  std::string displayName, permissionId, photoLink, emailAddress;
  bool me = false;
  // 129067 when "kind" is present and not "drive#user".
  void Load(const nlohmann::json& user);
};

struct TElGoogleDriveStorageQuota {
  std::int64_t limit = 0, usage = 0, usageInDrive = 0, usageInDriveTrash = 0;  // 0 when absent
  void Load(const nlohmann::json& quota);
};

struct TElGoogleDriveAccountInfo {
  std::string Name, PermissionID;
  std::int64_t QuotaLimit = 0, QuotaUsage = 0, QuotaUsageInDrive = 0;
  std::int64_t maxUploadSize = 0;
  bool canCreateTeamDrives = false;
  TElGoogleDriveUser User;
  TElGoogleDriveStorageQuota Quota;
  // 129067 "Unexpected object kind: ..." when "kind" is present and not "drive#about".
  void Load(const nlohmann::json& about);
};

class TElGoogleDriveListParams : public DataStorageRecord {
 public:
  std::string Fields;         // empty: every field
  int PageSize = 0;           // 0: every page; otherwise exactly one page of this many
  std::string PageToken;      // the first page to ask for
  std::string NextPageToken;  // out, when PageSize > 0
  std::string Query;          // the "q" expression
  bool IncludeTeamDriveItems = false;
  std::string TeamDriveId;
};

class TElGoogleDriveAcquireParams : public DataStorageRecord {
 public:
  std::string ID;  // empty: the root
  std::string Fields;
};

class TElGoogleDriveCreateParams : public DataStorageRecord {
 public:
  std::string Name, Description, MimeType;
  std::vector<std::string> Parents;
  bool Starred = false;
  bool KeepRevisionForever = false;
  std::unique_ptr<TElGoogleDriveFile> Created;  // out: the caller takes it over
};

}  // namespace vandrel

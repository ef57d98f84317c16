#pragma once
// The OneDrive client's records: drives of the account, drive items (folders and files) and the
// parameter records its raw operations take. Items are filled from the service's JSON drive items;
// which class an item becomes is CreateDataObject's choice (a "folder" or "root" member gives a
// folder, else a "file" member a file, anything else no record).

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "storage/CustomDataStorageObject.h"
#include "storage/DateCodec.h"

namespace vandrel {

enum class TSBOneDriveDrivesUsage { oduNone = 0, oduDefault = 1, oduAll = 2 };
enum class TSBOneDriveDriveType { odtUnknown, odtPersonal, odtBusiness, odtDocumentLibrary };
enum class TSBOneDriveQuotaState { oqsUnknown, oqsNormal, oqsNearing, oqsCritical, oqsExceeded };

// When `document` has "@odata.context", it must equal `expected` ignoring case; else
// "Invalid context specified for the object: ..." (129069).
void CheckODataContext(const nlohmann::json& document, const std::string& expected);

// One drive of the account, from a drive resource.
class TElOneDriveDrive {
 public:
  std::string id, name, description, webUrl;
  TSBOneDriveDriveType driveType = TSBOneDriveDriveType::odtUnknown;
  TSBOneDriveQuotaState state = TSBOneDriveQuotaState::oqsUnknown;
  std::int64_t deleted = 0, remaining = 0, total = 0, used = 0;
  TimePoint createdDateTime{}, lastModifiedDateTime{};
  std::string createdBy, lastModifiedBy, owner;

  // Loads the drive resource after checking its "@odata.context" (when present) against
  // `expectedContext` ignoring case (129069). Every field but the id is reset first; a drive
  // without an id takes the required "id", one that has an id must receive the same (129078).
  void Load(const nlohmann::json& drive, const std::string& expectedContext);
};

class TElOneDriveDataStorageObject : public TElCustomDataStorageObject {
 public:
  using TElCustomDataStorageObject::TElCustomDataStorageObject;

  std::string DriveId;  // the drive of the request that made the record, else its parent's
  std::string name, cTag, eTag, description, webUrl, createdBy, lastModifiedBy, ParentID;
  std::int64_t size = 0;
  TimePoint createdDateTime{}, lastModifiedDateTime{};
  TimePoint fileSystemCreatedDateTime{}, fileSystemLastModifiedDateTime{};
  bool deleted = false;

  const std::string& id() const { return ObjectID; }

  virtual void Reset();
  // With `update` false the record is reset first; then the keys present overwrite fields.
  virtual void Load(const nlohmann::json& item, bool update);
  // A source of another class raises "Cannot assign ..." (129030).
  void Assign(const TElCustomDataStorageObject& source) override;
  std::unique_ptr<TElCustomDataStorageObject> Clone() const override;
  virtual const char* ClassName() const { return "TElOneDriveDataStorageObject"; }

 protected:
  virtual std::unique_ptr<TElOneDriveDataStorageObject> NewOfSameClass() const;
  // Whether `source` is of this record's class or a descendant.
  virtual bool Accepts(const TElCustomDataStorageObject& source) const;
};

class TElOneDriveFolder : public TElOneDriveDataStorageObject {
 public:
  using TElOneDriveDataStorageObject::TElOneDriveDataStorageObject;

  int childCount = 0;
  bool root = false;
  bool specialFolder = false;

  void Reset() override;
  void Load(const nlohmann::json& item, bool update) override;
  void Assign(const TElCustomDataStorageObject& source) override;
  const char* ClassName() const override { return "TElOneDriveFolder"; }

 protected:
  std::unique_ptr<TElOneDriveDataStorageObject> NewOfSameClass() const override;
  bool Accepts(const TElCustomDataStorageObject& source) const override;
};

class TElOneDriveFile : public TElOneDriveDataStorageObject {
 public:
  using TElOneDriveDataStorageObject::TElOneDriveDataStorageObject;

  std::string downloadUrl;       // pre-authenticated; empty after a load without one
  std::string FUploadSessionUrl;  // an upload session not finished yet; not copied by Assign

  void Reset() override;
  void Load(const nlohmann::json& item, bool update) override;
  void Assign(const TElCustomDataStorageObject& source) override;
  const char* ClassName() const override { return "TElOneDriveFile"; }

 protected:
  std::unique_ptr<TElOneDriveDataStorageObject> NewOfSameClass() const override;
  bool Accepts(const TElCustomDataStorageObject& source) const override;
};

// The record class of a drive item, loaded fresh, with `driveId`; none for an item that is neither
// a folder nor a file.
std::unique_ptr<TElOneDriveDataStorageObject> CreateDataObject(TElCustomDataStorage* owner,
                                                              const nlohmann::json& item,
                                                              const std::string& driveId);

// Parameter records. An empty DriveId means the current drive; an ItemId empty or "/" the drive's
// root, one that begins with "/" a path below the root, anything else an item id.
struct TElOneDriveOperationParams : DataStorageRecord {
  std::string DriveId;
  std::string ItemId;
};

struct TElOneDriveListParams : TElOneDriveOperationParams {
  std::string Filter;  // an OData filter expression; empty: none
};

// ItemId is the parent folder.
struct TElOneDriveCreateParams : TElOneDriveOperationParams {
  std::string Name;
  bool ReturnObject = false;
  std::unique_ptr<class TElOneDriveFile> Created;  // the new file's record when ReturnObject
};

}  // namespace vandrel

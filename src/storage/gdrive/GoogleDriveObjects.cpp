/*
 * Builds the Google Drive records from the service's JSON resources. CreateDataObject picks the
 * folder, native document or file class from "mimeType" and loads it fresh, while Load with update
 * true merges only the keys present. The Load* helpers share that present-only rule, and a present
 * key of the wrong type resets its field to the default. Assign copies the base fields and then
 * the file fields, and Clone and Reset are built on it. Account info loads the "about" resource
 * and then copies user and quota values into flat fields.
 */
#include "storage/gdrive/GoogleDriveObjects.h"

#include "storage/gdrive/GoogleDriveDataStorage.h"
#include "storage/gdrive/GoogleDriveErrors.h"

namespace vandrel {
namespace {

[[noreturn]] void Raise(const char* message, int code) { throw EElGoogleDriveDataStorageError(message, code); }

template <class Record>
std::unique_ptr<TElCustomDataStorageObject> CloneOf(const Record& self) {
  // The copy is made without an owner and takes its state from Assign; Record is the static type
  // of the caller, so each override must pass its own class.
  auto copy = std::make_unique<Record>(nullptr);
  copy->Assign(self);
  return copy;
}

// Each Load* sets the field only when the key is present (so an update keeps what is absent).
void LoadString(const nlohmann::json& object, const char* name, std::string& field) {
  const auto found = object.find(name);
  if (found == object.end()) return;
  // A present key that is null or not a string empties the field.
  field = found->is_string() ? found->get<std::string>() : std::string();
}

void LoadBool(const nlohmann::json& object, const char* name, bool& field) {
  const auto found = object.find(name);
  // A present key that is not a boolean sets false.
  if (found != object.end()) field = found->is_boolean() && found->get<bool>();
}

// The service writes 64-bit counts as decimal strings.
void LoadInt(const nlohmann::json& object, const char* name, std::int64_t& field) {
  const auto found = object.find(name);
  if (found == object.end()) return;
  // Zero first, so any other type, unparsable text ("abc") or an out-of-range number leaves 0;
  // stoll takes a leading number, so "12kb" gives 12.
  field = 0;
  if (found->is_number_integer()) {
    field = found->get<std::int64_t>();
  } else if (found->is_string()) {
    try {
      field = std::stoll(found->get<std::string>());
    } catch (const std::exception&) {
      field = 0;
    }
  }
}

void LoadTime(const nlohmann::json& object, const char* name, TimePoint& field) {
  const auto found = object.find(name);
  if (found == object.end()) return;
  // A value that is not a string or does not parse gives the default TimePoint.
  const auto parsed = found->is_string() ? ParseIso8601(found->get<std::string>()) : std::nullopt;
  field = parsed.value_or(TimePoint{});
}

void CheckKind(const nlohmann::json& object, const char* expected) {
  const auto found = object.find("kind");
  if (found == object.end()) return;
  // A missing "kind" is accepted; a non-string kind is compared in serialized form, so 5 becomes
  // "5" and fails.
  const std::string kind = found->is_string() ? found->get<std::string>() : found->dump();
  if (kind != expected)
    throw EElGoogleDriveDataStorageError("Unexpected object kind: \"" + kind + "\"; expected: \"" + expected + "\"",
                                         GoogleDriveErrorCodes::UnexpectedKind);
}

}  // namespace

TElGoogleDriveDataStorageObject::TElGoogleDriveDataStorageObject(TElGoogleDriveDataStorage* owner)
    : TElCustomDataStorageObject(owner) {}

TElGoogleDriveDataStorage& TElGoogleDriveDataStorageObject::Client() const {
  // Null when there is no owner or the owner is another kind of storage.
  auto* client = dynamic_cast<TElGoogleDriveDataStorage*>(Owner());
  if (!client) Raise(GoogleDriveMessages::NoClient, GoogleDriveErrorCodes::NoClient);
  return *client;
}

void TElGoogleDriveDataStorageObject::Assign(const TElCustomDataStorageObject& source) {
  const auto* other = dynamic_cast<const TElGoogleDriveDataStorageObject*>(&source);
  // A source of another record family is rejected before any field changes.
  if (!other) Raise(GoogleDriveMessages::BadParameters, GoogleDriveErrorCodes::BadParameters);
  TElCustomDataStorageObject::Assign(source);
  kind = other->kind;
  id = other->id;
  name = other->name;
  mimeType = other->mimeType;
  description = other->description;
  webViewLink = other->webViewLink;
  iconLink = other->iconLink;
  thumbnailLink = other->thumbnailLink;
  webContentLink = other->webContentLink;
  teamDriveId = other->teamDriveId;
  createdTime = other->createdTime;
  modifiedTime = other->modifiedTime;
  modifiedByMeTime = other->modifiedByMeTime;
  viewedByMeTime = other->viewedByMeTime;
  sharedWithMeTime = other->sharedWithMeTime;
  trashedTime = other->trashedTime;
  trashed = other->trashed;
  explicitlyTrashed = other->explicitlyTrashed;
  starred = other->starred;
  shared = other->shared;
  viewedByMe = other->viewedByMe;
  parents = other->parents;
}

std::unique_ptr<TElCustomDataStorageObject> TElGoogleDriveDataStorageObject::Clone() const { return CloneOf(*this); }

void TElGoogleDriveDataStorageObject::Reset() {
  // An ownerless default record supplies the empty values; for a file, virtual dispatch reaches
  // TElGoogleDriveFile::Assign, whose cast fails on this base record, so only the base fields are
  // copied.
  const TElGoogleDriveDataStorageObject empty(nullptr);
  TElCustomDataStorage* owner = Owner();
  Assign(empty);
  // The owner is saved and set back so the record stays with its client after taking state from an
  // ownerless record.
  SetOwner(owner);
}

void TElGoogleDriveDataStorageObject::Load(const nlohmann::json& resource, bool update) {
  if (!resource.is_object()) Raise(GoogleDriveMessages::InvalidAnswer, GoogleDriveErrorCodes::InvalidAnswer);
  if (!update) {
    // Reset before the checks, so a rejected fresh load leaves an empty record.
    Reset();
    const auto foundKind = resource.find("kind");
    const auto foundId = resource.find("id");
    // A fresh load needs "kind" equal to "drive#file" and a non-empty string "id".
    if (foundKind == resource.end() || *foundKind != "drive#file" || foundId == resource.end() ||
        !foundId->is_string() || foundId->get<std::string>().empty())
      Raise(GoogleDriveMessages::InvalidAnswer, GoogleDriveErrorCodes::InvalidAnswer);
  }
  LoadString(resource, "kind", kind);
  LoadString(resource, "id", id);
  // ObjectID follows id on every load; an update without "id" keeps the current value.
  ObjectID = id;
  LoadString(resource, "name", name);
  LoadString(resource, "mimeType", mimeType);
  LoadString(resource, "description", description);
  LoadString(resource, "webViewLink", webViewLink);
  LoadString(resource, "iconLink", iconLink);
  LoadString(resource, "thumbnailLink", thumbnailLink);
  LoadString(resource, "webContentLink", webContentLink);
  LoadString(resource, "teamDriveId", teamDriveId);
  LoadTime(resource, "createdTime", createdTime);
  LoadTime(resource, "modifiedTime", modifiedTime);
  LoadTime(resource, "modifiedByMeTime", modifiedByMeTime);
  LoadTime(resource, "viewedByMeTime", viewedByMeTime);
  LoadTime(resource, "sharedWithMeTime", sharedWithMeTime);
  LoadTime(resource, "trashedTime", trashedTime);
  LoadBool(resource, "trashed", trashed);
  LoadBool(resource, "explicitlyTrashed", explicitlyTrashed);
  LoadBool(resource, "starred", starred);
  LoadBool(resource, "shared", shared);
  LoadBool(resource, "viewedByMe", viewedByMe);
  // A present "parents" replaces the list: strings are kept, other entries dropped, and a
  // non-array value empties it.
  if (const auto found = resource.find("parents"); found != resource.end()) {
    parents.clear();
    if (found->is_array())
      for (const nlohmann::json& parent : *found)
        if (parent.is_string()) parents.push_back(parent.get<std::string>());
  }
}

std::unique_ptr<TElCustomDataStorageObject> TElGoogleDriveFolder::Clone() const { return CloneOf(*this); }

std::unique_ptr<TElCustomDataStorageObject> TElGoogleDocument::Clone() const { return CloneOf(*this); }

void TElGoogleDriveFile::Assign(const TElCustomDataStorageObject& source) {
  TElGoogleDriveDataStorageObject::Assign(source);
  // A source that is not a file, such as the empty record in Reset, leaves the file fields
  // unchanged here.
  if (const auto* other = dynamic_cast<const TElGoogleDriveFile*>(&source)) {
    fileExtension = other->fileExtension;
    md5Checksum = other->md5Checksum;
    originalFilename = other->originalFilename;
    size = other->size;
    quotaBytesUsed = other->quotaBytesUsed;
    UploadSessionURL = other->UploadSessionURL;
    UploadSessionFresh = other->UploadSessionFresh;
  }
}

std::unique_ptr<TElCustomDataStorageObject> TElGoogleDriveFile::Clone() const { return CloneOf(*this); }

void TElGoogleDriveFile::Reset() {
  TElGoogleDriveDataStorageObject::Reset();
  fileExtension.clear();
  md5Checksum.clear();
  originalFilename.clear();
  size = 0;
  quotaBytesUsed = 0;
  UploadSessionURL.clear();
  UploadSessionFresh = false;
}

void TElGoogleDriveFile::Load(const nlohmann::json& resource, bool update) {
  TElGoogleDriveDataStorageObject::Load(resource, update);
  LoadString(resource, "fileExtension", fileExtension);
  LoadString(resource, "md5Checksum", md5Checksum);
  LoadString(resource, "originalFilename", originalFilename);
  LoadInt(resource, "size", size);
  LoadInt(resource, "quotaBytesUsed", quotaBytesUsed);
  // Every load, updates included, drops the upload session state.
  UploadSessionURL.clear();
  UploadSessionFresh = false;
}

// Order of choice: the exact folder type, then any other type with the native prefix
// ("application/vnd.google-apps.document" gives TElGoogleDocument), else a file; a missing type or
// non-object resource gives a file, whose Load then raises InvalidAnswer for the non-object.
std::unique_ptr<TElGoogleDriveDataStorageObject> CreateDataObject(TElGoogleDriveDataStorage* owner,
                                                                   const nlohmann::json& resource) {
  std::string type;
  if (resource.is_object()) LoadString(resource, "mimeType", type);
  std::unique_ptr<TElGoogleDriveDataStorageObject> record;
  if (type == kGoogleDriveFolderMimeType) {
    record = std::make_unique<TElGoogleDriveFolder>(owner);
  } else if (type.rfind(kGoogleDriveNativePrefix, 0) == 0) {
    record = std::make_unique<TElGoogleDocument>(owner);
  } else {
    record = std::make_unique<TElGoogleDriveFile>(owner);
  }
  record->Load(resource, false);
  return record;
}

void TElGoogleDriveUser::Load(const nlohmann::json& user) {
  CheckKind(user, "drive#user");
  LoadString(user, "displayName", displayName);
  LoadString(user, "permissionId", permissionId);
  LoadString(user, "photoLink", photoLink);
  LoadString(user, "emailAddress", emailAddress);
  LoadBool(user, "me", me);
}

void TElGoogleDriveStorageQuota::Load(const nlohmann::json& quota) {
  *this = {};
  LoadInt(quota, "limit", limit);
  LoadInt(quota, "usage", usage);
  LoadInt(quota, "usageInDrive", usageInDrive);
  LoadInt(quota, "usageInDriveTrash", usageInDriveTrash);
}

void TElGoogleDriveAccountInfo::Load(const nlohmann::json& about) {
  *this = {};
  if (!about.is_object()) Raise(GoogleDriveMessages::InvalidAnswer, GoogleDriveErrorCodes::InvalidAnswer);
  CheckKind(about, "drive#about");
  if (const auto quota = about.find("storageQuota"); quota != about.end() && quota->is_object()) Quota.Load(*quota);
  if (const auto user = about.find("user"); user != about.end() && user->is_object()) User.Load(*user);
  LoadInt(about, "maxUploadSize", maxUploadSize);
  LoadBool(about, "canCreateTeamDrives", canCreateTeamDrives);
  // Copied after the sub-loads so the flat fields match User and Quota.
  Name = User.displayName;
  PermissionID = User.permissionId;
  QuotaLimit = Quota.limit;
  QuotaUsage = Quota.usage;
  QuotaUsageInDrive = Quota.usageInDrive;
}

}  // namespace vandrel

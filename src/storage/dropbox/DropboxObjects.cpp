/*
 * Turns the service's metadata JSON into record objects and lets those records act on the service.
 * CreateFileSystemObjectFromMetadataJSON picks the record class by the ".tag" member and has the
 * record load itself; members are read through Take, whose type errors become "Invalid JSON
 * response" there. The records hold no connection of their own: Refresh, Delete, Move and
 * ObjectExists go to the owning TElDropboxDataStorage. Assign and Clone copy fields only between
 * records of the same class.
 */
#include "storage/dropbox/DropboxObjects.h"

#include "storage/dropbox/DropboxDataStorage.h"
#include "storage/dropbox/DropboxErrors.h"

namespace vandrel {
namespace {

[[noreturn]] void RaiseBadParameters() {
  throw EElDropboxDataStorageError(DropboxMessages::BadParameters, DropboxErrorCodes::BadParameters);
}

// Members of the metadata JSON; a member of another type than the field's is a reading error
// (nlohmann's type_error), which the callers turn into "Invalid JSON response".
template <class T>
void Take(const nlohmann::json& object, const char* name, T& field) {
  // A missing or JSON null member leaves `field` untouched, so whatever value the caller set
  // before stays.
  if (const auto found = object.find(name); found != object.end() && !found->is_null()) field = found->get<T>();
}

void TakeTime(const nlohmann::json& object, const char* name, TimePoint& field) {
  std::string text;
  Take(object, name, text);
  // A missing, empty or unparsable time gives the epoch, TimePoint{}, rather than an error.
  field = text.empty() ? TimePoint{} : ParseIso8601(text).value_or(TimePoint{});
}

template <class Record>
const Record& SameClass(const TElCustomDataStorageObject& source) {
  // A source of another class, a base-class record included, raises Bad parameters; a class
  // derived from Record passes, so a root folder can be assigned to a folder.
  const auto* record = dynamic_cast<const Record*>(&source);
  if (!record) RaiseBadParameters();
  return *record;
}

// A new record of the same class as `self`, with the same owner and fields.
template <class Record>
std::unique_ptr<TElCustomDataStorageObject> CloneOf(const Record& self) {
  auto copy = std::make_unique<Record>(dynamic_cast<TElDropboxDataStorage*>(self.Owner()));
  copy->Assign(self);
  return copy;
}

}  // namespace

void TElDropboxFolderSharingInfo::LoadFromJSON(const nlohmann::json& info) {
  *this = {};
  // Reset to defaults first, so a non-object leaves every field at its default.
  if (!info.is_object()) return;
  Take(info, "read_only", ReadOnly);
  Take(info, "parent_shared_folder_id", ParentSharedFolderID);
  Take(info, "shared_folder_id", SharedFolderID);
  Take(info, "traverse_only", TraverseOnly);
  Take(info, "no_access", NoAccess);
}

void TElDropboxMediaInfo::LoadFromJSON(const nlohmann::json& info) {
  *this = {};
  if (!info.is_object()) return;
  // While the service reports "pending", the record keeps its defaults.
  if (info.contains("pending")) return;
  // The values sit under "metadata" when that member is present, else directly in the object.
  const nlohmann::json& media = info.contains("metadata") ? info["metadata"] : info;
  Take(media, "duration", Duration);
  // Kind is 2 once a non-zero duration was read, else 1.
  Kind = Duration != 0 ? 2 : 1;
  // Dimensions and location are read only when they are objects; otherwise those fields keep their
  // defaults.
  if (const auto d = media.find("dimensions"); d != media.end() && d->is_object()) {
    Take(*d, "height", Height);
    Take(*d, "width", Width);
  }
  if (const auto l = media.find("location"); l != media.end() && l->is_object()) {
    Take(*l, "latitude", Latitude);
    Take(*l, "longitude", Longitude);
  }
  TakeTime(media, "time_taken", TimeTaken);
}

TElDropboxDataStorageObject::TElDropboxDataStorageObject(TElDropboxDataStorage* owner)
    : TElCustomDataStorageObject(owner) {}

TElDropboxDataStorage* TElDropboxDataStorageObject::Client() const {
  // Every operation of a record goes through this, so a record whose owner is not a
  // TElDropboxDataStorage raises Bad parameters instead of acting.
  auto* client = dynamic_cast<TElDropboxDataStorage*>(Owner());
  if (!client) RaiseBadParameters();
  return client;
}

void TElDropboxDataStorageObject::LoadFromJSON(const nlohmann::json&) {}
void TElDropboxDataStorageObject::Reset() {}

bool TElDropboxDataStorageObject::ObjectExists() {
  const auto* self = dynamic_cast<const TElDropboxDataStorageFileSystemObject*>(this);
  // A record that is not a file-system object asks about an empty path.
  return Client()->ObjectExists(self ? self->PathLower : std::string());
}

void TElDropboxDataStorageObject::Refresh() { Client()->RefreshObject(*this); }

void TElDropboxDataStorageObject::Delete() {
  // The reference cast throws std::bad_cast for a record that is not a file-system object; the
  // service is addressed by the lower-case path.
  Client()->Delete(dynamic_cast<const TElDropboxDataStorageFileSystemObject&>(*this).PathLower);
}

void TElDropboxDataStorageObject::PermanentlyDelete() {
  Client()->PermanentlyDelete(dynamic_cast<const TElDropboxDataStorageFileSystemObject&>(*this).PathLower);
}

void TElDropboxDataStorageObject::Move(const std::string& newPath) {
  // A folder is reloaded from the answer; a file keeps its old fields.
  if (dynamic_cast<TElDropboxDataStorageFolder*>(this)) {
    Client()->Move(*this, newPath);
  } else {
    Client()->Move(dynamic_cast<const TElDropboxDataStorageFileSystemObject&>(*this).PathLower, newPath);
  }
}

void TElDropboxDataStorageFileSystemObject::Assign(const TElCustomDataStorageObject& source) {
  const auto& other = SameClass<TElDropboxDataStorageFileSystemObject>(source);
  // Base fields are copied only after the class check passed, so a mismatched source changes
  // nothing.
  TElCustomDataStorageObject::Assign(source);
  Name = other.Name;
  Tag = other.Tag;
  PathLower = other.PathLower;
  PathDisplay = other.PathDisplay;
  SearchMatchType = other.SearchMatchType;
}

void TElDropboxDataStorageFileSystemObject::LoadFromJSON(const nlohmann::json& metadata) {
  // Cleared first so name and path members the metadata lacks end empty instead of keeping an
  // earlier load's values.
  Reset();
  Take(metadata, ".tag", Tag);
  Take(metadata, "name", Name);
  Take(metadata, "path_lower", PathLower);
  Take(metadata, "path_display", PathDisplay);
  // ObjectID is the entry's name, not its path or its "id" member.
  ObjectID = Name;
}

void TElDropboxDataStorageFileSystemObject::Reset() {
  Name.clear();
  Tag.clear();
  PathLower.clear();
  PathDisplay.clear();
  SearchMatchType = 0;
  ObjectID.clear();
}

void TElDropboxDataStorageFolder::Assign(const TElCustomDataStorageObject& source) {
  const auto& other = SameClass<TElDropboxDataStorageFolder>(source);
  TElDropboxDataStorageFileSystemObject::Assign(source);
  ID = other.ID;
  SharedFolderID = other.SharedFolderID;
  SharingInfo = other.SharingInfo;
}

std::unique_ptr<TElCustomDataStorageObject> TElDropboxDataStorageFolder::Clone() const { return CloneOf(*this); }

void TElDropboxDataStorageFolder::LoadFromJSON(const nlohmann::json& metadata) {
  TElDropboxDataStorageFileSystemObject::LoadFromJSON(metadata);
  Take(metadata, "id", ID);
  Take(metadata, "shared_folder_id", SharedFolderID);
  // Sharing info is replaced only when the member is present.
  if (metadata.contains("sharing_info")) SharingInfo.LoadFromJSON(metadata["sharing_info"]);
}

void TElDropboxDataStorageFolder::Reset() {
  TElDropboxDataStorageFileSystemObject::Reset();
  ID.clear();
  SharedFolderID.clear();
  SharingInfo = {};
}

TElDropboxDataStorageRootFolder::TElDropboxDataStorageRootFolder(TElDropboxDataStorage* owner)
    : TElDropboxDataStorageFolder(owner) {
  // The root has no metadata of its own: fixed name and ObjectID "Dropbox", tag "folder", and "/"
  // as both lower-case and display path.
  Name = ObjectID = "Dropbox";
  Tag = "folder";
  PathLower = PathDisplay = "/";
}

std::unique_ptr<TElCustomDataStorageObject> TElDropboxDataStorageRootFolder::Clone() const { return CloneOf(*this); }

void TElDropboxDataStorageFile::Assign(const TElCustomDataStorageObject& source) {
  const auto& other = SameClass<TElDropboxDataStorageFile>(source);
  TElDropboxDataStorageFileSystemObject::Assign(source);
  ID = other.ID;
  ClientModified = other.ClientModified;
  ServerModified = other.ServerModified;
  Rev = other.Rev;
  RawSize = other.RawSize;
  MediaInfo = other.MediaInfo;
  SharingInfo = other.SharingInfo;
  HasExplicitSharedMembers = other.HasExplicitSharedMembers;
}

std::unique_ptr<TElCustomDataStorageObject> TElDropboxDataStorageFile::Clone() const { return CloneOf(*this); }

void TElDropboxDataStorageFile::LoadFromJSON(const nlohmann::json& metadata) {
  TElDropboxDataStorageFileSystemObject::LoadFromJSON(metadata);
  Take(metadata, "id", ID);
  TakeTime(metadata, "client_modified", ClientModified);
  TakeTime(metadata, "server_modified", ServerModified);
  Take(metadata, "rev", Rev);
  Take(metadata, "size", RawSize);
  if (metadata.contains("media_info")) MediaInfo.LoadFromJSON(metadata["media_info"]);
  if (metadata.contains("sharing_info")) SharingInfo.LoadFromJSON(metadata["sharing_info"]);
  Take(metadata, "has_explicit_shared_members", HasExplicitSharedMembers);
}

void TElDropboxDataStorageFile::Reset() {
  TElDropboxDataStorageFileSystemObject::Reset();
  ID.clear();
  ClientModified = ServerModified = TimePoint{};
  Rev.clear();
  // -1 rather than 0, so a cleared record is told apart from a zero-byte file.
  RawSize = -1;
  MediaInfo = {};
  SharingInfo = {};
  HasExplicitSharedMembers = false;
}

std::unique_ptr<TElCustomDataStorageObject> TElDropboxDataStorageDeletedObject::Clone() const { return CloneOf(*this); }

void TElDropboxDataStorageDeletedObject::Delete() {
  // A deleted entry cannot be deleted again; PermanentlyDelete raises the same error through this.
  throw EElDropboxDataStorageError(DropboxMessages::CannotDeleteDeleted, DropboxErrorCodes::CannotDeleteDeleted);
}

void TElDropboxDataStorageDeletedObject::PermanentlyDelete() { Delete(); }

void TElDropboxDataStorageDeletedObject::Move(const std::string&) {
  // Moving a deleted entry raises Cannot copy a deleted object (129091).
  throw EElDropboxDataStorageError(DropboxMessages::CannotCopyDeleted, DropboxErrorCodes::CannotCopyDeleted);
}

std::unique_ptr<TElDropboxDataStorageFileSystemObject> CreateFileSystemObjectFromMetadataJSON(
    TElDropboxDataStorage* owner, const nlohmann::json& metadata) {
  // A non-object, a missing ".tag" or a non-string one leaves the tag empty, which falls to the
  // Unsupported object type error (129092) below.
  const auto tag = metadata.is_object() && metadata.contains(".tag") && metadata[".tag"].is_string()
                       ? metadata[".tag"].get<std::string>()
                       : std::string();
  std::unique_ptr<TElDropboxDataStorageFileSystemObject> record;
  if (tag == "file") {
    record = std::make_unique<TElDropboxDataStorageFile>(owner);
  } else if (tag == "folder") {
    record = std::make_unique<TElDropboxDataStorageFolder>(owner);
  } else if (tag == "deleted") {
    record = std::make_unique<TElDropboxDataStorageDeletedObject>(owner);
  } else {
    throw EElDropboxDataStorageError(DropboxMessages::UnsupportedObjectType, DropboxErrorCodes::UnsupportedObjectType);
  }
  try {
    // For {".tag": "file", "size": "12"} the string size cannot be read into the numeric RawSize,
    // nlohmann throws type_error, and the caller gets Invalid JSON response (129060) with the
    // library's text as detail.
    record->LoadFromJSON(metadata);
  } catch (const nlohmann::json::exception& error) {
    throw EElDropboxDataStorageError(WithDetail(DropboxMessages::InvalidJson, error.what()),
                                     DropboxErrorCodes::InvalidJson);
  }
  return record;
}

}  // namespace vandrel

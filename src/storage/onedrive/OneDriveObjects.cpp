/*
 * Fills the OneDrive drive and item records from the service's JSON and copies records between
 * each other. The Take helpers each read one member and leave the field untouched when the member
 * is absent, which lets Load run in update mode over an existing record. Load in the item classes
 * runs base first, then adds the members of its own class, and Reset, Assign, Accepts and
 * NewOfSameClass follow the same virtual chain. CreateDataObject picks the class from the item's
 * members, sets DriveId and then loads, so that order decides which drive the record keeps.
 */
#include "storage/onedrive/OneDriveObjects.h"

#include <charconv>

#include "storage/PercentEncoding.h"
#include "storage/onedrive/OneDriveErrors.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

// A pointer into `object` (null when absent) lets each helper tell "absent" from "present with the
// wrong type".
const nlohmann::json* Member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

void TakeString(const nlohmann::json& object, const char* name, std::string& field) {
  if (const auto* value = Member(object, name); value && value->is_string()) field = value->get<std::string>();
}

// The URL is stored percent-decoded, not in the form the service sent.
void TakeUrl(const nlohmann::json& object, const char* name, std::string& field) {
  if (const auto* value = Member(object, name); value && value->is_string()) field = PercentDecode(value->get<std::string>());
}

// Unlike the other helpers, a present value that is not a string or does not parse as ISO 8601
// resets the field to the zero TimePoint instead of keeping the old value.
void TakeTime(const nlohmann::json& object, const char* name, TimePoint& field) {
  const auto* value = Member(object, name);
  if (!value) return;
  const auto parsed = value->is_string() ? ParseIso8601(value->get<std::string>()) : std::nullopt;
  field = parsed.value_or(TimePoint{});
}

// A 64-bit count given as a number or as its text; left unchanged when it cannot be read.
void TakeCount(const nlohmann::json& object, const char* name, std::int64_t& field) {
  const auto* value = Member(object, name);
  if (!value) return;
  if (value->is_number_integer()) {
    field = value->get<std::int64_t>();
  } else if (value->is_string()) {
    const std::string text = value->get<std::string>();
    std::int64_t parsed = 0;
    // The whole text must be digits: "42" sets 42, but "42x" or "" fails this check and leaves the
    // field unchanged.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error == std::errc() && end == text.data() + text.size()) field = parsed;
  }
}

// The "displayName" of the "user" inside `name` ({"user": {"displayName": ...}}).
void TakeUser(const nlohmann::json& object, const char* name, std::string& field) {
  // Missing levels or non-object levels leave the field unchanged.
  const auto* identity = Member(object, name);
  if (!identity || !identity->is_object()) return;
  if (const auto* user = Member(*identity, "user"); user && user->is_object()) TakeString(*user, "displayName", field);
}

// The required "id": taken by a record without one, the same one expected otherwise.
void TakeId(const nlohmann::json& object, std::string& field) {
  const auto* value = Member(object, "id");
  // An empty field means a fresh record: at() throws when "id" is missing and get throws when it
  // is not a string, so a record can never be loaded without an id.
  if (field.empty()) {
    field = object.at("id").get<std::string>();
    return;
  }
  // A record that already has an id accepts an item without "id", but rejects a different or
  // non-string one, so an update cannot switch the record to another item.
  if (value && (!value->is_string() || value->get<std::string>() != field))
    throw EElOneDriveDataStorageError(OneDriveMessages::InvalidObjectIdentifier,
                                      OneDriveErrorCodes::InvalidObjectIdentifier);
}

// Absent key keeps `current`; a present key matching none of `names` ignoring case, including a
// non-string one read as "", gives `unknown`. For example "Business" gives odtBusiness.
template <typename Enum>
Enum EnumOf(const nlohmann::json& object, const char* name, Enum current,
            std::initializer_list<std::pair<const char*, Enum>> names, Enum unknown) {
  const auto* value = Member(object, name);
  if (!value) return current;
  const std::string text = value->is_string() ? value->get<std::string>() : std::string();
  for (const auto& [each, result] : names)
    if (EqualsIgnoreCase(text, each)) return result;
  return unknown;
}

}  // namespace

void CheckODataContext(const nlohmann::json& document, const std::string& expected) {
  const auto* context = Member(document, "@odata.context");
  if (!context) return;
  // A non-string context is dumped as JSON text so that the error message can still show what was
  // received.
  const std::string received = context->is_string() ? context->get<std::string>() : context->dump();
  if (!EqualsIgnoreCase(received, expected)) throw InvalidContextError(received, expected);
}

void TElOneDriveDrive::Load(const nlohmann::json& drive, const std::string& expectedContext) {
  CheckODataContext(drive, expectedContext);
  // The reset below would clear the id, so it is saved and restored first, which makes TakeId
  // check the incoming id against it.
  std::string keep = id;
  *this = TElOneDriveDrive();
  id = std::move(keep);
  TakeId(drive, id);
  TakeString(drive, "name", name);
  TakeString(drive, "description", description);
  TakeUrl(drive, "webUrl", webUrl);
  driveType = EnumOf(drive, "driveType", driveType,
                     {{"personal", TSBOneDriveDriveType::odtPersonal},
                      {"business", TSBOneDriveDriveType::odtBusiness},
                      {"documentLibrary", TSBOneDriveDriveType::odtDocumentLibrary}},
                     TSBOneDriveDriveType::odtUnknown);
  // The quota members are read only when "quota" is an object; otherwise state and the counts keep
  // their reset values.
  if (const auto* quota = Member(drive, "quota"); quota && quota->is_object()) {
    state = EnumOf(*quota, "state", state,
                   {{"normal", TSBOneDriveQuotaState::oqsNormal},
                    {"nearing", TSBOneDriveQuotaState::oqsNearing},
                    {"critical", TSBOneDriveQuotaState::oqsCritical},
                    {"exceeded", TSBOneDriveQuotaState::oqsExceeded}},
                   TSBOneDriveQuotaState::oqsUnknown);
    TakeCount(*quota, "deleted", deleted);
    TakeCount(*quota, "remaining", remaining);
    TakeCount(*quota, "total", total);
    TakeCount(*quota, "used", used);
  }
  TakeTime(drive, "createdDateTime", createdDateTime);
  TakeTime(drive, "lastModifiedDateTime", lastModifiedDateTime);
  TakeUser(drive, "createdBy", createdBy);
  TakeUser(drive, "lastModifiedBy", lastModifiedBy);
  TakeUser(drive, "owner", owner);
}

// --- Items

void TElOneDriveDataStorageObject::Reset() {
  // ObjectID is never cleared here, so a reset record still expects the same id on its next Load;
  // DriveId is saved and restored to survive the clearing.
  const std::string drive = DriveId;
  name.clear();
  cTag.clear();
  eTag.clear();
  description.clear();
  webUrl.clear();
  createdBy.clear();
  lastModifiedBy.clear();
  ParentID.clear();
  size = 0;
  createdDateTime = lastModifiedDateTime = fileSystemCreatedDateTime = fileSystemLastModifiedDateTime = {};
  deleted = false;
  DriveId = drive;
}

void TElOneDriveDataStorageObject::Load(const nlohmann::json& item, bool update) {
  // In update mode nothing is reset, so members missing from `item` keep their earlier values.
  if (!update) Reset();
  TakeId(item, ObjectID);
  TakeString(item, "name", name);
  TakeString(item, "cTag", cTag);
  TakeString(item, "eTag", eTag);
  TakeString(item, "description", description);
  TakeCount(item, "size", size);
  TakeUrl(item, "webUrl", webUrl);
  TakeTime(item, "createdDateTime", createdDateTime);
  TakeTime(item, "lastModifiedDateTime", lastModifiedDateTime);
  TakeUser(item, "createdBy", createdBy);
  TakeUser(item, "lastModifiedBy", lastModifiedBy);
  if (const auto* parent = Member(item, "parentReference"); parent && parent->is_object()) {
    // A present parent reference always replaces ParentID, so a reference without an id leaves it
    // empty rather than stale.
    ParentID.clear();
    TakeString(*parent, "id", ParentID);
    // A DriveId set before loading (by CreateDataObject or Clone) wins over the parent's driveId.
    if (DriveId.empty()) TakeString(*parent, "driveId", DriveId);
  }
  if (const auto* times = Member(item, "fileSystemInfo"); times && times->is_object()) {
    TakeTime(*times, "createdDateTime", fileSystemCreatedDateTime);
    TakeTime(*times, "lastModifiedDateTime", fileSystemLastModifiedDateTime);
  }
  // Only the presence of the "deleted" member counts; its value is never read.
  deleted = item.contains("deleted");
}

bool TElOneDriveDataStorageObject::Accepts(const TElCustomDataStorageObject& source) const {
  return dynamic_cast<const TElOneDriveDataStorageObject*>(&source) != nullptr;
}

void TElOneDriveDataStorageObject::Assign(const TElCustomDataStorageObject& source) {
  // Accepts is virtual, so a folder's Assign, running through here, rejects a file source; that
  // check is what makes the static_casts in the derived Assign methods valid.
  if (!Accepts(source)) {
    const auto* other = dynamic_cast<const TElOneDriveDataStorageObject*>(&source);
    // A OneDrive record of the wrong class is named by its own class; any other source is named by
    // the generic base name.
    throw CannotAssignError(other ? other->ClassName() : "TElCustomDataStorageObject", ClassName());
  }
  // The base copy runs first so the base fields, ObjectID among them, are set before the OneDrive
  // fields.
  TElCustomDataStorageObject::Assign(source);
  const auto& from = static_cast<const TElOneDriveDataStorageObject&>(source);
  DriveId = from.DriveId;
  name = from.name;
  cTag = from.cTag;
  eTag = from.eTag;
  description = from.description;
  webUrl = from.webUrl;
  createdBy = from.createdBy;
  lastModifiedBy = from.lastModifiedBy;
  ParentID = from.ParentID;
  size = from.size;
  createdDateTime = from.createdDateTime;
  lastModifiedDateTime = from.lastModifiedDateTime;
  fileSystemCreatedDateTime = from.fileSystemCreatedDateTime;
  fileSystemLastModifiedDateTime = from.fileSystemLastModifiedDateTime;
  deleted = from.deleted;
}

std::unique_ptr<TElOneDriveDataStorageObject> TElOneDriveDataStorageObject::NewOfSameClass() const {
  return std::make_unique<TElOneDriveDataStorageObject>(Owner());
}

std::unique_ptr<TElCustomDataStorageObject> TElOneDriveDataStorageObject::Clone() const {
  // NewOfSameClass is virtual, so the copy has the same class as this record and Assign passes its
  // Accepts check.
  auto copy = NewOfSameClass();
  copy->DriveId = DriveId;
  copy->Assign(*this);
  return copy;
}

void TElOneDriveFolder::Reset() {
  TElOneDriveDataStorageObject::Reset();
  childCount = 0;
  root = specialFolder = false;
}

void TElOneDriveFolder::Load(const nlohmann::json& item, bool update) {
  TElOneDriveDataStorageObject::Load(item, update);
  // childCount changes only when "folder" is an object holding an integer "childCount"; otherwise
  // the old or reset value stays.
  if (const auto* folder = Member(item, "folder"); folder && folder->is_object()) {
    if (const auto* count = Member(*folder, "childCount"); count && count->is_number_integer())
      childCount = count->get<int>();
  }
  // Both flags follow only the presence of their members and are recomputed on every load, update
  // or not.
  root = item.contains("root");
  specialFolder = item.contains("specialFolder");
}

void TElOneDriveFolder::Assign(const TElCustomDataStorageObject& source) {
  TElOneDriveDataStorageObject::Assign(source);
  const auto& from = static_cast<const TElOneDriveFolder&>(source);
  childCount = from.childCount;
  root = from.root;
  specialFolder = from.specialFolder;
}

std::unique_ptr<TElOneDriveDataStorageObject> TElOneDriveFolder::NewOfSameClass() const {
  return std::make_unique<TElOneDriveFolder>(Owner());
}

bool TElOneDriveFolder::Accepts(const TElCustomDataStorageObject& source) const {
  return dynamic_cast<const TElOneDriveFolder*>(&source) != nullptr;
}

void TElOneDriveFile::Reset() {
  TElOneDriveDataStorageObject::Reset();
  downloadUrl.clear();
}

void TElOneDriveFile::Load(const nlohmann::json& item, bool update) {
  TElOneDriveDataStorageObject::Load(item, update);
  // Cleared even in update mode, so a download URL from an earlier load is never kept once the
  // item comes back without one.
  downloadUrl.clear();
  TakeString(item, "@microsoft.graph.downloadUrl", downloadUrl);
}

void TElOneDriveFile::Assign(const TElCustomDataStorageObject& source) {
  TElOneDriveDataStorageObject::Assign(source);
  downloadUrl = static_cast<const TElOneDriveFile&>(source).downloadUrl;
}

std::unique_ptr<TElOneDriveDataStorageObject> TElOneDriveFile::NewOfSameClass() const {
  return std::make_unique<TElOneDriveFile>(Owner());
}

bool TElOneDriveFile::Accepts(const TElCustomDataStorageObject& source) const {
  return dynamic_cast<const TElOneDriveFile*>(&source) != nullptr;
}

std::unique_ptr<TElOneDriveDataStorageObject> CreateDataObject(TElCustomDataStorage* owner,
                                                              const nlohmann::json& item,
                                                              const std::string& driveId) {
  if (!item.is_object()) return nullptr;
  std::unique_ptr<TElOneDriveDataStorageObject> record;
  // "folder" and "root" are tested before "file", so an item carrying both kinds of member becomes
  // a folder, and a root without "folder" is still a folder.
  if (item.contains("folder") || item.contains("root")) {
    record = std::make_unique<TElOneDriveFolder>(owner);
  } else if (item.contains("file")) {
    record = std::make_unique<TElOneDriveFile>(owner);
  } else {
    return nullptr;
  }
  // Set before Load so the parent reference's driveId is taken only when `driveId` is empty.
  record->DriveId = driveId;
  record->Load(item, false);
  return record;
}

}  // namespace vandrel

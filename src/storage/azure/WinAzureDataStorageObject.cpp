/*
 * Implements copying, cloning and resetting of the blob record, and adding to the container list.
 * Clone builds a fresh record with the same owner and container and leaves the field copying to
 * Assign. A field added to the record must therefore be copied in Assign and cleared in Reset, or
 * clones and reused records will disagree.
 */
#include "storage/azure/WinAzureDataStorageObject.h"

#include <stdexcept>

#include "storage/azure/WinAzureDataStorageError.h"

namespace vandrel {

TElWinAzureDataStorageObject::TElWinAzureDataStorageObject(TElCustomDataStorage* owner, std::string containerName)
    : TElCustomDataStorageObject(owner), ContainerName(std::move(containerName)) {}

void TElWinAzureDataStorageObject::Assign(const TElCustomDataStorageObject& source) {
  // The pointer form of dynamic_cast yields null for any other class, so a mismatched source
  // raises instead of being copied partially.
  const auto* other = dynamic_cast<const TElWinAzureDataStorageObject*>(&source);
  if (!other)
    throw EElWinAzureDataStorageError(WinAzureMessages::BadParameters, WinAzureErrorCodes::BadParameters);
  // Returns before anything is touched when a record is assigned to itself.
  if (other == this) return;
  // The base copies its own fields first; the lines below copy only what this class adds.
  TElCustomDataStorageObject::Assign(source);
  ContainerName = other->ContainerName;
  LastModified = other->LastModified;
  Locked = other->Locked;
  ETag = other->ETag;
  Size = other->Size;
  BlobSize = other->BlobSize;
  ContentType = other->ContentType;
  ContentEncoding = other->ContentEncoding;
  ContentLanguage = other->ContentLanguage;
  ContentMD5 = other->ContentMD5;
  SequenceNumber = other->SequenceNumber;
  Metadata = other->Metadata;
  CopyStatus = other->CopyStatus;
  CopyId = other->CopyId;
  CopyProgress = other->CopyProgress;
  LeaseStatus = other->LeaseStatus;
  SecurityMetadata = other->SecurityMetadata;
}

std::unique_ptr<TElCustomDataStorageObject> TElWinAzureDataStorageObject::Clone() const {
  // The container name given here is copied again by Assign, so the clone matches even if Assign
  // changes.
  auto copy = std::make_unique<TElWinAzureDataStorageObject>(Owner(), ContainerName);
  copy->Assign(*this);
  return copy;
}

// Size goes back to -1, the marker for an unknown content length, while BlobSize goes to 0;
// ContainerName and the base's fields are left as they are.
void TElWinAzureDataStorageObject::Reset() {
  LastModified = TimePoint{};
  Locked = false;
  ETag.clear();
  Size = -1;
  BlobSize = 0;
  ContentType.clear();
  ContentEncoding.clear();
  ContentLanguage.clear();
  ContentMD5.clear();
  SequenceNumber = 0;
  Metadata.clear();
  CopyStatus.clear();
  CopyId.clear();
  CopyProgress.clear();
  LeaseStatus.clear();
  SecurityMetadata.clear();
}

std::size_t TElWinAzureDataStorageContainerList::Add(std::unique_ptr<TElWinAzureDataStorageContainer> container) {
  // A null pointer is refused here, so Item never hands out null.
  if (!container) throw std::invalid_argument("null container");
  items_.push_back(std::move(container));
  // The index of the new entry, e.g. 0 for the first Add.
  return items_.size() - 1;
}

}  // namespace vandrel

#pragma once
// The records the Azure Blob client hands out: one blob, one container, a list of containers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/ByteArray.h"
#include "storage/CustomDataStorageObject.h"
#include "storage/DateCodec.h"

namespace vandrel {

class TElWinAzureDataStorage;

// One blob; ObjectID is the blob name.
class TElWinAzureDataStorageObject : public TElCustomDataStorageObject {
 public:
  TElWinAzureDataStorageObject(TElCustomDataStorage* owner, std::string containerName);

  // Copies every field of another TElWinAzureDataStorageObject; any other class fails with
  // EElWinAzureDataStorageError "Bad parameters".
  void Assign(const TElCustomDataStorageObject& source) override;
  std::unique_ptr<TElCustomDataStorageObject> Clone() const override;

  std::string ContainerName;
  TimePoint LastModified{};        // UTC; the epoch when unknown
  bool Locked = false;             // lease status "locked"
  std::string ETag;
  std::int64_t Size = -1;          // the content length; -1 when unknown
  std::int64_t BlobSize = 0;       // the physical page-blob length
  std::string ContentType;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentMD5;
  std::int64_t SequenceNumber = 0;
  std::vector<std::string> Metadata;  // "name=value"
  std::string CopyStatus;
  std::string CopyId;        // of the last copy over this blob
  std::string CopyProgress;  // "copied/total" bytes of that copy
  std::string LeaseStatus;
  ByteArray SecurityMetadata;

  // Empties every field (the container name stays).
  void Reset();
};

class TElWinAzureDataStorageContainer {
 public:
  explicit TElWinAzureDataStorageContainer(TElWinAzureDataStorage* owner = nullptr) : owner_(owner) {}

  std::string Name;
  std::string URL;
  TimePoint LastModified{};
  std::string ETag;
  std::vector<std::string> Metadata;
  std::vector<std::string> SystemMetadata;

  TElWinAzureDataStorage* Owner() const { return owner_; }

 private:
  TElWinAzureDataStorage* owner_;
};

// Owns its containers.
class TElWinAzureDataStorageContainerList {
 public:
  std::size_t Add(std::unique_ptr<TElWinAzureDataStorageContainer> container);
  std::size_t Count() const { return items_.size(); }
  TElWinAzureDataStorageContainer* Item(std::size_t index) const { return items_.at(index).get(); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TElWinAzureDataStorageContainer>> items_;
};

}  // namespace vandrel

#pragma once
// The base of every storage client: settings, events, the virtual operations a client fills in,
// and the two routines through which every client reads and writes object content.
//
// A client instance is not thread-safe: one operation at a time. Events fire on the thread that
// runs the operation.

#include <cstdint>
#include <functional>
#include <memory>

#include "storage/ByteArray.h"
#include "storage/CustomDataStorageObject.h"
#include "storage/DataStorageObjectList.h"
#include "storage/DataStorageOperation.h"
#include "storage/Stream.h"

namespace vandrel {

class TElCustomDataStorage;

using TSBDataStorageProgressEvent = std::function<void(TElCustomDataStorage& sender, TSBDataStorageOperation operation,
                                                       std::int64_t total, std::int64_t current, bool& cancel)>;
using TSBDataStorageOperationStartEvent =
    std::function<void(TElCustomDataStorage& sender, TSBDataStorageOperation operation, bool& cancel)>;
using TSBDataStorageOperationFinishEvent =
    std::function<void(TElCustomDataStorage& sender, TSBDataStorageOperation operation)>;

// The progress callback a raw operation receives (the base hands DoProgress). It may be empty.
// A raw operation that sees `cancel` set stops and raises its client's interruption error.
using TSBDataStorageProgressFunc =
    std::function<void(TSBDataStorageOperation operation, std::int64_t total, std::int64_t current, bool& cancel)>;

enum class TSBProtectedObjectReadStrategy { orsMinimizeBlockReads, orsMinimizeTraffic };

class TElCustomDataStorage {
 public:
  TElCustomDataStorage() = default;
  virtual ~TElCustomDataStorage() = default;
  TElCustomDataStorage(const TElCustomDataStorage&) = delete;
  TElCustomDataStorage& operator=(const TElCustomDataStorage&) = delete;

  // Settings.
  bool PassthroughMode = false;  // reads go straight to DSRawReadObject
  bool Overwrite = false;        // read by the clients, not by the base
  TSBProtectedObjectReadStrategy ObjectInfoReadStrategy = TSBProtectedObjectReadStrategy::orsMinimizeBlockReads;
  bool EmbeddedMetadataMode() const { return GetEmbeddedMetadataMode(); }
  void SetEmbeddedMetadataMode(bool value) { SetEmbeddedMetadataModeImpl(value); }

  // Events.
  TSBDataStorageProgressEvent OnProgress;
  TSBDataStorageOperationStartEvent OnOperationStart;
  TSBDataStorageOperationFinishEvent OnOperationFinish;

  // Virtual operations; the base raises EElDataStorageError "Unsupported operation" unless noted.
  virtual bool DSIsFeatureSupported(int feature);  // base: false
  // Uploads one object's content from `source` (from its position).
  virtual void DSRawWriteObject(Stream& source, const ByteArray& securityMetadata,
                                const TSBDataStorageProgressFunc& progress, DataStorageRecord* params);
  // Downloads a byte range into `target`; offset and length -1 mean the whole object.
  virtual void DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress, DataStorageRecord* params,
                              std::int64_t offset, std::int64_t length);
  // Every client implements it as DSRawReadBlock with offset and length -1.
  virtual void DSRawReadObject(Stream& target, DataStorageRecord* params, const TSBDataStorageProgressFunc& progress);
  // Reads the whole object into `target` unless it is protected (carries security metadata),
  // which fails with EElDataStorageError before any byte reaches `target`. Base: DSGetSecMetadata
  // (false raises "Object does not exist"), then DSRawReadObject; a client whose content answer
  // names the object's metadata checks that answer instead and costs one request.
  virtual void DSRawReadUnprotectedObject(Stream& target, DataStorageRecord* params,
                                          const TSBDataStorageProgressFunc& progress);
  virtual void DSRawCopyObject(DataStorageRecord* source, DataStorageRecord* destination);
  // Reads the object's security metadata into `metadata` (empty when none); false when the
  // object's information cannot be read (clients swallow ordinary errors here).
  virtual bool DSGetSecMetadata(DataStorageRecord* params, ByteArray& metadata);
  virtual void DSSetSecMetadata(DataStorageRecord* params, const ByteArray& metadata);
  // Builds an object record from the service's object information.
  virtual std::unique_ptr<TElCustomDataStorageObject> DSAcquireObject(DataStorageRecord* params);
  // Base: frees the object and clears the reference.
  virtual void DSReleaseObject(std::unique_ptr<TElCustomDataStorageObject>& object);
  // Deletes the remote object, then frees the record.
  virtual void DSDeleteObject(std::unique_ptr<TElCustomDataStorageObject>& object, DataStorageRecord* params);
  virtual void DSList(DataStorageRecord* params, TElDataStorageObjectList& target);

  // Calls OnOperationStart; a handler that sets Cancel makes it raise EElDataStorageError
  // "Synchronous operation has been cancelled". Every raw operation of a client calls it first.
  void DoOperationStart(TSBDataStorageOperation operation);
  // Calls OnOperationFinish; only after the operation completed without an error.
  void DoOperationFinish(TSBDataStorageOperation operation);
  // Calls OnProgress(this, ...) if assigned.
  void DoProgress(TSBDataStorageOperation operation, std::int64_t total, std::int64_t current, bool& cancel);
  // DoProgress as the callback handed to raw operations.
  TSBDataStorageProgressFunc ProgressFunc();

 protected:
  // Every write of this system is a plain DSRawWriteObject with empty security metadata.
  void InternalWriteObject(Stream& source, DataStorageRecord* params);
  // Reads an object's content into `target`:
  //  - PassthroughMode: DSRawReadObject;
  //  - EmbeddedMetadataMode: DSRawReadObject through a look-ahead filter that holds back the first
  //    38 bytes; content starting with the embedded-metadata signature is a protected object and
  //    fails with EElDataStorageError, anything else reaches `target` unchanged;
  //  - otherwise DSRawReadUnprotectedObject: a protected object raises EElDataStorageError.
  void InternalReadObject(Stream& target, DataStorageRecord* params);

  virtual bool GetEmbeddedMetadataMode() const { return embeddedMetadataMode_; }
  virtual void SetEmbeddedMetadataModeImpl(bool value) { embeddedMetadataMode_ = value; }

  // Raises EElDataStorageError "Unsupported operation".
  [[noreturn]] static void RaiseUnsupported();

 private:
  bool embeddedMetadataMode_ = false;
};

// The first bytes of content that carries embedded security metadata, and how many bytes the
// read filter holds back before it decides.
inline constexpr unsigned char kEmbeddedMetadataSignature[4] = {0xFD, 0x20, 0x6E, 0x62};
inline constexpr std::size_t kEmbeddedMetadataLookAhead = 38;

}  // namespace vandrel

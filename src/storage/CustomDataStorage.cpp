/*
 * Provides the base data storage's defaults: each raw operation throws an unsupported-operation
 * error unless a subclass overrides it, and the Do methods forward to optional event handlers.
 * Reading takes one of three paths. Passthrough mode reads the raw data. Embedded-metadata mode
 * sends the raw data through a filter that rejects content starting with the metadata signature.
 * Otherwise the object's security metadata is fetched first and protected objects are refused.
 * Progress from the raw operations reaches OnProgress through the lambda made by ProgressFunc.
 */
#include "storage/CustomDataStorage.h"

#include <algorithm>
#include <cstring>

#include "storage/StormcaskError.h"

namespace vandrel {

namespace {

// Holds back the first bytes of content until it can tell whether they carry embedded security
// metadata; plain content reaches the target unchanged, byte for byte, as it arrives.
class EmbeddedMetadataFilter : public Stream {
 public:
  // target_ is held by reference and must outlive the filter.
  explicit EmbeddedMetadataFilter(Stream& target) : target_(target) {}

  std::size_t Read(void*, std::size_t) override { throw EStreamError("The stream is write-only"); }

  std::size_t Write(const void* buffer, std::size_t count) override {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::size_t rest = count;
    if (!decided_) {
      // Tops up the head to exactly kEmbeddedMetadataLookAhead bytes. With a look-ahead of L and
      // L-10 bytes already held, a 100-byte write takes 10 and passes the other 90 on once
      // decided.
      const std::size_t take = std::min(rest, kEmbeddedMetadataLookAhead - head_.size());
      head_.insert(head_.end(), bytes, bytes + take);
      bytes += take;
      rest -= take;
      // Until the head is full nothing reaches the target, yet the whole count is reported as
      // accepted.
      if (head_.size() < kEmbeddedMetadataLookAhead) return count;
      // Decide throws for protected content; otherwise it flushes the head and marks the filter
      // decided.
      Decide();
    }
    if (rest > 0) {
      target_.WriteBuffer(bytes, rest);
      passed_ += static_cast<std::int64_t>(rest);
    }
    return count;
  }

  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    // Only the position queries of a writer are answered.
    if (offset == 0 && origin != SeekOrigin::Begin) return written();
    throw EStreamError("The stream cannot seek");
  }
  std::int64_t Size() override { return written(); }

  // The read has ended: content shorter than the look-ahead goes out unchanged.
  void Finish() {
    // A repeated call, or a call after Decide, does nothing.
    if (decided_) return;
    decided_ = true;
    if (!head_.empty()) target_.WriteBuffer(head_.data(), head_.size());
    // passed_ is just the flushed head, because nothing went past the head while the filter was
    // undecided.
    passed_ = static_cast<std::int64_t>(head_.size());
    head_.clear();
  }

 private:
  void Decide() {
    // Only the signature at the very start counts; the size check keeps memcmp within the head.
    if (head_.size() >= sizeof(kEmbeddedMetadataSignature) &&
        std::memcmp(head_.data(), kEmbeddedMetadataSignature, sizeof(kEmbeddedMetadataSignature)) == 0) {
      // Protected content with embedded metadata; no security handler can be made for it here.
      throw EElDataStorageError(DataStorageMessages::SecurityHandlerFailure);
    }
    Finish();
  }
  std::int64_t written() const { return passed_ + static_cast<std::int64_t>(head_.size()); }

  Stream& target_;
  ByteArray head_;
  bool decided_ = false;
  std::int64_t passed_ = 0;
};

}  // namespace

void TElCustomDataStorage::RaiseUnsupported() {
  throw EElDataStorageError(DataStorageMessages::UnsupportedOperation);
}

bool TElCustomDataStorage::DSIsFeatureSupported(int) { return false; }

void TElCustomDataStorage::DSRawWriteObject(Stream&, const ByteArray&, const TSBDataStorageProgressFunc&,
                                            DataStorageRecord*) {
  RaiseUnsupported();
}

void TElCustomDataStorage::DSRawReadBlock(Stream&, const TSBDataStorageProgressFunc&, DataStorageRecord*,
                                          std::int64_t, std::int64_t) {
  RaiseUnsupported();
}

void TElCustomDataStorage::DSRawReadObject(Stream&, DataStorageRecord*, const TSBDataStorageProgressFunc&) {
  RaiseUnsupported();
}

void TElCustomDataStorage::DSRawCopyObject(DataStorageRecord*, DataStorageRecord*) { RaiseUnsupported(); }

bool TElCustomDataStorage::DSGetSecMetadata(DataStorageRecord*, ByteArray&) { RaiseUnsupported(); }

void TElCustomDataStorage::DSSetSecMetadata(DataStorageRecord*, const ByteArray&) { RaiseUnsupported(); }

std::unique_ptr<TElCustomDataStorageObject> TElCustomDataStorage::DSAcquireObject(DataStorageRecord*) {
  RaiseUnsupported();
}

// Releasing needs no storage support; it only destroys the object.
void TElCustomDataStorage::DSReleaseObject(std::unique_ptr<TElCustomDataStorageObject>& object) { object.reset(); }

void TElCustomDataStorage::DSDeleteObject(std::unique_ptr<TElCustomDataStorageObject>&, DataStorageRecord*) {
  RaiseUnsupported();
}

void TElCustomDataStorage::DSList(DataStorageRecord*, TElDataStorageObjectList&) { RaiseUnsupported(); }

// A handler may set cancel to stop the operation before it starts, which raises
// OperationCancelled.
void TElCustomDataStorage::DoOperationStart(TSBDataStorageOperation operation) {
  if (!OnOperationStart) return;
  bool cancel = false;
  OnOperationStart(*this, operation, cancel);
  if (cancel) throw EElDataStorageError(DataStorageMessages::OperationCancelled);
}

void TElCustomDataStorage::DoOperationFinish(TSBDataStorageOperation operation) {
  if (OnOperationFinish) OnOperationFinish(*this, operation);
}

void TElCustomDataStorage::DoProgress(TSBDataStorageOperation operation, std::int64_t total, std::int64_t current,
                                      bool& cancel) {
  // Without a handler, cancel keeps whatever value the caller passed in.
  if (OnProgress) OnProgress(*this, operation, total, current, cancel);
}

TSBDataStorageProgressFunc TElCustomDataStorage::ProgressFunc() {
  // The lambda captures this, so it must not be called after the storage is destroyed.
  return [this](TSBDataStorageOperation operation, std::int64_t total, std::int64_t current, bool& cancel) {
    DoProgress(operation, total, current, cancel);
  };
}

void TElCustomDataStorage::InternalWriteObject(Stream& source, DataStorageRecord* params) {
  // Writes pass an empty metadata array, so no security metadata is attached.
  DSRawWriteObject(source, ByteArray{}, ProgressFunc(), params);
}

void TElCustomDataStorage::InternalReadObject(Stream& target, DataStorageRecord* params) {
  // Passthrough hands over the stored bytes as they are, with no metadata check.
  if (PassthroughMode) {
    DSRawReadObject(target, params, ProgressFunc());
    return;
  }
  if (EmbeddedMetadataMode()) {
    EmbeddedMetadataFilter filter(target);
    DSRawReadObject(filter, params, ProgressFunc());
    // Needed after the read, because content shorter than the look-ahead is still held inside the
    // filter.
    filter.Finish();
    return;
  }
  DSRawReadUnprotectedObject(target, params, ProgressFunc());
}

void TElCustomDataStorage::DSRawReadUnprotectedObject(Stream& target, DataStorageRecord* params,
                                                      const TSBDataStorageProgressFunc& progress) {
  ByteArray metadata;
  // A false return means the object does not exist, and an empty array means it is unprotected.
  if (!DSGetSecMetadata(params, metadata)) throw EElDataStorageError(DataStorageMessages::ObjectDoesNotExist);
  // Security metadata marks a protected object; this system has no security handler to read it.
  if (!metadata.empty()) throw EElDataStorageError(DataStorageMessages::SecurityHandlerFailure);
  DSRawReadObject(target, params, progress);
}

}  // namespace vandrel

#pragma once
// The record of one remote object, and the common root of object records and parameter records.

#include <cstdint>
#include <memory>
#include <string>

namespace vandrel {

class TElCustomDataStorage;

// What a raw operation of a storage client receives: an object record or one of the client's
// parameter records. A client checks the class on entry (dynamic_cast) and raises its own
// "Bad parameters" error for a record it does not know.
class DataStorageRecord {
 public:
  virtual ~DataStorageRecord() = default;

 protected:
  DataStorageRecord() = default;
  DataStorageRecord(const DataStorageRecord&) = default;
  DataStorageRecord& operator=(const DataStorageRecord&) = default;
};

class TElCustomDataStorageObject : public DataStorageRecord {
 public:
  explicit TElCustomDataStorageObject(TElCustomDataStorage* owner = nullptr) : owner_(owner) {}
  ~TElCustomDataStorageObject() override = default;

  // Copies the fields of `source`. A client's override first checks that `source` is of its own
  // class (raising its "Bad parameters" error otherwise), calls this, then copies its own fields.
  virtual void Assign(const TElCustomDataStorageObject& source);
  // A new object of the same class with Assign applied. Every client class overrides it.
  virtual std::unique_ptr<TElCustomDataStorageObject> Clone() const;

  std::string ObjectID;         // the service's identifier (S3: the key)
  bool IsProtected = false;     // carries security metadata
  std::int64_t ProtectedSize = -1;  // payload size of a protected object, -1 unknown

  // The client that produced the record (not owned).
  TElCustomDataStorage* Owner() const { return owner_; }
  void SetOwner(TElCustomDataStorage* owner) { owner_ = owner; }

 protected:
  TElCustomDataStorageObject(const TElCustomDataStorageObject&) = default;
  TElCustomDataStorageObject& operator=(const TElCustomDataStorageObject&) = default;

 private:
  TElCustomDataStorage* owner_ = nullptr;
};

}  // namespace vandrel

#pragma once
// The owning list of object records. Removed items stay alive (a caller may still hold a
// pointer obtained from the list) until the list is cleared or destroyed.

#include <cstddef>
#include <memory>
#include <vector>

#include "storage/CustomDataStorageObject.h"

namespace vandrel {

class TElDataStorageObjectList {
 public:
  TElDataStorageObjectList() = default;
  ~TElDataStorageObjectList() { Clear(); }
  TElDataStorageObjectList(const TElDataStorageObjectList&) = delete;
  TElDataStorageObjectList& operator=(const TElDataStorageObjectList&) = delete;

  // Takes ownership; returns the new item's index. A null object is not accepted (std::invalid_argument).
  std::size_t Add(std::unique_ptr<TElCustomDataStorageObject> object);
  std::size_t Count() const { return items_.size(); }
  // Throws std::out_of_range for a bad index.
  TElCustomDataStorageObject* Item(std::size_t index) const;
  TElCustomDataStorageObject* operator[](std::size_t index) const { return Item(index); }
  // Moves the item to the removed list; it stays alive until Clear.
  void Remove(std::size_t index);
  // Frees every object, live and removed.
  void Clear();

  std::size_t RemovedCount() const { return removed_.size(); }

 private:
  std::vector<std::unique_ptr<TElCustomDataStorageObject>> items_;
  std::vector<std::unique_ptr<TElCustomDataStorageObject>> removed_;
};

}  // namespace vandrel

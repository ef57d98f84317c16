/*
 * Implements the base object record's copy and clone, and the list that owns records. A removed
 * record moves to a second vector instead of being freed, so a pointer handed out by Item stays
 * valid until Clear or destruction.
 */
#include <stdexcept>

#include "storage/CustomDataStorageObject.h"
#include "storage/DataStorageObjectList.h"

namespace vandrel {

void TElCustomDataStorageObject::Assign(const TElCustomDataStorageObject& source) {
  // Copying onto itself is skipped. The owner pointer is copied as well, so a copy reports the
  // same client as its source.
  if (&source == this) return;
  ObjectID = source.ObjectID;
  IsProtected = source.IsProtected;
  ProtectedSize = source.ProtectedSize;
  owner_ = source.owner_;
}

std::unique_ptr<TElCustomDataStorageObject> TElCustomDataStorageObject::Clone() const {
  auto copy = std::make_unique<TElCustomDataStorageObject>(owner_);
  copy->Assign(*this);
  return copy;
}

std::size_t TElDataStorageObjectList::Add(std::unique_ptr<TElCustomDataStorageObject> object) {
  if (!object) throw std::invalid_argument("TElDataStorageObjectList::Add: null object");
  items_.push_back(std::move(object));
  return items_.size() - 1;
}

TElCustomDataStorageObject* TElDataStorageObjectList::Item(std::size_t index) const {
  if (index >= items_.size()) throw std::out_of_range("TElDataStorageObjectList: index out of range");
  return items_[index].get();
}

void TElDataStorageObjectList::Remove(std::size_t index) {
  if (index >= items_.size()) throw std::out_of_range("TElDataStorageObjectList: index out of range");
  // The item moves into removed_ before erase shifts the later items down by one, so their indices
  // change but its address does not.
  removed_.push_back(std::move(items_[index]));
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TElDataStorageObjectList::Clear() {
  items_.clear();
  removed_.clear();
}

}  // namespace vandrel

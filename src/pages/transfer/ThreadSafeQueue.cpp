/*
 * A deque under one mutex. The OnPush and OnPop notifications run after the lock is released, and
 * ids come from an atomic counter rather than from the list.
 */
#include "pages/transfer/ThreadSafeQueue.h"

#include <algorithm>

namespace vandrel {

uint64_t TThreadSafeQueue::Push(TQueueItem item) {
  // The counter starts at 1, so 0 never names an item.
  item.Id = nextId_.fetch_add(1);
  {
    std::lock_guard guard(lock_);
    items_.push_back(item);
  }
  // OnPush receives this function's own copy, made after the insert and outside the lock.
  if (OnPush) OnPush(item);
  return item.Id;
}

void TThreadSafeQueue::Requeue(TQueueItem item) {
  std::lock_guard guard(lock_);
  // Goes to the front so that the next Pop takes it before any older waiting item.
  items_.push_front(std::move(item));
}

std::optional<TQueueItem> TThreadSafeQueue::Pop() {
  std::optional<TQueueItem> item;
  {
    std::lock_guard guard(lock_);
    if (items_.empty()) return std::nullopt;
    item = std::move(items_.front());
    items_.pop_front();
  }
  if (OnPop) OnPop(*item);
  return item;
}

int TThreadSafeQueue::Count() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(items_.size());
}

bool TThreadSafeQueue::Remove(uint64_t id) {
  std::lock_guard guard(lock_);
  const auto found = std::find_if(items_.begin(), items_.end(), [id](const TQueueItem& item) { return item.Id == id; });
  if (found == items_.end()) return false;
  items_.erase(found);
  return true;
}

int TThreadSafeQueue::Clear() {
  std::lock_guard guard(lock_);
  int n = static_cast<int>(items_.size());
  items_.clear();
  return n;
}

}  // namespace vandrel

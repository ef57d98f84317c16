#include "pages/transfer/ThreadSafeQueue.h"

namespace vandrel {

uint64_t TThreadSafeQueue::Push(TQueueItem item) {
  item.Id = nextId_.fetch_add(1);
  {
    std::lock_guard guard(lock_);
    items_.push_back(item);
  }
  if (OnPush) OnPush(item);
  return item.Id;
}

void TThreadSafeQueue::Requeue(TQueueItem item) {
  std::lock_guard guard(lock_);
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

int TThreadSafeQueue::Clear() {
  std::lock_guard guard(lock_);
  int n = static_cast<int>(items_.size());
  items_.clear();
  return n;
}

}  // namespace vandrel

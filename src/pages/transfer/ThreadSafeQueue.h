#pragma once
// FIFO of transfer items shared by the UI thread (push, stop) and one worker (pop).
// The lock guards only the list: notifications run after it is released, so a push
// that waits for the UI thread can never block the UI thread's Count().

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "pages/transfer/QueueItem.h"

namespace vandrel {

class TThreadSafeQueue {
 public:
  using Notification = std::function<void(const TQueueItem&)>;

  // Appends a copy, gives it a fresh Id, then runs OnPush outside the lock.
  uint64_t Push(TQueueItem item);
  // Puts an item taken by Pop back in front, under its own Id and without OnPush: its row is
  // still there.
  void Requeue(TQueueItem item);
  // Removes and returns the oldest item in one locked step; empty when there is none.
  std::optional<TQueueItem> Pop();
  int Count() const;
  // Discards every waiting item; returns how many there were.
  int Clear();
  // Discards the waiting item with this id; false when it is not waiting (taken or unknown).
  bool Remove(uint64_t id);

  Notification OnPush;
  Notification OnPop;

 private:
  mutable std::mutex lock_;
  std::deque<TQueueItem> items_;
  std::atomic<uint64_t> nextId_{1};
};

}  // namespace vandrel

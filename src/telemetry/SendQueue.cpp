/*
 * One worker thread drains a bounded job deque under a single mutex. Post feeds the deque and
 * starts the thread lazily, Run executes each job with the lock released, and Stop empties the
 * deque, aborts the attached client and joins. Jobs reach Stopping and Attach through the private
 * SendControl base.
 */
#include "telemetry/SendQueue.h"

#include <chrono>

#include "telemetry/KxHttp.h"

namespace vandrel {

SendQueue::SendQueue(std::size_t capacity) : capacity_(capacity) {}

SendQueue::~SendQueue() { Stop(); }

bool SendQueue::Post(Job job) {
  std::lock_guard guard(lock_);
  if (stopping_ || jobs_.size() >= capacity_) {
    ++dropped_;
    return false;
  }
  jobs_.push_back(std::move(job));
  // The thread starts only with the first accepted job, so a queue that never gets one never
  // creates a thread.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_one();
  return true;
}

void SendQueue::Stop() {
  std::shared_ptr<IkxHttpClient> active;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    dropped_ += jobs_.size();
    jobs_.clear();
    // The client is taken under the lock but aborted only after the lock is released.
    active = active_;
    wake_.notify_all();
  }
  if (active) active->Abort();
  // Joining is skipped when Stop runs on the worker thread itself, which would otherwise wait on
  // itself forever.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool SendQueue::WaitIdle(long timeoutMs) {
  std::unique_lock guard(lock_);
  return idle_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return jobs_.empty() && !running_; });
}

bool SendQueue::Started() const {
  std::lock_guard guard(lock_);
  return thread_.joinable();
}

std::uint64_t SendQueue::Dropped() const {
  std::lock_guard guard(lock_);
  return dropped_;
}

bool SendQueue::Stopping() const {
  std::lock_guard guard(lock_);
  return stopping_;
}

void SendQueue::Attach(std::shared_ptr<IkxHttpClient> client) {
  std::unique_lock guard(lock_);
  active_ = client;
  const bool abort = stopping_ && client;
  guard.unlock();
  // A client attached after Stop took its snapshot would otherwise run unaborted; aborting it here
  // closes that gap.
  if (abort) client->Abort();
}

void SendQueue::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    guard.unlock();
    try {
      job(*this);
    } catch (...) {
      // A job reports its own failures; nothing may end the thread early.
    }
    guard.lock();
    // Cleared in case the job ended without detaching, so Stop never aborts the client of a
    // finished job.
    active_.reset();
    running_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
  running_ = false;
  idle_.notify_all();
}

}  // namespace vandrel

#pragma once
// The background of every telemetry send: one thread at most, started by the first job and
// joined by Stop, fed by a bounded queue. A job posted when the queue is full, or after Stop, is
// dropped. Stop drops what is still queued and aborts the request in progress, so it never waits
// on the network for longer than the transport takes to notice (well under a second).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vandrel {

class IkxHttpClient;

// What a running job sees of its queue.
class SendControl {
 public:
  virtual ~SendControl() = default;
  // True once Stop has been called: a job makes no further attempt.
  virtual bool Stopping() const = 0;
  // The client of the attempt in progress, aborted by Stop; null when the attempt is over.
  virtual void Attach(std::shared_ptr<IkxHttpClient> client) = 0;
};

class SendQueue final : private SendControl {
 public:
  using Job = std::function<void(SendControl& control)>;
  static constexpr std::size_t kDefaultCapacity = 100;

  explicit SendQueue(std::size_t capacity = kDefaultCapacity);
  ~SendQueue() override;  // Stop
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // False when the job was dropped (queue full or stopped). Never blocks on a send.
  bool Post(Job job);
  void Stop();

  // True when no job is queued or running, waiting up to `timeoutMs` for that (tests).
  bool WaitIdle(long timeoutMs);
  bool Started() const;
  std::uint64_t Dropped() const;

 private:
  bool Stopping() const override;
  void Attach(std::shared_ptr<IkxHttpClient> client) override;
  void Run();

  const std::size_t capacity_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  std::shared_ptr<IkxHttpClient> active_;
  bool running_ = false;  // a job is being carried out
  bool stopping_ = false;
  std::uint64_t dropped_ = 0;
  std::thread thread_;
};

}  // namespace vandrel

/*
 * Stands in for a service page: Connection records the request and, when holdConnection is set,
 * blocks the thread that calls it until Release or CancelOperations, while WaitConnected lets the
 * test wait for that call. One mutex guards the request and the two flags behind the two condition
 * variables. The public counters are atomics, so the test thread can read them while other threads
 * write them.
 */
#pragma once
// A scripted page for the main window's tests: records what it is handed, can hold its
// Connection until released or cancelled, and says whether it is busy.

#include <QApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "pages/BaseForm.h"

namespace vandrel::test {

class FakePage : public TBaseForm {
 public:
  explicit FakePage(QWidget* parent) : TBaseForm(parent) { ++alive; }
  ~FakePage() override { --alive; }

  void Connection(const ConnectionRequest& r) override {
    std::unique_lock lock(mutex_);
    request = r;
    connected = true;
    connectedCv_.notify_all();
    // The predicate covers spurious wakeups and a Release that arrived before the wait began.
    if (holdConnection) releasedCv_.wait(lock, [this] { return released_; });
  }
  void Start() override {
    ++started;
    startedOnUiThread = QThread::currentThread() == qApp->thread();
  }
  bool OperationInProgress() const override { return busy; }
  void CancelOperations() override {
    cancelled = true;
    Release();
  }

  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    releasedCv_.notify_all();
  }
  // Returns false if Connection has not been called within five seconds.
  bool WaitConnected() {
    std::unique_lock lock(mutex_);
    return connectedCv_.wait_for(lock, std::chrono::seconds(5), [this] { return connected; });
  }
  ConnectionRequest Request() {
    std::lock_guard lock(mutex_);
    return request;
  }

  // Counts pages constructed minus pages destroyed across all instances, so tests can check that
  // every page was freed.
  static inline std::atomic<int> alive{0};
  std::atomic<bool> holdConnection{false};
  std::atomic<bool> busy{false};
  std::atomic<bool> cancelled{false};
  std::atomic<int> started{0};
  std::atomic<bool> startedOnUiThread{false};

 private:
  std::mutex mutex_;
  std::condition_variable connectedCv_, releasedCv_;
  bool connected = false;
  bool released_ = false;
  ConnectionRequest request;
};

}  // namespace vandrel::test

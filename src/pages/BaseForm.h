#pragma once
// The common base of the service pages that live in the main window's tabs: the full-page
// overlay shown while the page connects and when the service cannot be reached (with a retry
// button and automatic retries that slow down), the delayed "wait" strip, and the tracking of
// the page's pool tasks so that a page is never freed while one of them still runs.

#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "pages/ConnectionRequest.h"

namespace vandrel {
class HttpTransport;
}

class QLabel;
class QPushButton;
class QTimer;

namespace vandrel {

class TBaseForm : public QWidget {
  Q_OBJECT

 public:
  explicit TBaseForm(QWidget* parent = nullptr);
  ~TBaseForm() override;

  // The connection (store section) this page shows. Set by the main window before the page's
  // open task starts; read-only afterwards.
  std::string SectionName;

  // Runs on a pool thread and blocks until the connection attempt has finished. Controls are
  // only ever touched on the user-interface thread (the page posts its updates there).
  virtual void Connection(const ConnectionRequest& request) = 0;

  // Runs on the user-interface thread after Connection has returned.
  virtual void Start() = 0;

  // True while the page has queued or running transfers; asked before its tab closes.
  virtual bool OperationInProgress() const = 0;

  // One cheap request to the service: true when it answers with valid credentials. Runs on a
  // pool thread (the retry button and the timer never freeze the window); pages may reload
  // their content from inside it when it succeeds.
  virtual bool TestConnection() { return false; }

  // The tab is closing or the page is being replaced: make running work (a Connection in
  // progress included) end soon. Called on the user-interface thread; must not wait for it.
  // The page is freed only after its open task has returned.
  virtual void CancelOperations();

  // Overlay.
  void ShowLoading();
  void HideLoading();
  void ShowConnectionError();
  void HideConnectionError();
  void FitErrorPanel();
  // The connection could not be opened at all (for example its stored credentials cannot be
  // read): the overlay says so with `text` in place of the busy picture; no retries.
  void ShowOpenFailure(const QString& text);
  bool ConnectionErrorShown() const;
  bool LoadingShown() const;
  bool OpenFailureShown() const;
  QString OpenFailureText() const;

  // Wait strip: StartWait disables the two panels and shows the strip after 500 ms unless
  // StopWait (or HideWaitPanel) came first; StartWaitNOBlock leaves the panels enabled.
  void StartWait();
  void StartWaitNOBlock();
  void StopWait();
  void HideWaitPanel();

  // The automatic retry's current interval (ms): 5000 at first, 10000 more per attempt up to
  // beyond 60000; never reset.
  int RetryInterval() const;
  bool AutoRetryActive() const;

  // What the retry button does (also for tests).
  void btRiprovaClick();
  void TimerAutoRetryTimer();

  // Pool tasks still running for this page.
  int RunningTasks() const;

 signals:
  // The page is done with its tab (logout); the main window's ChiudiTab closes it from the
  // event loop.
  void CloseRequested();
  // A connection test started by the button or the timer has ended.
  void ConnectionTested(bool ok);

 protected:
  // Runs `task` on the shared pool; the page waits for it before it is freed.
  void RunTask(std::function<void()> task);
  // Runs `update` on the user-interface thread later, unless the page is gone by then. Never
  // waits, so a pool task can never block a closing page.
  void Post(std::function<void()> update);
  // Set once the page is closing: pool tasks stop at their next step.
  bool Closing() const { return closing_.load(); }
  // Sets Closing and waits for every pool task of the page. Derived pages call it first thing
  // in their destructor, before anything a task uses is freed.
  void WaitForTasks();
  // Closing aborts the request in progress, but a task may start its next request just after
  // (the abort is then spent): every request through the returned transport (`transport`, or the
  // real one when null) stops at its first tick once the page is closing.
  std::unique_ptr<HttpTransport> StopRequestsWhileClosing(std::unique_ptr<HttpTransport> transport);

  void resizeEvent(QResizeEvent* event) override;

  bool FLoadingRequest = false;
  QWidget* FPanelLeft = nullptr;
  QWidget* FPanelRight = nullptr;
  QWidget* FPanelWait = nullptr;

  QWidget* PanelError = nullptr;
  QWidget* PanelBody = nullptr;
  QLabel* lblConnection = nullptr;
  QLabel* lblOpenFailure = nullptr;
  QWidget* imgLoading = nullptr;
  QPushButton* btRiprova = nullptr;
  QTimer* TimerAutoRetry = nullptr;

 private:
  void RunConnectionTest();

  std::atomic<bool> closing_{false};
  bool testing_ = false;
  mutable std::mutex tasksLock_;
  std::condition_variable tasksDone_;
  int tasks_ = 0;
};

}  // namespace vandrel

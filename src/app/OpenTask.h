#pragma once
// The open task of one connection: runs on the default pool, completes the request from the
// store, calls the page's Connection there and its Start on the user-interface thread.
//
// Lifetime: the task holds a plain pointer to its page. The main window never frees a page whose
// open task has not finished; when the tab closes earlier it abandons the task (no Start) and
// asks the page to cancel, then frees the page once the task reports that it has finished.

#include <atomic>
#include <functional>
#include <memory>

#include "dialogs/ConnectionHost.h"
#include "pages/ConnectionRequest.h"

class QObject;
class QString;

namespace vandrel {

class TBaseForm;

class OpenTask : public ConnectionTask, public std::enable_shared_from_this<OpenTask> {
 public:
  // `onFinished` runs on the user-interface thread in the context of `owner`, after the task has
  // finished; it is dropped when `owner` no longer exists.
  OpenTask(ConnectionRequest request, TBaseForm* page, QObject* owner,
           std::function<void()> onFinished);

  // Starts the task on QThreadPool::globalInstance().
  void Launch();

  // User-interface thread only: the page is going away; Start must not run for it any more.
  void Abandon() { abandoned_ = true; }
  bool Abandoned() const { return abandoned_; }
  // Finished: the task touches nothing of the window any more (its end has been handed over).
  bool Finished() const { return status() == Status::Finished; }
  // The task no longer uses its page; true before the end is handed to the window, so the
  // window may already free a retired page when it hears of the end (Finished may still be
  // false then).
  bool PageReleased() const { return pageReleased_; }
  TBaseForm* Page() const { return page_; }
  const ConnectionRequest& Request() const { return request_; }

 private:
  void Run();
  // The open steps of the request's service that read or write the store.
  void CompleteFromStore();
  // Shows on the page why the open failed.
  void ShowFailure(const QString& reason);

  ConnectionRequest request_;
  TBaseForm* page_;
  QObject* ownerRaw_;
  std::function<void()> onFinished_;
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> pageReleased_{false};
};

}  // namespace vandrel

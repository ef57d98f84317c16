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
  bool Finished() const { return status() == Status::Finished; }
  TBaseForm* Page() const { return page_; }
  const ConnectionRequest& Request() const { return request_; }

 private:
  void Run();
  // The open steps of the request's service that read or write the store.
  void CompleteFromStore();

  ConnectionRequest request_;
  TBaseForm* page_;
  QObject* ownerRaw_;
  std::function<void()> onFinished_;
  std::atomic<bool> abandoned_{false};
};

}  // namespace vandrel

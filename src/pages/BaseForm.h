#pragma once
// The common base of the service pages that live in the main window's tabs.

#include <QWidget>
#include <string>

#include "pages/ConnectionRequest.h"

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
  // only ever touched through a synchronous hand-over to the user-interface thread.
  virtual void Connection(const ConnectionRequest& request) = 0;

  // Runs on the user-interface thread after Connection has returned.
  virtual void Start() = 0;

  // True while the page has queued or running transfers; asked before its tab closes.
  virtual bool OperationInProgress() const = 0;

  // The tab is closing or the page is being replaced: make running work (a Connection in
  // progress included) end soon. Called on the user-interface thread; must not wait for it.
  // The page is freed only after its open task has returned.
  virtual void CancelOperations() {}
};

}  // namespace vandrel

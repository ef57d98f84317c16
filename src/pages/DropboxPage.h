#pragma once
// The Dropbox page: the account's folder tree, grown as folders are opened, under the node
// "Dropbox"; the quota strip; renaming and moving inside the page; browser sign-in. Everything of
// it is the common page's; this page holds its labels and log names (its failures go to
// CloudErrors.txt as "Errore Dropbox <operation>").

#include <memory>

#include "pages/BrowserPage.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class TfDropbox : public TBrowserPage {
  Q_OBJECT

 public:
  // Without a transport the real one is used; tests may pass their own.
  explicit TfDropbox(QWidget* parent = nullptr, std::unique_ptr<HttpTransport> transport = nullptr);
  // Over a service made elsewhere (a test's own).
  TfDropbox(QWidget* parent, std::unique_ptr<CloudService> service);
  ~TfDropbox() override;

 protected:
  const char* LogClass() const override { return "TfDropbox"; }
  QString RootCaption() const override { return QStringLiteral("Dropbox"); }
  const char* ClientName() const override { return "Dropbox"; }
  const char* ProbeCall() const override { return "GetAccountInfo"; }
  const char* CloudErrorService() const override { return "Dropbox"; }

 private:
  void SetUpLabels();
};

}  // namespace vandrel

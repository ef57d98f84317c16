#pragma once
// The OneDrive page: the drive's folder tree, grown as folders are opened, under the root's node;
// the quota strip from the drive; renaming and moving inside the page; browser sign-in.
// Everything of it is the common page's; this page holds its labels and log names (its failures
// go to CloudErrors.txt as "Errore OneDrive <operation>").

#include <memory>

#include "pages/BrowserPage.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class TfOne : public TBrowserPage {
  Q_OBJECT

 public:
  // Without a transport the real one is used; tests may pass their own.
  explicit TfOne(QWidget* parent = nullptr, std::unique_ptr<HttpTransport> transport = nullptr);
  // Over a service made elsewhere (a test's own).
  TfOne(QWidget* parent, std::unique_ptr<CloudService> service);
  ~TfOne() override;

 protected:
  const char* LogClass() const override { return "TfOne"; }
  // The service names the drive's root item "root".
  QString RootCaption() const override { return QStringLiteral("root"); }
  const char* ClientName() const override { return "OneDrive"; }
  const char* ProbeCall() const override { return "StartAuthorization"; }
  const char* CloudErrorService() const override { return "OneDrive"; }

 private:
  void SetUpLabels();
};

}  // namespace vandrel

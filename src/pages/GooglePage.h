#pragma once
// The Google Drive page: My Drive's folder tree, grown as folders are opened; the quota strip;
// renaming and moving inside the page; browser sign-in. Everything of it is the common page's; this
// page holds its labels and log names (its failures go to CloudErrors.txt as
// "Errore Google <operation>"). Several items may share a name in a Drive folder: the list shows
// them all, and an operation on such a name says so instead of picking one.

#include <memory>

#include "pages/BrowserPage.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class TfGoogle : public TBrowserPage {
  Q_OBJECT

 public:
  // Without a transport the real one is used; tests may pass their own.
  explicit TfGoogle(QWidget* parent = nullptr, std::unique_ptr<HttpTransport> transport = nullptr);
  // Over a service made elsewhere (a test's own).
  TfGoogle(QWidget* parent, std::unique_ptr<CloudService> service);
  ~TfGoogle() override;

 protected:
  const char* LogClass() const override { return "TfGoogle"; }
  QString RootCaption() const override { return QStringLiteral("Google Drive"); }
  const char* ClientName() const override { return "GoogleDrive"; }
  const char* ProbeCall() const override { return "GetAccountInfo"; }
  const char* CloudErrorService() const override { return "Google"; }

 private:
  void SetUpLabels();
};

}  // namespace vandrel

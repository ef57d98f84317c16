#pragma once
// The Azure Blob Storage page: containers in the tree, folders (blob-name prefixes ending with
// "/") and blobs in the list. Its own: the labels, and the container-name rule with its texts.
// A connection in developer mode talks to the local storage emulator, also after a reconnection.

#include <memory>
#include <string>

#include "pages/BrowserPage.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class TfWindowsAzure : public TBrowserPage {
  Q_OBJECT

 public:
  // Without a transport the real one is used; tests may pass their own.
  explicit TfWindowsAzure(QWidget* parent = nullptr, std::unique_ptr<HttpTransport> transport = nullptr);
  ~TfWindowsAzure() override;

  // The names a new container may have: the first character a digit or a-z, the following ones
  // digits, a-z or "-", never "--", the last a digit or a letter. (The length is checked apart.)
  static bool IsValidContainerName(const std::string& name);

 protected:
  const char* LogClass() const override { return "TfWindowsAzure"; }
  QString RootCaption() const override { return QStringLiteral("Windows Azure"); }
  const char* ClientName() const override { return "Azure"; }
  const char* ProbeCall() const override { return "AcquireContainer"; }
  const char* ChooseContainerText() const override { return "Scegliere il container prima di proseguire"; }
  bool ClearListWhenExploring() const override { return true; }
  void LimitLoadFailed(const std::exception&) const override {}  // an unreadable limit stays 0, quietly
  ContainerTexts Containers() const override;
  bool IsValidNewContainerName(const std::string& name) const override { return IsValidContainerName(name); }
};

}  // namespace vandrel

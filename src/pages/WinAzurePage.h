#pragma once
// The Azure Blob Storage page: containers in the tree, folders (blob-name prefixes ending with
// "/") and blobs in the list, transfers through TdmWinAzure. A connection in developer mode
// talks to the local storage emulator instead of the account's own host.

#include <memory>
#include <mutex>
#include <string>

#include "pages/BrowserPage.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class TElHTTPSClient;
class TElWinAzureDataStorage;

class TfWindowsAzure : public TBrowserPage {
  Q_OBJECT

 public:
  // Without a transport the real one is used; tests may pass their own.
  explicit TfWindowsAzure(QWidget* parent = nullptr, std::unique_ptr<HttpTransport> transport = nullptr);
  ~TfWindowsAzure() override;

  // Account name (ID), account key (Key) and the development-storage choice (DevMode).
  void Connection(const ConnectionRequest& request) override;

  // The names a new container may have: the first character a digit or a-z, the following ones
  // digits, a-z or "-", never "--", the last a digit or a letter. (The length is checked apart.)
  static bool IsValidContainerName(const std::string& name);
  // Not a valid container name: the service answers the probe without touching any container.
  static constexpr const char* kProbeContainer = "{DBE4A87D-A502-4519-8B92-754ECC13EB57}";

 protected:
  const char* LogClass() const override { return "TfWindowsAzure"; }
  TServiceCode ServiceCode() const override { return TServiceCode::Azure; }
  QString RootCaption() const override { return QStringLiteral("Windows Azure"); }
  const char* ChooseContainerText() const override { return "Scegliere il container prima di proseguire"; }
  bool ClearListWhenExploring() const override { return true; }
  void LimitLoadFailed(const std::exception&) const override {}  // an unreadable limit stays 0, quietly
  bool ListContainer(const std::string& container, const std::string& prefix, PageListing& out) override;
  const char* ClientName() const override { return "Azure"; }
  std::vector<std::string> ListKeys(const std::string& container, const std::string& prefix) override;
  void DeleteObject(const std::string& container, const std::string& key) override;
  void WriteEmptyObject(const std::string& container, const std::string& key) override;
  std::vector<TQueueItem> ExpandDownloads(const std::string& container, const std::string& base,
                                          const std::vector<PageEntry>& rows,
                                          const std::string& destination) override;
  std::unique_ptr<TransferModule> CreateTransferManager() override;
  void AbortRemoteCalls() override;
  QString QueueDestination(const TQueueItem& item) const override;
  void ListContainerNames(std::vector<std::string>& names) override;
  const char* ListContainersCall() const override { return "ListContainers"; }
  bool IsServiceError(const std::exception& error) const override;
  bool IsServiceRefusal(const std::exception& error) const override;
  // Asks for kProbeContainer.
  void ProbeService() override;
  const char* ProbeCall() const override { return "AcquireContainer"; }
  ProbeResult ProbeServiceAnswer(const std::exception& error, const std::string& label) override;
  ConnectionRequest ReconnectRequest() override;
  void CreateContainerRemote(const std::string& name) override;
  void DeleteContainerRemote(const std::string& name) override;
  ContainerTexts Containers() const override;
  bool IsValidNewContainerName(const std::string& name) const override { return IsValidContainerName(name); }

 private:

  std::unique_ptr<TElHTTPSClient> Transport;
  std::unique_ptr<TElWinAzureDataStorage> Azure;
  // Around every remote call of the page's own client, and its settings.
  std::mutex FClientLock;
};

}  // namespace vandrel

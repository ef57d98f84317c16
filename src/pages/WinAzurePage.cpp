#include "pages/WinAzurePage.h"

#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

#include "pages/PageDialogs.h"
#include "pages/transfer/TransferExpansion.h"
#include "pages/transfer/WinAzureTransfer.h"
#include "storage/HTTPSClient.h"
#include "storage/StormcaskError.h"
#include "storage/azure/WinAzureDataStorage.h"

namespace vandrel {
namespace {

namespace C = WinAzureErrorCodes;

bool refusedByService(const EElWinAzureDataStorageError& e) { return e.ErrorCode() == C::HTTPRequestFailed; }

}  // namespace

TfWindowsAzure::TfWindowsAzure(QWidget* parent, std::unique_ptr<HttpTransport> transport)
    : TBrowserPage(parent, QStringLiteral("fWindowsAzure")),
      Transport(std::make_unique<TElHTTPSClient>(std::move(transport))),
      Azure(std::make_unique<TElWinAzureDataStorage>()) {
  Azure->HTTPClient = Transport.get();
  StopRequestsWhileClosing(*Transport);
  lbName->setText("Contenitori");
  // The common page's add button, under this page's own name and hint.
  btnAddBuket->setObjectName("btnAddContainer");
  btnAddBuket->setToolTip(Tr("Aggiungi contenitore"));
  // The module exists from the start, so a batch never waits for a successful probe.
  EnsureTransferManager();
  TranslatePage();
}

TfWindowsAzure::~TfWindowsAzure() {
  // Nothing of the page may be freed while one of its tasks still uses the client.
  Shutdown();
}

void TfWindowsAzure::AbortRemoteCalls() { Transport->Abort(); }

QString TfWindowsAzure::QueueDestination(const TQueueItem& item) const {
  return QString::fromStdString(item.Container + " - " + item.DestinationPath);
}

std::unique_ptr<TransferModule> TfWindowsAzure::CreateTransferManager() { return std::make_unique<TdmWinAzure>(); }

// --- Opening

void TfWindowsAzure::Connection(const ConnectionRequest& request) {
  {
    std::lock_guard guard(FClientLock);
    if (!request.ID.empty()) Azure->AccountName = request.ID;
    if (!request.Key.empty()) Azure->AccountKey = request.Key;
    Azure->DevMode = request.DevMode;
  }
  AggiornaContenitori();
  Post([this] { CaricaLimite(); });
}

void TfWindowsAzure::ListContainerNames(std::vector<std::string>& names) {
  std::lock_guard guard(FClientLock);
  Azure->ListContainers(names);
}

bool TfWindowsAzure::IsServiceError(const std::exception& error) const {
  return dynamic_cast<const EElWinAzureDataStorageError*>(&error) != nullptr;
}

bool TfWindowsAzure::IsServiceRefusal(const std::exception& error) const {
  auto* e = dynamic_cast<const EElWinAzureDataStorageError*>(&error);
  return e && refusedByService(*e);
}

void TfWindowsAzure::ProbeService() {
  std::lock_guard guard(FClientLock);
  Azure->AcquireContainer(kProbeContainer);
}

TBrowserPage::ProbeResult TfWindowsAzure::ProbeServiceAnswer(const std::exception& error, const std::string&) {
  // The service's refusal of the name is the answer looked for; the client's own errors
  // (no account name, a key that is no Base64) mean it was never asked.
  return IsServiceRefusal(error) ? ProbeResult::Answered : ProbeResult::Other;
}

ConnectionRequest TfWindowsAzure::ReconnectRequest() {
  // The same account, and the same place: a developer-mode connection stays on the emulator.
  ConnectionRequest again;
  std::lock_guard guard(FClientLock);
  again.DevMode = Azure->DevMode;
  return again;
}

// --- Browsing

bool TfWindowsAzure::ListContainer(const std::string& container, const std::string& prefix, PageListing& out) {
  TElDataStorageObjectList blobs;
  std::vector<std::string> prefixes;
  try {
    std::lock_guard guard(FClientLock);
    Azure->List(container, blobs, {}, &prefixes, 0, "/", prefix);
  } catch (const EElWinAzureDataStorageError& e) {
    LogFailure("ExploreContainer > Azure.List", e);
    if (refusedByService(e))
      PostBox(PageMessageKind::Error, Tr("Accesso negato:") + "\r\n" + Tr("- Verificare permessi account."));
  } catch (const std::exception& e) {
    LogFailure("ExploreContainer > Azure.List", e);
    if (IsConnectionFailure(e)) PostConnectionError();
  }
  // Whatever arrived before a failure is shown.
  std::vector<PageEntry> listed;
  for (std::size_t i = 0; i < blobs.Count(); ++i) {
    const auto* blob = static_cast<const TElWinAzureDataStorageObject*>(blobs.Item(i));
    // The stored content length, without the page padding (a blob of another tool: its length).
    listed.push_back({blob->ObjectID, false, blob->Size, blob->LastModified});
  }
  AddListed(prefix, prefixes, listed, out);
  return true;
}

std::vector<std::string> TfWindowsAzure::ListKeys(const std::string& container, const std::string& prefix) {
  TElDataStorageObjectList blobs;
  {
    std::lock_guard guard(FClientLock);
    Azure->List(container, blobs, {}, nullptr, 0, {}, prefix);
  }
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < blobs.Count(); ++i) keys.push_back(blobs.Item(i)->ObjectID);
  return keys;
}

void TfWindowsAzure::DeleteObject(const std::string& container, const std::string& key) {
  std::lock_guard guard(FClientLock);
  Azure->DeleteObject(container, key);
}

void TfWindowsAzure::WriteEmptyObject(const std::string& container, const std::string& key) {
  std::lock_guard guard(FClientLock);
  MemoryStream empty;
  Azure->WriteObject(container, key, empty);
}

std::vector<TQueueItem> TfWindowsAzure::ExpandDownloads(const std::string& container, const std::string& base,
                                                        const std::vector<PageEntry>& rows,
                                                        const std::string& destination) {
  std::vector<TQueueItem> items;
  bool unreachable = false;
  for (const auto& row : rows) {
    if (Closing()) break;
    try {
      std::lock_guard guard(FClientLock);
      // Item sizes are the stored content lengths, not the padded blob lengths of the list.
      AddRowDownloads(items, container, base, row, destination, AzureBlobLister(*Azure), AzureBlobSizer(*Azure));
    } catch (const std::exception& e) {
      // The other rows are still expanded; the overlay is shown once.
      LogFailure("Download > AddQueueDownload", e);
      unreachable |= IsConnectionFailure(e);
    }
  }
  if (unreachable) PostConnectionError();
  return items;
}

// --- Containers

bool TfWindowsAzure::IsValidContainerName(const std::string& name) {
  if (name.empty()) return false;
  auto digitOrLetter = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
  if (!digitOrLetter(name.front()) || !digitOrLetter(name.back())) return false;
  if (name.find("--") != std::string::npos) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return digitOrLetter(c) || c == '-'; });
}

TBrowserPage::ContainerTexts TfWindowsAzure::Containers() const {
  ContainerTexts texts;
  texts.NewCaption = "Crea nuovo container";
  texts.MaxLength = 63;
  texts.LengthText = "Il nome deve avere una lunghezza compresa tra 3 e 63 caratteri";
  texts.NameText =
      "Il nome del contenitore può includere solo lettere minuscole, numeri e trattini. "
      "Il nome deve iniziare con una lettera o un numero. "
      "Il nome non può contenere due trattini consecutivi";
  texts.CreateCall = "CreateContainer";
  texts.CreateRefusedText = "Container già esistente";
  texts.DeleteWhat = "DeleteContainer";
  texts.DeleteCall = "DeleteContainer";
  texts.DeleteRefusedText = "Impossibile eliminare il container";
  return texts;
}

void TfWindowsAzure::CreateContainerRemote(const std::string& name) {
  std::lock_guard guard(FClientLock);
  Azure->CreateContainer(name);
}

void TfWindowsAzure::DeleteContainerRemote(const std::string& name) {
  std::lock_guard guard(FClientLock);
  Azure->DeleteContainer(name);
}

}  // namespace vandrel

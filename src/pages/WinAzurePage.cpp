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

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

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

void TfWindowsAzure::AggiornaContenitori() {
  std::vector<std::string> names;
  bool refused = false;
  bool unreachable = false;
  try {
    std::lock_guard guard(FClientLock);
    Azure->ListContainers(names);
  } catch (const EElWinAzureDataStorageError& e) {
    LogFailure("AggiornaContenitori > Azure.ListContainers", e);
    refused = refusedByService(e);
    names.clear();
  } catch (const std::exception& e) {
    // Never thrown on: the callers' own steps after the reload (StopWait above all) must run.
    LogFailure("AggiornaContenitori > ListContainers", e);
    unreachable = IsConnectionFailure(e);
    names.clear();
  }
  Post([this, names, refused, unreachable] {
    FillTree(names);
    if (unreachable) ShowConnectionError();
    if (refused) {
      PageMessage(this, PageMessageKind::Error,
                  Tr("Impossibile effettuare la connessione") + ":\n\r" + Tr("Credenziali errate"));
      setEnabled(false);
    }
  });
}

TfWindowsAzure::ProbeResult TfWindowsAzure::Probe(const std::string& label) {
  try {
    std::lock_guard guard(FClientLock);
    Azure->AcquireContainer(kProbeContainer);
  } catch (const EElWinAzureDataStorageError& e) {
    // The service's refusal of the name is the answer looked for; the client's own errors
    // (no account name, a key that is no Base64) mean it was never asked.
    return refusedByService(e) ? ProbeResult::Answered : ProbeResult::Other;
  } catch (const std::exception& e) {
    LogFailure(label, e);
    return IsConnectionFailure(e) ? ProbeResult::Unreachable : ProbeResult::Other;
  }
  return ProbeResult::Other;  // no container has that name: an answer without error is wrong
}

void TfWindowsAzure::Start() {
  HideLoading();
  EnsureTransferManager();
  // The probe waits on the network: it runs on the pool and reports back.
  RunTask([this] {
    if (Closing()) return;
    if (Probe("Start > Azure.AcquireContainer") == ProbeResult::Unreachable) PostConnectionError();
  });
}

bool TfWindowsAzure::TestConnection() {
  if (Probe("TestConnection > Azure.AcquireContainer") != ProbeResult::Answered) return false;
  // The same account, and the same place: a developer-mode connection stays on the emulator.
  ConnectionRequest again;
  {
    std::lock_guard guard(FClientLock);
    again.DevMode = Azure->DevMode;
  }
  Connection(again);
  return true;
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
    // The listed length is the stored page blob's, padding included.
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

void TfWindowsAzure::AddContainer() {
  auto typed = PageInput(this, Tr("Crea nuovo container"), Tr("Nome") + ":");
  if (!typed || typed->isEmpty()) return;
  const std::string name = lowerCase(typed->toStdString());
  if (name.size() < 3 || name.size() > 63) {
    PageMessage(this, PageMessageKind::Information, Tr("Il nome deve avere una lunghezza compresa tra 3 e 63 caratteri"));
    return;
  }
  if (!IsValidContainerName(name)) {
    PageMessage(this, PageMessageKind::Information,
                Tr("Il nome del contenitore può includere solo lettere minuscole, numeri e trattini. "
                   "Il nome deve iniziare con una lettera o un numero. "
                   "Il nome non può contenere due trattini consecutivi"));
    return;
  }
  StartWait();
  RunTask([this, name] {
    try {
      std::lock_guard guard(FClientLock);
      Azure->CreateContainer(name);
    } catch (const EElWinAzureDataStorageError& e) {
      LogFailure("AddContainer > Azure.CreateContainer", e);
      if (refusedByService(e)) PostBox(PageMessageKind::Error, Tr("Container già esistente"));
    } catch (const std::exception& e) {
      LogFailure("AddContainer > Azure.CreateContainer", e);
      if (IsConnectionFailure(e)) PostConnectionError();
    }
    if (!Closing()) AggiornaContenitori();
    Post([this] {
      StopWait();
      SelectRoot();
    });
  });
}

void TfWindowsAzure::DeleteContainer() {
  const std::string container = SelectedContainer();
  if (container.empty()) return;
  if (!PageMessage(this, PageMessageKind::Question,
                   Tr("Sei sicuro di voler cancellare") + " \"" + QString::fromStdString(container) + "\"?"))
    return;
  RunTask([this, container] {
    try {
      std::lock_guard guard(FClientLock);
      Azure->DeleteContainer(container);
    } catch (const EElWinAzureDataStorageError& e) {
      LogFailure("DeleteContainer > Azure.DeleteContainer", e);
      if (refusedByService(e)) {
        PostBox(PageMessageKind::Error, Tr("Impossibile eliminare il container"));
        return;
      }
    } catch (const std::exception& e) {
      LogFailure("DeleteContainer > Azure.DeleteContainer", e);
      if (IsConnectionFailure(e)) PostConnectionError();
      return;
    }
    if (Closing()) return;
    AggiornaContenitori();
    Post([this] { SelectRoot(); });
  });
}

}  // namespace vandrel

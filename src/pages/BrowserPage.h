#pragma once
// The browser page every service shares: the tree of top-level places on the left, the file
// list of the current place on the right, the tool strip, the status line, the upload limit and
// the transfer queue at the bottom; the operations that work the same on every service
// (navigation, queueing of uploads and downloads, drops, the transfer scheduler and its worker,
// stop, limit, logout) and the threading they follow:
//   - remote calls run on pool tasks of the page (RunTask), each under the page's client lock,
//     which is never held while waiting for the user-interface thread;
//   - results reach the controls through Post, never by waiting for the user-interface thread,
//     so a closing page can always stop and join its tasks;
//   - one transfer worker per page drains the queue through the service's transfer module.
// Everything remote goes through the page's own CloudService (its own client and transport, made
// for the page's service by MakeCloudService); what the page offers follows the service's
// capabilities:
//   - with containers, the tree holds them under the root and the list walks the folders of one;
//   - without, the tree is the folder tree itself, grown as folders are opened: the location is
//     the selected node, the list shows the folder loaded last, a folder row opens its node;
//   - the quota strip above the queue, renaming (menu and in-place edit of a caption) and moving
//     rows by dropping them on a folder row or a tree node, where the service offers them;
//   - the services that sign in through the browser start from the stored tokens, write renewed
//     ones back to the store, and sign in again (the authorization dialog) when there is no
//     usable token.
// A service page supplies its labels, texts and log names, and what only it does (the S3
// new-bucket dialog with its regions, the name rules of containers).

#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pages/BaseForm.h"
#include "pages/PageDialogs.h"
#include "pages/transfer/ParallelTransfers.h"
#include "pages/transfer/ThreadSafeQueue.h"
#include "pages/transfer/TransferModule.h"
#include "pages/transfer/TransferWorker.h"
#include "storage/CloudService.h"
#include "storage/HttpTransport.h"
#include "store/ConnectionStore.h"

class QAction;
class QCheckBox;
class QMimeData;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QSpinBox;
class QSplitter;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace vandrel {

class PathBar;
class QueueModel;

// One row of the file list as a service lists it.
struct PageEntry {
  std::string Name;        // the caption: the part below the current prefix
  bool IsFolder = false;
  int64_t Size = -1;
  std::chrono::system_clock::time_point Modified{};  // UTC; the epoch when unknown
};

struct PageListing {
  std::vector<PageEntry> Folders;
  std::vector<PageEntry> Files;
};

class TBrowserPage : public TBaseForm {
  Q_OBJECT

 public:
  enum class ExploreMode { Open, Descend, Reload };

  // `transport`: the page's own (null: the real one); a test may pass a scripted one.
  TBrowserPage(QWidget* parent, const QString& formName, TServiceCode service,
               std::unique_ptr<HttpTransport> transport = nullptr);
  // Over a service made elsewhere (a test's own).
  TBrowserPage(QWidget* parent, const QString& formName, std::unique_ptr<CloudService> service);
  ~TBrowserPage() override;

  // Pool: the credentials of `request` (an empty ID or Key keeps the one the page holds), then
  // the tree and the limit.
  void Connection(const ConnectionRequest& request) override;

  bool OperationInProgress() const override;
  void CancelOperations() override;

  // --- Operations (user-interface thread).
  void ExploreContainer(ExploreMode mode);
  void FolderUp();
  void Delete();
  void AddFolder();
  void Download();
  void Upload();
  // Local files or folders dropped on the list; `row` is the list row under the drop point
  // (null: the current place).
  void DropFiles(const QStringList& paths, QTreeWidgetItem* row);
  void Interrompi();
  // "Rinomina": starts the in-place edit of the selected row's caption; the edit's end renames.
  void Rename();
  // "Proprietà" (Alt+Enter): the box of what the service tells of the selected file or folder.
  void Properties();
  // Moves the selected rows into the folder `target` ("" for the top, else ending with "/").
  void MoveSelectedInto(const std::string& target);
  // What a drag of the list's rows carries (also what a test drops).
  QMimeData* DraggedRows() const;
  // Reads the account's quota into the quota strip (any thread; the call runs under the lock).
  void LoadAccountInfo();
  // The Delete key in the queue: the selected rows that failed go.
  void RemoveSelectedFailedRows();
  void CaricaLimite();
  void SalvaLimite();
  // The queue's own commands: "Riprova non riusciti" sends the failed and stopped rows again,
  // "Svuota" removes every row that is not waiting or running, "Annulla" stops only the selected
  // rows' items (a waiting one leaves the queue). SalvaTrasferimenti keeps SeTransfers' value.
  void RetryFailed();
  void ClearFinishedRows();
  void CancelSelectedRows();
  void SalvaTrasferimenti();
  void Logout();
  // The scheduler: starts the worker when the queue holds items and no batch runs.
  void ApplicationEvents1Idle();
  // Enter in the list: a folder row opens, file rows are downloaded.
  void OpenSelected();
  // Ctrl+A in the list: every row the filter shows.
  void SelectAllRows();
  // Level `index` of the path bar (0 the tree's root) becomes the place shown.
  void GoToPathLevel(int index);
  // The rows the filter shows (all of them without a filter).
  int ShownRowCount() const;

  // True: the tree is the service's folder tree (a service without containers).
  bool FolderTree() const { return folderTree_; }
  // The tree node of the folder `key` ("" the root, else ending with "/"); null when not shown.
  QTreeWidgetItem* FolderNode(const std::string& key) const;

  // --- Services with containers (the top-level places of the tree).
  // Hides the overlay and probes the service on the pool; only an unreachable host is shown.
  void Start() override;
  // The probe on the caller's thread; when the service answered, connects again with the
  // credentials the page holds (a developer-mode Azure connection stays on the emulator).
  bool TestConnection() override;
  // Rebuilds the tree from the account's containers (the caller's thread; pool or open task).
  // Never throws: the callers' own steps after the reload (StopWait above all) must run.
  void AggiornaContenitori();
  // Tree pop-up and Delete key in the tree: asks for the name (or the confirmation), then
  // creates (deletes) the container on the pool and reloads the tree. In a folder tree the
  // deletion takes the selected folder (never the root).
  virtual void AddContainer();
  virtual void DeleteContainer();

  // --- State, for the service pages and for tests.
  const std::string& FullPath() const { return FFullPath; }
  bool TransferRunning() const { return FInProgress; }
  std::string SelectedContainer() const;  // empty for the root or no selection
  TThreadSafeQueue& Queue() { return FOperationsQueue; }
  QueueModel* QueueRows() const { return queueModel_; }
  TransferModule* TransferManager() const { return FTransferManager.get(); }
  // Posted list fills that have not arrived yet are part of a listing in progress.
  bool ListingInProgress() const { return listingsRunning_ > 0; }

  // Controls (names are the translation keys of the page's section).
  QWidget* PanelLeft = nullptr;
  QWidget* PanelRight = nullptr;
  QWidget* PanelOperations = nullptr;
  QWidget* PanelWait = nullptr;
  QWidget* PanelButtom = nullptr;
  QLabel* lbName = nullptr;
  QToolButton* btnAddBuket = nullptr;
  QTreeWidget* tvwFolders = nullptr;
  QTreeWidget* lvwFiles = nullptr;
  QTreeView* VSTqueue = nullptr;
  QToolButton* btnFolderUp = nullptr;
  QToolButton* btnReload = nullptr;
  QToolButton* PngAddFolder = nullptr;
  QToolButton* btnDelete = nullptr;
  QToolButton* btnDownload = nullptr;
  QToolButton* btnUpload = nullptr;
  QToolButton* btnDisconnect = nullptr;
  QLabel* lblNumFiles = nullptr;
  QLabel* txtNumFiles = nullptr;
  QLabel* lblPath = nullptr;
  QLabel* lblPathDestination = nullptr;
  // The quota strip above the queue (services with a quota): the limit, the space and the count.
  QWidget* PanelSpace = nullptr;
  QLabel* txtQuotaAvailable = nullptr;
  QLabel* txtQuotaUsed = nullptr;
  QLabel* lblPercent = nullptr;
  QCheckBox* CbLimit = nullptr;
  QLineEdit* EdLimit = nullptr;
  QMenu* popAlbero = nullptr;
  QMenu* popLista = nullptr;
  QMenu* popQueue = nullptr;
  QAction* actTreeDelete = nullptr;
  QAction* actTreeAdd = nullptr;
  QAction* actTreeDeleteFolder = nullptr;  // folder tree: "Elimina" (the selected node's folder)
  QAction* actTreeAddFolder = nullptr;  // folder tree: "Aggiungi cartella"
  QAction* actTreeReload = nullptr;     // folder tree: "Aggiorna"
  QAction* actRename = nullptr;         // "Rinomina" where the service renames
  QAction* actProperties = nullptr;     // "Proprietà": Alt+Enter
  QAction* actInterrompi = nullptr;
  QAction* actClearFailed = nullptr;  // removes the failed rows of the queue
  QAction* actRetryFailed = nullptr;  // "Riprova non riusciti"
  QAction* actClearQueue = nullptr;   // "Svuota"
  QAction* actCancelRows = nullptr;   // "Annulla": the selected rows' items only
  QSpinBox* SeTransfers = nullptr;    // transfers at once, below the upload limit
  QLabel* lblQueueTotals = nullptr;   // above the queue: items and bytes done of the batch
  // Above the list: the levels of the place shown, and the filter of the rows by name.
  PathBar* pathBar = nullptr;
  QLineEdit* edFilter = nullptr;
  // popLista's entries with their keys (Delete, F2 on actRename, the others below).
  QAction* actDeleteRows = nullptr;   // "Elimina": Delete
  QAction* actDownloadRows = nullptr; // "Download"
  QAction* actOpen = nullptr;         // "Apri": Enter
  QAction* actReload = nullptr;       // "Aggiorna": F5
  QAction* actFolderUp = nullptr;     // "Cartella superiore": Backspace, Alt+Up
  QAction* actSelectAll = nullptr;    // "Seleziona tutto": Ctrl+A
  QAction* actFilter = nullptr;       // "Filtra": Ctrl+F

 signals:
  // A listing has been shown (or abandoned); for tests and the status line.
  void ListingDone();
  // A transfer batch has ended.
  void BatchDone();
  // A change the page started (rename, move, tree folder deletion) has ended.
  void ChangeDone();
  // The quota strip has been filled (or emptied after a failure).
  void QuotaShown();

 protected:
  // --- What a service page supplies (labels, texts and log names).
  virtual const char* LogClass() const = 0;  // "TfAmazon": the prefix of the page's log labels
  virtual QString RootCaption() const = 0;
  // The page's client as its log labels name it ("Amazon": "Delete > Amazon.List").
  virtual const char* ClientName() const = 0;
  // The names of the container listing and of the probe in the log labels ("ListBuckets").
  virtual const char* ListContainersCall() const { return "ListContainers"; }
  virtual const char* ProbeCall() const { return "Probe"; }
  // The rules and texts of the container dialogs and calls (Italian texts, translated on use).
  struct ContainerTexts {
    const char* NewCaption = "";        // the name box's caption
    std::size_t MaxLength = 63;         // the name's length: 3 to MaxLength
    const char* LengthText = "";        // the box of a name too short or too long
    const char* NameText = "";          // the box of a name IsValidNewContainerName refuses
    const char* CreateCall = "";        // "AddContainer > <Client>.<CreateCall>"
    const char* CreateRefusedText = ""; // the service refused the creation
    // False: an error of the client's own (not the service's, not the connection) stays quiet.
    bool LogClientCreateFailure = true;
    const char* DeleteWhat = "DeleteContainer";  // "<DeleteWhat> > <Client>.<DeleteCall>"
    const char* DeleteCall = "";
    const char* DeleteRefusedText = "";  // the service refused the deletion
    // True: after an error of the client's own the tree is still reloaded.
    bool ReloadAfterClientDeleteFailure = false;
  };
  virtual ContainerTexts Containers() const { return {}; }
  virtual bool IsValidNewContainerName(const std::string& name) const { return !name.empty(); }
  // The box of an upload or drop without a selected container (the Italian text).
  virtual const char* ChooseContainerText() const { return "Scegliere il bucket prima di proseguire"; }
  // True: a listing empties the list when it starts, not when its rows arrive.
  virtual bool ClearListWhenExploring() const { return false; }
  // The service's word in the lines of CloudErrors.txt ("Errore <word> <operation>"); null: the
  // page writes the file log only.
  virtual const char* CloudErrorService() const { return nullptr; }
  // A failure of CaricaLimite; logged unless a page keeps it quiet.
  virtual void LimitLoadFailed(const std::exception& error) const;
  // Under the page's client lock: the probe's call. Returns when the service answered as it
  // does for valid credentials (a seam for tests that hold the probe).
  virtual void ProbeService();

  enum class ProbeResult { Answered, Unreachable, Other };
  // Pool: lists container/prefix into `out` (the whole listing, batch by batch). False abandons
  // the listing (the list keeps its rows).
  bool ListContainer(const std::string& container, const std::string& prefix, PageListing& out);
  // The page's service (use it under ClientLock()).
  CloudService& Service() { return *service_; }
  std::mutex& ClientLock() { return FClientLock; }
  // The container the page listed last (any thread).
  std::string LastListedContainer() const;
  // The pool part of AddContainer once the name is checked: creates the container `name` in
  // `location`, reports a failure as AddContainer does, reloads the tree and selects the root.
  void CreateContainerInBackground(const std::string& name, const std::string& location = {});

  // --- Helpers for service pages.
  // Pool: deletes the rows (folders with their whole subtree) below container/prefix.
  void DeleteEntries(const std::string& container, const std::string& prefix, const std::vector<PageEntry>& rows);
  // Pool: creates the folder `key` (ending with "/").
  void CreateFolder(const std::string& container, const std::string& key);
  // Adds to `out` one batch of a listing of `prefix`, each entry named by the part below it.
  static void AddListed(const std::string& prefix, const RemoteListing& batch, PageListing& out);
  // Pool: the downloads of the rows picked in container/base into the local folder.
  std::vector<TQueueItem> ExpandDownloads(const std::string& container, const std::string& base,
                                          const std::vector<PageEntry>& rows, const std::string& destination);
  // The downloads of one picked row of container/base, added to `items`; what could not be read
  // is logged. The caller holds the client lock.
  void AddRowDownloads(std::vector<TQueueItem>& items, const std::string& container, const std::string& base,
                       const PageEntry& row, const std::string& destination);
  // "<what> > <ClientName>.<call>", the label of a failed call of the page's client.
  std::string ClientLabel(const std::string& what, const std::string& call) const;
  // Translates the page's texts; service pages call it at the end of their constructor.
  void TranslatePage();
  // Creates the transfer module when it does not exist yet (user-interface thread).
  void EnsureTransferManager();
  // Rebuilds the tree: the root node and one child per name (user-interface thread).
  void FillTree(const std::vector<std::string>& names);
  void SelectRoot();
  void ClearList();
  // "<LogClass>.<what>" + tab + the error text (service errors as code ":" message).
  void LogFailure(const std::string& what, const std::exception& error) const;
  void LogText(const std::string& what, const std::string& text) const;
  // What a failed call of the page's service was: the transport could not connect (100353); an
  // error of the service's client (anything the transport did not raise); the service's refusal
  // (129029: it answered with an error status: credentials, permissions, a name).
  static bool IsConnectionFailure(const std::exception& error);
  static bool IsServiceError(const std::exception& error);
  static bool IsServiceRefusal(const std::exception& error);
  static int ErrorCodeOf(const std::exception& error);
  // `text` followed by the reason `error` gives (the service's answer, or the network's trouble).
  static QString WithReason(const QString& text, const std::exception& error);
  // From any thread: shows the box / the overlay on the user-interface thread.
  void PostBox(PageMessageKind kind, const QString& text);
  void PostConnectionError();
  // The place an action works on is chosen: a container, or any node of a folder tree.
  bool PlaceSelected() const;
  // The probe of Start and TestConnection; `what` begins its log label.
  ProbeResult Probe(const std::string& what);
  // Stops the batch, aborts the page's calls and joins every task, before the service is freed.
  void Shutdown();
  TServiceCode ServiceCode() const { return service_->Code(); }

  ConnectionStore Store() const;
  QTreeWidgetItem* RootNode() const { return root_; }
  std::vector<PageEntry> SelectedEntries() const;

  TThreadSafeQueue FOperationsQueue;
  std::unique_ptr<TransferModule> FTransferManager;
  std::atomic<bool> FCancel{false};
  bool FInProgress = false;
  std::string FFullPath;

 private:
  // Around every remote call of the page's own service, and its credentials.
  std::mutex FClientLock;
  std::unique_ptr<CloudService> service_;
  ServiceCredentials credentials_;
  mutable std::mutex lastListedLock_;
  std::string lastListed_;

  // BrowserPageItems.cpp: properties and renaming by a copy on the service.
  void SetUpItemActions();
  PageProperties PropertiesOf(const std::string& container, const RemoteDetails& details) const;
  // The new name `name` for the file row `old` (its edit has ended), on the service.
  void RenameByCopy(const std::string& old, const std::string& name);
  // The wait strip as a measure of a change in progress; total 0: busy, without a measure.
  void ShowChangeProgress(int64_t total, int64_t current);
  // BrowserPageLayout.cpp
  void BuildLayout();
  void ConnectSignals();
  // BrowserPageTransfers.cpp: the queue's rows and the scheduler's timer.
  void SetUpTransfers();
  // The queue's "Destinazione" text of an item: container, " - " and the destination.
  QString QueueDestination(const TQueueItem& item) const;
  void TreeChanged(QTreeWidgetItem* current);
  void ListDoubleClicked(QTreeWidgetItem* item);
  void FillList(const PageListing& listing);
  void Enqueue(const std::vector<TQueueItem>& items);
  // Pool: queues the batch once the user has said what happens to the targets it would replace.
  void EnqueueAsking(std::vector<TQueueItem> items);
  void ClearStop();
  // The container an upload or a drop goes to ("" in a folder tree); none (and the user told)
  // when no place is selected.
  std::optional<std::string> UploadContainer();
  // Pool: the uploads of local `paths` into container/prefix, queued; `keepStructure`: keyed
  // below the folder that holds each path (a drop), else by the file name alone; `what` labels
  // what could not be read.
  void QueueUploads(const QStringList& paths, const std::string& container, const std::string& prefix,
                    bool keepStructure, const char* what);
  void StartBatch();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QueueModel* queueModel_ = nullptr;
  QTreeWidgetItem* root_ = nullptr;
  std::unique_ptr<ParallelTransfers> worker_;
  // BrowserPageTransfers.cpp: the transfers-at-once box, the totals line and the queue's commands.
  void SetUpQueueControls();
  // BrowserPageFolders.cpp: what a service without containers adds.
  void BuildFolderControls();
  void AddQuotaStrip();
  void FillFolderNode(const std::string& key, const PageListing& listing);
  void OpenFolderRow(QTreeWidgetItem* row);
  void DeleteTreeFolder();
  void RowEdited(QTreeWidgetItem* row);
  QTreeWidgetItem* RowNamed(const std::string& name) const;
  // Drags of this page's rows over the list's viewport or the tree's; true when handled.
  bool RowDragEvent(QObject* watched, QEvent* event);
  void ShowQuota(const RemoteQuota& quota);
  // Browser sign-in services: the stored tokens, a new sign-in where there is no usable one.
  void ConnectWithTokens();
  ServiceCredentials SignIn();
  void UseTokens(const ServiceCredentials& credentials);
  // Pool: a refresh token refused after the page has opened signs in again through the window;
  // true when new tokens are in use, false when `error` is no such refusal or the sign-in ended
  // without tokens (the page then says so).
  bool SignInAgainIfRefused(const std::exception& error);
  std::atomic<bool> signingInAgain_{false};
  // BrowserPageNavigation.cpp: keys, path bar, filter, the list's order, and the folders of a
  // container in the tree.
  void SetUpNavigation();
  // The place to show has been set (FFullPath and the tree): the path bar follows, the tree's
  // node of the place is made current, and the filter is cleared when the place is another.
  void ShowPlace();
  void ApplyFilter();
  void ShowRowCount();
  // The tree node of container/prefix (prefix "" the container's own node); null when not shown.
  QTreeWidgetItem* ContainerFolderNode(const std::string& container, const std::string& prefix) const;
  // The tree's current node changed: a folder node of a container opens its folder, anything
  // else goes as TreeChanged has it.
  void TreeNodeChanged(QTreeWidgetItem* current);
  // A node of a container expanded before its folders were listed: lists them (one level).
  void TreeNodeExpanded(QTreeWidgetItem* node);
  void ListShown(const PageListing& listing);
  std::string shownContainer_;
  std::string shownPrefix_;
  bool placeShown_ = false;
  // BrowserPageFolders.cpp, shared by both kinds of tree: the node of folder `key` below `top`,
  // and filling a node with the folders of its listing.
  QTreeWidgetItem* NodeBelow(QTreeWidgetItem* top, const std::string& key) const;
  void FillNode(QTreeWidgetItem* node, const std::string& key, const PageListing& listing);
  bool folderTree_ = false;
  std::vector<struct TNodeData>* pendingRows_ = nullptr;
  // The place whose rows the list shows (or is about to show).
  std::string listedContainer_;
  std::string listedPrefix_;
  int listingGeneration_ = 0;
  int listingsRunning_ = 0;
  bool loadingLimit_ = false;
  bool shutDown_ = false;
  class QTimer* FIdleTimer = nullptr;
};

}  // namespace vandrel

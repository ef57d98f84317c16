#include "pages/BrowserPage.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "diag/FileLog.h"
#include "lang/widgets/LanguageForm.h"
#include "pages/PageIcons.h"
#include "pages/QueueModel.h"
#include "pages/transfer/TransferExpansion.h"
#include "storage/CloudUtils.h"
#include "storage/StormcaskError.h"

namespace vandrel {
namespace {

constexpr int kFolderRole = Qt::UserRole + 1;
constexpr int kMaxLimitKb = 100000;

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

QToolButton* toolButton(QWidget* parent, const char* name, const char* hint, PageIcon icon) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setToolTip(Tr(hint));
  b->setIcon(PageIconFor(icon));
  b->setIconSize(QSize(22, 22));
  b->setAutoRaise(true);
  return b;
}

QAction* menuAction(QMenu* menu, const char* name, const char* text) {
  auto* a = menu->addAction(Tr(text));
  a->setObjectName(name);
  return a;
}

QString formatModified(std::chrono::system_clock::time_point t) {
  if (t.time_since_epoch().count() == 0) return {};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime(),
                            QLocale::ShortFormat);
}

}  // namespace

TBrowserPage::TBrowserPage(QWidget* parent, const QString& formName) : TBaseForm(parent) {
  setObjectName(formName);
  BuildLayout();
  ConnectSignals();

  FOperationsQueue.OnPush = [this](const TQueueItem& item) {
    // Pushes happen on the user-interface thread (Enqueue), which collects the rows and adds
    // them in one insertion.
    TNodeData row;
    row.Id = item.Id;
    row.PercorsoLocale = q(item.SourcePath);
    row.Destinazione = QueueDestination(item);
    row.Dimensione = q(TCloudUtils::FormatByteSize(item.Size < 0 ? 0 : item.Size));
    row.Stato = item.Operation;
    if (pendingRows_) pendingRows_->push_back(row);
  };

  FIdleTimer = new QTimer(this);
  FIdleTimer->setInterval(100);
  connect(FIdleTimer, &QTimer::timeout, this, [this] { ApplicationEvents1Idle(); });
  FIdleTimer->start();

  PanelRight->setEnabled(false);
}

void TBrowserPage::TranslatePage() { TranslateWindow(this, std::string(LogClass()) + ".FormCreate"); }

TBrowserPage::~TBrowserPage() { Shutdown(); }

void TBrowserPage::BuildLayout() {
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);
  resize(790, 450);

  // Left: header, tree, limit strip.
  PanelLeft = new QWidget(this);
  PanelLeft->setObjectName("PanelLeft");
  PanelLeft->setMinimumWidth(194);
  auto* left = new QVBoxLayout(PanelLeft);
  left->setContentsMargins(4, 4, 2, 4);
  left->setSpacing(4);
  auto* header = new QHBoxLayout;
  lbName = new QLabel(PanelLeft);
  lbName->setObjectName("lbName");
  QFont bold = lbName->font();
  bold.setBold(true);
  lbName->setFont(bold);
  btnAddBuket = toolButton(PanelLeft, "btnAddBuket", "Aggiungi bucket", PageIcon::Add);
  btnAddBuket->setIconSize(QSize(16, 16));
  header->addWidget(lbName);
  header->addStretch();
  header->addWidget(btnAddBuket);
  left->addLayout(header);
  tvwFolders = new QTreeWidget(PanelLeft);
  tvwFolders->setObjectName("tvwFolders");
  tvwFolders->setHeaderHidden(true);
  tvwFolders->setRootIsDecorated(false);
  tvwFolders->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvwFolders->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvwFolders->setSortingEnabled(true);
  tvwFolders->sortByColumn(0, Qt::AscendingOrder);
  tvwFolders->setContextMenuPolicy(Qt::CustomContextMenu);
  tvwFolders->setIndentation(14);
  left->addWidget(tvwFolders, 1);
  auto* limit = new QHBoxLayout;
  CbLimit = new QCheckBox(Tr("Limite Upload"), PanelLeft);
  CbLimit->setObjectName("CbLimit");
  EdLimit = new QLineEdit(PanelLeft);
  EdLimit->setObjectName("EdLimit");
  EdLimit->setAlignment(Qt::AlignRight);
  EdLimit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), EdLimit));
  EdLimit->setMaximumWidth(70);
  EdLimit->setText("0");
  auto* kbs = new QLabel("kb/s", PanelLeft);
  limit->addWidget(CbLimit);
  limit->addStretch();
  limit->addWidget(EdLimit);
  limit->addWidget(kbs);
  left->addLayout(limit);

  // Right: tool strip, wait strip, list, status line.
  PanelRight = new QWidget(this);
  PanelRight->setObjectName("PanelRight");
  PanelRight->setMinimumWidth(420);
  auto* right = new QVBoxLayout(PanelRight);
  right->setContentsMargins(2, 4, 4, 4);
  right->setSpacing(4);
  PanelOperations = new QWidget(PanelRight);
  PanelOperations->setObjectName("PanelOperations");
  auto* ops = new QHBoxLayout(PanelOperations);
  ops->setContentsMargins(0, 0, 0, 0);
  ops->setSpacing(2);
  btnFolderUp = toolButton(PanelOperations, "btnFolderUp", "Cartella superiore", PageIcon::FolderUp);
  btnReload = toolButton(PanelOperations, "btnReload", "Ricarica", PageIcon::Reload);
  PngAddFolder = toolButton(PanelOperations, "PngAddFolder", "Aggiungi cartella", PageIcon::AddFolder);
  btnDelete = toolButton(PanelOperations, "btnDelete", "Elimina file", PageIcon::Delete);
  btnDownload = toolButton(PanelOperations, "btnDownload", "Download", PageIcon::Download);
  btnUpload = toolButton(PanelOperations, "btnUpload", "Upload", PageIcon::Upload);
  btnDisconnect = toolButton(PanelOperations, "btnDisconnect", "Logout", PageIcon::Logout);
  ops->addWidget(btnFolderUp);
  ops->addWidget(btnReload);
  ops->addStretch();
  for (auto* b : {PngAddFolder, btnDelete, btnDownload, btnUpload, btnDisconnect}) ops->addWidget(b);
  right->addWidget(PanelOperations);

  PanelWait = new QProgressBar(PanelRight);
  PanelWait->setObjectName("PanelWait");
  static_cast<QProgressBar*>(PanelWait)->setRange(0, 0);  // a moving "busy" bar
  static_cast<QProgressBar*>(PanelWait)->setTextVisible(false);
  PanelWait->setMaximumHeight(8);
  PanelWait->hide();
  right->addWidget(PanelWait);

  lvwFiles = new QTreeWidget(PanelRight);
  lvwFiles->setObjectName("lvwFiles");
  lvwFiles->setRootIsDecorated(false);
  lvwFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvwFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvwFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvwFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvwFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  lvwFiles->setHeaderLabels({Tr("Nome"), Tr("Modificato il"), Tr("Dimensione")});
  lvwFiles->header()->setSectionsClickable(false);
  lvwFiles->header()->setStretchLastSection(false);
  lvwFiles->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  lvwFiles->header()->setSectionResizeMode(1, QHeaderView::Interactive);
  lvwFiles->header()->setSectionResizeMode(2, QHeaderView::Interactive);
  lvwFiles->header()->setMinimumSectionSize(60);
  lvwFiles->setColumnWidth(1, 150);
  lvwFiles->setColumnWidth(2, 90);
  lvwFiles->setIconSize(QSize(16, 16));
  lvwFiles->setAcceptDrops(true);
  lvwFiles->viewport()->setAcceptDrops(true);
  lvwFiles->viewport()->installEventFilter(this);
  lvwFiles->installEventFilter(this);
  tvwFolders->installEventFilter(this);
  right->addWidget(lvwFiles, 1);

  auto* status = new QHBoxLayout;
  lblNumFiles = new QLabel(Tr("Elementi:"), PanelRight);
  lblNumFiles->setObjectName("lblNumFiles");
  txtNumFiles = new QLabel("0", PanelRight);
  txtNumFiles->setObjectName("txtNumFiles");
  lblPath = new QLabel("Path:", PanelRight);
  lblPath->setObjectName("lblPath");
  lblPathDestination = new QLabel(PanelRight);
  lblPathDestination->setObjectName("lblPathDestination");
  lblPathDestination->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status->addWidget(lblNumFiles);
  status->addWidget(txtNumFiles);
  status->addSpacing(16);
  status->addWidget(lblPath);
  status->addWidget(lblPathDestination, 1);
  right->addLayout(status);

  auto* top = new QSplitter(Qt::Horizontal);
  top->setObjectName("SplitterPanelLeftPanelRight");
  top->addWidget(PanelLeft);
  top->addWidget(PanelRight);
  top->setStretchFactor(0, 0);
  top->setStretchFactor(1, 1);
  top->setSizes({210, 580});
  top->setChildrenCollapsible(false);

  // Bottom: the queue.
  PanelButtom = new QWidget(this);
  PanelButtom->setObjectName("PanelButtom");
  auto* bottom = new QVBoxLayout(PanelButtom);
  bottom->setContentsMargins(4, 0, 4, 4);
  queueModel_ = new QueueModel(this);
  VSTqueue = new QTreeView(PanelButtom);
  VSTqueue->setObjectName("VSTqueue");
  VSTqueue->setModel(queueModel_);
  VSTqueue->setRootIsDecorated(false);
  VSTqueue->setUniformRowHeights(true);
  VSTqueue->setSelectionBehavior(QAbstractItemView::SelectRows);
  VSTqueue->setItemDelegate(new QueueProgressDelegate(VSTqueue));
  VSTqueue->setContextMenuPolicy(Qt::CustomContextMenu);
  VSTqueue->setTextElideMode(Qt::ElideMiddle);
  VSTqueue->setSelectionMode(QAbstractItemView::ExtendedSelection);
  VSTqueue->installEventFilter(this);
  VSTqueue->header()->setStretchLastSection(true);
  VSTqueue->header()->setMinimumSectionSize(60);
  VSTqueue->setColumnWidth(QueueModel::ColLocal, 225);
  VSTqueue->setColumnWidth(QueueModel::ColDestination, 225);
  VSTqueue->setColumnWidth(QueueModel::ColSize, 90);
  VSTqueue->setColumnWidth(QueueModel::ColState, 90);
  VSTqueue->setColumnWidth(QueueModel::ColProgress, 146);
  bottom->addWidget(VSTqueue);

  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(top);
  split->addWidget(PanelButtom);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  split->setSizes({320, 130});
  split->setChildrenCollapsible(false);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->addWidget(split);

  popAlbero = new QMenu(this);
  popAlbero->setObjectName("popAlbero");
  actTreeDelete = menuAction(popAlbero, "Elimina1", "Elimina");
  actTreeAdd = menuAction(popAlbero, "Aggiungi1", "Aggiungi");
  popLista = new QMenu(this);
  popLista->setObjectName("popLista");
  connect(menuAction(popLista, "Elimina2", "Elimina"), &QAction::triggered, this, [this] { Delete(); });
  connect(menuAction(popLista, "Download1", "Download"), &QAction::triggered, this, [this] { Download(); });
  connect(menuAction(popLista, "Aggiungicartella1", "Aggiungi cartella"), &QAction::triggered, this,
          [this] { AddFolder(); });
  popQueue = new QMenu(this);
  popQueue->setObjectName("popQueue");
  actInterrompi = menuAction(popQueue, "Interrompi1", "Interrompi");
  actClearFailed = menuAction(popQueue, "RimuoviNonRiusciti1", "Rimuovi elementi non riusciti");

  FPanelLeft = PanelLeft;
  FPanelRight = PanelRight;
  FPanelWait = PanelWait;
  PanelError->raise();
}

void TBrowserPage::ConnectSignals() {
  connect(tvwFolders, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { TreeChanged(current); });
  connect(tvwFolders, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (auto* item = tvwFolders->itemAt(at)) tvwFolders->setCurrentItem(item);
    popAlbero->popup(tvwFolders->viewport()->mapToGlobal(at));
  });
  connect(lvwFiles, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popLista->popup(lvwFiles->viewport()->mapToGlobal(at)); });
  connect(VSTqueue, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    actClearFailed->setEnabled(queueModel_->FailedCount() > 0);
    popQueue->popup(VSTqueue->viewport()->mapToGlobal(at));
  });
  connect(lvwFiles, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { ListDoubleClicked(item); });
  connect(btnFolderUp, &QToolButton::clicked, this, [this] { FolderUp(); });
  connect(btnReload, &QToolButton::clicked, this, [this] { ExploreContainer(ExploreMode::Reload); });
  connect(PngAddFolder, &QToolButton::clicked, this, [this] { AddFolder(); });
  connect(btnDelete, &QToolButton::clicked, this, [this] { Delete(); });
  connect(btnDownload, &QToolButton::clicked, this, [this] { Download(); });
  connect(btnUpload, &QToolButton::clicked, this, [this] { Upload(); });
  connect(btnDisconnect, &QToolButton::clicked, this, [this] { Logout(); });
  connect(btnAddBuket, &QToolButton::clicked, this, [this] { AddContainer(); });
  connect(actTreeAdd, &QAction::triggered, this, [this] { AddContainer(); });
  connect(actTreeDelete, &QAction::triggered, this, [this] { DeleteContainer(); });
  connect(actInterrompi, &QAction::triggered, this, [this] { Interrompi(); });
  connect(actClearFailed, &QAction::triggered, this, [this] { queueModel_->ClearFailed(); });
  connect(CbLimit, &QCheckBox::clicked, this, [this] { SalvaLimite(); });
  connect(EdLimit, &QLineEdit::textChanged, this, [this] { SalvaLimite(); });
}

// --- Service hooks with a common answer

QString TBrowserPage::QueueDestination(const TQueueItem& item) const { return q(item.DestinationPath); }

void TBrowserPage::LimitLoadFailed(const std::exception& error) const { LogText("CaricaLimite", error.what()); }

ConnectionStore TBrowserPage::Store() const { return ConnectionStore(StoreFile()); }

bool TBrowserPage::OperationInProgress() const {
  // Failed rows stay for the user to read; they are nothing in progress.
  return FOperationsQueue.Count() > 0 || queueModel_->PendingCount() > 0;
}

void TBrowserPage::RemoveSelectedFailedRows() {
  std::vector<int> rows;
  for (const QModelIndex& index : VSTqueue->selectionModel()->selectedRows()) rows.push_back(index.row());
  queueModel_->RemoveFailed(rows);
}

// --- Helpers

int TBrowserPage::ErrorCodeOf(const std::exception& error) {
  if (auto* e = dynamic_cast<const EStormcaskError*>(&error)) return e->ErrorCode();
  return 0;
}

bool TBrowserPage::IsConnectionFailure(const std::exception& error) {
  return ErrorCodeOf(error) == HttpsErrorCodes::ConnectionFailed;
}

void TBrowserPage::LogText(const std::string& what, const std::string& text) const {
  LogError(std::string(LogClass()) + "." + what, text);
}

void TBrowserPage::LogFailure(const std::string& what, const std::exception& error) const {
  if (auto* e = dynamic_cast<const EStormcaskError*>(&error))
    LogText(what, std::to_string(e->ErrorCode()) + ":" + e->what());
  else
    LogText(what, error.what());
}

void TBrowserPage::PostBox(PageMessageKind kind, const QString& text) {
  Post([this, kind, text] { PageMessage(this, kind, text); });
}

void TBrowserPage::PostConnectionError() {
  Post([this] { ShowConnectionError(); });
}

std::string TBrowserPage::SelectedContainer() const {
  QTreeWidgetItem* node = tvwFolders->currentItem();
  if (!node || node == root_) return {};
  return s(node->text(0));
}

std::vector<PageEntry> TBrowserPage::SelectedEntries() const {
  std::vector<PageEntry> rows;
  for (int i = 0; i < lvwFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvwFiles->topLevelItem(i);
    if (!item->isSelected()) continue;
    PageEntry e;
    e.Name = s(item->text(0));
    e.IsFolder = item->data(0, kFolderRole).toBool();
    rows.push_back(e);
  }
  return rows;
}

void TBrowserPage::FillTree(const std::vector<std::string>& names) {
  {
    QSignalBlocker block(tvwFolders);
    tvwFolders->clear();
    root_ = new QTreeWidgetItem(tvwFolders, {RootCaption()});
    root_->setIcon(0, PageIconFor(PageIcon::Root));
    QList<QTreeWidgetItem*> children;
    for (const auto& name : names) {
      auto* child = new QTreeWidgetItem({q(name)});
      child->setIcon(0, PageIconFor(PageIcon::Bucket));
      children.push_back(child);
    }
    root_->addChildren(children);
    root_->setExpanded(true);
  }
  ClearList();
  PanelRight->setEnabled(false);
  FFullPath.clear();
  lblPathDestination->clear();
}

void TBrowserPage::SelectRoot() {
  if (root_) tvwFolders->setCurrentItem(root_);
}

void TBrowserPage::ClearList() {
  lvwFiles->clear();
  txtNumFiles->setText("0");
  listedContainer_.clear();
  listedPrefix_.clear();
}

// --- Navigation

void TBrowserPage::TreeChanged(QTreeWidgetItem* current) {
  if (!current) return;
  if (current == root_) {
    ClearList();
    PanelRight->setEnabled(false);
  } else {
    PanelRight->setEnabled(true);
  }
  FFullPath.clear();
  lblPathDestination->setText(current->text(0));
  ExploreContainer(ExploreMode::Open);
}

void TBrowserPage::ExploreContainer(ExploreMode mode) {
  if (mode == ExploreMode::Descend) {
    QTreeWidgetItem* row = lvwFiles->currentItem();
    if (!row || !row->data(0, kFolderRole).toBool()) return;
    FFullPath += s(row->text(0)) + "/";
  }
  const std::string container = SelectedContainer();
  if (container.empty()) return;
  const std::string prefix = FFullPath;
  // Rows of another place must never stay under this one's name: should its listing fail or be
  // abandoned, Delete and Download would act on those names here.
  if (ClearListWhenExploring() || container != listedContainer_ || prefix != listedPrefix_) ClearList();
  listedContainer_ = container;
  listedPrefix_ = prefix;
  StartWaitNOBlock();
  const int generation = ++listingGeneration_;
  ++listingsRunning_;
  RunTask([this, container, prefix, generation] {
    auto listing = std::make_shared<PageListing>();
    bool ok = false;
    if (!Closing()) {
      try {
        ok = ListContainer(container, prefix, *listing);
      } catch (const std::exception& e) {
        LogFailure("ExploreContainer", e);
      }
    }
    Post([this, listing, ok, generation] {
      --listingsRunning_;
      // A newer listing was asked for meanwhile: it alone fills the list.
      if (generation == listingGeneration_) {
        if (ok) FillList(*listing);
        HideWaitPanel();
      }
      emit ListingDone();
    });
  });
}

void TBrowserPage::FillList(const PageListing& listing) {
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<int>(listing.Folders.size() + listing.Files.size()));
  for (const auto& f : listing.Folders) {
    auto* item = new QTreeWidgetItem({q(f.Name)});
    item->setIcon(0, PageIconFor(PageIcon::Folder));
    item->setData(0, kFolderRole, true);
    rows.push_back(item);
  }
  for (const auto& f : listing.Files) {
    auto* item = new QTreeWidgetItem({q(f.Name), formatModified(f.Modified),
                                      q(TCloudUtils::FormatByteSize(f.Size < 0 ? 0 : f.Size))});
    item->setIcon(0, PageIconFor(PageIcon::File));
    item->setData(0, kFolderRole, false);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    rows.push_back(item);
  }
  lvwFiles->clear();
  lvwFiles->addTopLevelItems(rows);  // one insertion for the whole listing
  txtNumFiles->setText(QString::number(rows.size()));
}

void TBrowserPage::ListDoubleClicked(QTreeWidgetItem* item) {
  if (!item || !item->data(0, kFolderRole).toBool()) return;
  lvwFiles->setCurrentItem(item);
  lblPathDestination->setText(q(SelectedContainer() + "/" + FFullPath) + item->text(0));
  ExploreContainer(ExploreMode::Descend);
}

void TBrowserPage::FolderUp() {
  if (FFullPath.empty()) return;  // at the container's root there is nothing above
  std::string path = FFullPath.substr(0, FFullPath.size() - 1);
  const auto cut = path.rfind('/');
  FFullPath = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  const std::string container = SelectedContainer();
  lblPathDestination->setText(
      q(FFullPath.empty() ? container : container + "/" + FFullPath.substr(0, FFullPath.size() - 1)));
  ExploreContainer(ExploreMode::Reload);
}

// --- Changes

void TBrowserPage::Delete() {
  const std::vector<PageEntry> rows = SelectedEntries();
  if (rows.size() > 1) {
    if (!PageMessage(this, PageMessageKind::Question, Tr("Sei sicuro di voler cancellare i file selezionati?")))
      return;
  } else if (rows.size() == 1) {
    if (!PageMessage(this, PageMessageKind::Question,
                     Tr("Sei sicuro di voler cancellare") + " \"" + q(rows[0].Name) + "\"?"))
      return;
  }
  const std::string container = SelectedContainer();
  if (container.empty()) return;
  StartWait();
  const std::string prefix = FFullPath;
  RunTask([this, rows, container, prefix] {
    if (!rows.empty() && !Closing()) {
      try {
        DeleteEntries(container, prefix, rows);
      } catch (const std::exception& e) {
        LogFailure("Delete", e);
      }
    }
    Post([this] {
      ExploreContainer(ExploreMode::Reload);
      StopWait();
    });
  });
}

void TBrowserPage::AddFolder() {
  const std::string container = SelectedContainer();
  if (container.empty()) return;
  auto name = PageInput(this, Tr("Crea nuova cartella"), Tr("Nome") + ":");
  if (!name || name->trimmed().isEmpty()) return;
  const std::string key = FFullPath + s(name->trimmed()) + "/";
  StartWait();
  RunTask([this, container, key] {
    if (!Closing()) {
      try {
        CreateFolder(container, key);
      } catch (const std::exception& e) {
        LogFailure("AddFolder", e);
      }
    }
    Post([this] {
      ExploreContainer(ExploreMode::Reload);
      StopWait();
    });
  });
}

std::string TBrowserPage::ClientLabel(const std::string& what, const std::string& call) const {
  return what + " > " + ClientName() + "." + call;
}

void TBrowserPage::DeleteEntries(const std::string& container, const std::string& prefix,
                                 const std::vector<PageEntry>& rows) {
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (Closing()) return;
    std::vector<std::string> keys;
    if (row->IsFolder) {
      // The whole subtree and nothing else: the prefix ends with "/", so a sibling whose name
      // merely begins with the folder's name is not listed.
      try {
        keys = ListKeys(container, prefix + row->Name + "/");
      } catch (const std::exception& e) {
        LogFailure(ClientLabel("Delete", "List"), e);
        if (IsConnectionFailure(e)) {
          PostConnectionError();
          return;
        }
        continue;
      }
    } else {
      keys.push_back(prefix + row->Name);
    }
    for (const auto& key : keys) {
      if (Closing()) return;
      try {
        DeleteObject(container, key);
      } catch (const std::exception& e) {
        // One object that cannot go does not keep the others.
        LogFailure(ClientLabel("Delete", "DeleteObject"), e);
        if (IsConnectionFailure(e)) {
          PostConnectionError();
          return;
        }
      }
    }
  }
}

void TBrowserPage::CreateFolder(const std::string& container, const std::string& key) {
  try {
    WriteEmptyObject(container, key);
  } catch (const std::exception& e) {
    LogFailure(ClientLabel("AddFolder", "WriteObject"), e);
    if (IsConnectionFailure(e)) PostConnectionError();
  }
}

// --- Containers

void TBrowserPage::AggiornaContenitori() {
  std::vector<std::string> names;
  bool refused = false;
  bool unreachable = false;
  try {
    ListContainerNames(names);
  } catch (const std::exception& e) {
    if (IsServiceError(e)) {
      LogFailure(ClientLabel("AggiornaContenitori", ListContainersCall()), e);
      refused = IsServiceRefusal(e);
    } else {
      // Anything else still ends with the root alone, so the waiting caller re-enables the page.
      LogFailure(std::string("AggiornaContenitori > ") + ListContainersCall(), e);
      unreachable = IsConnectionFailure(e);
    }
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

TBrowserPage::ProbeResult TBrowserPage::Probe(const std::string& what) {
  const std::string label = ClientLabel(what, ProbeCall());
  try {
    ProbeService();
  } catch (const std::exception& e) {
    if (IsServiceError(e)) return ProbeServiceAnswer(e, label);
    LogFailure(label, e);
    return IsConnectionFailure(e) ? ProbeResult::Unreachable : ProbeResult::Other;
  }
  return ProbeResult::Other;  // the probe asks for what no account holds: an answer without error is wrong
}

void TBrowserPage::Start() {
  HideLoading();
  EnsureTransferManager();
  // The probe waits on the network: it runs on the pool and reports back.
  RunTask([this] {
    if (Closing()) return;
    if (Probe("Start") == ProbeResult::Unreachable) PostConnectionError();
  });
}

bool TBrowserPage::TestConnection() {
  if (Probe("TestConnection") != ProbeResult::Answered) return false;
  Connection(ReconnectRequest());
  return true;
}

void TBrowserPage::AddContainer() {
  const ContainerTexts texts = Containers();
  auto typed = PageInput(this, Tr(texts.NewCaption), Tr("Nome") + ":");
  if (!typed || typed->isEmpty()) return;
  const std::string name = lowerCase(s(*typed));
  if (name.size() < 3 || name.size() > texts.MaxLength) {
    PageMessage(this, PageMessageKind::Information, Tr(texts.LengthText));
    return;
  }
  if (!IsValidNewContainerName(name)) {
    PageMessage(this, PageMessageKind::Information, Tr(texts.NameText));
    return;
  }
  CreateContainerInBackground([this, name] { CreateContainerRemote(name); });
}

void TBrowserPage::CreateContainerInBackground(std::function<void()> create) {
  const ContainerTexts texts = Containers();
  StartWait();
  RunTask([this, create = std::move(create), texts] {
    const std::string label = ClientLabel("AddContainer", texts.CreateCall);
    try {
      create();
    } catch (const std::exception& e) {
      if (IsServiceError(e)) {
        LogFailure(label, e);
        if (IsServiceRefusal(e)) PostBox(PageMessageKind::Error, Tr(texts.CreateRefusedText));
      } else if (texts.LogClientCreateFailure || IsConnectionFailure(e)) {
        LogFailure(label, e);
        if (IsConnectionFailure(e)) PostConnectionError();
      }
    }
    if (!Closing()) AggiornaContenitori();
    Post([this] {
      StopWait();
      SelectRoot();
    });
  });
}

void TBrowserPage::DeleteContainer() {
  const std::string container = SelectedContainer();
  if (container.empty()) return;
  if (!PageMessage(this, PageMessageKind::Question,
                   Tr("Sei sicuro di voler cancellare") + " \"" + q(container) + "\"?"))
    return;
  const ContainerTexts texts = Containers();
  RunTask([this, container, texts] {
    const std::string label = ClientLabel(texts.DeleteWhat, texts.DeleteCall);
    try {
      DeleteContainerRemote(container);
    } catch (const std::exception& e) {
      LogFailure(label, e);
      if (IsServiceError(e)) {
        if (IsServiceRefusal(e)) {
          PostBox(PageMessageKind::Error, Tr(texts.DeleteRefusedText));
          return;
        }
      } else if (IsConnectionFailure(e)) {
        PostConnectionError();
        return;
      } else if (!texts.ReloadAfterClientDeleteFailure) {
        return;
      }
    }
    if (Closing()) return;
    AggiornaContenitori();
    Post([this] { SelectRoot(); });
  });
}

void TBrowserPage::AddRowDownloads(std::vector<TQueueItem>& items, const std::string& container,
                                   const std::string& base, const PageEntry& row, const std::string& destination,
                                   const RemoteLister& list, const RemoteSizer& sizeOf) const {
  ExpansionResult r =
      ExpandDownload(container, base + row.Name + (row.IsFolder ? "/" : ""), destination, base, list, sizeOf);
  for (const auto& error : r.Errors) LogText("Download > AddQueueDownload", error);
  items.insert(items.end(), r.Items.begin(), r.Items.end());
}

void TBrowserPage::AddListed(const std::string& prefix, const std::vector<std::string>& prefixes,
                             const std::vector<PageEntry>& objects, PageListing& out) {
  // The name of a listed key or prefix below the current prefix.
  auto below = [&prefix](const std::string& key) {
    return key.compare(0, prefix.size(), prefix) == 0 ? key.substr(prefix.size()) : key;
  };
  for (const auto& p : prefixes) {
    std::string name = below(p);
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (!name.empty()) out.Folders.push_back({name, true, -1, {}});
  }
  for (const auto& object : objects) {
    const std::string name = below(object.Name);
    if (name.empty()) continue;  // the marker of the current folder itself
    out.Files.push_back({name, false, object.Size, object.Modified});
  }
}

// --- Queueing

void TBrowserPage::Download() {
  FCancel = false;
  if (worker_) worker_->ClearStop();
  const std::vector<PageEntry> rows = SelectedEntries();
  if (rows.empty()) {
    PageMessage(this, PageMessageKind::Information, Tr("Selezionare i file"));
    return;
  }
  const std::string container = SelectedContainer();
  if (container.empty()) return;
  const QString folder = PageFolder(this);
  if (folder.isEmpty()) return;
  const std::string destination = s(folder);
  const std::string base = FFullPath;
  RunTask([this, rows, container, base, destination] {
    if (Closing()) return;
    auto items = std::make_shared<std::vector<TQueueItem>>(ExpandDownloads(container, base, rows, destination));
    Post([this, items] { Enqueue(*items); });
  });
}

void TBrowserPage::Upload() {
  FCancel = false;
  if (worker_) worker_->ClearStop();
  const std::string container = SelectedContainer();
  if (container.empty()) {
    PageMessage(this, PageMessageKind::Information, Tr(ChooseContainerText()));
    return;
  }
  const QStringList files = PageFiles(this, Tr("Seleziona i file per l'upload"));
  if (files.isEmpty()) return;
  const std::string prefix = FFullPath;
  RunTask([this, files, container, prefix] {
    auto items = std::make_shared<std::vector<TQueueItem>>();
    for (const QString& file : files) {
      if (Closing()) return;
      ExpansionResult r = ExpandUpload(std::filesystem::path(s(file)), {}, container, prefix);
      for (const auto& error : r.Errors) LogText("Upload", error);
      items->insert(items->end(), r.Items.begin(), r.Items.end());
    }
    Post([this, items] { Enqueue(*items); });
  });
}

void TBrowserPage::DropFiles(const QStringList& paths, QTreeWidgetItem* row) {
  FCancel = false;
  if (worker_) worker_->ClearStop();
  const std::string container = SelectedContainer();
  if (container.empty()) {
    PageMessage(this, PageMessageKind::Information, Tr(ChooseContainerText()));
    return;
  }
  std::string prefix = FFullPath;
  if (row && row->data(0, kFolderRole).toBool()) prefix += s(row->text(0)) + "/";
  RunTask([this, paths, container, prefix] {
    auto items = std::make_shared<std::vector<TQueueItem>>();
    for (const QString& path : paths) {
      if (Closing()) return;
      const std::filesystem::path local(s(path));
      ExpansionResult r = ExpandUpload(local, DropStartPath(local), container, prefix);
      for (const auto& error : r.Errors) LogText("DropFilesDrop", error);
      items->insert(items->end(), r.Items.begin(), r.Items.end());
    }
    Post([this, items] { Enqueue(*items); });
  });
}

void TBrowserPage::Enqueue(const std::vector<TQueueItem>& items) {
  if (items.empty() || Closing()) return;
  std::vector<TNodeData> rows;
  pendingRows_ = &rows;
  for (const auto& item : items) FOperationsQueue.Push(item);
  pendingRows_ = nullptr;
  queueModel_->AddRows(rows);
}

bool TBrowserPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvwFiles->viewport()) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->mimeData()->hasUrls()) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
      }
    } else if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      QStringList paths;
      for (const QUrl& url : drop->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
      drop->acceptProposedAction();
      if (!paths.isEmpty()) DropFiles(paths, lvwFiles->itemAt(drop->position().toPoint()));
      return true;
    }
  } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    if (watched == lvwFiles) {
      Delete();
      return true;
    }
    if (watched == tvwFolders) {
      DeleteContainer();
      return true;
    }
    if (watched == VSTqueue) {
      RemoveSelectedFailedRows();
      return true;
    }
  }
  return TBaseForm::eventFilter(watched, event);
}

// --- Transfers

void TBrowserPage::EnsureTransferManager() {
  if (!FTransferManager) {
    FTransferManager = CreateTransferManager();
    worker_ = std::make_unique<TransferWorker>(FOperationsQueue, *FTransferManager);
  }
}

void TBrowserPage::ApplicationEvents1Idle() {
  // While the service is out of reach the queue waits; it goes on once a retry got through.
  if (FInProgress || Closing() || ConnectionErrorShown() || FOperationsQueue.Count() == 0) return;
  StartBatch();
}

void TBrowserPage::StartBatch() {
  FInProgress = true;
  // The batch always has a module, also when the page never reached its service at start.
  EnsureTransferManager();
  if (FCancel) worker_->Stop();
  TransferSettings settings;
  try {
    const ConnectionStore store = Store();
    settings.User = store.Username(SectionName);
    settings.Password = store.Password(SectionName);
    settings.UploadLimit = store.Limit(SectionName);
    settings.DevStorage = store.DevStorage(SectionName);  // only the Azure module uses it
  } catch (const std::exception& e) {
    LogText("ApplicationEvents1Idle", e.what());
  }

  RunTask([this, settings] {
    auto paused = std::make_shared<bool>(false);
    TransferBatchEvents events;
    events.InitializeFailed = [this](const std::string& error) {
      LogText("ApplicationEvents1Idle > FTransferManager.Initialize", error);
    };
    events.ItemStarted = [this](const TQueueItem& item) {
      Post([this, id = item.Id] { queueModel_->Started(id); });
    };
    events.Progress = [this](const TQueueItem& item, const ProgressSnapshot& snapshot) {
      Post([this, id = item.Id, snapshot] { queueModel_->Progress(id, snapshot); });
    };
    auto logFailure = [this](const TQueueItem& item, const std::string& error) {
      LogText(item.Operation == TOperationType::otUpload ? "ApplicationEvents1Idle > FTransferManager.Upload"
                                                         : "ApplicationEvents1Idle > FTransferManager.Download",
              error);
    };
    events.ItemFinished = [this, logFailure](const TQueueItem& item, const std::string& error) {
      if (!error.empty()) logFailure(item, error);
      Post([this, id = item.Id, error = q(error)] { queueModel_->Finished(id, error); });
    };
    events.ConnectionLost = [this, logFailure, paused](const TQueueItem& item, const std::string& error) {
      // A service that still answers failed this item alone; one out of reach fails every item
      // left, so the queue waits for it instead. A stop given while the probe waited holds: the
      // item must not go back to a queue "Interrompi" has emptied.
      if (Closing() || Probe("ApplicationEvents1Idle") != ProbeResult::Unreachable || FCancel) return false;
      logFailure(item, error);
      *paused = true;
      Post([this, id = item.Id, error = q(error)] {
        queueModel_->Requeued(id, error);
        ShowConnectionError();
      });
      return true;
    };
    worker_->RunBatch(settings, events);
    Post([this, paused] {
      FInProgress = false;
      if (!*paused) ExploreContainer(ExploreMode::Reload);
      emit BatchDone();
    });
  });
}

void TBrowserPage::Interrompi() {
  FOperationsQueue.Clear();
  // What failed stays on show; only what was still to run goes.
  queueModel_->ClearPending();
  FCancel = true;
  if (worker_) worker_->Stop();
  if (FTransferManager) FTransferManager->Abort();
}

void TBrowserPage::CancelOperations() {
  // Closing the tab or the window stops the transfers as "Interrompi" does; the destructor then
  // waits for the worker.
  TBaseForm::CancelOperations();
  Interrompi();
  AbortRemoteCalls();
}

void TBrowserPage::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  FIdleTimer->stop();
  CancelOperations();
  WaitForTasks();
}

// --- Limit and logout

void TBrowserPage::CaricaLimite() {
  loadingLimit_ = true;
  try {
    const int64_t limit = Store().Limit(SectionName);
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);  // the edit takes digits only
    const QString text = locale.toString(static_cast<qlonglong>(limit / 1000));
    EdLimit->setText(text);
    CbLimit->setChecked(text != "0");
  } catch (const std::exception& e) {
    LimitLoadFailed(e);
  }
  loadingLimit_ = false;
}

void TBrowserPage::SalvaLimite() {
  if (loadingLimit_) return;
  bool ok = false;
  qlonglong value = EdLimit->text().toLongLong(&ok);
  if (ok && value > kMaxLimitKb) {
    EdLimit->setText(QString::number(kMaxLimitKb));  // comes back here with the capped value
    return;
  }
  try {
    if (!CbLimit->isChecked())
      Store().SetLimit(SectionName, 0);
    else if (ok && value > 0)
      Store().SetLimit(SectionName, value * 1000);
  } catch (const std::exception& e) {
    LogText("SalvaLimite", e.what());
  }
}

void TBrowserPage::Logout() {
  if (!PageMessage(this, PageMessageKind::Question,
                   Tr("Sei sicuro di volerti disconnettere da") + " " + q(SectionName) + " ?"))
    return;
  try {
    Store().Logout(SectionName, ServiceCode());
  } catch (const std::exception& e) {
    LogText("btnDisconnectClick", e.what());
  }
  // Nothing of this connection goes on once its credentials are gone; with its rows cleared
  // the tab closes without a second question.
  Interrompi();
  emit CloseRequested();  // the main window closes the tab from its event loop
}

}  // namespace vandrel

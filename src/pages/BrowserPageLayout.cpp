// The browser page's controls: building them, wiring them to the operations, routing keys and
// drops, and filling the tree and the list.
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
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "lang/widgets/LanguageForm.h"
#include "pages/BrowserPageText.h"
#include "pages/FileListSort.h"
#include "pages/PageIcons.h"
#include "pages/PathBar.h"
#include "pages/QueueModel.h"
#include "storage/CloudUtils.h"

namespace vandrel {
using namespace browser;
namespace {

// Creates an auto-raised tool button with a translated tooltip, an icon and 22×22 icon size, owned
// by `parent`; callers may change the size afterwards, as `btnAddBuket` does with 16×16.
QToolButton* toolButton(QWidget* parent, const char* name, const char* hint, PageIcon icon) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setToolTip(Tr(hint));
  b->setIcon(PageIconFor(icon));
  b->setIconSize(QSize(22, 22));
  b->setAutoRaise(true);
  return b;
}

// Appends a translated entry to `menu`, which owns the action, and gives it an object name; the
// caller connects its `triggered` signal.
QAction* menuAction(QMenu* menu, const char* name, const char* text) {
  auto* a = menu->addAction(Tr(text));
  a->setObjectName(name);
  return a;
}

// The file list: a drag of its rows carries what the page makes of them.
class FileListWidget : public QTreeWidget {
 public:
  // `page_` is not owned; the list sits under `PanelRight`, which is a child of the page, so the
  // page outlives it.
  FileListWidget(QWidget* parent, const TBrowserPage* page) : QTreeWidget(parent), page_(page) {}

 protected:
  // Only the page's own row format is offered, so a drag out of this list carries no default item
  // data.
  QStringList mimeTypes() const override { return {kRowsMime}; }
  // The items Qt passes are ignored: `DraggedRows` builds the payload from the page's state, and
  // Qt's drag takes ownership of the returned object.
  QMimeData* mimeData(const QList<QTreeWidgetItem*>&) const override { return page_->DraggedRows(); }

 private:
  const TBrowserPage* page_;
};

QString formatModified(std::chrono::system_clock::time_point t) {
  // A zero count means the time is unknown, and the cell stays empty rather than showing the
  // epoch.
  if (t.time_since_epoch().count() == 0) return {};
  // The time is taken as milliseconds since the epoch in UTC and shown in the user's local time
  // and short locale format; for example, 1000 ms is one second past the epoch in UTC, shifted to
  // the local zone.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime(),
                            QLocale::ShortFormat);
}

}  // namespace

// Must run before `ConnectSignals` and `SetUpNavigation`, which dereference the widgets and menus
// created here; `folderTree_` must already be set, since it fixes the list's columns, and
// `PanelError` must already exist.
void TBrowserPage::BuildLayout() {
  QPalette white = palette();
  // The palette's window colour is white, and `setAutoFillBackground` makes the page actually
  // paint it.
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
  // The header button is smaller than the 22×22 the helper sets.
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
  // The tree sorts by caption, so the containers appear by name whatever order `FillTree` receives
  // them in.
  tvwFolders->setSortingEnabled(true);
  tvwFolders->sortByColumn(0, Qt::AscendingOrder);
  // Right clicks emit `customContextMenuRequested`, which `ConnectSignals` turns into the
  // `popAlbero` pop-up.
  tvwFolders->setContextMenuPolicy(Qt::CustomContextMenu);
  tvwFolders->setIndentation(14);
  left->addWidget(tvwFolders, 1);
  auto* limit = new QHBoxLayout;
  CbLimit = new QCheckBox(Tr("Limite Upload"), PanelLeft);
  CbLimit->setObjectName("CbLimit");
  EdLimit = new QLineEdit(PanelLeft);
  EdLimit->setObjectName("EdLimit");
  EdLimit->setAlignment(Qt::AlignRight);
  // Only digits pass, with no sign or decimal point; the empty string also matches, so the field
  // can be left blank.
  EdLimit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), EdLimit));
  EdLimit->setMaximumWidth(70);
  // Set before `ConnectSignals` hooks `textChanged`, so this initial value does not trigger a
  // save.
  EdLimit->setText("0");
  // Kilobytes of 1000 bytes: the stored limit is the value times 1000.
  auto* kbs = new QLabel("KB/s", PanelLeft);
  kbs->setObjectName("lblKbs");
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
  // The folder-up and reload buttons stay at the left; the stretch pushes the other five to the
  // right edge.
  for (auto* b : {PngAddFolder, btnDelete, btnDownload, btnUpload, btnDisconnect}) ops->addWidget(b);
  right->addWidget(PanelOperations);

  // The place shown, level by level, and the filter of its rows.
  auto* place = new QHBoxLayout;
  pathBar = new PathBar(PanelRight);
  pathBar->setObjectName("pathBar");
  edFilter = new QLineEdit(PanelRight);
  edFilter->setObjectName("edFilter");
  edFilter->setPlaceholderText(Tr("Filtra"));
  edFilter->setClearButtonEnabled(true);
  edFilter->setMaximumWidth(180);
  place->addWidget(pathBar, 1);
  place->addWidget(edFilter);
  right->addLayout(place);

  PanelWait = new QProgressBar(PanelRight);
  PanelWait->setObjectName("PanelWait");
  // The cast is valid only because the line above created a `QProgressBar`.
  static_cast<QProgressBar*>(PanelWait)->setRange(0, 0);  // a moving "busy" bar
  static_cast<QProgressBar*>(PanelWait)->setTextVisible(false);
  PanelWait->setMaximumHeight(8);
  // Hidden until an operation shows it.
  PanelWait->hide();
  right->addWidget(PanelWait);

  // Passing the page makes every drag from the list use `DraggedRows`.
  lvwFiles = new FileListWidget(PanelRight, this);
  lvwFiles->setObjectName("lvwFiles");
  lvwFiles->setRootIsDecorated(false);
  lvwFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvwFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvwFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvwFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvwFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  // A folder tree gets four columns (Nome, Tipo, Modificato il, Dimensione); otherwise there are
  // three, without Tipo.
  if (folderTree_)
    lvwFiles->setHeaderLabels({Tr("Nome"), Tr("Tipo"), Tr("Modificato il"), Tr("Dimensione")});
  else
    lvwFiles->setHeaderLabels({Tr("Nome"), Tr("Modificato il"), Tr("Dimensione")});
  // A header click sorts (BrowserPageNavigation.cpp keeps the choice).
  lvwFiles->header()->setSectionsClickable(true);
  lvwFiles->header()->setSortIndicatorShown(true);
  lvwFiles->header()->setStretchLastSection(false);
  lvwFiles->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // Column 0 stretches to fill the width, and the other columns are resized by hand.
  for (int column = 1; column < lvwFiles->columnCount(); ++column)
    lvwFiles->header()->setSectionResizeMode(column, QHeaderView::Interactive);
  lvwFiles->header()->setMinimumSectionSize(60);
  // With four columns, `Tipo` is column 1 at 120; then column 2 (date) is 150 and column 3 (size)
  // is 90. With three columns, the date is column 1 and the size is column 2.
  if (folderTree_) lvwFiles->setColumnWidth(1, 120);
  lvwFiles->setColumnWidth(lvwFiles->columnCount() - 2, 150);
  lvwFiles->setColumnWidth(lvwFiles->columnCount() - 1, 90);
  lvwFiles->setIconSize(QSize(16, 16));
  lvwFiles->setAcceptDrops(true);
  // Drops land on the viewport, so both it and the widget must accept them.
  lvwFiles->viewport()->setAcceptDrops(true);
  // The viewport's filter handles external file drags and drops; the filters on the list, tree and
  // queue handle the Delete key.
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
  // Lets the user select and copy the shown path.
  lblPathDestination->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status->addWidget(lblNumFiles);
  status->addWidget(txtNumFiles);
  status->addSpacing(16);
  status->addWidget(lblPath);
  status->addWidget(lblPathDestination, 1);
  right->addLayout(status);

  // Created without a parent; it is reparented when added to `split` below.
  auto* top = new QSplitter(Qt::Horizontal);
  top->setObjectName("SplitterPanelLeftPanelRight");
  top->addWidget(PanelLeft);
  top->addWidget(PanelRight);
  // When the window resizes, only the right panel grows.
  top->setStretchFactor(0, 0);
  top->setStretchFactor(1, 1);
  top->setSizes({210, 580});
  top->setChildrenCollapsible(false);

  // Bottom: the queue.
  PanelButtom = new QWidget(this);
  PanelButtom->setObjectName("PanelButtom");
  auto* bottom = new QVBoxLayout(PanelButtom);
  bottom->setContentsMargins(4, 0, 4, 4);
  // The page owns the queue model.
  queueModel_ = new QueueModel(this);
  VSTqueue = new QTreeView(PanelButtom);
  VSTqueue->setObjectName("VSTqueue");
  VSTqueue->setModel(queueModel_);
  VSTqueue->setRootIsDecorated(false);
  VSTqueue->setUniformRowHeights(true);
  VSTqueue->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Rows are painted by the queue delegate, which owns the progress column's look.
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
  // Tree entries are connected in `ConnectSignals`; the list entries below are connected here.
  actTreeDelete = menuAction(popAlbero, "Elimina1", "Elimina");
  actTreeAdd = menuAction(popAlbero, "Aggiungi1", "Aggiungi");
  popLista = new QMenu(this);
  popLista->setObjectName("popLista");
  actDeleteRows = menuAction(popLista, "Elimina2", "Elimina");
  connect(actDeleteRows, &QAction::triggered, this, [this] { Delete(); });
  actDownloadRows = menuAction(popLista, "Download1", "Download");
  connect(actDownloadRows, &QAction::triggered, this, [this] { Download(); });
  // This entry is not kept in a member and is reachable only through the pop-up.
  connect(menuAction(popLista, "Aggiungicartella1", "Aggiungi cartella"), &QAction::triggered, this,
          [this] { AddFolder(); });
  popQueue = new QMenu(this);
  popQueue->setObjectName("popQueue");
  actInterrompi = menuAction(popQueue, "Interrompi1", "Interrompi");
  // Its enabled state is recomputed each time the queue pop-up opens.
  actClearFailed = menuAction(popQueue, "RimuoviNonRiusciti1", "Rimuovi elementi non riusciti");

  FPanelLeft = PanelLeft;
  FPanelRight = PanelRight;
  FPanelWait = PanelWait;
  // `raise` stacks `PanelError` above its sibling widgets, so the panels created above do not
  // cover it.
  PanelError->raise();
}

// Requires `BuildLayout` to have run, since every sender and receiver pointer used here comes from
// it.
void TBrowserPage::ConnectSignals() {
  // `FillTree` blocks the tree's signals while it rebuilds, so clearing and refilling do not reach
  // `TreeNodeChanged`.
  connect(tvwFolders, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { TreeNodeChanged(current); });
  connect(tvwFolders, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) { TreeNodeExpanded(node); });
  connect(tvwFolders, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Right-clicking a node makes it current first, so the menu acts on that node; on empty space
    // the current node is unchanged.
    if (auto* item = tvwFolders->itemAt(at)) tvwFolders->setCurrentItem(item);
    popAlbero->popup(tvwFolders->viewport()->mapToGlobal(at));
  });
  connect(lvwFiles, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popLista->popup(lvwFiles->viewport()->mapToGlobal(at)); });
  // Only edits to the name column count, and `FillList` blocks the list's signals, so filling rows
  // does not look like a rename.
  connect(lvwFiles, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
    if (column == 0) RowEdited(row);
  });
  connect(VSTqueue, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Evaluated at each pop-up, so the entry reflects the current number of failed rows.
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
  // `clicked` fires only on user interaction, while `textChanged` fires on every change to the
  // text, including each keystroke and any later `setText`.
  connect(CbLimit, &QCheckBox::clicked, this, [this] { SalvaLimite(); });
  connect(EdLimit, &QLineEdit::textChanged, this, [this] { SalvaLimite(); });
}

bool TBrowserPage::eventFilter(QObject* watched, QEvent* event) {
  // Row drags get the first chance at every watched object; anything they consume goes no further.
  if (RowDragEvent(watched, event)) return true;
  if (watched == lvwFiles->viewport()) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* drag = static_cast<QDropEvent*>(event);
      // Only drags carrying URLs are taken here, and always as a copy; other drags fall through to
      // the base filter.
      if (drag->mimeData()->hasUrls()) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
      }
    } else if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      QStringList paths;
      // Non-local URLs are dropped. For example, two local files plus one web link give two paths.
      for (const QUrl& url : drop->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
      // The drop is accepted even when no local file remains, and in that case nothing is
      // uploaded.
      drop->acceptProposedAction();
      // The target is the row under the drop point, or null when the drop lands on empty space.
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
  // Every event not consumed above goes to the base form.
  return TBaseForm::eventFilter(watched, event);
}

void TBrowserPage::FillTree(const std::vector<std::string>& names) {
  {
    // The blocker lives only inside this block, so the tree's own signals are quiet during the
    // rebuild but not during `ClearList`.
    QSignalBlocker block(tvwFolders);
    tvwFolders->clear();
    root_ = new QTreeWidgetItem(tvwFolders, {RootCaption()});
    root_->setIcon(0, PageIconFor(PageIcon::Root));
    // The root's key is the empty string, unlike container nodes.
    root_->setData(0, kKeyRole, QString());
    QList<QTreeWidgetItem*> children;
    for (const auto& name : names) {
      auto* child = new QTreeWidgetItem({q(name)});
      child->setIcon(0, PageIconFor(PageIcon::Bucket));
      // Its folders are listed when it is opened or expanded.
      child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
      children.push_back(child);
    }
    // A single call adds all the containers, and the tree's sorting orders them.
    root_->addChildren(children);
    root_->setExpanded(true);
  }
  ClearList();
  // The right panel stays disabled until a node is chosen.
  PanelRight->setEnabled(false);
  FFullPath.clear();
  lblPathDestination->clear();
  // `ClearList` already called `ShowPlace`, but that was before `FFullPath` was cleared; this
  // second call shows the emptied path.
  ShowPlace();
}

void TBrowserPage::SelectRoot() {
  // Does nothing before the first `FillTree`. Because signals are not blocked, a change of current
  // node runs `TreeNodeChanged`.
  if (root_) tvwFolders->setCurrentItem(root_);
}

void TBrowserPage::ClearList() {
  lvwFiles->clear();
  // With the listed container empty, `ContainerFolderNode` returns null, so a later `ListShown`
  // touches no tree node.
  listedContainer_.clear();
  listedPrefix_.clear();
  // Every change of place empties the list first.
  ShowPlace();
  ShowRowCount();
}

void TBrowserPage::FillList(const PageListing& listing) {
  // A folder tree's list has its "Tipo" column and is sorted: folders first, then files, each
  // by name without regard to case.
  const bool typed = folderTree_;
  // Rows are editable only where the service renames; folders are also excluded when
  // `RenameCopies` is set.
  const bool editable = service_->Capabilities().Rename;
  auto row = [&](const PageEntry& f, QStringList columns) {
    auto* item = new FileListItem(columns, kFolderRole);
    item->setIcon(0, PageIconFor(f.IsFolder ? PageIcon::Folder : PageIcon::File));
    item->setData(0, kFolderRole, f.IsFolder);
    item->setData(0, kNameRole, q(f.Name));
    if (editable && !(f.IsFolder && service_->Capabilities().RenameCopies))
      item->setFlags(item->flags() | Qt::ItemIsEditable);
    if (!f.IsFolder) {
      // The size is always the last column and the date the one before it. With four columns, the
      // size is at index 3 and the date at index 2. Folder rows get neither sort value.
      const int last = static_cast<int>(columns.size()) - 1;
      item->setTextAlignment(last, Qt::AlignRight | Qt::AlignVCenter);
      // Sorted by the values shown, not by their text.
      item->setData(last, kSortValueRole, static_cast<qlonglong>(f.Size < 0 ? 0 : f.Size));
      item->setData(last - 1, kSortValueRole, static_cast<qlonglong>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                         f.Modified.time_since_epoch()).count()));
    }
    return item;
  };
  // Works on a copy; `stable_sort` keeps the service's order among names that compare equal.
  auto byName = [](std::vector<PageEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const PageEntry& a, const PageEntry& b) {
      return CompareCaptions(q(a.Name), q(b.Name)) < 0;
    });
    return entries;
  };
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<int>(listing.Folders.size() + listing.Files.size()));
  // Rows are built folders first, then files. Only a folder tree sorts each group by name;
  // otherwise the service's order is kept.
  for (const auto& f : typed ? byName(listing.Folders) : listing.Folders)
    rows.push_back(row(f, typed ? QStringList{q(f.Name), Tr("folder")} : QStringList{q(f.Name)}));
  for (const auto& f : typed ? byName(listing.Files) : listing.Files) {
    const QString size = q(TCloudUtils::FormatByteSize(f.Size < 0 ? 0 : f.Size));
    rows.push_back(row(f, typed ? QStringList{q(f.Name), Tr("File"), formatModified(f.Modified), size}
                                : QStringList{q(f.Name), formatModified(f.Modified), size}));
  }
  QSignalBlocker quiet(lvwFiles);  // filling is no edit
  lvwFiles->clear();
  lvwFiles->addTopLevelItems(rows);  // one insertion for the whole listing
  // Runs while the blocker above is still in scope. It updates the matching tree node and
  // reapplies the filter to the new rows.
  ListShown(listing);
}

}  // namespace vandrel

// The browser page's ways about its places: the keys of the list and the tree (with the pop-up
// entries that show them), the path bar, the filter of the rows by name, the list's order (kept
// per page kind), and, on services with containers, the folders of the open container in the
// tree, one level per listing or expansion.
#include <QAction>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>

#include "diag/FileLog.h"
#include "lang/Translation.h"
#include "pages/BrowserPage.h"
#include "pages/BrowserPageText.h"
#include "pages/FileListSort.h"
#include "pages/PathBar.h"

namespace vandrel {
using namespace browser;
namespace {

// Data role of column 0 in the tree: the node's folders have been listed (or asked for).
constexpr int kListedRole = Qt::UserRole + 11;

// The first `count` folders of `prefix` ("a/b/c/", 2 -> "a/b/").
std::string leadingFolders(const std::string& prefix, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t slash = prefix.find('/', end);
    if (slash == std::string::npos) break;
    end = slash + 1;
  }
  return prefix.substr(0, end);
}

QStringList folderNames(const std::string& prefix) {
  return q(prefix).split('/', Qt::SkipEmptyParts);
}

// After a listing of `node`: its folders not listed yet offer to expand, and it offers only when
// it has folders.
void markListed(QTreeWidgetItem* node) {
  node->setData(0, kListedRole, true);
  for (int i = 0; i < node->childCount(); ++i)
    if (!node->child(i)->data(0, kListedRole).toBool())
      node->child(i)->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// What lblPathDestination shows for container/prefix.
QString destinationText(const std::string& container, const std::string& prefix) {
  return q(prefix.empty() ? container : container + "/" + prefix.substr(0, prefix.size() - 1));
}

}  // namespace

void TBrowserPage::SetUpNavigation() {
  // Keys of the list act only while it has the focus (an in-place edit keeps its own keys);
  // reload and filter work anywhere on the page.
  auto bind = [](QAction* action, const QList<QKeySequence>& keys, Qt::ShortcutContext context,
                 std::initializer_list<QWidget*> widgets) {
    action->setShortcuts(keys);
    action->setShortcutContext(context);
    for (QWidget* widget : widgets) widget->addAction(action);
  };
  auto entry = [this](const char* name, const char* text) {
    auto* action = new QAction(Tr(text), this);
    action->setObjectName(name);
    return action;
  };
  actOpen = entry("Apri1", "Apri");
  popLista->insertAction(actDeleteRows, actOpen);
  popLista->addSeparator();
  actReload = entry("Aggiorna2", "Aggiorna");
  actFolderUp = entry("Cartellasuperiore1", "Cartella superiore");
  actSelectAll = entry("Selezionatutto1", "Seleziona tutto");
  actFilter = entry("Filtra1", "Filtra");
  popLista->addActions({actReload, actFolderUp, actSelectAll, actFilter});

  bind(actOpen, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, Qt::WidgetShortcut, {lvwFiles});
  bind(actDeleteRows, {QKeySequence(QKeySequence::Delete)}, Qt::WidgetShortcut, {lvwFiles});
  // Only where the service renames: a hidden entry's key does nothing.
  bind(actRename, {QKeySequence(Qt::Key_F2)}, Qt::WidgetShortcut, {lvwFiles});
  bind(actSelectAll, {QKeySequence(QKeySequence::SelectAll)}, Qt::WidgetShortcut, {lvwFiles});
  bind(actFolderUp, {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::ALT | Qt::Key_Up)}, Qt::WidgetShortcut,
       {lvwFiles, tvwFolders});
  bind(actReload, {QKeySequence(Qt::Key_F5)}, Qt::WidgetWithChildrenShortcut, {this});
  bind(actFilter, {QKeySequence(QKeySequence::Find)}, Qt::WidgetWithChildrenShortcut, {this});

  connect(actOpen, &QAction::triggered, this, [this] { OpenSelected(); });
  connect(actReload, &QAction::triggered, this, [this] { ExploreContainer(ExploreMode::Reload); });
  connect(actFolderUp, &QAction::triggered, this, [this] { FolderUp(); });
  connect(actSelectAll, &QAction::triggered, this, [this] { SelectAllRows(); });
  connect(actFilter, &QAction::triggered, this, [this] {
    edFilter->setFocus(Qt::ShortcutFocusReason);
    edFilter->selectAll();
  });
  connect(popLista, &QMenu::aboutToShow, this, [this] { actOpen->setEnabled(lvwFiles->currentItem() != nullptr); });
  connect(pathBar, &PathBar::LevelClicked, this, [this](int index) { GoToPathLevel(index); });
  connect(edFilter, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });

  // The order last picked on a page of this kind; otherwise by name.
  FileListSortChoice choice{0, Qt::AscendingOrder};
  try {
    if (auto kept = LoadSortChoice(Store(), s(objectName())); kept && kept->Column < lvwFiles->columnCount())
      choice = *kept;
  } catch (const std::exception& e) {
    LogError(s(objectName()) + ".LoadSortChoice", e.what());
  }
  lvwFiles->header()->setSortIndicator(choice.Column, choice.Order);
  lvwFiles->setSortingEnabled(true);
  connect(lvwFiles->header(), &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
    try {
      SaveSortChoice(Store(), s(objectName()), {column, order});
    } catch (const std::exception& e) {
      LogError(s(objectName()) + ".SaveSortChoice", e.what());
    }
  });
  ShowPlace();
}

// --- The place shown

void TBrowserPage::ShowPlace() {
  QStringList levels;
  if (root_) levels << root_->text(0);
  const std::string container = SelectedContainer();
  const bool inPlace = folderTree_ || !container.empty();
  if (!folderTree_ && inPlace) levels << q(container);
  if (inPlace) levels << folderNames(FFullPath);
  pathBar->SetLevels(levels);

  const std::string prefix = inPlace ? FFullPath : std::string();
  if (!folderTree_ && inPlace) {
    // The tree follows the list into the container's folders (no new listing: the list has one).
    QTreeWidgetItem* node = ContainerFolderNode(container, prefix);
    if (node && node != tvwFolders->currentItem()) {
      QSignalBlocker quiet(tvwFolders);
      tvwFolders->setCurrentItem(node);
    }
  }
  // The filter belongs to the place it was typed in.
  if (!placeShown_ || container != shownContainer_ || prefix != shownPrefix_) edFilter->clear();
  placeShown_ = true;
  shownContainer_ = container;
  shownPrefix_ = prefix;
}

void TBrowserPage::GoToPathLevel(int index) {
  const int levels = static_cast<int>(pathBar->Levels().size());
  if (index < 0 || index >= levels) return;
  if (index == 0) {
    SelectRoot();
    return;
  }
  if (folderTree_) {
    if (QTreeWidgetItem* node = FolderNode(leadingFolders(FFullPath, index))) tvwFolders->setCurrentItem(node);
    return;
  }
  const std::string container = SelectedContainer();
  if (container.empty()) return;
  FFullPath = leadingFolders(FFullPath, index - 1);
  lblPathDestination->setText(destinationText(container, FFullPath));
  ExploreContainer(ExploreMode::Reload);
}

void TBrowserPage::OpenSelected() {
  QTreeWidgetItem* row = lvwFiles->currentItem();
  if (row && !row->isHidden() && row->data(0, kFolderRole).toBool()) {
    ListDoubleClicked(row);
    return;
  }
  if (!SelectedEntries().empty()) Download();
}

// --- The filter

void TBrowserPage::ApplyFilter() {
  const QString wanted = edFilter->text();
  for (int i = 0; i < lvwFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvwFiles->topLevelItem(i);
    const bool hide = !wanted.isEmpty() && !row->data(0, kNameRole).toString().contains(wanted, Qt::CaseInsensitive);
    if (hide) row->setSelected(false);
    row->setHidden(hide);
  }
  ShowRowCount();
}

int TBrowserPage::ShownRowCount() const {
  int shown = 0;
  for (int i = 0; i < lvwFiles->topLevelItemCount(); ++i)
    if (!lvwFiles->topLevelItem(i)->isHidden()) ++shown;
  return shown;
}

void TBrowserPage::ShowRowCount() {
  const int all = lvwFiles->topLevelItemCount();
  const int shown = ShownRowCount();
  txtNumFiles->setText(shown == all ? QString::number(all)
                                    : q(TranslateMsgBox("@1 di @2", std::to_string(shown), std::to_string(all))));
}

void TBrowserPage::SelectAllRows() {
  lvwFiles->clearSelection();
  for (int i = 0; i < lvwFiles->topLevelItemCount(); ++i)
    if (QTreeWidgetItem* row = lvwFiles->topLevelItem(i); !row->isHidden()) row->setSelected(true);
}

// --- The folders of a container in the tree

QTreeWidgetItem* TBrowserPage::ContainerFolderNode(const std::string& container, const std::string& prefix) const {
  if (folderTree_ || !root_ || container.empty()) return nullptr;
  for (int i = 0; i < root_->childCount(); ++i)
    if (s(root_->child(i)->text(0)) == container) return NodeBelow(root_->child(i), prefix);
  return nullptr;
}

void TBrowserPage::TreeNodeChanged(QTreeWidgetItem* current) {
  if (folderTree_ || !current || !current->parent() || current->parent() == root_) {
    TreeChanged(current);
    return;
  }
  PanelRight->setEnabled(true);
  FFullPath = s(current->data(0, kKeyRole).toString());
  lblPathDestination->setText(destinationText(SelectedContainer(), FFullPath));
  ExploreContainer(ExploreMode::Open);
}

void TBrowserPage::TreeNodeExpanded(QTreeWidgetItem* node) {
  if (folderTree_ || !node || node == root_ || node->data(0, kListedRole).toBool()) return;
  node->setData(0, kListedRole, true);  // asked once; a listing of the place brings it up to date
  QTreeWidgetItem* top = node;
  while (top->parent() && top->parent() != root_) top = top->parent();
  const std::string container = s(top->text(0));
  const std::string prefix = s(node->data(0, kKeyRole).toString());
  RunTask([this, container, prefix] {
    auto listing = std::make_shared<PageListing>();
    if (Closing() || !ListContainer(container, prefix, *listing)) return;
    Post([this, container, prefix, listing] {
      if (QTreeWidgetItem* node = ContainerFolderNode(container, prefix)) {
        FillNode(node, prefix, *listing);
        markListed(node);
      }
    });
  });
}

void TBrowserPage::ListShown(const PageListing& listing) {
  if (QTreeWidgetItem* node = ContainerFolderNode(listedContainer_, listedPrefix_)) {
    node->setData(0, kListedRole, true);  // before its expansion below asks for a listing
    FillNode(node, listedPrefix_, listing);
    markListed(node);
  }
  ApplyFilter();
}

}  // namespace vandrel

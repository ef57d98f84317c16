// What the browser page adds for services without containers and for the services' optional
// abilities: the folder tree grown from the folders each listing brings, opening a folder row,
// deleting the folder of a tree node, renaming a row (menu or in-place edit), moving rows by
// dropping them on a folder row or a tree node, and the quota strip.
#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QTreeWidget>
#include <set>

#include "pages/BrowserPage.h"
#include "pages/BrowserPageText.h"
#include "pages/PageIcons.h"
#include "storage/CloudUtils.h"
#include "storage/StormcaskError.h"

namespace vandrel {
using namespace browser;
namespace {

QAction* menuAction(QMenu* menu, const char* name, const char* text) {
  auto* a = menu->addAction(Tr(text));
  a->setObjectName(name);
  return a;
}

QString folderKey(const QTreeWidgetItem* node) { return node->data(0, kKeyRole).toString(); }

// A node of the folder tree: sorted by name without regard to case, as the list is.
class FolderNodeItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    return QString::localeAwareCompare(text(0).toLower(), other.text(0).toLower()) < 0;
  }
};

// A share as the strip shows it: one decimal, none when it is zero ("12,5%", "12%").
QString percentText(int64_t used, int64_t total) {
  if (total <= 0 || used < 0) return {};
  const QLocale locale;
  QString text = locale.toString(static_cast<double>(used) * 100.0 / static_cast<double>(total), 'f', 1);
  if (text.endsWith(locale.decimalPoint() + "0")) text.chop(1 + locale.decimalPoint().size());
  return text + "%";
}

}  // namespace

void TBrowserPage::BuildFolderControls() {
  const ServiceCapabilities& abilities = service_->Capabilities();
  actTreeDeleteFolder = menuAction(popAlbero, "EliminaCartella1", "Elimina");
  actTreeAddFolder = menuAction(popAlbero, "Aggiungicartella2", "Aggiungi cartella");
  actTreeReload = menuAction(popAlbero, "Aggiorna1", "Aggiorna");
  for (QAction* action : {actTreeDeleteFolder, actTreeAddFolder, actTreeReload}) action->setVisible(folderTree_);
  connect(actTreeDeleteFolder, &QAction::triggered, this, [this] { DeleteTreeFolder(); });
  connect(actTreeAddFolder, &QAction::triggered, this, [this] { AddFolder(); });
  connect(actTreeReload, &QAction::triggered, this, [this] { ExploreContainer(ExploreMode::Reload); });
  actRename = menuAction(popLista, "Rinomina1", "Rinomina");
  actRename->setVisible(abilities.Rename);
  connect(actRename, &QAction::triggered, this, [this] { Rename(); });
  if (abilities.Rename) lvwFiles->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  if (abilities.Move) {
    lvwFiles->setDragEnabled(true);
    lvwFiles->setDragDropMode(QAbstractItemView::DragDrop);
    // Dropped rows are moved by the service, never taken out of the list by the drag itself.
    lvwFiles->setDefaultDropAction(Qt::CopyAction);
    tvwFolders->setAcceptDrops(true);
    tvwFolders->viewport()->setAcceptDrops(true);
    tvwFolders->viewport()->installEventFilter(this);
  }
  if (folderTree_) {
    // The location is the selected node: no path line.
    lblPath->hide();
    lblPathDestination->hide();
  }
  if (abilities.Quota) AddQuotaStrip();
}

void TBrowserPage::AddQuotaStrip() {
  PanelSpace = new QWidget(PanelButtom);
  PanelSpace->setObjectName("PanelSpace");
  auto* strip = new QHBoxLayout(PanelSpace);
  strip->setContentsMargins(0, 2, 0, 2);
  auto label = [this](const char* name, const QString& text) {
    auto* l = new QLabel(text, PanelSpace);
    l->setObjectName(name);
    return l;
  };
  txtQuotaAvailable = label("txtQuotaAvailable", {});
  txtQuotaUsed = label("txtQuotaUsed", {});
  lblPercent = label("lblPercent", {});
  // The limit and the count move here from the left panel and the status line.
  strip->addWidget(CbLimit);
  strip->addWidget(EdLimit);
  strip->addWidget(findChild<QLabel*>("lblKbs"));
  strip->addSpacing(24);
  strip->addWidget(label("lblQuotaAvailable", Tr("Spazio totale:")));
  strip->addWidget(txtQuotaAvailable);
  strip->addSpacing(16);
  strip->addWidget(label("lblQuotaUsed", Tr("Spazio utilizzato:")));
  strip->addWidget(txtQuotaUsed);
  strip->addWidget(lblPercent);
  strip->addStretch();
  strip->addWidget(lblNumFiles);
  strip->addWidget(txtNumFiles);
  static_cast<QBoxLayout*>(PanelButtom->layout())->insertWidget(0, PanelSpace);
}

// --- The folder tree

QTreeWidgetItem* TBrowserPage::FolderNode(const std::string& key) const {
  return folderTree_ ? NodeBelow(root_, key) : nullptr;
}

QTreeWidgetItem* TBrowserPage::NodeBelow(QTreeWidgetItem* top, const std::string& key) const {
  QTreeWidgetItem* node = top;
  std::size_t from = 0;
  while (node && from < key.size()) {
    const std::size_t slash = key.find('/', from);
    if (slash == std::string::npos) return nullptr;
    const QString wanted = q(key.substr(0, slash + 1));
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < node->childCount() && !next; ++i)
      if (folderKey(node->child(i)) == wanted) next = node->child(i);
    node = next;
    from = slash + 1;
  }
  return node;
}

void TBrowserPage::FillFolderNode(const std::string& key, const PageListing& listing) {
  FillNode(FolderNode(key), key, listing);
}

void TBrowserPage::FillNode(QTreeWidgetItem* node, const std::string& key, const PageListing& listing) {
  if (!node) return;
  std::map<QString, QString> folders;  // key -> caption
  for (const auto& folder : listing.Folders) folders[q(key + folder.Name + "/")] = q(folder.Name);
  // Children that are still there keep what was opened below them.
  for (int i = node->childCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* child = node->child(i);
    auto found = folders.find(folderKey(child));
    if (found == folders.end()) {
      delete node->takeChild(i);
    } else {
      child->setText(0, found->second);
      folders.erase(found);
    }
  }
  QList<QTreeWidgetItem*> added;
  for (const auto& [childKey, caption] : folders) {
    auto* child = new FolderNodeItem(QStringList{caption});
    child->setIcon(0, PageIconFor(PageIcon::Folder));
    child->setData(0, kKeyRole, childKey);
    added.push_back(child);
  }
  node->addChildren(added);
  node->setExpanded(true);
}

void TBrowserPage::OpenFolderRow(QTreeWidgetItem* row) {
  QTreeWidgetItem* node = tvwFolders->currentItem();
  if (!row || !node || !row->data(0, kFolderRole).toBool()) return;
  const std::string key = FFullPath + s(row->data(0, kNameRole).toString()) + "/";
  QTreeWidgetItem* child = FolderNode(key);
  if (!child) {
    // A row whose listing has not reached the tree yet.
    child = new FolderNodeItem(node, QStringList{row->data(0, kNameRole).toString()});
    child->setIcon(0, PageIconFor(PageIcon::Folder));
    child->setData(0, kKeyRole, q(key));
  }
  node->setExpanded(true);
  tvwFolders->setCurrentItem(child);  // which loads it
}

void TBrowserPage::DeleteTreeFolder() {
  QTreeWidgetItem* node = tvwFolders->currentItem();
  if (!node || node == root_) return;  // the top of the tree is never deleted
  const QString caption = node->text(0);
  if (!PageMessage(this, PageMessageKind::Question, Tr("Sei sicuro di voler cancellare") + " \"" + caption + "\"?"))
    return;
  const std::string key = s(folderKey(node));
  StartWait();
  RunTask([this, key, caption] {
    bool deleted = false;
    if (!Closing()) {
      try {
        std::lock_guard guard(FClientLock);
        service_->Delete({}, key);
        deleted = true;
      } catch (const std::exception& e) {
        LogFailure(ClientLabel("DeleteWithThread1", "Delete"), e);
        if (IsConnectionFailure(e)) PostConnectionError();
        else PostBox(PageMessageKind::Error, WithReason(Tr("Impossibile eliminare") + " \"" + caption + "\"", e));
      }
    }
    Post([this, key, deleted] {
      if (QTreeWidgetItem* gone = deleted ? FolderNode(key) : nullptr) {
        // Its parent becomes the location (and is listed anew) before the node goes.
        tvwFolders->setCurrentItem(gone->parent());
        delete gone;
      }
      StopWait();
      emit ChangeDone();
    });
  });
}

// --- Renaming

void TBrowserPage::Rename() {
  QTreeWidgetItem* row = lvwFiles->currentItem();
  if (!row || !row->isSelected()) {
    PageMessage(this, PageMessageKind::Error, Tr("Selezionare file o cartella"));
    return;
  }
  // A service that renames by copying renames files only.
  if (row->data(0, kFolderRole).toBool() && service_->Capabilities().RenameCopies) {
    PageMessage(this, PageMessageKind::Information, Tr("Solo i file possono essere rinominati"));
    return;
  }
  lvwFiles->editItem(row, 0);
}

QTreeWidgetItem* TBrowserPage::RowNamed(const std::string& name) const {
  for (int i = 0; i < lvwFiles->topLevelItemCount(); ++i)
    if (s(lvwFiles->topLevelItem(i)->data(0, kNameRole).toString()) == name) return lvwFiles->topLevelItem(i);
  return nullptr;
}

void TBrowserPage::RowEdited(QTreeWidgetItem* row) {
  if (!row || !service_->Capabilities().Rename) return;
  const std::string old = s(row->data(0, kNameRole).toString());
  const QString typed = row->text(0);
  if (s(typed) == old) return;
  auto restore = [this](QTreeWidgetItem* r, const std::string& caption) {
    QSignalBlocker quiet(lvwFiles);
    r->setText(0, q(caption));
  };
  const std::string name = s(typed.trimmed());
  // A name the service would read as a path (or as nothing) is no new name.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    restore(row, old);
    PageMessage(this, PageMessageKind::Error, Tr("Impossibile rinominare il file"));
    return;
  }
  if (q(name) != typed) restore(row, name);
  const bool folder = row->data(0, kFolderRole).toBool();
  if (service_->Capabilities().RenameCopies) {
    if (folder) restore(row, old);
    else RenameByCopy(old, name);
    return;
  }
  const std::string container = SelectedContainer();
  const std::string prefix = FFullPath;
  StartWait();
  RunTask([this, container, prefix, old, name, folder, restore] {
    bool renamed = false;
    QString failure = Tr("Impossibile rinominare il file");
    if (!Closing()) {
      try {
        std::lock_guard guard(FClientLock);
        service_->Rename(container, prefix + old + (folder ? "/" : ""), name);
        renamed = true;
      } catch (const std::exception& e) {
        LogFailure(ClientLabel("lvwFilesEdited", "Move"), e);
        if (IsConnectionFailure(e)) PostConnectionError();
        failure = WithReason(failure, e);
      }
    }
    Post([this, prefix, old, name, folder, renamed, restore, failure] {
      QTreeWidgetItem* row = RowNamed(old);
      if (renamed) {
        // The row keeps its new caption without a reload; a folder's node follows it.
        if (row) row->setData(0, kNameRole, q(name));
        if (QTreeWidgetItem* node = folder ? FolderNode(prefix + old + "/") : nullptr) {
          node->setText(0, q(name));
          node->setData(0, kKeyRole, q(prefix + name + "/"));
          qDeleteAll(node->takeChildren());  // their keys named the old path; listed again when opened
        }
      } else {
        if (row) restore(row, old);
        PageMessage(this, PageMessageKind::Error, failure);
        ExploreContainer(ExploreMode::Reload);
      }
      StopWait();
      emit ChangeDone();
    });
  });
}

// --- Moving by drag and drop

QMimeData* TBrowserPage::DraggedRows() const {
  auto* mime = new QMimeData;
  mime->setData(kRowsMime, QByteArray::number(reinterpret_cast<quintptr>(this)));
  return mime;
}

bool TBrowserPage::RowDragEvent(QObject* watched, QEvent* event) {
  if (!service_->Capabilities().Move) return false;
  const bool overList = watched == lvwFiles->viewport();
  if (!overList && watched != tvwFolders->viewport()) return false;
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  auto* drag = static_cast<QDropEvent*>(event);
  if (!drag->mimeData()->hasFormat(kRowsMime)) return false;
  // Rows of another page (another tab) are not this service's items.
  if (drag->mimeData()->data(kRowsMime) != QByteArray::number(reinterpret_cast<quintptr>(this))) {
    drag->ignore();
    return true;
  }
  std::optional<std::string> target;
  const QPoint at = drag->position().toPoint();
  if (overList) {
    // Only a folder row that is not itself dragged takes rows.
    QTreeWidgetItem* row = lvwFiles->itemAt(at);
    if (row && row->data(0, kFolderRole).toBool() && !row->isSelected())
      target = FFullPath + s(row->data(0, kNameRole).toString()) + "/";
  } else if (QTreeWidgetItem* node = tvwFolders->itemAt(at); node && folderTree_) {
    target = s(folderKey(node));
  }
  if (type == QEvent::DragEnter || target) {
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
  } else {
    drag->ignore();
  }
  if (type == QEvent::Drop && target) MoveSelectedInto(*target);
  return true;
}

void TBrowserPage::MoveSelectedInto(const std::string& target) {
  if (!service_->Capabilities().Move) return;
  const std::string container = SelectedContainer();
  const std::string prefix = FFullPath;
  std::vector<std::pair<std::string, std::string>> moves;  // key, name
  for (const auto& row : SelectedEntries()) {
    const std::string key = prefix + row.Name + (row.IsFolder ? "/" : "");
    // Already there, or a folder into itself or below itself: nothing to send.
    if (prefix == target || (row.IsFolder && target.compare(0, key.size(), key) == 0)) continue;
    moves.emplace_back(key, row.Name);
  }
  if (moves.empty()) return;
  StartWait();
  RunTask([this, container, target, moves] {
    QStringList failed;
    for (const auto& [key, name] : moves) {
      if (Closing()) return;
      try {
        std::lock_guard guard(FClientLock);
        service_->Move(container, key, target);
      } catch (const std::exception& e) {
        // One item that cannot go does not keep the others.
        LogFailure(ClientLabel("SpostaFile", "Move"), e);
        if (IsConnectionFailure(e)) {
          PostConnectionError();
          break;
        }
        failed << q(name) + ": " + q(FailureReason(e));
      }
    }
    Post([this, failed] {
      if (!failed.isEmpty()) PageMessage(this, PageMessageKind::Error, Tr("Impossibile spostare:") + "\n" + failed.join("\n"));
      ExploreContainer(ExploreMode::Reload);
      StopWait();
      emit ChangeDone();
    });
  });
}

// --- Quota

void TBrowserPage::LoadAccountInfo() {
  if (!service_->Capabilities().Quota || Closing()) return;
  RemoteQuota quota;
  try {
    std::lock_guard guard(FClientLock);
    quota = service_->Quota();
  } catch (const std::exception& e) {
    LogFailure(ClientLabel("LoadAccountInfo", "GetAccountInfo"), e);
    if (IsConnectionFailure(e)) PostConnectionError();
  }
  Post([this, quota] { ShowQuota(quota); });
}

void TBrowserPage::ShowQuota(const RemoteQuota& quota) {
  auto size = [](int64_t bytes) { return bytes < 0 ? QString() : q(TCloudUtils::FormatByteSize(bytes)); };
  txtQuotaAvailable->setText(size(quota.Total));
  txtQuotaUsed->setText(size(quota.Used));
  lblPercent->setText(percentText(quota.Used, quota.Total));
  emit QuotaShown();
}

}  // namespace vandrel

// The browser page's commands on one item: its properties (what the service tells of a file or
// folder, in one box for every service), renaming where the service renames by a copy (files
// only; the copy's progress in the wait strip; a question before a file of the new name is
// replaced), and the reason the service gave, added to the page's failure boxes.
#include <QAction>
#include <QDateTime>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QTreeWidget>

#include "pages/BrowserPage.h"
#include "pages/BrowserPageText.h"
#include "storage/CloudUtils.h"
#include "storage/StormcaskError.h"

namespace vandrel {
using namespace browser;

// The reason is placed after a blank line. For example, "Impossibile eliminare" is followed by an
// empty line and then the text from FailureReason.
QString TBrowserPage::WithReason(const QString& text, const std::exception& error) {
  return text + "\n\n" + q(FailureReason(error));
}

PageProperties TBrowserPage::PropertiesOf(const std::string& container, const RemoteDetails& details) const {
  PageProperties properties;
  // In a folder tree the path starts at "/". Otherwise it starts with the container: container
  // "docs" and key "a/b.txt" give "docs/a/b.txt".
  properties.Path = q(folderTree_ ? "/" + details.Key : container + "/" + details.Key);
  // Empty values are skipped, so fields the service did not fill in produce no row.
  auto add = [&properties](const char* label, const QString& value) {
    if (!value.isEmpty()) properties.Rows.emplace_back(Tr(label), value);
  };
  const QLocale locale;
  add("Percorso", properties.Path);
  add("Tipo", details.IsFolder ? Tr("Cartella") : Tr("File"));
  // A negative size means unknown and produces no row. Otherwise the exact count, grouped by the
  // locale, is followed by the short form.
  if (details.Size >= 0)
    add("Dimensione", locale.toString(static_cast<qlonglong>(details.Size)) + " byte (" +
                          q(TCloudUtils::FormatByteSize(details.Size)) + ")");
  // A zero count since the epoch is treated as "no time given". Any other value is read as UTC and
  // shown in local time.
  if (details.Modified.time_since_epoch().count() != 0) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(details.Modified.time_since_epoch()).count();
    add("Modificato il",
        locale.toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime(), QLocale::LongFormat));
  }
  add("Tipo di contenuto", q(details.ContentType));
  add("ETag", q(details.ETag));
  add("Classe di archiviazione", q(details.StorageClass));
  // The service's own names stay as it gives them.
  for (const auto& [name, value] : details.Metadata) properties.Rows.emplace_back(q(name), q(value));
  return properties;
}

void TBrowserPage::SetUpItemActions() {
  actProperties = new QAction(Tr("Proprietà"), this);
  actProperties->setObjectName("Proprieta1");
  // Both the main Return key and the keypad Enter key open the box. Because the context is
  // WidgetShortcut, they work only while the file list has focus.
  actProperties->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Return), QKeySequence(Qt::ALT | Qt::Key_Enter)});
  actProperties->setShortcutContext(Qt::WidgetShortcut);
  lvwFiles->addAction(actProperties);
  popLista->addSeparator();
  popLista->addAction(actProperties);
  connect(actProperties, &QAction::triggered, this, [this] { Properties(); });
}

void TBrowserPage::Properties() {
  const std::vector<PageEntry> rows = SelectedEntries();
  // Properties are shown for exactly one selected row. No selection, or more than one, gets the
  // information box.
  if (rows.size() != 1) {
    PageMessage(this, PageMessageKind::Information, Tr("Selezionare file o cartella"));
    return;
  }
  if (!PlaceSelected()) return;
  const std::string container = SelectedContainer();
  const std::string key = FFullPath + rows.front().Name + (rows.front().IsFolder ? "/" : "");
  StartWaitNOBlock();
  RunTask([this, container, key] {
    // The shared optional stays empty after a failure or when the page is closing. In the closing
    // case failure is empty as well, so only the wait panel is hidden.
    auto details = std::make_shared<std::optional<RemoteDetails>>();
    QString failure;
    if (!Closing()) {
      try {
        std::lock_guard guard(FClientLock);
        *details = service_->Details(container, key);
      } catch (const std::exception& e) {
        LogFailure(ClientLabel("Properties", "Details"), e);
        if (IsConnectionFailure(e)) PostConnectionError();
        failure = WithReason(Tr("Impossibile leggere le proprietà di") + " \"" + q(key) + "\"", e);
      }
    }
    Post([this, container, details, failure] {
      HideWaitPanel();
      if (*details)
        PagePropertiesBox(this, PropertiesOf(container, **details));
      else if (!failure.isEmpty())
        PageMessage(this, PageMessageKind::Error, failure);
    });
  });
}

// The bar runs from 0 to 1000, with current capped at total. For example, total 4000 and current
// 1000 give 250. A total of 0 or less switches the bar to busy.
void TBrowserPage::ShowChangeProgress(int64_t total, int64_t current) {
  auto* bar = qobject_cast<QProgressBar*>(PanelWait);
  if (!bar) return;
  if (total <= 0) {
    bar->setRange(0, 0);  // busy, without a measure
    return;
  }
  bar->setRange(0, 1000);
  bar->setValue(static_cast<int>(std::min<int64_t>(current, total) * 1000 / total));
}

void TBrowserPage::RenameByCopy(const std::string& old, const std::string& name) {
  auto restore = [this, &old] {
    if (QTreeWidgetItem* row = RowNamed(old)) {
      // The blocker keeps the list from emitting change signals while the old caption is put back.
      QSignalBlocker quiet(lvwFiles);
      row->setText(0, q(old));
    }
  };
  bool replace = false;
  // An existing folder with the new name always blocks the rename. An existing file blocks it only
  // if the user declines to replace it.
  if (const QTreeWidgetItem* taken = RowNamed(name)) {
    if (taken->data(0, kFolderRole).toBool() ||
        !PageMessage(this, PageMessageKind::Question,
                     Tr("Esiste già un file con questo nome. Sostituirlo?") + "\n\"" + q(name) + "\"")) {
      restore();
      return;
    }
    replace = true;
  }
  const std::string container = SelectedContainer();
  const std::string prefix = FFullPath;
  StartWait();
  RunTask([this, container, prefix, old, name, replace] {
    QString failure;
    if (!Closing()) {
      try {
        std::lock_guard guard(FClientLock);
        // Each progress report sets stop from Closing, so a page that is closing asks the copy to
        // stop. The bar is updated on the page's thread through Post.
        service_->RenameFile(container, prefix + old, name, replace, [this](int64_t total, int64_t current, bool& stop) {
          stop = Closing();
          Post([this, total, current] { ShowChangeProgress(total, current); });
        });
      } catch (const std::exception& e) {
        LogFailure(ClientLabel("lvwFilesEdited", "Rename"), e);
        if (IsConnectionFailure(e)) PostConnectionError();
        failure = WithReason(Tr("Impossibile rinominare il file") + " \"" + q(old) + "\"", e);
      }
    }
    Post([this, failure] {
      // Calling it with (0, 0) returns the bar to its busy state before the list is reloaded,
      // whether or not the rename succeeded.
      ShowChangeProgress(0, 0);
      if (!failure.isEmpty()) PageMessage(this, PageMessageKind::Error, failure);
      ExploreContainer(ExploreMode::Reload);
      StopWait();
      emit ChangeDone();
    });
  });
}

}  // namespace vandrel

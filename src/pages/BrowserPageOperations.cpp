// The browser page's operations on the place it shows: navigation and listing, deleting,
// new folders, and turning downloads, uploads and drops into queue items.
#include "pages/BrowserPage.h"

#include <QLabel>
#include <QTreeWidget>

#include "pages/BrowserPageText.h"
#include "pages/transfer/TransferExpansion.h"

namespace vandrel {
using namespace browser;

// --- Navigation

void TBrowserPage::TreeChanged(QTreeWidgetItem* current) {
  if (!current) {
    ClearList();
    return;
  }
  if (folderTree_) {
    // The node is the location; its folder fills the list and its children.
    PanelRight->setEnabled(true);
    FFullPath = s(current->data(0, kKeyRole).toString());
    ExploreContainer(ExploreMode::Open);
    return;
  }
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
  if (mode == ExploreMode::Descend && folderTree_) {
    OpenFolderRow(lvwFiles->currentItem());
    return;
  }
  if (mode == ExploreMode::Descend) {
    QTreeWidgetItem* row = lvwFiles->currentItem();
    if (!row || !row->data(0, kFolderRole).toBool()) return;
    FFullPath += s(row->data(0, kNameRole).toString()) + "/";
  }
  if (!PlaceSelected()) return;
  const std::string container = SelectedContainer();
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
    Post([this, listing, ok, generation, prefix] {
      --listingsRunning_;
      // A newer listing was asked for meanwhile: it alone fills the list.
      if (generation == listingGeneration_) {
        if (ok && folderTree_) FillFolderNode(prefix, *listing);
        if (ok) FillList(*listing);
        HideWaitPanel();
      }
      emit ListingDone();
    });
  });
}

void TBrowserPage::ListDoubleClicked(QTreeWidgetItem* item) {
  if (!item || !item->data(0, kFolderRole).toBool()) return;
  if (folderTree_) {
    OpenFolderRow(item);
    return;
  }
  lvwFiles->setCurrentItem(item);
  lblPathDestination->setText(q(SelectedContainer() + "/" + FFullPath) + item->text(0));
  ExploreContainer(ExploreMode::Descend);
}

void TBrowserPage::FolderUp() {
  if (folderTree_) {
    // The parent node becomes the location; at the top there is nothing above.
    QTreeWidgetItem* node = tvwFolders->currentItem();
    if (node && node->parent()) tvwFolders->setCurrentItem(node->parent());
    return;
  }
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
  if (folderTree_ && rows.empty()) {
    PageMessage(this, PageMessageKind::Information, Tr("Selezionare file o cartella"));
    return;
  }
  if (rows.size() > 1) {
    if (!PageMessage(this, PageMessageKind::Question, Tr("Sei sicuro di voler cancellare i file selezionati?")))
      return;
  } else if (rows.size() == 1) {
    if (!PageMessage(this, PageMessageKind::Question,
                     Tr("Sei sicuro di voler cancellare") + " \"" + q(rows[0].Name) + "\"?"))
      return;
  }
  if (!PlaceSelected()) return;
  const std::string container = SelectedContainer();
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
  if (!PlaceSelected()) return;
  const std::string container = SelectedContainer();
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

void TBrowserPage::DeleteEntries(const std::string& container, const std::string& prefix,
                                 const std::vector<PageEntry>& rows) {
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (Closing()) return;
    std::vector<std::string> keys;
    if (row->IsFolder && folderTree_) {
      // A folder of a folder tree goes with its content in one deletion.
      keys.push_back(prefix + row->Name + "/");
    } else if (row->IsFolder) {
      // The whole subtree and nothing else: the prefix ends with "/", so a sibling whose name
      // merely begins with the folder's name is not listed.
      try {
        std::lock_guard guard(FClientLock);
        for (const auto& entry : service_->ListTree(container, prefix + row->Name + "/")) keys.push_back(entry.Key);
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
        std::lock_guard guard(FClientLock);
        service_->Delete(container, key);
      } catch (const std::exception& e) {
        // One object that cannot go does not keep the others; the user hears which did not.
        LogFailure(ClientLabel("Delete", "DeleteObject"), e);
        if (IsConnectionFailure(e)) {
          PostConnectionError();
          return;
        }
        PostBox(PageMessageKind::Error, WithReason(Tr("Impossibile eliminare") + " \"" + q(key) + "\"", e));
      }
    }
  }
}

void TBrowserPage::CreateFolder(const std::string& container, const std::string& key) {
  try {
    std::lock_guard guard(FClientLock);
    service_->CreateFolder(container, key);
  } catch (const std::exception& e) {
    LogFailure(ClientLabel("AddFolder", "WriteObject"), e);
    if (IsConnectionFailure(e)) PostConnectionError();
    // A folder tree's service refuses a name that is taken.
    else if (folderTree_ && IsServiceRefusal(e))
      PostBox(PageMessageKind::Error, WithReason(Tr("Cartella già esistente"), e));
    else
      PostBox(PageMessageKind::Error, WithReason(Tr("Impossibile creare la cartella") + " \"" + q(key) + "\"", e));
  }
}

bool TBrowserPage::ListContainer(const std::string& container, const std::string& prefix, PageListing& out) {
  {
    std::lock_guard guard(lastListedLock_);
    lastListed_ = container;
  }
  try {
    std::lock_guard guard(FClientLock);
    service_->ListFolder(container, prefix, [&](RemoteListing&& batch) { AddListed(prefix, batch, out); });
  } catch (const std::exception& e) {
    if (IsConnectionFailure(e)) {
      LogFailure("ExploreContainer", e);
      PostConnectionError();
      // A page that empties its list first shows what arrived; the others keep their rows.
      return ClearListWhenExploring();
    }
    LogFailure(ClientLabel("ExploreContainer", "List"), e);
    if (SignInAgainIfRefused(e)) {
      out = {};
      return ListContainer(container, prefix, out);
    }
    if (IsServiceRefusal(e))
      PostBox(PageMessageKind::Error,
              WithReason(Tr("Accesso negato:") + "\r\n" + Tr("- Verificare permessi account."), e));
  }
  // Whatever arrived before a failure is shown.
  return true;
}

void TBrowserPage::AddListed(const std::string& prefix, const RemoteListing& batch, PageListing& out) {
  // The name of a listed key below the current prefix.
  auto below = [&prefix](const std::string& key) {
    return key.compare(0, prefix.size(), prefix) == 0 ? key.substr(prefix.size()) : key;
  };
  for (const auto& folder : batch.Folders) {
    std::string name = below(folder.Key);
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (!name.empty()) out.Folders.push_back({name, true, -1, folder.Modified});
  }
  for (const auto& file : batch.Files) {
    const std::string name = below(file.Key);
    if (name.empty()) continue;  // the marker of the current folder itself
    out.Files.push_back({name, false, file.Size, file.Modified});
  }
}

std::vector<TQueueItem> TBrowserPage::ExpandDownloads(const std::string& container, const std::string& base,
                                                      const std::vector<PageEntry>& rows,
                                                      const std::string& destination) {
  std::vector<TQueueItem> items;
  for (const auto& row : rows) {
    if (Closing()) break;
    try {
      std::lock_guard guard(FClientLock);
      AddRowDownloads(items, container, base, row, destination);
    } catch (const std::exception& e) {
      LogFailure("Download > AddQueueDownload", e);
      if (IsConnectionFailure(e)) {
        PostConnectionError();
        break;  // rows not expanded yet are dropped
      }
    }
  }
  return items;
}

void TBrowserPage::AddRowDownloads(std::vector<TQueueItem>& items, const std::string& container,
                                   const std::string& base, const PageEntry& row, const std::string& destination) {
  // Sizes are the content lengths a download gives (on Azure the stored length, not the padding).
  ExpansionResult r = ExpandDownload(container, base + row.Name + (row.IsFolder ? "/" : ""), destination, base,
                                     TreeLister(*service_), ItemSizer(*service_));
  for (const auto& error : r.Errors) LogText("Download > AddQueueDownload", error);
  items.insert(items.end(), r.Items.begin(), r.Items.end());
}

// --- Queueing

void TBrowserPage::ClearStop() {
  // A new download, upload or drop: a stop given before no longer holds.
  FCancel = false;
  if (worker_) worker_->ClearStop();
}

std::optional<std::string> TBrowserPage::UploadContainer() {
  ClearStop();
  if (PlaceSelected()) return SelectedContainer();
  PageMessage(this, PageMessageKind::Information, Tr(ChooseContainerText()));
  return std::nullopt;
}

void TBrowserPage::QueueUploads(const QStringList& paths, const std::string& container, const std::string& prefix,
                                bool keepStructure, const char* what) {
  RunTask([this, paths, container, prefix, keepStructure, what] {
    std::vector<TQueueItem> items;
    for (const QString& path : paths) {
      if (Closing()) return;
      const std::filesystem::path local(s(path));
      ExpansionResult r = ExpandUpload(local, keepStructure ? DropStartPath(local) : std::string(), container, prefix);
      for (const auto& error : r.Errors) LogText(what, error);
      items.insert(items.end(), r.Items.begin(), r.Items.end());
    }
    EnqueueAsking(std::move(items));
  });
}

void TBrowserPage::Download() {
  ClearStop();
  const std::vector<PageEntry> rows = SelectedEntries();
  if (rows.empty()) {
    PageMessage(this, PageMessageKind::Information, Tr("Selezionare i file"));
    return;
  }
  if (!PlaceSelected()) return;
  const std::string container = SelectedContainer();
  const QString folder = PageFolder(this);
  if (folder.isEmpty()) return;
  const std::string destination = s(folder);
  const std::string base = FFullPath;
  RunTask([this, rows, container, base, destination] {
    if (Closing()) return;
    EnqueueAsking(ExpandDownloads(container, base, rows, destination));
  });
}

void TBrowserPage::Upload() {
  const auto container = UploadContainer();
  if (!container) return;
  const QStringList files = PageFiles(this, Tr("Seleziona i file per l'upload"));
  if (files.isEmpty()) return;
  // A file from the dialog is keyed by its name alone.
  QueueUploads(files, *container, FFullPath, false, "Upload");
}

void TBrowserPage::DropFiles(const QStringList& paths, QTreeWidgetItem* row) {
  const auto container = UploadContainer();
  if (!container) return;
  std::string prefix = FFullPath;
  if (row && row->data(0, kFolderRole).toBool()) prefix += s(row->data(0, kNameRole).toString()) + "/";
  // A dropped folder keeps its inner structure below the drop target.
  QueueUploads(paths, *container, prefix, true, "DropFilesDrop");
}

}  // namespace vandrel

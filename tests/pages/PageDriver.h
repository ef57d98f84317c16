// Drives a browser page from a test the way a user and the main window do: opens it, walks its tree
// and list, selects rows, drops files on it, and answers its dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QThread>
#include <QTreeWidget>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/FileLog.h"
#include "pages/ConnectionRequest.h"
#include "pages/PageDialogs.h"
#include "pages/QueueModel.h"
#include "pages/ReplaceQuestion.h"
#include "store/ConnectionStore.h"

namespace vandrel::test {

template <typename Pred>
bool waitFor(Pred done, int ms = 15000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Bytes that are not all alike, so a shifted or truncated copy shows.
inline std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  unsigned x = 11;
  for (auto& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return data;
}

inline QStringList captions(QTreeWidget* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
  return out;
}

// Everything the file log has written so far.
inline std::string Logged() {
  Log().Flush();
  std::string text;
  for (auto& f : std::filesystem::directory_iterator(FileLogFolder())) text += readFile(f.path());
  return text;
}

// The request the main window builds from a saved connection.
inline ConnectionRequest StoredRequest(const std::string& name) {
  ConnectionStore store;
  ConnectionRequest request;
  request.SectionName = name;
  request.ID = store.Username(name);
  request.Key = store.Password(name);
  return request;
}

// Opens a page as the main window does: Connection on a pool thread, then Start.
template <typename Page>
std::unique_ptr<Page> OpenPage(const ConnectionRequest& request) {
  auto page = std::make_unique<Page>();
  page->SectionName = request.SectionName;
  page->resize(1000, 650);
  page->show();
  page->ShowLoading();
  std::atomic<bool> done{false};
  std::thread open([&] {
    page->Connection(request);
    done = true;
  });
  EXPECT_TRUE(waitFor([&] { return done.load(); }));
  open.join();
  QCoreApplication::processEvents();
  page->Start();
  return page;
}

// A bucket or container under the tree's root.
template <typename Page>
QTreeWidgetItem* TreeNode(Page& page, const QString& name) {
  QTreeWidgetItem* root = page.tvwFolders->topLevelItem(0);
  for (int i = 0; root && i < root->childCount(); ++i)
    if (root->child(i)->text(0) == name) return root->child(i);
  return nullptr;
}

// Runs `action` and waits for the listing it starts.
template <typename Page>
void Listed(Page& page, const std::function<void()>& action) {
  bool done = false;
  auto c = QObject::connect(&page, &Page::ListingDone, [&] { done = true; });
  action();
  EXPECT_TRUE(waitFor([&] { return done && !page.ListingInProgress(); }));
  QObject::disconnect(c);
}

// Waits for the tree node to appear, selects it and waits for its listing.
template <typename Page>
void OpenTreeNode(Page& page, const QString& name) {
  ASSERT_TRUE(waitFor([&] { return TreeNode(page, name) != nullptr; })) << name.toStdString();
  Listed(page, [&] { page.tvwFolders->setCurrentItem(TreeNode(page, name)); });
}

template <typename Page>
QTreeWidgetItem* Row(Page& page, const QString& caption) {
  for (int i = 0; i < page.lvwFiles->topLevelItemCount(); ++i)
    if (page.lvwFiles->topLevelItem(i)->text(0) == caption) return page.lvwFiles->topLevelItem(i);
  return nullptr;
}

template <typename Page>
void SelectRows(Page& page, const QStringList& rows) {
  page.lvwFiles->clearSelection();
  for (const auto& r : rows) {
    QTreeWidgetItem* item = Row(page, r);
    ASSERT_NE(item, nullptr) << r.toStdString();
    item->setSelected(true);
  }
}

// Drags `local` over the row captioned `row` and drops it there; tells whether the drag was accepted.
// The drop is sent either way, as a window system would.
template <typename Page>
bool DropOnRow(Page& page, const QString& row, const std::filesystem::path& local) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(local.string()))});
  QWidget* viewport = page.lvwFiles->viewport();
  const QPoint over = page.lvwFiles->visualItemRect(Row(page, row)).center();
  QDragEnterEvent enter(over, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &enter);
  const bool accepted = enter.isAccepted();
  QDropEvent drop(QPointF(over), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &drop);
  return accepted;
}

// Answers the page's dialogs from the test's scripted replies and records every message shown.
class PageDialogScript {
 public:
  void Install() {
    PageDialogHooks hooks;
    hooks.Message = [this](PageMessageKind kind, const QString& text) {
      messages.push_back(text);
      return kind != PageMessageKind::Question || answerYes;
    };
    hooks.Input = [this](const QString&, const QString&) -> std::optional<QString> {
      if (inputs.empty()) return std::nullopt;
      QString next = inputs.front();
      inputs.erase(inputs.begin());
      return next;
    };
    hooks.Folder = [this] { return QString::fromStdString(folderAnswer); };
    hooks.Files = [this] { return filesAnswer; };
    hooks.Properties = [this](const PageProperties& shown) { properties.push_back(shown); };
    SetPageDialogHooks(hooks);
    SetReplaceQuestionHook([this](const QString& name, int) {
      replaceQuestions.push_back(name);
      return replaceAnswer;
    });
  }
  static void Uninstall() {
    SetPageDialogHooks({});
    SetReplaceQuestionHook({});
  }

  std::vector<QString> messages;
  std::vector<PageProperties> properties;  // every properties box shown
  std::vector<QString> inputs;
  bool answerYes = true;
  std::string folderAnswer;
  QStringList filesAnswer;
  // What a batch that would replace existing targets asked about, and the answer it gets.
  std::vector<QString> replaceQuestions;
  ReplaceAnswer replaceAnswer{ReplaceChoice::Replace, true};
};

// A big file and a small one to upload behind it, with the connection's upload limit at 1 MB/s,
// so that the big one takes seconds.
inline void WriteSlowUpload(const std::filesystem::path& folder, std::size_t bigSize,
                            const std::string& connection = "Demo") {
  writeFile(folder / "big.bin", std::string(bigSize, 'b'));
  writeFile(folder / "next.txt", "next");
  ConnectionStore().SetLimit(connection, 1000 * 1000);
}

// Queues `files` through the page's upload dialog and waits until the first row shows progress.
template <typename Page>
::testing::AssertionResult UploadShowsProgress(Page& page, PageDialogScript& dialogs,
                                               const std::vector<std::filesystem::path>& files) {
  dialogs.filesAnswer.clear();
  for (const auto& file : files) dialogs.filesAnswer << QString::fromStdString(file.string());
  page.Upload();
  if (waitFor([&] {
        const TNodeData* row = page.QueueRows()->Row(0);
        return row && row->Running && row->Percent > 0;
      }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the first row never showed progress";
}

}  // namespace vandrel::test

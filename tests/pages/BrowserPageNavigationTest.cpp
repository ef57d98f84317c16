// The file list's ways about, on every service: a header click sorts (folders first, sizes and
// dates as values) and the choice holds for the next page of the kind; the keys of the list; the
// path bar and the tree following the folders browsed; the filter of the rows by name.
// The page is driven through its controls only (mouse on the header, keys, the path bar's
// buttons, the filter box), as a user reaches them.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>

#include "pages/FileListSort.h"
#include "PageDriver.h"
#include "PageServices.h"

// Readable texts in the failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vandrel {
namespace {

using namespace test;

template <typename Service>
class BrowserNavigationTest : public ServicePageTest<Service> {
 protected:
  using Page = typename Service::Page;

  // The page takes keys the way a window in front does.
  static void Focus(Page& page, QWidget* widget) {
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    widget->setFocus();
    ASSERT_TRUE(waitFor([&] { return widget->hasFocus(); }));
  }
  static void Press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(widget, key, modifiers);
  }
  // A mouse click on the header of the column captioned `caption`.
  static void ClickHeader(Page& page, const QString& caption) {
    QHeaderView* header = page.lvwFiles->header();
    int column = -1;
    for (int c = 0; c < page.lvwFiles->columnCount(); ++c)
      if (page.lvwFiles->headerItem()->text(c) == caption) column = c;
    ASSERT_GE(column, 0) << caption.toStdString();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }
  // The captions of the path bar's levels, outermost first.
  static QStringList PathLevels(Page& page) {
    QStringList levels;
    while (auto* level = page.template findChild<QToolButton*>(QString("PathLevel%1").arg(levels.size())))
      levels << level->text();
    return levels;
  }
  static QToolButton* PathLevel(Page& page, int index) {
    return page.template findChild<QToolButton*>(QString("PathLevel%1").arg(index));
  }
  // Makes the row captioned `caption` the current and only selected one.
  static void Pick(Page& page, const QString& caption) {
    page.lvwFiles->clearSelection();
    page.lvwFiles->setCurrentItem(Row(page, caption));
    Row(page, caption)->setSelected(true);
  }
  static QLineEdit* Filter(Page& page) { return page.template findChild<QLineEdit*>("edFilter"); }
  // The rows the list shows, in its order.
  static QStringList ShownRows(Page& page) {
    QStringList rows;
    for (int i = 0; i < page.lvwFiles->topLevelItemCount(); ++i)
      if (!page.lvwFiles->topLevelItem(i)->isHidden()) rows << page.lvwFiles->topLevelItem(i)->text(0);
    return rows;
  }
  // The tree node reached from the container's (a top folder's) node through `folders`.
  static QTreeWidgetItem* TreePath(Page& page, const QString& container, const QStringList& folders) {
    QTreeWidgetItem* node = TreeNode(page, container);
    for (const QString& folder : folders) {
      QTreeWidgetItem* next = nullptr;
      for (int i = 0; node && i < node->childCount() && !next; ++i)
        if (node->child(i)->text(0) == folder) next = node->child(i);
      node = next;
    }
    return node;
  }
};
TYPED_TEST_SUITE(BrowserNavigationTest, PageServiceTypes, PageServiceNames);

TYPED_TEST(BrowserNavigationTest, SortsByAnyColumnFoldersFirstSizesAsValuesAndKeepsTheChoiceForTheNextPage) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("sizes");
  admin->Put("sizes", "zeta/", "");
  admin->Put("sizes", "zeta/z.txt");
  admin->Put("sizes", "alpha/", "");
  admin->Put("sizes", "alpha/a.txt");
  admin->Put("sizes", "ten.bin", pattern(10240));  // "10 KB", which sorts before "9 bytes" as text
  admin->Put("sizes", "nine.txt", pattern(9));
  admin->Put("sizes", "mid.dat", pattern(2000));

  {
    auto page = this->Open();
    OpenTreeNode(*page, "sizes");
    this->ClickHeader(*page, "Dimensione");
    EXPECT_EQ(captions(page->lvwFiles), (QStringList{"alpha", "zeta", "nine.txt", "mid.dat", "ten.bin"}));
    this->ClickHeader(*page, "Dimensione");
    EXPECT_EQ(captions(page->lvwFiles), (QStringList{"zeta", "alpha", "ten.bin", "mid.dat", "nine.txt"}))
        << "descending, the folders still first";
    this->ClickHeader(*page, "Nome");
    EXPECT_EQ(captions(page->lvwFiles), (QStringList{"alpha", "zeta", "mid.dat", "nine.txt", "ten.bin"}));
    this->ClickHeader(*page, "Dimensione");
    this->ClickHeader(*page, "Dimensione");
    // A reload keeps the order.
    Listed(*page, [&] { page->btnReload->click(); });
    EXPECT_EQ(captions(page->lvwFiles), (QStringList{"zeta", "alpha", "ten.bin", "mid.dat", "nine.txt"}));
  }
  // A new page of the same kind opens sorted as the last one was left.
  auto page = this->Open();
  OpenTreeNode(*page, "sizes");
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"zeta", "alpha", "ten.bin", "mid.dat", "nine.txt"}));
  EXPECT_EQ(page->lvwFiles->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(page->lvwFiles->header()->sortIndicatorSection(), SizeColumn(page->lvwFiles));
}

TYPED_TEST(BrowserNavigationTest, KeysOfTheListDoWhatTheirMenuEntriesSay) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("keys");
  admin->Put("keys", "docs/", "");
  admin->Put("keys", "docs/a.txt");
  admin->Put("keys", "top.txt", "top content");
  TempDir downloads;
  this->folderAnswer = downloads.path().string();

  auto page = this->Open();
  OpenTreeNode(*page, "keys");
  // The list's pop-up names each key beside its entry.
  const std::vector<std::pair<const char*, QString>> entries = {
      {"Apri1", "Return"},          {"Elimina2", "Del"},      {"Aggiorna2", "F5"},
      {"Cartellasuperiore1", "Backspace"}, {"Selezionatutto1", "Ctrl+A"}, {"Filtra1", "Ctrl+F"},
      {"Rinomina1", "F2"}};
  for (const auto& [name, key] : entries) {
    QAction* entry = page->popLista->template findChild<QAction*>(name);
    if (!entry) entry = page->template findChild<QAction*>(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_TRUE(page->popLista->actions().contains(entry)) << name;
    EXPECT_EQ(entry->shortcut().toString(), key) << name;
  }

  QTreeWidget* list = page->lvwFiles;
  this->Focus(*page, list);
  admin->Put("keys", "later.txt");
  Listed(*page, [&] { this->Press(list, Qt::Key_F5); });
  EXPECT_EQ(captions(list), (QStringList{"docs", "later.txt", "top.txt"}));

  this->Press(list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(list->selectedItems().size(), 3);

  // Enter opens a folder; Backspace and Alt+Up go back up.
  this->Pick(*page, "docs");
  Listed(*page, [&] { this->Press(list, Qt::Key_Return); });
  EXPECT_EQ(page->FullPath(), TypeParam::Place("keys", "docs/"));
  EXPECT_EQ(captions(list), (QStringList{"a.txt"}));
  Listed(*page, [&] { this->Press(list, Qt::Key_Backspace); });
  EXPECT_EQ(page->FullPath(), TypeParam::Place("keys", ""));
  EXPECT_EQ(captions(list), (QStringList{"docs", "later.txt", "top.txt"}));
  this->Pick(*page, "docs");
  Listed(*page, [&] { this->Press(list, Qt::Key_Enter); });
  EXPECT_EQ(page->FullPath(), TypeParam::Place("keys", "docs/"));
  Listed(*page, [&] { this->Press(list, Qt::Key_Up, Qt::AltModifier); });
  EXPECT_EQ(page->FullPath(), TypeParam::Place("keys", ""));

  // Enter on a file downloads it.
  this->Focus(*page, list);
  this->Pick(*page, "top.txt");
  EXPECT_TRUE(BatchDoneAfter(*page, [&] { this->Press(list, Qt::Key_Return); }));
  EXPECT_EQ(readFile(downloads.path() / "top.txt"), "top content");

  // F2 edits the caption only where the service renames.
  this->Focus(*page, list);
  this->Pick(*page, "top.txt");
  this->Press(list, Qt::Key_F2);
  QWidget* editor = QApplication::focusWidget();
  EXPECT_EQ(editor && editor != list && list->isAncestorOf(editor), page->actRename->isVisible());
  if (editor && editor != list) this->Press(editor, Qt::Key_Escape);

  // Delete asks, then deletes.
  this->Focus(*page, list);
  this->Pick(*page, "later.txt");
  this->messages.clear();
  Listed(*page, [&] { this->Press(list, Qt::Key_Delete); });
  EXPECT_EQ(this->messages, (std::vector<QString>{"Sei sicuro di voler cancellare \"later.txt\"?"}));
  EXPECT_EQ(captions(list), (QStringList{"docs", "top.txt"}));
  EXPECT_EQ(admin->Keys("keys"), StoredKeys<TypeParam>({"docs/", "docs/a.txt", "top.txt"}));

  // Ctrl+F goes to the filter.
  this->Focus(*page, list);
  this->Press(list, Qt::Key_F, Qt::ControlModifier);
  QLineEdit* filter = this->Filter(*page);
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(filter->hasFocus());
}

TYPED_TEST(BrowserNavigationTest, PathBarGoesUpLevelsAndTheTreeFollowsTheFoldersBrowsed) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("deep");
  admin->Put("deep", "a/", "");
  admin->Put("deep", "a/x.txt");
  admin->Put("deep", "a/b/", "");
  admin->Put("deep", "a/b/c.txt");
  admin->Put("deep", "top.txt");

  auto page = this->Open();
  const QString root = TypeParam::kRoot;
  OpenTreeNode(*page, "deep");
  EXPECT_EQ(this->PathLevels(*page), (QStringList{root, "deep"}));
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "a"), 0); });
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "b"), 0); });
  EXPECT_EQ(this->PathLevels(*page), (QStringList{root, "deep", "a", "b"}));
  // The tree grew one level per listing and stands on the place shown.
  QTreeWidgetItem* b = this->TreePath(*page, "deep", {"a", "b"});
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(page->tvwFolders->currentItem(), b);

  // Two levels up in one click.
  ASSERT_NE(this->PathLevel(*page, 1), nullptr);
  Listed(*page, [&] { this->PathLevel(*page, 1)->click(); });
  EXPECT_EQ(page->FullPath(), TypeParam::Place("deep", ""));
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"a", "top.txt"}));
  EXPECT_EQ(this->PathLevels(*page), (QStringList{root, "deep"}));
  if constexpr (TypeParam::kContainers) {
    EXPECT_EQ(page->lblPathDestination->text(), "deep");
  }

  // A folder's node in the tree opens it.
  Listed(*page, [&] { page->tvwFolders->setCurrentItem(this->TreePath(*page, "deep", {"a"})); });
  EXPECT_EQ(page->FullPath(), TypeParam::Place("deep", "a/"));
  EXPECT_EQ(captions(page->lvwFiles), (QStringList{"b", "x.txt"}));
  EXPECT_EQ(this->PathLevels(*page), (QStringList{root, "deep", "a"}));
  if constexpr (TypeParam::kContainers) {
    EXPECT_EQ(page->lblPathDestination->text(), "deep/a");
  }
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "b"), 0); });
  Listed(*page, [&] { this->PathLevel(*page, 2)->click(); });
  EXPECT_EQ(page->FullPath(), TypeParam::Place("deep", "a/"));

  // The root level goes to the tree's root.
  this->PathLevel(*page, 0)->click();
  EXPECT_TRUE(waitFor([&] { return !page->ListingInProgress(); }));
  EXPECT_EQ(page->tvwFolders->currentItem(), page->tvwFolders->topLevelItem(0));
  EXPECT_EQ(this->PathLevels(*page), (QStringList{root}));

  if constexpr (TypeParam::kContainers) {
    // A container expanded in the tree lists its first level of folders there, and only that.
    admin->CreateContainer("lazy");
    admin->Put("lazy", "p/", "");
    admin->Put("lazy", "p/q/", "");
    admin->Put("lazy", "p/q/r.txt");
    page->AggiornaContenitori();
    ASSERT_TRUE(waitFor([&] { return TreeNode(*page, "lazy") != nullptr; }));
    QTreeWidgetItem* lazy = TreeNode(*page, "lazy");
    EXPECT_EQ(lazy->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    lazy->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return this->TreePath(*page, "lazy", {"p"}) != nullptr; }));
    EXPECT_EQ(lazy->childCount(), 1);
    EXPECT_EQ(this->TreePath(*page, "lazy", {"p"})->childCount(), 0) << "one level per expansion";
    EXPECT_EQ(page->lvwFiles->topLevelItemCount(), 0) << "expanding is no browsing";
  }
}

TYPED_TEST(BrowserNavigationTest, FilterNarrowsTheRowsByNameHidesThemFromActionsAndClearsOnNavigation) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("filt");
  admin->Put("filt", "docs/", "");
  admin->Put("filt", "docs/a.txt");
  admin->Put("filt", "Report.TXT");
  admin->Put("filt", "notes.txt");
  admin->Put("filt", "image.png");

  auto page = this->Open();
  OpenTreeNode(*page, "filt");
  QLineEdit* filter = this->Filter(*page);
  ASSERT_NE(filter, nullptr);
  QTest::keyClicks(filter, "tX");
  EXPECT_EQ(this->ShownRows(*page), (QStringList{"notes.txt", "Report.TXT"}));
  EXPECT_EQ(page->txtNumFiles->text(), "2 di 4");
  QTest::keyClick(filter, Qt::Key_Backspace);
  QTest::keyClick(filter, Qt::Key_Backspace);
  EXPECT_EQ(this->ShownRows(*page).size(), 4);
  EXPECT_EQ(page->txtNumFiles->text(), "4");
  QTest::keyClicks(filter, "tx");

  // Selecting all and deleting touches only what is shown.
  this->Focus(*page, page->lvwFiles);
  this->Press(page->lvwFiles, Qt::Key_A, Qt::ControlModifier);
  Listed(*page, [&] { page->Delete(); });
  EXPECT_EQ(admin->Keys("filt"), StoredKeys<TypeParam>({"docs/", "docs/a.txt", "image.png"}));
  // The reload after it keeps the filter: nothing of what is left matches.
  EXPECT_EQ(filter->text(), "tx");
  EXPECT_EQ(this->ShownRows(*page), QStringList{});
  EXPECT_EQ(page->txtNumFiles->text(), "0 di 2");

  filter->setText("DOC");
  Listed(*page, [&] { page->lvwFiles->itemDoubleClicked(Row(*page, "docs"), 0); });
  EXPECT_EQ(filter->text(), "");
  EXPECT_EQ(this->ShownRows(*page), (QStringList{"a.txt"}));
  EXPECT_EQ(page->txtNumFiles->text(), "1");
}

// The order of rows whose texts would sort otherwise: dates and sizes by value, folders above
// files in both directions, ties by name.
TEST(FileListOrder, SortsByValuesWithFoldersFirst) {
  StartPageTestApplication();
  constexpr int kFolder = Qt::UserRole + 1;
  QTreeWidget list;
  list.setHeaderLabels({"Nome", "Modificato il", "Dimensione"});
  const auto day = [](int d) { return static_cast<qlonglong>(d) * 86400000LL; };
  struct Entry {
    const char* name;
    bool folder;
    const char* date;  // as a locale would print it: text order is not date order
    qlonglong when;
    const char* size;
    qlonglong bytes;
  };
  const Entry entries[] = {
      {"Beta", true, "", 0, "", 0},
      {"alpha", true, "", 0, "", 0},
      {"b.txt", false, "1/10/26", day(20463), "9 bytes", 9},
      {"a.txt", false, "1/9/26", day(20462), "10 KB", 10240},
      {"c.txt", false, "12/31/25", day(20453), "10 KB", 10240},
  };
  for (const auto& e : entries) {
    auto* row = new FileListItem({e.name, e.date, e.size}, kFolder);
    row->setData(0, kFolder, e.folder);
    if (!e.folder) {
      row->setData(1, kSortValueRole, e.when);
      row->setData(2, kSortValueRole, e.bytes);
    }
    list.addTopLevelItem(row);
  }
  list.setSortingEnabled(true);
  const struct {
    int column;
    Qt::SortOrder order;
    QStringList expected;
  } cases[] = {
      {0, Qt::AscendingOrder, {"alpha", "Beta", "a.txt", "b.txt", "c.txt"}},
      {0, Qt::DescendingOrder, {"Beta", "alpha", "c.txt", "b.txt", "a.txt"}},
      {1, Qt::AscendingOrder, {"alpha", "Beta", "c.txt", "a.txt", "b.txt"}},
      {1, Qt::DescendingOrder, {"Beta", "alpha", "b.txt", "a.txt", "c.txt"}},
      {2, Qt::AscendingOrder, {"alpha", "Beta", "b.txt", "a.txt", "c.txt"}},
      {2, Qt::DescendingOrder, {"Beta", "alpha", "c.txt", "a.txt", "b.txt"}},
  };
  for (const auto& c : cases) {
    list.sortByColumn(c.column, c.order);
    EXPECT_EQ(captions(&list), c.expected) << "column " << c.column << (c.order == Qt::AscendingOrder ? " up" : " down");
  }
}

}  // namespace
}  // namespace vandrel

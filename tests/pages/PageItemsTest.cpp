// What the browser page does with one item, on every service: the properties box (the whole
// path, the size in bytes, the time and what the service tells, with a button that copies the
// path), renaming by a copy on the services that rename so (files only, the question before a
// file is replaced), and the reason a failure gives in the page's boxes.

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include "PageDriver.h"
#include "PageServices.h"
#include "TcpRelay.h"

namespace vandrel {
namespace {

using namespace test;

template <typename Page>
void AwaitChange(Page& page, const std::function<void()>& action) {
  bool done = false;
  auto c = QObject::connect(&page, &TBrowserPage::ChangeDone, [&] { done = true; });
  action();
  EXPECT_TRUE(waitFor([&] { return done && !page.ListingInProgress(); }));
  QObject::disconnect(c);
}

QString RowValue(const PageProperties& shown, const QString& label) {
  for (const auto& [name, value] : shown.Rows)
    if (name == label) return value;
  return {};
}

template <typename Service>
class PageItemsTest : public ServicePageTest<Service> {};
TYPED_TEST_SUITE(PageItemsTest, PageServiceTypes, PageServiceNames);

// Alt+Enter on a file and the menu entry on a folder show one box for every service: the whole
// path, the size in bytes, the time; "Copia percorso" puts the path on the clipboard.
TYPED_TEST(PageItemsTest, PropertiesShowPathSizeInBytesAndTimeAndCopyThePath) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("props");
  admin->Put("props", "docs/", "");
  admin->Put("props", "docs/report.txt", pattern(1234));
  auto page = this->Open();
  OpenTreeNode(*page, "props");
  Listed(*page, [&] {
    page->lvwFiles->setCurrentItem(Row(*page, "docs"));
    page->ExploreContainer(TBrowserPage::ExploreMode::Descend);
  });
  if (!TypeParam::kContainers) {
    // A folder tree opens the folder row through its node.
    ASSERT_TRUE(waitFor([&] { return Row(*page, "report.txt") != nullptr && !page->ListingInProgress(); }));
  }

  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  page->lvwFiles->setFocus();
  SelectRows(*page, {"report.txt"});
  page->lvwFiles->setCurrentItem(Row(*page, "report.txt"));
  QTest::keyClick(page->lvwFiles, Qt::Key_Return, Qt::AltModifier);
  ASSERT_TRUE(waitFor([&] { return !this->properties.empty(); })) << "no box for Alt+Enter";
  const PageProperties file = this->properties.back();
  const QString path = TypeParam::kContainers ? "props/docs/report.txt" : "/props/docs/report.txt";
  EXPECT_EQ(file.Path, path);
  EXPECT_EQ(RowValue(file, "Percorso"), path);
  EXPECT_TRUE(RowValue(file, "Dimensione").startsWith(QLocale().toString(1234) + " byte")) << RowValue(file, "Dimensione").toStdString();
  EXPECT_FALSE(RowValue(file, "Modificato il").isEmpty());
  EXPECT_EQ(page->actProperties->text(), "Proprietà");

  auto box = MakePropertiesBox(page.get(), file);
  box->template findChild<QPushButton*>("btnCopyPath")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), path);

  // A folder from the menu: its path, no size.
  Listed(*page, [&] { page->FolderUp(); });
  SelectRows(*page, {"docs"});
  page->lvwFiles->setCurrentItem(Row(*page, "docs"));
  page->actProperties->trigger();
  ASSERT_TRUE(waitFor([&] { return this->properties.size() == 2; }));
  EXPECT_EQ(this->properties.back().Path, path.left(path.size() - QString("report.txt").size()));
  EXPECT_EQ(RowValue(this->properties.back(), "Dimensione"), "");
}

template <typename Service>
class CopyRenameTest : public ServicePageTest<Service> {};
TYPED_TEST_SUITE(CopyRenameTest, ContainerServiceTypes, PageServiceNames);

// On S3 and Azure a file is renamed by a copy on the service: the content moves to the new name
// and the old name goes; a taken name asks first (No keeps both as they were, Yes replaces);
// folders are not offered for renaming.
TYPED_TEST(CopyRenameTest, FilesAreRenamedByCopyAskingBeforeReplacingAndFoldersAreNot) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("ren");
  admin->Put("ren", "a.txt", "first content");
  admin->Put("ren", "b.txt", "second");
  admin->Put("ren", "sub/", "");
  admin->Put("ren", "sub/x.txt", "x");
  auto page = this->Open();
  OpenTreeNode(*page, "ren");
  EXPECT_TRUE(page->actRename->isVisible());

  AwaitChange(*page, [&] { Row(*page, "a.txt")->setText(0, "c.txt"); });
  EXPECT_EQ(admin->Get("ren", "c.txt"), "first content");
  EXPECT_EQ(admin->Keys("ren"), Sorted({"b.txt", "c.txt", "sub/", "sub/x.txt"}));

  this->answerYes = false;
  Row(*page, "c.txt")->setText(0, "b.txt");
  EXPECT_TRUE(this->MessageContains("Esiste già un file con questo nome. Sostituirlo?"));
  EXPECT_EQ(Row(*page, "c.txt") ? Row(*page, "c.txt")->text(0) : QString(), "c.txt");
  EXPECT_EQ(admin->Get("ren", "b.txt"), "second");

  this->answerYes = true;
  AwaitChange(*page, [&] { Row(*page, "c.txt")->setText(0, "b.txt"); });
  EXPECT_EQ(admin->Get("ren", "b.txt"), "first content");
  EXPECT_EQ(admin->Keys("ren"), Sorted({"b.txt", "sub/", "sub/x.txt"}));

  QTreeWidgetItem* folder = Row(*page, "sub");
  ASSERT_NE(folder, nullptr);
  EXPECT_FALSE(folder->flags() & Qt::ItemIsEditable);
  page->lvwFiles->setCurrentItem(folder);
  folder->setSelected(true);
  page->actRename->trigger();
  EXPECT_TRUE(this->Shown("Solo i file possono essere rinominati"));
}

// A refused call names what the service answered after the page's own text; an unreachable
// host is named in plain words.
TYPED_TEST(CopyRenameTest, FailureBoxesNameTheServicesAnswerOrTheNetworksTrouble) {
  NEED_SERVER();
  auto admin = this->NewAdmin();
  admin->CreateContainer("taken");
  admin->Put("taken", "f.txt", "x");
  QuickRetries();
  TcpRelay relay;
  relay.Start(this->server->Port());
  TypeParam::UseEndpoint("http://127.0.0.1:" + std::to_string(relay.Port()));
  auto page = this->Open();
  ASSERT_TRUE(waitFor([&] { return TreeNode(*page, "taken") != nullptr; }));

  // A container of a name that is taken: the service refuses with its own code.
  this->inputs = {"taken"};
  page->AddContainer();
  ASSERT_TRUE(waitFor([&] { return !this->messages.empty(); }));
  const QString refused = this->messages.back();
  EXPECT_TRUE(refused.contains("AlreadyExists")) << refused.toStdString();
  EXPECT_TRUE(refused.contains("409")) << refused.toStdString();

  // The tree is rebuilt after the refusal, with its root selected.
  ASSERT_TRUE(waitFor([&] {
    return page->PanelLeft->isEnabled() && page->tvwFolders->currentItem() == page->tvwFolders->topLevelItem(0);
  }));
  OpenTreeNode(*page, "taken");
  SelectRows(*page, {"f.txt"});
  page->lvwFiles->setCurrentItem(Row(*page, "f.txt"));
  relay.Stop();  // nothing answers any more
  const std::size_t before = this->messages.size();
  page->actProperties->trigger();
  ASSERT_TRUE(waitFor([&] { return this->messages.size() > before; }))
;
  const QString unreachable = this->messages.back();
  EXPECT_TRUE(unreachable.startsWith("Impossibile leggere le proprietà di")) << unreachable.toStdString();
  EXPECT_TRUE(unreachable.contains("The server could not be reached")) << unreachable.toStdString();
}

}  // namespace
}  // namespace vandrel

// What only the Azure page does: the container-name rule and its texts, the deletion of a
// container with its blobs, and the service's refusals of a container. What every page does is in BrowserPageTest.cpp.

#include <gtest/gtest.h>

#include <QTreeWidget>

#include "pages/WinAzurePage.h"
#include "PageDriver.h"
#include "PageServices.h"

namespace vandrel {
namespace {

using namespace test;

class WinAzurePageTest : public ServicePageTest<AzurePeer> {};

TEST_F(WinAzurePageTest, ANewContainerNameIsCheckedAndATakenOneIsRefused) {
  NEED_SERVER();
  auto admin = NewAdmin();
  admin->CreateContainer("browse");
  auto page = Open();
  ASSERT_TRUE(waitFor([&] { return TreeNode(*page, "browse") != nullptr; }));

  // Lower-cased first; length and characters checked before anything is sent.
  struct Case {
    QString typed;
    const char* box;  // the start of the refusal, or null when the container is made
  } cases[] = {{"ab", "Il nome deve avere una lunghezza compresa tra 3 e 63 caratteri"},
               {QString(64, 'a'), "Il nome deve avere una lunghezza compresa tra 3 e 63 caratteri"},
               {"a--b", "Il nome del contenitore può includere"},
               {"a.b", "Il nome del contenitore può includere"},
               {"ab-", "Il nome del contenitore può includere"},
               {"-ab", "Il nome del contenitore può includere"},
               {"Ab-1", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    messages.clear();
    inputs = {c.typed};
    page->AddContainer();
    if (c.box) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8(c.box))) << messages[0].toStdString();
    } else {
      EXPECT_TRUE(waitFor([&] { return TreeNode(*page, "ab-1") != nullptr && !page->PanelRight->isEnabled(); }));
      EXPECT_EQ(page->tvwFolders->currentItem(), page->tvwFolders->topLevelItem(0)) << "the root is selected";
      EXPECT_TRUE(messages.empty());
    }
  }
  EXPECT_TRUE(HasContainer(*admin, "ab-1"));
  EXPECT_FALSE(HasContainer(*admin, "a--b"));

  // A name that is taken: the box, then the tree reloaded with the root selected.
  messages.clear();
  inputs = {"browse"};
  page->AddContainer();
  ASSERT_TRUE(waitFor([&] { return !messages.empty(); }));
  EXPECT_TRUE(IsTextWithReason(messages[0], "Container già esistente")) << messages[0].toStdString();
  EXPECT_TRUE(waitFor([&] { return page->PanelLeft->isEnabled() && TreeNode(*page, "browse") != nullptr; }));
  EXPECT_EQ(page->tvwFolders->currentItem(), page->tvwFolders->topLevelItem(0));
}

// The service deletes a container with its blobs: after the question, a container that holds
// files goes as a whole.
TEST_F(WinAzurePageTest, AContainerGoesWithItsBlobsAfterAsking) {
  NEED_SERVER();
  auto admin = NewAdmin();
  admin->CreateContainer("full");
  admin->Put("full", "docs/a.txt");
  auto page = Open();
  ASSERT_TRUE(waitFor([&] { return TreeNode(*page, "full") != nullptr; }));
  Listed(*page, [&] { page->tvwFolders->setCurrentItem(TreeNode(*page, "full")); });
  answerYes = true;
  page->DeleteContainer();
  EXPECT_TRUE(waitFor([&] { return TreeNode(*page, "full") == nullptr; }));
  EXPECT_EQ(messages, std::vector<QString>{"Sei sicuro di voler cancellare \"full\"?"});
  EXPECT_FALSE(HasContainer(*admin, "full"));
}

// A container the service will not delete: the box, and the tree stays as it was.
TEST_F(WinAzurePageTest, AContainerTheServiceRefusesToDeleteStaysInTheTree) {
  NEED_SERVER();
  auto admin = NewAdmin();
  admin->CreateContainer("vanishing");
  auto page = Open();
  ASSERT_TRUE(waitFor([&] { return TreeNode(*page, "vanishing") != nullptr; }));
  admin->DeleteContainer("vanishing");  // gone behind the page's back
  Listed(*page, [&] { page->tvwFolders->setCurrentItem(TreeNode(*page, "vanishing")); });
  ASSERT_TRUE(waitFor([&] { return messages.size() == 1; }));  // its listing is refused
  messages.clear();
  page->DeleteContainer();
  ASSERT_TRUE(waitFor([&] { return messages.size() == 2; }));
  EXPECT_EQ(messages[0], "Sei sicuro di voler cancellare \"vanishing\"?");
  EXPECT_TRUE(IsTextWithReason(messages[1], "Impossibile eliminare il container")) << messages[1].toStdString();
  EXPECT_NE(TreeNode(*page, "vanishing"), nullptr);
}

}  // namespace
}  // namespace vandrel

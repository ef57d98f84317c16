// Before a batch would replace files that are already there the page asks, on every service and
// in both directions: replaced, skipped (each or all) or the batch dropped, as the user answered.

#include <gtest/gtest.h>

#include <QTreeWidget>

#include "PageDriver.h"
#include "PageServices.h"

namespace vandrel {
namespace {

using namespace test;

template <typename Service>
class ReplaceQuestionTest : public ServicePageTest<Service> {};
// Instantiates the test once per service in PageServiceTypes, and names each run with
// PageServiceNames.
TYPED_TEST_SUITE(ReplaceQuestionTest, PageServiceTypes, PageServiceNames);

TYPED_TEST(ReplaceQuestionTest, ExistingTargetsAreReplacedSkippedOrKeptAsAnswered) {
  NEED_SERVER();
  using Answers = std::vector<ReplaceAnswer>;
  // The second field marks an answer after which no more questions come: the cases expect one
  // question for skipAll, replaceAll and cancel, and two for skipOne followed by replaceAll.
  const ReplaceAnswer skipAll{ReplaceChoice::Skip, true}, replaceAll{ReplaceChoice::Replace, true},
      skipOne{ReplaceChoice::Skip, false}, cancel{ReplaceChoice::Cancel, true};
  struct Case {
    bool upload;
    Answers answers;  // one per question asked
    // The target asked about first, the other one, the one that was not there.
    bool firstReplaced, secondReplaced, freshArrives;
  };
  // Example: an upload answered {skipOne, replaceAll} leaves the first-asked target old, replaces
  // the second, and still sends fresh.txt; a cancel sends nothing, fresh.txt included.
  const Case cases[] = {
      {true, {skipAll}, false, false, true},
      {true, {replaceAll}, true, true, true},
      {true, {skipOne, replaceAll}, false, true, true},
      {true, {cancel}, false, false, false},
      {false, {skipAll}, false, false, true},
      {false, {skipOne, replaceAll}, false, true, true},
      {false, {cancel}, false, false, false},
  };
  const std::string oldContent = "was there", newContent = "came later";
  auto admin = this->NewAdmin();
  TempDir local;
  // One container per case, created before the page opens, so no case sees another case's files.
  for (std::size_t n = 0; n < std::size(cases); ++n) admin->CreateContainer("case" + std::to_string(n));
  auto page = this->Open();

  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    const std::string container = "case" + std::to_string(n);
    const std::filesystem::path folder = local / container;
    SCOPED_TRACE(container + (c.upload ? " upload" : " download"));
    // Both names exist on both sides; the transfer's source side holds newContent and the target
    // side holds oldContent.
    for (const char* name : {"a.txt", "b.txt"}) {
      admin->Put(container, name, c.upload ? oldContent : newContent);
      writeFile(folder / name, c.upload ? newContent : oldContent);
    }
    // fresh.txt exists only on the source side, so it never raises a question.
    if (c.upload)
      writeFile(folder / "fresh.txt", newContent);
    else
      admin->Put(container, "fresh.txt", newContent);
    OpenTreeNode(*page, QString::fromStdString(container));

    std::vector<QString> asked;
    // Questions beyond the case's answers get cancel, so an unexpected question stops the batch
    // and then fails the count check after the wait.
    SetReplaceQuestionHook([&](const QString& name, int) {
      asked.push_back(name);
      return asked.size() <= c.answers.size() ? c.answers[asked.size() - 1] : cancel;
    });
    bool batchDone = false;
    // Disconnected after each case because the lambda captures this iteration's batchDone by
    // reference.
    auto done = QObject::connect(page.get(), &TBrowserPage::BatchDone, [&] { batchDone = true; });
    if (c.upload) {
      this->filesAnswer.clear();
      for (const char* name : {"a.txt", "b.txt", "fresh.txt"})
        this->filesAnswer << QString::fromStdString((folder / name).string());
      page->Upload();
    } else {
      this->folderAnswer = folder.string();
      SelectRows(*page, {"a.txt", "b.txt", "fresh.txt"});
      page->Download();
    }
    ASSERT_TRUE(waitFor([&] { return asked.size() >= c.answers.size(); }));
    // No BatchDone is awaited for a cancelled batch; a fixed 300 ms pause comes before the checks
    // that nothing was queued or started.
    if (c.answers.back().Choice == ReplaceChoice::Cancel) {
      waitFor([] { return false; }, 300);  // anything queued would show by now
      EXPECT_EQ(page->Queue().Count(), 0);
      EXPECT_FALSE(page->TransferRunning());
    } else {
      // The batch counts as settled only once BatchDone has fired and no transfer or listing is
      // still running, so the content checks read the final state.
      ASSERT_TRUE(waitFor([&] { return batchDone && !page->TransferRunning() && !page->ListingInProgress(); }));
    }
    QObject::disconnect(done);
    // Asked about the existing targets only, by their names, one after the other until an
    // answer applies to all.
    ASSERT_EQ(asked.size(), c.answers.size());
    // The two existing targets may be asked about in either order, and whichever came first is the
    // one firstReplaced describes.
    const bool aFirst = asked.front().endsWith("a.txt");
    const std::string first = aFirst ? "a.txt" : "b.txt", second = aFirst ? "b.txt" : "a.txt";
    EXPECT_TRUE(asked.front().endsWith(QString::fromStdString(first))) << asked.front().toStdString();
    if (asked.size() > 1) {
      EXPECT_TRUE(asked[1].endsWith(QString::fromStdString(second))) << asked[1].toStdString();
    }

    // Reads the destination: the remote object for an upload, the local file for a download.
    auto target = [&](const std::string& name) {
      return c.upload ? admin->Get(container, name) : readFile(folder / name);
    };
    EXPECT_EQ(target(first), c.firstReplaced ? newContent : oldContent) << first;
    EXPECT_EQ(target(second), c.secondReplaced ? newContent : oldContent) << second;
    // The expected keys pass through StoredKeys<TypeParam> before they are compared with what Keys
    // returns for this service.
    if (c.upload)
      EXPECT_EQ(admin->Keys(container), StoredKeys<TypeParam>(c.freshArrives
                                                                  ? std::vector<std::string>{"a.txt", "b.txt", "fresh.txt"}
                                                                  : std::vector<std::string>{"a.txt", "b.txt"}));
    else
      EXPECT_EQ(std::filesystem::exists(folder / "fresh.txt"), c.freshArrives);
  }
}

}  // namespace
}  // namespace vandrel

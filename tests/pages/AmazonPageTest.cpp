// What only the S3 page does: the bucket-name rule, the new-bucket dialog with its regions, and
// the bucket's region learnt before a listing. What every page does is in BrowserPageTest.cpp.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pages/AmazonPage.h"
#include "pages/PageDialogs.h"
#include "storage/ScriptedTransport.h"
#include "storage/s3/S3Addressing.h"
#include "store/BuildConfig.h"
#include "PageDriver.h"
#include "PageServices.h"

namespace vandrel {
namespace {

using namespace test;

class AmazonPageTest : public ServicePageTest<S3Peer> {};

// New buckets: the name is lower-cased first, then checked against the service's rule before
// asking; every refusal is the one message of the rule.
TEST_F(AmazonPageTest, ANewBucketNameIsCheckedAgainstTheBucketRule) {
  NEED_SERVER();
  auto admin = NewAdmin();
  auto page = Open();
  struct Case {
    QString typed;
    bool refused;
  } cases[] = {{"ab", true},          {QString(64, 'a'), true}, {"my_bucket", true}, {"-dash", true},
               {"my.bucket", true},   {"192.168.1.1", true},    {"xn--name", true},  {"NewBucket7", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    messages.clear();
    inputs = {c.typed};
    page->AddContainer();
    if (c.refused) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], QString::fromUtf8(TfAmazon::kBucketNameText));
    } else {
      EXPECT_TRUE(waitFor([&] { return TreeNode(*page, "newbucket7") != nullptr && !page->PanelRight->isEnabled(); }));
      EXPECT_EQ(page->tvwFolders->currentItem(), page->tvwFolders->topLevelItem(0)) << "the root is selected";
      EXPECT_TRUE(messages.empty());
    }
  }
  EXPECT_TRUE(HasContainer(*admin, "newbucket7"));
  EXPECT_FALSE(HasContainer(*admin, "ab"));
}

// --- Without a server

// A close that lands between two requests of one page task (after the first has answered,
// before the second has begun) still stops the second: the page's client never runs a
// request for a closing page to its end.
TEST_F(AmazonPageTest, ACloseBetweenTwoRequestsOfATaskStopsTheSecond) {
  class ListingPage : public TfAmazon {
   public:
    using TfAmazon::ListContainer;
    using TfAmazon::TfAmazon;
  };
  std::mutex lock;
  std::condition_variable changed;
  bool probed = false, closed = false;
  int requests = 0;
  auto transport = std::make_unique<ScriptedTransport>();
  transport->SetResponder([&](const RecordedRequest&) {
    if (++requests == 1) {  // the probe that names the bucket's region
      std::unique_lock guard(lock);
      probed = true;
      changed.notify_all();
      changed.wait(guard, [&] { return closed; });
      return ScriptedResponse::Ok({}, {"x-amz-bucket-region: us-east-1"});
    }
    ScriptedResponse listing = ScriptedResponse::Ok("<ListBucketResult></ListBucketResult>");
    listing.Delay = std::chrono::seconds(30);  // a server that keeps the page waiting
    return listing;
  });
  ListingPage page(nullptr, std::move(transport));

  std::thread task([&] {
    PageListing out;
    try {
      page.ListContainer("bucket", "", out);
    } catch (const std::exception&) {
      // stopped: what the page's task reports is not the point here
    }
  });
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return probed; }));
  }
  page.CancelOperations();  // the first request is still answering: its abort is spent on it
  {
    std::lock_guard guard(lock);
    closed = true;
  }
  changed.notify_all();
  QElapsedTimer clock;
  clock.start();
  task.join();
  EXPECT_LT(clock.elapsed(), 10000) << "the listing request ran to its end for a closing page";
}

// A new bucket is made where the page works (the region of the bucket it browsed last) unless
// the user picks another region in the dialog; the request goes to that region, named in its body.
TEST_F(AmazonPageTest, NewBucketsAreMadeInTheRegionChosenTheWorkingOneAtFirst) {
  class RegionPage : public TfAmazon {
   public:
    using TfAmazon::ListContainer;
    using TfAmazon::TfAmazon;
  };
  BuildConfig::Override("AmazonS3", "Endpoint", "");
  BuildConfig::Override("AmazonS3", "PathStyle", "0");
  BuildConfig::Override("AmazonS3", "RegionHost", "s3.{region}.amazonaws.com");
  std::mutex lock;
  std::vector<RecordedRequest> puts;
  auto transport = std::make_unique<ScriptedTransport>();
  transport->SetResponder([&](const RecordedRequest& r) {
    if (r.Method == "PUT") {
      std::lock_guard guard(lock);
      puts.push_back(r);
      return ScriptedResponse::Ok();
    }
    if (r.Url.find("frankfurt.") != std::string::npos)
      return ScriptedResponse::Ok("<ListBucketResult></ListBucketResult>", {"x-amz-bucket-region: eu-central-1"});
    return ScriptedResponse::Ok("<ListAllMyBucketsResult><Buckets></Buckets></ListAllMyBucketsResult>");
  });
  RegionPage page(nullptr, std::move(transport));
  auto created = [&](std::size_t n) {
    return waitFor([&] {
      std::lock_guard guard(lock);
      return puts.size() == n;
    });
  };
  PageListing out;
  ASSERT_TRUE(page.ListContainer("frankfurt", "", out));

  inputs = {"FromFrankfurt"};  // the dialog's name; its region left as it was offered
  page.AddContainer();
  ASSERT_TRUE(created(1));
  EXPECT_EQ(puts[0].Url, "https://fromfrankfurt.s3.eu-central-1.amazonaws.com/");
  EXPECT_NE(puts[0].Header("Authorization").find("/eu-central-1/s3/aws4_request"), std::string::npos);
  EXPECT_EQ(puts[0].Body,
            "<CreateBucketConfiguration><LocationConstraint>eu-central-1</LocationConstraint>"
            "</CreateBucketConfiguration>");

  PageDialogHooks hooks;
  std::string offered;
  hooks.Message = [this](PageMessageKind, const QString& text) {
    messages.push_back(text);
    return true;
  };
  hooks.NewBucket = [&](const QString&, const std::string& defaultRegion) {
    offered = defaultRegion;
    return NewBucketAnswer{"in-jakarta", "ap-southeast-3"};
  };
  SetPageDialogHooks(hooks);
  page.AddContainer();
  ASSERT_TRUE(created(2));
  EXPECT_EQ(offered, "eu-central-1");
  EXPECT_EQ(puts[1].Url, "https://in-jakarta.s3.ap-southeast-3.amazonaws.com/");
  EXPECT_NE(puts[1].Header("Authorization").find("/ap-southeast-3/s3/aws4_request"), std::string::npos);
  EXPECT_NE(puts[1].Body.find("<LocationConstraint>ap-southeast-3</LocationConstraint>"), std::string::npos);
  EXPECT_TRUE(messages.empty());
}

// The dialog itself, as the user sees it: every region of the service to choose from, the
// offered one chosen at first, and a region the list does not know still offered.
TEST_F(AmazonPageTest, TheNewBucketDialogOffersEveryRegionWithTheWorkingOneChosen) {
  Uninstall();
  struct Seen {
    int regions = 0;
    QString chosen;
  };
  auto answer = [](const char* name, const char* pick, Seen& seen) {
    QTimer::singleShot(0, [=, &seen] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      auto* region = dialog->findChild<QComboBox*>("cbRegione");
      ASSERT_NE(region, nullptr);
      seen.regions = region->count();
      seen.chosen = region->currentData().toString();
      dialog->findChild<QLineEdit*>("edNome")->setText(name);
      if (pick) region->setCurrentIndex(region->findData(QString(pick)));
      static_cast<QDialog*>(dialog)->accept();
    });
  };
  std::vector<std::pair<std::string, std::string>> regions;
  for (const auto& r : S3Addressing::Regions()) regions.emplace_back(r.id, r.location);

  Seen seen;
  answer("photos", "eu-west-3", seen);
  auto chosen = PageNewBucket(nullptr, "Crea nuovo bucket", regions, "eu-central-1");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->Name, "photos");
  EXPECT_EQ(chosen->Region, "eu-west-3");
  EXPECT_EQ(seen.regions, static_cast<int>(regions.size()));
  EXPECT_EQ(seen.chosen, "eu-central-1");

  answer("local", nullptr, seen);  // an S3-compatible server's own region
  chosen = PageNewBucket(nullptr, "Crea nuovo bucket", regions, "minio-home");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->Region, "minio-home");
  EXPECT_EQ(seen.regions, static_cast<int>(regions.size()) + 1);
}

}  // namespace
}  // namespace vandrel

// Dropbox as a CloudService against the fake service: keys below the root without containers,
// listings in batches per page, changes by key, quota, and renewed tokens reaching the sink.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/transfer/ServiceFactory.h"
#include "storage/dropbox/DropboxService.h"
#include "store/BuildConfig.h"
#include "support/DropboxServer.h"

namespace vandrel {
namespace {

using test::DropboxServer;
using ::testing::ElementsAre;

class DropboxServiceTest : public ::testing::Test {
 protected:
  DropboxServiceTest() {
    BuildConfig::ClearOverrides();
    BuildConfig::Override("Network", "RetryBaseDelay", "1");
    BuildConfig::Override("Network", "RetryMaxDelay", "20");
    BuildConfig::Override("Dropbox", "AppKey", "app-key");
    BuildConfig::Override("Dropbox", "AppSecret", "app-secret");
    server.Start();
    BuildConfig::Override("Dropbox", "ApiHost", server.BaseUrl());
    BuildConfig::Override("Dropbox", "ContentHost", server.BaseUrl());
    ServiceCredentials credentials;
    credentials.Service = TServiceCode::Dropbox;
    credentials.AccessToken = server.IssueAccessToken();
    credentials.RefreshToken = server.IssueRefreshToken();
    service.SetCredentials(credentials);
  }
  ~DropboxServiceTest() override { BuildConfig::ClearOverrides(); }

  // Every key of a folder's listing, batch by batch.
  std::vector<std::vector<std::string>> Batches(const std::string& folder) {
    std::vector<std::vector<std::string>> batches;
    service.ListFolder("", folder, [&](RemoteListing&& listing) {
      auto& keys = batches.emplace_back();
      for (const auto& entry : listing.Folders) keys.push_back(entry.Key);
      for (const auto& entry : listing.Files) keys.push_back(entry.Key);
    });
    return batches;
  }

  DropboxServer server{"app-key", "app-secret"};
  DropboxService service;
};

TEST_F(DropboxServiceTest, TheFactoryMakesItForDropbox) {
  const auto made = MakeCloudService(TServiceCode::Dropbox);
  ASSERT_NE(dynamic_cast<DropboxService*>(made.get()), nullptr);
  EXPECT_FALSE(made->Capabilities().Containers);
  EXPECT_TRUE(made->Capabilities().Rename && made->Capabilities().Move && made->Capabilities().Quota);
}

TEST_F(DropboxServiceTest, ListingComesInABatchPerPageWithKeysBelowTheRoot) {
  server.SetPageSize(2);
  server.AddFolder("/Docs/Old");
  for (const char* name : {"/Docs/a.txt", "/Docs/B.txt", "/Docs/c.txt", "/top.txt"}) server.AddFile(name, 7);

  EXPECT_THAT(Batches(""), ElementsAre(ElementsAre("Docs/", "top.txt")));
  // Folders come first within a batch; the key keeps the folder as it was asked for.
  EXPECT_THAT(Batches("docs/"),
              ElementsAre(ElementsAre("docs/a.txt", "docs/B.txt"), ElementsAre("docs/Old/", "docs/c.txt")));

  std::vector<RemoteEntry> files;
  service.ListFolder("", "Docs/", [&](RemoteListing&& listing) {
    for (auto& entry : listing.Files) files.push_back(entry);
  });
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].Size, 7);
  EXPECT_FALSE(files[0].IsFolder);
  EXPECT_EQ(files[0].Id.rfind("id:", 0), 0u);
  EXPECT_NE(files[0].Modified, std::chrono::system_clock::time_point{});
}

TEST_F(DropboxServiceTest, TreeListsEverythingBelowAFolder) {
  server.SetPageSize(3);
  server.AddFile("/Docs/a.txt", 1);
  server.AddFile("/Docs/Sub/Deep/b.txt", 2);
  server.AddFile("/Other/c.txt", 3);

  struct Case {
    std::string Prefix;
    std::vector<std::string> Keys;
  };
  const Case cases[] = {
      {"Docs/", {"Docs/a.txt", "Docs/Sub/", "Docs/Sub/Deep/", "Docs/Sub/Deep/b.txt"}},
      {"docs/sub/", {"docs/sub/Deep/", "docs/sub/Deep/b.txt"}},
      {"", {"Docs/", "Docs/a.txt", "Docs/Sub/", "Docs/Sub/Deep/", "Docs/Sub/Deep/b.txt", "Other/", "Other/c.txt"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> keys;
    for (const RemoteEntry& entry : service.ListTree("", c.Prefix)) {
      keys.push_back(entry.Key);
      EXPECT_EQ(entry.IsFolder, entry.Key.back() == '/') << entry.Key;
    }
    EXPECT_THAT(keys, ::testing::UnorderedElementsAreArray(c.Keys)) << c.Prefix;
  }
}

TEST_F(DropboxServiceTest, ChangesAddressItemsByKey) {
  server.AddFile("/Work/Report.txt", 12);
  server.AddFile("/Work/Sub/Inner.txt", 3);
  server.AddFolder("/Archive");

  service.CreateFolder("", "New/Deeper/");
  service.CreateFolder("", "new/deeper/");  // already there: nothing to do
  EXPECT_EQ(server.DisplayPathOf("/new/deeper"), "/New/Deeper");

  service.Rename("", "Work/Report.txt", "Summary.txt");
  service.Rename("", "Work/Sub/", "Renamed");
  service.Move("", "Work/Summary.txt", "Archive/");
  service.Move("", "Work/Renamed/", "");
  EXPECT_EQ(server.DisplayPathOf("/archive/summary.txt"), "/Archive/Summary.txt");
  EXPECT_EQ(server.DisplayPathOf("/renamed/inner.txt"), "/Renamed/Inner.txt");
  EXPECT_EQ(server.DisplayPathOf("/work/report.txt"), "");

  struct Size {
    std::string Key;
    int64_t Expected;
  };
  for (const Size& c : {Size{"Archive/Summary.txt", 12}, Size{"archive/summary.txt", 12}, Size{"Archive/", -1},
                        Size{"Archive/none.txt", -1}, Size{"", -1}})
    EXPECT_EQ(service.SizeOf("", c.Key), c.Expected) << c.Key;

  service.Delete("", "Renamed/");
  EXPECT_EQ(server.DisplayPathOf("/renamed/inner.txt"), "");
  for (const char* bad : {"", "a/b"}) EXPECT_THROW(service.Rename("", "Archive/", bad), EElDropboxDataStorageError);
  EXPECT_THROW(service.Delete("", ""), EElDropboxDataStorageError);  // never the whole account
}

TEST_F(DropboxServiceTest, QuotaAndProbe) {
  server.AddFile("/a.bin", 1500);
  const RemoteQuota quota = service.Quota();
  EXPECT_EQ(quota.Used, 1500);
  EXPECT_EQ(quota.Total, 2147483648LL);
  EXPECT_NO_THROW(service.Probe());
  EXPECT_EQ(server.Calls("/2/users/get_current_account"), 1);

  ServiceCredentials forged;
  forged.AccessToken = "sl.forged";
  service.SetCredentials(forged);
  EXPECT_THROW(service.Probe(), EElDropboxServerError);
}

TEST_F(DropboxServiceTest, ARenewedTokenReachesTheSink) {
  std::vector<ServiceCredentials> renewed;
  service.SetTokenSink([&](const ServiceCredentials& record) { renewed.push_back(record); });
  server.ExpireAccessToken(service.Client().AccessToken);
  Batches("");
  service.Quota();
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed[0].AccessToken, service.Client().AccessToken);
  EXPECT_EQ(renewed[0].Service, TServiceCode::Dropbox);
}

}  // namespace
}  // namespace vandrel

// The services the browser-page suite runs against, each on its local peer: what a test needs to
// start the peer, point the page at it, save a connection, and set up and check the peer's
// content with a client of the test's own. One struct per service; the suite is typed on them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diag/FileLog.h"
#include "pages/AmazonPage.h"
#include "pages/ConnectionRequest.h"
#include "pages/WinAzurePage.h"
#include "storage/DataStorageObjectList.h"
#include "storage/HTTPSClient.h"
#include "storage/Stream.h"
#include "storage/azure/WinAzureDataStorage.h"
#include "storage/s3/AWSS3DataStorage.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/ConnectionStore.h"
#include "support/PeerServer.h"
#include "support/TempDir.h"
#include "PageDriver.h"

#include <QApplication>

namespace vandrel::test {

inline std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Amazon S3 on s3rver.
struct S3Peer {
  using Page = TfAmazon;
  static constexpr TServiceCode kCode = TServiceCode::AmazonS3;
  static constexpr const char* kPackage = "s3rver";
  static constexpr const char* kLogClass = "TfAmazon";
  static constexpr const char* kRoot = "Amazon S3";
  static constexpr const char* kHeader = "Bucket";
  static constexpr const char* kAddButton = "btnAddBuket";
  static constexpr const char* kChooseContainer = "Scegliere il bucket prima di proseguire";
  // s3rver keeps what arrived of an interrupted PUT (the real service does not).
  static constexpr bool kStoppedWriteLeavesNothing = false;

  static std::unique_ptr<PeerServer> StartServer() { return PeerServer::S3rverServer(); }
  static void Configure() {}
  static void UseEndpoint(const std::string& endpoint) {
    BuildConfig::Override("AmazonS3", "Endpoint", endpoint);
    BuildConfig::Override("AmazonS3", "PathStyle", "1");
  }
  // `valid`: the server's own key; otherwise one it does not know.
  static void SaveConnection(const std::string& name, bool valid = true) {
    ConnectionStore store;
    store.SetService(name, TServiceCode::AmazonS3);
    store.SetUsername(name, valid ? "S3RVER" : "NOTAKEY");
    store.SetPassword(name, "S3RVER");
  }
  static ConnectionRequest Request(const std::string& name) { return StoredRequest(name); }

  struct Admin {
    TElHTTPSClient transport;
    TElAWSS3DataStorage s3;
    explicit Admin(const PeerServer&) {
      s3.HTTPClient = &transport;
      s3.KeyID = "S3RVER";
      s3.AccessKey = "S3RVER";
    }
    void CreateContainer(const std::string& name) { s3.CreateBucket(name); }
    // S3 deletes only an empty bucket: its objects go first.
    void DeleteContainer(const std::string& name) {
      for (const auto& key : Keys(name)) s3.DeleteObject(name, key);
      s3.DeleteBucket(name);
    }
    void Put(const std::string& bucket, const std::string& key, const std::string& content = "x") {
      MemoryStream body(content);
      s3.WriteObject(bucket, key, {}, body);
    }
    std::string Get(const std::string& bucket, const std::string& key) {
      MemoryStream body;
      s3.ReadObject(bucket, key, body);
      return body.ToString();
    }
    int64_t Size(const std::string& bucket, const std::string& key) { return s3.AcquireObject(bucket, key)->Size; }
    std::vector<std::string> Keys(const std::string& bucket) {
      TElDataStorageObjectList objects;
      s3.List(bucket, objects);
      std::vector<std::string> keys;
      for (std::size_t i = 0; i < objects.Count(); ++i)
        keys.push_back(static_cast<TElAWSS3DataStorageObject*>(objects.Item(i))->Key);
      return Sorted(keys);
    }
    std::vector<std::string> Containers() {
      std::vector<std::string> names;
      s3.ListBuckets(names);
      return names;
    }
  };
};

// Azure Blob Storage on Azurite, in developer mode.
struct AzurePeer {
  using Page = TfWindowsAzure;
  static constexpr TServiceCode kCode = TServiceCode::Azure;
  static constexpr const char* kPackage = "azurite";
  static constexpr const char* kLogClass = "TfWindowsAzure";
  static constexpr const char* kRoot = "Windows Azure";
  static constexpr const char* kHeader = "Contenitori";
  static constexpr const char* kAddButton = "btnAddContainer";
  static constexpr const char* kChooseContainer = "Scegliere il container prima di proseguire";
  static constexpr bool kStoppedWriteLeavesNothing = true;

  static std::unique_ptr<PeerServer> StartServer() { return PeerServer::AzuriteServer(); }
  static void Configure() {
    BuildConfig::SetShippedFile(std::filesystem::path(VANDREL_SOURCE_DIR) / "src/app/CloudExplorer.conf");
  }
  static void UseEndpoint(const std::string& endpoint) {
    BuildConfig::Override("Azure", "EmulatorEndpoint", endpoint);
  }
  static std::string AccountName() { return BuildConfig::Value("Azure", "DevAccountName"); }
  static std::string ShippedKey() { return BuildConfig::Value("Azure", "DevAccountKey"); }
  // A developer-mode connection as the connection manager saves it; `valid`: the emulator's own
  // key, otherwise a well-formed key that is not the account's.
  static void SaveConnection(const std::string& name, bool valid = true) {
    ConnectionStore store;
    store.SetService(name, TServiceCode::Azure);
    store.SetUsername(name, AccountName());
    store.SetPassword(name, valid ? ShippedKey()
                                  : "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==");
    store.SetDevStorage(name, true);
  }
  static ConnectionRequest Request(const std::string& name) {
    ConnectionRequest request = StoredRequest(name);
    request.DevMode = ConnectionStore().DevStorage(name);
    return request;
  }

  struct Admin {
    TElHTTPSClient transport;
    TElWinAzureDataStorage azure;
    explicit Admin(const PeerServer& server) {
      azure.HTTPClient = &transport;
      azure.DevMode = true;
      azure.EmulatorEndpoint = server.Endpoint();
      azure.AccountName = AccountName();
      azure.AccountKey = ShippedKey();
    }
    void CreateContainer(const std::string& name) { azure.CreateContainer(name); }
    void DeleteContainer(const std::string& name) { azure.DeleteContainer(name); }
    void Put(const std::string& container, const std::string& blob, const std::string& content = "x") {
      MemoryStream body(content);
      azure.WriteObject(container, blob, body);
    }
    std::string Get(const std::string& container, const std::string& blob) {
      MemoryStream body;
      azure.ReadObject(container, blob, body);
      return body.ToString();
    }
    int64_t Size(const std::string& container, const std::string& blob) {
      return static_cast<int64_t>(Get(container, blob).size());
    }
    std::vector<std::string> Keys(const std::string& container) {
      TElDataStorageObjectList blobs;
      azure.List(container, blobs);
      std::vector<std::string> names;
      for (std::size_t i = 0; i < blobs.Count(); ++i) names.push_back(blobs.Item(i)->ObjectID);
      return Sorted(names);
    }
    std::vector<std::string> Containers() {
      std::vector<std::string> names;
      azure.ListContainers(names);
      return names;
    }
  };
};

template <typename Admin>
bool HasContainer(Admin& admin, const std::string& name) {
  const auto names = admin.Containers();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The file log is made once per process: one folder that outlives every test of every suite
// (outside the fixture template, whose instances would each keep their own).
inline const TempDir& ProcessLogFolder() {
  static TempDir logs;
  return logs;
}

// What every page test program needs before its first page: the application (offscreen) and the
// process's file log.
inline void StartPageTestApplication() {
  static int argc = 1;
  static char arg0[] = "page_tests";
  static char* argv[] = {arg0, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  SetLogFolder(ProcessLogFolder().path());
}

// The fixture of every page test on a service's peer: a data folder of its own, the page
// pointed at the peer, a saved connection "Demo", and the page's dialogs scripted.
template <typename Service>
class ServicePageTest : public ::testing::Test, public PageDialogScript {
 protected:
  using Page = typename Service::Page;
  using Admin = typename Service::Admin;

  static void SetUpTestSuite() { StartPageTestApplication(); }

  void SetUp() override {
    // A server of its own for every test: buckets and containers one test leaves behind never
    // meet another, however the tests are run.
    if (PeerServer::Available(Service::kPackage)) server = Service::StartServer();
    SetDataFolder(data.path());
    BuildConfig::ClearOverrides();
    Service::Configure();
    if (server) Service::UseEndpoint(server->Endpoint());
    Install();
    Service::SaveConnection("Demo");
  }

  void TearDown() override {
    Uninstall();
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile({});
    server.reset();
  }

  std::unique_ptr<Admin> NewAdmin() const { return std::make_unique<Admin>(*server); }
  std::unique_ptr<Page> Open(const std::string& name = "Demo") { return OpenPage<Page>(Service::Request(name)); }

  bool MessageContains(const QString& text) const {
    return std::any_of(messages.begin(), messages.end(), [&](const QString& m) { return m.contains(text); });
  }

  std::unique_ptr<PeerServer> server;
  TempDir data;
};

#define NEED_SERVER() \
  if (!this->server) GTEST_SKIP() << "the local test server is not installed (scripts/install-deps.sh --test)"

}  // namespace vandrel::test

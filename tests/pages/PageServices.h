// The services the browser-page suites run against, each on its local peer or strict fake, and the
// fixture every page test uses. Typed suites in other files take the same lists:
//
//   TYPED_TEST_SUITE(MyPageTest, PageServiceTypes, PageServiceNames);     // all five services
//   TYPED_TEST_SUITE(MyPageTest, ContainerServiceTypes, PageServiceNames);  // S3 and Azure only
//   template <typename Service> class MyPageTest : public ServicePageTest<Service> {};
//
// What a service struct gives (the fixture interface; keep it stable):
//   Page, Server, Admin           the page class, the peer or fake it runs on, the test's own client
//   kCode, kLogClass, kRoot,      the service code, the page's log-label prefix, the tree root's caption,
//   kHeader                       the caption above the tree
//   kContainers                   the top level is containers (S3, Azure); otherwise folders
//   kStoppedWriteLeavesNothing    a write stopped half-way stores nothing on the peer
//   Available(), StartServer()    whether the peer is installed; a fresh one for one test
//   Configure(), UseEndpoint(e)   settings after the overrides are cleared; every host pointed at `e`
//                                 (the server's own Endpoint() or a relay in front of it)
//   SaveConnection(server, name, valid)  a connection as the connection manager or a sign-in saves it
//   Request(name)                 what the main window hands the page for that connection
//   Place(container, path)        the page's FullPath() in that container (a top folder where there
//                                 are no containers) at `path` ("" or "a/b/")
//   Destination(container, path)  the queue row's "Destinazione" for an item written there
// Admin(server): CreateContainer(name) (a folder at the top where there are no containers),
//   Put(container, key, content) (a key ending in "/" is a folder), Get, Size, Keys(container)
//   (sorted; compare with StoredKeys<Service>(...)). Container services add DeleteContainer and
//   Containers.
// ServicePageTest<Service>: a data folder of its own, a server of its own (`server`, null when the
//   peer is not installed: start tests with NEED_SERVER()), settings pointed at it, the page's dialogs
//   scripted (PageDialogScript), a saved connection "Demo"; NewAdmin(), Open(name) (waits for the
//   first listing where the page lists its top at once), SaveConnection(name, valid),
//   MessageContains(text), Shown(text).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag/FileLog.h"
#include "pages/AmazonPage.h"
#include "pages/BrowserPage.h"
#include "pages/ConnectionRequest.h"
#include "pages/DropboxPage.h"
#include "pages/GooglePage.h"
#include "pages/OneDrivePage.h"
#include "pages/PageDialogs.h"
#include "pages/WinAzurePage.h"
#include "storage/DataStorageObjectList.h"
#include "storage/HTTPSClient.h"
#include "storage/Stream.h"
#include "storage/azure/WinAzureDataStorage.h"
#include "storage/s3/AWSS3DataStorage.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"
#include "store/ConnectionStore.h"
#include "support/DropboxServer.h"
#include "support/GoogleDriveServer.h"
#include "support/OneDriveServer.h"
#include "support/PeerServer.h"
#include "support/TempDir.h"
#include "PageDriver.h"

#include <QApplication>

namespace vandrel::test {

inline std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

inline std::filesystem::path ShippedSettings() {
  return std::filesystem::path(VANDREL_SOURCE_DIR) / "src/app/CloudExplorer.conf";
}

// Repeats wait milliseconds, not seconds.
inline void QuickRetries() {
  BuildConfig::Override("Network", "RetryBaseDelay", "1");
  BuildConfig::Override("Network", "RetryMaxDelay", "20");
}

// Amazon S3 on s3rver.
struct S3Peer {
  using Page = TfAmazon;
  using Server = PeerServer;
  static constexpr TServiceCode kCode = TServiceCode::AmazonS3;
  static constexpr const char* kPackage = "s3rver";
  static constexpr const char* kLogClass = "TfAmazon";
  static constexpr const char* kRoot = "Amazon S3";
  static constexpr const char* kHeader = "Bucket";
  static constexpr const char* kAddButton = "btnAddBuket";
  static constexpr const char* kChooseContainer = "Scegliere il bucket prima di proseguire";
  static constexpr bool kContainers = true;
  // s3rver keeps what arrived of an interrupted PUT (the real service does not).
  static constexpr bool kStoppedWriteLeavesNothing = false;

  static bool Available() { return PeerServer::Available(kPackage); }
  static std::unique_ptr<PeerServer> StartServer() { return PeerServer::S3rverServer(); }
  static void Configure() {}
  static void UseEndpoint(const std::string& endpoint) {
    BuildConfig::Override("AmazonS3", "Endpoint", endpoint);
    BuildConfig::Override("AmazonS3", "PathStyle", "1");
  }
  // `valid`: the server's own key; otherwise one it does not know.
  static void SaveConnection(PeerServer*, const std::string& name, bool valid = true) {
    ConnectionStore store;
    store.SetService(name, TServiceCode::AmazonS3);
    store.SetUsername(name, valid ? "S3RVER" : "NOTAKEY");
    store.SetPassword(name, "S3RVER");
  }
  static ConnectionRequest Request(const std::string& name) { return StoredRequest(name); }
  static std::string Place(const std::string&, const std::string& path) { return path; }
  static std::string Destination(const std::string& container, const std::string& path) {
    return container + " - " + path;
  }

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
  using Server = PeerServer;
  static constexpr TServiceCode kCode = TServiceCode::Azure;
  static constexpr const char* kPackage = "azurite";
  static constexpr const char* kLogClass = "TfWindowsAzure";
  static constexpr const char* kRoot = "Windows Azure";
  static constexpr const char* kHeader = "Contenitori";
  static constexpr const char* kAddButton = "btnAddContainer";
  static constexpr const char* kChooseContainer = "Scegliere il container prima di proseguire";
  static constexpr bool kContainers = true;
  static constexpr bool kStoppedWriteLeavesNothing = true;

  static bool Available() { return PeerServer::Available(kPackage); }
  static std::unique_ptr<PeerServer> StartServer() { return PeerServer::AzuriteServer(); }
  static void Configure() { BuildConfig::SetShippedFile(ShippedSettings()); }
  static void UseEndpoint(const std::string& endpoint) {
    BuildConfig::Override("Azure", "EmulatorEndpoint", endpoint);
  }
  static std::string AccountName() { return BuildConfig::Value("Azure", "DevAccountName"); }
  static std::string ShippedKey() { return BuildConfig::Value("Azure", "DevAccountKey"); }
  // A developer-mode connection as the connection manager saves it; `valid`: the emulator's own
  // key, otherwise a well-formed key that is not the account's.
  static void SaveConnection(PeerServer*, const std::string& name, bool valid = true) {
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
  static std::string Place(const std::string&, const std::string& path) { return path; }
  static std::string Destination(const std::string& container, const std::string& path) {
    return container + " - " + path;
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

// --- The browser sign-in services, on their fakes. Their top level is folders: what the suites
// call a container is a folder at the top, and keys are paths below it.

// A fake as the suites start it: its base address is the endpoint every host points at.
template <typename Fake>
class FakeServer : public Fake {
 public:
  using Fake::Fake;
  std::string Endpoint() const { return this->BaseUrl(); }
  int Port() const { return std::stoi(Endpoint().substr(Endpoint().rfind(':') + 1)); }
};

// What every folder service's struct shares; `Tokens` saves what a sign-in would have stored.
template <TServiceCode Code>
struct FolderServiceTraits {
  static constexpr TServiceCode kCode = Code;
  static constexpr const char* kHeader = "Percorso";
  static constexpr bool kContainers = false;
  static constexpr bool kStoppedWriteLeavesNothing = true;
  static bool Available() { return true; }
  static ConnectionRequest Request(const std::string& name) {
    ConnectionRequest request = StoredRequest(name);
    request.Service = static_cast<int>(Code);
    return request;
  }
  static std::string Place(const std::string& container, const std::string& path) { return container + "/" + path; }
  static std::string Destination(const std::string& container, const std::string& path) {
    return container + "/" + path;
  }
  // `valid`: tokens the server issued; otherwise ones it never did (the refresh is refused).
  static void SaveTokens(const std::string& name, std::string access, std::string refresh, bool valid) {
    ServiceCredentials tokens;
    tokens.Service = Code;
    tokens.AccessToken = valid ? std::move(access) : (access.empty() ? "" : "revoked-access");
    tokens.RefreshToken = valid ? std::move(refresh) : "revoked-refresh";
    SaveCredentials(ConnectionStore(), name, tokens);
  }
};

// The paths below the top folder `container`, from a fake's Paths().
inline std::vector<std::string> PathsBelow(const std::vector<std::string>& paths, const std::string& container) {
  const std::string prefix = container + "/";
  std::vector<std::string> below;
  for (const auto& path : paths)
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
      below.push_back(path.substr(prefix.size()));
  return below;
}

// Dropbox on DropboxServer.
struct DropboxPeer : FolderServiceTraits<TServiceCode::Dropbox> {
  using Page = TfDropbox;
  using Server = FakeServer<DropboxServer>;
  static constexpr const char* kLogClass = "TfDropbox";
  static constexpr const char* kRoot = "Dropbox";
  static constexpr const char* kAppKey = "dbxappkey000001";
  static constexpr const char* kAppSecret = "dbxappsecret001";

  static std::unique_ptr<Server> StartServer() {
    auto server = std::make_unique<Server>(kAppKey, kAppSecret);
    server->Start();
    return server;
  }
  static void Configure() {
    BuildConfig::SetShippedFile(ShippedSettings());
    QuickRetries();
    BuildConfig::Override("Dropbox", "AppKey", kAppKey);
    BuildConfig::Override("Dropbox", "AppSecret", kAppSecret);
  }
  static void UseEndpoint(const std::string& endpoint) {
    for (const char* key : {"ApiHost", "ContentHost", "WebHost"}) BuildConfig::Override("Dropbox", key, endpoint);
  }
  static void SaveConnection(Server* server, const std::string& name, bool valid = true) {
    SaveTokens(name, server->IssueAccessToken(), server->IssueRefreshToken(), valid);
  }

  struct Admin {
    Server& server;
    explicit Admin(Server& s) : server(s) {}
    static std::string At(const std::string& container, const std::string& key) {
      std::string path = "/" + container + "/" + key;
      if (path.back() == '/') path.pop_back();
      return path;
    }
    void CreateContainer(const std::string& name) { server.AddFolder("/" + name); }
    void Put(const std::string& container, const std::string& key, const std::string& content = "x") {
      if (key.back() == '/')
        server.AddFolder(At(container, key));
      else
        server.AddFileContent(At(container, key), content);
    }
    std::string Get(const std::string& container, const std::string& key) { return server.ContentOf(At(container, key)); }
    int64_t Size(const std::string& container, const std::string& key) {
      return static_cast<int64_t>(Get(container, key).size());
    }
    std::vector<std::string> Keys(const std::string& container) { return PathsBelow(server.Paths(), container); }
  };
};

// Google Drive on GoogleDriveServer (My Drive).
struct GoogleDrivePeer : FolderServiceTraits<TServiceCode::GoogleDrive> {
  using Page = TfGoogle;
  using Server = FakeServer<GoogleDriveServer>;
  static constexpr const char* kLogClass = "TfGoogle";
  static constexpr const char* kRoot = "Google Drive";

  static std::unique_ptr<Server> StartServer() {
    auto server = std::make_unique<Server>("client-id", "client-secret");
    server->Start();
    return server;
  }
  static void Configure() {
    BuildConfig::SetShippedFile(ShippedSettings());
    QuickRetries();
    BuildConfig::Override("GoogleDrive", "ClientId", "client-id");
    BuildConfig::Override("GoogleDrive", "ClientSecret", "client-secret");
  }
  static void UseEndpoint(const std::string& endpoint) {
    for (const char* key : {"ApiHost", "AccountsHost"}) BuildConfig::Override("GoogleDrive", key, endpoint);
  }
  // Its connections live on the refresh token.
  static void SaveConnection(Server* server, const std::string& name, bool valid = true) {
    SaveTokens(name, "", server->IssueRefreshToken(), valid);
  }

  struct Admin {
    Server& server;
    explicit Admin(Server& s) : server(s) {}
    // The id of the folder at `path` ("" My Drive), made with its parents where missing.
    std::string Folder(const std::string& path) {
      std::string id, walked;
      for (std::size_t start = 0; start < path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, slash - start);
        walked += (walked.empty() ? "" : "/") + name;
        const auto ids = server.IdsOf(walked);
        id = ids.empty() ? server.AddFolder(id, name) : ids[0];
        start = slash + 1;
      }
      return id;
    }
    void CreateContainer(const std::string& name) { Folder(name); }
    void Put(const std::string& container, const std::string& key, const std::string& content = "x") {
      const std::string path = container + "/" + key;
      if (key.back() == '/') {
        Folder(path.substr(0, path.size() - 1));
        return;
      }
      const std::size_t slash = path.rfind('/');
      server.AddFile(Folder(path.substr(0, slash)), path.substr(slash + 1), content);
    }
    std::string Get(const std::string& container, const std::string& key) {
      const auto ids = server.IdsOf(container + "/" + key);
      return ids.empty() ? std::string() : server.ContentOf(ids[0]);
    }
    int64_t Size(const std::string& container, const std::string& key) {
      return static_cast<int64_t>(Get(container, key).size());
    }
    std::vector<std::string> Keys(const std::string& container) { return PathsBelow(server.Paths(), container); }
  };
};

// OneDrive on OneDriveServer (Graph and identity on one listener, content on another).
struct OneDrivePeer : FolderServiceTraits<TServiceCode::OneDrive> {
  using Page = TfOne;
  using Server = FakeServer<OneDriveServer>;
  static constexpr const char* kLogClass = "TfOne";
  static constexpr const char* kRoot = "root";

  static std::unique_ptr<Server> StartServer() {
    auto server = std::make_unique<Server>("client-id");
    server->Start();
    return server;
  }
  static void Configure() {
    BuildConfig::SetShippedFile(ShippedSettings());
    QuickRetries();
    BuildConfig::Override("OneDrive", "ClientId", "client-id");
  }
  static void UseEndpoint(const std::string& endpoint) {
    for (const char* key : {"GraphHost", "LoginHost"}) BuildConfig::Override("OneDrive", key, endpoint);
  }
  // Its connections live on the refresh token.
  static void SaveConnection(Server* server, const std::string& name, bool valid = true) {
    SaveTokens(name, "", server->IssueRefreshToken(), valid);
  }

  struct Admin {
    Server& server;
    explicit Admin(Server& s) : server(s) {}
    void CreateContainer(const std::string& name) { server.AddFolder(name); }
    void Put(const std::string& container, const std::string& key, const std::string& content = "x") {
      const std::string path = container + "/" + key;
      if (key.back() == '/')
        server.AddFolder(path.substr(0, path.size() - 1));
      else
        server.AddFile(path, content);
    }
    std::string Get(const std::string& container, const std::string& key) {
      return server.Content(container + "/" + key).value_or("");
    }
    int64_t Size(const std::string& container, const std::string& key) {
      return static_cast<int64_t>(Get(container, key).size());
    }
    std::vector<std::string> Keys(const std::string& container) { return PathsBelow(server.Paths(), container); }
  };
};

using PageServiceTypes = ::testing::Types<S3Peer, AzurePeer, DropboxPeer, GoogleDrivePeer, OneDrivePeer>;
using ContainerServiceTypes = ::testing::Types<S3Peer, AzurePeer>;
struct PageServiceNames {
  template <typename T>
  static std::string GetName(int) {
    if constexpr (std::is_same_v<T, S3Peer>) return "S3";
    if constexpr (std::is_same_v<T, AzurePeer>) return "Azure";
    if constexpr (std::is_same_v<T, DropboxPeer>) return "Dropbox";
    if constexpr (std::is_same_v<T, GoogleDrivePeer>) return "GoogleDrive";
    return "OneDrive";
  }
};

// The keys a test wrote and the page made, as `Service`'s Admin lists them: an object store holds
// only the objects written (a folder is there only as its own marker object), while a folder
// service holds every folder on the way to an item too.
template <typename Service>
std::vector<std::string> StoredKeys(const std::vector<std::string>& keys) {
  if constexpr (Service::kContainers) {
    return Sorted(keys);
  } else {
    std::set<std::string> all(keys.begin(), keys.end());
    for (const auto& key : keys)
      for (std::size_t slash = key.find('/'); slash != std::string::npos && slash + 1 < key.size();
           slash = key.find('/', slash + 1))
        all.insert(key.substr(0, slash + 1));
    return {all.begin(), all.end()};
  }
}

template <typename Admin>
bool HasContainer(Admin& admin, const std::string& name) {
  const auto names = admin.Containers();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The column of the list that shows sizes (it moves where the list has a "Tipo" column).
inline int SizeColumn(QTreeWidget* list) {
  for (int c = 0; c < list->columnCount(); ++c)
    if (list->headerItem()->text(c) == "Dimensione") return c;
  return -1;
}

// Runs `start` and waits for the transfer batch it starts to end and the listing after it.
inline bool BatchDoneAfter(TBrowserPage& page, const std::function<void()>& start, int ms = 30000) {
  bool done = false;
  auto c = QObject::connect(&page, &TBrowserPage::BatchDone, [&] { done = true; });
  start();
  const bool ended = waitFor([&] { return done && !page.TransferRunning() && !page.ListingInProgress(); }, ms);
  QObject::disconnect(c);
  return ended;
}

// Runs the page's Connection for the saved connection `name` on a pool thread, as the open task
// does; the failure it ends with, if any.
inline std::string ConnectOnPool(TBrowserPage& page, const std::string& name = "Demo") {
  std::string failure;
  std::atomic<bool> done{false};
  std::thread open([&] {
    try {
      ConnectionRequest request;
      request.SectionName = name;
      page.Connection(request);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    done = true;
  });
  EXPECT_TRUE(waitFor([&] { return done.load(); }));
  open.join();
  return failure;
}

// A box's text as the page words a failure: `text`, a blank line, then the reason it was given.
inline bool IsTextWithReason(const QString& shown, const QString& text) {
  return shown.startsWith(text + "\n\n") && shown.size() > text.size() + 2;
}

// Presses "Riprova" and waits for the connection test it starts: its verdict, none when no
// verdict came.
inline std::optional<bool> RetryVerdict(TBaseForm& page) {
  std::optional<bool> verdict;
  auto c = QObject::connect(&page, &TBaseForm::ConnectionTested, [&](bool ok) { verdict = ok; });
  page.btRiprovaClick();
  waitFor([&] { return verdict.has_value(); });
  QObject::disconnect(c);
  return verdict;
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

// The fixture of every page test: the application, a data folder of its own, settings cleared
// before and after, the page's dialogs scripted, and no sign-in window unless a test sets one.
class PageTestBase : public ::testing::Test, public PageDialogScript {
 protected:
  static void SetUpTestSuite() { StartPageTestApplication(); }
  void SetUp() override {
    SetDataFolder(data.path());
    BuildConfig::ClearOverrides();
    Install();
  }
  void TearDown() override {
    Uninstall();
    SetPageSignInDialog({});
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile({});
  }

  bool MessageContains(const QString& text) const {
    return std::any_of(messages.begin(), messages.end(), [&](const QString& m) { return m.contains(text); });
  }
  bool Shown(const QString& text) const { return std::find(messages.begin(), messages.end(), text) != messages.end(); }

  TempDir data;
};

// The fixture of every page test on a service's peer: the page pointed at a server of its own and
// a saved connection "Demo".
template <typename Service>
class ServicePageTest : public PageTestBase {
 protected:
  using Page = typename Service::Page;
  using Admin = typename Service::Admin;

  void SetUp() override {
    // A server of its own for every test: what one test leaves behind never meets another,
    // however the tests are run.
    if (Service::Available()) server = Service::StartServer();
    PageTestBase::SetUp();
    Service::Configure();
    if (server) Service::UseEndpoint(server->Endpoint());
    SaveConnection("Demo");
  }

  void TearDown() override {
    PageTestBase::TearDown();
    server.reset();
  }

  void SaveConnection(const std::string& name, bool valid = true) {
    Service::SaveConnection(server.get(), name, valid);
  }
  std::unique_ptr<Admin> NewAdmin() const { return std::make_unique<Admin>(*server); }
  // Opens the page as the main window does; a page without containers lists its top at once,
  // and that listing is waited for.
  std::unique_ptr<Page> Open(const std::string& name = "Demo") {
    auto page = OpenPage<Page>(Service::Request(name));
    if (!Service::kContainers) {
      EXPECT_TRUE(waitFor([&] { return page->tvwFolders->currentItem() && !page->ListingInProgress(); }));
    }
    return page;
  }

  std::unique_ptr<typename Service::Server> server;
};

#define NEED_SERVER() \
  if (!this->server) GTEST_SKIP() << "the local test server is not installed (scripts/install-deps.sh --test)"

}  // namespace vandrel::test

#pragma once
// A client of the local storage emulator for the Azure Blob tests: one Azurite per test program,
// a client in developer mode pointed at it, and a record of every request the client sends.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/HTTPSClient.h"
#include "storage/HeaderLines.h"
#include "storage/azure/WinAzureDataStorage.h"
#include "store/BuildConfig.h"
#include "support/PeerServer.h"

namespace vandrel::test {

struct SentRequest {
  std::string method;
  std::string url;
  std::vector<std::string> headers;
  std::string Header(std::string_view name) const { return HeaderOf(headers, name); }
};

// `size` bytes that differ with `seed`.
inline std::string Pattern(std::size_t size, unsigned seed = 7) {
  std::string data(size, '\0');
  unsigned x = seed;
  for (auto& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return data;
}

// The names of every blob of `container`, in the service's order; the blobs of unfinished uploads
// only with `includePartialUploads`.
inline std::vector<std::string> BlobNames(TElWinAzureDataStorage& client, const std::string& container,
                                          bool includePartialUploads) {
  TElWinAzureObjectListParams params;
  params.ContainerName = container;
  params.IncludePartialUploads = includePartialUploads;
  params.ListAll = true;
  TElDataStorageObjectList blobs;
  client.DSList(&params, blobs);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < blobs.Count(); ++i) names.push_back(blobs.Item(i)->ObjectID);
  return names;
}

class AzuritePeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (PeerServer::Available("azurite")) server_ = PeerServer::AzuriteServer();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_) GTEST_SKIP() << "Azurite is not installed (scripts/install-deps.sh --test)";
    BuildConfig::SetShippedFile(std::filesystem::path(VANDREL_SOURCE_DIR) / "src/app/CloudExplorer.conf");
    BuildConfig::SetOverrideFile(config_ / "none.conf");
    BuildConfig::Override("Azure", "EmulatorEndpoint", server_->Endpoint());
    client_ = MakeClient();
    container_ = "c" + std::to_string(++counter_) + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    client_->CreateContainer(container_);
    sent_.clear();
  }

  void TearDown() override { BuildConfig::ClearOverrides(); }

  // A client configured as the pages configure theirs, for the emulator's development account.
  std::unique_ptr<TElWinAzureDataStorage> MakeClient() {
    auto client = std::make_unique<TElWinAzureDataStorage>();
    client->HTTPClient = &http_;
    client->DevMode = true;
    client->AccountName = BuildConfig::Value("Azure", "DevAccountName");
    client->AccountKey = BuildConfig::Value("Azure", "DevAccountKey");
    http_.OnPreparedHeaders = [this](TElHTTPSClient&, TElHTTPPreparedRequest& request) {
      sent_.push_back({request.Method, request.Url, request.Headers});
    };
    return client;
  }

  void Upload(const std::string& blob, const std::string& content) {
    MemoryStream source(content);
    client_->WriteObject(container_, blob, source);
  }

  std::string Download(const std::string& blob) {
    MemoryStream target;
    client_->ReadObject(container_, blob, target);
    return target.ToString();
  }

  // The whole physical blob, padding included (a plain GET without a range).
  std::string RawBlob(const std::string& blob) {
    auto raw = MakeClient();
    raw->UsePadding = false;
    TElWinAzureBaseParams params;
    params.ContainerName = container_;
    params.BlobName = blob;
    MemoryStream target;
    raw->DSRawReadObject(target, &params, nullptr);
    return target.ToString();
  }

  static bool RcloneAvailable() { return std::filesystem::exists("/usr/bin/rclone"); }

  // The output of "rclone <command> <remote path in this test's container>", an independent
  // client's view, with no rclone configuration and without the S3 CA variable (which breaks it).
  std::string RcloneOutput(const std::string& command, const std::string& path) {
    const std::string line = "env -u AWS_CA_BUNDLE /usr/bin/rclone --config /dev/null --retries 1 "
                             "--low-level-retries 1 " + command + " \":azureblob,use_emulator=true,endpoint='" +
                             server_->Endpoint() + "/devstoreaccount1':" + container_ + "/" + path + "\" 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
      char buffer[65536];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      EXPECT_EQ(::pclose(pipe), 0) << line << "\n" << out;
    }
    return out;
  }

  static std::unique_ptr<PeerServer> server_;
  static inline int counter_ = 0;
  TempDir config_;
  TElHTTPSClient http_;
  std::unique_ptr<TElWinAzureDataStorage> client_;
  std::string container_;
  std::vector<SentRequest> sent_;
};

inline std::unique_ptr<PeerServer> AzuritePeerTest::server_;

// The emulator over https, addressed as a real account is: the account name in the host name,
// [Azure] BlobDomain "blob.localhost:PORT" (names under localhost reach the loopback), DevMode
// off, and the server's certificate trusted through [Network] CAFile, not by turning checks off.
class AzuriteHttpsPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (PeerServer::Available("azurite") && std::system("openssl version >/dev/null 2>&1") == 0)
      server_ = PeerServer::AzuriteHttpsServer();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_) GTEST_SKIP() << "Azurite or openssl is not installed";
    BuildConfig::SetShippedFile(std::filesystem::path(VANDREL_SOURCE_DIR) / "src/app/CloudExplorer.conf");
    BuildConfig::SetOverrideFile(config_ / "none.conf");
    BuildConfig::Override("Azure", "BlobDomain", "blob.localhost:" + std::to_string(server_->Port()));
    BuildConfig::Override("Network", "CAFile", server_->CertificateFile().string());
    // The transport reads its CA file when it is made.
    http_ = std::make_unique<TElHTTPSClient>();
    http_->OnPreparedHeaders = [this](TElHTTPSClient&, TElHTTPPreparedRequest& request) {
      urls_.push_back(request.Url);
    };
    // Settings as the pages leave them: only the account is set.
    client_ = std::make_unique<TElWinAzureDataStorage>();
    client_->HTTPClient = http_.get();
    client_->AccountName = AccountName();
    client_->AccountKey = AccountKey();
    container_ = "s" + std::to_string(++counter_) + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    client_->CreateContainer(container_);
  }
  void TearDown() override { BuildConfig::ClearOverrides(); }

  static std::string AccountName() { return BuildConfig::Value("Azure", "DevAccountName"); }
  static std::string AccountKey() { return BuildConfig::Value("Azure", "DevAccountKey"); }
  // Where every request of the account must go.
  std::string AccountAddress() const {
    return "https://" + AccountName() + ".blob.localhost:" + std::to_string(server_->Port());
  }

  static inline std::unique_ptr<PeerServer> server_;
  static inline int counter_ = 0;
  TempDir config_;
  std::unique_ptr<TElHTTPSClient> http_;
  std::unique_ptr<TElWinAzureDataStorage> client_;
  std::string container_;
  std::vector<std::string> urls_;
};

}  // namespace vandrel::test

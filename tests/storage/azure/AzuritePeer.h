#pragma once
// A client of the local storage emulator for the Azure Blob tests: one Azurite per test program,
// a client in developer mode pointed at it, and a record of every request the client sends.

#include <gtest/gtest.h>

#include <atomic>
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

  static std::string Pattern(std::size_t size, unsigned seed = 7) {
    std::string data(size, '\0');
    unsigned x = seed;
    for (auto& c : data) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 16);
    }
    return data;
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

  static std::unique_ptr<PeerServer> server_;
  static inline int counter_ = 0;
  TempDir config_;
  TElHTTPSClient http_;
  std::unique_ptr<TElWinAzureDataStorage> client_;
  std::string container_;
  std::vector<SentRequest> sent_;
};

inline std::unique_ptr<PeerServer> AzuritePeerTest::server_;

}  // namespace vandrel::test

// The parallel runner against the local S3 server and the Azure emulator: a stop given while
// several uploads or downloads are each part-way through leaves neither a partial local file
// nor a half-written object, and what the names held before stays as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "pages/transfer/ParallelTransfers.h"
#include "pages/transfer/ServiceFactory.h"
#include "pages/transfer/TransferModuleFactory.h"
#include "storage/azure/AzuritePeer.h"
#include "storage/azure/WinAzureNames.h"
#include "store/ConnectionCredentials.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The gate holds a transfer only at a report with current strictly between 0 and total, so files
// must be reported in more than one step; each one here is 3 * 1024 * 1024 = 3145728 bytes.
constexpr std::size_t kSize = 3 * 1024 * 1024;

// Holds every item at its first report of bytes moved part-way, until the test opens it.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  // The number of transfers held so far. Once open is set, it releases every held transfer and
  // every later arrival.
  int arrived = 0;
  bool open = false;

  void ArriveAndWait() {
    std::unique_lock guard(lock);
    ++arrived;
    changed.notify_all();
    // The 30 s limit releases a held transfer even if Open() never comes, so a failed test does
    // not hang.
    changed.wait_for(guard, 30s, [&] { return open; });
  }
  // Returns false when fewer than count transfers arrived within 30 s.
  bool AwaitArrivals(int count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 30s, [&] { return arrived >= count; });
  }
  void Open() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
};

// A service's real transfer module whose transfers stop at the gate once part-way.
class GatedModule : public TransferModule {
 public:
  GatedModule(std::unique_ptr<TransferModule> inner, Gate& gate) : inner_(std::move(inner)), gate_(gate) {}

  void Initialize(const TransferSettings& settings) override { inner_->Initialize(settings); }
  void Upload(const TQueueItem& item, int64_t limit) override {
    wire();
    inner_->Upload(item, limit);
  }
  void Download(const TQueueItem& item) override {
    wire();
    inner_->Download(item);
  }
  void Close() override { inner_->Close(); }
  void Abort() override { inner_->Abort(); }

 private:
  // Called at the start of each transfer. It copies onto the inner module the StopRequested and
  // SharedUploadLimit currently set on this wrapper.
  void wire() {
    inner_->StopRequested = StopRequested;
    inner_->SharedUploadLimit = SharedUploadLimit;
    // held belongs to one wire() call, so each transfer waits at the gate at most once; every
    // report is then forwarded with the same cancel flag.
    inner_->OnProgress = [this, held = false](int64_t total, int64_t current, bool& cancel) mutable {
      if (!held && current > 0 && current < total) {
        held = true;
        gate_.ArriveAndWait();
      }
      if (OnProgress) OnProgress(total, current, cancel);
    };
  }

  std::unique_ptr<TransferModule> inner_;
  Gate& gate_;
};

struct Peer {
  const char* package;
  TServiceCode code;
};

class ParallelTransfersPeer : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    const Peer peer = GetParam();
    // Without the server package installed, the suite skips instead of failing.
    if (!PeerServer::Available(peer.package)) GTEST_SKIP() << peer.package << " is not installed";
    BuildConfig::SetShippedFile(fs::path(VANDREL_SOURCE_DIR) / "src/app/CloudExplorer.conf");
    BuildConfig::SetOverrideFile(config_ / "none.conf");
    // Overrides point the service configuration at the local server's endpoint, with path-style
    // addressing for S3 and the emulator account for Azure.
    if (peer.code == TServiceCode::AmazonS3) {
      server_ = PeerServer::S3rverServer();
      BuildConfig::Override("AmazonS3", "Endpoint", server_->Endpoint());
      BuildConfig::Override("AmazonS3", "PathStyle", "1");
      settings_.Credentials = KeyPairCredentials(peer.code, "S3RVER", "S3RVER");
    } else {
      server_ = PeerServer::AzuriteServer();
      BuildConfig::Override("Azure", "EmulatorEndpoint", server_->Endpoint());
      settings_.Credentials = KeyPairCredentials(peer.code, BuildConfig::Value("Azure", "DevAccountName"),
                                                 BuildConfig::Value("Azure", "DevAccountKey"), true);
    }
    // Three workers for three items: each held transfer keeps its worker busy, so with fewer
    // workers an item would never start and AwaitArrivals would time out.
    settings_.Transfers = 3;
    service_ = MakeCloudService(peer.code);
    service_->SetCredentials(settings_.Credentials);
    service_->CreateContainer(container_);
  }
  // Clears the overrides so the next test starts from the shipped configuration.
  void TearDown() override { BuildConfig::ClearOverrides(); }

  void Put(const std::string& key, const std::string& content) {
    MemoryStream source(content);
    service_->Write(container_, key, source, nullptr);
    service_->FinishWrites();
  }
  std::string Get(const std::string& key) {
    MemoryStream target;
    service_->Read(container_, key, target, nullptr);
    return target.ToString();
  }
  // Every name the container holds, Azure's blobs of unfinished uploads included.
  std::set<std::string> Stored() {
    std::set<std::string> names;
    for (const auto& entry : service_->ListTree(container_, "")) names.insert(entry.Key);
    if (GetParam().code == TServiceCode::Azure) {
      TElHTTPSClient http;
      TElWinAzureDataStorage client;
      client.HTTPClient = &http;
      client.DevMode = true;
      client.AccountName = BuildConfig::Value("Azure", "DevAccountName");
      client.AccountKey = BuildConfig::Value("Azure", "DevAccountKey");
      // The set merges the names that both listings report.
      for (auto& name : BlobNames(client, container_, true)) names.insert(name);
    }
    return names;
  }

  // Runs the items on three workers, stops them all once each is part-way, and returns what
  // every item finished with.
  std::map<std::string, std::string> RunAndStopPartWay(const std::vector<TQueueItem>& items) {
    Gate gate;
    TThreadSafeQueue queue;
    for (const auto& item : items) queue.Push(item);
    ParallelTransfers runner(queue, [&gate, code = GetParam().code] {
      return std::make_unique<GatedModule>(CreateTransferModule(static_cast<int>(code)), gate);
    });
    std::map<std::string, std::string> finished;
    TransferBatchEvents events;
    events.ItemFinished = [&](const TQueueItem& item, const std::string& error) { finished[item.SourcePath] = error; };
    // Runs on another thread so this one can wait at the gate.
    auto batch = std::async(std::launch::async, [&] { return runner.RunBatch(settings_, events); });
    const bool allPartWay = gate.AwaitArrivals(static_cast<int>(items.size()));
    // Stop is requested before the gate opens, so transfers are released only after the stop was
    // asked for.
    runner.Stop();
    gate.Open();
    // Checked only after Open(), so a failure does not leave workers held; the server log is
    // printed with it.
    EXPECT_TRUE(allPartWay) << server_->Log();
    // RunBatch's result is expected to equal the number of items.
    EXPECT_EQ(batch.get(), static_cast<int>(items.size()));
    return finished;
  }

  std::unique_ptr<PeerServer> server_;
  TempDir config_;
  TempDir local_;
  TransferSettings settings_;
  std::unique_ptr<CloudService> service_;
  std::string container_ = "stopped";
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_P(ParallelTransfersPeer, StoppedUploadsLeaveNoObjectAndTheOldContent) {
  // The service refuses a body shorter than its declared length; s3rver stores what it got.
  if (GetParam().code == TServiceCode::AmazonS3) GTEST_SKIP() << "s3rver keeps a PUT body cut off by a closed connection";
  Put("kept.bin", "old content");
  std::vector<TQueueItem> items;
  // Each file's content is Pattern keyed by its index, so the three differ; kept.bin already
  // exists remotely with other content.
  for (const char* name : {"kept.bin", "new1.bin", "new2.bin"}) {
    const fs::path file = local_ / name;
    std::ofstream(file, std::ios::binary) << Pattern(kSize, static_cast<unsigned>(items.size()));
    TQueueItem item;
    item.Operation = TOperationType::otUpload;
    item.SourcePath = file.string();
    item.Container = container_;
    items.push_back(item);
  }
  const auto finished = RunAndStopPartWay(items);
  for (const auto& [source, error] : finished) EXPECT_EQ(error, DataStorageMessages::Interrupted) << source;

  // Only the name that existed before remains, with its old content, and no half-written blob is
  // listed.
  EXPECT_EQ(Stored(), std::set<std::string>{"kept.bin"});
  EXPECT_TRUE(Get("kept.bin") == "old content");
}

TEST_P(ParallelTransfersPeer, StoppedDownloadsLeaveNoPartialFileAndTheOldOne) {
  std::vector<TQueueItem> items;
  for (const char* name : {"kept.bin", "new1.bin", "new2.bin"}) {
    Put(name, Pattern(kSize, static_cast<unsigned>(items.size())));
    TQueueItem item;
    item.Operation = TOperationType::otDownload;
    item.SourcePath = name;
    item.Size = kSize;
    item.Container = container_;
    item.DestinationPath = (local_ / "down").string();
    items.push_back(item);
  }
  fs::create_directories(local_ / "down");
  // kept.bin already exists locally, so the stop must leave its old content in place.
  std::ofstream(local_ / "down" / "kept.bin", std::ios::binary) << "old local";
  const auto finished = RunAndStopPartWay(items);
  for (const auto& [source, error] : finished) EXPECT_EQ(error, DataStorageMessages::Interrupted) << source;

  std::vector<std::string> left;
  // Any partial or temporary file left in the folder would show up here beside kept.bin.
  for (const auto& entry : fs::directory_iterator(local_ / "down")) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"kept.bin"});
  EXPECT_EQ(ReadFile(local_ / "down" / "kept.bin"), "old local");
}

// Each run is named after its server package.
INSTANTIATE_TEST_SUITE_P(Peers, ParallelTransfersPeer,
                         ::testing::Values(Peer{"s3rver", TServiceCode::AmazonS3}, Peer{"azurite", TServiceCode::Azure}),
                         [](const auto& info) { return std::string(info.param.package); });

}  // namespace
}  // namespace vandrel::test

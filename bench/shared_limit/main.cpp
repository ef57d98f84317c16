// Uploads several files at once under one upload limit through the parallel runner and prints,
// every half second, the bytes each upload has handed to the connection so far and the rate of
// all of them together, then the whole run's rate against the limit. Run through run.sh, which
// starts a local server.
//
//   shared_limit ENDPOINT LIMIT_KB SIZE_KB FILES [TRANSFERS]
//
// Exit status 0 when every upload succeeded and the whole run's rate stayed within the limit
// (plus 5 %, for the one burst allowed at the start).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "pages/transfer/ParallelTransfers.h"
#include "pages/transfer/TransferModuleFactory.h"
#include "pages/transfer/ServiceFactory.h"
#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s ENDPOINT LIMIT_KB SIZE_KB FILES [TRANSFERS]\n", argv[0]);
    return 2;
  }
  using namespace vandrel;
  using Clock = std::chrono::steady_clock;
  const std::string endpoint = argv[1];
  const int64_t limit = std::atoll(argv[2]) * 1000;
  const int64_t size = std::atoll(argv[3]) * 1000;
  const int files = std::atoi(argv[4]);
  const int transfers = argc > 5 ? std::atoi(argv[5]) : files;

  BuildConfig::Override("AmazonS3", "Endpoint", endpoint);
  BuildConfig::Override("AmazonS3", "PathStyle", "1");
  TransferSettings settings;
  settings.Credentials = KeyPairCredentials(TServiceCode::AmazonS3, "S3RVER", "S3RVER");
  settings.UploadLimit = limit;
  settings.Transfers = transfers;
  auto service = MakeCloudService(TServiceCode::AmazonS3);
  service->SetCredentials(settings.Credentials);
  try {
    service->CreateContainer("limit");
  } catch (const std::exception&) {
    // There from an earlier run against the same server.
  }

  const auto folder = std::filesystem::temp_directory_path() / ("shared_limit_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  TThreadSafeQueue queue;
  for (int i = 0; i < files; ++i) {
    const auto file = folder / ("up" + std::to_string(i) + ".bin");
    std::ofstream(file, std::ios::binary) << std::string(static_cast<std::size_t>(size), static_cast<char>('a' + i));
    TQueueItem item;
    item.Operation = TOperationType::otUpload;
    item.SourcePath = file.string();
    item.Container = "limit";
    queue.Push(item);
  }

  std::mutex lock;
  std::map<uint64_t, int64_t> sent;  // by item id
  int failed = 0;
  TransferBatchEvents events;
  events.Progress = [&](const TQueueItem& item, const ProgressSnapshot& snapshot) {
    std::lock_guard guard(lock);
    sent[item.Id] = snapshot.Current;
  };
  events.ItemFinished = [&](const TQueueItem& item, const std::string& error) {
    std::lock_guard guard(lock);
    if (!error.empty()) {
      ++failed;
      std::fprintf(stderr, "%s: %s\n", item.SourcePath.c_str(), error.c_str());
    } else {
      sent[item.Id] = size;
    }
  };

  ParallelTransfers runner(queue, [] { return CreateTransferModule(static_cast<int>(TServiceCode::AmazonS3)); });
  const auto start = Clock::now();
  std::thread batch([&] { runner.RunBatch(settings, events); });
  std::printf("limit %lld B/s, %d x %lld B, %d at once\n", static_cast<long long>(limit), files,
              static_cast<long long>(size), transfers);
  std::printf("%6s  %s  %10s  %12s\n", "t s", "bytes per upload", "all bytes", "all B/s");
  int64_t before = 0;
  double beforeAt = 0;
  for (bool running = true; running;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double at = std::chrono::duration<double>(Clock::now() - start).count();
    std::string each;
    int64_t all = 0;
    {
      std::lock_guard guard(lock);
      for (const auto& [id, bytes] : sent) {
        each += std::to_string(bytes) + " ";
        all += bytes;
      }
      running = all < size * files && failed == 0;
    }
    std::printf("%6.1f  %s %10lld  %12.0f\n", at, each.c_str(), static_cast<long long>(all),
                (all - before) / (at - beforeAt));
    before = all;
    beforeAt = at;
  }
  batch.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = static_cast<double>(size * files) / seconds;
  std::printf("whole run: %lld B in %.2f s = %.0f B/s, %.1f %% of the limit\n", static_cast<long long>(size * files),
              seconds, rate, 100.0 * rate / static_cast<double>(limit));
  std::filesystem::remove_all(folder);
  return failed == 0 && rate <= 1.05 * static_cast<double>(limit) ? 0 : 1;
}

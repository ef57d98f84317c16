// The S3 transfer module against the local S3 server: a folder tree up and back down.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "pages/transfer/AmazonTransfer.h"
#include "pages/transfer/ThreadSafeQueue.h"
#include "pages/transfer/TransferWorker.h"
#include "storage/s3/S3Service.h"
#include "store/BuildConfig.h"
#include "support/PeerServer.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

// Reads the whole file as bytes, so a binary file comes back unchanged. A file that cannot be
// opened gives an empty string and no error.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, so a nested path such as tree/sub/inner.bin can be written
// into a fresh temporary folder. The unnamed stream is flushed and closed at the end of the
// statement, before anything reads the file back.
void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(AmazonTransferPeer, FolderTreeRoundTripThroughTheWorker) {
  // Without the local server program the round trip cannot run, so the test is skipped rather than
  // failed.
  if (!test::PeerServer::Available("s3rver")) GTEST_SKIP() << "s3rver is not installed";
  auto server = test::PeerServer::S3rverServer();
  // Overrides left by an earlier test are dropped before the endpoint and path style are pointed
  // at the local server. They are cleared again at the end.
  BuildConfig::ClearOverrides();
  BuildConfig::Override("AmazonS3", "Endpoint", server->Endpoint());
  BuildConfig::Override("AmazonS3", "PathStyle", "1");

  TdmAmazon module;
  TransferSettings settings;
  settings.Credentials.User = "S3RVER";
  settings.Credentials.Secret = "S3RVER";
  module.Initialize(settings);
  // The bucket must exist before the queued items name it as their Container.
  module.Amazon().CreateContainer("roundtrip");

  test::TempDir local;
  // 3 * 1024 * 1024 + 17 = 3145745 bytes, a length that is not a whole number of mebibytes.
  const std::string big(3 * 1024 * 1024 + 17, 'z');
  writeFile(local / "tree" / "top.txt", "top");
  writeFile(local / "tree" / "sub" / "inner.bin", big);
  std::filesystem::create_directories(local / "tree" / "empty");
  // A trailing separator is what marks the "empty" item as a folder. Its key comes back as
  // "in/tree/empty/".
  const auto sep = std::string(1, std::filesystem::path::preferred_separator);

  TThreadSafeQueue queue;
  // The key is the destination plus the source with StartPath removed. For example,
  // <local>/tree/top.txt with start <local> and destination "in/" gives "in/tree/top.txt", which
  // is what the listing check expects.
  auto push = [&](const std::string& source, TOperationType op, const std::string& destination,
                  const std::string& start) {
    TQueueItem item;
    item.SourcePath = source;
    item.Operation = op;
    item.DestinationPath = destination;
    item.StartPath = start;
    item.Container = "roundtrip";
    queue.Push(item);
  };
  push((local / "tree" / "top.txt").string(), TOperationType::otUpload, "in/", local.path().string());
  push((local / "tree" / "sub" / "inner.bin").string(), TOperationType::otUpload, "in/", local.path().string());
  push((local / "tree" / "empty").string() + sep, TOperationType::otUpload, "in/", local.path().string());

  TransferWorker worker(queue, module);
  std::vector<std::string> errors;
  int64_t lastProgress = 0;
  TransferBatchEvents events;
  // Each finished item appends its error text, and success gives an empty text. Three empty
  // strings therefore mean all three uploads succeeded.
  events.ItemFinished = [&](const TQueueItem&, const std::string& e) { errors.push_back(e); };
  // Only the largest Current seen is kept, so any progress report with bytes counted is enough to
  // pass.
  events.Progress = [&](const TQueueItem&, const ProgressSnapshot& s) { lastProgress = std::max(lastProgress, s.Current); };
  EXPECT_EQ(worker.RunBatch(settings, events), 0);
  EXPECT_EQ(errors, std::vector<std::string>(3));
  EXPECT_GT(lastProgress, 0);

  std::vector<std::string> keys;
  // The listing order is not part of the contract, so the keys are sorted before they are
  // compared.
  for (const auto& entry : module.Amazon().ListTree("roundtrip", "in/")) keys.push_back(entry.Key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"in/tree/empty/", "in/tree/sub/inner.bin", "in/tree/top.txt"}));

  test::TempDir back;
  // Each key is pushed back with "in/" as its start. So "in/tree/top.txt" lands at
  // <back>/tree/top.txt, and the folder-marker key becomes a directory.
  for (const auto& key : keys) push(key, TOperationType::otDownload, back.path().string(), "in/");
  errors.clear();
  EXPECT_EQ(worker.RunBatch(settings, events), 0);
  EXPECT_EQ(readFile(back / "tree" / "top.txt"), "top");
  EXPECT_EQ(readFile(back / "tree" / "sub" / "inner.bin"), big);
  EXPECT_TRUE(std::filesystem::is_directory(back / "tree" / "empty"));
  // The local server reports us-east-1 as the bucket's region.
  EXPECT_EQ(module.Amazon().BucketRegion("roundtrip"), "us-east-1");
  // Clears the overrides so the local endpoint does not reach the tests that run after this one.
  BuildConfig::ClearOverrides();
}

}  // namespace
}  // namespace vandrel

// The Azure transfer module against the local storage emulator: what a name holds while an upload
// to it runs, fails, is stopped or races another, and the module over a real account's address.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "pages/transfer/WinAzureTransfer.h"
#include "storage/CurlTransport.h"
#include "storage/azure/AzuritePeer.h"
#include "storage/azure/WinAzureNames.h"
#include "store/ConnectionCredentials.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;

// The real transport, except that the requests `Refuse` picks are answered here with `Status`
// (503 unless set), and that `Before` sees every request before it is sent.
class RefusingTransport : public HttpTransport {
 public:
  void Perform(const HttpExchange& exchange, HttpResponseSink& sink) override {
    if (Before) Before(exchange);
    if (Refuse && Refuse(exchange)) {
      sink.OnStatusLine(Status, "Refused");
      return;
    }
    real_.Perform(exchange, sink);
  }
  void Abort() override { real_.Abort(); }
  void CloseConnections() override { real_.CloseConnections(); }

  std::function<bool(const HttpExchange&)> Refuse;
  std::function<void(const HttpExchange&)> Before;
  int Status = 503;

 private:
  CurlTransport real_;
};

bool HasHeader(const HttpExchange& exchange, std::string_view name) { return !HeaderOf(exchange.Headers, name).empty(); }

bool IsPageWrite(const HttpExchange& exchange) {
  return exchange.Method == "PUT" && exchange.Url.find("comp=page") != std::string::npos;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AzureUploads : public AzuritePeerTest {
 protected:
  struct Module {
    RefusingTransport* transport = nullptr;
    std::unique_ptr<TdmWinAzure> azure;
  };

  Module MakeModule() {
    auto transport = std::make_unique<RefusingTransport>();
    Module module{transport.get(), std::make_unique<TdmWinAzure>(std::move(transport))};
    module.azure->Initialize({KeyPairCredentials(TServiceCode::Azure, client_->AccountName, client_->AccountKey, true)});
    return module;
  }

  // Uploads `content` as the blob `name` (a local file of that name in `folder`, keyed by its name)
  // as a batch of its own, unless `batchGoesOn`.
  void Put(TdmWinAzure& module, const std::string& name, const std::string& content,
           const std::string& folder = "up", bool batchGoesOn = false) {
    const fs::path file = local_.path() / folder / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    TQueueItem item;
    item.Operation = TOperationType::otUpload;
    item.SourcePath = file.string();
    item.Container = container_;
    module.Upload(item, 0);
    if (!batchGoesOn) module.Close();
  }

  // What `get` gives for the blob: the module's download, or nullopt when it fails. `listedSize`
  // is the size the listing the item came from gave (-1: unknown).
  std::optional<std::string> Get(const std::string& name, std::int64_t listedSize = -1) {
    auto module = MakeModule();
    TQueueItem item;
    item.SourcePath = name;
    item.Size = listedSize;
    item.Container = container_;
    item.DestinationPath = (local_.path() / "down").string();
    try {
      module.azure->Download(item);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return ReadFile(local_.path() / "down" / name);
  }

  // Every blob of the container as the listings see it, and the partial uploads apart.
  std::vector<std::string> Listed() {
    TElDataStorageObjectList blobs;
    std::vector<std::string> folders;
    client_->List(container_, blobs, {}, &folders, 0, "/");
    std::vector<std::string> names = folders;
    for (std::size_t i = 0; i < blobs.Count(); ++i) names.push_back(blobs.Item(i)->ObjectID);
    return names;
  }
  std::vector<std::string> Partials() {
    std::vector<std::string> names;
    for (auto& name : BlobNames(*client_, container_, true))
      if (IsWinAzurePartialUploadName(name)) names.push_back(std::move(name));
    return names;
  }

  TempDir local_;
};

// A re-upload that fails at any request, or is stopped, leaves the old content readable under its
// name (by this program and by another client), and a first upload that fails leaves no blob.
TEST_F(AzureUploads, AFailedOrStoppedUploadLeavesWhatTheNameHeld) {
  const std::string old = Pattern(1000, 1);
  const std::string fresh = Pattern(300000, 2);  // two page writes
  struct Case {
    const char* what;
    std::function<bool(const HttpExchange&)> refuse;
    bool stop = false;
  };
  const Case cases[] = {
      {"create refused", [](const HttpExchange& e) { return e.Method == "PUT" && HasHeader(e, "x-ms-blob-type"); }},
      {"page write refused", IsPageWrite},
      {"copy refused", [](const HttpExchange& e) { return e.Method == "PUT" && HasHeader(e, "x-ms-copy-source"); }},
      {"stopped during the pages", nullptr, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (existed ? ", over an existing blob" : ", a new name"));
      const std::string name = "file" + std::to_string(++n) + ".bin";
      auto module = MakeModule();
      if (existed) Put(*module.azure, name, old);
      module.transport->Refuse = c.refuse;
      if (c.stop)
        module.azure->OnProgress = [](int64_t, int64_t current, bool& cancel) { cancel = current > 0; };
      EXPECT_THROW(Put(*module.azure, name, fresh), std::exception);

      EXPECT_TRUE(Get(name) == (existed ? std::optional(old) : std::nullopt)) << "the name lost what it held";
      const auto listed = Listed();
      EXPECT_EQ(std::count(listed.begin(), listed.end(), name), existed ? 1 : 0);
      EXPECT_EQ(client_->AcquireObject(container_, name)->Size, existed ? 1000 : -1);
      EXPECT_EQ(Partials(), std::vector<std::string>());
      if (existed && RcloneAvailable()) {
        EXPECT_TRUE(RcloneOutput("cat", name) == old + std::string(24, '\x18')) << "rclone reads another blob";
      }
    }
  }
}

// An upload to a name that another upload overtakes (the other starts after the first one's pages
// began and ends before them): the name ends up holding one of the two files, whole.
TEST_F(AzureUploads, AnUploadOvertakenByAnotherGivesOneWholeFile) {
  const std::string first = Pattern(300000, 3);
  const std::string second = Pattern(200000, 4);
  auto a = MakeModule();
  auto b = MakeModule();
  a.azure->Azure().Client().PageWriteSize = 65536;
  int pages = 0;
  a.transport->Before = [&](const HttpExchange& e) {
    if (IsPageWrite(e) && ++pages == 2) Put(*b.azure, "same.bin", second, "other");
  };
  Put(*a.azure, "same.bin", first);
  ASSERT_GE(pages, 2);

  const auto got = Get("same.bin");
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == first || *got == second) << "a mix of " << got->size() << " bytes";
  EXPECT_EQ(client_->AcquireObject(container_, "same.bin")->Size, static_cast<std::int64_t>(got->size()));
  EXPECT_EQ(Partials(), std::vector<std::string>());
}

// A file another tool stored as a block blob is replaced. The service copies only over a blob of
// the copy's own kind (the emulator does not check it; the transport answers as the service does).
// The block blob has to go before the copy; should the copy then be refused, the name gets its
// old content back.
TEST_F(AzureUploads, ABlockBlobOfAnotherToolIsReplacedOrKept) {
  if (!RcloneAvailable()) GTEST_SKIP() << "rclone is not installed";
  const std::string old = "written by another program";
  const fs::path other = local_.path() / "other.txt";
  std::ofstream(other, std::ios::binary) << old;
  for (const bool refusedOnceGone : {false, true}) {
    SCOPED_TRACE(refusedOnceGone ? "the copy is refused once the block blob is gone" : "the copy goes through");
    const std::string name = refusedOnceGone ? "kept.txt" : "replaced.txt";
    RcloneOutput("copyto " + other.string(), name);
    auto module = MakeModule();
    bool blockBlob = true, refused = false;
    module.transport->Before = [&](const HttpExchange& e) {
      if (e.Method == "DELETE" && e.Url.find("/" + name) != std::string::npos) blockBlob = false;
    };
    module.transport->Refuse = [&](const HttpExchange& e) {
      if (!HasHeader(e, "x-ms-copy-source") || e.Url.find("/" + name) == std::string::npos) return false;
      module.transport->Status = blockBlob ? 409 : 503;
      if (blockBlob) return true;
      if (!refusedOnceGone || refused) return false;
      return refused = true;
    };
    if (refusedOnceGone) {
      EXPECT_THROW(Put(*module.azure, name, "mine"), EElWinAzureDataStorageError);
      EXPECT_EQ(Get(name), std::optional<std::string>(old)) << "the name lost what it held";
    } else {
      Put(*module.azure, name, "mine");
      EXPECT_EQ(Get(name), std::optional<std::string>("mine"));
    }
    EXPECT_EQ(Partials(), std::vector<std::string>());
  }
}

// A blob another tool wrote carries no stored length: a download that delivers less than its
// listing gave (an answer cut short behind a length that matches the cut) keeps the old file.
TEST_F(AzureUploads, AForeignBlobMustArriveWithItsListedSize) {
  if (!RcloneAvailable()) GTEST_SKIP() << "rclone is not installed";
  const fs::path other = local_.path() / "other.txt";
  const std::string content = "written by another program";
  std::ofstream(other, std::ios::binary) << content;
  RcloneOutput("copyto " + other.string(), "foreign.txt");
  const auto size = static_cast<std::int64_t>(content.size());

  EXPECT_EQ(Get("foreign.txt", size), std::optional(content));
  const fs::path local = local_.path() / "down" / "foreign.txt";
  std::ofstream(local, std::ios::binary | std::ios::trunc) << "old";
  EXPECT_EQ(Get("foreign.txt", size + 5), std::nullopt) << "a short answer was taken as whole";
  EXPECT_EQ(ReadFile(local), "old");
}

// Within a batch, small files reuse one partial blob, so each costs a create, a page write and a
// copy; the blob goes when the batch ends. A large file's partial blob goes at once.
TEST_F(AzureUploads, SmallFilesOfABatchShareOnePartialBlob) {
  auto module = MakeModule();
  std::map<std::string, int> requests;
  module.transport->Before = [&](const HttpExchange& e) {
    if (e.Method == "DELETE") ++requests["delete"];
    else if (HasHeader(e, "x-ms-copy-source")) ++requests["copy"];
    else if (IsPageWrite(e)) ++requests["page"];
    else if (e.Method == "PUT" && HasHeader(e, "x-ms-blob-type")) ++requests["create"];
  };
  Put(*module.azure, "a.txt", "first", "up", true);
  const auto kept = Partials();
  EXPECT_EQ(kept.size(), 1u);
  Put(*module.azure, "b.txt", Pattern(5000, 1), "up", true);
  Put(*module.azure, "a.txt", "replaced", "up", true);
  EXPECT_EQ(Partials(), kept) << "a small file's partial blob was not reused";
  EXPECT_EQ(requests, (std::map<std::string, int>{{"copy", 3}, {"create", 3}, {"page", 3}}));

  // A write refused on the reused blob (503) removes it, and the name keeps what it held.
  module.transport->Refuse = IsPageWrite;
  EXPECT_THROW(Put(*module.azure, "a.txt", "refused", "up", true), std::exception);
  module.transport->Refuse = nullptr;
  EXPECT_EQ(Partials(), std::vector<std::string>());
  EXPECT_EQ(Get("a.txt"), std::optional<std::string>("replaced"));

  const std::string large = Pattern(AzureBlobService::kKeptPartialUploadSize, 2);  // padded above the limit
  Put(*module.azure, "large.bin", large, "up", true);
  EXPECT_EQ(Partials(), std::vector<std::string>()) << "a large file's partial blob was kept";
  Put(*module.azure, "c.txt", "third", "up", true);
  module.azure->Close();
  EXPECT_EQ(Partials(), std::vector<std::string>());
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "large.bin"}));
  EXPECT_EQ(Get("a.txt"), std::optional<std::string>("replaced"));
  EXPECT_EQ(Get("b.txt"), std::optional<std::string>(Pattern(5000, 1)));
  EXPECT_EQ(Get("large.bin"), std::optional<std::string>(large));
  if (RcloneAvailable()) {
    EXPECT_EQ(RcloneOutput("cat", "c.txt"), std::string("third") + std::string(506, '\xfc') + std::string(1, '\0'));
  }
}

// What a killed upload leaves (a partial blob) is never listed, and the next batch's upload to its
// container removes it once it is older than [Azure] PartialUploadMaxAge.
TEST_F(AzureUploads, LeftoverPartialUploadsAreHiddenAndRemovedOnceOld) {
  const std::string leftover = std::string(kWinAzurePartialUploadPrefix) + "from-a-killed-process";
  MemoryStream half(Pattern(5000));
  client_->WriteObject(container_, leftover, half);
  auto module = MakeModule();
  Put(*module.azure, "a.txt", "first");
  EXPECT_EQ(Listed(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Partials(), std::vector<std::string>{leftover});  // young: it may be a running upload

  BuildConfig::Override("Azure", "PartialUploadMaxAge", "0");
  module.azure->Initialize({KeyPairCredentials(TServiceCode::Azure, client_->AccountName, client_->AccountKey, true)});
  Put(*module.azure, "b.txt", "second");
  EXPECT_EQ(Partials(), std::vector<std::string>());
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(Get("b.txt"), std::optional<std::string>("second"));

  // The reserved prefix is no name for a file of the user's.
  TQueueItem item;
  item.SourcePath = (local_.path() / "up" / "a.txt").string();
  item.DestinationPath = std::string(kWinAzurePartialUploadPrefix);
  item.Container = container_;
  EXPECT_THROW(module.azure->Upload(item, 0), EElWinAzureDataStorageError);
}

// The module as the pages use it, on a real account's address over https.
using AzureUploadsOverHttps = AzuriteHttpsPeerTest;

TEST_F(AzureUploadsOverHttps, RoundTripOnARealAccountsAddress) {
  TempDir local;
  const std::string content = Pattern(5000, 9);
  std::ofstream(local / "file.bin", std::ios::binary) << content;
  TdmWinAzure module;
  std::vector<std::string> urls;
  module.Azure().Transport().OnPreparedHeaders = [&](TElHTTPSClient&, TElHTTPPreparedRequest& r) { urls.push_back(r.Url); };
  module.Initialize({KeyPairCredentials(TServiceCode::Azure, AccountName(), AccountKey())});

  TQueueItem up;
  up.SourcePath = (local / "file.bin").string();
  up.DestinationPath = "dir/";
  up.Container = container_;
  module.Upload(up, 0);
  TQueueItem down;
  down.SourcePath = "dir/file.bin";
  down.DestinationPath = (local / "out").string();
  down.StartPath = "dir/";
  down.Container = container_;
  module.Download(down);
  EXPECT_TRUE(ReadFile(local / "out" / "file.bin") == content);

  ASSERT_FALSE(urls.empty());
  for (const auto& url : urls) EXPECT_EQ(url.rfind(AccountAddress(), 0), 0u) << url;
}

}  // namespace
}  // namespace vandrel::test

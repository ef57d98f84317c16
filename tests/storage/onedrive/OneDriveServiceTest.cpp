// OneDrive as a CloudService against the fake service: uploads in one request or through an
// upload session (resumed after a lost connection, deleted when stopped or refused, the old file
// intact until the last fragment), reads, and the folder operations by path.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "pages/transfer/OneDriveTransfer.h"
#include "pages/transfer/ServiceFactory.h"
#include "storage/StorageLog.h"
#include "storage/onedrive/OneDriveService.h"
#include "support/TempDir.h"
#include "OneDriveTestSetup.h"

namespace vandrel {
namespace {

using test::OneDriveServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class OneDriveServiceTest : public ::testing::Test, public test::OneDriveTestSetup {
 protected:
  OneDriveServiceTest() {
    ServiceCredentials credentials;
    credentials.Service = TServiceCode::OneDrive;
    credentials.RefreshToken = server.IssueRefreshToken();
    service.SetCredentials(credentials);
    service.SetTokenSink([this](const ServiceCredentials& record) { stored = record; });
  }

  void Write(const std::string& key, const std::string& content, const TransferProgressFunc& progress = {}) {
    MemoryStream source(content);
    service.Write({}, key, source, progress);
  }

  std::vector<std::string> Keys(const std::string& folder) {
    std::vector<std::string> keys;
    service.ListFolder({}, folder, [&](RemoteListing&& batch) {
      for (const auto& each : batch.Folders) keys.push_back(each.Key);
      for (const auto& each : batch.Files) keys.push_back(each.Key);
    });
    return keys;
  }

  OneDriveService service;
  ServiceCredentials stored;
};

TEST_F(OneDriveServiceTest, TheFactoryMakesItForOneDrive) {
  const auto made = MakeCloudService(TServiceCode::OneDrive);
  ASSERT_NE(dynamic_cast<OneDriveService*>(made.get()), nullptr);
  EXPECT_FALSE(made->Capabilities().Containers);
  EXPECT_TRUE(made->Capabilities().Rename && made->Capabilities().Move && made->Capabilities().Quota);
}

TEST_F(OneDriveServiceTest, ContentAboveTheThresholdGoesThroughASessionResumedAfterALostConnection) {
  struct Case {
    const char* What;
    std::size_t Size;
    OneDriveServer::Drop Drop;
    std::vector<std::string> Ranges;  // empty: one PUT of the content
    int Fragments;                    // fragment requests sent
    int StatusQueries;
    int Throttled = 0;  // fragments answered 429 first
  };
  const Case cases[] = {
      {"at the threshold", 4194304, OneDriveServer::Drop::None, {}, 0, 0},
      {"one byte more", 4194305, OneDriveServer::Drop::None,
       {"bytes 0-3276799/4194305", "bytes 3276800-4194304/4194305"}, 2, 0},
      {"first fragment lost with its connection", 4194305, OneDriveServer::Drop::Discarded,
       {"bytes 0-3276799/4194305", "bytes 3276800-4194304/4194305"}, 3, 0},
      {"first fragment taken, its answer lost", 4194305, OneDriveServer::Drop::Taken,
       {"bytes 0-3276799/4194305", "bytes 3276800-4194304/4194305"}, 3, 1},
      {"first fragment throttled", 4194305, OneDriveServer::Drop::None,
       {"bytes 0-3276799/4194305", "bytes 3276800-4194304/4194305"}, 4, 0, 2},
  };
  char salt = 0;
  for (const Case& c : cases) {
    server.AddFile("Big/data.bin", "old content");
    const int fragmentsBefore = server.Calls("PUT fragment");
    const int queriesBefore = server.Calls("GET session");
    const auto rangesBefore = server.FragmentRanges().size();
    server.DropNextFragment(c.Drop);
    if (c.Throttled) server.FailNext(OneDriveServer::Listener::Content, c.Throttled, 429, "", "0");
    const std::string data = Pattern(c.Size, ++salt);
    Write("Big/data.bin", data);

    EXPECT_EQ(server.Content("Big/data.bin"), data) << c.What;
    const auto ranges = server.FragmentRanges();
    EXPECT_THAT(std::vector<std::string>(ranges.begin() + long(rangesBefore), ranges.end()), ElementsAreArray(c.Ranges))
        << c.What;
    EXPECT_EQ(server.Calls("PUT fragment") - fragmentsBefore, c.Fragments) << c.What;
    EXPECT_EQ(server.Calls("GET session") - queriesBefore, c.StatusQueries) << c.What;
    EXPECT_EQ(server.OpenSessions(), 0u) << c.What;
  }
  EXPECT_EQ(server.Calls("PUT content"), 1);
  // Neither the session's fragments nor its status query carried the bearer token.
  EXPECT_THAT(server.Refusals(), ElementsAre(::testing::HasSubstr("was expected")));
}

TEST_F(OneDriveServiceTest, AStoppedOrRefusedSessionIsDeletedAndTheOldFileKept) {
  struct Case {
    const char* What;
    bool Stop;
    int Code;
  };
  const Case cases[] = {
      {"stopped after the first fragment", true, 129042},
      {"a fragment refused", false, OneDriveErrorCodes::ChunkUploadFailed},
  };
  service.Client().SetChunkedUploadChunkSize(327680);
  for (const Case& c : cases) {
    server.AddFile("keep.bin", "the old content");
    const int deletes = server.Calls("DELETE session");
    if (!c.Stop) server.FailNext(OneDriveServer::Listener::Content, 1, 409, "resourceModified");
    const TransferProgressFunc progress = [&](std::int64_t, std::int64_t current, bool& cancel) {
      cancel = c.Stop && current >= 327680;
    };
    try {
      Write("keep.bin", Pattern(5000000), progress);
      ADD_FAILURE() << c.What << ": the upload ended";
    } catch (const EStormcaskError& error) {
      EXPECT_EQ(error.ErrorCode(), c.Code) << c.What;
    }
    EXPECT_EQ(server.Calls("DELETE session"), deletes + 1) << c.What;
    EXPECT_EQ(server.OpenSessions(), 0u) << c.What;
    EXPECT_EQ(server.Content("keep.bin"), "the old content") << c.What;
  }
}

TEST_F(OneDriveServiceTest, FoldersAreListedCreatedRenamedMovedAndDeletedByPath) {
  server.SetPageSize(2);
  server.AddFile("Docs/a b.txt", "12345");
  server.AddFile("Docs/50% #1.txt", "1");
  server.AddFile("Docs/Old/x.txt", "xy");
  server.AddFolder("Archive");

  EXPECT_THAT(Keys(""), ElementsAre("Archive/", "Docs/"));
  // Each batch (a page of two here) lists its folders first.
  EXPECT_THAT(Keys("Docs/"), ElementsAre("Docs/Old/", "Docs/50% #1.txt", "Docs/a b.txt"));
  std::vector<std::string> tree;
  for (const RemoteEntry& entry : service.ListTree({}, "Docs/")) tree.push_back(entry.Key);
  EXPECT_THAT(tree, UnorderedElementsAre("Docs/50% #1.txt", "Docs/Old/", "Docs/a b.txt", "Docs/Old/x.txt"));
  EXPECT_EQ(service.SizeOf({}, "Docs/a b.txt"), 5);
  EXPECT_EQ(service.SizeOf({}, "Docs/none.txt"), -1);

  service.CreateFolder({}, "Docs/New/");
  service.Rename({}, "Docs/a b.txt", "renamed.txt");
  service.Move({}, "Docs/renamed.txt", "Archive/");
  service.Move({}, "Docs/Old/", "Archive/");
  service.Move({}, "Archive/Old/x.txt", "");
  service.Delete({}, "Docs/50% #1.txt");
  EXPECT_THAT(Keys("Docs/"), ElementsAre("Docs/New/"));
  EXPECT_THAT(Keys("Archive/"), ElementsAre("Archive/Old/", "Archive/renamed.txt"));
  EXPECT_EQ(server.Content("x.txt"), "xy");

  // A name taken in the target is the service's refusal, and nothing moves.
  server.AddFile("Archive/Old/x.txt", "other");
  try {
    service.Move({}, "x.txt", "Archive/Old/");
    FAIL() << "a taken name was overwritten";
  } catch (const EElOneDriveServerError& error) {
    EXPECT_EQ(error.ErrorCode(), OneDriveErrorCodes::ServiceError);
    EXPECT_EQ(error.Code(), "nameAlreadyExists");
  }
  EXPECT_EQ(server.Content("x.txt"), "xy");
}

TEST_F(OneDriveServiceTest, ReadsStateTheLengthAndWritesMakeOrReplaceFiles) {
  service.Probe();
  Write("Notes/new.txt", "fresh");  // the folder is made with it
  Write("Notes/new.txt", "replaced");
  EXPECT_EQ(server.Content("Notes/new.txt"), "replaced");

  MemoryStream target;
  std::vector<std::int64_t> seen;
  const ReadAnswer answer = service.Read({}, "Notes/new.txt", target, [&](std::int64_t, std::int64_t current, bool&) {
    seen.push_back(current);
  });
  EXPECT_EQ(target.ToString(), "replaced");
  EXPECT_EQ(answer.AnswerLength, 8);
  EXPECT_EQ(answer.Size, 8);
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 8);

  const RemoteQuota quota = service.Quota();
  EXPECT_EQ(quota.Used, 8);
  EXPECT_EQ(quota.Total, 5368709120LL);
  // The sign-in's refresh token was rotated and the new one stored.
  EXPECT_EQ(stored.Service, TServiceCode::OneDrive);
  EXPECT_FALSE(stored.RefreshToken.empty());
  EXPECT_THAT(server.Refusals(), IsEmpty());
}

TEST_F(OneDriveServiceTest, TheTransferModuleUploadsAndDownloadsAndKeepsTheLocalFileOnAFailure) {
  test::TempDir local;
  const std::filesystem::path source = local / "report.bin";
  const std::string content = Pattern(700000);
  { FileStream(source, FileStream::Mode::Create).WriteString(content); }
  TdmOneDrive module;
  auto& client = dynamic_cast<OneDriveService&>(module.Service()).Client();
  client.SetChunkedUploadThreshold(0);
  client.SetChunkedUploadChunkSize(327680);
  std::vector<std::string> written;
  TransferSettings settings;
  settings.Credentials.Service = TServiceCode::OneDrive;
  settings.Credentials.RefreshToken = server.IssueRefreshToken();
  settings.Tokens = [&](const ServiceCredentials& record) { written.push_back(record.RefreshToken); };
  module.Initialize(settings);

  TQueueItem upload;
  upload.Operation = TOperationType::otUpload;
  upload.SourcePath = source.string();
  upload.DestinationPath = "Reports/";
  module.Upload(upload, 0);
  EXPECT_EQ(server.Content("Reports/report.bin"), content);
  EXPECT_EQ(server.FragmentRanges().size(), 3u);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0], settings.Credentials.RefreshToken);

  TQueueItem download;
  download.SourcePath = "Reports/report.bin";
  download.StartPath = "Reports/";
  download.DestinationPath = (local / "back").string();
  module.Download(download);
  const std::filesystem::path fetched = local / "back" / "report.bin";
  std::string got(content.size(), '\0');
  FileStream(fetched, FileStream::Mode::OpenRead).ReadBuffer(got.data(), got.size());
  EXPECT_EQ(got, content);

  service.Delete({}, "Reports/report.bin");
  EXPECT_THROW(module.Download(download), EElOneDriveServerError);
  EXPECT_EQ(std::filesystem::file_size(fetched), content.size());
}

TEST_F(OneDriveServiceTest, TheLogNamesTheHandedOutAddressesWithoutTheirSecret) {
  server.AddFile("a.txt", "abc");
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  const auto log = StorageLog();
  const auto level = log->level();
  log->sinks().push_back(sink);
  log->set_level(spdlog::level::debug);
  service.Client().SetChunkedUploadThreshold(0);
  server.FailNext(OneDriveServer::Listener::Content, 1, 429, "", "0");  // a repeat is logged too
  Write("big.bin", Pattern(1000));
  MemoryStream target;
  service.Read({}, "a.txt", target, {});
  log->sinks().pop_back();
  log->set_level(level);

  const std::string text = captured.str();
  EXPECT_NE(text.find("PUT the upload session -> 429"), std::string::npos) << text;
  EXPECT_NE(text.find("GET the download address of a.txt"), std::string::npos) << text;
  for (const char* secret : {"/upload/", "/download/"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}


// The properties of a file (size, time, eTag) and of a folder; a missing item fails.
TEST_F(OneDriveServiceTest, DetailsOfFilesAndFolders) {
  Write("d/f.txt", "hello");
  const RemoteDetails file = service.Details({}, "d/f.txt");
  EXPECT_FALSE(file.IsFolder);
  EXPECT_EQ(file.Size, 5);
  EXPECT_NE(file.Modified, std::chrono::system_clock::time_point{});
  EXPECT_FALSE(file.ETag.empty());
  const RemoteDetails folder = service.Details({}, "d/");
  EXPECT_TRUE(folder.IsFolder);
  EXPECT_EQ(folder.Size, -1);
  EXPECT_THROW(service.Details({}, "d/none.txt"), EStormcaskError);
}

}  // namespace
}  // namespace vandrel

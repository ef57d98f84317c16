// Google Drive as a CloudService against the fake service: keys resolved name by name below
// "My Drive", listings in batches, the whole tree, changes and content by key, several items of one
// name, quota, and renewed tokens reaching the sink.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pages/transfer/GoogleDriveTransfer.h"
#include "pages/transfer/ServiceFactory.h"
#include "storage/Digest.h"
#include "storage/gdrive/GoogleDriveService.h"
#include "store/BuildConfig.h"
#include "support/GoogleDriveServer.h"
#include "support/TempDir.h"
#include "support/TestStreams.h"

namespace vandrel {
namespace {

using test::GoogleDriveServer;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Runs the operation and returns the ErrorCode of an EStormcaskError it throws, or 0 when it
// returns normally; an exception of any other type passes through and fails the test.
int CodeOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const EStormcaskError& error) {
    return error.ErrorCode();
  }
  return 0;
}

class GoogleDriveServiceTest : public ::testing::Test {
 protected:
  // The fake server starts before credentials are set, and the refresh token is one it issued, so
  // the first token exchange succeeds; every record the service hands to its token sink is kept in
  // renewed for later checks.
  GoogleDriveServiceTest() {
    server.StartAsTheService();
    ServiceCredentials credentials;
    credentials.Service = TServiceCode::GoogleDrive;
    credentials.RefreshToken = server.IssueRefreshToken();
    service.SetCredentials(credentials);
    service.SetTokenSink([this](const ServiceCredentials& record) { renewed.push_back(record); });
  }
  // Clears BuildConfig overrides so none made while this fixture ran carry over into the next
  // test.
  ~GoogleDriveServiceTest() override { BuildConfig::ClearOverrides(); }

  // Adds one inner vector per ListFolder callback, so the outer size is the number of batches;
  // within a batch folder keys are placed before file keys, the order the expectations use.
  std::vector<std::vector<std::string>> Batches(const std::string& folder) {
    std::vector<std::vector<std::string>> batches;
    service.ListFolder("", folder, [&](RemoteListing&& listing) {
      auto& keys = batches.emplace_back();
      for (const auto& entry : listing.Folders) keys.push_back(entry.Key);
      for (const auto& entry : listing.Files) keys.push_back(entry.Key);
    });
    return batches;
  }

  // Returns the server's id for key only when exactly one item matches it, else an empty string,
  // so callers can assert that a single item resulted.
  std::string Put(const std::string& key, const std::string& content) {
    MemoryStream source(content);
    service.Write("", key, source, {});
    const auto ids = server.IdsOf(key);
    return ids.size() == 1 ? ids.front() : std::string();
  }

  // Reads the whole item into memory; when answer is given, the ReadAnswer of that read is copied
  // into it.
  std::string Get(const std::string& key, ReadAnswer* answer = nullptr) {
    MemoryStream target;
    const ReadAnswer read = service.Read("", key, target, {});
    if (answer) *answer = read;
    return target.ToString();
  }

  GoogleDriveServer server{"client-id", "client-secret"};
  GoogleDriveService service;
  std::vector<ServiceCredentials> renewed;
};

TEST_F(GoogleDriveServiceTest, TheFactoryMakesItForGoogleDrive) {
  const auto made = MakeCloudService(TServiceCode::GoogleDrive);
  ASSERT_NE(dynamic_cast<GoogleDriveService*>(made.get()), nullptr);
  EXPECT_FALSE(made->Capabilities().Containers);
  EXPECT_TRUE(made->Capabilities().Rename && made->Capabilities().Move && made->Capabilities().Quota);
}

TEST_F(GoogleDriveServiceTest, KeysAreListedInBatchesAndAsAWholeTree) {
  const std::string docs = server.AddFolder("", "Docs");
  const std::string old = server.AddFolder(docs, "Old");
  server.AddFile(old, "x.txt", "12345");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) server.AddFile(docs, name, "ab");
  server.SetMaxPageSize(2);

  EXPECT_THAT(Batches(""), ElementsAre(ElementsAre("Docs/")));
  for (const char* folder : {"Docs/", "Docs"})  // a folder's key may come without its "/"
    EXPECT_THAT(Batches(folder),
                ElementsAre(ElementsAre("Docs/Old/", "Docs/a.txt"), ElementsAre("Docs/b.txt", "Docs/c.txt")));
  std::vector<std::string> tree;
  for (const RemoteEntry& entry : service.ListTree("", "Docs/")) tree.push_back(entry.Key);
  EXPECT_THAT(tree, UnorderedElementsAre("Docs/Old/", "Docs/a.txt", "Docs/b.txt", "Docs/c.txt", "Docs/Old/x.txt"));
  // The whole tree from the top counts six keys: Docs/, Docs/Old/, Docs/Old/x.txt and the three
  // files in Docs.
  EXPECT_EQ(service.ListTree("", "").size(), 6u);

  EXPECT_EQ(service.SizeOf("", "Docs/Old/x.txt"), 5);
  EXPECT_EQ(service.SizeOf("", "Docs/missing.txt"), -1);
  EXPECT_EQ(service.SizeOf("", "Docs/"), -1);
  // By now at least one renewed record has reached the sink, tagged with the Google Drive service
  // code.
  ASSERT_FALSE(renewed.empty());
  EXPECT_EQ(renewed.back().Service, TServiceCode::GoogleDrive);
}

TEST_F(GoogleDriveServiceTest, ContentIsWrittenNewOrOverAndReadBack) {
  const std::string id = Put("x/y/z.txt", "first");  // the folders on the way are made
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(server.IdsOf("x/y").size(), 1u);
  EXPECT_EQ(Put("x/y/z.txt", "second, longer"), id);  // the same file gets new content
  ReadAnswer answer;
  EXPECT_EQ(Get("x/y/z.txt", &answer), "second, longer");
  // 14 is the length of "second, longer", the content after the overwrite, not of "first"; the MD5
  // comes as a 32-character hex digest.
  EXPECT_EQ(answer.AnswerLength, 14);
  EXPECT_EQ(answer.Size, 14);
  EXPECT_EQ(answer.MD5.size(), 32u);

  // Empty content still creates exactly one file, and reading it yields an empty string.
  Put("empty.txt", "");
  EXPECT_EQ(server.IdsOf("empty.txt").size(), 1u);
  EXPECT_EQ(Get("empty.txt"), "");

  test::OneWayStream pipe("from a pipe");
  service.Write("", "pipe.txt", pipe, {});
  EXPECT_EQ(Get("pipe.txt"), "from a pipe");
}

TEST_F(GoogleDriveServiceTest, ChangesByKey) {
  service.CreateFolder("", "A/");
  service.CreateFolder("", "A/");  // already there: nothing more
  EXPECT_EQ(server.IdsOf("A").size(), 1u);
  service.CreateFolder("", "B/");
  const std::string id = Put("A/f.txt", "f");

  // Rename takes a bare new name and keeps the item's id, which is why NameOf(id) can check it.
  service.Rename("", "A/f.txt", "g.txt");
  EXPECT_EQ(server.NameOf(id), "g.txt");
  service.Move("", "A/g.txt", "B/");
  EXPECT_EQ(server.IdsOf("B/g.txt"), std::vector<std::string>{id});
  service.Rename("", "B/", "C");
  EXPECT_EQ(Get("C/g.txt"), "f");  // the folder ids learnt before are forgotten
  service.Delete("", "C/g.txt");
  EXPECT_FALSE(server.Exists(id));
  service.Move("", "C", "A");  // keys without "/" name folders too
  EXPECT_EQ(server.IdsOf("A/C").size(), 1u);
  service.Delete("", "A/C");
  EXPECT_TRUE(server.IdsOf("A/C").empty());
  // With a file of the same name beside it, only the "/" tells the folder.
  Put("A.txt", "file");
  service.CreateFolder("", "A.txt/");
  // Without the "/" the key matches both the file and the folder, so Delete refuses with
  // AmbiguousPath; with it, only the folder goes and the file still reads back.
  EXPECT_EQ(CodeOf([&] { service.Delete("", "A.txt"); }), GoogleDriveErrorCodes::AmbiguousPath);
  service.Delete("", "A.txt/");
  EXPECT_EQ(Get("A.txt"), "file");

  const RemoteQuota quota = service.Quota();
  // 16106127360 is 15 × 1073741824 bytes, the total expected from the fake server's quota.
  EXPECT_EQ(quota.Total, 16106127360LL);
  EXPECT_GE(quota.Used, 0);
}

TEST_F(GoogleDriveServiceTest, SeveralItemsOfOneNameAreListedButNotActedOnByName) {
  server.AddFile("", "dup.txt", "one");
  server.AddFile("", "dup.txt", "two");
  const std::string folder = server.AddFolder("", "twin");
  server.AddFolder("", "twin");
  // in.txt goes into the first twin only, yet twin/in.txt is still ambiguous because the folder
  // name on the way matches two folders.
  server.AddFile(folder, "in.txt", "x");

  EXPECT_THAT(Batches(""), ElementsAre(ElementsAre("twin/", "twin/", "dup.txt", "dup.txt")));
  MemoryStream content("new");
  // Each pair holds the key the error message must quote and an action by name that must fail;
  // ListFolder gets an empty callback since it has to throw before any batch.
  const std::vector<std::pair<std::string, std::function<void()>>> operations{
      {"dup.txt", [&] { Get("dup.txt"); }},
      {"dup.txt", [&] { service.Delete("", "dup.txt"); }},
      {"dup.txt", [&] { service.Rename("", "dup.txt", "single.txt"); }},
      {"dup.txt", [&] { service.Write("", "dup.txt", content, {}); }},
      {"twin/", [&] { service.ListFolder("", "twin/", {}); }},
      {"twin/", [&] { Get("twin/in.txt"); }},
  };
  for (const auto& [key, operation] : operations) {
    try {
      operation();
      // Reaching this line means the action returned, which is itself the failure; an exception of
      // another type would escape the loop.
      ADD_FAILURE() << "no error for " << key;
    } catch (const EElGoogleDriveDataStorageError& error) {
      EXPECT_EQ(error.ErrorCode(), GoogleDriveErrorCodes::AmbiguousPath);
      EXPECT_THAT(error.what(), ::testing::StartsWith("\"" + key + "\" names 2 items"));
    }
  }
  // Both files survive with the first still holding "one", so the refused Delete, Rename and Write
  // left them unchanged.
  EXPECT_EQ(server.IdsOf("dup.txt").size(), 2u);
  EXPECT_EQ(server.ContentOf(server.IdsOf("dup.txt")[0]), "one");
}

TEST_F(GoogleDriveServiceTest, TheTransferModuleUploadsAndDownloadsAndKeepsTheLocalFileOnAFailure) {
  test::TempDir local;
  const std::filesystem::path source = local / "report.txt";
  { FileStream(source, FileStream::Mode::Create).WriteString("quarterly figures"); }
  TdmGoogleDrive module;
  ServiceCredentials credentials;
  credentials.RefreshToken = server.IssueRefreshToken();
  module.Initialize(credentials);

  TQueueItem upload;
  upload.Operation = TOperationType::otUpload;
  upload.SourcePath = source.string();
  upload.DestinationPath = "Reports/";
  // A destination ending in "/" is a folder: the file lands at Reports/report.txt under its local
  // name.
  module.Upload(upload, 0);
  const auto ids = server.IdsOf("Reports/report.txt");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(server.ContentOf(ids[0]), "quarterly figures");

  TQueueItem download;
  download.SourcePath = "Reports/report.txt";
  download.StartPath = "Reports/";
  download.DestinationPath = (local / "back").string();
  // The file is written below DestinationPath as back/report.txt, the part of the key after
  // StartPath.
  module.Download(download);
  const std::filesystem::path fetched = local / "back" / "report.txt";
  std::string got(17, '\0');
  FileStream(fetched, FileStream::Mode::OpenRead).ReadBuffer(got.data(), got.size());
  EXPECT_EQ(got, "quarterly figures");

  service.Delete("", "Reports/report.txt");
  // Once the remote file is gone the download throws, and the copy fetched earlier keeps all 17
  // bytes instead of being cut short or removed.
  EXPECT_THROW(module.Download(download), EElGoogleDriveDataStorageError);
  EXPECT_EQ(std::filesystem::file_size(fetched), 17u);
}


// The properties of a file (size, time, type, checksum) and of a folder; a missing item fails.
TEST_F(GoogleDriveServiceTest, DetailsOfFilesAndFolders) {
  Put("x/z.txt", "hello");
  const RemoteDetails file = service.Details("", "x/z.txt");
  EXPECT_FALSE(file.IsFolder);
  EXPECT_EQ(file.Size, 5);
  EXPECT_NE(file.Modified, std::chrono::system_clock::time_point{});
  EXPECT_FALSE(file.ContentType.empty());
  // The checksum is looked up as a metadata pair named md5Checksum whose value equals Md5Hex of
  // the written content.
  EXPECT_NE(std::find(file.Metadata.begin(), file.Metadata.end(),
                      std::pair<std::string, std::string>{"md5Checksum", Md5Hex("hello")}),
            file.Metadata.end());
  const RemoteDetails folder = service.Details("", "x/");
  EXPECT_TRUE(folder.IsFolder);
  EXPECT_EQ(folder.Size, -1);
  EXPECT_THROW(service.Details("", "x/none.txt"), EStormcaskError);
}

}  // namespace
}  // namespace vandrel

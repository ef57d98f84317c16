// Azure Blob Storage as a CloudService against the local storage emulator.

#include <gtest/gtest.h>

#include <algorithm>

#include "AzuritePeer.h"
#include "storage/StormcaskError.h"
#include "storage/azure/AzureBlobService.h"

namespace vandrel::test {
namespace {

// Runs against the emulator peer from AzuritePeerTest, which supplies client_ and container_.
class AzureService : public AzuritePeerTest {
 protected:
  // Builds a service with the emulator account's name and the given key, with DevStorage set so it
  // works against the local emulator.
  std::unique_ptr<AzureBlobService> MakeService(const std::string& key) {
    auto service = std::make_unique<AzureBlobService>();
    ServiceCredentials credentials;
    credentials.Service = TServiceCode::Azure;
    credentials.User = client_->AccountName;
    credentials.Secret = key;
    credentials.DevStorage = true;
    service->SetCredentials(credentials);
    return service;
  }

  // Joins every batch the callback receives into one listing, keeping the order in which folders
  // and files arrive.
  RemoteListing ListFolder(CloudService& service, const std::string& folder) {
    RemoteListing all;
    service.ListFolder(container_, folder, [&](RemoteListing&& batch) {
      all.Folders.insert(all.Folders.end(), batch.Folders.begin(), batch.Folders.end());
      all.Files.insert(all.Files.end(), batch.Files.begin(), batch.Files.end());
    });
    return all;
  }
};

// The emulator answers the probe whatever the key; an address where nothing listens does not.
TEST_F(AzureService, ProbeIsAnsweredByAReachableService) {
  // Both the account's key and a key that is not the account's pass the probe. With the endpoint
  // pointed at port 1 of the local host, the probe throws with code 100353.
  EXPECT_NO_THROW(MakeService(client_->AccountKey)->Probe());
  EXPECT_NO_THROW(MakeService("d3Jvbmcga2V5")->Probe());
  BuildConfig::Override("Azure", "EmulatorEndpoint", "http://127.0.0.1:1");
  try {
    MakeService(client_->AccountKey)->Probe();
    ADD_FAILURE() << "answered";
  } catch (const EStormcaskError& e) {
    EXPECT_EQ(e.ErrorCode(), 100353) << e.what();
  }
}

// Everything the pages and the command line ask, with the content's own sizes throughout.
TEST_F(AzureService, FoldersFilesAndContainersRoundTrip) {
  // Writes one 1000-byte file and a folder marker "d/e/" under "d/". The top level lists only the
  // folder "d/", and "d/" lists "d/e/" plus the file with its size and a set modification time.
  // ListTree returns both entries, the marker first with size 0, and SizeOf gives -1 for a missing
  // name. Deleting the container only when empty fails while the entries remain, and succeeds once
  // each tree entry is deleted.
  auto service = MakeService(client_->AccountKey);
  const std::string content = Pattern(1000, 5);
  MemoryStream source(content);
  int64_t lastTotal = 0, lastCurrent = 0;
  service->Write(container_, "d/f.bin", source, [&](int64_t total, int64_t current, bool&) {
    lastTotal = total;
    lastCurrent = current;
  });
  EXPECT_EQ(lastTotal, 1000) << "progress counts the file's bytes, not the padded blob's";
  EXPECT_EQ(lastCurrent, lastTotal);
  service->CreateFolder(container_, "d/e/");

  RemoteListing top = ListFolder(*service, "");
  ASSERT_EQ(top.Folders.size(), 1u);
  EXPECT_EQ(top.Folders[0].Key, "d/");
  EXPECT_TRUE(top.Files.empty());
  RemoteListing d = ListFolder(*service, "d/");
  ASSERT_EQ(d.Folders.size(), 1u);
  EXPECT_EQ(d.Folders[0].Key, "d/e/");
  ASSERT_EQ(d.Files.size(), 1u);
  EXPECT_EQ(d.Files[0].Key, "d/f.bin");
  EXPECT_EQ(d.Files[0].Size, 1000);
  EXPECT_NE(d.Files[0].Modified, std::chrono::system_clock::time_point{});

  const auto tree = service->ListTree(container_, "d/");
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].Key, "d/e/");
  EXPECT_EQ(tree[0].Size, 0);
  EXPECT_EQ(tree[1].Size, 1000);
  EXPECT_EQ(service->SizeOf(container_, "d/f.bin"), 1000);
  EXPECT_EQ(service->SizeOf(container_, "d/none"), -1);

  MemoryStream target;
  const ReadAnswer answer = service->Read(container_, "d/f.bin", target, nullptr);
  EXPECT_TRUE(target.ToString() == content);
  EXPECT_EQ(answer.AnswerLength, 1000);

  const auto containers = service->ListContainers();
  EXPECT_NE(std::find(containers.begin(), containers.end(), container_), containers.end());
  EXPECT_THROW(service->DeleteContainer(container_, /*onlyWhenEmpty=*/true), EElWinAzureDataStorageError);
  for (const auto& entry : tree) service->Delete(container_, entry.Key);
  service->DeleteContainer(container_);
  EXPECT_FALSE(client_->ContainerExists(container_));
}


// A rename copies on the service: the new name has the content, the content type and every
// metadata entry (the security metadata included), the old name is gone; a taken name is
// refused unless replacing, and then takes the content.
TEST_F(AzureService, RenameKeepsContentAndMetadataAndRemovesTheOriginal) {
  // The new name is given without its folder and lands beside the old one, so "new.csv" becomes
  // "r/new.csv". Without replacing, a taken name throws TargetExists and leaves the 5-byte target
  // untouched, while a successful rename reports all 3000 bytes copied.
  auto service = MakeService(client_->AccountKey);
  const std::string content = Pattern(3000, 9);
  MemoryStream source(content);
  // Written straight through the client with two metadata entries and a content type, so the
  // rename has more than content to carry.
  client_->WriteObject(container_, "r/old.csv", source, {}, {"kormodefsecinfo=c2VjcmV0", "owner=ann"}, "text/csv");
  MemoryStream other(std::string("taken"));
  service->Write(container_, "r/taken.csv", other, nullptr);

  try {
    service->RenameFile(container_, "r/old.csv", "taken.csv", false, nullptr);
    ADD_FAILURE() << "replaced without being asked to";
  } catch (const EElDataStorageError& e) {
    EXPECT_EQ(e.ErrorCode(), DataStorageErrorCodes::TargetExists);
  }
  EXPECT_EQ(service->SizeOf(container_, "r/taken.csv"), 5);

  int64_t reported = -1;
  service->RenameFile(container_, "r/old.csv", "new.csv", false,
                      [&](int64_t, int64_t current, bool&) { reported = current; });
  EXPECT_EQ(reported, 3000);
  EXPECT_EQ(service->SizeOf(container_, "r/old.csv"), -1);
  // A protected blob is read raw: the plain read refuses what it cannot decrypt.
  MemoryStream target;
  TElWinAzureBaseParams at;
  at.ContainerName = container_;
  at.BlobName = "r/new.csv";
  // Reads the renamed blob's whole 3000 bytes raw through the client.
  client_->DSRawReadBlock(target, nullptr, &at, 0, 3000);
  EXPECT_TRUE(target.ToString() == content);
  const RemoteDetails details = service->Details(container_, "r/new.csv");
  EXPECT_EQ(details.Size, 3000);
  EXPECT_EQ(details.ContentType, "text/csv");
  EXPECT_FALSE(details.ETag.empty());
  for (const auto& entry : std::vector<std::pair<std::string, std::string>>{{"kormodefsecinfo", "c2VjcmV0"},
                                                                            {"owner", "ann"}})
    EXPECT_NE(std::find(details.Metadata.begin(), details.Metadata.end(), entry), details.Metadata.end())
        << entry.first;

  // With replacing allowed, the taken name now holds the 3000 bytes and the intermediate name is
  // gone.
  service->RenameFile(container_, "r/new.csv", "taken.csv", true, nullptr);
  EXPECT_EQ(service->SizeOf(container_, "r/taken.csv"), 3000);
  EXPECT_EQ(service->SizeOf(container_, "r/new.csv"), -1);
}

}  // namespace
}  // namespace vandrel::test

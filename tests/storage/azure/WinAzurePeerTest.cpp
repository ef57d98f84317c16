// The Azure Blob client against the local storage emulator (Azurite, Shared Key checked).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "storage/azure/WinAzurePadding.h"
#include "AzuritePeer.h"

namespace vandrel::test {
namespace {

using Blob = AzuritePeerTest;

std::vector<SentRequest> Only(const std::vector<SentRequest>& sent, const std::string& method) {
  std::vector<SentRequest> out;
  std::copy_if(sent.begin(), sent.end(), std::back_inserter(out), [&](const SentRequest& r) { return r.method == method; });
  return out;
}

// The stored layout of uploads of several sizes, byte for byte, and the exact read back.
TEST_F(Blob, UploadStoresPaddedPageBlobAndReadsBackExactly) {
  const struct {
    std::size_t size;
    std::int64_t blobLength;
    std::vector<std::string> ranges;  // the page writes
    std::size_t padding;
    int fill;
    std::size_t zeros;
  } cases[] = {
      {1000, 1024, {"bytes=0-1023"}, 24, 24, 0},
      {1024, 1536, {"bytes=0-1535"}, 512, 2, 2},
      {262144, 262656, {"bytes=0-262143", "bytes=262144-262655"}, 512, 2, 2},
      {262144 + 200, 262656, {"bytes=0-262143", "bytes=262144-262655"}, 312, 57, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string blob = "file-" + std::to_string(c.size) + ".bin";
    const std::string content = Pattern(c.size, static_cast<unsigned>(c.size));
    sent_.clear();
    Upload(blob, content);

    const auto puts = Only(sent_, "PUT");
    ASSERT_EQ(puts.size(), 1 + c.ranges.size());
    EXPECT_EQ(puts[0].Header("x-ms-blob-type"), "PageBlob");
    EXPECT_EQ(puts[0].Header("x-ms-blob-content-length"), std::to_string(c.blobLength));
    EXPECT_EQ(puts[0].Header("x-ms-meta-kormocontentlength"), std::to_string(c.size));
    EXPECT_EQ(puts[0].Header("Content-Length"), "0");
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(puts[i + 1].Header("x-ms-range"), c.ranges[i]);
      EXPECT_EQ(puts[i + 1].Header("x-ms-page-write"), "update");
      EXPECT_NE(puts[i + 1].url.find("comp=page"), std::string::npos);
    }

    const std::string raw = RawBlob(blob);
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(c.blobLength));
    EXPECT_EQ(raw.substr(0, c.size), content);
    const std::string expectedPadding = std::string(c.padding - c.zeros, static_cast<char>(c.fill)) + std::string(c.zeros, '\0');
    EXPECT_EQ(raw.substr(c.size), expectedPadding);

    auto info = client_->AcquireObject(container_, blob);
    EXPECT_EQ(info->Size, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(info->BlobSize, c.blobLength);

    sent_.clear();
    EXPECT_EQ(Download(blob), content);
    // One ranged read, whose answer names the stored length.
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].method, "GET");
    EXPECT_EQ(sent_[0].Header("x-ms-range"), "bytes=0-4194303");
  }
}

// A read costs one request while the content fits in the first range and one more for the rest
// otherwise, delivering exactly the content; a protected blob is refused on the first answer with
// nothing written; a blob another program wrote (no length entry) is read whole.
TEST_F(Blob, ReadsCostOneRequestUpToTheFirstRange) {
  client_->FirstReadSize = 1024;
  auto other = MakeClient();
  other->ContentLengthMetadataID = "somethingelse";
  struct Case {
    const char* what;
    std::size_t size;
    TElWinAzureDataStorage* writer;
    std::vector<std::string> metadata;
    std::size_t requests;
  };
  const Case cases[] = {
      {"smaller than the first range", 1000, client_.get(), {}, 1},
      {"exactly the first range", 1024, client_.get(), {}, 1},
      {"larger", 5000, client_.get(), {}, 2},
      {"protected", 5000, client_.get(), {"kormodefsecinfo=AAEC"}, 1},
      {"no length entry, small", 1000, other.get(), {}, 1},
      {"no length entry, larger", 5000, other.get(), {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string blob = std::string("sized-") + std::to_string(c.size) + "-" + std::to_string(&c - cases);
    const std::string content = Pattern(c.size, static_cast<unsigned>(c.size));
    MemoryStream source(content);
    c.writer->WriteObject(container_, blob, source, {}, c.metadata);
    // Another program's blob is its content, padding and all.
    const std::string expected = c.writer == other.get() ? RawBlob(blob) : content;

    sent_.clear();
    MemoryStream target("old");
    target.SetPosition(3);
    if (c.metadata.empty()) {
      client_->ReadObject(container_, blob, target);
      EXPECT_EQ(target.ToString(), "old" + expected);
    } else {
      EXPECT_THROW(client_->ReadObject(container_, blob, target), EElDataStorageError);
      EXPECT_EQ(target.ToString(), "old");
    }
    EXPECT_EQ(sent_.size(), c.requests);
  }
}

// An empty file is one padding page holding a stored length of 0, and reads back as nothing.
TEST_F(Blob, EmptyContentReadsBackEmpty) {
  Upload("docs/", "");
  EXPECT_EQ(RawBlob("docs/"), std::string(510, '\x02') + std::string(2, '\0'));
  auto info = client_->AcquireObject(container_, "docs/");
  EXPECT_EQ(info->Size, 0);
  EXPECT_EQ(info->BlobSize, 512);

  sent_.clear();
  EXPECT_EQ(Download("docs/"), "");
  EXPECT_EQ(sent_.size(), 1u);
}

// A blob without the stored length (another program wrote it) is read whole.
TEST_F(Blob, BlobWithoutStoredLengthReadsWhole) {
  auto other = MakeClient();
  other->ContentLengthMetadataID = "somethingelse";
  MemoryStream source(Pattern(1000));
  other->WriteObject(container_, "foreign.bin", source);

  const std::string whole = RawBlob("foreign.bin");
  ASSERT_EQ(whole.size(), 1024u);
  EXPECT_EQ(Download("foreign.bin"), whole);
  EXPECT_EQ(client_->AcquireObject(container_, "foreign.bin")->Size, 1024);
}

TEST_F(Blob, RangeReadsStopAtTheStoredLength) {
  const std::string content = Pattern(1000);
  Upload("r.bin", content);
  const struct { std::int64_t offset, length; std::size_t from, count; } cases[] = {
      {100, 50, 100, 50}, {990, 100, 990, 10}, {0, -1, 0, 1000}, {-1, 10, 0, 10}, {1000, 5, 0, 0}, {2000, -1, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "," + std::to_string(c.length));
    TElWinAzureObjectReadParams params;
    params.ContainerName = container_;
    params.BlobName = "r.bin";
    MemoryStream target;
    client_->DSRawReadBlock(target, nullptr, &params, c.offset, c.length);
    EXPECT_EQ(target.ToString(), content.substr(c.from, c.count));
    EXPECT_EQ(params.Metadata, std::vector<std::string>{"kormocontentlength=1000"});
  }
}

// Names with folders, blanks and characters outside ASCII travel encoded and list as written.
TEST_F(Blob, NamesRoundTrip) {
  const std::vector<std::string> names = {"docs/sub/a b+c%d#e?f&g=h.txt", "docs/\xC3\xA8\xE2\x82\xAC.txt", "~x'y(z)!*"};
  for (const auto& name : names) Upload(name, name);
  TElDataStorageObjectList list;
  client_->List(container_, list);
  std::set<std::string> listed;
  for (std::size_t i = 0; i < list.Count(); ++i) listed.insert(list[i]->ObjectID);
  EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
  for (const auto& name : names) EXPECT_EQ(Download(name), name);
}

// Folder markers and files list one level at a time: folders in the prefix list, files as objects.
TEST_F(Blob, ListingByFolderLevel) {
  Upload("top.txt", "t");
  Upload("docs/", "");
  Upload("docs/a.txt", "a");
  Upload("docs/sub/b.txt", "b");
  Upload("pics/c.jpg", "c");

  const auto level = [&](const std::string& prefix, std::vector<std::string>& folders) {
    TElDataStorageObjectList list;
    client_->List(container_, list, {}, &folders, 0, "/", prefix);
    std::vector<std::string> files;
    for (std::size_t i = 0; i < list.Count(); ++i) files.push_back(list[i]->ObjectID);
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    return files;
  };
  std::vector<std::string> folders;
  EXPECT_EQ(level("", folders), std::vector<std::string>{"top.txt"});
  EXPECT_EQ(folders, (std::vector<std::string>{"docs/", "pics/"}));
  folders.clear();
  EXPECT_EQ(level("docs/", folders), (std::vector<std::string>{"docs/", "docs/a.txt"}));
  EXPECT_EQ(folders, std::vector<std::string>{"docs/sub/"});

  // A listed size is the stored content's (as the explorer's list shows it), not the page blob's.
  TElDataStorageObjectList all;
  client_->List(container_, all, {}, nullptr, 0, "", "docs/a");
  ASSERT_EQ(all.Count(), 1u);
  EXPECT_EQ(static_cast<TElWinAzureDataStorageObject*>(all[0])->Size, 1);
  EXPECT_EQ(static_cast<TElWinAzureDataStorageObject*>(all[0])->BlobSize, 512);
}

// Page by page through the markers: every entry exactly once, folders counted with the files.
TEST_F(Blob, ListingFollowsMarkers) {
  std::set<std::string> expectedFiles;
  for (int i = 0; i < 7; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    Upload(name, name);
    expectedFiles.insert(name);
  }
  Upload("d1/x", "x");
  Upload("d2/y", "y");

  TElWinAzureObjectListParams params;
  params.ContainerName = container_;
  params.Delimiter = "/";
  params.MaxKeys = 2;
  params.IncludeMetadata = true;
  std::vector<std::string> folders;
  params.Prefixes = &folders;
  TElDataStorageObjectList list;
  int pages = 0;
  do {
    ++pages;
    client_->DSList(&params, list);
  } while (!params.Marker.empty() && pages < 20);
  EXPECT_EQ(pages, 5);  // 9 entries, 2 a page

  std::multiset<std::string> files;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    auto* object = static_cast<TElWinAzureDataStorageObject*>(list[i]);
    files.insert(object->ObjectID);
    EXPECT_EQ(object->Metadata, std::vector<std::string>{"kormocontentlength=" + std::to_string(object->ObjectID.size())});
  }
  EXPECT_EQ(files, std::multiset<std::string>(expectedFiles.begin(), expectedFiles.end()));
  EXPECT_EQ(folders, (std::vector<std::string>{"d1/", "d2/"}));

  // The public listing follows every marker by itself; a limit stops it early.
  TElDataStorageObjectList whole;
  client_->List(container_, whole, {}, nullptr, 0, "", "");
  EXPECT_EQ(whole.Count(), 9u);
  TElDataStorageObjectList limited;
  client_->List(container_, limited, {}, nullptr, 4, "", "");
  EXPECT_EQ(limited.Count(), 4u);
}

TEST_F(Blob, ContainersLifecycle) {
  const std::string name = "ab-c" + std::to_string(counter_);
  EXPECT_FALSE(client_->ContainerExists(name));
  try {
    client_->AcquireContainer(name);
    ADD_FAILURE() << "a missing container was acquired";
  } catch (const EElWinAzureDataStorageError& e) {
    EXPECT_EQ(e.ErrorCode(), 129051);
    EXPECT_STREQ(e.what(), "Container does not exist");
  }
  auto created = client_->CreateContainer(name);
  EXPECT_EQ(created->Name, name);
  EXPECT_TRUE(client_->ContainerExists(name));
  auto acquired = client_->AcquireContainer(name);
  EXPECT_EQ(acquired->URL, server_->Endpoint() + "/devstoreaccount1/" + name);
  EXPECT_FALSE(acquired->ETag.empty());

  std::vector<std::string> names{"stale"};
  client_->ListContainers(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), container_), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "stale"), 0);

  client_->DeleteContainer(name);
  EXPECT_FALSE(client_->ContainerExists(name));
  try {
    client_->DeleteContainer(name);
    ADD_FAILURE() << "deleting a missing container succeeded";
  } catch (const EElWinAzureDataStorageError& e) {
    EXPECT_EQ(e.ErrorCode(), 129029);
    EXPECT_EQ(e.SupplementaryCode(), 404);
  }
}

// User metadata whose names sort differently by key and by name ("ab", "ab1") and carry
// upper case and inner blanks still sign right.
TEST_F(Blob, ObjectInformationAndDeletion) {
  MemoryStream source(Pattern(700));
  client_->WriteObject(container_, "info.bin", source, {}, {"Owner=Jo  Bloggs", "ab=1", "ab1=2"}, "text/plain",
                       "identity", "it");
  auto info = client_->AcquireObject(container_, "info.bin");
  EXPECT_EQ(info->ObjectID, "info.bin");
  EXPECT_EQ(info->ContainerName, container_);
  EXPECT_EQ(info->Size, 700);
  EXPECT_EQ(info->BlobSize, 1024);
  EXPECT_EQ(info->ContentType, "text/plain");
  EXPECT_FALSE(info->ETag.empty());
  EXPECT_GT(info->LastModified.time_since_epoch().count(), 0);
  std::vector<std::string> metadata = info->Metadata;
  std::sort(metadata.begin(), metadata.end());
  EXPECT_EQ(metadata, (std::vector<std::string>{"Owner=Jo  Bloggs", "ab1=2", "ab=1", "kormocontentlength=700"}));
  EXPECT_FALSE(info->IsProtected);

  auto clone = info->Clone();
  EXPECT_EQ(static_cast<TElWinAzureDataStorageObject&>(*clone).Metadata, info->Metadata);

  client_->DeleteObject(container_, "info.bin");
  auto gone = client_->AcquireObject(container_, "info.bin");
  EXPECT_EQ(gone->Size, -1);
  EXPECT_TRUE(gone->Metadata.empty());
  try {
    client_->DeleteObject(container_, "info.bin");
    ADD_FAILURE() << "deleting a missing blob succeeded";
  } catch (const EElWinAzureDataStorageError& e) {
    EXPECT_EQ(e.ErrorCode(), 129029);
    EXPECT_EQ(e.SupplementaryCode(), 404);
  }
  // The base reports a missing object on read, not the service's error.
  MemoryStream target;
  try {
    client_->ReadObject(container_, "info.bin", target);
    ADD_FAILURE() << "reading a missing blob succeeded";
  } catch (const EElDataStorageError& e) {
    EXPECT_STREQ(e.what(), "Object does not exist");
  }
}

TEST_F(Blob, WrongKeyIsRefused) {
  client_->AccountKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
  std::vector<std::string> names;
  try {
    client_->ListContainers(names);
    ADD_FAILURE() << "a wrong key was accepted";
  } catch (const EElWinAzureDataStorageError& e) {
    EXPECT_EQ(e.ErrorCode(), 129029);
    EXPECT_EQ(e.SupplementaryCode(), 403);
    EXPECT_EQ(std::string(e.what()).rfind("HTTP request failed with code 403, message is ", 0), 0u) << e.what();
  }
  // The client stays usable with the right key.
  client_->AccountKey = BuildConfig::Value("Azure", "DevAccountKey");
  client_->ListContainers(names);
  EXPECT_FALSE(names.empty());
}

TEST_F(Blob, CancelDuringUploadStopsAfterTheCurrentBlock) {
  std::vector<std::int64_t> reports;
  client_->OnProgress = [&](TElCustomDataStorage&, TSBDataStorageOperation op, std::int64_t total, std::int64_t current,
                            bool& cancel) {
    EXPECT_EQ(op, TSBDataStorageOperation::dsoWrite);
    EXPECT_EQ(total, 3 * 262144 + 512);
    reports.push_back(current);
    cancel = current >= 262144;
  };
  MemoryStream source(Pattern(3 * 262144));
  try {
    client_->WriteObject(container_, "big.bin", source);
    ADD_FAILURE() << "the upload was not stopped";
  } catch (const EElWinAzureDataStorageError& e) {
    EXPECT_EQ(e.ErrorCode(), 129042);
    EXPECT_STREQ(e.what(), "Operation interrupted by user");
  }
  EXPECT_EQ(reports, (std::vector<std::int64_t>{0, 262144}));
  EXPECT_EQ(Only(sent_, "PUT").size(), 2u);  // the blob and its first block

  // The client goes on working after the interruption.
  client_->OnProgress = nullptr;
  Upload("after.txt", "still here");
  EXPECT_EQ(Download("after.txt"), "still here");
}

TEST_F(Blob, CancelDuringDownloadKeepsWhatArrived) {
  const std::string content = Pattern(3 * 262144);
  Upload("big.bin", content);
  std::int64_t lastTotal = 0;
  client_->OnProgress = [&](TElCustomDataStorage&, TSBDataStorageOperation op, std::int64_t total, std::int64_t current,
                            bool& cancel) {
    if (op != TSBDataStorageOperation::dsoRead) return;
    lastTotal = total;
    cancel = current > 0;
  };
  MemoryStream target;
  try {
    client_->ReadObject(container_, "big.bin", target);
    ADD_FAILURE() << "the download was not stopped";
  } catch (const EElWinAzureDataStorageError& e) {
    EXPECT_EQ(e.ErrorCode(), 129042);
  }
  EXPECT_EQ(lastTotal, static_cast<std::int64_t>(content.size()));
  const std::string got = target.ToString();
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), content.size());
  EXPECT_EQ(got, content.substr(0, got.size()));
}

// An independent client (rclone) sees what the layout promises: the raw page blob with its padding
// and the stored length in the metadata; and a blob it wrote (no stored length) reads back whole.
class BlobWithRclone : public AzuritePeerTest {
 protected:
  void SetUp() override {
    if (!RcloneAvailable()) GTEST_SKIP() << "rclone is not installed";
    AzuritePeerTest::SetUp();
  }

  std::string Rclone(const std::string& command, const std::string& path) { return RcloneOutput(command, path); }
};

TEST_F(BlobWithRclone, SeesTheStoredLayout) {
  const std::string content = Pattern(1000);
  Upload("dir/file.bin", content);
  const std::string raw = Rclone("cat", "dir/file.bin");
  EXPECT_EQ(raw.size(), 1024u);
  EXPECT_TRUE(raw == content + std::string(24, '\x18')) << "the raw blob is not the content and its padding";

  const auto listing = nlohmann::json::parse(Rclone("lsjson -M", "dir"));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0]["Name"], "file.bin");
  EXPECT_EQ(listing[0]["Size"], 1024);
  if (listing[0].contains("Metadata")) {  // rclone 1.60 has no metadata for this backend
    EXPECT_EQ(listing[0]["Metadata"]["kormocontentlength"], "1000");
  }

  TempDir local;
  std::ofstream(local / "plain.txt", std::ios::binary) << "written by another program";
  Rclone("copyto " + (local / "plain.txt").string(), "other/plain.txt");
  EXPECT_EQ(Download("other/plain.txt"), "written by another program");
  EXPECT_EQ(client_->AcquireObject(container_, "other/plain.txt")->Size, 26);
}

// A real account's address over https, as a client with the pages' settings reaches it: the
// account in the host, the certificate checked against [Network] CAFile.
using BlobOverHttps = AzuriteHttpsPeerTest;

TEST_F(BlobOverHttps, ARealAccountIsReachedOverHttpsOnly) {
  const std::string content = Pattern(1000);
  MemoryStream source(content);
  client_->WriteObject(container_, "dir/file.bin", source);

  std::vector<std::string> containers;
  client_->ListContainers(containers);
  EXPECT_NE(std::find(containers.begin(), containers.end(), container_), containers.end());
  TElDataStorageObjectList blobs;
  client_->List(container_, blobs, {}, nullptr, 0, "/", "dir/");
  ASSERT_EQ(blobs.Count(), 1u);
  EXPECT_EQ(static_cast<const TElWinAzureDataStorageObject*>(blobs.Item(0))->Size, 1000);
  MemoryStream target;
  client_->ReadObject(container_, "dir/file.bin", target);
  EXPECT_TRUE(target.ToString() == content);

  ASSERT_FALSE(urls_.empty());
  for (const auto& url : urls_) EXPECT_EQ(url.rfind(AccountAddress(), 0), 0u) << url;
}

}  // namespace
}  // namespace vandrel::test

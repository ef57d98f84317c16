// Azure Blob Storage as the pages, transfers and command line see it, over a scripted transport:
// listings in batches with the stored lengths, what the probe takes for an answer, which
// containers may be deleted, and what a read says about what arrived.

#include <gtest/gtest.h>

#include <functional>

#include "storage/ScriptedTransport.h"
#include "storage/azure/AzureBlobService.h"

namespace vandrel {
namespace {

const char kKey[] = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

ScriptedResponse Listing(const std::string& blobs, const std::string& next = {}) {
  return ScriptedResponse::Ok("<EnumerationResults><Blobs>" + blobs + "</Blobs><NextMarker>" + next +
                              "</NextMarker></EnumerationResults>");
}

std::string Blob(const std::string& name, int length, const char* stored = nullptr) {
  return "<Blob><Name>" + name + "</Name><Properties><Content-Length>" + std::to_string(length) +
         "</Content-Length></Properties><Metadata>" +
         (stored ? std::string("<kormocontentlength>") + stored + "</kormocontentlength>" : "") + "</Metadata></Blob>";
}

std::string Prefix(const std::string& name) { return "<BlobPrefix><Name>" + name + "</Name></BlobPrefix>"; }

class AzureBlobServiceTest : public ::testing::Test {
 protected:
  AzureBlobServiceTest() {
    auto transport = std::make_unique<ScriptedTransport>();
    transport_ = transport.get();
    service_ = std::make_unique<AzureBlobService>(std::move(transport));
    service_->Client().BlobDomain = "blob.example.net";
    service_->Client().Retry = RetryPolicy{1, std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    ServiceCredentials credentials;
    credentials.Service = TServiceCode::Azure;
    credentials.User = "acct";
    credentials.Secret = kKey;
    service_->SetCredentials(credentials);
  }

  const std::vector<RecordedRequest>& Sent() const { return transport_->Requests(); }

  ScriptedTransport* transport_ = nullptr;
  std::unique_ptr<AzureBlobService> service_;
};

// One batch per listing page; sizes are the stored lengths (a blob of another tool: its own);
// the folder's own marker is left out.
TEST_F(AzureBlobServiceTest, FoldersAreListedPageByPage) {
  transport_->Push(Listing(Prefix("docs/a/") + Blob("docs/", 512, "0") + Blob("docs/one.txt", 1024, "1000"), "m1"));
  transport_->Push(Listing(Prefix("docs/b/") + Blob("docs/other.txt", 28)));
  std::vector<RemoteListing> batches;
  service_->ListFolder("c", "docs/", [&](RemoteListing&& batch) { batches.push_back(std::move(batch)); });

  ASSERT_EQ(batches.size(), 2u);
  ASSERT_EQ(batches[0].Folders.size(), 1u);
  EXPECT_EQ(batches[0].Folders[0].Key, "docs/a/");
  EXPECT_TRUE(batches[0].Folders[0].IsFolder);
  ASSERT_EQ(batches[0].Files.size(), 1u);
  EXPECT_EQ(batches[0].Files[0].Key, "docs/one.txt");
  EXPECT_EQ(batches[0].Files[0].Size, 1000);
  EXPECT_FALSE(batches[0].Files[0].IsFolder);
  ASSERT_EQ(batches[1].Files.size(), 1u);
  EXPECT_EQ(batches[1].Files[0].Key, "docs/other.txt");
  EXPECT_EQ(batches[1].Files[0].Size, 28);
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_NE(Sent()[0].Url.find("prefix=docs%2F&delimiter=%2F&include=metadata"), std::string::npos) << Sent()[0].Url;
  EXPECT_NE(Sent()[1].Url.find("&marker=m1"), std::string::npos) << Sent()[1].Url;
}

// A whole subtree with the sizes a download must arrive with: the stored lengths, and the blob's
// own length for a blob another tool wrote, read from its information only when the listing
// gave none.
TEST_F(AzureBlobServiceTest, TreesCarryTheStoredLengths) {
  transport_->Push(Listing(Blob("t/", 512, "0") + Blob("t/a", 1024, "1000") + Blob("t/b", 28), "m"));
  transport_->Push(Listing("<Blob><Name>t/c</Name><Properties/></Blob>"));
  transport_->Push(ScriptedResponse::Ok({}, {"Content-Length: 77"}));
  const auto entries = service_->ListTree("c", "t/");
  ASSERT_EQ(entries.size(), 4u);
  const std::pair<const char*, int64_t> expected[] = {{"t/", 0}, {"t/a", 1000}, {"t/b", 28}, {"t/c", 77}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].Key, expected[i].first);
    EXPECT_EQ(entries[i].Size, expected[i].second) << entries[i].Key;
  }
  EXPECT_TRUE(entries[0].IsFolder);
  EXPECT_EQ(Sent().back().Method, "HEAD");
  EXPECT_EQ(Sent().size(), 3u);
}

// The service's refusal of the probe's name is its answer; the client's own errors and a service
// that cannot be reached are not.
TEST_F(AzureBlobServiceTest, ProbeTakesOnlyTheServicesRefusalForAnAnswer) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    bool answered;
    int code;  // of what is thrown
  };
  const Case cases[] = {
      {"refused name", [&] { transport_->Push(ScriptedResponse::WithStatus(400, "Bad Request")); }, true, 0},
      {"wrong key", [&] { transport_->Push(ScriptedResponse::WithStatus(403, "Forbidden")); }, true, 0},
      {"not found", [&] { transport_->Push(ScriptedResponse::WithStatus(404, "Not Found")); }, false, 129051},
      {"unreachable",
       [&] {
         ScriptedResponse refused;
         refused.ConnectError = 7;
         transport_->Push(refused);
       },
       false, 100353},
      {"no account name", [&] { service_->Client().AccountName.clear(); }, false, 129030},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    if (c.answered) {
      EXPECT_NO_THROW(service_->Probe());
    } else {
      try {
        service_->Probe();
        ADD_FAILURE() << "the probe returned";
      } catch (const EStormcaskError& e) {
        EXPECT_EQ(e.ErrorCode(), c.code) << e.what();
      }
    }
  }
  for (const auto& r : Sent())
    EXPECT_EQ(r.Url, "https://acct.blob.example.net/{DBE4A87D-A502-4519-8B92-754ECC13EB57}?restype=container");
}

// Asked to delete only an empty container, one with anything in it stays, refused as the service
// refuses a change; the folder of unfinished uploads alone does not keep it. Otherwise the
// container goes without a look inside, as the service deletes it with its blobs.
TEST_F(AzureBlobServiceTest, OnlyAnEmptyContainerIsDeletedWhenAskedSo) {
  struct Case {
    const char* what;
    std::string listed;
    bool deleted;
  };
  const Case cases[] = {
      {"a blob", Blob("a.txt", 512, "3"), false},
      {"a folder", Prefix("docs/"), false},
      {"unfinished uploads only", Prefix(".vandrel-partial/"), true},
      {"nothing", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = Sent().size();
    transport_->Push(Listing(c.listed));
    if (c.deleted) {
      transport_->Push(ScriptedResponse::WithStatus(202, "Accepted"));
      service_->DeleteContainer("box", true);
      ASSERT_EQ(Sent().size(), before + 2);
      EXPECT_EQ(Sent().back().Method, "DELETE");
      EXPECT_EQ(Sent().back().Url, "https://acct.blob.example.net/box?restype=container");
    } else {
      try {
        service_->DeleteContainer("box", true);
        ADD_FAILURE() << "deleted";
      } catch (const EElWinAzureDataStorageError& e) {
        EXPECT_EQ(e.ErrorCode(), 129029);
        EXPECT_EQ(e.SupplementaryCode(), 409);
        EXPECT_NE(std::string(e.what()).find("not empty"), std::string::npos) << e.what();
      }
      EXPECT_EQ(Sent().size(), before + 1);
    }
  }
  const std::size_t before = Sent().size();
  transport_->Push(ScriptedResponse::WithStatus(202, "Accepted"));
  service_->DeleteContainer("box");
  ASSERT_EQ(Sent().size(), before + 1);
  EXPECT_EQ(Sent().back().Method, "DELETE");
}

// What a read says it delivered: the stored length named by its own answer, or nothing for a
// blob another tool wrote (read whole; its listed size is the check).
TEST_F(AzureBlobServiceTest, ReadsSayTheStoredLength) {
  struct Case {
    const char* what;
    std::vector<std::string> metadata;
    std::string content;
    int64_t said;
    int blobLength;
  };
  const Case cases[] = {
      {"stored by this program", {"x-ms-meta-kormocontentlength: 5"}, "hello", 5, 512},
      {"empty", {"x-ms-meta-kormocontentlength: 0"}, "", 0, 512},
      {"of another tool", {}, "whole blob", -1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    transport_->SetResponder([&](const RecordedRequest&) {
      // The blob from its start: the content, then its padding.
      std::string stored = c.content;
      stored.resize(static_cast<std::size_t>(c.blobLength), '\x02');
      std::vector<std::string> headers = c.metadata;
      headers.push_back("Content-Range: bytes 0-" + std::to_string(c.blobLength - 1) + "/" +
                        std::to_string(c.blobLength));
      return ScriptedResponse::WithStatus(206, "Partial Content", stored, headers);
    });
    MemoryStream target;
    int64_t lastTotal = -2;
    const ReadAnswer answer = service_->Read("c", "f", target, [&](int64_t total, int64_t, bool&) { lastTotal = total; });
    EXPECT_EQ(target.ToString(), c.content);
    EXPECT_EQ(answer.AnswerLength, c.said);
    EXPECT_EQ(answer.Size, c.said);
    EXPECT_EQ(lastTotal, static_cast<int64_t>(c.content.size()));
  }
  transport_->SetResponder(nullptr);
}

// Names the service would refuse, and the reserved folder of unfinished uploads, are refused
// before anything is sent.
TEST_F(AzureBlobServiceTest, ReservedAndInvalidNamesAreRefusedBeforeAnyRequest) {
  MemoryStream source("content");
  for (const std::string& key : {std::string(".vandrel-partial/x"), std::string(1025, 'n')}) {
    try {
      service_->Write("c", key, source, nullptr);
      ADD_FAILURE() << "written";
    } catch (const EElWinAzureDataStorageError& e) {
      EXPECT_EQ(e.ErrorCode(), 129040);
    }
  }
  EXPECT_THROW(service_->CreateFolder("c", ".vandrel-partial/"), EElWinAzureDataStorageError);
  EXPECT_TRUE(Sent().empty());
}


// A rename whose copy goes wrong keeps the original and leaves nothing under the new name: a
// refused start sends nothing more, a copy the service reports failed or of another length is
// removed, and the original is deleted in none of them.
TEST_F(AzureBlobServiceTest, AFailedRenameKeepsTheOriginalAndRemovesTheCopy) {
  const std::vector<std::string> original{"x-ms-meta-kormocontentlength: 1000", "Content-MD5: abc=",
                                          "x-ms-blob-type: PageBlob"};
  struct Case {
    const char* name;
    ScriptedResponse start;             // the answer to Copy Blob
    std::vector<std::string> copyInfo;  // what the new name's properties say after it
    int code;
    bool removesCopy;
  };
  const Case cases[] = {
      {"copy refused",
       ScriptedResponse::WithStatus(403, "Forbidden", "<Error><Code>AuthorizationFailure</Code></Error>"),
       {}, DataStorageErrorCodes::HTTPRequestFailed, false},
      {"copy failed on the service",
       ScriptedResponse::WithStatus(202, "Accepted", {}, {"x-ms-copy-id: c1", "x-ms-copy-status: pending"}),
       {"x-ms-copy-id: c1", "x-ms-copy-status: failed"}, WinAzureErrorCodes::CopyFailed, true},
      {"copy of another length",
       ScriptedResponse::WithStatus(202, "Accepted", {}, {"x-ms-copy-id: c1", "x-ms-copy-status: success"}),
       {"x-ms-meta-kormocontentlength: 999", "Content-MD5: abc="}, DataStorageErrorCodes::CopyNotConfirmed, true},
  };
  service_->Client().CopyTimeout = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Sent().size();
    transport_->Push(ScriptedResponse::Ok({}, original));                 // the original's properties
    transport_->Push(ScriptedResponse::WithStatus(404, "Not Found"));     // the new name is free
    transport_->Push(c.start);
    transport_->SetResponder([&](const RecordedRequest& r) {
      if (r.Method == "HEAD") return ScriptedResponse::Ok({}, c.copyInfo);
      return ScriptedResponse::WithStatus(r.Method == "DELETE" ? 202 : 204, "OK");
    });
    try {
      service_->Rename("c", "d/old.bin", "new.bin");
      ADD_FAILURE() << "renamed";
    } catch (const EStormcaskError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << e.what();
    }
    std::vector<std::string> deleted;
    for (std::size_t i = before; i < Sent().size(); ++i)
      if (Sent()[i].Method == "DELETE") deleted.push_back(Sent()[i].Url);
    EXPECT_EQ(deleted, c.removesCopy ? std::vector<std::string>{"https://acct.blob.example.net/c/d%2Fnew.bin"}
                                     : std::vector<std::string>{});
    transport_->SetResponder(nullptr);
  }
}

}  // namespace
}  // namespace vandrel

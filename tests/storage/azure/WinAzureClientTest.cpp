// Request shapes and failures of the Azure Blob client that need no server: checks that must
// happen before anything is sent, listing answers, the upload variants the emulator cannot tell
// apart, and which failures are asked again. Everything goes through a scripted transport that
// records what would be sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "storage/HTTPSClient.h"
#include "storage/HeaderLines.h"
#include "storage/ScriptedTransport.h"
#include "storage/azure/WinAzureDataStorage.h"
#include "storage/azure/WinAzurePadding.h"
#include "storage/azure/WinAzureSigner.h"
#include "store/BuildConfig.h"

namespace vandrel {
namespace {

const char kKey[] = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

// The service's answer to a request for the blob `stored` (every byte, padding included) that
// carries the answer headers `headers`: a GET gets the asked x-ms-range with its Content-Range
// (416 from past the end) or the whole blob, a HEAD the headers; an If-Match that names another
// ETag gets 412.
ScriptedResponse ServeBlob(const RecordedRequest& r, const std::string& stored, std::vector<std::string> headers) {
  const std::string size = std::to_string(stored.size());
  const std::string ifMatch = r.Header("If-Match");
  if (!ifMatch.empty() && ifMatch != HeaderOf(headers, "ETag"))
    return ScriptedResponse::WithStatus(412, "Precondition Failed");
  if (r.Method == "HEAD") {
    headers.push_back("Content-Length: " + size);
    return ScriptedResponse::Ok({}, headers);
  }
  const std::string range = r.Header("x-ms-range");
  if (range.empty()) return ScriptedResponse::Ok(stored, headers);
  const std::size_t dash = range.find('-');
  const std::size_t first = std::stoull(range.substr(6, dash - 6));
  if (first >= stored.size()) return ScriptedResponse::WithStatus(416, "The range specified is invalid");
  std::size_t last = stored.size() - 1;
  if (dash + 1 < range.size()) last = std::min<std::size_t>(last, std::stoull(range.substr(dash + 1)));
  headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + size);
  return ScriptedResponse::WithStatus(206, "Partial Content", stored.substr(first, last - first + 1), headers);
}

class WinAzureClient : public ::testing::Test {
 protected:
  WinAzureClient() : http_(MakeTransport()) {
    client_.HTTPClient = &http_;
    client_.AccountName = "acct";
    client_.AccountKey = kKey;
    client_.UseSSL = true;
    client_.BlobDomain = "blob.example.net";
    client_.EmulatorEndpoint = "http://127.0.0.1:10000";
    // Repeats follow at once.
    client_.Retry = RetryPolicy{3, std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  }

  std::unique_ptr<HttpTransport> MakeTransport() {
    auto transport = std::make_unique<ScriptedTransport>();
    transport_ = transport.get();
    return transport;
  }

  // Runs `action` and returns the client error it raised (failing the test if none).
  template <typename Action>
  EElWinAzureDataStorageError ErrorOf(Action action) {
    try {
      action();
    } catch (const EElWinAzureDataStorageError& e) {
      return e;
    }
    ADD_FAILURE() << "no error was raised";
    return EElWinAzureDataStorageError("none");
  }

  const std::vector<RecordedRequest>& Sent() const { return transport_->Requests(); }

  ScriptedTransport* transport_ = nullptr;
  TElHTTPSClient http_;
  TElWinAzureDataStorage client_;
};

TEST_F(WinAzureClient, NamesAreCheckedBeforeAnyRequest) {
  for (const char* name : {"ab", "-abc", "abc-", "a--b", "ABC"}) {
    const auto e = ErrorOf([&] { client_.CreateContainer(name); });
    EXPECT_EQ(e.ErrorCode(), 129040) << name;
    EXPECT_STREQ(e.what(), "Invalid container name") << name;
  }
  MemoryStream source("x");
  const auto e = ErrorOf([&] { client_.WriteObject("docs", std::string(1025, 'n'), source); });
  EXPECT_EQ(e.ErrorCode(), 129040);
  EXPECT_STREQ(e.what(), "Invalid blob name");
  EXPECT_TRUE(Sent().empty());

  transport_->Push(ScriptedResponse::WithStatus(201, "Created"));
  client_.CreateContainer("a.b-c");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].Url, "https://acct.blob.example.net/a.b-c?restype=container");
}

TEST_F(WinAzureClient, AccountIsCheckedBeforeAnyRequest) {
  std::vector<std::string> names;
  client_.AccountName = "";
  auto e = ErrorOf([&] { client_.ListContainers(names); });
  EXPECT_EQ(e.ErrorCode(), 129030);
  EXPECT_STREQ(e.what(), "AccountName must not be empty");
  for (const char* bad : {"evil.example.com#", "Acct", "a", "acct:8080"}) {
    client_.AccountName = bad;
    e = ErrorOf([&] { client_.ListContainers(names); });
    EXPECT_EQ(e.ErrorCode(), 129030) << bad;
    EXPECT_STREQ(e.what(), "Invalid account name");
  }
  client_.AccountName = "acct";
  client_.AccountKey = "not base64!";
  e = ErrorOf([&] { client_.ListContainers(names); });
  EXPECT_EQ(e.ErrorCode(), 129030);
  EXPECT_STREQ(e.what(), "Invalid account key");
  EXPECT_TRUE(Sent().empty());
  client_.AccountKey = kKey;

  // The emulator's address does not depend on the name.
  client_.DevMode = true;
  client_.AccountName = "";
  transport_->Push(ScriptedResponse::Ok("<EnumerationResults><Containers/></EnumerationResults>"));
  client_.ListContainers(names);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].Url, "http://127.0.0.1:10000/devstoreaccount1?comp=list");
}

// A real account is reached over https by default; only the emulator's own address says http.
TEST_F(WinAzureClient, RealAccountsAreReachedOverHttpsByDefault) {
  TElWinAzureDataStorage fresh;
  fresh.AccountName = "acct";
  fresh.BlobDomain = "blob.example.net";
  fresh.EmulatorEndpoint = "http://127.0.0.1:10000";
  EXPECT_EQ(fresh.GetResourceURL(true, "docs", "a"), "https://acct.blob.example.net/docs/a");
  fresh.DevMode = true;
  EXPECT_EQ(fresh.GetResourceURL(true, "docs", "a"), "http://127.0.0.1:10000/devstoreaccount1/docs/a");
  fresh.EmulatorEndpoint = "https://127.0.0.1:10000";
  EXPECT_EQ(fresh.GetResourceURL(true, "docs", ""), "https://127.0.0.1:10000/devstoreaccount1/docs");
}

TEST_F(WinAzureClient, AddressesEncodeBlobNamesAndQueryValues) {
  EXPECT_EQ(client_.GetResourceURL(true, "docs", "a/b c+\xC3\xA8.txt", {"comp=list", "prefix=a b/", "flag"}),
            "https://acct.blob.example.net/docs/a%2Fb%20c%2B%C3%A8.txt?comp=list&prefix=a%20b%2F&flag");
  EXPECT_EQ(client_.GetResourceURL(false, "docs", "x", {}, "sv=1&sig=2"), "/docs/x?sv=1&sig=2");
  EXPECT_EQ(client_.GetResourceURL(true, "", ""), "https://acct.blob.example.net");
  client_.UseURLEncoding = false;
  client_.UseSSL = false;
  client_.DevMode = true;
  client_.EmulatorEndpoint = "127.0.0.1:4321/";
  EXPECT_EQ(client_.GetResourceURL(true, "docs", "a/b"), "http://127.0.0.1:4321/devstoreaccount1/docs/a/b");
}

TEST_F(WinAzureClient, RequestsAreSignedWithTheirOwnHeaders) {
  transport_->Push(ScriptedResponse::WithStatus(202, "Accepted"));
  client_.DeleteObject("docs", "a/b.txt");
  const RecordedRequest& r = Sent().at(0);
  EXPECT_EQ(r.Method, "DELETE");
  EXPECT_EQ(r.Url, "https://acct.blob.example.net/docs/a%2Fb.txt");
  EXPECT_EQ(r.Header("x-ms-version"), "2015-04-05");
  EXPECT_FALSE(r.HasHeader("Date"));
  const std::string date = r.Header("x-ms-date");
  ASSERT_FALSE(date.empty());
  WinAzureSigner::Request expected;
  expected.verb = "DELETE";
  expected.accountName = "acct";
  expected.path = "/docs/a%2Fb.txt";
  expected.headerLines = {"x-ms-date: " + date, "x-ms-version: 2015-04-05"};
  EXPECT_EQ(r.Header("Authorization"), WinAzureSigner::Authorization(kKey, expected));

  // With a shared access signature nothing is signed and the signature rides in the address.
  transport_->Push(ScriptedResponse::WithStatus(202, "Accepted"));
  TElWinAzureBaseParams params;
  params.ContainerName = "docs";
  params.BlobName = "x";
  params.SharedAccessSignature = "sv=2015-04-05&sig=abc";
  std::unique_ptr<TElCustomDataStorageObject> none;
  client_.DSDeleteObject(none, &params);
  EXPECT_FALSE(Sent().at(1).HasHeader("Authorization"));
  EXPECT_EQ(Sent().at(1).Url, "https://acct.blob.example.net/docs/x?sv=2015-04-05&sig=abc");
}

TEST_F(WinAzureClient, UnexpectedStatusesCarryCodeAndReason) {
  // A failing service is asked again until the attempts run out; the last answer is reported.
  for (int i = 0; i < client_.Retry.Attempts; ++i) transport_->Push(ScriptedResponse::WithStatus(500, "Server Busy"));
  auto e = ErrorOf([&] { client_.DeleteContainer("docs"); });
  EXPECT_EQ(Sent().size(), 3u);
  EXPECT_EQ(e.ErrorCode(), 129029);
  EXPECT_EQ(e.SupplementaryCode(), 500);
  EXPECT_STREQ(e.what(), "HTTP request failed with code 500, message is Server Busy");

  // A container answers 200 or 404 to the existence check; anything else is a failure.
  transport_->Push(ScriptedResponse::WithStatus(404, "Not Found"));
  EXPECT_FALSE(client_.ContainerExists("docs"));
  transport_->Push(ScriptedResponse::WithStatus(403, "Forbidden"));
  EXPECT_EQ(ErrorOf([&] { client_.ContainerExists("docs"); }).SupplementaryCode(), 403);

  client_.HTTPClient = nullptr;
  e = ErrorOf([&] { client_.DeleteContainer("docs"); });
  EXPECT_EQ(e.ErrorCode(), 129039);
  EXPECT_STREQ(e.what(), "HTTP client not found");
}

TEST_F(WinAzureClient, ListingAnswers) {
  // Not a listing at all, or the wrong document.
  const std::pair<const char*, const char*> answers[] = {
      {"<Error><Code>X</Code></Error>",
       "Unexpected message: the answer could not be read (expected EnumerationResults, got Error)"},
      {"not xml",
       "Unexpected message: the answer could not be read (not XML: No document element found at byte 7; "
       "expected EnumerationResults)"},
      {"", "Unexpected message: the answer was empty (expected EnumerationResults)"},
  };
  for (const auto& [body, message] : answers) {
    transport_->Push(ScriptedResponse::Ok(body));
    TElDataStorageObjectList list;
    const auto e = ErrorOf([&] { client_.List("docs", list); });
    EXPECT_EQ(e.ErrorCode(), 129035) << body;
    EXPECT_STREQ(e.what(), message);
  }

  // Two pages followed through NextMarker; elements this client does not know are skipped.
  transport_->Push(ScriptedResponse::Ok(R"(<?xml version="1.0" encoding="utf-8"?>
<EnumerationResults ServiceEndpoint="x" ContainerName="docs"><Prefix>a/</Prefix><Delimiter>/</Delimiter>
<Blobs>
  <Blob><Name>a/one.txt</Name><Snapshot/><Properties><Creation-Time>Sun, 13 Dec 2026 10:00:00 GMT</Creation-Time>
    <Last-Modified>Sun, 13 Dec 2026 11:12:13 GMT</Last-Modified><Etag>0x8D1</Etag><Content-Length>1024</Content-Length>
    <Content-Type>text/plain</Content-Type><x-ms-blob-sequence-number>3</x-ms-blob-sequence-number>
    <BlobType>PageBlob</BlobType><AccessTier>Hot</AccessTier><LeaseStatus>locked</LeaseStatus><ServerEncrypted>true</ServerEncrypted>
    </Properties><Metadata><kormocontentlength>1000</kormocontentlength><Owner>Jo</Owner></Metadata><OrMetadata/></Blob>
  <BlobPrefix><Name>a/sub/</Name></BlobPrefix>
</Blobs><NextMarker>2!abc</NextMarker></EnumerationResults>)"));
  transport_->Push(ScriptedResponse::Ok(R"(<EnumerationResults><Blobs>
  <Blob><Name Encoded="true">a%2Fbad%EF%BF%BF</Name><Properties><Content-Length>x</Content-Length></Properties></Blob>
  <Blob><Name>.vandrel-partial/0123</Name><Properties><Content-Length>512</Content-Length></Properties></Blob>
  <BlobPrefix><Name>.vandrel-partial/</Name></BlobPrefix>
  <Blob><Name>a/other-tool.txt</Name><Properties><Content-Length>28</Content-Length></Properties>
    <Metadata><kormocontentlength>12abc</kormocontentlength></Metadata></Blob>
  <BlobPrefix><Name>a/zz/</Name></BlobPrefix></Blobs><NextMarker/></EnumerationResults>)"));

  TElDataStorageObjectList list;
  std::vector<std::string> folders;
  const std::size_t before = Sent().size();
  client_.List("docs", list, {"x-ms-client-request-id: 7"}, &folders, 0, "/", "a/");
  ASSERT_EQ(Sent().size(), before + 2);
  // The blobs' metadata comes with the listing: it names each one's stored length.
  EXPECT_EQ(Sent()[before].Url,
            "https://acct.blob.example.net/docs?restype=container&comp=list&prefix=a%2F&delimiter=%2F"
            "&include=metadata");
  EXPECT_EQ(Sent()[before + 1].Url,
            "https://acct.blob.example.net/docs?restype=container&comp=list&prefix=a%2F&delimiter=%2F&marker=2%21abc"
            "&include=metadata");
  EXPECT_EQ(Sent()[before + 1].Header("x-ms-client-request-id"), "7");
  EXPECT_EQ(folders, (std::vector<std::string>{"a/sub/", "a/zz/"}));
  // Unfinished uploads are no one's files: neither they nor their folder are listed.
  ASSERT_EQ(list.Count(), 3u);
  const auto& one = static_cast<const TElWinAzureDataStorageObject&>(*list[0]);
  EXPECT_EQ(one.ObjectID, "a/one.txt");
  EXPECT_EQ(one.ContainerName, "docs");
  EXPECT_EQ(one.Size, 1000);  // the content, not the padded page blob
  EXPECT_EQ(one.BlobSize, 1024);
  EXPECT_EQ(one.ETag, "0x8D1");
  EXPECT_EQ(one.ContentType, "text/plain");
  EXPECT_EQ(one.SequenceNumber, 3);
  EXPECT_TRUE(one.Locked);
  EXPECT_EQ(FormatHttpDate(one.LastModified), "Sun, 13 Dec 2026 11:12:13 GMT");
  EXPECT_EQ(one.Metadata, (std::vector<std::string>{"kormocontentlength=1000", "Owner=Jo"}));
  const auto& two = static_cast<const TElWinAzureDataStorageObject&>(*list[1]);
  EXPECT_EQ(two.ObjectID, "a/bad\xEF\xBF\xBF");
  EXPECT_EQ(two.Size, -1);
  EXPECT_EQ(two.SequenceNumber, -1);
  // Without a readable stored length the blob's own length is the size.
  const auto& other = static_cast<const TElWinAzureDataStorageObject&>(*list[2]);
  EXPECT_EQ(other.ObjectID, "a/other-tool.txt");
  EXPECT_EQ(other.Size, 28);
}

TEST_F(WinAzureClient, ListingLimitsAndSinglePages) {
  const auto page = [](int first, int count, const std::string& next) {
    std::string xml = "<EnumerationResults><Blobs>";
    for (int i = first; i < first + count; ++i) xml += "<Blob><Name>b" + std::to_string(i) + "</Name></Blob>";
    return ScriptedResponse::Ok(xml + "</Blobs><NextMarker>" + next + "</NextMarker></EnumerationResults>");
  };
  // A limit of 5 asks for 5, then for what is still wanted, and stops once it is reached.
  transport_->Push(page(0, 3, "m1"));
  transport_->Push(page(3, 2, "m2"));
  TElDataStorageObjectList list;
  client_.List("docs", list, {}, nullptr, 5);
  EXPECT_EQ(list.Count(), 5u);
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_NE(Sent()[0].Url.find("&maxresults=5"), std::string::npos);
  EXPECT_NE(Sent()[1].Url.find("&marker=m1&maxresults=2"), std::string::npos);

  // One page at a time with the marker kept in the record, and the include words in one value.
  transport_->Push(page(0, 1, "m9"));
  TElWinAzureObjectListParams params;
  params.ContainerName = "docs";
  params.Marker = "m8";
  params.IncludeSnapshots = params.IncludeMetadata = params.IncludeUncommittedBlobs = true;
  client_.DSList(&params, list);
  EXPECT_EQ(params.Marker, "m9");
  EXPECT_EQ(Sent()[2].Url,
            "https://acct.blob.example.net/docs?restype=container&comp=list&marker=m8"
            "&include=snapshots%2Cmetadata%2Cuncommittedblobs");

  TElWinAzureBaseParams wrong;
  EXPECT_EQ(ErrorOf([&] { client_.DSList(&wrong, list); }).ErrorCode(), 129030);
}

// One rule for the true length of a blob: what a listing, an information request and a read say
// of the same blob agree, whatever its length entry holds.
TEST_F(WinAzureClient, ListingInformationAndReadAgreeOnTheStoredLength) {
  struct Case {
    const char* entry;     // the length entry's value; nullptr: none (another tool wrote the blob)
    std::int64_t size;     // what every size says, and the bytes a read delivers
  };
  const Case cases[] = {
      {"1000", 1000}, {" 7 ", 7}, {nullptr, 1024}, {"12abc", 1024}, {"-3", 1024}, {"", 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry ? c.entry : "no entry");
    const std::string entry = c.entry ? c.entry : "";
    transport_->SetResponder([&](const RecordedRequest& r) {
      if (r.Url.find("comp=list") != std::string::npos)
        return ScriptedResponse::Ok("<EnumerationResults><Blobs><Blob><Name>f</Name><Properties><Content-Length>1024"
                                    "</Content-Length></Properties><Metadata>" +
                                    (c.entry ? "<KormoContentLength>" + entry + "</KormoContentLength>" : "") +
                                    "</Metadata></Blob></Blobs></EnumerationResults>");
      std::vector<std::string> headers;
      if (c.entry) headers.push_back("x-ms-meta-kormocontentlength: " + entry);
      return ServeBlob(r, std::string(1024, 'x'), headers);
    });
    TElDataStorageObjectList list;
    client_.List("docs", list);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(static_cast<const TElWinAzureDataStorageObject&>(*list[0]).Size, c.size) << "listing";
    EXPECT_EQ(client_.AcquireObject("docs", "f")->Size, c.size) << "information";
    MemoryStream target;
    client_.ReadObject("docs", "f", target);
    EXPECT_EQ(target.Size(), c.size) << "read";
  }
  transport_->SetResponder(nullptr);
}

TEST(WinAzureStoredLength, IsTheLengthEntryWhenItIsANumber) {
  struct Case {
    std::vector<std::string> metadata;
    std::int64_t expected;
  };
  const Case cases[] = {
      {{"Owner=Jo", "kormocontentlength=1000"}, 1000},
      {{"KormoContentLength=0"}, 0},
      {{" kormocontentlength =  42 \r"}, 42},
      {{"kormocontentlengthx=5"}, -1},  // another entry
      {{"kormocontentlength=12abc"}, -1},
      {{"kormocontentlength=-3"}, -1},
      {{"kormocontentlength="}, -1},
      {{"kormocontentlength"}, -1},
      {{}, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WinAzureStoredLength(c.metadata, "kormocontentlength"), c.expected)
        << (c.metadata.empty() ? "" : c.metadata.back());
}

// A stream that cannot tell its size.
class UnsizedStream : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  std::int64_t Size() override { return -1; }
};

TEST_F(WinAzureClient, UploadVariants) {
  transport_->SetResponder([](const RecordedRequest& r) {
    return r.Url.find("comp=metadata") != std::string::npos ? ScriptedResponse::Ok()
                                                            : ScriptedResponse::WithStatus(201, "Created");
  });

  // Unknown size: an 8 GiB blob, no length up front, the length counted and written at the end.
  UnsizedStream unsized(std::string(700, 'u'));
  client_.WriteObject("docs", "u.bin", unsized, {}, {"k=v"});
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(Sent()[0].Header("x-ms-blob-content-length"), "8589934592");
  EXPECT_FALSE(Sent()[0].HasHeader("x-ms-meta-kormocontentlength"));
  EXPECT_EQ(Sent()[1].Header("x-ms-range"), "bytes=0-1023");
  EXPECT_EQ(Sent()[1].Body.size(), 1024u);
  EXPECT_EQ(Sent()[2].Url, "https://acct.blob.example.net/docs/u.bin?comp=metadata");
  EXPECT_EQ(Sent()[2].Header("x-ms-meta-kormocontentlength"), "700");
  EXPECT_EQ(Sent()[2].Header("x-ms-meta-k"), "v");

  // Declared lengths: the record's when larger than the padded size, else the client default.
  const struct { std::int64_t recordLength, defaultLength; const char* declared; } lengths[] = {
      {4096, -1, "4096"}, {10, -1, "1024"}, {-1, 2048, "2048"}, {-1, -1, "1024"}};
  for (const auto& l : lengths) {
    client_.DefaultMaxBlobSize = l.defaultLength;
    TElWinAzureObjectWriteParams params;
    params.ContainerName = "docs";
    params.BlobName = "d.bin";
    params.BlobLength = l.recordLength;
    params.LeaseID = "lease-1";
    MemoryStream source(std::string(1000, 'd'));
    client_.DSRawWriteObject(source, {}, nullptr, &params);
    const auto& create = Sent()[Sent().size() - 2];
    EXPECT_EQ(create.Header("x-ms-blob-content-length"), l.declared);
    EXPECT_EQ(create.Header("x-ms-lease-id"), "lease-1");
    EXPECT_EQ(Sent().back().Header("x-ms-lease-id"), "lease-1");
  }
  client_.DefaultMaxBlobSize = -1;

  // From an object record: its container, name and content type.
  TElWinAzureDataStorageObject object(&client_, "docs");
  object.ObjectID = "o.bin";
  object.ContentType = "image/png";
  MemoryStream small("abc");
  client_.DSRawWriteObject(small, {}, nullptr, &object);
  EXPECT_EQ(Sent().back().Url, "https://acct.blob.example.net/docs/o.bin?comp=page");
  EXPECT_EQ(Sent().back().Header("Content-Type"), "image/png");
}

TEST_F(WinAzureClient, UploadRefusals) {
  MemoryStream source(std::string(1000, 'x'));
  TElWinAzureObjectWriteParams params;
  params.ContainerName = "docs";
  params.BlobName = "x";

  client_.SetEmbeddedMetadataMode(true);
  auto e = ErrorOf([&] { client_.DSRawWriteObject(source, ToBytes("sec"), nullptr, &params); });
  EXPECT_EQ(e.ErrorCode(), 129027);
  client_.SetEmbeddedMetadataMode(false);

  client_.UseCRCCheck = true;
  e = ErrorOf([&] { client_.DSRawWriteObject(source, {}, nullptr, &params); });
  EXPECT_EQ(e.ErrorCode(), 129028);
  EXPECT_STREQ(e.what(), "CRC checking is only supported in passthrough mode");
  client_.UseCRCCheck = false;

  client_.UsePadding = false;
  e = ErrorOf([&] { client_.DSRawWriteObject(source, {}, nullptr, &params); });
  EXPECT_EQ(e.ErrorCode(), 129030);
  EXPECT_STREQ(e.what(), "Bad data length");
  client_.UsePadding = true;

  TElWinAzureBaseParams wrong;
  e = ErrorOf([&] { client_.DSRawWriteObject(source, {}, nullptr, &wrong); });
  EXPECT_STREQ(e.what(), "Bad parameters");
  e = ErrorOf([&] { client_.DSRawReadBlock(source, nullptr, nullptr, -1, -1); });
  EXPECT_STREQ(e.what(), "Bad parameters");
  EXPECT_TRUE(Sent().empty());

  TElWinAzureDataStorageObject object(&client_, "docs");
  TElCustomDataStorageObject plain;
  EXPECT_EQ(ErrorOf([&] { object.Assign(plain); }).ErrorCode(), 129030);
  EXPECT_EQ(ErrorOf([&] { client_.DSRawReserved(); }).ErrorCode(), 129026);
}

// A server-side copy is waited for until the service says it ended, and only then counts as done.
TEST_F(WinAzureClient, CopiesAreWaitedForUntilTheServiceEndsThem) {
  const auto started = [](const std::string& status) {
    return ScriptedResponse::WithStatus(202, "Accepted", {}, {"x-ms-copy-id: c1", "x-ms-copy-status: " + status});
  };
  const auto polled = [](const std::string& id, const std::string& status) {
    return ScriptedResponse::Ok({}, {"x-ms-copy-id: " + id, "x-ms-copy-status: " + status,
                                     "x-ms-copy-progress: 512/1024"});
  };
  struct Case {
    const char* what;
    std::vector<ScriptedResponse> answers;
    int error;  // 0: done
    bool cancel = false;
  };
  const Case cases[] = {
      {"done at once", {started("success")}, 0},
      {"pending, then done", {started("pending"), polled("c1", "pending"), polled("c1", "success")}, 0},
      {"refused", {ScriptedResponse::WithStatus(409, "Conflict")}, 129029},
      {"failed on the service", {started("pending"), polled("c1", "failed")}, 129080},
      // Another copy over the name could only start after this one ended.
      {"followed by another copy", {started("pending"), polled("c2", "pending")}, 0},
      {"stopped while waiting", {started("pending"), polled("c1", "pending")}, 129042, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = Sent().size();
    for (const auto& answer : c.answers) transport_->Push(answer);
    client_.OnProgress = [&](TElCustomDataStorage&, TSBDataStorageOperation, std::int64_t, std::int64_t,
                             bool& cancel) { cancel = c.cancel; };
    int error = 0;
    try {
      client_.WaitForCopy("docs", "a/b.txt", client_.StartCopy("docs", ".vandrel-partial/p1", "a/b.txt"));
    } catch (const EElWinAzureDataStorageError& e) {
      error = e.ErrorCode();
    }
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(Sent().size(), before + c.answers.size());
    const RecordedRequest& copy = Sent()[before];
    EXPECT_EQ(copy.Method, "PUT");
    EXPECT_EQ(copy.Url, "https://acct.blob.example.net/docs/a%2Fb.txt");
    EXPECT_EQ(copy.Header("x-ms-copy-source"), "https://acct.blob.example.net/docs/.vandrel-partial%2Fp1");
    // Nothing but the source's own metadata may reach the name.
    for (const auto& line : copy.Headers) EXPECT_NE(line.rfind("x-ms-meta-", 0), 0u) << line;
    for (std::size_t i = before + 1; i < Sent().size(); ++i) EXPECT_EQ(Sent()[i].Method, "HEAD");
  }
  client_.OnProgress = nullptr;
}

// Whether a request carries the Shared Key signature of its own headers.
bool SignedAsSent(const RecordedRequest& r, const std::string& path, const std::vector<std::string>& query = {}) {
  WinAzureSigner::Request expected;
  expected.verb = r.Method;
  expected.accountName = "acct";
  expected.path = path;
  expected.queryParams = query;
  expected.headerLines = r.Headers;
  if (r.Method == "PUT" || r.Method == "POST") expected.contentLength = std::int64_t(r.Body.size());
  expected.contentType = r.Header("Content-Type");
  return r.Header("Authorization") == WinAzureSigner::Authorization(kKey, expected);
}

ScriptedResponse ServiceError(int status, const std::string& reason, const std::string& code) {
  return ScriptedResponse::WithStatus(status, reason, "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>" + code +
                                                          "</Code><Message>try later</Message></Error>",
                                      {"Content-Type: application/xml", "x-ms-error-code: " + code});
}

// A busy or failing service is asked again: a page write is sent whole once more, a read leaves
// only the content in the target, and every attempt carries its own date and signature.
TEST_F(WinAzureClient, PassingFailuresAreRepeated) {
  client_.PageWriteSize = 512;
  transport_->Push(ScriptedResponse::WithStatus(201, "Created"));
  transport_->Push(ScriptedResponse::WithStatus(201, "Created"));
  transport_->Push(ServiceError(503, "Server Busy", "ServerBusy"));
  transport_->Push(ScriptedResponse::WithStatus(201, "Created"));
  MemoryStream source(std::string(512, 'a') + std::string(300, 'b'));
  client_.WriteObject("docs", "f.bin", source);
  ASSERT_EQ(Sent().size(), 4u);
  EXPECT_EQ(Sent()[0].Header("x-ms-meta-kormocontentlength"), "812");
  EXPECT_EQ(Sent()[2].Body.substr(0, 300), std::string(300, 'b'));
  for (const std::size_t i : {2u, 3u}) {
    EXPECT_EQ(Sent()[i].Header("x-ms-range"), "bytes=512-1023");
    EXPECT_EQ(Sent()[i].Body, Sent()[2].Body);
    EXPECT_EQ(Sent()[i].Body.size(), 512u);
    EXPECT_TRUE(SignedAsSent(Sent()[i], "/docs/f.bin", {"comp=page"})) << i;
  }
  EXPECT_EQ(transport_->PendingResponses(), 0u);

  int reads = 0;
  transport_->SetResponder([&](const RecordedRequest& r) {
    return ++reads == 1 ? ServiceError(500, "Internal Server Error", "InternalError")
                        : ServeBlob(r, "hello" + std::string(507, '\x02'), {"x-ms-meta-kormocontentlength: 5"});
  });
  MemoryStream target;
  client_.ReadObject("docs", "f.bin", target);
  EXPECT_EQ(target.ToString(), "hello");
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(Sent().back().Header("x-ms-range"), "bytes=0-4194303");
}

// A whole read asks for a bounded first range; its answer names the stored length (or, for a blob
// another tool wrote, the blob's own length), so content that fits costs that one request and the
// rest follows in one more ranged read of the same blob, up to the stored length and never into
// the padding. A protected blob is refused on the first answer, before any byte is written.
TEST_F(WinAzureClient, WholeReadsAskForABoundedFirstRangeThenTheRest) {
  client_.FirstReadSize = 1024;
  struct Case {
    const char* what;
    std::size_t content;  // bytes of content
    bool lengthEntry;     // false: another tool wrote the blob, which is its content
    bool isProtected;
    std::vector<std::string> ranges;  // the reads' x-ms-range, in order
  };
  const Case cases[] = {
      {"smaller than the first range", 1000, true, false, {"bytes=0-1023"}},
      {"exactly the first range", 1024, true, false, {"bytes=0-1023"}},
      {"larger", 3000, true, false, {"bytes=0-1023", "bytes=1024-2999"}},
      {"empty", 0, true, false, {"bytes=0-1023"}},
      {"no length entry, small", 700, false, false, {"bytes=0-1023"}},
      {"no length entry, larger", 3000, false, false, {"bytes=0-1023", "bytes=1024-2999"}},
      {"no length entry, empty", 0, false, false, {"bytes=0-1023", ""}},
      {"protected", 100, true, true, {"bytes=0-1023"}},
      {"protected and larger", 3000, true, true, {"bytes=0-1023"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content(c.content, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    std::string stored = content;
    std::vector<std::string> headers = {"ETag: \"v1\""};
    if (c.lengthEntry) {
      stored.resize(static_cast<std::size_t>(WinAzurePaddedSize(static_cast<std::int64_t>(c.content))), '\x02');
      headers.push_back("x-ms-meta-kormocontentlength: " + std::to_string(c.content));
    }
    if (c.isProtected) headers.push_back("x-ms-meta-kormodefsecinfo: AAEC");
    transport_->SetResponder([&](const RecordedRequest& r) { return ServeBlob(r, stored, headers); });
    const std::size_t before = Sent().size();
    MemoryStream target("old");
    target.SetPosition(3);
    try {
      client_.ReadObject("docs", "f.bin", target);
      EXPECT_FALSE(c.isProtected);
      EXPECT_EQ(target.ToString(), "old" + content);
    } catch (const EElDataStorageError& e) {
      EXPECT_TRUE(c.isProtected) << e.what();
      EXPECT_EQ(target.ToString(), "old");
    }
    ASSERT_EQ(Sent().size() - before, c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) EXPECT_EQ(Sent()[before + i].Header("x-ms-range"), c.ranges[i]);
    if (c.ranges.size() > 1 && !c.ranges[1].empty()) {
      EXPECT_EQ(Sent()[before + 1].Header("If-Match"), "\"v1\"");
    }
  }

  // A blob replaced between the two requests is not stitched together from both.
  int reads = 0;
  const std::string stored(3072, 'z');
  transport_->SetResponder([&](const RecordedRequest& r) {
    const std::string etag = ++reads == 1 ? "ETag: \"v1\"" : "ETag: \"v2\"";
    return ServeBlob(r, stored, {etag, "x-ms-meta-kormocontentlength: 3000"});
  });
  MemoryStream target;
  EXPECT_EQ(ErrorOf([&] { client_.ReadObject("docs", "f.bin", target); }).SupplementaryCode(), 412);
  transport_->SetResponder(nullptr);
}

// A repeat is signed again at the time it is sent, so it is not refused as stale.
TEST_F(WinAzureClient, RepeatsAreSignedWithAFreshDate) {
  // The service names the wait; a second later the date has moved on.
  client_.Retry.MaxDelay = std::chrono::milliseconds(2000);
  transport_->Push(ScriptedResponse::WithStatus(503, "Server Busy", {}, {"Retry-After: 1"}));
  transport_->Push(ScriptedResponse::WithStatus(202, "Accepted"));
  // What the caller adds before signing goes with every attempt and is signed with it.
  client_.OnBeforeRequestSigning = [](TElWinAzureDataStorage&, TElHTTPSClient& http) {
    http.RequestParameters().CustomHeaders.push_back("x-ms-client-request-id: r1");
  };
  client_.DeleteObject("docs", "a.txt");
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_NE(Sent()[0].Header("x-ms-date"), Sent()[1].Header("x-ms-date"));
  for (const auto& r : Sent()) {
    EXPECT_EQ(r.Header("x-ms-client-request-id"), "r1");
    EXPECT_TRUE(SignedAsSent(r, "/docs/a.txt"));
  }
}

// A refusal is final, and a copy is never started twice: asked once, and the caller hears the
// status, the reason and what the service said (its error code and message).
TEST_F(WinAzureClient, FinalFailuresAreNotRepeated) {
  struct Case {
    const char* what;
    std::function<void()> action;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"forbidden", [&] { client_.DeleteObject("docs", "a.txt"); }, 403, "AuthenticationFailed"},
      {"busy on copy start", [&] { client_.StartCopy("docs", "a.txt", "b.txt"); }, 503, "ServerBusy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = Sent().size();
    transport_->Push(ServiceError(c.status, "Refused", c.code));
    const auto e = ErrorOf(c.action);
    EXPECT_EQ(e.ErrorCode(), 129029);
    EXPECT_EQ(e.SupplementaryCode(), c.status);
    EXPECT_EQ(std::string(e.what()), "HTTP request failed with code " + std::to_string(c.status) +
                                         ", message is Refused\r\nError code: " + c.code + "\r\nMessage: try later");
    EXPECT_EQ(Sent().size(), before + 1);
  }
}

// Stopping the client during a wait between copy polls ends the wait at once.
TEST_F(WinAzureClient, CopyWaitEndsOnAbort) {
  const auto copyState = [](const std::string& status) {
    return std::vector<std::string>{"x-ms-copy-id: c1", "x-ms-copy-status: " + status, "x-ms-copy-progress: 1/9"};
  };
  transport_->Push(ScriptedResponse::WithStatus(202, "Accepted", {}, copyState("pending")));
  transport_->Push(ScriptedResponse::Ok({}, copyState("pending")));
  transport_->Push(ScriptedResponse::Ok({}, copyState("success")));
  client_.OnProgress = [&](TElCustomDataStorage&, TSBDataStorageOperation, std::int64_t, std::int64_t, bool&) {
    http_.Abort();
  };
  const auto copy = client_.StartCopy("docs", "a.txt", "b.txt");
  EXPECT_EQ(ErrorOf([&] { client_.WaitForCopy("docs", "b.txt", copy); }).ErrorCode(), 129042);
  EXPECT_EQ(Sent().size(), 2u);
  client_.OnProgress = nullptr;
}

}  // namespace
}  // namespace vandrel

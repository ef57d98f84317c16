#include "storage/azure/WinAzureSigner.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

const char kDevKey[] =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

TEST(WinAzureSigner, CanonicalizedResource) {
  const struct {
    const char* account;
    const char* path;
    std::vector<std::string> query;
    const char* expected;
  } cases[] = {
      // The service's own documented examples.
      {"myaccount", "/mycontainer", {"restype=container", "comp=metadata"},
       "/myaccount/mycontainer\ncomp:metadata\nrestype:container"},
      {"myaccount", "", {"comp=list"}, "/myaccount/\ncomp:list"},
      {"acct", "/docs", {"restype=container", "comp=list", "prefix=a/", "delimiter=/"},
       "/acct/docs\ncomp:list\ndelimiter:/\nprefix:a/\nrestype:container"},
      // The emulator's path already names the account, which the resource names once more.
      {"devstoreaccount1", "/devstoreaccount1/c1/a%2Fb%20c.txt", {},
       "/devstoreaccount1/devstoreaccount1/c1/a%2Fb%20c.txt"},
      {"devstoreaccount1", "/devstoreaccount1", {"comp=list"},
       "/devstoreaccount1/devstoreaccount1\ncomp:list"},
      // Values keep their text (not encoded); "=" inside a value stays; names are trimmed and
      // lower-cased, values trimmed on the left; repeated names join in the order given.
      {"a", "/c", {" Marker = 2!x=y", "include=metadata", "include=snapshots", "flag"},
       "/a/c\nflag:\ninclude:metadata,snapshots\nmarker:2!x=y"},
      // A name that begins another sorts first.
      {"a", "/c", {"ab-c=2", "ab=1"}, "/a/c\nab:1\nab-c:2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WinAzureSigner::CanonicalizedResource(c.account, c.path, c.query), c.expected) << c.expected;
}

TEST(WinAzureSigner, CanonicalizedHeaders) {
  EXPECT_EQ(WinAzureSigner::CanonicalizedHeaders({"Content-Type: text/plain", "Range: bytes=0-1"}), "");
  EXPECT_EQ(WinAzureSigner::CanonicalizedHeaders({
                "x-ms-version: 2015-04-05",
                "X-MS-Meta-Owner:   Jo \t  Bloggs  ",
                "x-ms-date: Sun, 13 Dec 2026 19:00:00 GMT",
                "Content-Length: 5",
                "x-ms-meta-ab1: second",
                "x-ms-meta-ab: first",
                "x-ms-meta-list: 1",
                "x-ms-meta-list: 2",
            }),
            "x-ms-date:Sun, 13 Dec 2026 19:00:00 GMT\n"
            "x-ms-meta-ab:first\n"
            "x-ms-meta-ab1:second\n"
            "x-ms-meta-list:1,2\n"
            "x-ms-meta-owner:Jo \t  Bloggs\n"
            "x-ms-version:2015-04-05\n");
}

TEST(WinAzureSigner, StringToSign) {
  WinAzureSigner::Request create;  // the empty PUT that creates a page blob
  create.verb = "PUT";
  create.accountName = "acct";
  create.path = "/docs/a%2Fb.txt";
  create.contentType = "application/octet-stream";
  create.headerLines = {"x-ms-date: Sun, 13 Dec 2026 19:00:00 GMT", "x-ms-version: 2015-04-05",
                        "x-ms-blob-type: PageBlob", "x-ms-blob-content-length: 1024",
                        "x-ms-blob-sequence-number: 0", "x-ms-meta-kormocontentlength: 1000",
                        "Content-Language: it", "Content-Encoding: gzip"};
  EXPECT_EQ(WinAzureSigner::StringToSign(create),
            "PUT\ngzip\nit\n\n\napplication/octet-stream\n\n\n\n\n\n\n"
            "x-ms-blob-content-length:1024\nx-ms-blob-sequence-number:0\nx-ms-blob-type:PageBlob\n"
            "x-ms-date:Sun, 13 Dec 2026 19:00:00 GMT\nx-ms-meta-kormocontentlength:1000\n"
            "x-ms-version:2015-04-05\n/acct/docs/a%2Fb.txt");

  // A page write signs its length; the conditional and range headers fill their own lines,
  // the last of repeated lines counting.
  WinAzureSigner::Request page;
  page.verb = "PUT";
  page.accountName = "acct";
  page.path = "/docs/x";
  page.queryParams = {"comp=page"};
  page.contentLength = 1024;
  page.headerLines = {"If-Match: \"old\"", "if-match: \"0x1\"", "If-None-Match: *", "Range: bytes=0-9",
                      "If-Modified-Since: a", "If-Unmodified-Since: b", "Content-MD5: m"};
  EXPECT_EQ(WinAzureSigner::StringToSign(page),
            "PUT\n\n\n1024\nm\n\n\na\n\"0x1\"\n*\nb\nbytes=0-9\n/acct/docs/x\ncomp:page");

  // Lengths are signed for PUT and POST only; a zero length only for versions before 2015.
  const struct { const char* verb; std::int64_t length; const char* version; const char* line; } lengths[] = {
      {"PUT", 0, "2015-04-05", ""},     {"PUT", 0, "2014-02-14", "0"}, {"POST", 7, "2015-04-05", "7"},
      {"GET", 7, "2015-04-05", ""},     {"DELETE", 0, "2009-09-19", ""}, {"PUT", 0, "vNext", ""}};
  for (const auto& l : lengths) {
    WinAzureSigner::Request r;
    r.verb = l.verb;
    r.contentLength = l.length;
    r.version = l.version;
    r.accountName = "a";
    EXPECT_EQ(WinAzureSigner::StringToSign(r), std::string(l.verb) + "\n\n\n" + l.line + "\n\n\n\n\n\n\n\n\n/a/")
        << l.verb << " " << l.length << " " << l.version;
  }
}

TEST(WinAzureSigner, SignatureKnownAnswer) {
  WinAzureSigner::Request list;
  list.verb = "GET";
  list.accountName = "devstoreaccount1";
  list.path = "/devstoreaccount1";
  list.queryParams = {"comp=list"};
  list.headerLines = {"x-ms-date: Sun, 13 Dec 2026 19:00:00 GMT", "x-ms-version: 2015-04-05"};
  // Computed independently: HMAC-SHA256 of the string to sign with the decoded key, in Base64.
  EXPECT_EQ(WinAzureSigner::Authorization(kDevKey, list),
            "SharedKey devstoreaccount1:oWh6hbuBtPQWrfokxS21SP+3gGky3wW2aM0TssmyGIo=");
}

}  // namespace
}  // namespace vandrel

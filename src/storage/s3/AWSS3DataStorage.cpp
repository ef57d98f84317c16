/*
 * Carries out S3 storage operations over an HTTPS client. Each operation fills a Request, and Send
 * turns it into a pipeline request, signs every attempt with a version-2 or version-4 signature
 * and returns the status. Send leaves listings and error documents in buffer_ and the answer's
 * x-amz- headers in awsHeaders_. Callers check the status and either parse those two before the
 * next Send overwrites them or call RaiseServerError. Writes of known size below
 * MultipartUploadThreshold go as one PUT after a digest pass; other writes and large copies run
 * through MultipartSession. CreateBucket switches the region fields only for its own request.
 */
#include "storage/s3/AWSS3DataStorage.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "storage/ChunkedUpload.h"
#include "storage/DateCodec.h"
#include "storage/Digest.h"
#include "storage/HeaderLines.h"
#include "storage/PercentEncoding.h"
#include "storage/RequestPipeline.h"
#include "storage/SpoolFile.h"
#include "storage/StorageLog.h"
#include "storage/s3/S3PartSize.h"
#include "storage/s3/S3Signer.h"
#include "storage/s3/S3Xml.h"
#include "store/Base64.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

// Block size, 64 KiB, used for the hashing passes and for spooling a source that cannot seek.
constexpr std::size_t kBlockSize = 65536;

namespace C = AWSS3ErrorCodes;
namespace M = AWSS3Messages;

// These throw helpers are [[noreturn]], so functions such as AddressOf and BucketExists can end on
// a raise without a return statement.
[[noreturn]] void RaiseInterrupted() { throw EElAWSS3DataStorageError(M::Interrupted, C::Interrupted); }
[[noreturn]] void RaiseBadParameters() { throw EElAWSS3DataStorageError(M::BadParameters, C::BadParameters); }

// The object an operation's record names: an S3 object, or any S3 parameter record (which may
// also carry extra request headers); anything else is "Bad parameters".
struct ObjectAddress {
  std::string bucket;
  std::string key;
  // Empty when the record is a plain object; only parameter records contribute headers.
  std::vector<std::string> extraHeaders;
};

// The object cast is tried before the parameter cast. A null record fails both dynamic_casts and
// so also raises Bad parameters.
ObjectAddress AddressOf(const DataStorageRecord* record) {
  if (auto* object = dynamic_cast<const TElAWSS3DataStorageObject*>(record))
    return {object->BucketName, object->Key, {}};
  if (auto* params = dynamic_cast<const TElAWSS3BaseParams*>(record))
    return {params->Bucket, params->Key, params->ExtraHeaders};
  RaiseBadParameters();
}

// Reports progress and turns a cancel into the client's interruption error.
void Report(const TSBDataStorageProgressFunc& progress, TSBDataStorageOperation operation, std::int64_t total,
            std::int64_t current) {
  // With no callback nothing is reported, and no cancel can happen.
  if (!progress) return;
  // Starts false, so a callback that leaves the flag alone lets the operation go on.
  bool cancel = false;
  progress(operation, total, current, cancel);
  if (cancel) RaiseInterrupted();
}

// The answer's body goes to the caller's stream only while the status is a success; anything else
// (an error document, a redirect naming the bucket's region) goes to the client's own buffer, where
// it is parsed, and never into the caller's file. Moving and cutting apply to the caller's stream,
// so a repeated download starts it again.
class ResponseRouter : public Stream {
 public:
  ResponseRouter(TElHTTPSClient& client, Stream& success, Stream& failure)
      : client_(client), success_(success), failure_(failure) {}
  // The router only receives an answer; nothing is ever read back from it.
  std::size_t Read(void*, std::size_t) override { return 0; }
  // The destination is chosen on every write from the client's current status. For example, 206
  // writes to the caller's stream, while 301 or 404 writes to the client's buffer.
  std::size_t Write(const void* buffer, std::size_t count) override {
    const int status = client_.StatusCode();
    Stream& to = status >= 200 && status < 300 ? success_ : failure_;
    to.WriteBuffer(buffer, count);
    return count;
  }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override { return success_.Seek(offset, origin); }
  std::int64_t Size() override { return success_.Size(); }
  void SetSize(std::int64_t size) override { success_.SetSize(size); }

 private:
  TElHTTPSClient& client_;
  Stream& success_;
  Stream& failure_;
};

// What an error answer means for a repeat: the transient statuses and the service's own "busy"
// codes are worth another attempt, everything else is final.
FailureVerdict S3Verdict(const PipelineAnswer& answer) {
  // Starts from the default classification of the status and attaches the service's code and
  // message, so that a final error carries them.
  FailureVerdict verdict = DefaultVerdict(answer);
  const S3ServiceError service = S3Xml::ParseErrorDocument(answer.Body);
  verdict.Error = {service.code, service.message};
  // Only these three codes force a retry; any other code keeps the action DefaultVerdict chose.
  if (service.code == "SlowDown" || service.code == "InternalError" || service.code == "RequestTimeout")
    verdict.Action = FailureAction::Retry;
  return verdict;
}

// Hashes `count` bytes of `source` from its position (or up to its end when count is -1) and
// returns the bytes seen; the position moves past them.
std::int64_t HashRange(Stream& source, std::int64_t count, Hasher* sha256, Hasher* md5) {
  std::vector<char> block(kBlockSize);
  std::int64_t seen = 0;
  while (count < 0 || seen < count) {
    // For count 100000, the first read asks for 65536 bytes and the second for 34464, which ends
    // the loop.
    const std::size_t want =
        count < 0 ? block.size() : static_cast<std::size_t>(std::min<std::int64_t>(block.size(), count - seen));
    const std::size_t got = source.Read(block.data(), want);
    // A source that ends early stops the loop, so the returned count can be less than count.
    if (got == 0) break;
    if (sha256) sha256->Update(block.data(), got);
    if (md5) md5->Update(block.data(), got);
    seen += static_cast<std::int64_t>(got);
  }
  return seen;
}

// A stream counts as seekable when a zero-offset seek from its current place succeeds and it
// reports a non-negative size. A stream that throws EStreamError counts as not seekable; other
// exceptions pass through.
bool CanSeek(Stream& stream) {
  try {
    stream.Seek(0, SeekOrigin::Current);
    return stream.Size() >= 0;
  } catch (const EStreamError&) {
    return false;
  }
}

// For status 403, reason "Forbidden" and service code AccessDenied, the message is the head line,
// " (Forbidden)", and then "Error code:" and "Message:" lines. With no code and no message, only
// the head and reason remain.
std::string FormatStatusMessage(int status, const std::string& reason, const S3ServiceError& service) {
  char head[64];
  std::snprintf(head, sizeof head, "HTTP request failed with code %d", status);
  std::string message = std::string(head) + " (" + reason + ")";
  if (!service.code.empty() || !service.message.empty())
    message += "\r\nError code: " + service.code + "\r\nMessage: " + service.message;
  return message;
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------

void TElAWSS3DataStorageObject::Assign(const TElCustomDataStorageObject& source) {
  // The source must be an S3 object. The base fields are copied first, then the S3 ones.
  const auto* other = dynamic_cast<const TElAWSS3DataStorageObject*>(&source);
  // The check raises before anything is copied, so a mismatched source leaves this object
  // unchanged.
  if (!other) RaiseBadParameters();
  TElCustomDataStorageObject::Assign(source);
  BucketName = other->BucketName;
  Key = other->Key;
  LastModified = other->LastModified;
  ETag = other->ETag;
  Size = other->Size;
  StorageClass = other->StorageClass;
  OwnerID = other->OwnerID;
  OwnerDisplayName = other->OwnerDisplayName;
  ContentType = other->ContentType;
  ContentDisposition = other->ContentDisposition;
  ContentEncoding = other->ContentEncoding;
  UserMetadata = other->UserMetadata;
  SecurityMetadata = other->SecurityMetadata;
}

std::unique_ptr<TElCustomDataStorageObject> TElAWSS3DataStorageObject::Clone() const {
  // The copy gets the same owner, and Assign fills in every field.
  auto copy = std::make_unique<TElAWSS3DataStorageObject>(Owner());
  copy->Assign(*this);
  return copy;
}

// Returns the content MD5 that a read's ETag implies, or an empty string when encryption or the
// ETag's shape rules that out.
std::string ContentMD5FromETag(const TElAWSS3ObjectReadParams& read) {
  // Objects encrypted with a KMS key ("aws:kms", "aws:kms:dsse") or a customer's key carry an
  // ETag that is not the MD5 of their content; those encrypted with the service's key do.
  if (read.CustomerKeyEncryption || read.ServerSideEncryption.starts_with("aws:kms")) return {};
  return MD5FromETag(read.ETag);
}

// Accepts only an ETag that, after trimming and removing one pair of surrounding quotes, is
// exactly 32 hex digits. The result is lowercased. An ETag carrying a suffix such as "-3" fails
// the length check and gives an empty string.
std::string MD5FromETag(std::string_view etag) {
  etag = TrimWhitespace(etag);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  if (etag.size() != 32 ||
      !std::all_of(etag.begin(), etag.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return {};
  return LowerCase(etag);
}

// ---- requests -----------------------------------------------------------------------------------

struct TElAWSS3DataStorage::Request {
  // Each operation overrides only the fields it needs; the defaults describe a plain GET with no
  // body.
  std::string method = "GET";
  std::string bucket;
  std::string path;           // "" on a bucket, "/" on the service, the object path on an object
  std::string query;          // without "?"
  std::string subResource;    // signed with version 2, e.g. "?uploads"
  // Each entry is a complete "Name: value" line, sent and signed as given.
  std::vector<std::string> headers;
  std::string contentType;
  Stream* body = nullptr;     // sent from its position to its end
  std::string payloadHash;    // version 4; empty: the hash of an empty body
  Stream* target = nullptr;   // successful answer's body; null: the client's buffer
  bool idempotent = true;     // false: a failed attempt is not repeated
};

// The default region is set first, so regionID_ and baseURL_ have values before the endpoint
// configuration adjusts SSL, access type and signature version.
TElAWSS3DataStorage::TElAWSS3DataStorage() {
  SetRegion(TSBAWSS3Region::awsrDefault);
  UseSSL = S3Addressing::EndpointUsesSSL();
  if (S3Addressing::ConfiguredPathStyle()) BucketAccessType = TSBAWSS3BucketAccessType::awsbatVirtualPath;
  UseVersion4Signatures = S3Addressing::ConfiguredSignatureVersion() == 4;
}

TElAWSS3DataStorage::~TElAWSS3DataStorage() = default;

// Keeps only the host part of url. region_ and regionID_ stay as they were.
void TElAWSS3DataStorage::SetBaseURL(std::string_view url) { baseURL_ = S3Addressing::HostOnly(url); }

void TElAWSS3DataStorage::SetRegion(TSBAWSS3Region region) {
  region_ = region;
  // A custom region keeps regionID_ and baseURL_ as they are, so a host set earlier by SetBaseURL
  // survives. Any other region overwrites both of them.
  if (region == TSBAWSS3Region::awsrCustom) return;
  regionID_ = S3Addressing::RegionID(region);
  baseURL_ = S3Addressing::RegionHost(region);
}

void TElAWSS3DataStorage::SwitchRegion(const std::string& regionId) {
  // An ID that names no known region becomes awsrCustom, but the ID and its host are still taken
  // from regionId.
  region_ = S3Addressing::RegionFromID(regionId).value_or(TSBAWSS3Region::awsrCustom);
  regionID_ = regionId;
  baseURL_ = S3Addressing::RegionHostForID(regionId);
}

// Returns the body of the last Send: a listing, an error document or a copy result.
std::string TElAWSS3DataStorage::LastResponseBody() const { return buffer_.ToString(); }

std::string TElAWSS3DataStorage::ObjectPath(const std::string& key) const {
  // Version 2 signs the path as sent while servers differ on whether an encoded "/" (%2F) is
  // decoded first; a path that keeps "/" reads the same either way.
  if (!UseVersion4Signatures && UseURLEncoding) {
    std::string_view rest = key;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // A leading "/" in the key is removed before one is added, so "/a/b" and "a/b" give the same
    // path.
    return "/" + PercentEncodePath(rest);
  }
  return S3Addressing::ObjectKeyPath(key, UseURLEncoding);
}

// Sends one request through the pipeline and returns the final HTTP status, leaving status checks
// to the caller. Missing client, a protocol other than REST, an auth type other than access key,
// or a version-4 hash other than SHA-256 raise before anything is sent.
int TElAWSS3DataStorage::Send(Request& request) {
  if (!HTTPClient) throw EElAWSS3Error(M::HTTPClientNotFound, C::HTTPClientNotFound);
  if (Protocol != TSBAWSS3Protocol::awspREST || AuthType != TSBAWSS3AuthType::awsaAccessKey)
    throw EElAWSS3DataStorageError(M::UnsupportedOperation, C::UnsupportedOperation);
  const bool v4 = UseVersion4Signatures;
  if (v4 && Version4SignatureHashAlgorithm != DigestAlgorithm::SHA256) throw EElAWSS3Error(M::UnsupportedHashAlgorithm);

  TElHTTPSClient& http = *HTTPClient;
  // The client itself follows up to three redirects.
  http.MaxRedirections = 3;
  http.HTTPVersion = THTTPVersion::hvHTTP11;
  if (v4) http.KeepAlivePolicy = TSBHTTPKeepAlivePolicy::kapPreferKeepAlive;
  // Cleared here so that the finalizer gathers only this answer's x-amz- headers.
  awsHeaders_.clear();

  PipelineRequest send;
  send.Method = request.method;
  send.Url = S3Addressing::BuildURL(UseSSL, baseURL_, BucketAccessType, request.bucket, request.path, request.query);
  send.ContentType = request.contentType;
  send.Body = request.body;
  send.Idempotent = request.idempotent;
  std::optional<ResponseRouter> router;
  // The router exists only when the caller gives a target; it lives in this frame for as long as
  // the pipeline uses it.
  if (request.target) send.Output = &router.emplace(http, *request.target, buffer_);
  // An empty payloadHash stands for an empty body, such as a GET or DELETE, so the hash of an
  // empty string is used.
  const std::string payloadHash = request.payloadHash.empty() ? Sha256Hex("") : request.payloadHash;
  // Version 4 also sends the payload hash as a header, next to the one the signature covers.
  if (v4) send.Headers.push_back("x-amz-content-sha256: " + payloadHash);
  send.Headers.insert(send.Headers.end(), request.headers.begin(), request.headers.end());
  // Added before signing, so the signer sees the token among the headers.
  if (!SecurityToken.empty()) send.Headers.push_back("x-amz-security-token: " + SecurityToken);

  std::string v2Resource;
  if (!v4) {
    const bool virtualHost =
        !request.bucket.empty() && S3Addressing::UsesVirtualHost(BucketAccessType, baseURL_, request.bucket);
    // Examples of the version-2 resource: no bucket with an empty path gives "/". Bucket "b" with
    // path "/k" gives "/b/k". Bucket "b" on a virtual host with an empty path gives "/b/". Without
    // a virtual host it gives "/b". A subResource such as "?uploads" is then appended.
    if (request.bucket.empty())
      v2Resource = request.path.empty() ? "/" : request.path;
    else
      v2Resource = "/" + request.bucket + (virtualHost && request.path.empty() ? "/" : request.path);
    v2Resource += request.subResource;
  }

  RequestPipeline pipeline(http);
  // Lets the service's busy codes trigger another attempt.
  pipeline.Classify = S3Verdict;
  // Every attempt carries its own date, and its signature covers that date.
  pipeline.Sign = [&](TElHTTPPreparedRequest& prepared) {
    // Date lines from an earlier attempt are removed first, so a repeat never carries two dates.
    std::erase_if(prepared.Headers, [](const std::string& line) {
      return StartsWithIgnoreCase(line, "x-amz-date:") || StartsWithIgnoreCase(line, "Date:");
    });
    const auto now = std::chrono::system_clock::now();
    prepared.Headers.push_back("Date: " + FormatHttpDate(now));
    if (v4) {
      prepared.Headers.push_back("x-amz-date: " + FormatIso8601Basic(now));
      // The version-4 path returns before the OnBeforeRequestSigning hook; the hook is only called
      // for version-2 signing.
      S3SignatureV4Request toSign{prepared.Method, prepared.RequestUri, prepared.Headers, payloadHash, UseURLEncoding};
      prepared.Headers.push_back("Authorization: " +
                                 S3SignatureV4::Sign(toSign, KeyID, AccessKey, regionID_).authorization);
      return;
    }
    // With x-amz-date the Date line of the version-2 string to sign stays empty.
    prepared.Headers.push_back("x-amz-date: " + FormatHttpDate(now));
    if (OnBeforeRequestSigning) OnBeforeRequestSigning(*this, http);
    S3SignatureV2Request toSign;
    toSign.method = prepared.Method;
    // Content-Type and Content-MD5 are read from the prepared headers, so a Content-MD5 added by
    // WriteSingle is part of the signed string.
    toSign.contentType = HeaderOf(prepared.Headers, "Content-Type");
    toSign.contentMD5 = HeaderOf(prepared.Headers, "Content-MD5");
    toSign.headers = prepared.Headers;
    toSign.resource = v2Resource;
    prepared.Headers.push_back("Authorization: " + S3SignatureV2::Authorization(KeyID, AccessKey, toSign));
  };

  // Cleared before sending, so nothing from an earlier answer can be parsed as this one.
  buffer_.Clear();
  // Runs whether Send returns or throws: it rewinds buffer_, collects this answer's x-amz- headers
  // and closes the connection. A Close that throws is ignored, because a throw from a destructor
  // during unwinding would end the program.
  struct Finalizer {
    TElAWSS3DataStorage& self;
    TElHTTPSClient& http;
    ~Finalizer() {
      self.buffer_.SetPosition(0);
      for (const auto& line : http.ResponseHeaders())
        if (StartsWithIgnoreCase(line, "x-amz-")) self.awsHeaders_.push_back(line);
      try {
        http.Close();
      } catch (...) {
      }
    }
  } finalizer{*this, http};

  try {
    const PipelineResult result = pipeline.Send(send);
    // Listings and error documents are read from the client's own buffer.
    buffer_.WriteString(result.Answer.Body);
    return result.Answer.Status;
  } catch (const EElDataStorageError& error) {
    // An interruption surfacing from the pipeline is raised again as this client's own
    // interruption error. Every other storage error passes through unchanged.
    if (error.ErrorCode() == C::Interrupted) RaiseInterrupted();
    throw;
  }
}

// Builds the error from the answer in buffer_, so it must run before another Send. The thrown
// error carries C::HTTPRequestFailed, the status as its supplementary code, and the parsed service
// error with a region taken from x-amz-bucket-region when the document names none.
void TElAWSS3DataStorage::RaiseServerError(int status) {
  S3ServiceError service = S3Xml::ParseErrorDocument(buffer_.ToString());
  buffer_.SetPosition(0);
  if (service.region.empty() && HTTPClient) service.region = HTTPClient->ResponseHeader("x-amz-bucket-region");
  const std::string reason = HTTPClient ? HTTPClient->ReasonPhrase() : std::string();
  std::string message = FormatStatusMessage(status, reason, service);
  throw EElAWSS3DataStorageError(message, C::HTTPRequestFailed, status, std::move(service));
}

// ---- buckets ------------------------------------------------------------------------------------

void TElAWSS3DataStorage::ListBuckets(std::vector<std::string>& names) {
  Request request;
  // A "/" path with no bucket addresses the service itself.
  request.path = "/";
  const int status = Send(request);
  if (status != 200) RaiseServerError(status);
  const S3BucketListing listing = S3Xml::ParseListAllMyBucketsResult(buffer_.ToString());
  // buckets_ is replaced with this listing, while names is only appended to and never cleared.
  buckets_.clear();
  for (const auto& bucket : listing.buckets) {
    names.push_back(bucket.name);
    buckets_.push_back({bucket.name, bucket.creationDate});
  }
}

int TElAWSS3DataStorage::SendBucketProbe(const std::string& bucket) {
  Request request;
  request.bucket = bucket;
  // A listing of at most one key keeps the probe's answer small; "%2F" is the percent-encoded "/".
  request.query = "prefix=&delimiter=%2F&max-keys=1";
  return Send(request);
}

bool TElAWSS3DataStorage::BucketExists(const std::string& bucket) {
  const int status = SendBucketProbe(bucket);
  // 200 means the bucket exists and 404 means it does not. Any other status, such as 403 or a
  // redirect, raises.
  if (status == 200) return true;
  if (status == 404) return false;
  RaiseServerError(status);
}

TElAWSS3DataStorageBucket TElAWSS3DataStorage::AcquireBucket(const std::string& bucket) {
  if (!BucketExists(bucket)) throw EElAWSS3DataStorageError(M::BucketDoesNotExist, C::BucketDoesNotExist);
  // The creation date is unknown here and is left default.
  return {bucket, {}};
}

std::string TElAWSS3DataStorage::DiscoverBucketRegion(const std::string& bucket) {
  const int status = SendBucketProbe(bucket);
  if (status == 200) {
    const std::string named = HTTPClient->ResponseHeader("x-amz-bucket-region");
    // A 200 answer without the header means the bucket lives in the region the client already
    // uses.
    return named.empty() ? regionID_ : named;
  }
  if (status == 404) throw EElAWSS3DataStorageError(M::BucketDoesNotExist, C::BucketDoesNotExist);
  try {
    RaiseServerError(status);
  } catch (const EElAWSS3DataStorageError& error) {
    // A redirect or region error that names a region is answered with that region rather than
    // raised.
    if (!error.Region().empty()) return error.Region();
    throw;
  }
}

TElAWSS3DataStorageBucket TElAWSS3DataStorage::CreateBucket(const std::string& bucket, const std::string& location,
                                                           const std::string& acl) {
  // Liberal naming is allowed only when Options has awsoptLiberalBucketNaming.
  S3Addressing::ValidateBucketName(bucket, (Options & awsoptLiberalBucketNaming) != 0);
  const std::string region = location.empty() ? regionID_ : location;
  // The request goes to the new bucket's region, whatever region the client works in.
  struct RegionKeeper {
    TElAWSS3DataStorage& self;
    // These default member initializers read self, which is declared first. They therefore capture
    // the region before SwitchRegion below, and the destructor puts it back on return or throw.
    TSBAWSS3Region region = self.region_;
    std::string id = self.regionID_, host = self.baseURL_;
    ~RegionKeeper() {
      self.region_ = region;
      self.regionID_ = std::move(id);
      self.baseURL_ = std::move(host);
    }
  } keep{*this};
  if (region != regionID_) SwitchRegion(region);

  Request request;
  request.method = "PUT";
  request.bucket = bucket;
  if (!acl.empty()) request.headers.push_back("x-amz-acl: " + acl);
  MemoryStream body;
  // us-east-1 takes no body. Any other region sends a LocationConstraint; for "eu-west-1" the XML
  // names "eu-west-1".
  if (region != "us-east-1") {
    const std::string xml = "<CreateBucketConfiguration><LocationConstraint>" + region +
                            "</LocationConstraint></CreateBucketConfiguration>";
    body.WriteString(xml);
    body.SetPosition(0);
    // The hash covers exactly the XML sent, so a version-4 signature matches the body.
    request.payloadHash = Sha256Hex(xml);
  }
  request.body = &body;
  const int status = Send(request);
  if (status != 200) RaiseServerError(status);
  // The creation date comes from the local clock, not from the service.
  return {bucket, std::chrono::system_clock::now()};
}

void TElAWSS3DataStorage::DeleteBucket(const std::string& bucket) {
  Request request;
  request.method = "DELETE";
  request.bucket = bucket;
  const int status = Send(request);
  // Only 204 counts as success here.
  if (status != 204) RaiseServerError(status);
}

// ---- listing ------------------------------------------------------------------------------------

void TElAWSS3DataStorage::List(const std::string& bucket, TElDataStorageObjectList& objects,
                               const std::vector<std::string>& headers, std::vector<std::string>* prefixes,
                               int maximum, const std::string& delimiter, const std::string& prefix) {
  TElAWSS3ObjectListParams params;
  params.Bucket = bucket;
  params.ExtraHeaders = headers;
  params.Prefixes = prefixes;
  params.MaxKeys = maximum;
  params.Delimiter = delimiter;
  params.Prefix = prefix;
  params.ListAll = true;
  // Delegates to DSList, which fills objects and, when prefixes is not null, the common prefixes.
  DSList(&params, objects);
}

// Pages through the bucket listing, adding one object per listed key to target. When MaxKeys is
// positive, only one page is fetched.
void TElAWSS3DataStorage::DSList(DataStorageRecord* record, TElDataStorageObjectList& target) {
  auto* params = dynamic_cast<TElAWSS3ObjectListParams*>(record);
  if (!params) RaiseBadParameters();
  DoOperationStart(TSBDataStorageOperation::dsoList);

  std::string marker = params->Marker;
  for (;;) {
    std::string query;
    auto add = [&query](const std::string& part) { query += (query.empty() ? "" : "&") + part; };
    // Prefix and delimiter are sent, even empty, whenever any paging parameter is present. With
    // MaxKeys 50 and nothing else the query is "prefix=&delimiter=&max-keys=50"; with no
    // parameters it stays empty.
    if (!params->Prefix.empty() || !params->Delimiter.empty() || !marker.empty() || params->MaxKeys > 0) {
      add("prefix=" + PercentEncode(params->Prefix));
      add("delimiter=" + PercentEncode(params->Delimiter));
    }
    if (!marker.empty()) add("marker=" + PercentEncode(marker));
    if (params->MaxKeys > 0) add("max-keys=" + std::to_string(params->MaxKeys));

    Request request;
    request.bucket = params->Bucket;
    request.query = query;
    request.headers = params->ExtraHeaders;
    const int status = Send(request);
    if (status != 200) RaiseServerError(status);
    const S3ListPage page = S3Xml::ParseListBucketResult(buffer_.ToString());

    for (const auto& listed : page.objects) {
      std::unique_ptr<TElAWSS3DataStorageObject> object;
      // The page is already parsed, so the per-key info requests made here can overwrite buffer_
      // without harm. They cost one extra request per key.
      if (Options & awsoptDetailedList) {
        object = AcquireObject(params->Bucket, listed.key);
      } else {
        object = std::make_unique<TElAWSS3DataStorageObject>(this);
        object->BucketName = params->Bucket;
        object->Key = listed.key;
        object->ObjectID = listed.key;
        object->LastModified = listed.lastModified;
        object->ETag = listed.etag;
        object->Size = listed.size;
        object->StorageClass = listed.storageClass;
        object->OwnerID = listed.ownerID;
        object->OwnerDisplayName = listed.ownerDisplayName;
      }
      target.Add(std::move(object));
    }
    if (params->Prefixes)
      params->Prefixes->insert(params->Prefixes->end(), page.prefixes.begin(), page.prefixes.end());
    // Called once per page, after that page's objects and prefixes have been added.
    if (params->OnPage) params->OnPage();

    if (params->MaxKeys > 0 || !page.isTruncated) break;
    // Without NextMarker the page's last key continues the listing. A page that names no way on
    // (or the same marker again) ends it rather than asking for the same page forever.
    std::string next = !page.nextMarker.empty() ? page.nextMarker
                       : page.objects.empty()   ? std::string()
                                                : page.objects.back().key;
    // For example, if marker is "a/k9" and the page again ends at "a/k9", the loop stops instead
    // of asking for that page again.
    if (next.empty() || next == marker) break;
    marker = std::move(next);
  }
  DoOperationFinish(TSBDataStorageOperation::dsoList);
}

// ---- object information -------------------------------------------------------------------------

void TElAWSS3DataStorage::ParseObjectInfo(TElAWSS3DataStorageObject& object, bool ranged) {
  TElHTTPSClient& http = *HTTPClient;
  object.UserMetadata.clear();
  object.SecurityMetadata.clear();
  object.IsProtected = false;
  for (const auto& line : awsHeaders_) {
    if (!StartsWithIgnoreCase(line, "x-amz-meta-")) continue;
    const auto colon = line.find(':');
    // 11 is the length of "x-amz-meta-". "x-amz-meta-color: blue" becomes the entry "color=blue";
    // a line without a colon gives an entry with an empty value.
    const std::string name(
        TrimWhitespace(line.substr(11, colon == std::string::npos ? std::string::npos : colon - 11)));
    const std::string value(colon == std::string::npos ? std::string_view() : TrimWhitespace(line.substr(colon + 1)));
    object.UserMetadata.push_back(name + "=" + value);
    // The security entry is Base64-decoded; a value that does not decode is kept as its raw bytes.
    // In both cases the object is marked protected.
    if (name == SecMetadataID) {
      try {
        object.SecurityMetadata = ToBytes(Base64Decode(value));
      } catch (const std::exception&) {
        object.SecurityMetadata = ToBytes(value);
      }
      object.IsProtected = true;
    }
  }
  // A one-byte ranged answer has a Content-Length of 1, so the full size comes from after the "/".
  // "bytes 0-0/12345" gives 12345; a missing "/" or a non-number such as "*" leaves -1.
  if (ranged) {
    // "Content-Range: bytes 0-0/12345"
    const std::string range = http.ResponseHeader("Content-Range");
    const auto slash = range.rfind('/');
    object.Size = -1;
    if (slash != std::string::npos) {
      try {
        object.Size = std::stoll(range.substr(slash + 1));
      } catch (const std::exception&) {
      }
    }
  } else {
    // A HEAD answer or a full body gives the object size in Content-Length.
    object.Size = http.ContentLength();
  }
  object.ContentType = http.ResponseHeader("Content-Type");
  object.ContentEncoding = http.ResponseHeader("Content-Encoding");
  object.ContentDisposition = http.ResponseHeader("Content-Disposition");
  object.ETag = http.ResponseHeader("ETag");
  object.StorageClass = http.ResponseHeader("x-amz-storage-class");
  // A missing or unreadable Last-Modified gives the default TimePoint.
  object.LastModified = ParseHttpDate(http.ResponseHeader("Last-Modified")).value_or(TimePoint{});
}

// Fetches headers only: a HEAD request when awsoptUseHeadRequests is set, otherwise a GET for the
// first byte.
void TElAWSS3DataStorage::GetObjectInfo(TElAWSS3DataStorageObject& object) {
  Request request;
  request.bucket = object.BucketName;
  request.path = ObjectPath(object.Key);
  const bool head = (Options & awsoptUseHeadRequests) != 0;
  if (head) {
    request.method = "HEAD";
  } else {
    request.headers.push_back("Range: bytes=0-0");
  }
  const int status = Send(request);
  // 416 is accepted because a zero-length object cannot satisfy bytes=0-0. The answer is then
  // parsed as unranged and the size taken from Content-Length.
  if (status != 200 && status != 206 && status != 416) RaiseServerError(status);
  ParseObjectInfo(object, !head && status == 206);
}

// Unlike AcquireObject, any failure from the info request reaches the caller.
std::unique_ptr<TElAWSS3DataStorageObject> TElAWSS3DataStorage::AcquireObjectOrThrow(const std::string& bucket,
                                                                                   const std::string& key) {
  auto object = std::make_unique<TElAWSS3DataStorageObject>(this);
  object->BucketName = bucket;
  object->Key = key;
  object->ObjectID = key;
  GetObjectInfo(*object);
  return object;
}

std::unique_ptr<TElAWSS3DataStorageObject> TElAWSS3DataStorage::AcquireObject(const std::string& bucket,
                                                                            const std::string& key) {
  TElAWSS3BaseParams params;
  params.Bucket = bucket;
  params.Key = key;
  auto object = DSAcquireObject(&params);
  // DSAcquireObject always creates a TElAWSS3DataStorageObject, so the downcast matches the
  // created type.
  return std::unique_ptr<TElAWSS3DataStorageObject>(static_cast<TElAWSS3DataStorageObject*>(object.release()));
}

std::unique_ptr<TElCustomDataStorageObject> TElAWSS3DataStorage::DSAcquireObject(DataStorageRecord* record) {
  auto* params = dynamic_cast<TElAWSS3BaseParams*>(record);
  if (!params) RaiseBadParameters();
  DoOperationStart(TSBDataStorageOperation::dsoReadInfo);
  auto object = std::make_unique<TElAWSS3DataStorageObject>(this);
  object->BucketName = params->Bucket;
  object->Key = params->Key;
  object->ObjectID = params->Key;
  try {
    GetObjectInfo(*object);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    // The record comes back with an unknown size and time.
    StorageLog()->debug("S3 object information of {}/{} failed: {}", params->Bucket, params->Key, error.what());
    object->Size = -1;
    object->LastModified = TimePoint{};
  }
  DoOperationFinish(TSBDataStorageOperation::dsoReadInfo);
  return object;
}

bool TElAWSS3DataStorage::ObjectExists(const std::string& bucket, const std::string& key) {
  try {
    AcquireObjectOrThrow(bucket, key);
    return true;
  } catch (const EElAWSS3DataStorageError& error) {
    // Only an HTTP 404 means the object is absent. A 403 or any other failure is raised again.
    if (error.ErrorCode() == C::HTTPRequestFailed && error.SupplementaryCode() == 404) return false;
    throw;
  }
}

// Returns false on any failure other than allocation, leaving metadata untouched. For a read
// record, the object's size is also stored in ObjectSize.
bool TElAWSS3DataStorage::DSGetSecMetadata(DataStorageRecord* record, ByteArray& metadata) {
  const ObjectAddress where = AddressOf(record);
  DoOperationStart(TSBDataStorageOperation::dsoReadInfo);
  try {
    const auto object = AcquireObjectOrThrow(where.bucket, where.key);
    metadata = object->SecurityMetadata;
    if (auto* read = dynamic_cast<TElAWSS3ObjectReadParams*>(record)) read->ObjectSize = object->Size;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    StorageLog()->debug("S3 object information of {}/{} failed: {}", where.bucket, where.key, error.what());
    return false;
  }
  DoOperationFinish(TSBDataStorageOperation::dsoReadInfo);
  return true;
}

void TElAWSS3DataStorage::DSSetSecMetadata(DataStorageRecord*, const ByteArray&) {
  // Security metadata can only be written together with the object in DSRawWriteObject.
  throw EElAWSS3DataStorageError(M::UnsupportedOperation, C::UnsupportedOperation);
}

// Reports every feature as unsupported.
bool TElAWSS3DataStorage::DSIsFeatureSupported(int) { return false; }

// ---- reading ------------------------------------------------------------------------------------

void TElAWSS3DataStorage::ReadObject(const std::string& bucket, const std::string& key, Stream& target) {
  TElAWSS3ObjectReadParams params;
  ReadObject(bucket, key, target, params);
}

void TElAWSS3DataStorage::ReadObject(const std::string& bucket, const std::string& key, Stream& target,
                                     TElAWSS3ObjectReadParams& received) {
  received.Bucket = bucket;
  received.Key = key;
  InternalReadObject(target, &received);
}

void TElAWSS3DataStorage::ReadBlock(const std::string& bucket, const std::string& key, Stream& target,
                                    std::int64_t offset, std::int64_t length) {
  TElAWSS3ObjectReadParams params;
  params.Bucket = bucket;
  params.Key = key;
  // Uses the storage's own progress function. A negative offset reads the whole object, and a
  // negative length reads from offset to the end.
  DSRawReadBlock(target, ProgressFunc(), &params, offset, length);
}

void TElAWSS3DataStorage::DSRawReadObject(Stream& target, DataStorageRecord* params,
                                          const TSBDataStorageProgressFunc& progress) {
  DSRawReadBlock(target, progress, params, -1, -1);
}

void TElAWSS3DataStorage::DSRawReadUnprotectedObject(Stream& target, DataStorageRecord* params,
                                                     const TSBDataStorageProgressFunc& progress) {
  try {
    ReadRange(target, progress, params, -1, -1, true);
  } catch (const EElAWSS3DataStorageError& error) {
    // A 404 is turned into the generic "object does not exist" error; every other failure keeps
    // its S3 form.
    if (error.ErrorCode() == C::HTTPRequestFailed && error.SupplementaryCode() == 404)
      throw EElDataStorageError(DataStorageMessages::ObjectDoesNotExist);
    throw;
  }
}

void TElAWSS3DataStorage::DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress,
                                         DataStorageRecord* record, std::int64_t offset, std::int64_t length) {
  ReadRange(target, progress, record, offset, length, false);
}

// Downloads the object, or a range of it, into target while reporting progress. When record is a
// read record, the answer's content headers are copied into it. With refuseProtected, an object
// carrying security metadata is refused.
void TElAWSS3DataStorage::ReadRange(Stream& target, const TSBDataStorageProgressFunc& progress,
                                    DataStorageRecord* record, std::int64_t offset, std::int64_t length,
                                    bool refuseProtected) {
  auto* readParams = dynamic_cast<TElAWSS3ObjectReadParams*>(record);
  // A record that is not an S3 object or parameter record raises before the operation starts.
  const auto [bucket, key, extra] = AddressOf(record);
  DoOperationStart(TSBDataStorageOperation::dsoRead);

  Request request;
  request.bucket = bucket;
  request.path = ObjectPath(key);
  request.headers = extra;
  if (offset >= 0) {
    std::string range = "Range: bytes=" + std::to_string(offset) + "-";
    // The end is inclusive: offset 100 with length 50 gives "bytes=100-149", and offset 100 with
    // length -1 gives "bytes=100-".
    if (length >= 0) range += std::to_string(offset + length - 1);
    request.headers.push_back(range);
  }
  if (readParams) {
    // At most one condition header is sent; any other kind adds none.
    switch (readParams->ConditionKind) {
      case TElAWSS3ObjectReadParams::IfModifiedSince:
        request.headers.push_back("If-Modified-Since: " + FormatHttpDate(readParams->ConditionDate));
        break;
      case TElAWSS3ObjectReadParams::IfUnmodifiedSince:
        request.headers.push_back("If-Unmodified-Since: " + FormatHttpDate(readParams->ConditionDate));
        break;
      case TElAWSS3ObjectReadParams::IfMatch:
        request.headers.push_back("If-Match: " + readParams->ConditionETag);
        break;
      case TElAWSS3ObjectReadParams::IfNoneMatch:
        request.headers.push_back("If-None-Match: " + readParams->ConditionETag);
        break;
      default:
        break;
    }
  }

  // Total unknown until the answer's headers are in.
  Report(progress, TSBDataStorageOperation::dsoRead, 0, 0);
  TElHTTPSClient* http = HTTPClient;
  // A repeated download starts the target again from here, and its count with it.
  std::optional<std::int64_t> targetStart;
  try {
    // A target without a position leaves targetStart empty, and progress then uses the written
    // byte count.
    targetStart = target.Position();
  } catch (const EStreamError&) {
  }
  ProgressStream counted(
      target, nullptr, [&](std::int64_t written) {
        // Counting from targetStart follows the target's position, so a repeat that rewinds the
        // target restarts the count.
        const std::int64_t done = targetStart ? target.Position() - *targetStart : written;
        // An unknown Content-Length makes the bytes done so far serve as the total.
        const std::int64_t total = http ? http->ContentLength() : -1;
        Report(progress, TSBDataStorageOperation::dsoRead, total >= 0 ? total : done, done);
      });
  const std::string securityHeader = "x-amz-meta-" + SecMetadataID;
  GatedStream gate(counted, [&]() -> std::int64_t {
    // Security metadata marks a protected object; this system has no security handler to read it.
    if (refuseProtected && http && http->HasResponseHeader(securityHeader))
      throw EElDataStorageError(DataStorageMessages::SecurityHandlerFailure);
    return -1;
  });
  request.target = &gate;
  const int status = Send(request);
  // Any other status means buffer_ holds an error document, which RaiseServerError reads.
  if (status != 200 && status != 206) RaiseServerError(status);
  gate.Open();
  // An empty body produces no writes, so this sends one more 0-of-0 report.
  if (counted.BytesWritten() == 0) Report(progress, TSBDataStorageOperation::dsoRead, 0, 0);

  if (readParams) {
    TElAWSS3DataStorageObject info(this);
    // Parsed as unranged, so ContentLength is the length of this answer, which for a ranged read
    // is the range and not the whole object.
    ParseObjectInfo(info, false);
    readParams->ContentType = info.ContentType;
    readParams->ContentDisposition = info.ContentDisposition;
    readParams->ContentEncoding = info.ContentEncoding;
    readParams->ETag = info.ETag;
    readParams->UserMetadata = info.UserMetadata;
    readParams->ContentLength = info.Size;
    // These two encryption headers are what ContentMD5FromETag later checks.
    readParams->ServerSideEncryption = HTTPClient->ResponseHeader("x-amz-server-side-encryption");
    readParams->CustomerKeyEncryption =
        !HTTPClient->ResponseHeader("x-amz-server-side-encryption-customer-algorithm").empty();
  }
  DoOperationFinish(TSBDataStorageOperation::dsoRead);
}

// ---- writing ------------------------------------------------------------------------------------

std::string TElAWSS3DataStorage::WriteObject(const std::string& bucket, const std::string& key,
                                             const std::vector<std::string>& metadata, Stream& source) {
  // Returns params.ETag as the write leaves it.
  TElAWSS3ObjectWriteParams params;
  params.Bucket = bucket;
  params.Key = key;
  params.UserMetadata = metadata;
  InternalWriteObject(source, &params);
  return params.ETag;
}

// Accepts a write record, an S3 object or a base parameter record. The last two are converted to a
// write record, and each keeps only the fields it carries.
void TElAWSS3DataStorage::DSRawWriteObject(Stream& source, const ByteArray& securityMetadata,
                                           const TSBDataStorageProgressFunc& progress, DataStorageRecord* record) {
  TElAWSS3ObjectWriteParams* params = dynamic_cast<TElAWSS3ObjectWriteParams*>(record);
  TElAWSS3ObjectWriteParams converted;
  if (!params) {
    if (auto* object = dynamic_cast<TElAWSS3DataStorageObject*>(record)) {
      converted.Bucket = object->BucketName;
      converted.Key = object->Key;
      converted.ContentType = object->ContentType;
      converted.UserMetadata = object->UserMetadata;
    } else if (auto* base = dynamic_cast<TElAWSS3BaseParams*>(record)) {
      converted.Bucket = base->Bucket;
      converted.Key = base->Key;
      converted.ExtraHeaders = base->ExtraHeaders;
    } else {
      RaiseBadParameters();
    }
    params = &converted;
  }
  DoOperationStart(TSBDataStorageOperation::dsoWrite);
  // The CRC check is only allowed together with PassthroughMode; otherwise the write is refused.
  if (UseCRCCheck && !PassthroughMode)
    throw EElAWSS3DataStorageError(M::CRCCheckNeedsPassthrough, C::CRCCheckNeedsPassthrough);
  if (!securityMetadata.empty() && EmbeddedMetadataMode())
    throw EElAWSS3DataStorageError(M::ExternalMetadataInEmbeddedMode, C::EmbeddedMetadataMode);
  S3Addressing::ValidateKeyName(params->Key);

  std::vector<std::string> headers = params->ExtraHeaders;
  if (!params->ContentDisposition.empty()) headers.push_back("Content-Disposition: " + params->ContentDisposition);
  if (!params->ContentEncoding.empty()) headers.push_back("Content-Encoding: " + params->ContentEncoding);
  if (!params->StorageClass.empty()) headers.push_back("x-amz-storage-class: " + params->StorageClass);
  if (!params->ACL.empty()) headers.push_back("x-amz-acl: " + params->ACL);
  if (!securityMetadata.empty())
    headers.push_back("x-amz-meta-" + SecMetadataID + ": " + Base64Encode(ToString(securityMetadata)));
  // Each "name=value" entry becomes an x-amz-meta- header, and an entry without "=" gives an empty
  // value. For example, "owner=ops" becomes "x-amz-meta-owner: ops".
  for (const auto& entry : params->UserMetadata) {
    const auto eq = entry.find('=');
    headers.push_back("x-amz-meta-" + entry.substr(0, eq) + ": " +
                      (eq == std::string::npos ? std::string() : entry.substr(eq + 1)));
  }

  // Size is measured from the current position to the end and clamped at 0; a source at position
  // 200 of 1000 gives 800. A source that cannot report size or position leaves -1, meaning
  // unknown.
  std::int64_t size = -1;
  try {
    const std::int64_t total = source.Size();
    if (total >= 0) size = std::max<std::int64_t>(0, total - source.Position());
  } catch (const EStreamError&) {
  }

  // A known size below the threshold goes as one PUT. An unknown size, or one at or above the
  // threshold, uses a multipart upload.
  if (size >= 0 && size < MultipartUploadThreshold)
    WriteSingle(source, size, *params, headers, progress);
  else
    WriteMultipart(source, *params, headers, progress);
  DoOperationFinish(TSBDataStorageOperation::dsoWrite);
}

void TElAWSS3DataStorage::WriteSingle(Stream& source, std::int64_t size, TElAWSS3ObjectWriteParams& params,
                                      const std::vector<std::string>& headers,
                                      const TSBDataStorageProgressFunc& progress) {
  // The source is streamed, never held in memory: a first pass computes the digests the
  // request carries, then the content is sent from the same place. A source that cannot seek is
  // copied to a temporary file first.
  std::unique_ptr<SpoolFile> spool;
  Stream* from = &source;
  if (!CanSeek(source)) {
    spool = std::make_unique<SpoolFile>();
    // Copies size bytes, which is known here because WriteSingle is only called with a
    // non-negative size.
    spool->Stream().CopyFrom(source, size, kBlockSize);
    spool->Stream().SetPosition(0);
    from = &spool->Stream();
  }
  const std::int64_t start = from->Position();

  Request request;
  request.method = "PUT";
  request.bucket = params.Bucket;
  request.path = ObjectPath(params.Key);
  request.headers = headers;
  request.contentType = params.ContentType;
  // The digest pass runs only when a version-4 payload hash or a Content-MD5 is needed; otherwise
  // the content is read just once.
  if (UseVersion4Signatures || UseCRCCheck) {
    Hasher sha256(DigestAlgorithm::SHA256), md5(DigestAlgorithm::MD5);
    HashRange(*from, size, UseVersion4Signatures ? &sha256 : nullptr, UseCRCCheck ? &md5 : nullptr);
    // The digest pass read the content, so the position goes back to start before sending.
    from->SetPosition(start);
    if (UseVersion4Signatures) request.payloadHash = ToHex(sha256.Final());
    // The header carries the Base64 form of the raw MD5 digest.
    if (UseCRCCheck) request.headers.push_back("Content-MD5: " + Base64Encode(ToString(md5.Final())));
  }

  // Limits the body to size bytes from start, so nothing past the measured content is sent.
  RangeStream part(*from, start, size);
  // Counted by position, so a repeated request counts from its first byte again.
  ProgressStream counted(
      part, [&](std::int64_t) { Report(progress, TSBDataStorageOperation::dsoWrite, size, part.Position()); },
      nullptr);
  request.body = &counted;
  const int status = Send(request);
  if (status != 200) RaiseServerError(status);
  // The ETag is the answer's header, kept as sent, including any quotes.
  params.ETag = HTTPClient->ResponseHeader("ETag");
  // A final report that the whole size was written, also sent when size is 0.
  Report(progress, TSBDataStorageOperation::dsoWrite, size, size);
}

// One multipart upload as a chunked-upload session: the chunks are the parts, numbered from 1.
class TElAWSS3DataStorage::MultipartSession final : public ChunkedUploadSession {
 public:
  // The session keeps references to s3, params and headers, so those must outlive it. The object
  // path is computed once and used for every request.
  MultipartSession(TElAWSS3DataStorage& s3, TElAWSS3ObjectWriteParams& params, const std::vector<std::string>& headers)
      : s3_(s3), params_(params), headers_(headers), path_(s3.ObjectPath(params.Key)) {}

  ChunkSizeRule ChunkSizes() const override {
    // Content of unknown size starts with the configured part size and lets it grow, so that the
    // part limit still reaches the service's largest object.
    ChunkSizeRule rule;
    rule.Size = [configured = s3_.MultipartUploadPartSize, maxParts = s3_.MultipartMaxPartCount](
                    std::int64_t index, std::int64_t total) {
      // With a known total, every part gets the same size. With an unknown total, ForPart grows
      // the size from the first one by the 1-based part number.
      const std::int64_t first = S3PartSize::ForUpload(total, configured, maxParts);
      return total >= 0 ? first : S3PartSize::ForPart(first, index + 1, maxParts);
    };
    return rule;
  }

  std::int64_t Begin(std::int64_t) override {
    Request initiate = Addressed("POST", "uploads", "?uploads");
    initiate.headers = headers_;
    initiate.contentType = params_.ContentType;
    // A repeat after a lost answer could open a second upload that nobody aborts.
    initiate.idempotent = false;
    const int status = s3_.Send(initiate);
    if (status != 200) s3_.RaiseServerError(status);
    // The raw upload ID goes into the version-2 subResource and the percent-encoded one into the
    // query, so each is in the form its use needs.
    uploadId_ = S3Xml::ParseInitiateMultipartUploadResult(s3_.buffer_.ToString());
    encodedId_ = PercentEncode(uploadId_);
    return 0;
  }

  std::int64_t PutChunk(UploadChunk& chunk, const ChunkPlace& place) override {
    // Chunk indexes start at 0 and part numbers at 1, so index 0 becomes part 1.
    const std::string number = std::to_string(place.Index + 1);
    Request put = Addressed("PUT", "partNumber=" + number + "&uploadId=" + encodedId_,
                            "?partNumber=" + number + "&uploadId=" + uploadId_);
    if (s3_.UseVersion4Signatures) {
      Hasher sha256(DigestAlgorithm::SHA256);
      // Only the chunk's unsent bytes are hashed, which are the bytes this request sends.
      HashRange(chunk.Unsent(), -1, &sha256, nullptr);
      put.payloadHash = ToHex(sha256.Final());
    }
    put.body = &chunk;
    const int status = s3_.Send(put);
    if (status != 200) s3_.RaiseServerError(status);
    // Each part's trimmed ETag is appended to etags_, and Finish hands that list to
    // CompleteMultipartUploadBody.
    etags_.emplace_back(TrimWhitespace(s3_.HTTPClient->ResponseHeader("ETag")));
    // Returns the offset just past this part; a part at offset 16 with length 8 gives 24.
    return place.Offset + place.Length;
  }

  // A part copied on the service from bytes [offset, offset + length) of the copy source.
  void CopyPart(const std::vector<std::string>& sourceHeaders, std::int64_t number, std::int64_t offset,
                std::int64_t length) {
    const std::string n = std::to_string(number);
    Request put = Addressed("PUT", "partNumber=" + n + "&uploadId=" + encodedId_,
                            "?partNumber=" + n + "&uploadId=" + uploadId_);
    put.headers = sourceHeaders;
    // The range end is inclusive: offset 0 with length 5 gives "bytes=0-4".
    put.headers.push_back("x-amz-copy-source-range: bytes=" + std::to_string(offset) + "-" +
                          std::to_string(offset + length - 1));
    const int status = s3_.Send(put);
    // CopyResultETag raises on a non-200 status or an error body, so only successful parts add an
    // ETag.
    etags_.push_back(s3_.CopyResultETag(status));
  }

  void Finish(std::int64_t) override {
    // Left idempotent: the service asks for a failed completion to be sent again.
    Request complete = Addressed("POST", "uploadId=" + encodedId_, "?uploadId=" + uploadId_);
    const std::string xml = S3Xml::CompleteMultipartUploadBody(etags_);
    MemoryStream body(xml);
    complete.body = &body;
    complete.payloadHash = Sha256Hex(xml);
    const int status = s3_.Send(complete);
    if (status != 200) s3_.RaiseServerError(status);
    // The service may answer 200 and still report a failure in the body.
    const std::string answer = s3_.buffer_.ToString();
    pugi::xml_document doc;
    // An unparsable 200 answer is accepted, and params_.ETag keeps its earlier value.
    if (doc.load_buffer(answer.data(), answer.size())) {
      if (std::string_view(doc.document_element().name()) == "Error") s3_.RaiseServerError(status);
      // The ETag is read from the ETag child of the answer's root element.
      params_.ETag = doc.document_element().child("ETag").text().get();
    }
  }

  // Parts of an unfinished upload are kept (and billed) by the service until aborted.
  void Abort() override {
    // Failures are logged rather than thrown, because Abort runs while another error is already
    // being handled. Both 204 and 200 count as aborted.
    try {
      Request abort = Addressed("DELETE", "uploadId=" + encodedId_, "?uploadId=" + uploadId_);
      const int status = s3_.Send(abort);
      if (status != 204 && status != 200)
        StorageLog()->warn("S3 multipart upload {} not aborted: status {}", uploadId_, status);
    } catch (const std::exception& error) {
      StorageLog()->warn("S3 multipart upload {} not aborted: {}", uploadId_, error.what());
    }
  }

  [[noreturn]] void RaiseFault(ChunkedUploadFault fault, const std::string& detail) override {
    // Interruption faults become this client's own interruption error; any other fault gets the
    // session's default handling.
    if (fault == ChunkedUploadFault::Interrupted) RaiseInterrupted();
    ChunkedUploadSession::RaiseFault(fault, detail);
  }

 private:
  // Builds a request for the session's object in the session's bucket, with the given method,
  // query and version-2 subResource.
  Request Addressed(const char* method, std::string query, std::string subResource) const {
    Request request;
    request.method = method;
    request.bucket = params_.Bucket;
    request.path = path_;
    request.query = std::move(query);
    request.subResource = std::move(subResource);
    return request;
  }

  TElAWSS3DataStorage& s3_;
  TElAWSS3ObjectWriteParams& params_;
  const std::vector<std::string>& headers_;
  const std::string path_;
  std::string uploadId_;
  std::string encodedId_;
  std::vector<std::string> etags_;
};

// Unlike Finish, an answer body that cannot be parsed raises UnexpectedMessage instead of being
// accepted.
std::string TElAWSS3DataStorage::CopyResultETag(int status) {
  if (status != 200) RaiseServerError(status);
  // The service may answer 200 and still report a failure in the body.
  const std::string answer = buffer_.ToString();
  pugi::xml_document doc;
  if (!doc.load_buffer(answer.data(), answer.size()))
    throw EElAWSS3DataStorageError(M::UnexpectedMessage, C::UnexpectedMessage);
  if (std::string_view(doc.document_element().name()) == "Error") RaiseServerError(status);
  return doc.document_element().child("ETag").text().get();
}

// Copies source to key inside the source's bucket. Sizes below partsFrom use one copy request;
// larger ones become a multipart upload whose parts are copied on the service.
std::string TElAWSS3DataStorage::CopyObjectOver(const TElAWSS3DataStorageObject& source, const std::string& key,
                                                std::int64_t partsFrom, std::int64_t partSize,
                                                const TSBDataStorageProgressFunc& progress) {
  S3Addressing::ValidateKeyName(key);
  // An unknown size of -1 is treated as 0, so a positive partsFrom sends it through the
  // single-request copy.
  const std::int64_t size = std::max<std::int64_t>(source.Size, 0);
  // Encoded with its "/" kept: the service decodes the whole value, some servers only what a URI
  // path decodes.
  std::vector<std::string> from{"x-amz-copy-source: /" + source.BucketName + "/" + PercentEncodePath(source.Key)};
  // When an ETag is known, the copy succeeds only if the source still has that ETag.
  if (!source.ETag.empty()) from.push_back("x-amz-copy-source-if-match: " + source.ETag);
  if (size < partsFrom) {
    Request request;
    request.method = "PUT";
    // The destination is in the source's bucket; only the key differs.
    request.bucket = source.BucketName;
    request.path = ObjectPath(key);
    request.headers = from;
    request.headers.push_back("x-amz-metadata-directive: COPY");
    std::string etag = CopyResultETag(Send(request));
    Report(progress, TSBDataStorageOperation::dsoCopy, size, size);
    return etag;
  }
  // A multipart upload takes no metadata from its source: the source's own goes with its start.
  TElAWSS3ObjectWriteParams params;
  params.Bucket = source.BucketName;
  params.Key = key;
  params.ContentType = source.ContentType;
  std::vector<std::string> headers;
  if (!source.ContentDisposition.empty()) headers.push_back("Content-Disposition: " + source.ContentDisposition);
  if (!source.ContentEncoding.empty()) headers.push_back("Content-Encoding: " + source.ContentEncoding);
  if (!source.StorageClass.empty()) headers.push_back("x-amz-storage-class: " + source.StorageClass);
  for (const auto& entry : source.UserMetadata) {
    const auto eq = entry.find('=');
    headers.push_back("x-amz-meta-" + entry.substr(0, eq) + ": " +
                      (eq == std::string::npos ? std::string() : entry.substr(eq + 1)));
  }
  MultipartSession session(*this, params, headers);
  // Begin is outside the try, so a failed start leaves no upload to abort.
  session.Begin(size);
  try {
    const std::int64_t part = S3PartSize::ForUpload(size, partSize, MultipartMaxPartCount);
    std::int64_t number = 1;
    // For size 25 and part 10, this copies parts 1 to 3 over [0,10), [10,20) and [20,25).
    for (std::int64_t offset = 0; offset < size; offset += part, ++number) {
      session.CopyPart(from, number, offset, std::min(part, size - offset));
      // Progress is capped at size, so the last part reports 25 rather than 30.
      Report(progress, TSBDataStorageOperation::dsoCopy, size, std::min(size, offset + part));
    }
    session.Finish(size);
  } catch (...) {
    session.Abort();
    throw;
  }
  return params.ETag;
}

void TElAWSS3DataStorage::WriteMultipart(Stream& source, TElAWSS3ObjectWriteParams& params,
                                         const std::vector<std::string>& headers,
                                         const TSBDataStorageProgressFunc& progress) {
  MultipartSession session(*this, params, headers);
  // RunChunkedUpload drives the session over source. Progress is reported as a write operation,
  // and a callback that sets cancel hands that flag back.
  RunChunkedUpload(session, source, [&progress](std::int64_t total, std::int64_t current, bool& cancel) {
    if (progress) progress(TSBDataStorageOperation::dsoWrite, total, current, cancel);
  });
}

// ---- delete and copy ----------------------------------------------------------------------------

void TElAWSS3DataStorage::DeleteObject(const std::string& bucket, const std::string& key) {
  TElAWSS3BaseParams params;
  params.Bucket = bucket;
  params.Key = key;
  // No object is given, so the address comes from params.
  std::unique_ptr<TElCustomDataStorageObject> none;
  DSDeleteObject(none, &params);
}

void TElAWSS3DataStorage::DSDeleteObject(std::unique_ptr<TElCustomDataStorageObject>& object,
                                         DataStorageRecord* record) {
  // The record takes precedence; the object supplies the address only when record is null.
  const auto [bucket, key, extra] = AddressOf(record ? record : object.get());
  DoOperationStart(TSBDataStorageOperation::dsoDelete);
  Request request;
  request.method = "DELETE";
  request.bucket = bucket;
  request.path = ObjectPath(key);
  request.headers = extra;
  const int status = Send(request);
  if (status != 204) RaiseServerError(status);
  // The caller's object is released only after the service confirms the delete with 204.
  object.reset();
  DoOperationFinish(TSBDataStorageOperation::dsoDelete);
}

// Server-side copy into destination's bucket and key. The source comes from sourceRecord when
// given, otherwise from the destination's SourceBucket and SourceKey. The key actually used and
// the new ETag are written back into the destination.
void TElAWSS3DataStorage::DSRawCopyObject(DataStorageRecord* sourceRecord, DataStorageRecord* destinationRecord) {
  auto* destination = dynamic_cast<TElAWSS3ObjectCopyParams*>(destinationRecord);
  if (!destination) RaiseBadParameters();
  std::string sourceBucket = destination->SourceBucket, sourceKey = destination->SourceKey;
  if (sourceRecord) {
    ObjectAddress source = AddressOf(sourceRecord);
    sourceBucket = std::move(source.bucket);
    sourceKey = std::move(source.key);
  }
  DoOperationStart(TSBDataStorageOperation::dsoCopy);
  S3Addressing::ValidateKeyName(destination->Key);

  // Without Overwrite an existing destination keeps its content: the copy gets a free name.
  std::string key = destination->Key;
  if (!Overwrite) {
    // For key "k": if "k" exists the copy tries "k.copy", then "k.copy.1", "k.copy.2" and so on.
    // Each try costs one info request.
    for (int n = 0; ObjectExists(destination->Bucket, key); ++n)
      key = destination->Key + (n == 0 ? std::string(".copy") : ".copy." + std::to_string(n));
  }

  Request request;
  request.method = "PUT";
  request.bucket = destination->Bucket;
  request.path = ObjectPath(key);
  request.headers = destination->ExtraHeaders;
  // The source path uses ObjectPath, so it is encoded the same way as the request path.
  request.headers.push_back("x-amz-copy-source: /" + sourceBucket + ObjectPath(sourceKey));
  request.headers.push_back(std::string("x-amz-metadata-directive: ") +
                            (destination->ReplaceMetadata ? "REPLACE" : "COPY"));
  if (!destination->IfMatch.empty()) request.headers.push_back("x-amz-copy-source-if-match: " + destination->IfMatch);
  if (!destination->IfNoneMatch.empty())
    request.headers.push_back("x-amz-copy-source-if-none-match: " + destination->IfNoneMatch);
  // The default TimePoint means no date condition is sent.
  if (destination->IfModifiedSince != TimePoint{})
    request.headers.push_back("x-amz-copy-source-if-modified-since: " + FormatHttpDate(destination->IfModifiedSince));
  if (destination->IfUnmodifiedSince != TimePoint{})
    request.headers.push_back("x-amz-copy-source-if-unmodified-since: " +
                              FormatHttpDate(destination->IfUnmodifiedSince));
  if (!destination->StorageClass.empty()) request.headers.push_back("x-amz-storage-class: " + destination->StorageClass);
  if (!destination->ACL.empty()) request.headers.push_back("x-amz-acl: " + destination->ACL);
  // Only with REPLACE are the content type and user metadata sent; with COPY the service keeps the
  // source's own.
  if (destination->ReplaceMetadata) {
    request.contentType = destination->ContentType;
    for (const auto& entry : destination->UserMetadata) {
      const auto eq = entry.find('=');
      request.headers.push_back("x-amz-meta-" + entry.substr(0, eq) + ": " +
                                (eq == std::string::npos ? std::string() : entry.substr(eq + 1)));
    }
  }
  const int status = Send(request);
  if (status != 200) RaiseServerError(status);
  const std::string answer = buffer_.ToString();
  pugi::xml_document doc;
  // An answer that cannot be parsed leaves destination->ETag unchanged.
  if (doc.load_buffer(answer.data(), answer.size())) {
    if (std::string_view(doc.document_element().name()) == "Error") RaiseServerError(status);
    destination->ETag = doc.document_element().child("ETag").text().get();
  }
  // Written back so the caller learns the key the copy actually received.
  destination->Key = key;
  DoOperationFinish(TSBDataStorageOperation::dsoCopy);
}

}  // namespace vandrel

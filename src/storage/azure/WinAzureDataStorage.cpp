/*
 * Speaks the Azure Blob REST interface for one account. Every request goes through Send, which
 * runs a retrying RequestPipeline, signs each attempt with the account key unless a shared access
 * signature rides in the address, and leaves the answer's body in body_ and its "x-ms-" headers in
 * msHeaders_. Expect and Fail turn an unexpected status into an error that carries the status
 * together with the service's own code and message. Listings follow the service's markers page by
 * page, and properties come from HEAD, with sizes taken from the stored-length metadata entry when
 * there is one. Writes create a page blob of a declared length and fill it block by block, padding
 * the last block; reads clip ranged GETs to the stored length and fetch any rest by ETag, and
 * copies run on the service and are polled until done. Each Send clears body_ and msHeaders_, so a
 * method reads what it needs from an answer before it sends again.
 */
#include "storage/azure/WinAzureDataStorage.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <chrono>
#include <new>
#include <optional>

#include <pugixml.hpp>

#include "storage/DateCodec.h"
#include "storage/HeaderLines.h"
#include "storage/PercentEncoding.h"
#include "storage/RequestPipeline.h"
#include "storage/azure/WinAzureListing.h"
#include "storage/azure/WinAzureNames.h"
#include "storage/azure/WinAzurePadding.h"
#include "storage/azure/WinAzureSigner.h"
#include "store/Base64.h"
#include "store/CipherException.h"
#include "store/BuildConfig.h"
#include "store/TextUtil.h"

namespace vandrel {

namespace {

// The caller's bytes as a request body the pipeline can rewind for a repeat, without a copy: a
// page write holds its block once, however many uploads run side by side.
class BytesView : public Stream {
 public:
  // Keeps only a pointer, so the caller's bytes must outlive the request. Send passes a null
  // pointer with size 0 for an empty body; Read then returns 0 without touching data_.
  BytesView(const void* data, std::size_t size) : data_(static_cast<const char*>(data)), size_(size) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    // At most what is left after position_: with size 10, position 8 and count 5, n is 2. A return
    // of 0 marks the end of the body.
    const std::size_t n = std::min(count, size_ - position_);
    if (n) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
  }
  // Bodies are only ever read, so any attempt to write into one is refused.
  std::size_t Write(const void*, std::size_t) override { throw EStreamError("A request body is read-only"); }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    // Positions are measured from the start, from position_ or from the end. Seeking to exactly
    // size_ is allowed (Seek(0, End) gives 10 for a 10-byte body), but Seek(-50, Current) at
    // position 40 gives -10 and throws.
    const std::int64_t base = origin == SeekOrigin::Begin     ? 0
                              : origin == SeekOrigin::Current ? static_cast<std::int64_t>(position_)
                                                              : static_cast<std::int64_t>(size_);
    const std::int64_t target = base + offset;
    if (target < 0 || target > static_cast<std::int64_t>(size_)) throw EStreamError("Seek outside the request body");
    position_ = static_cast<std::size_t>(target);
    return target;
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(size_); }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Put in front of every path in DevMode, where the emulator serves a single account below the
// endpoint rather than an account host name.
constexpr const char* kEmulatorAccountPath = "/devstoreaccount1";
// Declared length of a page blob whose content size could not be learned, used only when no write
// record length and no DefaultMaxBlobSize apply.
constexpr std::int64_t kUnknownSizeBlobLength = 8589934592LL;  // 8 GiB
// Added by MetaHeader and matched without case, then removed, by MetadataOf, so metadata travels
// as "name=value" lines everywhere else.
constexpr const char* kMetaPrefix = "x-ms-meta-";

using Op = TSBDataStorageOperation;

// Marked noreturn so that methods such as ContainerExists and ParamsOf may end on a call to it
// without a return statement.
[[noreturn]] void Raise(const char* message, int code) { throw EElWinAzureDataStorageError(message, code); }

[[noreturn]] void BadParameters() { Raise(WinAzureMessages::BadParameters, WinAzureErrorCodes::BadParameters); }

// Reports progress and turns a Cancel from the handler into the interruption error.
void Report(const TSBDataStorageProgressFunc& progress, Op operation, std::int64_t total, std::int64_t current) {
  // Without a handler nothing is reported, and the operation cannot be cancelled from here.
  if (!progress) return;
  bool cancel = false;
  progress(operation, total, current, cancel);
  // The handler sets cancel during the call; the Interrupted error stops the running operation at
  // the point that reported.
  if (cancel) Raise(WinAzureMessages::Interrupted, WinAzureErrorCodes::Interrupted);
}

// A 64-bit decimal number, or nullopt.
std::optional<std::int64_t> ParseInt64(std::string_view text) {
  std::int64_t value = 0;
  // from_chars accepts a leading "-" but no "+" or blanks, and an overflowing value gives
  // result_out_of_range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Anything left unparsed rejects the whole text: "12x" and "" both give nullopt, as does a value
  // too big for 64 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads until `count` bytes are in or the source ends; a stream may hand out less per call.
std::size_t ReadFull(Stream& source, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  // Example: asked for 8 bytes, a source that gives 3 and then 5 fills the buffer; one that gives
  // 3 and then 0 returns 3, which the writer treats as its last block.
  while (done < count) {
    const std::size_t got = source.Read(buffer + done, count - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Whether an exception is an ordinary failure that object-information reads may swallow.
bool IsOrdinary(const std::exception& error) { return dynamic_cast<const std::bad_alloc*>(&error) == nullptr; }

// The "x-ms-meta-" answer headers as "name=value" lines.
std::vector<std::string> MetadataOf(const std::vector<std::string>& headers) {
  std::vector<std::string> lines;
  for (const auto& line : headers) {
    // The prefix is matched ignoring case, but the rest of the name keeps the case the service
    // sent.
    const std::string_view name = HeaderName(line);
    if (!StartsWithIgnoreCase(name, kMetaPrefix)) continue;
    // "x-ms-meta-Length: 12" becomes "Length=12", with blanks around the name trimmed.
    lines.push_back(std::string(TrimBlanks(name.substr(std::string_view(kMetaPrefix).size()))) + "=" +
                    std::string(HeaderValue(line)));
  }
  return lines;
}

// The value of the "name=value" line whose name is `name` (compared without case).
std::optional<std::string> MetadataValue(const std::vector<std::string>& lines, std::string_view name) {
  for (const auto& line : lines) {
    // Split at the first "=", so the value may hold further "=" signs; a line without one never
    // matches.
    const auto eq = line.find('=');
    if (eq != std::string::npos && EqualsIgnoreCase(std::string_view(line).substr(0, eq), name))
      return line.substr(eq + 1);
  }
  return std::nullopt;
}

std::string MetaHeader(std::string_view name, std::string_view value) {
  // Neither name nor value is checked or encoded here; they go into the header line as given.
  return std::string(kMetaPrefix) + std::string(name) + ": " + std::string(value);
}

// "name=value" user metadata as header lines.
void AppendUserMetadata(std::vector<std::string>& headers, const std::vector<std::string>& metadata) {
  for (const auto& entry : metadata) {
    const auto eq = entry.find('=');
    // An entry without "=" is dropped without an error.
    if (eq == std::string::npos) continue;
    // Split at the first "=": "a=b=c" becomes the header "x-ms-meta-a: b=c".
    headers.push_back(MetaHeader(entry.substr(0, eq), std::string_view(entry).substr(eq + 1)));
  }
}

// The service's error codes that mean "ask again later", whatever the status.
constexpr std::string_view kPassingErrorCodes[] = {"ServerBusy", "OperationTimedOut", "InternalError"};

// Reads the service's error (the answer's XML, or x-ms-error-code for an answer without a body)
// and repeats what is passing.
FailureVerdict WinAzureVerdict(const PipelineAnswer& answer) {
  // The status alone decides first; the service's error code can only raise that verdict to Retry
  // below, never lower a Retry the default already chose.
  FailureVerdict verdict = DefaultVerdict(answer);
  pugi::xml_document doc;
  if (!answer.Body.empty() && doc.load_buffer(answer.Body.data(), answer.Body.size())) {
    // Looks for the service's <Error><Code> and <Message> elements; a body that does not parse
    // leaves both empty.
    verdict.Error.Code = doc.child("Error").child_value("Code");
    verdict.Error.Message = doc.child("Error").child_value("Message");
  }
  // Answers without a usable document, such as HEAD, carry the code only in this header.
  if (verdict.Error.Code.empty()) verdict.Error.Code = answer.Header("x-ms-error-code");
  if (std::find(std::begin(kPassingErrorCodes), std::end(kPassingErrorCodes), verdict.Error.Code) !=
      std::end(kPassingErrorCodes))
    verdict.Action = FailureAction::Retry;
  return verdict;
}

}  // namespace

// One request as the client prepares it.
struct TElWinAzureDataStorage::Request {
  // Only the verb, the address parts and the query come through the constructor; the other fields
  // are set by the caller before Send.
  explicit Request(std::string verb_, std::string container_ = {}, std::string blob_ = {},
                   std::vector<std::string> query_ = {})
      : verb(std::move(verb_)), container(std::move(container_)), blob(std::move(blob_)), query(std::move(query_)) {}

  std::string verb;
  std::string container;
  std::string blob;
  // "name=value" parameters in order; GetResourceURL encodes each value and leaves names as given.
  std::vector<std::string> query;
  // A ready-made query string appended to the address as is; when present, no Authorization header
  // is added.
  std::string sas;
  // Extra "Name: value" lines sent and signed with the request.
  std::vector<std::string> headers;
  std::string contentType;
  // The body of a PUT: `size` bytes at `data` (none: an empty body).
  const void* data = nullptr;
  std::size_t size = 0;
  // Used for content reads, so large answers go straight to the caller's stream instead of body_.
  Stream* target = nullptr;  // the answer's body; none: the client's own memory stream
  bool idempotent = true;    // false: not repeated after a failure
};

// The HTTP status goes in as the SupplementaryCode, which is where DSRawReadUnprotectedObject
// looks for 404 and where Fail copies it from.
EElWinAzureDataStorageError WinAzureHTTPError(int status, const std::string& reason) {
  return EElWinAzureDataStorageError(
      "HTTP request failed with code " + std::to_string(status) + ", message is " + reason,
      WinAzureErrorCodes::HTTPRequestFailed, status);
}

// Endpoints and limits come from the [Azure] build settings; CopyTimeout is in milliseconds (30000
// when unset), and FirstReadSize keeps its member default when unset.
TElWinAzureDataStorage::TElWinAzureDataStorage()
    : BlobDomain(BuildConfig::Value("Azure", "BlobDomain", "blob.core.windows.net")),
      EmulatorEndpoint(BuildConfig::Value("Azure", "EmulatorEndpoint", "http://127.0.0.1:10000")) {
  CopyTimeout = static_cast<int>(BuildConfig::Integer("Azure", "CopyTimeout", 30000));
  FirstReadSize = BuildConfig::Integer("Azure", "FirstReadSize", FirstReadSize);
}

TElWinAzureDataStorage::~TElWinAzureDataStorage() = default;

// ---------------------------------------------------------------------------------------------
// Addresses and requests

std::string TElWinAzureDataStorage::Scheme() const { return UseSSL ? "https://" : "http://"; }

std::string TElWinAzureDataStorage::HostPart() const {
  if (DevMode) {
    // Trailing slashes are stripped so PathPart's leading "/" does not double them.
    std::string endpoint = EmulatorEndpoint;
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return endpoint.find("://") == std::string::npos ? Scheme() + endpoint : endpoint;
  }
  if (AccountName.empty()) Raise(WinAzureMessages::EmptyAccountName, WinAzureErrorCodes::BadParameters);
  // The name becomes part of a host name: nothing but what the service allows may pass.
  if (!IsValidWinAzureAccountName(AccountName))
    Raise(WinAzureMessages::InvalidAccountName, WinAzureErrorCodes::BadParameters);
  return Scheme() + AccountName + "." + BlobDomain;
}

// Shared by addresses and signatures, so the signed path always matches the sent one.
std::string TElWinAzureDataStorage::PathPart(const std::string& container, const std::string& blob) const {
  std::string path = DevMode ? kEmulatorAccountPath : "";
  if (!container.empty()) path += "/" + container;
  // The container name is never encoded, the blob name only with UseURLEncoding.
  if (!blob.empty()) path += "/" + (UseURLEncoding ? PercentEncode(blob) : blob);
  return path;
}

std::string TElWinAzureDataStorage::GetResourceURL(bool includeHost, const std::string& container,
                                                   const std::string& blob, const std::vector<std::string>& query,
                                                   const std::string& sas) const {
  std::string url = includeHost ? HostPart() : std::string();
  url += PathPart(container, blob);
  std::string q;
  for (const auto& param : query) {
    if (!q.empty()) q += '&';
    const auto eq = param.find('=');
    // A parameter without "=" is passed as it stands; otherwise the value alone is
    // percent-encoded. {"comp=list", "prefix=a b"} becomes "comp=list&prefix=" followed by the
    // encoded "a b".
    q += eq == std::string::npos ? param : param.substr(0, eq + 1) + PercentEncode(param.substr(eq + 1));
  }
  // The signature is appended unencoded, after the other parameters.
  if (!sas.empty()) q += (q.empty() ? "" : "&") + sas;
  if (!q.empty()) url += "?" + q;
  return url;
}

TElHTTPSClient& TElWinAzureDataStorage::Client() const {
  // All sending needs a client; without one every request fails here with its own code.
  if (!HTTPClient) Raise(WinAzureMessages::HTTPClientNotFound, WinAzureErrorCodes::HTTPClientNotFound);
  return *HTTPClient;
}

std::string TElWinAzureDataStorage::SignatureOf(const Request& r, const TElHTTPPreparedRequest& prepared) const {
  WinAzureSigner::Request sign;
  sign.verb = r.verb;
  sign.headerLines = prepared.Headers;
  // Only bodies of PUT and POST count in the signature; a missing, unparsable or negative
  // Content-Length is signed as 0.
  if (r.verb == "PUT" || r.verb == "POST") {
    const auto length = ParseInt64(HeaderOf(prepared.Headers, "Content-Length"));
    sign.contentLength = std::max<std::int64_t>(0, length.value_or(0));
  }
  sign.contentType = HeaderOf(prepared.Headers, "Content-Type");
  if (const auto version = FindHeader(prepared.Headers, "x-ms-version")) sign.version = *version;
  sign.accountName = AccountName;
  // The path without host or query; the shared access signature is never signed, only r.query.
  sign.path = PathPart(r.container, r.blob);
  sign.queryParams = r.query;
  try {
    return WinAzureSigner::Authorization(AccountKey, sign);
  } catch (const ECipherException&) {
    // A key that is not Base64 can sign nothing; say so instead of a coder's error.
    Raise(WinAzureMessages::InvalidAccountKey, WinAzureErrorCodes::BadParameters);
  }
}

int TElWinAzureDataStorage::Send(const Request& r) {
  TElHTTPSClient& http = Client();
  // Reset on every request, so whatever an OnBeforeRequestSigning handler changed does not carry
  // over.
  http.KeepAlivePolicy = TSBHTTPKeepAlivePolicy::kapPreferKeepAlive;
  http.MaxRedirections = 3;
  http.HTTPVersion = THTTPVersion::hvHTTP11;
  // The previous answer's headers and body go before anything is sent, so a failure never shows an
  // older answer.
  msHeaders_.clear();
  body_.Clear();

  PipelineRequest request;
  request.Method = r.verb;
  request.Url = GetResourceURL(true, r.container, r.blob, r.query, r.sas);
  request.Headers = r.headers;
  // The version is fixed by the signer and is also the one SignatureOf reads back for signing.
  request.Headers.push_back("x-ms-version: " + std::string(WinAzureSigner::kDefaultVersion));
  request.ContentType = r.contentType;
  request.Idempotent = r.idempotent;
  BytesView body(r.data, r.data ? r.size : 0);
  // Only PUT and POST carry a body; for other verbs r.data is ignored.
  if (r.verb == "PUT" || r.verb == "POST") {
    request.Body = &body;
    request.BodyLength = static_cast<std::int64_t>(r.size);
  }
  request.Output = r.target ? r.target : &body_;

  // Retry is this client's own setting; Classify decides per answer whether another attempt
  // follows, and Idempotent=false tells the pipeline not to repeat a failed attempt.
  RequestPipeline pipeline(http, Retry);
  pipeline.Classify = WinAzureVerdict;
  if (OnBeforeRequestSigning)
    pipeline.PrepareAttempt = [&](TElHTTPRequestParams&) { OnBeforeRequestSigning(*this, http); };
  pipeline.Sign = [&](TElHTTPPreparedRequest& prepared) {
    // No Date header: the time travels in x-ms-date and the signature leaves the date line empty.
    // A server that sees both may sign the Date value instead (the emulator does) and refuse us.
    // Each attempt gets the time it is sent at, or a late repeat would be refused as stale.
    prepared.Headers.push_back("x-ms-date: " + FormatHttpDate(std::chrono::system_clock::now()));
    // With a shared access signature the address carries the authorisation.
    if (r.sas.empty()) prepared.Headers.push_back("Authorization: " + SignatureOf(r, prepared));
  };

  // Whatever happens, the memory stream is rewound, the answer's "x-ms-" headers are kept and
  // the connection is handed back.
  struct After {
    TElWinAzureDataStorage& self;
    TElHTTPSClient& http;
    // A destructor, so this also runs when the pipeline throws; body_ is rewound only after the
    // line below has written any error document.
    ~After() {
      self.body_.SetPosition(0);
      // Only "x-ms-" headers are kept; Fail looks for x-ms-error-code among them.
      for (const auto& line : http.ResponseHeaders())
        if (StartsWithIgnoreCase(HeaderName(line), "x-ms-")) self.msHeaders_.push_back(line);
      try {
        http.Close();
      } catch (...) {
        // Closing is best effort; the answer is already in.
      }
    }
  } after{*this, http};
  const PipelineResult result = pipeline.Send(request);
  // An error document stays with the client, for the failure to name what the service said.
  const int status = result.Answer.Status;
  // Applies when the pipeline kept the error body in its answer rather than writing it out, or
  // when r.target took it; a 404 to a content read thus still leaves its document for Fail.
  if ((status < 200 || status > 299) && body_.Size() == 0) body_.WriteString(result.Answer.Body);
  return status;
}

void TElWinAzureDataStorage::Fail(int status) const {
  // Starts from the plain status error; the status stays its SupplementaryCode through the rethrow
  // below.
  EElWinAzureDataStorageError error = WinAzureHTTPError(status, HTTPClient ? HTTPClient->ReasonPhrase() : std::string());
  // What the service said, where it said it: its code (header or document) and its message.
  std::string code = FindHeader(msHeaders_, "x-ms-error-code").value_or(""), message;
  const std::string document = body_.ToString();
  pugi::xml_document doc;
  if (!document.empty() && doc.load_buffer(document.data(), document.size())) {
    if (code.empty()) code = doc.child("Error").child_value("Code");
    message = doc.child("Error").child_value("Message");
  }
  // Without anything from the service the plain error is thrown unchanged.
  if (code.empty() && message.empty()) throw error;
  std::string text = error.what();
  if (!code.empty()) text += "\r\nError code: " + code;
  if (!message.empty()) text += "\r\nMessage: " + std::string(TrimWhitespace(message));
  // The same error code and status as the plain error, so callers that test them see no
  // difference.
  throw EElWinAzureDataStorageError(text, error.ErrorCode(), error.SupplementaryCode());
}

void TElWinAzureDataStorage::Expect(int status, std::initializer_list<int> expected) const {
  // Any status not listed fails, including other 2xx statuses the caller did not name.
  if (std::find(expected.begin(), expected.end(), status) == expected.end()) Fail(status);
}

TElWinAzureBaseParams TElWinAzureDataStorage::ParamsOf(DataStorageRecord* record) const {
  // A params record is copied whole, with its headers and shared access signature.
  if (const auto* params = dynamic_cast<TElWinAzureBaseParams*>(record)) return *params;
  // An object record gives only its container and ObjectID: no extra headers, no signature. A null
  // or other record ends in BadParameters.
  if (const auto* object = dynamic_cast<TElWinAzureDataStorageObject*>(record)) {
    TElWinAzureBaseParams params;
    params.ContainerName = object->ContainerName;
    params.BlobName = object->ObjectID;
    return params;
  }
  BadParameters();
}

// ---------------------------------------------------------------------------------------------
// Names

void TElWinAzureDataStorage::ValidateContainerName(const std::string& name) {
  // Only CreateContainer checks the container name here; other requests send it as given and leave
  // refusal to the service.
  if (!IsValidWinAzureContainerName(name))
    Raise(WinAzureMessages::InvalidContainerName, WinAzureErrorCodes::InvalidName);
}

void TElWinAzureDataStorage::ValidateObjectName(const std::string& name) {
  if (!IsValidWinAzureBlobName(name)) Raise(WinAzureMessages::InvalidBlobName, WinAzureErrorCodes::InvalidName);
}

// ---------------------------------------------------------------------------------------------
// Containers

bool TElWinAzureDataStorage::ContainerExists(const std::string& container) {
  Request r("HEAD", container, {}, {"restype=container"});
  const int status = Send(r);
  // Any other status, such as a refusal for bad credentials, fails instead of counting as absent.
  if (status == 200) return true;
  if (status == 404) return false;
  Fail(status);
}

std::unique_ptr<TElWinAzureDataStorageContainer> TElWinAzureDataStorage::AcquireContainer(
    const std::string& container) {
  // The HEAD that answered here is the one whose Last-Modified and ETag are read below.
  if (!ContainerExists(container))
    Raise(WinAzureMessages::ContainerDoesNotExist, WinAzureErrorCodes::ContainerDoesNotExist);
  auto record = std::make_unique<TElWinAzureDataStorageContainer>(this);
  record->Name = container;
  record->URL = GetResourceURL(true, container, {});
  // An unparsable or missing Last-Modified leaves the record's default time.
  if (const auto date = ParseHttpDate(HTTPClient->ResponseHeader("Last-Modified"))) record->LastModified = *date;
  record->ETag = HTTPClient->ResponseHeader("ETag");
  return record;
}

std::unique_ptr<TElWinAzureDataStorageContainer> TElWinAzureDataStorage::CreateContainer(
    const std::string& container) {
  ValidateContainerName(container);
  Request r("PUT", container, {}, {"restype=container"});
  // Only 201: a name the service already holds ends in Fail.
  Expect(Send(r), {201});
  auto record = std::make_unique<TElWinAzureDataStorageContainer>(this);
  record->Name = container;
  record->URL = GetResourceURL(true, container, {});
  // The local clock, not the service's time, since only ETag is read from the answer.
  record->LastModified = std::chrono::system_clock::now();
  record->ETag = HTTPClient->ResponseHeader("ETag");
  return record;
}

void TElWinAzureDataStorage::DeleteContainer(const std::string& container) {
  Request r("DELETE", container, {}, {"restype=container"});
  // The service removes the container with whatever it holds; no emptiness check is made here.
  Expect(Send(r), {202});
}

void TElWinAzureDataStorage::InternalListContainers(TElWinAzureDataStorageContainerList& target) {
  std::string marker;
  do {
    Request r("GET", {}, {}, {"comp=list"});
    // The marker of the last page picks up where it ended; each page is appended to target.
    if (!marker.empty()) r.query.push_back("marker=" + marker);
    Expect(Send(r), {200});
    // An empty next marker means the last page has been read.
    marker = ProcessContainerList(body_.ToString(), this, target).nextMarker;
  } while (!marker.empty());
}

void TElWinAzureDataStorage::ListContainers(std::vector<std::string>& names) {
  // Cleared first, so a failure partway leaves only the names gathered before it.
  names.clear();
  TElWinAzureDataStorageContainerList list;
  InternalListContainers(list);
  for (std::size_t i = 0; i < list.Count(); ++i) names.push_back(list.Item(i)->Name);
}

// ---------------------------------------------------------------------------------------------
// Blob listings

void TElWinAzureDataStorage::List(const std::string& container, TElDataStorageObjectList& target,
                                  const std::vector<std::string>& headers, std::vector<std::string>* prefixes,
                                  int maxKeys, const std::string& delimiter, const std::string& keyPrefix) {
  TElWinAzureObjectListParams params;
  params.ContainerName = container;
  params.Headers = headers;
  params.Prefixes = prefixes;
  params.MaxKeys = maxKeys;
  params.Delimiter = delimiter;
  params.KeyPrefix = keyPrefix;
  // Every page is read and Marker is ignored, so the listing always starts from the first blob.
  params.ListAll = true;
  // The metadata carries each blob's stored length: one request per page, not one per blob.
  params.IncludeMetadata = true;
  // DSList adds the operation's start and finish events around the listing.
  DSList(&params, target);
}

void TElWinAzureDataStorage::DSList(DataStorageRecord* record, TElDataStorageObjectList& target) {
  DoOperationStart(Op::dsoList);
  // A record must be list parameters; any other record is refused.
  if (record) {
    auto* params = dynamic_cast<TElWinAzureObjectListParams*>(record);
    if (!params) BadParameters();
    InternalList(*params, params->ContainerName, target);
  } else {
    std::vector<std::string> containers;
    ListContainers(containers);
    TElWinAzureObjectListParams params;
    params.ListAll = true;
    for (const auto& container : containers) InternalList(params, container, target);
  }
  DoOperationFinish(Op::dsoList);
}

void TElWinAzureDataStorage::InternalList(TElWinAzureObjectListParams& params, const std::string& container,
                                          TElDataStorageObjectList& target) {
  // A single-page listing resumes at params.Marker; a full listing ignores it.
  std::string marker = params.ListAll ? std::string() : params.Marker;
  std::int64_t wanted = params.MaxKeys;
  for (;;) {
    Request r("GET", container, {}, {"restype=container", "comp=list"});
    r.sas = params.SharedAccessSignature;
    r.headers = params.Headers;
    if (!params.KeyPrefix.empty()) r.query.push_back("prefix=" + params.KeyPrefix);
    if (!params.Delimiter.empty()) r.query.push_back("delimiter=" + params.Delimiter);
    if (!marker.empty()) r.query.push_back("marker=" + marker);
    // With MaxKeys set, each page asks only for what is still wanted: MaxKeys 5000 and a first
    // page of 3000 make the next request ask for 2000.
    if (params.MaxKeys > 0) r.query.push_back("maxresults=" + std::to_string(wanted));
    // One parameter whose value lists the words; the address carries the "," as %2C.
    std::string include;
    if (params.IncludeSnapshots) include += "snapshots,";
    if (params.IncludeMetadata) include += "metadata,";
    if (params.IncludeUncommittedBlobs) include += "uncommittedblobs,";
    // Trailing comma cut off: snapshots and metadata give "include=snapshots,metadata".
    if (!include.empty()) r.query.push_back("include=" + include.substr(0, include.size() - 1));

    Expect(Send(r), {200});
    // Blobs of the page are added to target, and folder prefixes to params.Prefixes when one is
    // given; the stored-length metadata name and the IncludePartialUploads choice go with them.
    const WinAzureListingPage page = ProcessBlobList(body_.ToString(), this, container, target, params.Prefixes,
                                                     ContentLengthMetadataID, params.IncludePartialUploads);
    if (!params.ListAll) {
      // A single page leaves the next marker for the caller to pass back; it is empty after the
      // last page.
      params.Marker = page.nextMarker;
      return;
    }
    if (page.nextMarker.empty()) return;
    if (params.MaxKeys > 0) {
      wanted -= static_cast<std::int64_t>(page.count);
      // With MaxKeys 5000, pages of 3000 and then 2000 leave 0 wanted and the listing stops, even
      // though the service offers a marker.
      if (wanted < 1) return;
    }
    marker = page.nextMarker;
  }
}

// ---------------------------------------------------------------------------------------------
// Object information

void TElWinAzureDataStorage::GetObjectInfo(TElWinAzureDataStorageObject& object, const TElWinAzureBaseParams& params) {
  Request r("HEAD", params.ContainerName, params.BlobName);
  r.headers = params.Headers;
  r.sas = params.SharedAccessSignature;
  // Only 200 counts; a missing blob ends in Fail with status 404.
  Expect(Send(r), {200});

  const TElHTTPSClient& http = *HTTPClient;
  object.Metadata = MetadataOf(http.ResponseHeaders());
  object.ContentType = http.ResponseHeader("Content-Type");
  object.ContentEncoding = http.ResponseHeader("Content-Encoding");
  object.ContentLanguage = http.ResponseHeader("Content-Language");
  object.ContentMD5 = http.ResponseHeader("Content-MD5");
  object.ETag = http.ResponseHeader("ETag");
  // The blob's own length, padding included, as HEAD names it in Content-Length.
  object.BlobSize = http.ContentLength();
  const std::int64_t stored = WinAzureStoredLength(object.Metadata, ContentLengthMetadataID);
  // A blob declared at 8192 bytes holding 5000 stored content bytes gets BlobSize 8192 and Size
  // 5000; a blob without the entry has Size equal to BlobSize.
  object.Size = stored >= 0 ? stored : object.BlobSize;
  if (const auto date = ParseHttpDate(http.ResponseHeader("Last-Modified"))) object.LastModified = *date;
  // 0 when the header is absent or not a number.
  object.SequenceNumber = ParseInt64(http.ResponseHeader("x-ms-blob-sequence-number")).value_or(0);
  object.LeaseStatus = http.ResponseHeader("x-ms-lease-status");
  // Locked only when the lease status is exactly "locked", compared with case.
  object.Locked = object.LeaseStatus == "locked";
  object.CopyStatus = http.ResponseHeader("x-ms-copy-status");
  object.CopyId = http.ResponseHeader("x-ms-copy-id");
  object.CopyProgress = http.ResponseHeader("x-ms-copy-progress");
}

std::unique_ptr<TElCustomDataStorageObject> TElWinAzureDataStorage::DSAcquireObject(DataStorageRecord* record) {
  DoOperationStart(Op::dsoReadInfo);
  const TElWinAzureBaseParams params = ParamsOf(record);
  auto object = std::make_unique<TElWinAzureDataStorageObject>(this, params.ContainerName);
  object->ObjectID = params.BlobName;
  try {
    GetObjectInfo(*object, params);
    // Counts as protected when any metadata line starts with the security name, ignoring case.
    object->IsProtected = std::any_of(object->Metadata.begin(), object->Metadata.end(), [&](const std::string& line) {
      return StartsWithIgnoreCase(line, SecMetadataID);
    });
  } catch (const std::exception& error) {
    // An ordinary failure, such as 404, does not escape: the object is reset and still returned,
    // with the finish event sent.
    if (!IsOrdinary(error)) throw;
    object->Reset();
  }
  DoOperationFinish(Op::dsoReadInfo);
  return object;
}

// Unlike DSAcquireObject, a failed HEAD escapes here, and no start or finish event is sent.
std::unique_ptr<TElWinAzureDataStorageObject> TElWinAzureDataStorage::ObjectInfo(const std::string& container,
                                                                                 const std::string& blob) {
  TElWinAzureBaseParams params;
  params.ContainerName = container;
  params.BlobName = blob;
  auto object = std::make_unique<TElWinAzureDataStorageObject>(this, container);
  object->ObjectID = blob;
  GetObjectInfo(*object, params);
  return object;
}

std::unique_ptr<TElWinAzureDataStorageObject> TElWinAzureDataStorage::AcquireObject(const std::string& container,
                                                                                    const std::string& blob) {
  TElWinAzureBaseParams params;
  params.ContainerName = container;
  params.BlobName = blob;
  auto object = DSAcquireObject(&params);
  // DSAcquireObject always builds a TElWinAzureDataStorageObject, which is what makes this cast
  // hold.
  return std::unique_ptr<TElWinAzureDataStorageObject>(static_cast<TElWinAzureDataStorageObject*>(object.release()));
}

bool TElWinAzureDataStorage::DSGetSecMetadata(DataStorageRecord* record, ByteArray& metadata) {
  if (EmbeddedMetadataMode())
    Raise(WinAzureMessages::EmbeddedMetadataMode, WinAzureErrorCodes::EmbeddedMetadataMode);
  DoOperationStart(Op::dsoReadInfo);
  const TElWinAzureBaseParams params = ParamsOf(record);
  // Cleared first, so a false answer or a blob without the entry both leave metadata empty.
  metadata.clear();
  try {
    TElWinAzureDataStorageObject object(this, params.ContainerName);
    GetObjectInfo(object, params);
    // A blob without the security entry still answers true, with empty metadata.
    if (const auto value = MetadataValue(object.Metadata, SecMetadataID)) metadata = ToBytes(Base64Decode(*value));
  } catch (const std::exception& error) {
    if (!IsOrdinary(error)) throw;
    // Any ordinary failure in the HEAD or the decoding answers false, and the finish event is
    // skipped.
    return false;
  }
  DoOperationFinish(Op::dsoReadInfo);
  return true;
}

void TElWinAzureDataStorage::DSSetSecMetadata(DataStorageRecord* record, const ByteArray& metadata) {
  if (EmbeddedMetadataMode())
    Raise(WinAzureMessages::EmbeddedMetadataMode, WinAzureErrorCodes::EmbeddedMetadataMode);
  DoOperationStart(Op::dsoWriteInfo);
  const TElWinAzureBaseParams params = ParamsOf(record);
  TElWinAzureDataStorageObject object(this, params.ContainerName);
  // Set Metadata replaces the blob's whole metadata, so the current set is read first to be sent
  // again.
  GetObjectInfo(object, params);

  Request r("PUT", params.ContainerName, params.BlobName, {"comp=metadata"});
  r.sas = params.SharedAccessSignature;
  r.headers = params.Headers;
  for (const auto& line : object.Metadata) {
    const auto eq = line.find('=');
    // Every other line, the stored length among them, goes back unchanged; only the old security
    // entry is dropped.
    if (EqualsIgnoreCase(std::string_view(line).substr(0, eq), SecMetadataID)) continue;
    r.headers.push_back(MetaHeader(line.substr(0, eq), std::string_view(line).substr(eq + 1)));
  }
  r.headers.push_back(MetaHeader(SecMetadataID, Base64Encode(ToString(metadata))));
  // The PUT answers 200 on success; the blob's content and its properties stay as they were.
  Expect(Send(r), {200});
  DoOperationFinish(Op::dsoWriteInfo);
}

void TElWinAzureDataStorage::DSReleaseObject(std::unique_ptr<TElCustomDataStorageObject>& object) {
  // Null is accepted; an object of another kind of storage is refused.
  if (object && !dynamic_cast<TElWinAzureDataStorageObject*>(object.get())) BadParameters();
  object.reset();
}

// ---------------------------------------------------------------------------------------------
// Deletion

void TElWinAzureDataStorage::DSDeleteObject(std::unique_ptr<TElCustomDataStorageObject>& object,
                                            DataStorageRecord* record) {
  DoOperationStart(Op::dsoDelete);
  // The record wins over the object; with neither, ParamsOf refuses.
  const TElWinAzureBaseParams params = ParamsOf(record ? record : object.get());
  Request r("DELETE", params.ContainerName, params.BlobName);
  r.headers = params.Headers;
  r.sas = params.SharedAccessSignature;
  Expect(Send(r), {202});
  // Released only after a 202, so a failed delete leaves the caller's object in place.
  object.reset();
  DoOperationFinish(Op::dsoDelete);
}

void TElWinAzureDataStorage::DeleteObject(const std::string& container, const std::string& blob) {
  TElWinAzureBaseParams params;
  params.ContainerName = container;
  params.BlobName = blob;
  std::unique_ptr<TElCustomDataStorageObject> none;
  DSDeleteObject(none, &params);
}

// ---------------------------------------------------------------------------------------------
// Upload

void TElWinAzureDataStorage::WriteObject(const std::string& container, const std::string& blob, Stream& source) {
  // No extra headers and no user metadata; the other content properties stay empty.
  WriteObject(container, blob, source, {}, {});
}

void TElWinAzureDataStorage::WriteObject(const std::string& container, const std::string& blob, Stream& source,
                                         const std::vector<std::string>& headers,
                                         const std::vector<std::string>& metadata, const std::string& contentType,
                                         const std::string& contentEncoding, const std::string& contentLanguage) {
  // The blob name is checked before any request is sent.
  ValidateObjectName(blob);
  TElWinAzureObjectWriteParams params;
  params.ContainerName = container;
  params.BlobName = blob;
  params.Headers = headers;
  params.Metadata = metadata;
  params.ContentType = contentType;
  params.ContentEncoding = contentEncoding;
  params.ContentLanguage = contentLanguage;
  InternalWriteObject(source, &params);
}

void TElWinAzureDataStorage::DSRawWriteObject(Stream& source, const ByteArray& securityMetadata,
                                              const TSBDataStorageProgressFunc& progress, DataStorageRecord* record) {
  // In embedded mode the security metadata may not travel in the blob's metadata.
  if (!securityMetadata.empty() && EmbeddedMetadataMode())
    Raise(WinAzureMessages::EmbeddedMetadataMode, WinAzureErrorCodes::EmbeddedMetadataMode);
  DoOperationStart(Op::dsoWrite);
  if (UseCRCCheck && !PassthroughMode)
    Raise(WinAzureMessages::CRCCheckNeedsPassthrough, WinAzureErrorCodes::CRCCheckNeedsPassthrough);

  // The content is what lies between the stream's position and its end.
  std::int64_t size = -1;
  // Size and Position of a stream that cannot tell them make the size unknown (-1) instead of
  // failing the write.
  try {
    size = source.Size();
    // A stream of 10000 bytes at position 2000 gives 8000; a position past the end gives 0.
    if (size >= 0) size = std::max<std::int64_t>(0, size - source.Position());
  } catch (const std::exception& error) {
    if (!IsOrdinary(error)) throw;
    size = -1;
  }
  // Without padding the page blob takes the content as is, so only a known length that is a whole
  // number of pages can be written.
  if (!UsePadding && (size < 0 || size % kWinAzurePageSize != 0))
    Raise(WinAzureMessages::BadDataLength, WinAzureErrorCodes::BadParameters);

  TElWinAzureObjectWriteParams params;
  bool fromWriteRecord = false;
  // A write record brings all its settings (lease, declared length, Content-MD5, user metadata);
  // its name is checked as WriteObject checks it.
  if (auto* write = dynamic_cast<TElWinAzureObjectWriteParams*>(record)) {
    ValidateObjectName(write->BlobName);
    params = *write;
    fromWriteRecord = true;
  } else if (auto* object = dynamic_cast<TElWinAzureDataStorageObject*>(record)) {
    params.ContainerName = object->ContainerName;
    params.BlobName = object->ObjectID;
    params.ContentType = object->ContentType;
    params.ContentEncoding = object->ContentEncoding;
    params.ContentLanguage = object->ContentLanguage;
  } else {
    BadParameters();
  }

  const std::int64_t padded = WinAzurePaddedSize(size);
  std::int64_t declared;
  // The record's length is raised to the padded size when smaller: BlobLength 4096 and padded 8192
  // give 8192. With the size unknown the record's length is taken as it is.
  if (fromWriteRecord && params.BlobLength >= 0)
    declared = std::max(params.BlobLength, padded);
  else if (DefaultMaxBlobSize != -1)
    declared = DefaultMaxBlobSize;
  else
    declared = padded >= 0 ? padded : kUnknownSizeBlobLength;

  // The metadata lines written with the blob (and again at the end when the size was unknown).
  std::vector<std::string> metadataHeaders;
  // Both lines are built once and sent with the create, the page writes and the final metadata
  // alike.
  const std::string securityLine =
      securityMetadata.empty() ? std::string() : MetaHeader(SecMetadataID, Base64Encode(ToString(securityMetadata)));
  const std::string leaseLine = params.LeaseID.empty() ? std::string() : "x-ms-lease-id: " + params.LeaseID;

  // Creates the empty page blob at its declared length; the content follows in page writes.
  Request create("PUT", params.ContainerName, params.BlobName);
  create.sas = params.SharedAccessSignature;
  create.contentType = params.ContentType;
  create.headers = params.Headers;
  create.headers.push_back("x-ms-blob-type: PageBlob");
  create.headers.push_back("x-ms-blob-content-length: " + std::to_string(declared));
  create.headers.push_back("x-ms-blob-sequence-number: 0");
  if (!securityLine.empty()) create.headers.push_back(securityLine);
  // The stored length is written now only when known; otherwise it follows once the content has
  // been read.
  if (size >= 0) create.headers.push_back(MetaHeader(ContentLengthMetadataID, std::to_string(size)));
  if (!params.ContentMD5.empty()) create.headers.push_back("x-ms-blob-content-md5: " + params.ContentMD5);
  AppendUserMetadata(create.headers, params.Metadata);
  if (!params.ContentEncoding.empty()) create.headers.push_back("Content-Encoding: " + params.ContentEncoding);
  if (!params.ContentLanguage.empty()) create.headers.push_back("Content-Language: " + params.ContentLanguage);
  if (!leaseLine.empty()) create.headers.push_back(leaseLine);
  Expect(Send(create), {201});
  // Progress counts padded bytes, so a finished write reports padded out of padded.
  Report(progress, Op::dsoWrite, padded, 0);

  // One buffer for the whole upload; a short last block is padded in place and still fits.
  const std::size_t blockSize =
      std::clamp<std::size_t>(PageWriteSize / kWinAzurePageSize * kWinAzurePageSize, kWinAzurePageSize, 4194304);
  // Kept between uploads and rebuilt only when the block size changes.
  if (uploadBuffer_.size() != blockSize) uploadBuffer_.assign(blockSize, 0);
  std::uint8_t* buffer = uploadBuffer_.data();
  std::int64_t offset = 0;
  std::int64_t contentRead = 0;
  for (bool last = false; !last;) {
    const std::size_t count = ReadFull(source, buffer, blockSize);
    contentRead += static_cast<std::int64_t>(count);
    // A short read marks the last block; content whose length is an exact multiple of blockSize
    // ends with a read of 0 bytes that still takes the last-block path.
    last = count < blockSize;
    const std::size_t blockLength = last ? WinAzurePadBlock(buffer, count) : count;

    Request page("PUT", params.ContainerName, params.BlobName, {"comp=page"});
    page.sas = params.SharedAccessSignature;
    page.contentType = params.ContentType;
    // An inclusive range: at offset 0 a block of 4194304 bytes is "bytes=0-4194303", and the next
    // block starts at 4194304.
    page.headers.push_back("x-ms-range: bytes=" + std::to_string(offset) + "-" +
                           std::to_string(offset + static_cast<std::int64_t>(blockLength) - 1));
    page.headers.push_back("x-ms-page-write: update");
    if (!leaseLine.empty()) page.headers.push_back(leaseLine);
    // BytesView points into this buffer, so the block is not copied per attempt and can be re-sent
    // on a retry.
    page.data = buffer;
    page.size = blockLength;
    Expect(Send(page), {201});
    offset += static_cast<std::int64_t>(blockLength);
    // offset includes the padding, matching the padded total reported at the start.
    Report(progress, Op::dsoWrite, padded, offset);
  }

  if (size < 0) {
    // Set Metadata replaces all metadata, so the security line and user metadata are sent again
    // along with the stored length.
    Request meta("PUT", params.ContainerName, params.BlobName, {"comp=metadata"});
    meta.sas = params.SharedAccessSignature;
    if (!securityLine.empty()) meta.headers.push_back(securityLine);
    AppendUserMetadata(meta.headers, params.Metadata);
    // contentRead counts content bytes only, never the padding added to the last block.
    meta.headers.push_back(MetaHeader(ContentLengthMetadataID, std::to_string(contentRead)));
    if (!leaseLine.empty()) meta.headers.push_back(leaseLine);
    Expect(Send(meta), {200});
  }
  DoOperationFinish(Op::dsoWrite);
}

// ---------------------------------------------------------------------------------------------
// Download

void TElWinAzureDataStorage::ReadObject(const std::string& container, const std::string& blob, Stream& target) {
  TElWinAzureObjectReadParams params;
  params.ContainerName = container;
  params.BlobName = blob;
  // A plain read without condition; the answer's headers land in these local params and are
  // dropped.
  ReadObject(params, target);
}

void TElWinAzureDataStorage::ReadObject(TElWinAzureObjectReadParams& params, Stream& target) {
  InternalReadObject(target, &params);
}

void TElWinAzureDataStorage::DSRawReadObject(Stream& target, DataStorageRecord* params,
                                             const TSBDataStorageProgressFunc& progress) {
  // Offset and length -1 ask for the whole content.
  DSRawReadBlock(target, progress, params, -1, -1);
}

void TElWinAzureDataStorage::DSRawReadUnprotectedObject(Stream& target, DataStorageRecord* params,
                                                        const TSBDataStorageProgressFunc& progress) {
  if (EmbeddedMetadataMode())
    Raise(WinAzureMessages::EmbeddedMetadataMode, WinAzureErrorCodes::EmbeddedMetadataMode);
  try {
    // true: a blob carrying the security entry is refused before any of its content reaches
    // target.
    ReadRange(target, progress, params, -1, -1, true);
  } catch (const EElWinAzureDataStorageError& error) {
    // A missing blob becomes the generic "does not exist" error; every other error passes
    // unchanged.
    if (error.ErrorCode() == WinAzureErrorCodes::HTTPRequestFailed && error.SupplementaryCode() == 404)
      throw EElDataStorageError(DataStorageMessages::ObjectDoesNotExist);
    throw;
  }
}

void TElWinAzureDataStorage::DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress,
                                            DataStorageRecord* record, std::int64_t offset, std::int64_t length) {
  ReadRange(target, progress, record, offset, length, false);
}

namespace {

// The blob's whole length from a "Content-Range: bytes a-b/total" answer header; -1 when absent.
std::int64_t RangeTotal(const TElHTTPSClient& http) {
  const std::string range = http.ResponseHeader("Content-Range");
  // "bytes 0-511/8192" gives 8192; a "*" total or a missing header gives -1.
  const auto slash = range.rfind('/');
  if (slash == std::string::npos) return -1;
  return ParseInt64(TrimBlanks(std::string_view(range).substr(slash + 1))).value_or(-1);
}

}  // namespace

void TElWinAzureDataStorage::ReadRange(Stream& target, const TSBDataStorageProgressFunc& progress,
                                       DataStorageRecord* record, std::int64_t offset, std::int64_t length,
                                       bool refuseProtected) {
  DoOperationStart(Op::dsoRead);
  const TElWinAzureBaseParams params = ParamsOf(record);
  // The record may be read parameters, an object, or neither; each kind that it is receives the
  // answer's headers.
  auto* readParams = dynamic_cast<TElWinAzureObjectReadParams*>(record);
  auto* object = dynamic_cast<TElWinAzureDataStorageObject*>(record);
  const TElHTTPSClient& http = Client();

  // Copies the answer's content headers and metadata to the record or object.
  const auto keepAnswer = [&] {
    // Reads the client's latest answer, so it must run before any further request is sent.
    const auto fill = [&](auto& to) {
      to.ContentType = http.ResponseHeader("Content-Type");
      to.ContentEncoding = http.ResponseHeader("Content-Encoding");
      to.ContentLanguage = http.ResponseHeader("Content-Language");
      to.ContentMD5 = http.ResponseHeader("Content-MD5");
      to.ETag = http.ResponseHeader("ETag");
      to.Metadata = MetadataOf(http.ResponseHeaders());
    };
    if (readParams) fill(*readParams);
    if (object) fill(*object);
  };
  // A protected blob is refused on the headers of whichever answer names its metadata.
  const auto refuseIfProtected = [&] {
    // Checked on each answer that names the blob's metadata, before its content is let through.
    if (refuseProtected && MetadataValue(MetadataOf(http.ResponseHeaders()), SecMetadataID))
      throw EElDataStorageError(DataStorageMessages::SecurityHandlerFailure);
  };

  const auto makeGet = [&](std::int64_t from, std::int64_t count) {
    Request get("GET", params.ContainerName, params.BlobName);
    get.headers = params.Headers;
    get.sas = params.SharedAccessSignature;
    if (from >= 0) {
      // A count of 0 or less leaves the range open: from 100 and count 50 give "bytes=100-149",
      // from 100 and count 0 give "bytes=100-".
      std::string range = "x-ms-range:bytes=" + std::to_string(from) + "-";
      if (count > 0) range += std::to_string(from + count - 1);
      get.headers.push_back(range);
    }
    return get;
  };
  // The record's condition belongs to the first request; a later one asks for the same blob by
  // its ETag.
  std::string condition;
  // The condition is sent on the first request only; a 304 or 412 answer ends in Fail.
  if (readParams) {
    switch (readParams->Condition) {
      case TElWinAzureReadCondition::None: break;
      case TElWinAzureReadCondition::IfModifiedSince:
        condition = "If-Modified-Since: " + FormatHttpDate(readParams->ConditionDate);
        break;
      case TElWinAzureReadCondition::IfUnmodifiedSince:
        condition = "If-Unmodified-Since: " + FormatHttpDate(readParams->ConditionDate);
        break;
      case TElWinAzureReadCondition::IfMatch: condition = "If-Match: " + readParams->ConditionETag; break;
      case TElWinAzureReadCondition::IfNoneMatch: condition = "If-None-Match: " + readParams->ConditionETag; break;
    }
  }

  // Progress is counted as content reaches the target; the total is what the first answer says
  // will come.
  std::int64_t total = -1;
  // total is read at each report, so once the first answer has set it every later report carries
  // it.
  ProgressStream counted(target, {}, [&](std::int64_t done) { Report(progress, Op::dsoRead, total, done); });

  if (!UsePadding) {
    Report(progress, Op::dsoRead, -1, 0);
    // Either value alone makes a ranged read: offset -1 with length 50 asks for bytes 0 to 49.
    const bool ranged = offset != -1 || length != -1;
    Request get = makeGet(ranged ? std::max<std::int64_t>(0, offset) : -1, length);
    if (!condition.empty()) get.headers.push_back(condition);
    GatedStream gate(counted, [&]() -> std::int64_t {
      refuseIfProtected();
      // The unpadded blob is the content, so the answer's own length is the total and the gate
      // passes everything (-1).
      total = http.ContentLength();
      return -1;
    });
    get.target = &gate;
    Expect(Send(get), {200, 206});
    gate.Open();
    // An empty answer still gets a 0 of 0 report, so the handler sees a finished transfer.
    if (counted.BytesWritten() == 0) Report(progress, Op::dsoRead, 0, 0);
    keepAnswer();
    DoOperationFinish(Op::dsoRead);
    return;
  }

  // Padded blobs: the first ranged read is bounded, and its answer names the stored length (and
  // the blob's own length), so content that fits in it costs this one request. Only the stored
  // content is delivered, never the padding after it.
  if (offset < 0) offset = 0;
  // The first read covers at least one page; FirstReadSize may ask for more.
  const std::int64_t first = std::max<std::int64_t>(kWinAzurePageSize, FirstReadSize);
  // A whole read asks for `first` bytes; a length is held between 1 and `first`, so a length of 0
  // still asks for one byte, yet passes none.
  const std::int64_t firstCount = length < 0 ? first : std::clamp<std::int64_t>(length, 1, first);
  std::int64_t wanted = -1;  // content bytes from `offset` on, known from the first answer
  Report(progress, Op::dsoRead, -1, 0);
  Request get = makeGet(offset, firstCount);
  if (!condition.empty()) get.headers.push_back(condition);
  GatedStream gate(counted, [&]() -> std::int64_t {
    refuseIfProtected();
    const std::int64_t stored = WinAzureStoredLength(MetadataOf(http.ResponseHeaders()), ContentLengthMetadataID);
    // Without a stored length (another tool wrote it) the blob is the content.
    const std::int64_t end = stored >= 0 ? stored : RangeTotal(http);
    // Content from `offset` on, never below 0: stored 5000 and offset 1000 give 4000; no stored
    // length and no range total leave -1, which passes everything.
    wanted = end < 0 ? -1 : std::max<std::int64_t>(0, end - offset);
    if (wanted >= 0 && length >= 0) wanted = std::min(wanted, length);
    total = wanted;
    // The gate passes at most this many bytes, cutting the padding from the answer.
    return wanted;
  });
  get.target = &gate;
  const int status = Send(get);
  // Asking past the blob's end is answered 416, not with an empty range.
  if (status == 416) {
    // Nothing at or after `offset`: the blob is shorter (an empty blob of another tool). Its
    // metadata still decides and is kept.
    Request head("HEAD", params.ContainerName, params.BlobName);
    head.headers = params.Headers;
    head.sas = params.SharedAccessSignature;
    // The HEAD answer is the one whose metadata is checked and kept, so a protected blob is
    // refused here too.
    Expect(Send(head), {200});
    refuseIfProtected();
    keepAnswer();
    Report(progress, Op::dsoRead, 0, 0);
    DoOperationFinish(Op::dsoRead);
    return;
  }
  Expect(status, {200, 206});
  gate.Open();
  keepAnswer();
  const std::string etag = http.ResponseHeader("ETag");
  // With stored 5000 and offset 1000, a first read of 65536 bytes passes 4000 and no further
  // request follows.
  const std::int64_t done = gate.BytesPassed();
  // Only a first read shorter than wanted needs more: stored 200000 and a 65536-byte first read
  // leave 134464 bytes for the next request.
  if (wanted > done) {
    // The rest in one more ranged read, of the same blob only.
    Request rest = makeGet(offset + done, wanted - done);
    // If-Match makes a blob rewritten between the two reads fail instead of joining two contents.
    if (!etag.empty()) rest.headers.push_back("If-Match: " + etag);
    // Straight to counted, past the gate: the range asks for exactly the bytes still wanted.
    rest.target = &counted;
    // Only 206 counts, since this request always carries a range.
    Expect(Send(rest), {206});
  }
  if (counted.BytesWritten() == 0) Report(progress, Op::dsoRead, 0, 0);
  DoOperationFinish(Op::dsoRead);
}

// ---------------------------------------------------------------------------------------------
// Other slots

bool TElWinAzureDataStorage::DSIsFeatureSupported(int feature) { return feature < 8; }

void TElWinAzureDataStorage::DSRawReserved() {
  // This slot has no operation; any call fails.
  Raise(WinAzureMessages::UnsupportedOperation, WinAzureErrorCodes::UnsupportedOperation);
}

void TElWinAzureDataStorage::DSRawCopyObject(DataStorageRecord* sourceRecord, DataStorageRecord* destinationRecord) {
  DoOperationStart(Op::dsoCopy);
  const TElWinAzureBaseParams destination = ParamsOf(destinationRecord);
  // Waits with the client's ProgressFunc(), reporting copy progress while the service works.
  WaitForCopy(destination, StartCopy(ParamsOf(sourceRecord), destination), ProgressFunc());
  DoOperationFinish(Op::dsoCopy);
}

TElWinAzureDataStorage::CopyState TElWinAzureDataStorage::StartCopy(const std::string& container,
                                                                    const std::string& sourceBlob,
                                                                    const std::string& destinationBlob) {
  // Both sides in one container, with no extra headers and no shared access signature.
  TElWinAzureBaseParams source, destination;
  source.ContainerName = destination.ContainerName = container;
  source.BlobName = sourceBlob;
  destination.BlobName = destinationBlob;
  return StartCopy(source, destination);
}

void TElWinAzureDataStorage::WaitForCopy(const std::string& container, const std::string& destinationBlob,
                                         const CopyState& copy) {
  TElWinAzureBaseParams destination;
  destination.ContainerName = container;
  destination.BlobName = destinationBlob;
  // Polls with the client's ProgressFunc(), like DSRawCopyObject.
  WaitForCopy(destination, copy, ProgressFunc());
}

TElWinAzureDataStorage::CopyState TElWinAzureDataStorage::StartCopy(const TElWinAzureBaseParams& source,
                                                                    const TElWinAzureBaseParams& destination) {
  Request copy("PUT", destination.ContainerName, destination.BlobName);
  copy.sas = destination.SharedAccessSignature;
  copy.headers = destination.Headers;
  // The full address with the source's own signature, since the service fetches the source itself.
  copy.headers.push_back("x-ms-copy-source: " +
                         GetResourceURL(true, source.ContainerName, source.BlobName, {}, source.SharedAccessSignature));
  // Starting a copy twice would run two copies over the name: a failure is handed on as it is.
  copy.idempotent = false;
  // The service answers 201 or 202; either way the returned status decides whether WaitForCopy
  // must poll at all.
  Expect(Send(copy), {201, 202});
  // A status of "success" here ends WaitForCopy without a single poll.
  return {HTTPClient->ResponseHeader("x-ms-copy-id"), HTTPClient->ResponseHeader("x-ms-copy-status")};
}

void TElWinAzureDataStorage::AbortCopy(const std::string& container, const std::string& destinationBlob,
                                       const std::string& copyId) {
  // The copy id's value is percent-encoded by GetResourceURL; no signature and no lease go with
  // it.
  Request abort("PUT", container, destinationBlob, {"comp=copy", "copyid=" + copyId});
  abort.headers.push_back("x-ms-copy-action: abort");
  Expect(Send(abort), {204});
}

void TElWinAzureDataStorage::WaitForCopy(const TElWinAzureBaseParams& destination, CopyState copy,
                                         const TSBDataStorageProgressFunc& progress) {
  // The deadline moves on whenever the service reports more bytes copied.
  const auto patience = std::chrono::milliseconds(std::max(CopyTimeout, 0));
  auto deadline = std::chrono::steady_clock::now() + patience;
  std::string lastProgress;
  TElHTTPSClient& http = Client();
  // Only aborts after this point end the wait; earlier ones are already counted.
  const std::uint64_t abortsAtStart = http.AbortCount();
  while (copy.Status != "success") {
    // Checked at the top of each round, so a failure reported by one poll raises at the next
    // round.
    if (copy.Status == "aborted" || copy.Status == "failed")
      Raise(WinAzureMessages::CopyFailed, WinAzureErrorCodes::CopyFailed);
    // With CopyTimeout 30000 and progress unchanged for 30 seconds of polls, the copy times out.
    if (std::chrono::steady_clock::now() >= deadline)
      Raise(WinAzureMessages::CopyTimedOut, WinAzureErrorCodes::CopyTimedOut);
    // Polls every 500 milliseconds; a wait that reports an abort ends the copy as interrupted.
    if (!http.WaitUnlessAborted(std::chrono::milliseconds(500), abortsAtStart))
      Raise(WinAzureMessages::Interrupted, WinAzureErrorCodes::Interrupted);
    TElWinAzureDataStorageObject info(this, destination.ContainerName);
    // A failed HEAD, such as a 404 after the destination was removed, escapes through Fail.
    GetObjectInfo(info, destination);
    // Another copy over the same name can only start once this one has ended: its id means
    // this copy is over and the name holds a whole file.
    if (!copy.Id.empty() && info.CopyId != copy.Id) return;
    copy.Status = info.CopyStatus;
    // "copied/total" in bytes.
    const std::string& done = info.CopyProgress;
    if (done != lastProgress) {
      lastProgress = done;
      deadline = std::chrono::steady_clock::now() + patience;
    }
    const auto slash = done.find('/');
    // "50/100" gives 50 copied of 100; an empty or unparsable value reports 0.
    const auto copied = ParseInt64(std::string_view(done).substr(0, slash));
    const auto total = slash == std::string::npos ? std::nullopt : ParseInt64(std::string_view(done).substr(slash + 1));
    Report(progress, Op::dsoCopy, total.value_or(0), copied.value_or(0));
  }
}

}  // namespace vandrel

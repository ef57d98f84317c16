/*
 * Wraps a transport client behind a small HTTP interface. Send copies the request's headers into
 * the transport's parameters and points the transport's output at a destination stream set by the
 * caller, or else at a fresh memory stream. It then sends and wraps the status, content type and
 * stream in a response, which reads its body lazily and keeps it. An abort flag is checked before
 * each send and at each transfer tick.
 */
#include "telemetry/KxHttp.h"

#include "storage/StormcaskError.h"
#include "store/TextUtil.h"

namespace vandrel {

// Header list ---------------------------------------------------------------------------------

std::vector<TkxNameValue>::iterator TkxHttpHeader::Find(std::string_view name) {
  // Names are trimmed and compared without case, so " Content-Type" finds "content-type"; the
  // first match wins.
  const std::string_view wanted = TrimBlanks(name);
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (EqualsIgnoreCase(TrimBlanks(it->Name), wanted)) return it;
  return items_.end();
}

std::string TkxHttpHeader::Get(std::string_view name) const {
  // The const_cast lets the const getter reuse Find, which only reads the list.
  auto it = const_cast<TkxHttpHeader*>(this)->Find(name);
  return it == items_.end() ? std::string() : it->Value;
}

// An existing entry keeps the spelling of its name and gets the new value; otherwise the name is
// appended untrimmed.
void TkxHttpHeader::Set(std::string_view name, std::string value) {
  if (auto it = Find(name); it != items_.end()) {
    it->Value = std::move(value);
    return;
  }
  items_.push_back({std::string(name), std::move(value)});
}

// Response ------------------------------------------------------------------------------------

TkxHttpClientResponseRTL::TkxHttpClientResponseRTL(int status, std::string contentType,
                                                   std::shared_ptr<MemoryStream> ownBody, Stream* content)
    : status_(status), contentType_(std::move(contentType)), ownBody_(std::move(ownBody)), content_(content) {}

const ByteArray& TkxHttpClientResponseRTL::BodyAsBytes() {
  // The first call reads the whole stream from its start and restores the position; later calls
  // return the cached bytes even if the stream has changed since.
  if (!body_) {
    ByteArray bytes;
    if (content_) {
      const std::int64_t position = content_->Position();
      content_->SetPosition(0);
      bytes.resize(static_cast<std::size_t>(content_->Size()));
      // Read may return fewer bytes than Size, so the buffer shrinks to the count read.
      bytes.resize(content_->Read(bytes.data(), bytes.size()));
      content_->SetPosition(position);
    }
    body_ = std::move(bytes);
  }
  return *body_;
}

std::string TkxHttpClientResponseRTL::ContentAsString() { return ToString(BodyAsBytes()); }

// Client --------------------------------------------------------------------------------------

TkxHttpClientRTL::TkxHttpClientRTL(std::unique_ptr<HttpTransport> transport) : client_(std::move(transport)) {
  SetTimeout(kDefaultTimeoutMs);
  // An abort that comes before the transport has started is still seen at its first tick.
  client_.OnTransferProgress = [this](TElHTTPSClient&, const TElHTTPTransferProgress&, bool& cancel) {
    if (aborted_.load()) cancel = true;
  };
}

void TkxHttpClientRTL::SetTimeout(long milliseconds) {
  client_.ConnectTimeout = milliseconds;
  client_.SocketTimeout = milliseconds;
}

std::shared_ptr<IkxHttpClientResponse> TkxHttpClientRTL::Get(const std::string& url) {
  return Send("GET", url, nullptr);
}

std::shared_ptr<IkxHttpClientResponse> TkxHttpClientRTL::Get(const std::string& url,
                                                            const TkxHttpClientRequest& request) {
  return Send("GET", url, &request);
}

std::shared_ptr<IkxHttpClientResponse> TkxHttpClientRTL::Post(const std::string& url,
                                                             const TkxHttpClientRequest& request) {
  return Send("POST", url, &request);
}

std::shared_ptr<IkxHttpClientResponse> TkxHttpClientRTL::Put(const std::string& url,
                                                            const TkxHttpClientRequest& request) {
  return Send("PUT", url, &request);
}

void TkxHttpClientRTL::Abort() {
  aborted_.store(true);
  client_.Abort();
}

std::shared_ptr<IkxHttpClientResponse> TkxHttpClientRTL::Send(const std::string& method, const std::string& url,
                                                              const TkxHttpClientRequest* request) {
  // While the flag is set, every request throws before the transport is touched.
  if (aborted_.load())
    throw EElHTTPSRequestAbortedError("The request was aborted", HttpsErrorCodes::RequestAborted);
  auto& params = client_.RequestParameters();
  // Clearing drops the previous request's headers.
  params.Clear();
  if (request)
    for (const auto& pair : request->Header()) params.CustomHeaders.push_back(pair.Name + ": " + pair.Value);

  // With a destination set, the body goes there and the response reads it back from it; otherwise
  // the response shares ownership of the memory stream that holds the body.
  auto ownBody = destination_ ? nullptr : std::make_shared<MemoryStream>();
  Stream* content = destination_ ? destination_ : ownBody.get();
  client_.OutputStream = content;
  MemoryStream body;
  // GET never sends a body, even when the request carries one.
  const bool withBody = request && method != "GET";
  if (withBody && !request->Body().empty()) {
    body.WriteBuffer(request->Body().data(), request->Body().size());
    body.SetPosition(0);
  }
  const int status = client_.SendRequest(method, url, withBody ? &body : nullptr);
  // Detaching the output leaves the transport no pointer to the stream after the request. The
  // status is passed on without being checked.
  client_.OutputStream = nullptr;
  return std::make_shared<TkxHttpClientResponseRTL>(status, client_.ResponseHeader("content-type"),
                                                    std::move(ownBody), content);
}

std::shared_ptr<IkxHttpClient> TkxHttpFactory::GetHttpClient() { return std::make_shared<TkxHttpClientRTL>(); }

}  // namespace vandrel

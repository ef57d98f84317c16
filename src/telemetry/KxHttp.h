#pragma once
// The small HTTP layer telemetry talks through: a header list, a request (headers and body), a
// client with GET, POST and PUT, a response whose body is read once, and a factory.
//
// The client runs over the program's own HTTPS transport, so certificates are always verified
// (system trust store plus [Network] CAFile), TLS 1.2 is the floor, no proxy is used and an https
// address is never sent as http. Transport failures are raised (EStormcaskError and kin); HTTP
// error statuses are answers the caller inspects.
//
// Clients, requests and responses belong to one thread at a time; only Abort may come from another.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/ByteArray.h"
#include "storage/HTTPSClient.h"
#include "storage/Stream.h"

namespace vandrel {

struct TkxNameValue {
  std::string Name;
  std::string Value;
};

// Header names match trimmed and regardless of case; setting a name that is there replaces its
// value in place, otherwise the pair goes to the end; a missing name reads as "".
class TkxHttpHeader {
 public:
  std::string Get(std::string_view name) const;
  void Set(std::string_view name, std::string value);
  std::size_t Count() const { return items_.size(); }
  std::vector<TkxNameValue>::const_iterator begin() const { return items_.begin(); }
  std::vector<TkxNameValue>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<TkxNameValue>::iterator Find(std::string_view name);
  std::vector<TkxNameValue> items_;
};

class TkxHttpClientRequest {
 public:
  std::string Accept() const { return header_.Get("Accept"); }
  std::string Authorization() const { return header_.Get("Authorization"); }
  std::string ContentType() const { return header_.Get("Content-Type"); }
  const ByteArray& Body() const { return body_; }
  TkxHttpHeader& Header() { return header_; }
  const TkxHttpHeader& Header() const { return header_; }

  void SetAccept(std::string value) { header_.Set("Accept", std::move(value)); }
  void SetAuthorization(std::string value) { header_.Set("Authorization", std::move(value)); }
  void SetContentType(std::string value) { header_.Set("Content-Type", std::move(value)); }
  void SetBody(ByteArray body) { body_ = std::move(body); }

 private:
  TkxHttpHeader header_;
  ByteArray body_;
};

class IkxHttpClientResponse {
 public:
  virtual ~IkxHttpClientResponse() = default;
  // The body as bytes; read from the answer's stream on the first call only, then kept.
  virtual const ByteArray& BodyAsBytes() = 0;
  virtual std::string ContentAsString() = 0;
  virtual std::string ContentType() const = 0;  // the "content-type" header
  virtual int StatusCode() const = 0;
};

class IkxHttpClient {
 public:
  virtual ~IkxHttpClient() = default;
  // Where answer bodies go (not owned); null: the response keeps them itself.
  virtual Stream* DestinationStream() const = 0;
  virtual void SetDestinationStream(Stream* stream) = 0;
  // Both the connection and the response time-out, in milliseconds.
  virtual long Timeout() const = 0;
  virtual void SetTimeout(long milliseconds) = 0;
  virtual void SetConnectionTimeout(long milliseconds) = 0;
  virtual void SetResponseTimeout(long milliseconds) = 0;

  virtual std::shared_ptr<IkxHttpClientResponse> Get(const std::string& url) = 0;
  virtual std::shared_ptr<IkxHttpClientResponse> Get(const std::string& url, const TkxHttpClientRequest& request) = 0;
  virtual std::shared_ptr<IkxHttpClientResponse> Post(const std::string& url, const TkxHttpClientRequest& request) = 0;
  virtual std::shared_ptr<IkxHttpClientResponse> Put(const std::string& url, const TkxHttpClientRequest& request) = 0;

  // Stops the request in progress, or the next one if none runs yet; it fails with
  // EElHTTPSRequestAbortedError. Any thread.
  virtual void Abort() = 0;
};

class TkxHttpClientResponseRTL final : public IkxHttpClientResponse {
 public:
  // `content` holds the body (the client's destination stream or the response's own).
  TkxHttpClientResponseRTL(int status, std::string contentType, std::shared_ptr<MemoryStream> ownBody,
                           Stream* content);
  const ByteArray& BodyAsBytes() override;
  std::string ContentAsString() override;
  std::string ContentType() const override { return contentType_; }
  int StatusCode() const override { return status_; }

 private:
  int status_;
  std::string contentType_;
  std::shared_ptr<MemoryStream> ownBody_;
  Stream* content_;
  std::optional<ByteArray> body_;
};

class TkxHttpClientRTL final : public IkxHttpClient {
 public:
  static constexpr long kDefaultTimeoutMs = 10000;

  // Without a transport, the program's libcurl transport.
  explicit TkxHttpClientRTL(std::unique_ptr<HttpTransport> transport = nullptr);

  Stream* DestinationStream() const override { return destination_; }
  void SetDestinationStream(Stream* stream) override { destination_ = stream; }
  long Timeout() const override { return client_.SocketTimeout; }
  void SetTimeout(long milliseconds) override;
  void SetConnectionTimeout(long milliseconds) override { client_.ConnectTimeout = milliseconds; }
  void SetResponseTimeout(long milliseconds) override { client_.SocketTimeout = milliseconds; }

  std::shared_ptr<IkxHttpClientResponse> Get(const std::string& url) override;
  std::shared_ptr<IkxHttpClientResponse> Get(const std::string& url, const TkxHttpClientRequest& request) override;
  std::shared_ptr<IkxHttpClientResponse> Post(const std::string& url, const TkxHttpClientRequest& request) override;
  std::shared_ptr<IkxHttpClientResponse> Put(const std::string& url, const TkxHttpClientRequest& request) override;
  void Abort() override;

 private:
  std::shared_ptr<IkxHttpClientResponse> Send(const std::string& method, const std::string& url,
                                              const TkxHttpClientRequest* request);

  TElHTTPSClient client_;
  Stream* destination_ = nullptr;
  std::atomic<bool> aborted_{false};
};

class TkxHttpFactory {
 public:
  static std::shared_ptr<IkxHttpClient> GetHttpClient();
};

}  // namespace vandrel

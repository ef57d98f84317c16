#pragma once
// HTTP(S) over libcurl. One easy handle driven by a private multi handle, reused between requests
// so keep-alive connections and TLS sessions carry over; Abort wakes the wait at once.
//
// Always: peer and host verified against the system trust store plus [Network] CAFile, TLS 1.2
// minimum, no proxy, http and https only, no Authorization sent after a redirect to another host,
// no redirect from https to plain http. Failures name the host and the reason in plain words.
// Host names "localhost" and "*.localhost" are pinned to 127.0.0.1 without asking a resolver.

#include <memory>

#include "storage/HttpTransport.h"

namespace vandrel {

class CurlTransport : public HttpTransport {
 public:
  CurlTransport();
  ~CurlTransport() override;

  void Perform(const HttpExchange& exchange, HttpResponseSink& sink) override;
  void Abort() override;
  void CloseConnections() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vandrel

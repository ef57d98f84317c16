#include "storage/CurlTransport.h"

#include "storage/StormcaskError.h"

namespace vandrel {

struct CurlTransport::Impl {};

CurlTransport::CurlTransport() : impl_(std::make_unique<Impl>()) {}
CurlTransport::~CurlTransport() = default;

void CurlTransport::Perform(const HttpExchange&, HttpResponseSink&) {
  throw EElHTTPSClientError("Not implemented yet", HttpsErrorCodes::RequestFailed);
}
void CurlTransport::Abort() {}
void CurlTransport::CloseConnections() {}

}  // namespace vandrel

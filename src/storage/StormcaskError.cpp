#include "storage/StormcaskError.h"

namespace vandrel {

EElHTTPSConnectionShutdownError EElHTTPSConnectionShutdownError::ConnectionFailed(int innerError) {
  return EElHTTPSConnectionShutdownError("Connection failed due to error " + std::to_string(innerError),
                                         HttpsErrorCodes::ConnectionFailed, innerError);
}

EElHTTPSConnectionShutdownError EElHTTPSConnectionShutdownError::CertificateRejected(int innerError) {
  return EElHTTPSConnectionShutdownError("TLS certificate validation failed: error " + std::to_string(innerError) +
                                             "; the connection will be terminated",
                                         HttpsErrorCodes::ConnectionFailed, innerError);
}

EElHTTPSConnectionShutdownError EElHTTPSConnectionShutdownError::ConnectionLost(int innerError) {
  return EElHTTPSConnectionShutdownError("Connection lost due to error " + std::to_string(innerError),
                                         HttpsErrorCodes::ConnectionLost, innerError);
}

}  // namespace vandrel

#include "storage/StormcaskError.h"

namespace vandrel {

std::string WithDetail(const std::string& message, const std::string& detail) {
  return detail.empty() ? message : message + ": " + detail;
}

std::string UnreadableAnswerDetail(std::size_t answerSize, std::string_view expectedRoot, const char* parseError,
                                   std::ptrdiff_t errorOffset, std::string_view foundRoot) {
  const std::string expected = "expected " + std::string(expectedRoot);
  if (answerSize == 0) return "the answer was empty (" + expected + ")";
  if (parseError) {
    // Stopped at the very end inside an element: the answer was cut off.
    if (errorOffset + 1 >= static_cast<std::ptrdiff_t>(answerSize) && !foundRoot.empty())
      return "the answer could not be read (it ends early, after " + std::to_string(answerSize) + " bytes; " +
             expected + ")";
    return "the answer could not be read (not XML: " + std::string(parseError) + " at byte " +
           std::to_string(errorOffset) + "; " + expected + ")";
  }
  return "the answer could not be read (" + expected + ", got " + std::string(foundRoot) + ")";
}

EElHTTPSConnectionShutdownError EElHTTPSConnectionShutdownError::ConnectionFailed(int innerError,
                                                                                  const std::string& detail) {
  return EElHTTPSConnectionShutdownError(
      WithDetail("Connection failed due to error " + std::to_string(innerError), detail),
      HttpsErrorCodes::ConnectionFailed, innerError);
}

EElHTTPSConnectionShutdownError EElHTTPSConnectionShutdownError::CertificateRejected(int innerError,
                                                                                     const std::string& detail) {
  return EElHTTPSConnectionShutdownError(
      WithDetail("TLS certificate validation failed: error " + std::to_string(innerError) +
                     "; the connection will be terminated",
                 detail),
      HttpsErrorCodes::ConnectionFailed, innerError);
}

EElHTTPSConnectionShutdownError EElHTTPSConnectionShutdownError::ConnectionLost(int innerError,
                                                                                const std::string& detail) {
  return EElHTTPSConnectionShutdownError(
      WithDetail("Connection lost due to error " + std::to_string(innerError), detail),
      HttpsErrorCodes::ConnectionLost, innerError);
}

}  // namespace vandrel

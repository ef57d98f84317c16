/*
 * Builds the texts of storage errors. It joins a message with its detail, explains why an answer
 * could not be read, makes the connection exceptions for failed, rejected or lost connections, and
 * turns any exception into a short reason for the user.
 */
#include "storage/StormcaskError.h"

namespace vandrel {

std::string WithDetail(const std::string& message, const std::string& detail) {
  // "A" with detail "B" gives "A: B"; an empty detail leaves "A" alone.
  return detail.empty() ? message : message + ": " + detail;
}

// An empty answer, a parse error and a wrong root element each get their own wording. The expected
// root is named in every case.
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
  // The certificate failure carries the same code as a failed connection, so the reason text and
  // the pipeline's repeat rule treat it the same way.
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

std::string FailureReason(const std::exception& error) {
  std::string text = error.what();
  // The transport's texts name an error number; the detail after it is what the user can act on.
  const auto* failure = dynamic_cast<const EStormcaskError*>(&error);
  const int code = failure ? failure->ErrorCode() : 0;
  // The error code picks a plain lead sentence. Exceptions that are not EStormcaskError have no
  // code and keep their own text.
  const char* lead = code == HttpsErrorCodes::ConnectionFailed ? "The server could not be reached"
                     : code == HttpsErrorCodes::ConnectionLost ? "The connection to the server was lost"
                     : code == HttpsErrorCodes::RequestFailed  ? "The request could not be sent"
                     : code == DataStorageErrorCodes::Interrupted ? "Stopped"
                                                                  : nullptr;
  if (lead) {
    const auto colon = text.find(": ");
    // The detail is taken after the first ": ", so "Connection lost due to error 56: reset"
    // becomes "The connection to the server was lost: reset". Without a detail, only the lead is
    // left. An interruption always reads "Stopped".
    return colon == std::string::npos || code == DataStorageErrorCodes::Interrupted
               ? std::string(lead)
               : std::string(lead) + ": " + text.substr(colon + 2);
  }
  // Other texts have CRLF turned into LF and trailing line breaks and spaces dropped. When nothing
  // is left, the result is "Unknown error".
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string("Unknown error") : text;
}

}  // namespace vandrel

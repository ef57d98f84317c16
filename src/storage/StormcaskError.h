#pragma once
// The error classes of the storage side. Every storage-client and transport failure is an
// EStormcaskError (or a descendant) carrying the message, an ErrorCode and a SupplementaryCode;
// callers tell kinds apart by class and ErrorCode.
//
// Each service client declares its own class in its folder, derived from EStormcaskError, e.g.
//   class EElAWSS3DataStorageError : public EStormcaskError { using EStormcaskError::EStormcaskError; };
// and keeps its codes as named constants beside it.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vandrel {

class EStormcaskError : public std::runtime_error {
 public:
  explicit EStormcaskError(const std::string& message, int errorCode = 0, int supplementaryCode = 0)
      : std::runtime_error(message), errorCode_(errorCode), supplementaryCode_(supplementaryCode) {}

  const char* Message() const noexcept { return what(); }
  int ErrorCode() const noexcept { return errorCode_; }
  int SupplementaryCode() const noexcept { return supplementaryCode_; }

 private:
  int errorCode_;
  int supplementaryCode_;
};

// Raised by the base routines of TElCustomDataStorage (messages in DataStorageMessages below).
class EElDataStorageError : public EStormcaskError {
 public:
  using EStormcaskError::EStormcaskError;
};

// Base of the transport's own failures.
class EElHTTPSClientError : public EStormcaskError {
 public:
  using EStormcaskError::EStormcaskError;
};

// The connection could not be made (ErrorCode 100353) or was lost mid-request (100363). The
// curl error number is the one in the message and in SupplementaryCode. A detail (which host,
// and why in plain words) follows the fixed text after ": " when given.
class EElHTTPSConnectionShutdownError : public EElHTTPSClientError {
 public:
  using EElHTTPSClientError::EElHTTPSClientError;

  // "Connection failed due to error %d" (100353).
  static EElHTTPSConnectionShutdownError ConnectionFailed(int innerError, const std::string& detail = {});
  // "TLS certificate validation failed: error %d; the connection will be terminated" (100353).
  static EElHTTPSConnectionShutdownError CertificateRejected(int innerError, const std::string& detail = {});
  // "Connection lost due to error %d" (100363).
  static EElHTTPSConnectionShutdownError ConnectionLost(int innerError, const std::string& detail = {});
};

// The request was stopped by HTTPSClient::Abort or by the transfer-progress hook. A stopped
// transfer is reported with the clients' interruption error (DataStorageMessages::Interrupted).
class EElHTTPSRequestAbortedError : public EElHTTPSClientError {
 public:
  using EElHTTPSClientError::EElHTTPSClientError;
};

// A lost TLS connection as some pages name it (ErrorCode 10054). The transport reports lost
// connections as EElHTTPSConnectionShutdownError 100363; the class exists so such handlers compile.
class EElSSLClientConnectionLostError : public EStormcaskError {
 public:
  using EStormcaskError::EStormcaskError;
};

namespace HttpsErrorCodes {
inline constexpr int ConnectionFailed = 100353;  // could not connect, TLS refused
inline constexpr int ConnectionLost = 100363;    // lost after the connection was made
inline constexpr int RequestAborted = 100364;    // cancelled by the caller
inline constexpr int RequestFailed = 100365;     // bad address, too many redirects, other failures
}  // namespace HttpsErrorCodes

// The codes every storage client raises alike; each client's own code table adds its own.
namespace DataStorageErrorCodes {
inline constexpr int UnsupportedOperation = 129026;
inline constexpr int EmbeddedMetadataMode = 129027;  // external metadata asked for in embedded mode
inline constexpr int CRCCheckNeedsPassthrough = 129028;
inline constexpr int HTTPRequestFailed = 129029;  // SupplementaryCode: the HTTP status
inline constexpr int BadParameters = 129030;      // also bad data length and account name
inline constexpr int UnexpectedMessage = 129035;
inline constexpr int HTTPClientNotFound = 129039;
inline constexpr int InvalidName = 129040;
inline constexpr int Interrupted = 129042;
// A rename by copy: the new name holds an item already / the copy was not what the original is.
inline constexpr int TargetExists = 129100;
inline constexpr int CopyNotConfirmed = 129101;
}  // namespace DataStorageErrorCodes

namespace DataStorageMessages {
inline constexpr const char* UnsupportedOperation = "Unsupported operation";
inline constexpr const char* ObjectDoesNotExist = "Object does not exist";
inline constexpr const char* OperationCancelled = "Synchronous operation has been cancelled";
inline constexpr const char* SecurityHandlerFailure = "Failed to create security handler of the needed type";
inline constexpr const char* PerBlockAccessUnsupported = "Per block access is not supported in this mode";
inline constexpr const char* UnsupportedInExternalMode = "Operation is unsupported in external metadata mode";
inline constexpr const char* CopyUnprotectedToProtected = "Cannot copy unprotected object to protected";
inline constexpr const char* CopyProtectedToUnprotected = "Cannot copy protected object to unprotected";
inline constexpr const char* IncompatibleDestinationHandler = "Incompatible destination security handler or its configuration";
inline constexpr const char* BadStream = "Stream object is bad";
inline constexpr const char* InternalError = "Internal error";
// The interruption error every client raises when its user stops an operation (ErrorCode 129042).
inline constexpr const char* Interrupted = "Operation interrupted by user";
inline constexpr const char* TargetExists = "An item of the new name exists already";
inline constexpr const char* CopyNotConfirmed = "The copy does not match the original";
}  // namespace DataStorageMessages

// "<message>: <detail>", or the message alone when there is no detail.
std::string WithDetail(const std::string& message, const std::string& detail);

// Why an operation failed, for the user: what the service answered (its status, error code and
// message, as the client's error carries them), or what went wrong on the network in plain words
// with the transport's detail. Several lines at most; never empty.
std::string FailureReason(const std::exception& error);

// Why an answer document could not be used, in plain words, for the clients' "Unexpected
// message": empty, cut off, not XML (the parser's `parseError` at `errorOffset`), or another
// root element (`foundRoot`) than `expectedRoot`.
std::string UnreadableAnswerDetail(std::size_t answerSize, std::string_view expectedRoot, const char* parseError,
                                   std::ptrdiff_t errorOffset, std::string_view foundRoot);

}  // namespace vandrel

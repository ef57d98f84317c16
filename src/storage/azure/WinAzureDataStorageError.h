/*
 * Declares the Azure Blob client's exception type and pairs its numeric codes with message texts
 * of the same name in WinAzureMessages. The exception inherits every constructor of
 * EStormcaskError and adds nothing, so it differs from its base only in type and can be caught
 * apart from other storage errors. Only four codes are defined here; the others used with these
 * messages come through the using-directive.
 */
#pragma once
// The error of the Azure Blob client, its codes and its messages.

#include <string>

#include "storage/StormcaskError.h"

namespace vandrel {

// Takes the base's constructors unchanged, so each throw site passes a message and a code as
// EStormcaskError expects.
class EElWinAzureDataStorageError : public EStormcaskError {
 public:
  using EStormcaskError::EStormcaskError;
};

namespace WinAzureErrorCodes {
using namespace DataStorageErrorCodes;
// Only these four codes belong to this client; names such as WinAzureErrorCodes::BadParameters or
// UnexpectedMessage resolve through the using-directive to the shared DataStorageErrorCodes
// values.
inline constexpr int StorageNotFound = 129043;
inline constexpr int ContainerDoesNotExist = 129051;
inline constexpr int CopyFailed = 129080;
inline constexpr int CopyTimedOut = 129081;
}  // namespace WinAzureErrorCodes

namespace WinAzureMessages {
// Inline constexpr pointers to literals, so every translation unit sees one definition of each
// text.
inline constexpr const char* UnsupportedOperation = "Unsupported operation";
inline constexpr const char* EmbeddedMetadataMode =
    "An attempt to access external metadata objects was performed while in embedded metadata mode";
inline constexpr const char* CRCCheckNeedsPassthrough = "CRC checking is only supported in passthrough mode";
inline constexpr const char* BadParameters = "Bad parameters";
inline constexpr const char* BadDataLength = "Bad data length";
inline constexpr const char* EmptyAccountName = "AccountName must not be empty";
inline constexpr const char* InvalidAccountName = "Invalid account name";
inline constexpr const char* InvalidAccountKey = "Invalid account key";
inline constexpr const char* UnexpectedMessage = "Unexpected message";
inline constexpr const char* HTTPClientNotFound = "HTTP client not found";
inline constexpr const char* InvalidContainerName = "Invalid container name";
inline constexpr const char* InvalidBlobName = "Invalid blob name";
inline constexpr const char* Interrupted = "Operation interrupted by user";
// Messages without a code of their own here are thrown with the shared code of the same name.
inline constexpr const char* StorageNotFound = "Windows Azure storage component not found";
inline constexpr const char* ContainerDoesNotExist = "Container does not exist";
inline constexpr const char* CopyFailed = "Copy operation aborted or failed";
inline constexpr const char* CopyTimedOut = "Copy operation timed out";
}  // namespace WinAzureMessages

// "HTTP request failed with code <status>, message is <reason>", SupplementaryCode = status.
EElWinAzureDataStorageError WinAzureHTTPError(int status, const std::string& reason);

}  // namespace vandrel

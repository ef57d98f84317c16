#pragma once
// Name rules of the Blob service that are checked before any request is sent.

#include <string_view>

namespace vandrel {

// 3 to 63 characters of a-z, 0-9, "." and "-"; starts with a letter or digit, does not end with
// "." or "-", and never has two of ".-" side by side.
bool IsValidWinAzureContainerName(std::string_view name);

// 1 to 1024 characters (counted as UTF-16 code units, as the service counts them) of UTF-8 text.
bool IsValidWinAzureBlobName(std::string_view name);

// 3 to 24 lower-case letters and digits: the only names that may become part of a host name.
bool IsValidWinAzureAccountName(std::string_view name);

// The folder-like prefix under which uploads are written before they are copied over their own
// name. Blobs below it are half-done or abandoned uploads: listings leave them out.
inline constexpr std::string_view kWinAzurePartialUploadPrefix = ".vandrel-partial/";
bool IsWinAzurePartialUploadName(std::string_view name);

}  // namespace vandrel

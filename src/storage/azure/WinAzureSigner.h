#pragma once
// Shared Key signing of Blob service requests: the string to sign, its canonicalized headers and
// canonicalized resource, and the HMAC-SHA256 signature of it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

class WinAzureSigner {
 public:
  // The service version every request names.
  static constexpr std::string_view kDefaultVersion = "2015-04-05";

  struct Request {
    std::string verb;                       // "GET", "PUT", ...
    std::vector<std::string> headerLines;   // "name: value", in the order they are sent
    std::int64_t contentLength = 0;         // signed for PUT and POST only
    std::string contentType;                // as sent in Content-Type (empty: none)
    std::string version{kDefaultVersion};   // the x-ms-version value
    std::string accountName;
    std::string path;                       // the address path without host, already encoded
    std::vector<std::string> queryParams;   // "name=value" (values not encoded)
  };

  // The "x-ms-" header lines, names lower-cased and sorted (a name that is the beginning of
  // another comes first; equal names keep their order and are merged with ","), values trimmed
  // at both ends; one "name:value\n" line each. Blanks inside a value are signed as they are
  // sent: the service's side does not fold them.
  static std::string CanonicalizedHeaders(const std::vector<std::string>& headerLines);

  // "/" account path (or "/" account "/" for an empty path), then one "\nname:value[,value]"
  // line per query parameter name, sorted as the headers are.
  static std::string CanonicalizedResource(std::string_view accountName, std::string_view path,
                                           const std::vector<std::string>& queryParams);

  static std::string StringToSign(const Request& request);

  // Base64 of HMAC-SHA256(string to sign) keyed with the Base64-decoded account key.
  static std::string Signature(std::string_view accountKeyBase64, std::string_view stringToSign);

  // The value of the Authorization header: "SharedKey account:signature".
  static std::string Authorization(std::string_view accountKeyBase64, const Request& request);
};

}  // namespace vandrel

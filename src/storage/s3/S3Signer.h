#pragma once
// AWS request signatures for S3, as pure functions of the request as it goes on the wire.
//
// Version 2 (HMAC-SHA1): the string to sign is built from the method, Content-MD5, Content-Type,
// Date, the x-amz-* headers and the canonical resource. Our requests always carry x-amz-date and
// leave the Date line empty, which every S3 server accepts (and some S3-compatible ones require).
//
// Version 4 (AWS4-HMAC-SHA256): canonical request from the final header list, scope
// date/region/service/aws4_request, signing key derived from the secret.

#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// Header lines as sent: "Name: value".
using S3HeaderLines = std::vector<std::string>;

struct S3SignatureV2Request {
  std::string method;
  std::string contentMD5;
  std::string contentType;
  std::string date;         // the Date line; empty when the request carries x-amz-date
  S3HeaderLines headers;    // the request's custom header lines; x-amz-* ones are signed
  std::string resource;     // canonical resource, e.g. "/bucket/key" or "/bucket/key?uploads"
};

namespace S3SignatureV2 {
// The x-amz-* lines: names lower-cased and trimmed, values left-trimmed, sorted by name (stable),
// values of equal names joined with ",", each line ended by "\n".
std::string CanonicalAmzHeaders(const S3HeaderLines& headers);
std::string StringToSign(const S3SignatureV2Request& request);
// Base64 of HMAC-SHA1(secret, stringToSign).
std::string Signature(std::string_view secret, std::string_view stringToSign);
// "AWS " + keyId + ":" + signature.
std::string Authorization(std::string_view keyId, std::string_view secret, const S3SignatureV2Request& request);
}  // namespace S3SignatureV2

struct S3SignatureV4Request {
  std::string method;
  std::string target;       // path and query as in the request line ("/key?partNumber=1&uploadId=x")
  S3HeaderLines headers;    // the final header lines (Host and x-amz-date among them)
  std::string payloadHash;  // lower-case hex SHA-256 of the body, as in x-amz-content-sha256
  bool urlEncoded = true;   // the path is percent-encoded: decode it before re-encoding
};

struct S3SignatureV4 {
  std::string canonicalRequest;
  std::string signedHeaders;  // "host;range;x-amz-content-sha256;x-amz-date"
  std::string scope;          // "20130524/us-east-1/s3/aws4_request"
  std::string stringToSign;
  std::string signature;      // lower-case hex
  std::string authorization;  // the Authorization header value

  static constexpr const char* Algorithm = "AWS4-HMAC-SHA256";

  // Throws std::invalid_argument when the headers hold no x-amz-date.
  static S3SignatureV4 Sign(const S3SignatureV4Request& request, std::string_view keyId,
                            std::string_view secret, std::string_view region,
                            std::string_view service = "s3");

  // Header lines that are never signed: hop-by-hop lines that a transport or proxy may add,
  // change or drop on the way (Connection, Expect, Transfer-Encoding, ...) and Authorization.
  static bool IsUnsignedHeader(std::string_view lowerCaseName);
};

}  // namespace vandrel

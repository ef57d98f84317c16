/*
 * Builds S3 request signatures, version 2 (HMAC-SHA1 over the x-amz-* lines) and version 4
 * (HMAC-SHA256 with a key derived from date, region and service), keeping no state between calls.
 * Both versions split header lines with SplitHeader and pass lower-cased names to CanonicalLines,
 * which sorts them and joins repeated names.
 */
#include "storage/s3/S3Signer.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include "storage/Digest.h"
#include "storage/PercentEncoding.h"
#include "store/Base64.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits "Name: value" at the first colon; a line without one is a name with an empty value.
std::pair<std::string_view, std::string_view> SplitHeader(std::string_view line) {
  // Only the first colon splits, so a value such as "12:00:00" keeps its colons; the value's
  // leading blank is left for the callers to trim.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return {line, {}};
  return {line.substr(0, colon), line.substr(colon + 1)};
}

// Runs of blanks become one blank, unless the value is quoted.
std::string FoldBlanks(std::string_view value) {
  // Only the front character is checked: a value opening with either quote keeps every blank run.
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (IsBlank(c)) {
      // Tabs become spaces too: "a \t b" gives "a b".
      if (out.empty() || out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Name/value lines grouped by lower-case name in byte order, equal names joined with ",".
std::string CanonicalLines(const std::vector<std::pair<std::string, std::string>>& entries,
                           std::string* names) {
  // The sort is stable and by name only, so same-name lines keep their sent order in the joined
  // value: meta-a: 1, host: h, meta-a: 2 gives "host:h\nmeta-a:1,2\n".
  std::vector<std::pair<std::string, std::string>> sorted(entries);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (size_t i = 0; i < sorted.size();) {
    std::string line = sorted[i].first + ":" + sorted[i].second;
    // Each distinct name enters `names` once, in sorted order, ";"-separated.
    if (names) {
      if (!names->empty()) names->push_back(';');
      names->append(sorted[i].first);
    }
    size_t j = i + 1;
    for (; j < sorted.size() && sorted[j].first == sorted[i].first; ++j) line += "," + sorted[j].second;
    out += line + "\n";
    i = j;
  }
  return out;
}

// "a=1&b&c=3" -> parts sorted by name, then value; a part without "=" gets one.
std::string CanonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> parts;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    // Empty parts from "&&" or a trailing "&" are dropped; nothing is decoded or encoded.
    if (!part.empty()) {
      const auto eq = part.find('=');
      if (eq == std::string_view::npos)
        parts.emplace_back(std::string(part), "");
      else
        parts.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // Sorted by name, then value: "uploadId=x&partNumber=1" becomes "partNumber=1&uploadId=x".
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& [name, value] : parts) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

}  // namespace

namespace S3SignatureV2 {

std::string CanonicalAmzHeaders(const S3HeaderLines& headers) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& line : headers) {
    auto [name, value] = SplitHeader(line);
    std::string lower = LowerCase(TrimBlanks(name));
    // A prefix test on the lower-cased name: X-Amz-Meta-Color counts, Content-Type does not.
    if (lower.rfind("x-amz-", 0) != 0) continue;
    entries.emplace_back(std::move(lower), std::string(TrimLeadingBlanks(value)));
  }
  return CanonicalLines(entries, nullptr);
}

// Each canonical x-amz-* line ends in "\n", so the resource follows it directly.
std::string StringToSign(const S3SignatureV2Request& request) {
  return request.method + "\n" + request.contentMD5 + "\n" + request.contentType + "\n" + request.date +
         "\n" + CanonicalAmzHeaders(request.headers) + request.resource;
}

std::string Signature(std::string_view secret, std::string_view stringToSign) {
  return Base64Encode(ToString(Hmac(DigestAlgorithm::SHA1, secret, stringToSign)));
}

std::string Authorization(std::string_view keyId, std::string_view secret,
                          const S3SignatureV2Request& request) {
  return "AWS " + std::string(keyId) + ":" + Signature(secret, StringToSign(request));
}

}  // namespace S3SignatureV2

bool S3SignatureV4::IsUnsignedHeader(std::string_view name) {
  static const char* const kNames[] = {"authorization", "connection", "expect",  "keep-alive",
                                       "proxy-authorization", "proxy-connection", "te",
                                       "trailer", "transfer-encoding", "upgrade"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; });
}

S3SignatureV4 S3SignatureV4::Sign(const S3SignatureV4Request& request, std::string_view keyId,
                                  std::string_view secret, std::string_view region,
                                  std::string_view service) {
  S3SignatureV4 out;

  std::string_view target = request.target;
  const auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  // An empty path signs as "/": the target "?uploads" gives path "/" and query "uploads".
  std::string canonicalUri = path.empty() ? std::string("/") : std::string(path);
  // Decoding first means a path spelt with or without percent escapes signs the same after
  // PercentEncodePath.
  if (request.urlEncoded) canonicalUri = PercentEncodePath(PercentDecode(canonicalUri));

  std::string amzDate;
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& line : request.headers) {
    auto [name, value] = SplitHeader(line);
    std::string lower = LowerCase(TrimBlanks(name));
    // Dropped lines appear neither in the canonical headers nor in SignedHeaders.
    if (lower.empty() || IsUnsignedHeader(lower)) continue;
    std::string folded = FoldBlanks(TrimBlanks(value));
    if (lower == "x-amz-date") amzDate = folded;
    entries.emplace_back(std::move(lower), std::move(folded));
  }
  // Without x-amz-date there is no date for the scope.
  if (amzDate.empty()) throw std::invalid_argument("a version-4 request needs an x-amz-date header");

  out.canonicalRequest = request.method + "\n" + canonicalUri + "\n" + CanonicalQuery(query) + "\n" +
                         CanonicalLines(entries, &out.signedHeaders) + "\n" + out.signedHeaders +
                         "\n" + request.payloadHash;

  // The date is the part before "T": "20130524T000000Z" gives "20130524".
  const std::string date = amzDate.substr(0, amzDate.find('T'));
  out.scope = date + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
  out.stringToSign = std::string(Algorithm) + "\n" + amzDate + "\n" + out.scope + "\n" +
                     Sha256Hex(out.canonicalRequest);

  // Four chained HMACs, each keyed with the previous result: "AWS4"+secret over the date, then the
  // region, the service and "aws4_request".
  ByteArray key = Hmac(DigestAlgorithm::SHA256, "AWS4" + std::string(secret), date);
  key = Hmac(DigestAlgorithm::SHA256, key, region);
  key = Hmac(DigestAlgorithm::SHA256, key, service);
  key = Hmac(DigestAlgorithm::SHA256, key, "aws4_request");
  out.signature = ToHex(Hmac(DigestAlgorithm::SHA256, key, out.stringToSign));
  out.authorization = std::string(Algorithm) + " Credential=" + std::string(keyId) + "/" + out.scope +
                      ", SignedHeaders=" + out.signedHeaders + ", Signature=" + out.signature;
  return out;
}

}  // namespace vandrel

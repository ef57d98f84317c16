/*
 * Builds the Shared Key Authorization header value for Blob service requests. StringToSign joins
 * twelve newline-ended fields, then the output of CanonicalizedHeaders, then
 * CanonicalizedResource. Authorization signs that string with the account key and prefixes
 * "SharedKey account:". Header and query canonicalization both go through Group, so they sort and
 * merge duplicates in the same way.
 */
#include "storage/azure/WinAzureSigner.h"

#include <algorithm>
#include <cctype>

#include "storage/Digest.h"
#include "store/Base64.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

struct Entry {
  std::string name;
  std::string value;
};

// Sorts by name (ordinal bytes, a prefix before its extensions), keeping the given order among
// equal names, and writes one "<lead>name:v1,v2<trail>" line per name.
std::string Group(std::vector<Entry> entries, std::string_view lead, std::string_view trail) {
  // The stable sort keeps repeated names in their given order, so their values are joined in the
  // order they were sent. For example, ("b","1"), ("a","2"), ("b","3") with lead "" and trail "\n"
  // gives "a:2\nb:1,3\n".
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::string out;
  for (std::size_t i = 0; i < entries.size();) {
    out += lead;
    out += entries[i].name;
    out += ':';
    out += entries[i].value;
    std::size_t j = i + 1;
    // Names are equal only when their bytes are equal. The loop stops at the first different name,
    // so one name produces one line and `i` jumps past all of its entries.
    for (; j < entries.size() && entries[j].name == entries[i].name; ++j) {
      out += ',';
      out += entries[j].value;
    }
    out += trail;
    i = j;
  }
  return out;
}

// The value of the last header line named `name` (compared lower-case), trimmed; empty if none.
std::string HeaderValue(const std::vector<std::string>& lines, std::string_view name) {
  // If the same header appears more than once, later lines overwrite earlier ones, so the last one
  // wins. Lines without a colon are skipped.
  std::string value;
  for (const auto& line : lines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (LowerCase(TrimBlanks(std::string_view(line).substr(0, colon))) == name)
      value = std::string(TrimBlanks(std::string_view(line).substr(colon + 1)));
  }
  return value;
}

// Reads the first four characters as a year, so "2015-04-05" gives 2015. If the string is shorter
// than four characters or any of them is not a digit, it falls back to 2015.
int VersionYear(std::string_view version) {
  if (version.size() < 4) return 2015;
  int year = 0;
  for (char c : version.substr(0, 4)) {
    if (c < '0' || c > '9') return 2015;
    year = year * 10 + (c - '0');
  }
  return year;
}

}  // namespace

std::string WinAzureSigner::CanonicalizedHeaders(const std::vector<std::string>& headerLines) {
  std::vector<Entry> entries;
  for (const auto& line : headerLines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = LowerCase(TrimBlanks(std::string_view(line).substr(0, colon)));
    // Any header whose lower-cased name contains "x-ms-" is kept. Every other header is left out
    // of the canonical block.
    if (name.find("x-ms-") == std::string::npos) continue;
    entries.push_back({std::move(name), std::string(TrimBlanks(std::string_view(line).substr(colon + 1)))});
  }
  return Group(std::move(entries), "", "\n");
}

std::string WinAzureSigner::CanonicalizedResource(std::string_view accountName, std::string_view path,
                                                  const std::vector<std::string>& queryParams) {
  std::string out = "/";
  out += accountName;
  out += path.empty() ? std::string_view("/") : path;
  std::vector<Entry> entries;
  for (const auto& param : queryParams) {
    const auto eq = param.find('=');
    const std::string_view p(param);
    if (eq == std::string::npos) {
      entries.push_back({LowerCase(TrimBlanks(p)), {}});
    } else {
      std::string_view value = p.substr(eq + 1);
      // Only leading blanks are cut from a query value; trailing blanks stay in the signed value.
      // A parameter without '=' is signed as "name:".
      value = TrimLeadingBlanks(value);
      entries.push_back({LowerCase(TrimBlanks(p.substr(0, eq))), std::string(value)});
    }
  }
  return out + Group(std::move(entries), "\n", "");
}

std::string WinAzureSigner::StringToSign(const Request& r) {
  const auto& h = r.headerLines;
  std::string length;
  // For PUT or POST, the length is signed when the version year is before 2015 or the length is
  // non-zero. Example: a zero-length PUT with "2015-04-05" signs an empty field, while the same
  // PUT with "2009-09-19" signs "0".
  if ((r.verb == "PUT" || r.verb == "POST") && (VersionYear(r.version) < 2015 || r.contentLength > 0))
    length = std::to_string(r.contentLength);

  std::string out;
  for (const std::string& part :
       {r.verb, HeaderValue(h, "content-encoding"), HeaderValue(h, "content-language"), length,
        HeaderValue(h, "content-md5"), r.contentType, std::string(), HeaderValue(h, "if-modified-since"),
        HeaderValue(h, "if-match"), HeaderValue(h, "if-none-match"), HeaderValue(h, "if-unmodified-since"),
        HeaderValue(h, "range")}) {
    out += part;
    out += '\n';
  }
  out += CanonicalizedHeaders(h);
  out += CanonicalizedResource(r.accountName, r.path, r.queryParams);
  return out;
}

std::string WinAzureSigner::Signature(std::string_view accountKeyBase64, std::string_view stringToSign) {
  // The key is Base64-decoded before it is used for the HMAC, so accountKeyBase64 must be the
  // Base64 text of the key.
  const ByteArray mac = Hmac(DigestAlgorithm::SHA256, Base64Decode(accountKeyBase64), stringToSign);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

std::string WinAzureSigner::Authorization(std::string_view accountKeyBase64, const Request& request) {
  return "SharedKey " + request.accountName + ":" + Signature(accountKeyBase64, StringToSign(request));
}

}  // namespace vandrel

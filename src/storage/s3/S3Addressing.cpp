/*
 * Works out where S3 requests go. It maps the region enum to region ids and endpoint hosts, reads
 * the [AmazonS3] build settings, builds request URLs in virtual-host or path style, and checks key
 * and bucket names. RegionHost and RegionHostForID put a configured Endpoint ahead of the
 * published hosts. BuildURL picks the addressing style through UsesVirtualHost, which uses
 * IsIPAddressHost and the local IPv4 parser. Nothing is cached: every setting is read from
 * BuildConfig on each call.
 */
#include "storage/s3/S3Addressing.h"

#include <array>
#include <utility>

#include "storage/s3/AWSS3Errors.h"
#include "storage/PercentEncoding.h"
#include "store/BuildConfig.h"

namespace vandrel::S3Addressing {
namespace {

constexpr const char* kSection = "AmazonS3";

// Region ids in the order of TSBAWSS3Region from awsrUSStandard on.
constexpr std::array<const char*, 14> kRegionIDs = {
    "us-east-1",      "us-west-2",      "us-west-1", "eu-west-1",      "eu-central-1",
    "ap-southeast-1", "ap-southeast-2", "ap-northeast-1", "sa-east-1", "ap-northeast-2",
    "us-east-2",      "ca-central-1",   "ap-south-1", "eu-west-2"};

std::string Replace(std::string text, std::string_view what, std::string_view with) {
  // The next search starts past the inserted text, so a replacement that contains the pattern is
  // never replaced again; "s3.{region}.x" with "eu-west-1" gives "s3.eu-west-1.x" in one pass.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Regions hands out this list and IsKnownRegionID searches it. It is separate from kRegionIDs, so
// an id here need not have an enum value: RegionFromID("af-south-1") yields none.
constexpr S3RegionInfo kRegions[] = {
    {"us-east-1", "US East (N. Virginia)"},
    {"us-east-2", "US East (Ohio)"},
    {"us-west-1", "US West (N. California)"},
    {"us-west-2", "US West (Oregon)"},
    {"af-south-1", "Africa (Cape Town)"},
    {"ap-east-1", "Asia Pacific (Hong Kong)"},
    {"ap-east-2", "Asia Pacific (Taipei)"},
    {"ap-south-1", "Asia Pacific (Mumbai)"},
    {"ap-south-2", "Asia Pacific (Hyderabad)"},
    {"ap-southeast-1", "Asia Pacific (Singapore)"},
    {"ap-southeast-2", "Asia Pacific (Sydney)"},
    {"ap-southeast-3", "Asia Pacific (Jakarta)"},
    {"ap-southeast-4", "Asia Pacific (Melbourne)"},
    {"ap-southeast-5", "Asia Pacific (Malaysia)"},
    {"ap-southeast-6", "Asia Pacific (New Zealand)"},
    {"ap-southeast-7", "Asia Pacific (Thailand)"},
    {"ap-northeast-1", "Asia Pacific (Tokyo)"},
    {"ap-northeast-2", "Asia Pacific (Seoul)"},
    {"ap-northeast-3", "Asia Pacific (Osaka)"},
    {"ca-central-1", "Canada (Central)"},
    {"ca-west-1", "Canada West (Calgary)"},
    {"eu-central-1", "Europe (Frankfurt)"},
    {"eu-central-2", "Europe (Zurich)"},
    {"eu-west-1", "Europe (Ireland)"},
    {"eu-west-2", "Europe (London)"},
    {"eu-west-3", "Europe (Paris)"},
    {"eu-south-1", "Europe (Milan)"},
    {"eu-south-2", "Europe (Spain)"},
    {"eu-north-1", "Europe (Stockholm)"},
    {"il-central-1", "Israel (Tel Aviv)"},
    {"me-south-1", "Middle East (Bahrain)"},
    {"me-central-1", "Middle East (UAE)"},
    {"mx-central-1", "Mexico (Central)"},
    {"sa-east-1", "South America (Sao Paulo)"},
};

// Names the service keeps for its own access points and tables.
constexpr std::string_view kReservedPrefixes[] = {"xn--", "sthree-", "amzn-s3-demo-"};
constexpr std::string_view kReservedSuffixes[] = {"-s3alias", "--ol-s3", "--x-s3", "--table-s3"};

bool IsLetter(char c, bool liberal) { return (c >= 'a' && c <= 'z') || (liberal && c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIPv4(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && IsDigit(text[digits])) value = value * 10 + (text[digits++] - '0');
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    text.remove_prefix(digits);
    if (text.empty()) return parts == 4;
    if (text.front() != '.' || parts == 4) return false;
    text.remove_prefix(1);
  }
}

}  // namespace

std::span<const S3RegionInfo> Regions() { return kRegions; }

bool IsKnownRegionID(std::string_view id) {
  for (const auto& region : kRegions)
    if (region.id == id) return true;
  return false;
}

std::string RegionID(TSBAWSS3Region region) {
  if (region == TSBAWSS3Region::awsrCustom) return {};
  if (region == TSBAWSS3Region::awsrDefault) return "us-east-1";
  // kRegionIDs is indexed by the offset from awsrUSStandard, so its order must follow the enum.
  // awsrEUIreland sits three places after awsrUSStandard and reads kRegionIDs[3], "eu-west-1".
  return kRegionIDs[static_cast<size_t>(region) - static_cast<size_t>(TSBAWSS3Region::awsrUSStandard)];
}

std::optional<TSBAWSS3Region> RegionFromID(std::string_view id) {
  for (size_t i = 0; i < kRegionIDs.size(); ++i)
    if (id == kRegionIDs[i])
      return static_cast<TSBAWSS3Region>(static_cast<size_t>(TSBAWSS3Region::awsrUSStandard) + i);
  return std::nullopt;
}

std::string EndpointOverride() { return BuildConfig::Value(kSection, "Endpoint"); }

bool EndpointUsesSSL() { return EndpointOverride().rfind("http://", 0) != 0; }

bool ConfiguredPathStyle() { return BuildConfig::Integer(kSection, "PathStyle", 0) == 1; }

int ConfiguredSignatureVersion() { return BuildConfig::Integer(kSection, "SignatureVersion", 4) == 2 ? 2 : 4; }

std::string RegionHost(TSBAWSS3Region region) {
  // awsrCustom is answered before the override, so it stays empty even when an Endpoint is
  // configured.
  if (region == TSBAWSS3Region::awsrCustom) return {};
  if (const std::string endpoint = EndpointOverride(); !endpoint.empty()) return HostOnly(endpoint);
  if (region == TSBAWSS3Region::awsrDefault) return BuildConfig::Value(kSection, "GlobalHost", "s3.amazonaws.com");
  if (region == TSBAWSS3Region::awsrUSStandard)
    return BuildConfig::Value(kSection, "USEastExternalHost", "s3-external-1.amazonaws.com");
  return Replace(BuildConfig::Value(kSection, "RegionHost", "s3.{region}.amazonaws.com"), "{region}",
                 RegionID(region));
}

std::string RegionHostForID(std::string_view id) {
  // Known ids go through RegionHost, so "us-east-1" gets the US-East external host rather than the
  // pattern. Unknown ids such as "eu-south-1" fill the RegionHost pattern unless an Endpoint is
  // set.
  if (auto region = RegionFromID(id)) return RegionHost(*region);
  if (const std::string endpoint = EndpointOverride(); !endpoint.empty()) return HostOnly(endpoint);
  return Replace(BuildConfig::Value(kSection, "RegionHost", "s3.{region}.amazonaws.com"), "{region}", id);
}

std::string HostOnly(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find('/')));
}

bool IsIPAddressHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;                    // [IPv6]:port
  if (host.find(':') != host.rfind(':')) return true;                       // bare IPv6
  return IsIPv4(host.substr(0, host.find(':')));
}

bool UsesVirtualHost(TSBAWSS3BucketAccessType access, std::string_view baseURL, std::string_view bucket) {
  if (access == TSBAWSS3BucketAccessType::awsbatVirtualHost) return true;
  if (access == TSBAWSS3BucketAccessType::awsbatVirtualPath) return false;
  if (IsIPAddressHost(baseURL)) return false;
  // Host names are not case-sensitive, so an upper-case bucket name would not survive in the host;
  // such buckets fall back to path style.
  for (char c : bucket)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

std::string BuildURL(bool useSSL, std::string_view baseURL, TSBAWSS3BucketAccessType access,
                     std::string_view bucket, std::string_view path, std::string_view query) {
  std::string url = useSSL ? "https://" : "http://";
  if (bucket.empty()) {
    url.append(baseURL);
    if (path.empty() || path.front() != '/') url.push_back('/');
    url.append(path);
  } else if (UsesVirtualHost(access, baseURL, bucket)) {
    url.append(bucket).append(".").append(baseURL);
    url.append(path.empty() ? std::string_view("/") : path);
  } else {
    url.append(baseURL).append("/").append(bucket).append(path);
  }
  if (!query.empty()) url.append("?").append(query);
  return url;
}

std::string ObjectKeyPath(std::string_view key, bool urlEncoding) {
  // Only one slash is dropped: "/a/b" comes back as "/a/b", and "//a" keeps its second slash.
  if (!key.empty() && key.front() == '/') key.remove_prefix(1);
  return "/" + (urlEncoding ? PercentEncode(key) : std::string(key));
}

void ValidateKeyName(std::string_view key) {
  // The service counts the key's UTF-8 bytes.
  if (key.empty() || key.size() > 1024)
    throw EElAWSS3Error(AWSS3Messages::InvalidKeyName, AWSS3ErrorCodes::InvalidName);
}

bool IsValidBucketName(std::string_view bucket, bool liberal) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  auto letterOrDigit = [liberal](char c) { return IsLetter(c, liberal) || IsDigit(c); };
  if (!letterOrDigit(bucket.front()) || !letterOrDigit(bucket.back())) return false;
  // Only letters, digits and hyphens pass, so "my.bucket" fails here. Reserved names are checked
  // after the characters: "xn--abc" passes this loop and then fails on its prefix.
  for (char c : bucket)
    if (!letterOrDigit(c) && c != '-') return false;
  for (auto prefix : kReservedPrefixes)
    if (bucket.starts_with(prefix)) return false;
  for (auto suffix : kReservedSuffixes)
    if (bucket.ends_with(suffix)) return false;
  return true;
}

void ValidateBucketName(std::string_view bucket, bool liberal) {
  if (!IsValidBucketName(bucket, liberal))
    throw EElAWSS3Error(AWSS3Messages::InvalidBucketName, AWSS3ErrorCodes::InvalidName);
}

}  // namespace vandrel::S3Addressing

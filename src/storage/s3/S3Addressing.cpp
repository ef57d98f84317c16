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
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

bool IsLetter(char c, bool liberal) { return (c >= 'a' && c <= 'z') || (liberal && c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSeparator(char c) { return c == '.' || c == '-'; }

}  // namespace

std::string RegionID(TSBAWSS3Region region) {
  if (region == TSBAWSS3Region::awsrCustom) return {};
  if (region == TSBAWSS3Region::awsrDefault) return "us-east-1";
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
  if (region == TSBAWSS3Region::awsrCustom) return {};
  if (const std::string endpoint = EndpointOverride(); !endpoint.empty()) return HostOnly(endpoint);
  if (region == TSBAWSS3Region::awsrDefault) return BuildConfig::Value(kSection, "GlobalHost", "s3.amazonaws.com");
  if (region == TSBAWSS3Region::awsrUSStandard)
    return BuildConfig::Value(kSection, "USEastExternalHost", "s3-external-1.amazonaws.com");
  return Replace(BuildConfig::Value(kSection, "RegionHost", "s3.{region}.amazonaws.com"), "{region}",
                 RegionID(region));
}

std::string HostOnly(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find('/')));
}

bool UsesVirtualHost(TSBAWSS3BucketAccessType access, std::string_view bucket) {
  if (access == TSBAWSS3BucketAccessType::awsbatVirtualHost) return true;
  if (access == TSBAWSS3BucketAccessType::awsbatVirtualPath) return false;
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
  } else if (UsesVirtualHost(access, bucket)) {
    url.append(bucket).append(".").append(baseURL);
    url.append(path.empty() ? std::string_view("/") : path);
  } else {
    url.append(baseURL).append("/").append(bucket).append(path);
  }
  if (!query.empty()) url.append("?").append(query);
  return url;
}

std::string ObjectKeyPath(std::string_view key, bool urlEncoding) {
  if (!key.empty() && key.front() == '/') key.remove_prefix(1);
  return "/" + (urlEncoding ? PercentEncode(key) : std::string(key));
}

void ValidateKeyName(std::string_view key) {
  // The service counts the key's UTF-8 bytes.
  if (key.empty() || key.size() > 1024)
    throw EElAWSS3Error(AWSS3Messages::InvalidKeyName, AWSS3ErrorCodes::InvalidName);
}

void ValidateBucketName(std::string_view bucket, bool liberal) {
  auto fail = [] { throw EElAWSS3Error(AWSS3Messages::InvalidBucketName, AWSS3ErrorCodes::InvalidName); };
  if (bucket.size() < 3 || bucket.size() > 63) fail();
  if (!IsLetter(bucket.front(), liberal) && !IsDigit(bucket.front())) fail();
  if (IsSeparator(bucket.back())) fail();
  for (size_t i = 1; i < bucket.size(); ++i) {
    const char c = bucket[i];
    if (!IsLetter(c, liberal) && !IsDigit(c) && !IsSeparator(c)) fail();
    if (IsSeparator(c) && IsSeparator(bucket[i - 1])) fail();
  }
}

}  // namespace vandrel::S3Addressing

#pragma once
// Where S3 requests go: regions and their endpoint hosts, bucket addressing (virtual-host or
// path style), URLs and object paths, and the key and bucket-name checks.
//
// Endpoint hosts come from the build configuration, section [AmazonS3]: GlobalHost,
// USEastExternalHost, RegionHost (with "{region}" in place of the region id) and Endpoint, which,
// when set, replaces the host for every region (it may carry a scheme and port,
// "http://127.0.0.1:9000") so that an S3-compatible server can stand in for the service.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vandrel {

enum class TSBAWSS3Region {
  awsrCustom,
  awsrDefault,
  awsrUSStandard,
  awsrUSWestOregon,
  awsrUSWestNCalifornia,
  awsrEUIreland,
  awsrEUFrankfurt,
  awsrAPSingapore,
  awsrAPSydney,
  awsrAPTokyo,
  awsrSASaoPaulo,
  awsrAPSeoul,
  awsrUSEastOhio,
  awsrCanadaCentral,
  awsrAPMumbai,
  awsrEULondon,
};

enum class TSBAWSS3BucketAccessType { awsbatAuto, awsbatVirtualHost, awsbatVirtualPath };

namespace S3Addressing {

// One region of the service: its id and, for people choosing one, where it is.
struct S3RegionInfo {
  std::string_view id;
  std::string_view location;
};

// Every region of the service's standard partition (the account's credentials reach no other),
// US East (N. Virginia) first.
std::span<const S3RegionInfo> Regions();
bool IsKnownRegionID(std::string_view id);

// The region id of a value: "us-east-1" for awsrDefault and awsrUSStandard, empty for awsrCustom.
std::string RegionID(TSBAWSS3Region region);
// The value that selects a region id ("us-east-1" -> awsrUSStandard); none for unknown ids.
std::optional<TSBAWSS3Region> RegionFromID(std::string_view id);
// The endpoint host of a region (host[:port], no scheme): the configured Endpoint when set,
// else the global host (awsrDefault), the US-East external host (awsrUSStandard) or the
// region's own host. Empty for awsrCustom.
std::string RegionHost(TSBAWSS3Region region);
// The endpoint host of a region id: as RegionHost for the ids that have a TSBAWSS3Region value,
// else the configured Endpoint or the RegionHost pattern with the id.
std::string RegionHostForID(std::string_view id);

// The configured Endpoint override, empty when the published hosts are used.
std::string EndpointOverride();
// False when the configured Endpoint names plain "http://".
bool EndpointUsesSSL();
// True when the configuration forces path-style addressing (PathStyle=1).
bool ConfiguredPathStyle();
// The configured signature version (SignatureVersion, 2 or 4; 4 when unset or anything else).
int ConfiguredSignatureVersion();

// What a BaseURL setting keeps: the text after "://" (if any) up to the first "/".
std::string HostOnly(std::string_view url);

// True when the host (host[:port]; IPv6 in brackets) is an IP address: no bucket name can be
// put in front of it.
bool IsIPAddressHost(std::string_view host);

// awsbatAuto addresses a bucket by virtual host unless its name holds an upper-case letter or the
// endpoint is an IP address.
bool UsesVirtualHost(TSBAWSS3BucketAccessType access, std::string_view baseURL, std::string_view bucket);

// scheme + [bucket "."] + baseURL + path + ["?" query]. Virtual-host style puts the bucket in
// the host and sends at least "/"; path style puts "/bucket" before the path (a request on the
// bucket itself has an empty path: "/bucket?query"). Without a bucket the path gets a leading
// "/" when it has none.
std::string BuildURL(bool useSSL, std::string_view baseURL, TSBAWSS3BucketAccessType access,
                     std::string_view bucket, std::string_view path, std::string_view query);

// "/" + the key without one leading "/"; percent-encoded ("/" included) when urlEncoding.
std::string ObjectKeyPath(std::string_view key, bool urlEncoding);

// The name rule of new buckets, the service's rule without dots (a dotted name breaks the
// certificate check of virtual-host addressing over https): 3 to 63 characters, lower-case
// letters (with `liberal` also upper-case ones), digits and hyphens, a letter or digit first and
// last, none of the service's reserved prefixes and suffixes.
bool IsValidBucketName(std::string_view bucket, bool liberal = false);
// The rule above in words.
inline constexpr const char* BucketNameRule =
    "a bucket name has 3 to 63 characters, only lower-case letters, digits and hyphens, begins and ends with "
    "a letter or digit, and neither begins with \"xn--\", \"sthree-\" or \"amzn-s3-demo-\" nor ends with "
    "\"-s3alias\", \"--ol-s3\", \"--x-s3\" or \"--table-s3\"";

// Throw EElAWSS3Error 129040 ("Invalid key name" / "Invalid bucket name").
void ValidateKeyName(std::string_view key);
void ValidateBucketName(std::string_view bucket, bool liberal);

}  // namespace S3Addressing
}  // namespace vandrel

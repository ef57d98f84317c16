#pragma once
// What a scripted S3 service answers, and the configuration under which its requests are
// checked: the published hosts and version-4 signing, whatever the machine's configuration.

#include <string>
#include <vector>

#include "store/BuildConfig.h"

namespace vandrel::test {

inline void UsePublishedS3Hosts() {
  BuildConfig::Override("AmazonS3", "Endpoint", "");
  BuildConfig::Override("AmazonS3", "PathStyle", "0");
  BuildConfig::Override("AmazonS3", "SignatureVersion", "4");
  BuildConfig::Override("AmazonS3", "GlobalHost", "s3.amazonaws.com");
  BuildConfig::Override("AmazonS3", "RegionHost", "s3.{region}.amazonaws.com");
}

// The refusal of a request signed for another region than the bucket's, naming the bucket's.
inline std::string S3RegionError(const std::string& region) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AuthorizationHeaderMalformed</Code>"
         "<Message>the region 'us-east-1' is wrong; expecting '" + region + "'</Message><Region>" + region +
         "</Region></Error>";
}

// One page of a bucket listing, truncated or not, naming the next marker when one is given.
inline std::string S3ListPage(const std::vector<std::string>& keys, bool truncated, const std::string& nextMarker = {},
                              const std::vector<std::string>& prefixes = {}) {
  std::string xml = "<ListBucketResult><IsTruncated>" + std::string(truncated ? "true" : "false") + "</IsTruncated>";
  if (!nextMarker.empty()) xml += "<NextMarker>" + nextMarker + "</NextMarker>";
  for (const auto& key : keys) xml += "<Contents><Key>" + key + "</Key><Size>1</Size></Contents>";
  for (const auto& prefix : prefixes) xml += "<CommonPrefixes><Prefix>" + prefix + "</Prefix></CommonPrefixes>";
  return xml + "</ListBucketResult>";
}

}  // namespace vandrel::test

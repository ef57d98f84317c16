/*
 * Checks the network-free helpers of S3Addressing. They cover how a URL is assembled from scheme,
 * endpoint host, bucket, path and query under each addressing style, how object keys are
 * percent-encoded, and how a host is cut out of an endpoint. They also cover the mapping between
 * region values, region IDs and hosts, and the rules for bucket and key names. Region results
 * depend on BuildConfig overrides, which persist from one test to the next, so the region tests
 * clear them first and last.
 */
#include "storage/s3/S3Addressing.h"

#include <gtest/gtest.h>

#include "storage/s3/AWSS3Errors.h"
#include "store/BuildConfig.h"

namespace vandrel {
namespace {

using Access = TSBAWSS3BucketAccessType;

// One row of BuildURL inputs with the URL it must produce; the path is passed already encoded, as
// "/a%2Fb.jpg" keeps its "%2F".
struct UrlCase {
  bool ssl;
  Access access;
  const char* bucket;
  const char* path;
  const char* query;
  const char* url;
};

TEST(S3Addressing, BuildURL) {
  // Worked cases: a virtual-host request with an empty path gets "/" before the query
  // ("photos.s3.amazonaws.com/?prefix=..."). Path style with an empty path ends at the bucket with
  // no slash ("/Photos"), and its query follows the bucket directly ("/photos?uploads"). A forced
  // virtual host keeps the upper-case "Photos" in the host name. With no bucket, an empty path
  // becomes "/" and "x" becomes "/x".
  const UrlCase cases[] = {
      // Lower-case bucket: virtual host; a request on the bucket itself sends "/".
      {true, Access::awsbatAuto, "photos", "/a%2Fb.jpg", "", "https://photos.s3.amazonaws.com/a%2Fb.jpg"},
      {true, Access::awsbatAuto, "photos", "", "prefix=&max-keys=1", "https://photos.s3.amazonaws.com/?prefix=&max-keys=1"},
      // An upper-case letter forces path style.
      {true, Access::awsbatAuto, "Photos", "/k", "", "https://s3.amazonaws.com/Photos/k"},
      {true, Access::awsbatAuto, "Photos", "", "", "https://s3.amazonaws.com/Photos"},
      {false, Access::awsbatVirtualPath, "photos", "", "uploads", "http://s3.amazonaws.com/photos?uploads"},
      {true, Access::awsbatVirtualHost, "Photos", "/k", "", "https://Photos.s3.amazonaws.com/k"},
      // The service itself.
      {true, Access::awsbatAuto, "", "/", "", "https://s3.amazonaws.com/"},
      {true, Access::awsbatAuto, "", "", "", "https://s3.amazonaws.com/"},
      {true, Access::awsbatAuto, "", "x", "", "https://s3.amazonaws.com/x"},
  };
  // Every row uses the same endpoint; the streamed bucket and path identify a failing row.
  for (const auto& c : cases)
    EXPECT_EQ(S3Addressing::BuildURL(c.ssl, "s3.amazonaws.com", c.access, c.bucket, c.path, c.query), c.url)
        << c.bucket << " " << c.path;
}

// No bucket name can stand in front of an IP address: such an endpoint is addressed path style.
TEST(S3Addressing, AnIPAddressEndpointIsAddressedPathStyle) {
  struct Case {
    const char* host;
    const char* url;
  } cases[] = {
      {"127.0.0.1:9000", "http://127.0.0.1:9000/photos/k"},
      {"10.1.2.3", "http://10.1.2.3/photos/k"},
      {"[::1]:9000", "http://[::1]:9000/photos/k"},
      {"s3.localhost:9000", "http://photos.s3.localhost:9000/k"},
      {"1.2.3.4.example.com", "http://photos.1.2.3.4.example.com/k"},
      {"256.1.1.1", "http://photos.256.1.1.1/k"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(S3Addressing::BuildURL(false, c.host, Access::awsbatAuto, "photos", "/k", ""), c.url) << c.host;
  // A forced style stands.
  EXPECT_EQ(S3Addressing::BuildURL(false, "127.0.0.1:9000", Access::awsbatVirtualHost, "photos", "/k", ""),
            "http://photos.127.0.0.1:9000/k");
}

TEST(S3Addressing, ObjectKeyPathEncodesEverythingButUnreserved) {
  // Trace with encoding on: the leading "/" is kept, the inner "/" becomes "%2F", the space "%20",
  // "+" "%2B", and "é" its two UTF-8 bytes "%C3%A9"; "~" and "." stay as they are.
  EXPECT_EQ(S3Addressing::ObjectKeyPath("/dir/file name+é~.txt", true), "/dir%2Ffile%20name%2B%C3%A9~.txt");
  // With encoding off, the key is left untouched and only a leading "/" is added.
  EXPECT_EQ(S3Addressing::ObjectKeyPath("dir/a b", false), "/dir/a b");
}

TEST(S3Addressing, HostOnly) {
  // The scheme, path and query are dropped, a port is kept, and an input without a scheme or with
  // only a trailing "/" also works.
  EXPECT_EQ(S3Addressing::HostOnly("https://s3.eu-west-1.amazonaws.com/path?x"), "s3.eu-west-1.amazonaws.com");
  EXPECT_EQ(S3Addressing::HostOnly("http://127.0.0.1:9000"), "127.0.0.1:9000");
  EXPECT_EQ(S3Addressing::HostOnly("s3.localhost:4568/"), "s3.localhost:4568");
}

TEST(S3Addressing, RegionsAndHosts) {
  BuildConfig::ClearOverrides();
  // An empty Endpoint makes region hosts come from GlobalHost and the RegionHost pattern, where
  // "{region}" is replaced by the ID: awsrAPSeoul gives "ap-northeast-2" and so
  // "s3.ap-northeast-2.amazonaws.com".
  BuildConfig::Override("AmazonS3", "Endpoint", "");
  BuildConfig::Override("AmazonS3", "GlobalHost", "s3.amazonaws.com");
  BuildConfig::Override("AmazonS3", "RegionHost", "s3.{region}.amazonaws.com");
  EXPECT_EQ(S3Addressing::RegionID(TSBAWSS3Region::awsrDefault), "us-east-1");
  EXPECT_EQ(S3Addressing::RegionID(TSBAWSS3Region::awsrEUFrankfurt), "eu-central-1");
  EXPECT_EQ(S3Addressing::RegionID(TSBAWSS3Region::awsrEULondon), "eu-west-2");
  EXPECT_EQ(S3Addressing::RegionID(TSBAWSS3Region::awsrCustom), "");
  EXPECT_EQ(S3Addressing::RegionHost(TSBAWSS3Region::awsrDefault), "s3.amazonaws.com");
  EXPECT_EQ(S3Addressing::RegionHost(TSBAWSS3Region::awsrAPSeoul), "s3.ap-northeast-2.amazonaws.com");
  EXPECT_EQ(S3Addressing::RegionFromID("ap-south-1"), TSBAWSS3Region::awsrAPMumbai);
  // The mapping is not one-to-one: awsrDefault gives "us-east-1", but "us-east-1" parses back to
  // awsrUSStandard; an unknown ID gives an empty optional.
  EXPECT_EQ(S3Addressing::RegionFromID("us-east-1"), TSBAWSS3Region::awsrUSStandard);
  EXPECT_FALSE(S3Addressing::RegionFromID("mars-north-1").has_value());

  // An endpoint override replaces the host of every region and may turn TLS off.
  BuildConfig::Override("AmazonS3", "Endpoint", "http://127.0.0.1:9000");
  // Only the host and port of the endpoint are used, and its "http" scheme is what turns TLS off.
  EXPECT_EQ(S3Addressing::RegionHost(TSBAWSS3Region::awsrEUIreland), "127.0.0.1:9000");
  EXPECT_FALSE(S3Addressing::EndpointUsesSSL());
  BuildConfig::ClearOverrides();
}

TEST(S3Addressing, BucketNames) {
  struct Case {
    std::string name;
    bool liberal;
    bool valid;
  };
  // Rules seen in the rows: length 3 to 63, first and last characters a letter or digit, no
  // underscore, space or dot, and upper case only when liberal. "xn-abc" passes because the
  // reserved prefix needs two hyphens.
  const Case cases[] = {
      {"abc", false, true},
      {"9lives", false, true},
      {"my-bucket-2", false, true},
      {std::string(63, 'a'), false, true},
      {"ab", false, false},
      {std::string(64, 'a'), false, false},
      {"-abc", false, false},
      {"abc-", false, false},
      {"a_b", false, false},
      {"a b", false, false},
      {"MyBucket", false, false},
      {"MyBucket", true, true},
      // Dots break the certificate check of virtual-host addressing: none in new names.
      {"my.bucket", false, false},
      {"a..b", false, false},
      {"192.168.1.1", false, false},
      // The service's reserved prefixes and suffixes.
      {"xn--abc", false, false},
      {"sthree-data", false, false},
      {"amzn-s3-demo-bucket", false, false},
      {"data-s3alias", false, false},
      {"data--ol-s3", false, false},
      {"data--x-s3", false, false},
      {"data--table-s3", false, false},
      {"xn-abc", false, true},
  };
  for (const auto& c : cases) {
    // The boolean check and the throwing check must agree on every row.
    EXPECT_EQ(S3Addressing::IsValidBucketName(c.name, c.liberal), c.valid) << c.name;
    if (c.valid) {
      EXPECT_NO_THROW(S3Addressing::ValidateBucketName(c.name, c.liberal)) << c.name;
    } else {
      try {
        S3Addressing::ValidateBucketName(c.name, c.liberal);
        ADD_FAILURE() << c.name << " accepted";
      } catch (const EElAWSS3Error& error) {
        // A refused name throws EElAWSS3Error with code 129040 and this message.
        EXPECT_EQ(error.ErrorCode(), 129040);
        EXPECT_STREQ(error.what(), "Invalid bucket name");
      }
    }
  }
}

TEST(S3Addressing, EveryRegionOfTheServiceHasAHost) {
  BuildConfig::ClearOverrides();
  BuildConfig::Override("AmazonS3", "Endpoint", "");
  // The us-east-1 host is taken from USEastExternalHost here, so the check below shows the
  // region's own host is used rather than the pattern.
  BuildConfig::Override("AmazonS3", "USEastExternalHost", "s3-external-1.amazonaws.com");
  BuildConfig::Override("AmazonS3", "RegionHost", "s3.{region}.amazonaws.com");
  const auto regions = S3Addressing::Regions();
  EXPECT_GE(regions.size(), 30u);
  EXPECT_EQ(regions.front().id, "us-east-1");
  for (const auto& region : regions) EXPECT_FALSE(region.location.empty()) << region.id;
  EXPECT_TRUE(S3Addressing::IsKnownRegionID("eu-south-2"));
  EXPECT_FALSE(S3Addressing::IsKnownRegionID("mars-north-1"));
  // Regions with a TSBAWSS3Region value keep its host; the others follow the pattern.
  EXPECT_EQ(S3Addressing::RegionHostForID("us-east-1"), "s3-external-1.amazonaws.com");
  EXPECT_EQ(S3Addressing::RegionHostForID("eu-central-1"), "s3.eu-central-1.amazonaws.com");
  EXPECT_EQ(S3Addressing::RegionHostForID("ap-southeast-3"), "s3.ap-southeast-3.amazonaws.com");
  BuildConfig::Override("AmazonS3", "Endpoint", "http://127.0.0.1:9000");
  // An endpoint override wins for a region given by ID as well.
  EXPECT_EQ(S3Addressing::RegionHostForID("ap-southeast-3"), "127.0.0.1:9000");
  BuildConfig::ClearOverrides();
}

TEST(S3Addressing, KeyNames) {
  EXPECT_NO_THROW(S3Addressing::ValidateKeyName("a"));
  EXPECT_NO_THROW(S3Addressing::ValidateKeyName(std::string(1024, 'k')));
  // Keys may be 1 to 1024 bytes inclusive; both bounds are probed one step outside.
  for (const std::string& bad : {std::string(), std::string(1025, 'k')}) {
    try {
      S3Addressing::ValidateKeyName(bad);
      ADD_FAILURE() << "accepted a key of " << bad.size();
    } catch (const EElAWSS3Error& error) {
      EXPECT_EQ(error.ErrorCode(), 129040);
      // The same code 129040 as for bucket names, told apart by the message.
      EXPECT_STREQ(error.what(), "Invalid key name");
    }
  }
}

}  // namespace
}  // namespace vandrel

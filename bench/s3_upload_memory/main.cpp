// Uploads a local file through the S3 client and reports the peak resident memory of the
// process, then reads the object's size back. Run through run.sh, which starts a local server.
//
//   s3_upload_memory ENDPOINT FILE single|multipart [LIMIT_MIB]
//
// Exit status 0 when the upload succeeded and the peak stayed under LIMIT_MIB (default 64).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/s3/AWSS3DataStorage.h"
#include "store/BuildConfig.h"

namespace {

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ENDPOINT FILE single|multipart [LIMIT_MIB]\n", argv[0]);
    return 2;
  }
  const std::string endpoint = argv[1], file = argv[2], mode = argv[3];
  const long limitMiB = argc > 4 ? std::atol(argv[4]) : 64;
  using namespace vandrel;

  BuildConfig::Override("AmazonS3", "Endpoint", endpoint);
  BuildConfig::Override("AmazonS3", "PathStyle", "1");
  TElHTTPSClient http;
  TElAWSS3DataStorage s3;
  s3.HTTPClient = &http;
  s3.KeyID = "S3RVER";
  s3.AccessKey = "S3RVER";
  if (mode == "multipart") s3.MultipartUploadThreshold = 16 * 1024 * 1024;

  const long before = PeakRssKiB();
  try {
    if (!s3.BucketExists("bench")) s3.CreateBucket("bench");
    FileStream source(file, FileStream::Mode::OpenRead);
    const auto size = source.Size();
    const auto start = std::chrono::steady_clock::now();
    s3.WriteObject("bench", "upload.bin", {}, source);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto stored = s3.AcquireObject("bench", "upload.bin")->Size;
    const long peak = PeakRssKiB();
    std::printf("mode=%s size_mib=%.1f seconds=%.2f rate_mib_s=%.1f rss_before_mib=%.1f peak_rss_mib=%.1f stored_ok=%s\n",
                mode.c_str(), size / 1048576.0, seconds, size / 1048576.0 / seconds, before / 1024.0, peak / 1024.0,
                stored == size ? "yes" : "no");
    s3.DeleteObject("bench", "upload.bin");
    return stored == size && peak < limitMiB * 1024 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "upload failed: %s\n", error.what());
    return 1;
  }
}

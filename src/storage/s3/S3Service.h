#pragma once
// S3 behind CloudService: buckets are the containers, a key ending with "/" is a folder (an
// empty object of that name marks one that holds nothing yet). The service owns its client and
// its transport.
//
// Every bucket operation is signed for the bucket's own region, learnt once per bucket and kept
// for the process: every S3Service that reaches the same endpoint shares what any of them
// learnt, so what the page learnt the transfer module and the command line use without asking
// again. The service names the region in the bucket-region header of its answer, or in the error
// answer of a request signed for another region; a region outside the client's table is used as
// named. When it names none (a missing bucket, credentials that may write but not list), the
// request goes out for the region the service started in and reports what is wrong itself. A
// request refused with a region named (credentials that could not ask, a bucket made again
// elsewhere since) teaches that region and is sent once more, unless its source cannot be read
// again.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/CloudService.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class TElHTTPSClient;
class TElAWSS3DataStorage;

class S3Service : public CloudService {
 public:
  // Without a transport the real one (curl) is used; tests pass a scripted one.
  explicit S3Service(std::unique_ptr<HttpTransport> transport = nullptr);
  ~S3Service() override;
  S3Service(const S3Service&) = delete;
  S3Service& operator=(const S3Service&) = delete;

  TServiceCode Code() const override { return TServiceCode::AmazonS3; }
  // The access key id (User) and the secret key (Secret); signature version from the build
  // configuration.
  void SetCredentials(const ServiceCredentials& credentials) override;
  // Asks for kProbeBucket, which no account holds: the service's "no such bucket" is the answer.
  void Probe() override;

  std::vector<std::string> ListContainers() override;
  // In the region `location` (a region id; "" for the region the service started in).
  void CreateContainer(const std::string& name, const std::string& location = {}) override;
  // The service deletes only an empty bucket, whatever `onlyWhenEmpty` says.
  void DeleteContainer(const std::string& name, bool onlyWhenEmpty = false) override;

  // A batch per page of the service's listing.
  void ListFolder(const std::string& bucket, const std::string& folder, const ListingBatchFunc& batch) override;
  std::vector<RemoteEntry> ListTree(const std::string& bucket, const std::string& prefix) override;
  int64_t SizeOf(const std::string& bucket, const std::string& key) override;

  void CreateFolder(const std::string& bucket, const std::string& key) override;
  void Delete(const std::string& bucket, const std::string& key) override;
  // A copy on the service (CopyObject; from [AmazonS3] CopyInPartsFrom bytes on, a multipart
  // upload of copied ranges of CopyPartSize bytes), checked against the original's size and
  // ETag, then the original's deletion. The copy keeps the content type and every metadata entry.
  void Rename(const std::string& bucket, const std::string& key, const std::string& newName) override;
  void RenameFile(const std::string& bucket, const std::string& key, const std::string& newName, bool replace,
                  const TransferProgressFunc& progress) override;
  // The object information (HEAD): size, time, content type, ETag, storage class ("STANDARD"
  // when the service names none) and the user metadata. A folder tells its marker's time, if any.
  RemoteDetails Details(const std::string& bucket, const std::string& key) override;

  void Write(const std::string& bucket, const std::string& key, Stream& source,
             const TransferProgressFunc& progress) override;
  // One GET: AnswerLength is its Content-Length; Size is known only where an information request
  // ran before (otherwise -1, and the listed size is the check); MD5 comes from a plain ETag (not
  // a multipart one, not an object encrypted with a KMS or customer key).
  ReadAnswer Read(const std::string& bucket, const std::string& key, Stream& target,
                  const TransferProgressFunc& progress) override;
  // The ETag of an object stored in one piece is its MD5.
  bool ReadsNameMD5() const override { return true; }
  void SetUploadLimit(int64_t bytesPerSecond) override;
  void Abort() override;

  // The region the service started in (a region id): where a bucket goes when none is named.
  const std::string& HomeRegion() const { return homeRegion_; }
  // The region the process knows for a bucket at this service's endpoint; "" before it is learnt.
  std::string BucketRegion(const std::string& bucket) const;
  // Records a bucket's region learnt elsewhere (a region id, "eu-central-1"), for every service
  // of the process at this endpoint.
  void RecordBucketRegion(const std::string& bucket, const std::string& regionId);
  // Forgets every region learnt in the process (for tests whose scripted buckets move).
  static void ForgetBucketRegions();

  // The bucket name that no account holds, asked by Probe.
  static constexpr const char* kProbeBucket = "{DBE4A87D-A502-4519-8B92-754ECC13EB57}";

 private:
  // Signs the client for the bucket's region, learning it first when the process does not know it.
  void UseBucket(const std::string& bucket);
  // Runs a request on the bucket: UseBucket, then `request`, and once more when the service
  // refused it naming another region (only if `repeatable`).
  template <class Request>
  auto InBucket(const std::string& bucket, Request&& request, bool repeatable = true);
  void SignFor(const std::string& regionId);
  void ListFolderPages(const std::string& bucket, const std::string& folder, const ListingBatchFunc& batch);

  std::unique_ptr<TElHTTPSClient> transport_;
  std::unique_ptr<TElAWSS3DataStorage> s3_;
  std::string endpoint_;    // scheme and host the service started with: the key of the shared regions
  std::string homeRegion_;  // the region id it started with
};

}  // namespace vandrel

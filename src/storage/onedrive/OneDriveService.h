#pragma once
// OneDrive as a CloudService, over a client and transport of its own. There are no containers:
// keys are paths below the drive's root ("a/b.txt", folders "a/"), addressed by path on the
// current drive. A write replaces a file's content only once the whole of it has arrived.

#include <memory>
#include <string>
#include <vector>

#include "storage/CloudService.h"
#include "storage/HTTPSClient.h"
#include "storage/onedrive/OneDriveDataStorage.h"

namespace vandrel {

class OneDriveService : public CloudService {
 public:
  // Without a transport, the real one (curl) is used; tests may pass another.
  explicit OneDriveService(std::unique_ptr<HttpTransport> transport = nullptr);
  ~OneDriveService() override;
  OneDriveService(const OneDriveService&) = delete;
  OneDriveService& operator=(const OneDriveService&) = delete;

  TServiceCode Code() const override { return TServiceCode::OneDrive; }
  void SetCredentials(const ServiceCredentials& credentials) override;
  void SetTokenSink(TokenSink sink) override;
  // Loads the drive: an account that signed in gets its default drive.
  void Probe() override;

  void ListFolder(const std::string& container, const std::string& folder, const ListingBatchFunc& batch) override;
  std::vector<RemoteEntry> ListTree(const std::string& container, const std::string& prefix) override;
  int64_t SizeOf(const std::string& container, const std::string& key) override;

  void CreateFolder(const std::string& container, const std::string& key) override;
  // A folder goes with everything in it, as the service deletes it.
  void Delete(const std::string& container, const std::string& key) override;
  void Rename(const std::string& container, const std::string& key, const std::string& newName) override;
  void Move(const std::string& container, const std::string& key, const std::string& targetFolder) override;
  RemoteQuota Quota() override;
  // The drive item: size, last change, eTag, id and web address.
  RemoteDetails Details(const std::string& container, const std::string& key) override;

  void Write(const std::string& container, const std::string& key, Stream& source,
             const TransferProgressFunc& progress) override;
  // AnswerLength is the read's stated content length, Size the item's size as the service gave it.
  ReadAnswer Read(const std::string& container, const std::string& key, Stream& target,
                  const TransferProgressFunc& progress) override;
  void SetUploadLimit(int64_t bytesPerSecond) override;
  void Abort() override;

  // The item reference of a key: "" -> the root, "a/b/" -> "/a/b", "a/b.txt" -> "/a/b.txt".
  static std::string ItemPath(const std::string& key);

  TElOneDriveDataStorage& Client() { return onedrive_; }
  TElHTTPSClient& Transport() { return transport_; }

 private:
  TElHTTPSClient transport_;
  TElOneDriveDataStorage onedrive_;
};

}  // namespace vandrel

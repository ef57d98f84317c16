#pragma once
// Google Drive behind CloudService, over a client and transport of its own. There are no
// containers (the container is always ""): a key is the path of names below "My Drive", "a/b.txt",
// and a folder's key ends with "/", "a/". The service addresses items by id, so a key is resolved
// name by name from the root; folder ids are kept per instance and forgotten on every change.
//
// Drive allows several items of one name in a folder: a listing shows them all, while an operation
// on a key that names more than one refuses with EElGoogleDriveDataStorageError 129076, naming
// the key and the count. A write to a name that holds one file gives that file new content.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/CloudService.h"
#include "storage/HTTPSClient.h"
#include "storage/gdrive/GoogleDriveDataStorage.h"

namespace vandrel {

class GoogleDriveService : public CloudService {
 public:
  // Without a transport the real one (curl) is used; tests may pass another.
  explicit GoogleDriveService(std::unique_ptr<HttpTransport> transport = nullptr);
  ~GoogleDriveService() override;
  GoogleDriveService(const GoogleDriveService&) = delete;
  GoogleDriveService& operator=(const GoogleDriveService&) = delete;

  TServiceCode Code() const override { return TServiceCode::GoogleDrive; }
  // RefreshToken (the stored value), and an access token with its expiry when known.
  void SetCredentials(const ServiceCredentials& credentials) override;
  void SetTokenSink(TokenSink sink) override;
  // Asks for the account information.
  void Probe() override;

  // A batch per page of the service's listing.
  void ListFolder(const std::string& container, const std::string& folder, const ListingBatchFunc& batch) override;
  // Every file and folder below the folder `prefix` ("" for the whole drive), folder by folder.
  std::vector<RemoteEntry> ListTree(const std::string& container, const std::string& prefix) override;
  // -1 for a key that names nothing or a folder.
  int64_t SizeOf(const std::string& container, const std::string& key) override;

  // A folder that already exists is what was asked for.
  void CreateFolder(const std::string& container, const std::string& key) override;
  // For good, a folder with everything in it.
  void Delete(const std::string& container, const std::string& key) override;
  void Rename(const std::string& container, const std::string& key, const std::string& newName) override;
  void Move(const std::string& container, const std::string& key, const std::string& targetFolder) override;
  // Used: the account's usage; Total: its limit (-1 when the service names none).
  RemoteQuota Quota() override;
  // The file resource: size, modified time, MIME type, MD5 checksum, id and address.
  RemoteDetails Details(const std::string& container, const std::string& key) override;

  // Missing folders on the way are made. The name keeps its old content until the new one is
  // stored whole.
  void Write(const std::string& container, const std::string& key, Stream& source,
             const TransferProgressFunc& progress) override;
  bool ReadsNameMD5() const override { return true; }  // md5Checksum of files with content
  ReadAnswer Read(const std::string& container, const std::string& key, Stream& target,
                  const TransferProgressFunc& progress) override;
  void SetUploadLimit(int64_t bytesPerSecond) override;
  void Abort() override;

  TElGoogleDriveDataStorage& Client() { return drive_; }
  TElHTTPSClient& Transport() { return transport_; }

 private:
  // The id of the folder `folderKey` ("" or ending with "/"); with `make`, missing folders are made.
  std::string FolderId(const std::string& folderKey, bool make = false);
  // The items named `name` in folder `parentId` (only folders with `foldersOnly`).
  std::vector<std::unique_ptr<TElGoogleDriveDataStorageObject>> Named(const std::string& parentId,
                                                                      const std::string& name, bool foldersOnly);
  // The one item of `key`: a key ending with "/" names a folder, any other a file or a folder;
  // not found or ambiguous raise.
  std::unique_ptr<TElGoogleDriveDataStorageObject> Resolve(const std::string& key);
  // The one item of `items`, or none; more than one raises the ambiguity error for `key`.
  static std::unique_ptr<TElGoogleDriveDataStorageObject> Single(
      std::vector<std::unique_ptr<TElGoogleDriveDataStorageObject>> items, const std::string& key);
  void ListChildren(const std::string& folderId, const std::string& folderKey, const ListingBatchFunc& batch);

  TElHTTPSClient transport_;
  TElGoogleDriveDataStorage drive_;
  std::map<std::string, std::string> folderIds_;  // folder key -> id
};

}  // namespace vandrel

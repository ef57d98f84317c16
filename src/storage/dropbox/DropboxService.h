#pragma once
// Dropbox behind CloudService, over a client and transport of its own. There are no containers
// (the container is always ""): a key is the path below the account's root without its leading
// "/", "Docs/a.txt", and a folder's key ends with "/", "Docs/". Names are looked up ignoring case,
// as the service does; listed keys carry the names as the service displays them.
//
// Tokens: the access token is renewed from the refresh token without the user, and each renewed
// record goes to the token sink before the request goes on.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/CloudService.h"
#include "storage/HTTPSClient.h"
#include "storage/dropbox/DropboxDataStorage.h"

namespace vandrel {

class DropboxService : public CloudService {
 public:
  // Without a transport the real one (curl) is used; tests may pass another.
  explicit DropboxService(std::unique_ptr<HttpTransport> transport = nullptr);
  ~DropboxService() override;
  DropboxService(const DropboxService&) = delete;
  DropboxService& operator=(const DropboxService&) = delete;

  TServiceCode Code() const override { return TServiceCode::Dropbox; }
  // AccessToken, RefreshToken and Expires.
  void SetCredentials(const ServiceCredentials& credentials) override;
  void SetTokenSink(TokenSink sink) override;
  // Asks for the current account.
  void Probe() override;

  // A batch per page of the service's listing.
  void ListFolder(const std::string& container, const std::string& folder, const ListingBatchFunc& batch) override;
  // Every file and folder below the folder `prefix` ("" for the whole account).
  std::vector<RemoteEntry> ListTree(const std::string& container, const std::string& prefix) override;
  // -1 for a name that holds nothing or holds a folder.
  int64_t SizeOf(const std::string& container, const std::string& key) override;

  // A folder that already exists is what was asked for.
  void CreateFolder(const std::string& container, const std::string& key) override;
  // A folder goes with everything in it.
  void Delete(const std::string& container, const std::string& key) override;
  void Rename(const std::string& container, const std::string& key, const std::string& newName) override;
  void Move(const std::string& container, const std::string& key, const std::string& targetFolder) override;
  // Used: the account's used bytes; Total: its allocation (-1 when the service names none).
  RemoteQuota Quota() override;
  // The item's metadata: a file's size, server time, revision and id; a folder's id.
  RemoteDetails Details(const std::string& container, const std::string& key) override;

  void Write(const std::string& container, const std::string& key, Stream& source,
             const TransferProgressFunc& progress) override;
  ReadAnswer Read(const std::string& container, const std::string& key, Stream& target,
                  const TransferProgressFunc& progress) override;
  void SetUploadLimit(int64_t bytesPerSecond) override;
  void Abort() override;

  // The client and its transport, for what only Dropbox has and for tests.
  TElDropboxDataStorage& Client() { return dropbox_; }
  TElHTTPSClient& Transport() { return transport_; }

 private:
  TElHTTPSClient transport_;
  TElDropboxDataStorage dropbox_;
};

// The service's path of a key: "/" in front, a folder's trailing "/" left out; "" for the root.
std::string DropboxPathOfKey(const std::string& key);

}  // namespace vandrel

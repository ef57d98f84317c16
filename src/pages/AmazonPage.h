#pragma once
// The Amazon S3 page: buckets in the tree, folders (key prefixes ending with "/") and objects in
// the list, transfers through TdmAmazon. The page's client signs with the bucket's own region,
// learnt when a bucket is opened, and hands what it learnt to the transfer module.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "pages/BrowserPage.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class TElHTTPSClient;
class TElAWSS3DataStorage;

class TfAmazon : public TBrowserPage {
  Q_OBJECT

 public:
  // Without a transport the real one is used; tests may pass their own.
  explicit TfAmazon(QWidget* parent = nullptr, std::unique_ptr<HttpTransport> transport = nullptr);
  ~TfAmazon() override;

  void Connection(const ConnectionRequest& request) override;
  // Asks for the name and the region of the new bucket (the region the page works in at first),
  // checks the name against the service's rule and creates the bucket there.
  void AddContainer() override;

  // The one message for a name the bucket-name rule refuses.
  static constexpr const char* kBucketNameText =
      "Il nome del bucket deve avere da 3 a 63 caratteri e può contenere solo lettere minuscole, numeri e "
      "trattini; deve iniziare e finire con una lettera o un numero e non può iniziare con \"xn--\", "
      "\"sthree-\" o \"amzn-s3-demo-\" né finire con \"-s3alias\", \"--ol-s3\", \"--x-s3\" o \"--table-s3\".";
  // The bucket name that no account holds, asked by the connection probe.
  static constexpr const char* kProbeBucket = "{DBE4A87D-A502-4519-8B92-754ECC13EB57}";

 protected:
  const char* LogClass() const override { return "TfAmazon"; }
  TServiceCode ServiceCode() const override { return TServiceCode::AmazonS3; }
  QString RootCaption() const override { return QStringLiteral("Amazon S3"); }
  bool ListContainer(const std::string& container, const std::string& prefix, PageListing& out) override;
  const char* ClientName() const override { return "Amazon"; }
  std::vector<std::string> ListKeys(const std::string& container, const std::string& prefix) override;
  void DeleteObject(const std::string& container, const std::string& key) override;
  void WriteEmptyObject(const std::string& container, const std::string& key) override;
  std::vector<TQueueItem> ExpandDownloads(const std::string& container, const std::string& base,
                                          const std::vector<PageEntry>& rows,
                                          const std::string& destination) override;
  std::unique_ptr<TransferModule> CreateTransferManager() override;
  void AbortRemoteCalls() override;
  QString QueueDestination(const TQueueItem& item) const override;
  void ListContainerNames(std::vector<std::string>& names) override;
  const char* ListContainersCall() const override { return "ListBuckets"; }
  bool IsServiceError(const std::exception& error) const override;
  bool IsServiceRefusal(const std::exception& error) const override;
  // Asks for kProbeBucket.
  void ProbeService() override;
  const char* ProbeCall() const override { return "AcquireBucket"; }
  ProbeResult ProbeServiceAnswer(const std::exception& error, const std::string& label) override;
  void DeleteContainerRemote(const std::string& name) override;  // DeleteBucket
  ContainerTexts Containers() const override;

 private:
  // Signs for the bucket's region; false (logged) when the bucket cannot be reached.
  bool SwitchToBucketRegion(const std::string& bucket);

  std::unique_ptr<TElHTTPSClient> Transport;
  std::unique_ptr<TElAWSS3DataStorage> Amazon;
  // Around every remote call of the page's own client.
  std::mutex FClientLock;
  // Regions learnt per bucket, handed to the transfer module, and the region the page's client
  // works in (read on the user-interface thread without waiting for the client lock).
  mutable std::mutex regionsLock_;
  std::map<std::string, std::string> regions_;
  std::string workingRegion_;
};

}  // namespace vandrel

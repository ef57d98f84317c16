#include "pages/AmazonPage.h"

#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>

#include "diag/FileLog.h"
#include "pages/PageDialogs.h"
#include "pages/transfer/AmazonTransfer.h"
#include "pages/transfer/TransferExpansion.h"
#include "storage/HTTPSClient.h"
#include "storage/StormcaskError.h"
#include "storage/s3/AWSS3DataStorage.h"
#include "storage/s3/S3Addressing.h"

namespace vandrel {
namespace {

namespace C = AWSS3ErrorCodes;

}  // namespace

TfAmazon::TfAmazon(QWidget* parent, std::unique_ptr<HttpTransport> transport)
    : TBrowserPage(parent, QStringLiteral("fAmazon")),
      Transport(std::make_unique<TElHTTPSClient>(std::move(transport))),
      Amazon(std::make_unique<TElAWSS3DataStorage>()) {
  Amazon->HTTPClient = Transport.get();
  workingRegion_ = Amazon->RegionID();
  StopRequestsWhileClosing(*Transport);
  lbName->setText("Bucket");
  // The module exists from the start, so a batch never waits for a successful probe.
  EnsureTransferManager();
  TranslatePage();
}

TfAmazon::~TfAmazon() {
  // Nothing of the page may be freed while one of its tasks still uses the client.
  Shutdown();
}

void TfAmazon::AbortRemoteCalls() { Transport->Abort(); }

QString TfAmazon::QueueDestination(const TQueueItem& item) const {
  return QString::fromStdString(item.Container + " - " + item.DestinationPath);
}

std::unique_ptr<TransferModule> TfAmazon::CreateTransferManager() {
  auto module = std::make_unique<TdmAmazon>();
  std::lock_guard guard(regionsLock_);
  for (const auto& [bucket, region] : regions_) module->SetBucketRegion(bucket, region);
  return module;
}

// --- Opening

void TfAmazon::Connection(const ConnectionRequest& request) {
  {
    std::lock_guard guard(FClientLock);
    if (!request.ID.empty()) Amazon->KeyID = request.ID;
    if (!request.Key.empty()) Amazon->AccessKey = request.Key;
    Amazon->AuthType = TSBAWSS3AuthType::awsaAccessKey;
    // Version 4 unless the build configuration asks an S3-compatible server for version 2.
    Amazon->UseVersion4Signatures = S3Addressing::ConfiguredSignatureVersion() == 4;
  }
  AggiornaContenitori();
  Post([this] { CaricaLimite(); });
}

void TfAmazon::ListContainerNames(std::vector<std::string>& names) {
  std::lock_guard guard(FClientLock);
  Amazon->ListBuckets(names);
}

bool TfAmazon::IsServiceError(const std::exception& error) const {
  return dynamic_cast<const EElAWSS3DataStorageError*>(&error) != nullptr;
}

bool TfAmazon::IsServiceRefusal(const std::exception& error) const {
  auto* e = dynamic_cast<const EElAWSS3DataStorageError*>(&error);
  return e && e->ErrorCode() == C::HTTPRequestFailed;
}

void TfAmazon::ProbeService() {
  std::lock_guard guard(FClientLock);
  Amazon->AcquireBucket(kProbeBucket);
}

TBrowserPage::ProbeResult TfAmazon::ProbeServiceAnswer(const std::exception& error, const std::string& label) {
  // The service's "no such bucket" is the answer looked for; its refusal is logged.
  if (ErrorCodeOf(error) == C::BucketDoesNotExist) return ProbeResult::Answered;
  if (IsServiceRefusal(error)) LogFailure(label, error);
  return ProbeResult::Other;
}

// --- Browsing

bool TfAmazon::SwitchToBucketRegion(const std::string& bucket) {
  std::string region;
  try {
    region = Amazon->DiscoverBucketRegion(bucket);
    if (region != Amazon->RegionID()) {
      if (!S3Addressing::IsKnownRegionID(region))
        throw std::runtime_error("Your bucket is in a unknown region (" + region +
                                 ") and Vandrel Backup couldn't handle it. Please contact our support");
      Amazon->SwitchRegion(region);
    }
  } catch (const std::exception& e) {
    if (IsConnectionFailure(e)) throw;
    LogError("TAmazonS3Destination.Create > FDataStorage.BucketExists",
             "Impossibile accedere al bucket " + bucket +
                 ". Verificare che il bucket esista e che sia accessibile con le credenziali fornite");
    Log().Error("XML From AWSS3: " + Amazon->LastResponseBody(), DefaultLogTag());
    return false;
  }
  {
    std::lock_guard guard(regionsLock_);
    regions_[bucket] = region;
    workingRegion_ = Amazon->RegionID();
  }
  // The transfer module signs for the same region without asking again. It exists from the
  // page's construction and is freed only after this task.
  if (auto* module = dynamic_cast<TdmAmazon*>(TransferManager())) module->SetBucketRegion(bucket, region);
  return true;
}

bool TfAmazon::ListContainer(const std::string& container, const std::string& prefix, PageListing& out) {
  TElDataStorageObjectList objects;
  std::vector<std::string> prefixes;
  bool ok = true;
  try {
    std::lock_guard guard(FClientLock);
    if (!SwitchToBucketRegion(container)) return false;
    Amazon->List(container, objects, {}, &prefixes, 0, "/", prefix);
  } catch (const EElAWSS3DataStorageError& e) {
    LogFailure("ExploreContainer > Amazon.List", e);
    if (e.ErrorCode() == C::HTTPRequestFailed)
      PostBox(PageMessageKind::Error, Tr("Accesso negato:") + "\r\n" + Tr("- Verificare permessi account."));
  } catch (const std::exception& e) {
    if (!IsConnectionFailure(e)) throw;
    LogFailure("ExploreContainer", e);
    PostConnectionError();
    ok = false;
  }
  if (!ok) return false;
  std::vector<PageEntry> listed;
  for (std::size_t i = 0; i < objects.Count(); ++i) {
    const auto* object = static_cast<const TElAWSS3DataStorageObject*>(objects.Item(i));
    listed.push_back({object->Key, false, object->Size, object->LastModified});
  }
  AddListed(prefix, prefixes, listed, out);
  return true;
}

std::vector<std::string> TfAmazon::ListKeys(const std::string& container, const std::string& prefix) {
  TElDataStorageObjectList objects;
  {
    std::lock_guard guard(FClientLock);
    Amazon->List(container, objects, {}, nullptr, 0, {}, prefix);
  }
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < objects.Count(); ++i) keys.push_back(static_cast<const TElAWSS3DataStorageObject*>(objects.Item(i))->Key);
  return keys;
}

void TfAmazon::DeleteObject(const std::string& container, const std::string& key) {
  std::lock_guard guard(FClientLock);
  Amazon->DeleteObject(container, key);
}

void TfAmazon::WriteEmptyObject(const std::string& container, const std::string& key) {
  std::lock_guard guard(FClientLock);
  MemoryStream empty;
  Amazon->WriteObject(container, key, {}, empty);
}

std::vector<TQueueItem> TfAmazon::ExpandDownloads(const std::string& container, const std::string& base,
                                                  const std::vector<PageEntry>& rows,
                                                  const std::string& destination) {
  std::vector<TQueueItem> items;
  for (const auto& row : rows) {
    if (Closing()) break;
    try {
      std::lock_guard guard(FClientLock);
      AddRowDownloads(items, container, base, row, destination, S3ObjectLister(*Amazon), S3ObjectSizer(*Amazon));
    } catch (const std::exception& e) {
      LogFailure("Download > AddQueueDownload", e);
      if (IsConnectionFailure(e)) {
        PostConnectionError();
        break;  // rows not expanded yet are dropped
      }
    }
  }
  return items;
}

// --- Buckets

void TfAmazon::AddContainer() {
  std::vector<std::pair<std::string, std::string>> regions;
  for (const auto& region : S3Addressing::Regions()) regions.emplace_back(region.id, region.location);
  std::string region;
  {
    std::lock_guard guard(regionsLock_);
    region = workingRegion_;
  }
  auto answer = PageNewBucket(this, Tr(Containers().NewCaption), regions, region);
  if (!answer || answer->Name.isEmpty()) return;
  const std::string name = answer->Name.toLower().toStdString();
  if (!S3Addressing::IsValidBucketName(name)) {
    PageMessage(this, PageMessageKind::Information, Tr(kBucketNameText));
    return;
  }
  CreateContainerInBackground([this, name, region = answer->Region] {
    std::lock_guard guard(FClientLock);
    Amazon->CreateBucket(name, region);
  });
}

TBrowserPage::ContainerTexts TfAmazon::Containers() const {
  ContainerTexts texts;
  texts.NewCaption = "Crea nuovo bucket";
  texts.CreateCall = "CreateBucket";
  texts.CreateRefusedText = "Il nome scelto per il Bucket non è disponibile.";
  // The client's own name check refuses without a message.
  texts.LogClientCreateFailure = false;
  texts.DeleteWhat = "DeleteBucket";
  texts.DeleteCall = "DeleteBucket";
  texts.DeleteRefusedText = "Impossibile eliminare il bucket";
  texts.ReloadAfterClientDeleteFailure = true;
  return texts;
}

void TfAmazon::DeleteContainerRemote(const std::string& name) {
  std::lock_guard guard(FClientLock);
  Amazon->DeleteBucket(name);
}

}  // namespace vandrel

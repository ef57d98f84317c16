#include "pages/AmazonPage.h"

#include <QLabel>

#include "pages/PageDialogs.h"
#include "storage/s3/S3Addressing.h"
#include "storage/s3/S3Service.h"

namespace vandrel {

TfAmazon::TfAmazon(QWidget* parent, std::unique_ptr<HttpTransport> transport)
    : TBrowserPage(parent, QStringLiteral("fAmazon"), TServiceCode::AmazonS3, std::move(transport)) {
  lbName->setText("Bucket");
  TranslatePage();
}

TfAmazon::~TfAmazon() {
  // Nothing of the page may go while one of its tasks still asks it for its texts.
  Shutdown();
}

void TfAmazon::AddContainer() {
  std::vector<std::pair<std::string, std::string>> regions;
  for (const auto& region : S3Addressing::Regions()) regions.emplace_back(region.id, region.location);
  // Where the page works: the region of the bucket it listed last, else where the service starts.
  std::string region;
  {
    std::lock_guard guard(ClientLock());
    auto& s3 = static_cast<S3Service&>(Service());
    region = s3.BucketRegion(LastListedContainer());
    if (region.empty()) region = s3.HomeRegion();
  }
  auto answer = PageNewBucket(this, Tr(Containers().NewCaption), regions, region);
  if (!answer || answer->Name.isEmpty()) return;
  const std::string name = answer->Name.toLower().toStdString();
  if (!S3Addressing::IsValidBucketName(name)) {
    PageMessage(this, PageMessageKind::Information, Tr(kBucketNameText));
    return;
  }
  CreateContainerInBackground(name, answer->Region);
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

}  // namespace vandrel

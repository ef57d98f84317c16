/*
 * Maps a service code to a new CloudService over the given transport. It is the single switch a
 * new service must be added to.
 */
#include "pages/transfer/ServiceFactory.h"

#include "storage/azure/AzureBlobService.h"
#include "storage/dropbox/DropboxService.h"
#include "storage/gdrive/GoogleDriveService.h"
#include "storage/onedrive/OneDriveService.h"
#include "storage/s3/S3Service.h"

namespace vandrel {

std::unique_ptr<CloudService> MakeCloudService(TServiceCode service, std::unique_ptr<HttpTransport> transport) {
  switch (service) {
    case TServiceCode::Azure:
      return std::make_unique<AzureBlobService>(std::move(transport));
    case TServiceCode::Dropbox:
      return std::make_unique<DropboxService>(std::move(transport));
    case TServiceCode::GoogleDrive:
      return std::make_unique<GoogleDriveService>(std::move(transport));
    case TServiceCode::OneDrive:
      return std::make_unique<OneDriveService>(std::move(transport));
    case TServiceCode::AmazonS3:
      return std::make_unique<S3Service>(std::move(transport));
    // An unknown code yields null; ServiceTransfer and TdmGoogleDrive-style modules dereference
    // the service without checking.
    default:
      return nullptr;
  }
}

}  // namespace vandrel

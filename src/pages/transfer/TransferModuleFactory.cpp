/*
 * Maps a stored service number to a new module of that service's own transfer class. ServiceCodeOf
 * turns the number into the code the switch chooses by.
 */
#include "pages/transfer/TransferModuleFactory.h"

#include "pages/transfer/AmazonTransfer.h"
#include "pages/transfer/DropboxTransfer.h"
#include "pages/transfer/GoogleDriveTransfer.h"
#include "pages/transfer/OneDriveTransfer.h"
#include "pages/transfer/WinAzureTransfer.h"
#include "store/ServiceDescriptor.h"

namespace vandrel {

std::unique_ptr<TransferModule> CreateTransferModule(int service) {
  switch (ServiceCodeOf(service)) {
    case TServiceCode::Dropbox:
      return std::make_unique<TdmDropbox>();
    case TServiceCode::GoogleDrive:
      return std::make_unique<TdmGoogleDrive>();
    case TServiceCode::OneDrive:
      return std::make_unique<TdmOneDrive>();
    case TServiceCode::Azure:
      return std::make_unique<TdmWinAzure>();
    case TServiceCode::AmazonS3:
      return std::make_unique<TdmAmazon>();
    // Any other code gets no module, so callers must check for null before using the result.
    default:
      return nullptr;
  }
}

}  // namespace vandrel

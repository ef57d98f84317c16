#include "pages/transfer/TransferModuleFactory.h"

#include "pages/transfer/AmazonTransfer.h"
#include "pages/transfer/WinAzureTransfer.h"

namespace vandrel {
namespace {

constexpr int kAzure = 3;
constexpr int kAmazonS3 = 4;

}  // namespace

std::unique_ptr<TransferModule> CreateTransferModule(int service) {
  switch (service) {
    case kAzure:
      return std::make_unique<TdmWinAzure>();
    case kAmazonS3:
      return std::make_unique<TdmAmazon>();
    default:
      return nullptr;
  }
}

}  // namespace vandrel

/*
 * Builds the S3 transfer module over an S3Service it owns; Amazon() casts the shared service back
 * to that type.
 */
#include "pages/transfer/AmazonTransfer.h"

#include "storage/s3/S3Service.h"

namespace vandrel {

TdmAmazon::TdmAmazon(std::unique_ptr<HttpTransport> transport)
    : ServiceTransfer(std::make_unique<S3Service>(std::move(transport))) {}

S3Service& TdmAmazon::Amazon() { return static_cast<S3Service&>(Service()); }

}  // namespace vandrel

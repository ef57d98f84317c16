#include "pages/transfer/ServiceFactory.h"

namespace vandrel {

std::unique_ptr<CloudService> MakeCloudService(TServiceCode service, std::unique_ptr<HttpTransport> transport) {
  (void)transport;
  switch (service) {
    default:
      return nullptr;
  }
}

}  // namespace vandrel

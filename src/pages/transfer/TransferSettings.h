#pragma once
// What a transfer batch takes from the store before it starts: the connection's credentials and
// upload limit, and the sink through which the batch's client writes a renewed token back.

#include <cstdint>
#include <string>
#include <utility>

#include "store/ConnectionStore.h"
#include "store/ServiceCredentials.h"

namespace vandrel {

struct TransferSettings {
  TransferSettings() = default;
  // Not explicit: `{credentials}` is a batch's settings without limit or sink.
  TransferSettings(ServiceCredentials credentials) : Credentials(std::move(credentials)) {}

  ServiceCredentials Credentials;
  int64_t UploadLimit = 0;  // bytes per second, 0 = none; shared by the batch's running uploads
  int Transfers = 1;        // items that run at once
  TokenSink Tokens;         // empty: nothing is written back (tests, a client without tokens)
};

// Read once per batch, as the connection's service keeps them. Throws as LoadCredentials.
TransferSettings ReadTransferSettings(const ConnectionStore& store, const std::string& connection,
                                      TServiceCode service);

}  // namespace vandrel

/*
 * Gathers one connection's credentials, upload limit, parallel transfer count and a token sink
 * bound to that store and connection, all read at the moment of the call.
 */
#include "pages/transfer/TransferSettings.h"

#include "store/ConnectionCredentials.h"

namespace vandrel {

TransferSettings ReadTransferSettings(const ConnectionStore& store, const std::string& connection,
                                      TServiceCode service) {
  TransferSettings settings;
  settings.Credentials = LoadCredentials(store, connection, service);
  settings.UploadLimit = store.Limit(connection);
  settings.Transfers = store.Transfers(connection);
  settings.Tokens = StoreTokenSink(store, connection);
  return settings;
}

}  // namespace vandrel

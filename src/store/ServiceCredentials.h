#pragma once
// A connection's credentials as one record, whatever its service: the key pair of S3 and Azure,
// the tokens of the services that sign in through a browser. The store's credentials path reads
// and writes it; a storage client takes it, and hands a renewed token back through a TokenSink
// so that it is written to the store at once.

#include <chrono>
#include <functional>
#include <string>

#include "store/ServiceDescriptor.h"

namespace vandrel {

struct ServiceCredentials {
  TServiceCode Service = TServiceCode::None;
  // S3: the access key id and the secret key; Azure: the account name and the account key.
  std::string User;
  std::string Secret;
  bool DevStorage = false;  // Azure: the local storage emulator
  // The browser sign-in services.
  std::string AccessToken;
  std::string RefreshToken;
  std::chrono::system_clock::time_point Expires{};  // the epoch: no expiry recorded
};

// Called by a client, on the thread of its request, with the whole record after a token was
// renewed; the receiver writes it before the client goes on.
using TokenSink = std::function<void(const ServiceCredentials&)>;

}  // namespace vandrel

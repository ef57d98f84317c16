#pragma once
// What the OneDrive tests share: the fake service started, the client identity and both hosts
// pointed at it, and repeats that do not wait.

#include <string>

#include "store/BuildConfig.h"
#include "support/OneDriveServer.h"

namespace vandrel::test {

class OneDriveTestSetup {
 public:
  OneDriveTestSetup() {
    BuildConfig::ClearOverrides();
    BuildConfig::Override("Network", "RetryBaseDelay", "1");
    BuildConfig::Override("Network", "RetryMaxDelay", "20");
    BuildConfig::Override("OneDrive", "ClientId", "client-id");
    BuildConfig::Override("OneDrive", "ClientSecret", "");
    server.Start();
    BuildConfig::Override("OneDrive", "GraphHost", server.BaseUrl());
    BuildConfig::Override("OneDrive", "LoginHost", server.BaseUrl());
  }
  ~OneDriveTestSetup() { BuildConfig::ClearOverrides(); }

  // `size` bytes that differ from one offset to the next.
  static std::string Pattern(std::size_t size, char salt = 0) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = char((i * 7 + i / 251 + salt) & 0xFF);
    return data;
  }

  OneDriveServer server{"client-id"};
};

}  // namespace vandrel::test

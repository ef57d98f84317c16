#pragma once
// What every Google Drive test starts from: the fake service running, [GoogleDrive] pointing at it
// with the client identity it knows, and retries that wait milliseconds.

#include "store/BuildConfig.h"
#include "support/GoogleDriveServer.h"

namespace vandrel::test {

inline constexpr const char* kGoogleClientId = "client-id";
inline constexpr const char* kGoogleClientSecret = "client-secret";

inline void StartFakeGoogleDrive(GoogleDriveServer& server) {
  BuildConfig::ClearOverrides();
  BuildConfig::Override("Network", "RetryBaseDelay", "1");
  BuildConfig::Override("Network", "RetryMaxDelay", "20");
  BuildConfig::Override("GoogleDrive", "ClientId", kGoogleClientId);
  BuildConfig::Override("GoogleDrive", "ClientSecret", kGoogleClientSecret);
  server.Start();
  BuildConfig::Override("GoogleDrive", "ApiHost", server.BaseUrl());
  BuildConfig::Override("GoogleDrive", "AccountsHost", server.BaseUrl());
}

}  // namespace vandrel::test

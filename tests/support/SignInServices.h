#pragma once
// The three browser sign-in services as the local authorization server stands in for them: the
// endpoint paths each service publishes, and the settings that point its client identity and
// hosts at the server.

#include <string>
#include <vector>

#include "store/ServiceDescriptor.h"

namespace vandrel::test {

struct SignInService {
  const char* Word;  // the command line's word
  TServiceCode Code;
  const char* AuthorizePath;
  const char* TokenPath;
  bool KeepsRefreshToken;  // its connections live on the refresh token, else on the access token
  const char* Section;
  std::vector<const char*> IdentityKeys;  // client id, client secret
  std::vector<const char*> HostKeys;      // every host the sign-in uses
};

inline const SignInService kDropboxSignIn{"dropbox",        TServiceCode::Dropbox, "/oauth2/authorize",
                                          "/oauth2/token",  false,                 "Dropbox",
                                          {"AppKey", "AppSecret"}, {"WebHost", "ApiHost"}};
inline const SignInService kGoogleDriveSignIn{"gdrive",           TServiceCode::GoogleDrive, "/o/oauth2/auth",
                                              "/o/oauth2/token",  true,                      "GoogleDrive",
                                              {"ClientId", "ClientSecret"}, {"AccountsHost"}};
inline const SignInService kOneDriveSignIn{"onedrive",
                                           TServiceCode::OneDrive,
                                           "/common/oauth2/v2.0/authorize",
                                           "/common/oauth2/v2.0/token",
                                           true,
                                           "OneDrive",
                                           {"ClientId", "ClientSecret"},
                                           {"LoginHost"}};

struct SettingLine {
  std::string Section, Key, Value;
};

// The settings that make `service` sign in at `baseUrl` as client "app-id" / "app-secret".
inline std::vector<SettingLine> SignInSettingsAt(const SignInService& service, const std::string& baseUrl) {
  std::vector<SettingLine> lines{{service.Section, service.IdentityKeys[0], "app-id"},
                                 {service.Section, service.IdentityKeys[1], "app-secret"}};
  for (const char* key : service.HostKeys) lines.push_back({service.Section, key, baseUrl});
  return lines;
}

}  // namespace vandrel::test

#pragma once
// The token handling every browser sign-in client shares: its access token, refresh token and the
// access token's expiry to and from the credentials record, the test of whether the access token
// is due for renewal, and the renewal through the refresh grant.
//
// The client's own three fields stay where its callers set and read them: the functions below
// take them, and a BearerTokens refers to them where they change.

#include <chrono>
#include <string>

#include "store/ServiceCredentials.h"

namespace vandrel {

class RequestPipeline;
class TElOAuth2Client;

using TokenTime = std::chrono::system_clock::time_point;  // the epoch: no known expiry

// How long before its recorded expiry an access token is renewed.
inline constexpr std::chrono::seconds kTokenExpiryMargin{60};

ServiceCredentials BearerTokenRecord(TServiceCode service, const std::string& accessToken,
                                     const std::string& refreshToken, TokenTime expires);

// True when a refresh token is at hand and the access token is missing or expires within the
// margin of `now`.
bool BearerTokenDue(const std::string& accessToken, const std::string& refreshToken, TokenTime expires,
                    TokenTime now);

struct BearerTokens {
  std::string& AccessToken;
  std::string& RefreshToken;
  TokenTime& Expires;

  void Load(const ServiceCredentials& credentials) const;

  // Takes the tokens the engine got: the access token and its expiry always, the refresh token
  // only when the server sent one (some rotate it, some keep the old one valid). Then hands the
  // whole record to `sink`, if set. Returns false, taking nothing, when the engine holds no access
  // token.
  bool Take(const TElOAuth2Client& engine, TServiceCode service, const TokenSink& sink) const;

  // Trades the refresh token for a new access token at `tokenEndpoint` with the client identity,
  // sent on `pipeline`, then takes the answer as Take does. Returns false when the endpoint gave
  // no access token; raises what SendOAuth2TokenRequest raises (a refused refresh token among it).
  bool Renew(const std::string& tokenEndpoint, const std::string& clientId, const std::string& clientSecret,
             RequestPipeline& pipeline, TServiceCode service, const TokenSink& sink) const;
};

}  // namespace vandrel

/*
 * Moves a client's access token, refresh token and expiry between the credentials record and the
 * three fields a BearerTokens refers to, and decides when renewal is due. Load and Take write
 * through those references, so the client's own fields change in place. Renew builds a fresh
 * engine from the held refresh token, sends the refresh request, and only on success lets Take
 * copy the answer back and pass the record to the sink.
 */
#include "storage/BearerTokens.h"

#include "storage/OAuth2Client.h"
#include "storage/OAuth2TokenCall.h"
#include "storage/RequestPipeline.h"

namespace vandrel {

void BearerTokens::Load(const ServiceCredentials& credentials) const {
  AccessToken = credentials.AccessToken;
  RefreshToken = credentials.RefreshToken;
  Expires = credentials.Expires;
}

ServiceCredentials BearerTokenRecord(TServiceCode service, const std::string& accessToken,
                                     const std::string& refreshToken, TokenTime expires) {
  ServiceCredentials credentials;
  credentials.Service = service;
  credentials.AccessToken = accessToken;
  credentials.RefreshToken = refreshToken;
  credentials.Expires = expires;
  return credentials;
}

// Without a refresh token nothing can renew, so this is false even for an empty access token. An
// epoch expiry counts as unknown and is never due by time; with expires = now + 30s and a 60s
// margin, it is due.
bool BearerTokenDue(const std::string& accessToken, const std::string& refreshToken, TokenTime expires,
                    TokenTime now) {
  if (refreshToken.empty()) return false;
  if (accessToken.empty()) return true;
  return expires != TokenTime{} && expires <= now + kTokenExpiryMargin;
}

bool BearerTokens::Take(const TElOAuth2Client& engine, TServiceCode service, const TokenSink& sink) const {
  if (engine.BearerToken.empty()) return false;
  AccessToken = engine.BearerToken;
  Expires = engine.ValidUntil;
  // An empty renewal token keeps the refresh token already held.
  if (!engine.RenewalToken.empty()) RefreshToken = engine.RenewalToken;
  // Written every time: a rotated refresh token replaces the old one, which stops working once
  // the new one is used.
  if (sink) sink(BearerTokenRecord(service, AccessToken, RefreshToken, Expires));
  return true;
}

bool BearerTokens::Renew(const std::string& tokenEndpoint, const std::string& clientId,
                         const std::string& clientSecret, RequestPipeline& pipeline, TServiceCode service,
                         const TokenSink& sink) const {
  TElOAuth2Client engine;
  engine.TokenEndpoint = tokenEndpoint;
  engine.AppClientId = clientId;
  engine.AppClientSecret = clientSecret;
  engine.RenewalToken = RefreshToken;
  TElOAuth2Request request;
  engine.BuildRefreshRequest(request);
  // The && means Take runs only when the request returned true.
  return SendOAuth2TokenRequest(engine, pipeline, request) && Take(engine, service, sink);
}

}  // namespace vandrel

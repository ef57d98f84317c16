#pragma once
// JSON over REST for the services that speak it: a request description in, the parsed answer out,
// or the service's own error raised as EJsonServiceError. Requests go through RequestPipeline
// (signing, retries, the token refresh); each service plugs in only how its error bodies read,
// which failures it retries, and where its paging token is.
//
// Addresses are the base address (a setting, so a test can point it at a local server) followed
// by the request's path and its query, percent-encoded here.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/HTTPSClient.h"
#include "storage/RequestPipeline.h"
#include "storage/StormcaskError.h"

namespace vandrel {

namespace JsonRestErrorCodes {
inline constexpr int RequestFailed = 129029;  // the service answered with an error; SupplementaryCode = status
inline constexpr int InvalidJson = 129060;    // the answer is not the JSON it should be
}  // namespace JsonRestErrorCodes

// A failed call: the HTTP status and the service's own code and message. An answer that is not
// JSON carries JsonRestErrorCodes::InvalidJson and the reason in plain words.
class EJsonServiceError : public EStormcaskError {
 public:
  EJsonServiceError(const std::string& message, int errorCode, int status, ServiceError serviceError);

  int Status() const noexcept { return SupplementaryCode(); }
  const std::string& ServiceCode() const noexcept { return serviceError_.Code; }
  const std::string& ServiceMessage() const noexcept { return serviceError_.Message; }

 private:
  ServiceError serviceError_;
};

struct JsonRequest {
  std::string Method = "GET";
  std::string Path;                                         // after the base address, e.g. "/v1.0/me/drive"
  std::vector<std::pair<std::string, std::string>> Query;  // names and values as they are, encoded here
  std::optional<nlohmann::json> Body;                      // sent as "application/json"; none: no body
  std::vector<std::string> Headers;                        // extra lines "Name: value"
  // None: GET, HEAD, PUT and DELETE are idempotent, anything else is not.
  std::optional<bool> Idempotent;
};

// What differs between the services.
struct JsonServiceHooks {
  // Reads the service's code and message from an error answer; none: the reason text is the message.
  std::function<ServiceError(const PipelineAnswer& answer)> DecodeError;
  // Decides on a decoded error answer; none: DefaultVerdict, with a 401 marked for a token refresh.
  std::function<FailureAction(const PipelineAnswer& answer, const ServiceError& error)> Classify;
  // Whether a request that is not idempotent may be sent again after this error answer (the
  // service refused it before carrying anything out); none: never.
  std::function<bool(const PipelineAnswer& answer, const ServiceError& error)> SafeToRepeat;
  // The token of the next page in a page's answer; none or empty: the last page.
  std::function<std::optional<std::string>(const nlohmann::json& page)> NextPageToken;
  // Turns the request into the one for the page of `token` (a query value, a body field, another path).
  std::function<void(JsonRequest& request, const std::string& token)> RequestPage;
};

class JsonRestCall {
 public:
  // `baseAddress` such as "https://api.example.net" (no trailing slash needed).
  JsonRestCall(TElHTTPSClient& client, std::string baseAddress, JsonServiceHooks hooks,
               RetryPolicy policy = RetryPolicy::FromSettings());
  // The base address from the setting [section] key, without a trailing "/": https (added when
  // the setting names no scheme), or http on the loopback address only; anything else, or an
  // empty setting, is an error.
  static std::string BaseAddressSetting(const std::string& section, const std::string& key);

  // Signing, the token refresh and the cancel flag are set here.
  RequestPipeline& Pipeline() { return pipeline_; }
  const std::string& BaseAddress() const { return baseAddress_; }

  // The parsed answer; an empty answer gives null. Raises EJsonServiceError for an error answer
  // or an answer that is not JSON, and what the pipeline raises.
  nlohmann::json Call(const JsonRequest& request);
  // Calls `request` and every page after it until an answer carries no next-page token; a page
  // without entries that still carries a token is followed like any other. A token that repeats
  // the one just used is an EJsonServiceError (InvalidJson) rather than an endless loop.
  void ForEachPage(JsonRequest request, const std::function<void(const nlohmann::json& page)>& onPage);

  std::string AddressOf(const JsonRequest& request) const;

 private:
  std::string baseAddress_;
  JsonServiceHooks hooks_;
  RequestPipeline pipeline_;
};

}  // namespace vandrel

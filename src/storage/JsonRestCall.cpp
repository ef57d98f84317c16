/*
 * Sends a JsonRequest through RequestPipeline and parses the answer as JSON, raising
 * EJsonServiceError on a failed result or a non-JSON body. The constructor gives the pipeline a
 * Classify callback that merges the service hooks into one verdict per error answer. ForEachPage
 * repeats Call, letting the hooks rewrite the request for each next page.
 */
#include "storage/JsonRestCall.h"

#include <cctype>
#include <utility>

#include "storage/PercentEncoding.h"
#include "storage/Stream.h"
#include "store/BuildConfig.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

bool IdempotentMethod(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE";
}

bool AllBlank(const std::string& text) {
  for (const unsigned char c : text)
    if (!std::isspace(c)) return false;
  return true;
}

[[noreturn]] void RaiseInvalidJson(int status, const std::string& detail) {
  throw EJsonServiceError(WithDetail("Invalid JSON response", detail), JsonRestErrorCodes::InvalidJson, status, {});
}

}  // namespace

EJsonServiceError::EJsonServiceError(const std::string& message, int errorCode, int status, ServiceError serviceError)
    : EStormcaskError(message, errorCode, status), serviceError_(std::move(serviceError)) {}

JsonRestCall::JsonRestCall(TElHTTPSClient& client, std::string baseAddress, JsonServiceHooks hooks, RetryPolicy policy)
    : baseAddress_(std::move(baseAddress)), hooks_(std::move(hooks)), pipeline_(client, policy) {
  while (!baseAddress_.empty() && baseAddress_.back() == '/') baseAddress_.pop_back();
  pipeline_.Classify = [this](const PipelineAnswer& answer) {
    FailureVerdict verdict;
    verdict.Error = hooks_.DecodeError ? hooks_.DecodeError(answer) : ServiceError{};
    // An empty decoded message is filled from the reason text, which Call then puts into its
    // exception message.
    if (verdict.Error.Message.empty()) verdict.Error.Message = answer.Reason;
    if (hooks_.Classify) {
      verdict.Action = hooks_.Classify(answer, verdict.Error);
    } else {
      // Without a Classify hook, a 401 asks the pipeline for a credentials refresh; every other
      // status takes DefaultVerdict's action.
      verdict.Action = answer.Status == 401 ? FailureAction::RefreshCredentials : DefaultVerdict(answer).Action;
    }
    if (hooks_.SafeToRepeat) verdict.SafeToRepeat = hooks_.SafeToRepeat(answer, verdict.Error);
    return verdict;
  };
}

namespace {

bool IsLoopbackHost(const std::string& authority) {
  std::string host = authority;
  if (host.rfind('[', 0) == 0) {
    // A bracketed IPv6 authority such as "[::1]:8080" keeps only the text inside the brackets,
    // "::1".
    host = host.substr(1, host.find(']') - 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
    host.erase(colon);
  }
  host = LowerCase(host);
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace

std::string JsonRestCall::BaseAddressSetting(const std::string& section, const std::string& key) {
  std::string address = BuildConfig::Value(section, key);
  if (address.empty())
    throw EElDataStorageError("No service address is set in [" + section + "] " + key);
  while (!address.empty() && address.back() == '/') address.pop_back();
  // Tokens and content travel over https only; plain http is for a local server.
  const auto scheme = address.find("://");
  if (scheme == std::string::npos) return "https://" + address;
  const std::string name = LowerCase(address.substr(0, scheme));
  const std::string rest = address.substr(scheme + 3);
  if (name == "https" || (name == "http" && IsLoopbackHost(rest.substr(0, rest.find('/'))))) return address;
  throw EElDataStorageError("[" + section + "] " + key + " must be an https address, not \"" + address + "\"");
}

std::string JsonRestCall::AddressOf(const JsonRequest& request) const {
  std::string address = baseAddress_;
  if (!request.Path.empty() && request.Path.front() != '/') address += '/';
  address += request.Path;
  char separator = '?';
  for (const auto& [name, value] : request.Query) {
    address += separator;
    address += PercentEncode(name);
    address += '=';
    address += PercentEncode(value);
    separator = '&';
  }
  return address;
}

nlohmann::json JsonRestCall::Call(const JsonRequest& request) {
  PipelineRequest sent;
  sent.Method = request.Method;
  sent.Url = AddressOf(request);
  sent.Headers = request.Headers;
  sent.Headers.push_back("Accept: application/json");
  // An explicit Idempotent wins; otherwise only GET, HEAD, PUT and DELETE count as idempotent.
  sent.Idempotent = request.Idempotent.value_or(IdempotentMethod(request.Method));
  // The stream is made even without a body so it lives until Send returns; it is attached only
  // when Body is set.
  MemoryStream body(request.Body ? request.Body->dump() : std::string());
  if (request.Body) {
    sent.ContentType = "application/json";
    sent.Body = &body;
  }

  const PipelineResult result = pipeline_.Send(sent);
  const PipelineAnswer& answer = result.Answer;
  if (!result.Succeeded()) {
    const std::string text = result.Error.Message.empty() ? answer.Reason : result.Error.Message;
    std::string message = "HTTP request failed with code " + std::to_string(answer.Status) + ", message is " + text;
    if (!result.Error.Code.empty()) message += " (" + result.Error.Code + ")";
    throw EJsonServiceError(message, JsonRestErrorCodes::RequestFailed, answer.Status, result.Error);
  }
  // An empty or whitespace-only body, as a 204 answer has, returns JSON null instead of a parse
  // error.
  if (AllBlank(answer.Body)) return nullptr;
  try {
    return nlohmann::json::parse(answer.Body);
  } catch (const nlohmann::json::parse_error& error) {
    RaiseInvalidJson(answer.Status, "the answer of " + std::to_string(answer.Body.size()) +
                                        " bytes is not JSON (byte " + std::to_string(error.byte) + ")");
  }
}

void JsonRestCall::ForEachPage(JsonRequest request, const std::function<void(const nlohmann::json& page)>& onPage) {
  std::string previous;
  for (;;) {
    const nlohmann::json page = Call(request);
    onPage(page);
    const std::optional<std::string> token = hooks_.NextPageToken ? hooks_.NextPageToken(page) : std::nullopt;
    if (!token || token->empty()) return;
    // Only a token equal to the one just used stops the loop here, reported with status 200.
    if (*token == previous) RaiseInvalidJson(200, "the service handed out the same page token twice");
    // RequestPage is checked only once a second page is needed, so a service whose answers carry
    // no token may leave it unset.
    if (!hooks_.RequestPage) throw EElDataStorageError("No way to ask for the next page is set", 0);
    previous = *token;
    // RequestPage edits the same request copy, so every later page builds on the changes made for
    // the previous one.
    hooks_.RequestPage(request, *token);
  }
}

}  // namespace vandrel

#include "storage/OAuth2TokenCall.h"

#include <nlohmann/json.hpp>

#include "storage/HeaderLines.h"
#include "storage/Stream.h"

namespace vandrel {
namespace {

// The client's bearer use, off for the token request and back as it was afterwards.
class BearerOffGuard {
 public:
  explicit BearerOffGuard(TElHTTPSClient& client) : client_(client), was_(client.UseOAuthBearer) {
    client_.UseOAuthBearer = false;
  }
  ~BearerOffGuard() { client_.UseOAuthBearer = was_; }
  BearerOffGuard(const BearerOffGuard&) = delete;
  BearerOffGuard& operator=(const BearerOffGuard&) = delete;

 private:
  TElHTTPSClient& client_;
  bool was_;
};

}  // namespace

FailureVerdict OAuth2TokenVerdict(const PipelineAnswer& answer) {
  FailureVerdict verdict;
  const nlohmann::json body = nlohmann::json::parse(answer.Body, nullptr, false);
  if (body.is_object()) {
    if (const auto error = body.find("error"); error != body.end() && error->is_string()) verdict.Error.Code = *error;
    if (const auto text = body.find("error_description"); text != body.end() && text->is_string())
      verdict.Error.Message = *text;
  }
  if (verdict.Error.Message.empty()) verdict.Error.Message = answer.Reason;
  if (answer.Status == 429 || answer.Status == 503) {
    verdict.Action = FailureAction::Retry;
    verdict.SafeToRepeat = true;
  }
  return verdict;
}

std::vector<std::string> OAuth2ResponseLines(const PipelineAnswer& answer) {
  std::vector<std::string> lines;
  lines.reserve(answer.Headers.size() + 1);
  lines.push_back("HTTP/1.1 " + std::to_string(answer.Status) + (answer.Reason.empty() ? "" : " " + answer.Reason));
  lines.insert(lines.end(), answer.Headers.begin(), answer.Headers.end());
  return lines;
}

bool SendOAuth2TokenRequest(TElOAuth2Client& engine, RequestPipeline& pipeline, TElOAuth2Request& request) {
  if (request.RequestMethod != TElOAuth2RequestMethod::rmPost)
    throw EElOAuth2Error("Only a token request can be sent to the token endpoint");

  RequestPipeline tokenPipeline(pipeline.Client(), pipeline.Policy());
  tokenPipeline.Classify = OAuth2TokenVerdict;
  tokenPipeline.CancelFlag = pipeline.CancelFlag;
  tokenPipeline.OnRetryWait = pipeline.OnRetryWait;

  PipelineRequest sent;
  sent.Method = "POST";
  sent.Url = request.RequestURL;
  sent.Idempotent = false;
  for (const auto& line : request.RequestHeaders) {
    const std::string_view name = HeaderName(line);
    if (EqualsIgnoreCase(name, "Content-Type"))
      sent.ContentType = std::string(HeaderValue(line));
    else if (!EqualsIgnoreCase(name, "Content-Length"))  // the transport counts the body itself
      sent.Headers.push_back(line);
  }
  MemoryStream body(request.RequestBody);
  sent.Body = &body;

  PipelineResult result;
  {
    BearerOffGuard bearerOff(pipeline.Client());
    result = tokenPipeline.Send(sent);
  }
  return engine.HandleResponse(OAuth2ResponseLines(result.Answer), result.Answer.Body, request);
}

}  // namespace vandrel

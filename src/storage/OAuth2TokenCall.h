#pragma once
// Sends the token requests the OAuth 2.0 engine builds (code exchange, refresh, password and
// client-credentials grants) through the request pipeline, so they are retried, cancelled and
// checked against the trusted certificates like every other request, and hands the answer back
// to the engine.
//
// A token POST is not idempotent (a code is used once, a refresh may rotate the refresh token), so
// it is repeated only after an answer that says it was not carried out: 429 and 503. Every other
// error answer goes to the engine as it is, which raises the server's "error" from it.

#include <string>
#include <vector>

#include "storage/OAuth2Client.h"
#include "storage/RequestPipeline.h"

namespace vandrel {

// The verdict on a token endpoint's error answer; the service error is its "error" and
// "error_description".
FailureVerdict OAuth2TokenVerdict(const PipelineAnswer& answer);

// An answer as HandleResponse takes it: "HTTP/1.1 <status> <reason>", then the header lines.
std::vector<std::string> OAuth2ResponseLines(const PipelineAnswer& answer);

// Sends `request` (a POST the engine built) on the client of `pipeline`, with its retry policy,
// cancel flag and retry notice but neither its signer nor its token refresh, then passes the answer
// to engine.HandleResponse and returns what that returns. `request` then holds the next request, if
// any. Raises what the pipeline and the engine raise.
bool SendOAuth2TokenRequest(TElOAuth2Client& engine, RequestPipeline& pipeline, TElOAuth2Request& request);

}  // namespace vandrel

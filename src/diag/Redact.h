#pragma once
// The one place that decides what a secret looks like in text that may reach a log.
// Every log writer passes its text through Redact(); other layers call it before they put a
// request, a response or an address into a message.

#include <string>
#include <string_view>

namespace vandrel {

// The text that replaces a secret value.
inline constexpr std::string_view kRedacted = "***";

// Returns `text` with every credential value replaced by kRedacted:
// - Authorization / Proxy-Authorization header values (to the end of the line, or of the quoted value);
// - the credential after the schemes Bearer, Basic, SharedKey and SharedKeyLite (for the two SharedKey
//   forms the account name before ":" stays);
// - access_token, refresh_token, id_token, client_secret, password and x-amz-security-token values,
//   as name=value (query strings, form bodies) or as "name": "value" (JSON-ish text);
// - code, sig, signature, credential, x-amz-signature, x-amz-credential and awsaccesskeyid values
//   as name=value (OAuth codes, Azure SAS, pre-signed S3 addresses, AWS signature headers).
// Names match regardless of case and only as whole words. Idempotent.
std::string Redact(std::string_view text);

}  // namespace vandrel

#pragma once
// The command line's side of the browser sign-in (add NAME --service dropbox|gdrive|onedrive,
// authorize SERVICE, reconnect NAME): the sign-in on a terminal, and the one JSON line of tokens
// that authorize prints and --token-stdin reads back. Tokens reach the terminal only in that line.

#include <optional>
#include <string>

#include "app/cli/CloudCommand.h"
#include "app/cli/CommandLine.h"
#include "store/ServiceCredentials.h"

namespace vandrel::cli {

// The tokens of `service` for the command `cl`: with cl.TokenStdin the line authorize printed,
// read from standard input (UsageError when it is not such a line); otherwise the browser
// sign-in: a line saying what to do and the authorisation address alone on the next line of
// standard error, the browser opened with xdg-open unless cl.NoBrowser, then the wait for the
// browser, which Ctrl-C stops. None when a signal stopped it. A refused authorization or a
// redirect port in use raises std::runtime_error in plain words.
std::optional<ServiceCredentials> ObtainTokens(TServiceCode service, const CommandLine& cl, Console& io);

// {"service":"dropbox","access_token":"...","refresh_token":"...","expires":"2026-12-14T05:00:00Z"};
// a token or expiry the sign-in did not give is left out.
std::string TokenLine(const ServiceCredentials& tokens);
// Reads such a line for `service`; UsageError saying what is wrong with it.
ServiceCredentials ParseTokenLine(const std::string& line, TServiceCode service);

}  // namespace vandrel::cli

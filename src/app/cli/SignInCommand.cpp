/*
 * Gets OAuth tokens for the command line and turns them into one JSON line. ObtainTokens either
 * reads a line back with ReadSecretLine and checks it through ParseTokenLine, or runs SignIn.
 * SignIn drives OAuthSignIn under a StopOnSignal that cancels it, prints the address, and may
 * start xdg-open. A refusal by the service becomes a plain-worded runtime_error, and a cancel
 * caused by a signal becomes an empty optional. TokenLine and ParseTokenLine use the same keys, so
 * a line printed by one is read by the other.
 */
#include "app/cli/SignInCommand.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <ostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/cli/Interrupt.h"
#include "storage/DateCodec.h"
#include "storage/OAuth2Error.h"
#include "storage/OAuthSignIn.h"

// posix_spawnp is given environ so the browser starter inherits this process's environment.
extern char** environ;

namespace vandrel::cli {
namespace {

// Starts the desktop's browser on `address` without a shell; its output would mix with ours (and
// with the tokens authorize prints), so it goes nowhere. -1 when it could not be started.
pid_t OpenBrowser(const std::string& address, Console& io) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Standard input reads from /dev/null, standard output writes to it, and standard error is
  // duplicated from descriptor 1, so the child's output goes nowhere.
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  std::string program = "xdg-open", argument = address;
  // argv needs non-const char pointers; the local copies give writable buffers that live until
  // posix_spawnp returns.
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns an error number instead of setting errno, hence
  // strerror(error).
  const int error = posix_spawnp(&pid, program.c_str(), &files, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  if (error == 0) return pid;
  // This failure is reported but not fatal, because the address is already printed for the user to
  // open by hand.
  io.Err << "vandrel-cloud: the browser could not be opened (xdg-open: " << std::strerror(error) << ")\n" << std::flush;
  return -1;
}

// Collects the browser starter if it has ended; one still running (it may wait for the browser)
// is left to the system.
void Reap(pid_t pid) {
  int status = 0;
  // WNOHANG returns at once, so a starter still running is not waited for; a pid of -1 (none
  // started) is skipped.
  if (pid > 0) ::waitpid(pid, &status, WNOHANG);
}

// The service's "error" answer in plain words, its code and description after them.
std::string RefusalText(const EElOAuth2ServerError& e) {
  std::string text;
  switch (SignInRefusalOf(e.ErrorName())) {
    case TSignInRefusal::Denied: text = "the authorization was refused in the browser"; break;
    case TSignInRefusal::Unavailable: text = "the service cannot authorize at the moment; try again later"; break;
    case TSignInRefusal::Refused: text = "the service refused the authorization"; break;
  }
  // The service's code follows the text in parentheses, with ": description" added only when a
  // description was given.
  text += " (" + e.ErrorName();
  if (!e.ErrorDescription().empty()) text += ": " + e.ErrorDescription();
  return text + ")";
}

std::optional<ServiceCredentials> SignIn(TServiceCode service, bool openBrowser, Console& io) {
  OAuthSignIn signIn(service);
  // The stopper lives for the whole sign-in, so a signal during Run calls Cancel. signIn is
  // declared first, so it is destroyed after the stopper that refers to it.
  const StopOnSignal stopper([&signIn] { signIn.Cancel(); });
  const std::string caption(FindService(service)->Caption);
  pid_t browser = -1;
  // Run calls show with the authorization address; show records the browser pid so every exit path
  // below can collect it.
  const auto show = [&](const std::string& address) {
    io.Err << (openBrowser ? "Sign in to " + caption + " in the web browser; if none opens, open this address in one:"
                           : "Open this address in a web browser to sign in to " + caption + ":")
           << '\n'
           << address << '\n'
           << "Waiting for the browser (Ctrl-C stops)...\n"
           << std::flush;
    // The browser is started after the address is printed, so the address is on screen even if
    // opening fails.
    if (openBrowser) browser = OpenBrowser(address, io);
  };
  try {
    ServiceCredentials tokens = signIn.Run(show);
    Reap(browser);
    return tokens;
  } catch (const EElOAuth2ServerError& e) {
    Reap(browser);
    throw std::runtime_error(RefusalText(e));
  } catch (const EElDataStorageError& e) {
    Reap(browser);
    // An Interrupted error counts as a stop only when a signal really came; otherwise it is
    // rethrown unchanged.
    if (e.ErrorCode() == OAuthSignInErrorCodes::Interrupted && Interrupted()) return std::nullopt;
    throw;
  }
}

}  // namespace

std::string TokenLine(const ServiceCredentials& tokens) {
  // Empty tokens and an Expires at the epoch are left out; dump() without an indent gives one
  // compact line.
  nlohmann::json line{{"service", std::string(ServiceWord(tokens.Service))}};
  if (!tokens.AccessToken.empty()) line["access_token"] = tokens.AccessToken;
  if (!tokens.RefreshToken.empty()) line["refresh_token"] = tokens.RefreshToken;
  if (tokens.Expires != std::chrono::system_clock::time_point{}) line["expires"] = FormatIso8601(tokens.Expires);
  return line.dump();
}

ServiceCredentials ParseTokenLine(const std::string& line, TServiceCode service) {
  const auto malformed = [](const std::string& why) {
    return UsageError("the line on standard input is not one that authorize prints: " + why);
  };
  // With exceptions turned off, bad JSON yields a discarded value, which is turned into a
  // UsageError.
  const nlohmann::json tokens = nlohmann::json::parse(line, nullptr, false);
  if (tokens.is_discarded()) throw malformed("it is not JSON");
  if (!tokens.is_object()) throw malformed("it is not a JSON object");
  // A missing or null key is an error only when required, and otherwise gives "". A non-string is
  // always rejected, and an empty string only when required.
  const auto text = [&](const char* key, bool required) -> std::string {
    const auto found = tokens.find(key);
    if (found == tokens.end() || found->is_null()) {
      if (required) throw malformed(std::string("\"") + key + "\" is missing");
      return {};
    }
    if (!found->is_string() || (required && found->get<std::string>().empty()))
      throw malformed(std::string("\"") + key + "\" is not a text");
    return found->get<std::string>();
  };
  const std::string word = text("service", true);
  // The service word must match the requested service, so tokens for one service cannot be stored
  // under another.
  if (word != ServiceWord(service))
    throw UsageError("the tokens on standard input are for " + word + ", not for " + std::string(ServiceWord(service)));
  ServiceCredentials credentials;
  credentials.Service = service;
  credentials.AccessToken = text("access_token", true);
  // The refresh token is required only for services for which SignInNeedsRefreshToken is true.
  credentials.RefreshToken = text("refresh_token", SignInNeedsRefreshToken(service));
  // When expires is absent or empty, Expires stays at the epoch, which TokenLine treats as no
  // expiry.
  if (const std::string expires = text("expires", false); !expires.empty()) {
    const auto time = ParseIso8601(expires);
    if (!time) throw malformed("\"expires\" is not a UTC time such as 2026-12-31T23:59:59Z");
    credentials.Expires = *time;
  }
  return credentials;
}

std::optional<ServiceCredentials> ObtainTokens(TServiceCode service, const CommandLine& cl, Console& io) {
  if (cl.TokenStdin) {
    // Every kind other than Reconnect gets the "add: " prefix on its messages.
    const std::string command = cl.Kind == CommandKind::Reconnect ? "reconnect: " : "add: ";
    const std::string line = ReadSecretLine(io, "Tokens for " + cl.Name + " (the line authorize printed): ");
    if (line.empty()) throw UsageError(command + "no tokens on standard input");
    try {
      return ParseTokenLine(line, service);
    } catch (const UsageError& e) {
      // The UsageError is thrown again with the command prefixed; other exceptions pass through
      // unchanged.
      throw UsageError(command + e.what());
    }
  }
  return SignIn(service, !cl.NoBrowser, io);
}

}  // namespace vandrel::cli

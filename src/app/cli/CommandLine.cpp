/*
 * Turns the arguments after the program name into a CommandLine and rejects, with a UsageError,
 * anything that cannot be run as written. ParseCommandLine first makes one pass that sets option
 * fields and records which options appeared, collecting every other argument as a positional. The
 * first positional then picks the command from a fixed table, each option is checked against the
 * commands it belongs to, and a per-command switch checks the argument count and turns the
 * positionals into Name, Service, Locals or Remotes. ParseRemotePath splits the "NAME:" form, and
 * UsageText returns the fixed help text.
 */
#include "app/cli/CommandLine.h"

#include <charconv>
#include <map>

#include "storage/OAuthSignIn.h"
#include "store/ConnectionStore.h"
#include "store/ServiceDescriptor.h"

namespace vandrel::cli {
namespace {

// Built once, on first call, as a function-local static. Lookup is exact and case-sensitive, and
// "help" is not a key, so CommandKind::Help is reached only through -h or --help.
const std::map<std::string, CommandKind>& commandNames() {
  static const std::map<std::string, CommandKind> names = {
      {"connections", CommandKind::Connections}, {"add", CommandKind::Add}, {"authorize", CommandKind::Authorize},
      {"reconnect", CommandKind::Reconnect},     {"ls", CommandKind::Ls},
      {"put", CommandKind::Put},   {"get", CommandKind::Get}, {"rm", CommandKind::Rm},
      {"mkdir", CommandKind::Mkdir}, {"mb", CommandKind::Mb}, {"rb", CommandKind::Rb},
      {"mv", CommandKind::Mv},
  };
  return names;
}

// A whole number from `min` to `max` and nothing else, or nothing.
std::optional<int64_t> wholeNumber(const std::string& text, int64_t min, int64_t max) {
  // Accepts only decimal digits with an optional leading '-', and nothing else. Leading blanks, a
  // '+', trailing text ("12k") and values outside int64_t all give nullopt, through ec or through
  // the ptr != end check.
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) return std::nullopt;
  return value;
}

// Example: "500" gives 500 and "0" gives 0, which the CommandLine field documents as no limit.
// "-1" and "1.5" throw.
int64_t parseKBps(const std::string& text) {
  // Above this the byte rate would not fit the transport's counter.
  if (auto value = wholeNumber(text, 0, 9'000'000'000'000LL)) return *value;
  throw UsageError("--bwlimit needs a whole number of kilobytes per second, not \"" + text + "\"");
}

// Only 1 to 8 are accepted. For example, "8" passes, while "0", "9" and "08x" throw.
int parseTransfers(const std::string& text) {
  if (auto value = wholeNumber(text, 1, 8)) return static_cast<int>(*value);
  throw UsageError("--transfers needs a whole number from 1 to 8, not \"" + text + "\"");
}

// Both bounds are inclusive. Callers pass SIZE_MAX as max when there is no upper limit.
void requireCount(const std::string& command, const std::vector<std::string>& args, std::size_t min, std::size_t max) {
  if (args.size() < min) throw UsageError(command + ": missing argument");
  if (args.size() > max) throw UsageError(command + ": too many arguments");
}

// The container is demanded only when `containers` is true. For a service without containers, a
// path such as "dbx:notes.txt" passes here with only Below mattering.
RemotePath remoteWithContainer(const std::string& command, const std::string& text, bool containers) {
  RemotePath remote = ParseRemotePath(text);
  if (containers && remote.Container.empty())
    throw UsageError(command + ": \"" + text + "\" names no bucket or container (NAME:BUCKET/PATH)");
  return remote;
}

}  // namespace

// Splits at the first colon only, so later colons stay in the path. An empty NAME (":x") or a
// missing colon is a usage error.
RemotePath ParseRemotePath(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0)
    throw UsageError("\"" + text + "\" is not a remote path (NAME:BUCKET/PATH)");
  RemotePath remote;
  remote.Connection = text.substr(0, colon);
  // Example: "s3:/photos/2020/a.jpg" gives Connection "s3" and, after the leading slashes are
  // dropped, Below "photos/2020/a.jpg", Container "photos" and Path "2020/a.jpg". "dbx:" leaves
  // all three empty.
  std::string rest = text.substr(colon + 1);
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  remote.Below = rest;
  const auto slash = rest.find('/');
  // When there is no slash, substr(0, npos) takes the whole rest as the container and Path stays
  // "".
  remote.Container = rest.substr(0, slash);
  if (slash != std::string::npos) remote.Path = rest.substr(slash + 1);
  return remote;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args, bool containers) {
  CommandLine cl;
  std::vector<std::string> positional;
  // These flags record that an option appeared even when its value equals the default (for example
  // "--transfers 4"), so that onlyFor can reject it for other commands.
  bool sawBwLimit = false, sawTransfers = false, sawService = false, sawUser = false, sawRegion = false, help = false;
  // After "--", every argument is positional, even one that starts with '-'.
  bool optionsEnded = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" count as positionals, not as options.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" or "--name value"
    std::string name = arg, value;
    bool inlineValue = false;
    // Only arguments starting with "--" may carry "=value". "-P=1" keeps the whole text as its
    // name and ends in "unknown option". "--bwlimit=500" splits into "--bwlimit" and "500".
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    // The next argument is taken as the value even when it looks like an option. For example,
    // "--user --replace" sets User to "--replace".
    auto takeValue = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      // Advancing i here keeps the loop from reading the value again as an argument.
      return args[++i];
    };
    auto noValue = [&] {
      if (inlineValue) throw UsageError(name + " takes no value");
    };

    // A repeated option is not an error: the last value wins.
    if (name == "-h" || name == "--help") {
      noValue();
      help = true;
    } else if (name == "-P" || name == "--progress") {
      noValue();
      cl.Progress = true;
    } else if (name == "--bwlimit") {
      cl.BwLimitKBps = parseKBps(takeValue());
      sawBwLimit = true;
    } else if (name == "--transfers") {
      cl.Transfers = parseTransfers(takeValue());
      sawTransfers = true;
    } else if (name == "--ignore-existing") {
      noValue();
      cl.IgnoreExisting = true;
    } else if (name == "--no-clobber") {
      noValue();
      cl.NoClobber = true;
    } else if (name == "--service") {
      cl.Service = takeValue();
      sawService = true;
    } else if (name == "--user") {
      cl.User = takeValue();
      sawUser = true;
    } else if (name == "--region") {
      cl.Region = takeValue();
      sawRegion = true;
    } else if (name == "--dev-storage") {
      noValue();
      cl.DevStorage = true;
    } else if (name == "--replace") {
      noValue();
      cl.Replace = true;
    } else if (name == "--no-browser") {
      noValue();
      cl.NoBrowser = true;
    } else if (name == "--token-stdin") {
      noValue();
      cl.TokenStdin = true;
    } else {
      throw UsageError("unknown option " + name);
    }
  }

  // The whole loop has run before this point, so an unknown or malformed option still throws even
  // when -h is present. Otherwise help discards every other argument and returns the default,
  // whose Kind is Help.
  if (help) return CommandLine{};
  if (positional.empty()) throw UsageError("no command given");

  // The command is the first positional wherever it stood, so "-P put a.txt s3:bkt" works.
  const std::string command = positional.front();
  positional.erase(positional.begin());
  auto known = commandNames().find(command);
  if (known == commandNames().end()) throw UsageError("unknown command \"" + command + "\"");
  cl.Kind = known->second;

  // Options belong to the commands that use them.
  auto onlyFor = [&](bool present, const char* option, std::initializer_list<CommandKind> kinds) {
    if (!present) return;
    for (auto k : kinds)
      if (k == cl.Kind) return;
    throw UsageError(std::string(option) + " does not apply to " + command);
  };
  onlyFor(cl.Progress, "-P", {CommandKind::Put, CommandKind::Get});
  onlyFor(sawBwLimit, "--bwlimit", {CommandKind::Put});
  onlyFor(sawTransfers, "--transfers", {CommandKind::Put, CommandKind::Get});
  onlyFor(cl.IgnoreExisting, "--ignore-existing", {CommandKind::Put, CommandKind::Get});
  onlyFor(cl.NoClobber, "--no-clobber", {CommandKind::Put, CommandKind::Get});
  if (cl.IgnoreExisting && cl.NoClobber)
    throw UsageError(command + ": --ignore-existing and --no-clobber exclude each other");
  onlyFor(sawService, "--service", {CommandKind::Add});
  onlyFor(cl.NoBrowser, "--no-browser", {CommandKind::Add, CommandKind::Authorize, CommandKind::Reconnect});
  onlyFor(cl.TokenStdin, "--token-stdin", {CommandKind::Add, CommandKind::Reconnect});
  if (cl.NoBrowser && cl.TokenStdin) throw UsageError(command + ": --no-browser and --token-stdin exclude each other");
  onlyFor(sawUser, "--user", {CommandKind::Add});
  onlyFor(cl.DevStorage, "--dev-storage", {CommandKind::Add});
  onlyFor(cl.Replace, "--replace", {CommandKind::Add});
  onlyFor(sawRegion, "--region", {CommandKind::Mb});
  // Catches an explicitly empty "--region=" or "--region ''". An absent --region keeps Region ""
  // with no error.
  if (sawRegion && cl.Region.empty()) throw UsageError("--region must not be empty");

  switch (cl.Kind) {
    case CommandKind::Help:
      break;
    case CommandKind::Connections:
      requireCount(command, positional, 0, 0);
      break;
    case CommandKind::Add: {
      requireCount(command, positional, 1, 1);
      // The checks below run on the normalized name, not on the text as typed.
      cl.Name = ConnectionStore::NormalizeName(positional[0]);
      if (cl.Name.empty()) throw UsageError("add: the connection name is empty");
      if (cl.Name.find_first_of(":[]\r\n") != std::string::npos)
        throw UsageError("add: a connection name cannot contain ':', '[', ']' or line breaks");
      if (ConnectionStore::IsReservedSection(cl.Name))
        throw UsageError("add: \"" + cl.Name + "\" is a reserved section of the store");
      // Without --service, Service is empty. When no descriptor is found the code is None, which
      // then fails the s3/azure check below unless SignsInThroughBrowser accepts it.
      const ServiceDescriptor* service = FindServiceByWord(cl.Service);
      const TServiceCode code = service ? service->Code : TServiceCode::None;
      // Browser services need no --user and reject it, so the remaining checks apply only to s3
      // and azure.
      if (SignsInThroughBrowser(code)) {
        // The account is the one the user signs in with in the browser.
        if (sawUser) throw UsageError("add: --user is for s3 and azure connections");
        if (cl.DevStorage) throw UsageError("add: --dev-storage is for azure connections");
        break;
      }
      if (code != TServiceCode::AmazonS3 && code != TServiceCode::Azure)
        throw UsageError("add: --service must be s3, azure, dropbox, gdrive or onedrive");
      if (cl.NoBrowser || cl.TokenStdin)
        throw UsageError(std::string("add: ") + (cl.NoBrowser ? "--no-browser" : "--token-stdin") +
                         " is for dropbox, gdrive and onedrive connections");
      if (cl.DevStorage && code != TServiceCode::Azure) throw UsageError("add: --dev-storage is for azure connections");
      // --user may be omitted only with --dev-storage, which the line above has already limited to
      // Azure.
      if (!cl.User && !cl.DevStorage) throw UsageError("add: --user is required");
      if (cl.User && cl.User->empty()) throw UsageError("add: --user must not be empty");
      break;
    }
    case CommandKind::Authorize: {
      requireCount(command, positional, 1, 1);
      const ServiceDescriptor* service = FindServiceByWord(positional[0]);
      if (!service || !SignsInThroughBrowser(service->Code))
        throw UsageError("authorize: SERVICE must be dropbox, gdrive or onedrive");
      // The service word is kept as typed. It was matched above only to check that it names a
      // browser service.
      cl.Service = positional[0];
      break;
    }
    case CommandKind::Reconnect:
      requireCount(command, positional, 1, 1);
      cl.Name = ConnectionStore::NormalizeName(positional[0]);
      if (cl.Name.empty()) throw UsageError("reconnect: the connection name is empty");
      break;
    case CommandKind::Ls:
      requireCount(command, positional, 1, 1);
      // ls uses ParseRemotePath directly, so "NAME:" with no container is allowed and lists the
      // top level.
      cl.Remotes.push_back(ParseRemotePath(positional[0]));
      break;
    case CommandKind::Put:
      if (positional.size() < 2) throw UsageError("put: needs LOCAL... NAME:BUCKET/PATH");
      // The last positional is the remote target and every earlier one is a local source, in the
      // order given.
      cl.Remotes.push_back(remoteWithContainer(command, positional.back(), containers));
      cl.Locals.assign(positional.begin(), positional.end() - 1);
      break;
    case CommandKind::Get:
      requireCount(command, positional, 2, 2);
      cl.Remotes.push_back(remoteWithContainer(command, positional[0], containers));
      cl.Locals.push_back(positional[1]);
      break;
    case CommandKind::Rm:
      // rm takes at least one path, and each one is checked separately.
      requireCount(command, positional, 1, SIZE_MAX);
      for (const auto& text : positional) {
        RemotePath remote = remoteWithContainer(command, text, containers);
        // On container services an empty Path means the whole container, which only rb may remove.
        if (containers && remote.Path.empty())
          throw UsageError("rm: \"" + text + "\" is a whole bucket or container; use rb");
        // Below is empty only for "NAME:" or "NAME:/" and similar, which name the whole account.
        if (remote.Below.empty()) throw UsageError("rm: \"" + text + "\" is the whole account; name what to delete");
        cl.Remotes.push_back(remote);
      }
      break;
    case CommandKind::Mkdir: {
      requireCount(command, positional, 1, 1);
      RemotePath remote = remoteWithContainer(command, positional[0], containers);
      while (!remote.Path.empty() && remote.Path.back() == '/') remote.Path.pop_back();
      while (!remote.Below.empty() && remote.Below.back() == '/') remote.Below.pop_back();
      // Trailing slashes are trimmed before this check. "s3:bkt/a/" keeps Path "a", but "s3:bkt/"
      // ends with an empty Path and is rejected. Without containers, "dbx:docs/" gives Below
      // "docs".
      if (containers ? remote.Path.empty() : remote.Below.empty())
        throw UsageError("mkdir: \"" + positional[0] + "\" names no folder");
      cl.Remotes.push_back(remote);
      break;
    }
    case CommandKind::Mv:
      requireCount(command, positional, 2, 2);
      // Neither path needs a container part. Only the same connection and a non-empty source are
      // required, and the target may be "NAME:".
      for (const auto& text : positional) cl.Remotes.push_back(ParseRemotePath(text));
      if (cl.Remotes[0].Connection != cl.Remotes[1].Connection)
        throw UsageError("mv: both paths must name the same connection");
      if (cl.Remotes[0].Below.empty()) throw UsageError("mv: \"" + positional[0] + "\" names nothing to move");
      break;
    case CommandKind::Mb:
    case CommandKind::Rb: {
      requireCount(command, positional, 1, 1);
      // A container is always required here, whatever `containers` says. "s3:bkt/" is accepted
      // because its Path is "".
      RemotePath remote = remoteWithContainer(command, positional[0], true);
      if (!remote.Path.empty()) throw UsageError(command + ": \"" + positional[0] + "\" is not a bucket or container");
      cl.Remotes.push_back(remote);
      break;
    }
  }
  return cl;
}

// The help text printed for -h and on usage errors; it lists the commands and options that the
// parsing above accepts.
std::string UsageText() {
  return "Usage: vandrel-cloud COMMAND [OPTIONS] ARGUMENTS\n"
         "\n"
         "Commands over the explorer's saved connections (remote paths are NAME:BUCKET/PATH; on dropbox,\n"
         "which has no buckets, NAME:PATH from the top of the account, and NAME: is the top itself):\n"
         "  connections                        list the saved connections and their services\n"
         "  add NAME --service s3|azure --user ID [--dev-storage] [--replace]\n"
         "                                     save a connection; the secret is read from standard input;\n"
         "                                     a saved connection of that name is replaced only with\n"
         "                                     --replace (blanks around NAME are dropped)\n"
         "  add NAME --service dropbox|gdrive|onedrive [--no-browser | --token-stdin] [--replace]\n"
         "                                     save a connection signed in through the web browser; the\n"
         "                                     address to open is printed on standard error\n"
         "  authorize dropbox|gdrive|onedrive [--no-browser]\n"
         "                                     sign in and print the tokens as one line on standard output,\n"
         "                                     for add --token-stdin on a machine without a browser\n"
         "  reconnect NAME [--no-browser | --token-stdin]\n"
         "                                     sign a saved connection in again (its note and limit stay)\n"
         "  ls NAME:[BUCKET[/PATH]]            list buckets or containers, or one folder\n"
         "  put LOCAL... NAME:BUCKET[/PATH]    upload files and folder trees into a folder\n"
         "  get NAME:BUCKET/PATH LOCALDIR      download an object, or a folder when PATH ends in \"/\"\n"
         "  rm NAME:BUCKET/PATH...             delete objects; a folder with everything below it\n"
         "  mkdir NAME:BUCKET/PATH             create a folder\n"
         "  mb NAME:BUCKET [--region REGION]   create a bucket (S3: in REGION, else us-east-1) or container\n"
         "  rb NAME:BUCKET                     delete an (empty) bucket or container\n"
         "  mv NAME:PATH NAME:TARGET           move an item into the folder TARGET/ (a \"/\" at the end), or\n"
         "                                     give it the path TARGET (dropbox)\n"
         "\n"
         "Options:\n"
         "  --bwlimit KBPS   upload limit in kilobytes per second (put; 0 = none), instead of the connection's\n"
         "  -P, --progress   progress bar with speed and time left on the terminal (put, get)\n"
         "  --transfers N    items transferred at the same time, 1 to 8 (put, get; default 4)\n"
         "  --ignore-existing  skip the items whose target is already there and say how many (put, get)\n"
         "  --no-clobber     transfer nothing when a target is already there, and name it (put, get);\n"
         "                   without either, existing targets are replaced\n"
         "  --no-browser     sign-in: only print the address, for a browser elsewhere (Ctrl-C stops waiting)\n"
         "  --token-stdin    add, reconnect: read the line authorize printed from standard input\n"
         "  -h, --help       this text\n"
         "\n"
         "Exit status: 0 everything succeeded, 1 an item failed (the others still ran), 2 usage error.\n";
}

}  // namespace vandrel::cli

#pragma once
// The command line of vandrel-cloud: commands, options and remote paths, checked before
// anything touches the store or the network.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vandrel::cli {

// A command line that cannot be run as written (exit status 2).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class CommandKind { Help, Connections, Add, Authorize, Reconnect, Ls, Put, Get, Rm, Mkdir, Mb, Rb, Mv };

// "NAME:" followed by "BUCKET/PREFIX" (S3) or "CONTAINER/PREFIX" (Azure), or by the path from the
// top of a service without containers (Dropbox: "NAME:Docs/a.txt"; "NAME:" is its top).
struct RemotePath {
  std::string Connection;
  std::string Container;  // empty: the top level (the buckets or containers)
  std::string Path;       // inside the container; "" is its root
  // What follows "NAME:" without its leading "/", as typed (a trailing "/" kept): the path of a
  // service without containers.
  std::string Below;

  // The same place as a container service reads it (Below follows from the text).
  bool operator==(const RemotePath& other) const {
    return Connection == other.Connection && Container == other.Container && Path == other.Path;
  }
};

// Throws UsageError when the text has no "NAME:" part.
RemotePath ParseRemotePath(const std::string& text);

struct CommandLine {
  CommandKind Kind = CommandKind::Help;
  std::string Name;                   // add: the new connection's name; reconnect: the connection
  std::string Service;                // add, authorize: a service word ("s3", "dropbox", ...)
  std::optional<std::string> User;    // add: key id or account name (s3, azure)
  bool DevStorage = false;            // add: Azure through the local storage emulator
  bool Replace = false;               // add: replace a saved connection of the same name
  bool NoBrowser = false;             // sign-in: print the address only, open no browser
  bool TokenStdin = false;            // add, reconnect: the tokens authorize printed, from standard input
  std::vector<std::string> Locals;    // put: the sources; get: the target folder
  // The remote paths (mv: the source, then the target)
  std::vector<RemotePath> Remotes;
  std::optional<int64_t> BwLimitKBps; // put: kilobytes (1000 bytes) per second, 0 = none
  bool Progress = false;              // -P
  int Transfers = 4;                  // put, get: items transferred at the same time (1 to 8)
  bool IgnoreExisting = false;        // put, get: skip items whose target is already there
  bool NoClobber = false;             // put, get: refuse the batch when a target is already there
  std::string Region;                 // mb: the new S3 bucket's region; "" for the connection's

  bool operator==(const CommandLine&) const = default;
};

// Parses the arguments after the program name. Options may stand anywhere; "--" ends them.
// `containers`: the remote paths name a container part where a command needs one (false for a
// connection whose service has no containers, where the whole path is below the top).
CommandLine ParseCommandLine(const std::vector<std::string>& args, bool containers = true);

std::string UsageText();

}  // namespace vandrel::cli

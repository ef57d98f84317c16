#include "app/cli/CloudCommand.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iterator>
#include <iostream>
#include <memory>
#include <optional>

#include "app/cli/CommandLine.h"
#include "app/cli/ProgressBar.h"
#include "app/cli/SignInCommand.h"
#include "pages/transfer/ExistingTargets.h"
#include "pages/transfer/ParallelTransfers.h"
#include "pages/transfer/ServiceFactory.h"
#include "pages/transfer/ThreadSafeQueue.h"
#include "pages/transfer/TransferExpansion.h"
#include "pages/transfer/TransferModuleFactory.h"
#include "pages/transfer/TransferWorker.h"
#include "storage/OAuth2Error.h"
#include "storage/OAuthSignIn.h"
#include "storage/StormcaskError.h"
#include "storage/s3/S3Addressing.h"
#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"
#include "store/ConnectionStore.h"
#include "store/IniText.h"
#include "store/ServiceDescriptor.h"

namespace vandrel::cli {

namespace fs = std::filesystem;

namespace {

std::string serviceWord(TServiceCode service) { return std::string(ServiceWord(service)); }

// The command-line words of the services it can reach: "s3 and azure".
std::string handledServiceWords() {
  std::vector<std::string> words;
  for (const auto& service : Services())
    if (MakeCloudService(service.Code)) words.emplace_back(service.Word);
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
  return text;
}

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A remote name as printed: control characters and the backslash are escaped ("\n", "\t",
// "\\", "\xNN"), so that one name is one line and cannot move the terminal's cursor.
std::string printable(std::string_view name) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// A listed name below the listed folder.
std::string relativeTo(const std::string& name, const std::string& prefix) {
  return name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
}

std::string asFolderPrefix(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// A saved connection that the command line can work with.
struct Connection {
  std::string Name;
  TServiceCode Service = TServiceCode::None;
  TransferSettings Settings;
  bool Containers = true;  // its service has buckets or containers
};

// Where a remote path points on its connection's service: (container, key).
struct Place {
  std::string Container;
  std::string Key;
};

// A service without containers reads the whole path below the top as its key.
Place Locate(const Connection& c, const RemotePath& remote) {
  if (!c.Containers) return {{}, remote.Below};
  return {remote.Container, remote.Path};
}

// True when the connection named first on the command line is one whose service has containers
// (or cannot be found: the command then says so), so its paths need their container part.
bool NamesContainers(const CommandLine& cl) {
  if (cl.Remotes.empty()) return true;
  const ConnectionStore store;
  const std::string wanted = ConnectionStore::NormalizeName(cl.Remotes.front().Connection);
  for (const auto& saved : store.Connections()) {
    if (!ini::NamesEqual(ConnectionStore::NormalizeName(saved), wanted)) continue;
    const ServiceDescriptor* service = FindService(store.Service(saved));
    return !service || service->Capabilities.Containers;
  }
  return true;
}

// The service refused the refresh token the connection signs in with: only a new sign-in helps.
bool SignInRefused(const std::exception& error) {
  auto* refused = dynamic_cast<const EElOAuth2ServerError*>(&error);
  return refused && refused->ErrorName() == "invalid_grant";
}

class Command {
 public:
  Command(const CommandLine& cl, Console& io) : cl_(cl), io_(io) {}

  int Execute() {
    switch (cl_.Kind) {
      case CommandKind::Help:
        io_.Out << UsageText();
        return ExitStatus::Success;
      case CommandKind::Connections: return Connections();
      case CommandKind::Add: return Add();
      case CommandKind::Authorize: return Authorize();
      case CommandKind::Reconnect: return Reconnect();
      case CommandKind::Ls: return Ls();
      case CommandKind::Put: return Put();
      case CommandKind::Get: return Get();
      case CommandKind::Rm: return Rm();
      case CommandKind::Mkdir: return Mkdir();
      case CommandKind::Mb: return MakeOrRemoveContainer(true);
      case CommandKind::Rb: return MakeOrRemoveContainer(false);
      case CommandKind::Mv: return Mv();
    }
    return ExitStatus::Usage;
  }

 private:
  void Report(const std::string& what, const std::string& message) { Report(what + ": " + message); }
  // A failure whose text already names its item.
  void Report(const std::string& line) {
    io_.Err << "vandrel-cloud: " << line << '\n';
    ++failures_;
  }
  int Status() const { return failures_ ? ExitStatus::ItemFailed : ExitStatus::Success; }

  // The name of the saved connection that `name` names.
  static std::string SavedName(const ConnectionStore& store, const std::string& name) {
    std::string found;
    const std::string wanted = ConnectionStore::NormalizeName(name);
    for (const auto& saved : store.Connections())
      if (sameName(ConnectionStore::NormalizeName(saved), wanted)) found = saved;
    if (found.empty()) throw UsageError("no saved connection named \"" + name + "\"");
    return found;
  }

  Connection Open(const std::string& name) {
    const ConnectionStore store;
    Connection c;
    c.Name = SavedName(store, name);
    c.Service = store.Service(c.Name);
    if (!MakeCloudService(c.Service))
      throw UsageError("\"" + c.Name + "\" is a " + serviceWord(c.Service) + " connection; the command line does not " +
                       "handle " + serviceWord(c.Service) + " connections yet (only " + handledServiceWords() + ")");
    c.Settings = ReadTransferSettings(store, c.Name, c.Service);
    // Without any token there is nothing to renew: only a new sign-in helps, and asking the
    // service first would only end in a refusal (or a network error) that says less.
    const ServiceCredentials& tokens = c.Settings.Credentials;
    if (SignsInThroughBrowser(c.Service) && tokens.AccessToken.empty() && tokens.RefreshToken.empty())
      throw UsageError("\"" + c.Name + "\" has not been signed in; run \"vandrel-cloud reconnect " + c.Name +
                       "\" to sign in");
    const ServiceDescriptor* descriptor = FindService(c.Service);
    c.Containers = descriptor && descriptor->Capabilities.Containers;
    return c;
  }

  std::unique_ptr<CloudService> Service(const Connection& c) {
    auto service = MakeCloudService(c.Service);
    if (!service) throw UsageError("the command line does not handle " + serviceWord(c.Service) + " connections");
    service->SetCredentials(c.Settings.Credentials);
    service->SetTokenSink(c.Settings.Tokens);
    return service;
  }

  int Connections() {
    const ConnectionStore store;
    for (const auto& name : store.Connections()) io_.Out << name << '\t' << serviceWord(store.Service(name)) << '\n';
    return ExitStatus::Success;
  }

  [[noreturn]] static void RefuseExisting(const ConnectionStore& store, const std::string& saved) {
    throw UsageError("add: a connection named \"" + saved + "\" already exists (" +
                     serviceWord(store.Service(saved)) + "); give --replace to replace it");
  }

  ServiceCredentials ReadKeyPair(TServiceCode code) {
    std::string secret = ReadSecretLine(io_, "Secret for " + cl_.Name + ": ");
    std::string user = cl_.User.value_or("");
    if (cl_.DevStorage) {
      // The emulator's published development account, unless the user names another.
      if (user.empty()) user = BuildConfig::Value("Azure", "DevAccountName", "devstoreaccount1");
      if (secret.empty()) secret = BuildConfig::Value("Azure", "DevAccountKey");
    }
    if (secret.empty()) throw UsageError("add: no secret on standard input");
    return KeyPairCredentials(code, user, secret, cl_.DevStorage);
  }

  // A signal stopped the command.
  int Stopped() {
    io_.Err << "vandrel-cloud: interrupted\n";
    ++failures_;
    return Status();
  }

  int Add() {
    const ConnectionStore store;
    // Checked before the secret or the sign-in; the write checks again under the store's lock.
    if (!cl_.Replace)
      for (const auto& saved : store.Sections())
        if (ini::NamesEqual(saved, cl_.Name)) RefuseExisting(store, saved);
    const ServiceDescriptor* service = FindServiceByWord(cl_.Service);  // checked by the parser
    const TServiceCode code = service ? service->Code : TServiceCode::None;
    ServiceCredentials keys;
    if (SignsInThroughBrowser(code)) {
      std::optional<ServiceCredentials> tokens = ObtainTokens(code, cl_, io_);
      if (!tokens) return Stopped();
      keys = std::move(*tokens);
    } else {
      keys = ReadKeyPair(code);
    }
    try {
      store.SaveConnection(cl_.Name, keys, {}, cl_.Replace ? TSaveMode::ReplaceSection : TSaveMode::NewOnly);
    } catch (const ESectionExists& e) {
      RefuseExisting(store, e.Section());
    }
    return ExitStatus::Success;
  }

  int Authorize() {
    const ServiceDescriptor* service = FindServiceByWord(cl_.Service);  // checked by the parser
    std::optional<ServiceCredentials> tokens = ObtainTokens(service->Code, cl_, io_);
    if (!tokens) return Stopped();
    io_.Out << TokenLine(*tokens) << '\n' << std::flush;
    return ExitStatus::Success;
  }

  // Signs a saved connection in again; only its credentials change (its note and limit stay).
  int Reconnect() {
    const ConnectionStore store;
    const std::string name = SavedName(store, cl_.Name);
    const TServiceCode code = store.Service(name);
    if (!SignsInThroughBrowser(code))
      throw UsageError("reconnect: \"" + name + "\" is a " + serviceWord(code) +
                       " connection; only dropbox, gdrive and onedrive connections sign in");
    std::optional<ServiceCredentials> tokens = ObtainTokens(code, cl_, io_);
    if (!tokens) return Stopped();
    SaveCredentials(store, name, *tokens);
    return ExitStatus::Success;
  }

  int Ls() {
    const RemotePath& remote = cl_.Remotes.front();
    const Connection c = Open(remote.Connection);
    auto service = Service(c);
    const Place place = Locate(c, remote);
    if (c.Containers && place.Container.empty()) {
      for (const auto& name : service->ListContainers()) io_.Out << printable(name) << '\n';
      return ExitStatus::Success;
    }
    // Folders first, then files, each in the service's order, whatever pages they came in.
    const std::string prefix = asFolderPrefix(place.Key);
    RemoteListing listing;
    service->ListFolder(place.Container, prefix, [&listing](RemoteListing&& batch) {
      std::move(batch.Folders.begin(), batch.Folders.end(), std::back_inserter(listing.Folders));
      std::move(batch.Files.begin(), batch.Files.end(), std::back_inserter(listing.Files));
    });
    for (const auto& folder : listing.Folders)
      io_.Out << std::setw(12) << "DIR" << "  " << std::setw(19) << std::left << "-" << std::right << "  "
              << printable(relativeTo(folder.Key, prefix)) << '\n';
    for (const auto& file : listing.Files) {
      const std::time_t t = std::chrono::system_clock::to_time_t(file.Modified);
      std::tm local{};
      localtime_r(&t, &local);
      io_.Out << std::setw(12) << file.Size << "  " << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << "  "
              << printable(relativeTo(file.Key, prefix)) << '\n';
    }
    return ExitStatus::Success;
  }

  int Put() {
    const RemotePath& remote = cl_.Remotes.front();
    Connection c = Open(remote.Connection);
    if (cl_.BwLimitKBps) c.Settings.UploadLimit = *cl_.BwLimitKBps * 1000;
    const Place place = Locate(c, remote);
    const std::string prefix = asFolderPrefix(place.Key);

    std::vector<TQueueItem> items;
    for (const auto& local : cl_.Locals) {
      // Absolute, so that a relative folder keeps its name in the keys as a dropped one does.
      const fs::path path = fs::absolute(local).lexically_normal();
      ExpansionResult expanded = ExpandUpload(path, DropStartPath(path), place.Container, prefix);
      for (const auto& error : expanded.Errors) Report(error);
      std::move(expanded.Items.begin(), expanded.Items.end(), std::back_inserter(items));
    }
    if (!KeepOnlyNew(*Service(c), items)) return Status();
    return RunQueue(c, items);
  }

  int Get() {
    const RemotePath& remote = cl_.Remotes.front();
    const Connection c = Open(remote.Connection);
    const std::string destination = fs::absolute(cl_.Locals.front()).lexically_normal().string();
    auto service = Service(c);
    Place place = Locate(c, remote);
    // Folders are real items there: a name that holds no file is fetched as a folder.
    if (!c.Containers && !place.Key.empty() && place.Key.back() != '/' && service->SizeOf({}, place.Key) < 0)
      place.Key += '/';
    ExpansionResult expanded = ExpandDownload(place.Container, place.Key, destination, RemoteParentPrefix(place.Key),
                                              TreeLister(*service), ItemSizer(*service));
    for (const auto& error : expanded.Errors) Report(error);
    if (!KeepOnlyNew(*service, expanded.Items)) return Status();
    return RunQueue(c, expanded.Items);
  }

  // --ignore-existing drops the items whose target is already there and says how many;
  // --no-clobber names each of them and refuses the whole batch (false). Without either every
  // target is replaced.
  bool KeepOnlyNew(CloudService& service, std::vector<TQueueItem>& items) {
    if (!cl_.IgnoreExisting && !cl_.NoClobber) return true;
    const std::vector<ExistingTarget> existing = FindExistingTargets(items, service);
    if (existing.empty()) return true;
    if (cl_.NoClobber) {
      for (const auto& target : existing) Report(printable(target.Name), "already exists");
      io_.Err << "vandrel-cloud: nothing transferred (--no-clobber)\n";
      return false;
    }
    items = WithoutItems(items, existing);
    io_.Err << "vandrel-cloud: skipped " << existing.size() << (existing.size() == 1 ? " item" : " items")
            << " already there (--ignore-existing)\n";
    return true;
  }

  // Runs the items through the service's transfer modules as a page's batch does, with
  // --transfers of them at once (each worker's module keeps its connection across its items).
  int RunQueue(const Connection& c, const std::vector<TQueueItem>& items) {
    TThreadSafeQueue queue;
    for (const auto& item : items) queue.Push(item);
    // A refused sign-in fails every item alike: it is told once, before any of them.
    if (SignsInThroughBrowser(c.Service) && queue.Count() > 0) Service(c)->Probe();
    const int code = static_cast<int>(c.Service);
    std::unique_ptr<TransferModule> first = CreateTransferModule(code);
    if (!first) throw UsageError("no transfers for " + serviceWord(c.Service) + " connections");
    ParallelTransfers runner(queue, [code, &first]() -> std::unique_ptr<TransferModule> {
      return first ? std::move(first) : CreateTransferModule(code);
    });
    TransferSettings settings = c.Settings;
    settings.Transfers = cl_.Transfers;

    std::unique_ptr<ProgressBar> bar;
    if (cl_.Progress && io_.ErrIsTerminal) bar = std::make_unique<ProgressBar>(io_.Err, queue.Count(), io_.TerminalWidth);

    auto label = [](const TQueueItem& item) {
      return item.Operation == TOperationType::otUpload ? item.SourcePath : item.Container + "/" + item.SourcePath;
    };
    // The runner tells one event at a time, from whichever worker it comes.
    TransferBatchEvents events;
    events.ItemStarted = [&](const TQueueItem& item) {
      if (Interrupted()) queue.Clear();
      if (bar) bar->ItemStarted(item.Id, label(item), item.Size);
    };
    if (bar)
      events.Progress = [&](const TQueueItem& item, const ProgressSnapshot& snapshot) { bar->Update(item.Id, snapshot); };
    events.ItemFinished = [&](const TQueueItem& item, const std::string& error) {
      if (bar) bar->ItemFinished(item.Id);
      if (!error.empty()) {
        io_.Err << "vandrel-cloud: " << label(item) << ": " << error << '\n';
      }
    };
    events.InitializeFailed = [&](const std::string& error) { Report(c.Name, error); };
    // A server out of reach would fail every item still queued in turn, each after its own wait
    // for the same answer: the batch ends at the first such failure, and every item not
    // transferred is named with that reason.
    std::string unreachable;
    events.ConnectionLost = [&](const TQueueItem& item, const std::string& error) {
      if (bar) bar->ItemFinished(item.Id);
      if (unreachable.empty()) unreachable = error;
      return true;
    };

    int failed = 0;
    {
      const StopOnSignal stopper([&runner, &queue] {
        queue.Clear();
        runner.Stop();
      });
      if (Interrupted()) runner.Stop();
      failed = runner.RunBatch(settings, events);
    }
    if (!unreachable.empty()) {
      while (const auto item = queue.Pop()) {
        io_.Err << "vandrel-cloud: " << label(*item) << ": " << unreachable << '\n';
        ++failed;
      }
    }
    failures_ += failed;
    if (Interrupted()) return Stopped();
    return Status();
  }

  int Rm() {
    const Connection c = Open(cl_.Remotes.front().Connection);
    auto service = Service(c);
    for (const auto& remote : cl_.Remotes) {
      if (remote.Connection != cl_.Remotes.front().Connection) {
        Report(remote.Connection + ":" + remote.Container + "/" + remote.Path, "one connection per rm");
        continue;
      }
      if (!c.Containers) {
        RemoveBelowTop(*service, remote);
        continue;
      }
      const std::string what = remote.Container + "/" + remote.Path;
      std::vector<std::string> keys;
      try {
        const bool folder = remote.Path.back() == '/';
        const std::string subtree = asFolderPrefix(remote.Path);
        // One listing answers both questions: is there an object of that name, and a folder?
        bool exact = false;
        for (const auto& entry : service->ListTree(remote.Container, folder ? subtree : remote.Path)) {
          if (!folder && entry.Key == remote.Path) exact = true;
          if (entry.Key.compare(0, subtree.size(), subtree) == 0) keys.push_back(entry.Key);
        }
        if (exact) keys.assign(1, remote.Path);  // the object itself, not a folder of the same name
        if (keys.empty()) {
          Report(what, "not found");
          continue;
        }
      } catch (const std::exception& e) {
        Report(what, FailureReason(e));
        continue;
      }
      for (const auto& key : keys) {
        try {
          service->Delete(remote.Container, key);
        } catch (const std::exception& e) {
          Report(remote.Container + "/" + key, FailureReason(e));
        }
      }
    }
    return Status();
  }

  // A service without containers deletes an item by its path, a folder with what it holds.
  void RemoveBelowTop(CloudService& service, const RemotePath& remote) {
    const std::string what = remote.Connection + ":" + remote.Below;
    try {
      service.Delete({}, remote.Below);
    } catch (const std::exception& e) {
      Report(what, FailureReason(e));
    }
  }

  int Mkdir() {
    const RemotePath& remote = cl_.Remotes.front();
    const Connection c = Open(remote.Connection);
    const Place place = Locate(c, remote);
    Service(c)->CreateFolder(place.Container, place.Key + "/");
    return ExitStatus::Success;
  }

  // Into a folder (a target ending with "/", or the top), or to a new path: moved where the
  // folder differs, renamed where the name does.
  int Mv() {
    const RemotePath& from = cl_.Remotes[0];
    const RemotePath& to = cl_.Remotes[1];
    const Connection c = Open(from.Connection);
    const ServiceCapabilities& can = FindService(c.Service)->Capabilities;
    if (!can.Move || !can.Rename)
      throw UsageError("mv: " + serviceWord(c.Service) + " connections cannot move or rename items");
    const Place source = Locate(c, from);
    const Place target = Locate(c, to);
    if (source.Container != target.Container) throw UsageError("mv: both paths must be in one bucket or container");
    std::string key = source.Key;
    const bool folder = !key.empty() && key.back() == '/';
    if (folder) key.pop_back();
    const std::string name = key.substr(key.rfind('/') + 1);
    const std::string parent = key.substr(0, key.size() - name.size());
    const bool intoFolder = target.Key.empty() || target.Key.back() == '/';
    const std::string targetFolder = intoFolder ? target.Key : RemoteParentPrefix(target.Key);
    const std::string newName = intoFolder ? name : target.Key.substr(targetFolder.size());
    auto service = Service(c);
    if (targetFolder != parent) service->Move(source.Container, key + (folder ? "/" : ""), targetFolder);
    if (newName != name) service->Rename(source.Container, targetFolder + name + (folder ? "/" : ""), newName);
    return ExitStatus::Success;
  }

  int MakeOrRemoveContainer(bool make) {
    const RemotePath& remote = cl_.Remotes.front();
    const Connection c = Open(remote.Connection);
    if (make && c.Service == TServiceCode::AmazonS3) {
      if (!S3Addressing::IsValidBucketName(remote.Container))
        throw UsageError("mb: \"" + printable(remote.Container) + "\" is no valid bucket name: " +
                         S3Addressing::BucketNameRule);
      if (!cl_.Region.empty() && !S3Addressing::IsKnownRegionID(cl_.Region))
        throw UsageError("mb: \"" + printable(cl_.Region) + "\" is no region of the service");
    } else if (!cl_.Region.empty()) {
      throw UsageError("mb: --region is for s3 connections");
    }
    auto service = Service(c);
    if (make)
      service->CreateContainer(remote.Container, cl_.Region);
    else
      service->DeleteContainer(remote.Container, /*onlyWhenEmpty=*/true);
    return ExitStatus::Success;
  }

  const CommandLine& cl_;
  Console& io_;
  int failures_ = 0;
};

}  // namespace

namespace {

const char* commandWord(CommandKind kind) {
  switch (kind) {
    case CommandKind::Ls: return "ls";
    case CommandKind::Put: return "put";
    case CommandKind::Get: return "get";
    case CommandKind::Rm: return "rm";
    case CommandKind::Mkdir: return "mkdir";
    case CommandKind::Mb: return "mb";
    case CommandKind::Rb: return "rb";
    case CommandKind::Mv: return "mv";
    default: return "";
  }
}

// What a command was doing, for a failure that ends it: "ls work:bucket/reports: ", "add work: ".
std::string Doing(const CommandLine& cl) {
  switch (cl.Kind) {
    case CommandKind::Add: return "add " + printable(cl.Name) + ": ";
    case CommandKind::Reconnect: return "reconnect " + printable(cl.Name) + ": ";
    case CommandKind::Authorize: return "authorize " + cl.Service + ": ";
    default: break;
  }
  if (cl.Remotes.empty() || !*commandWord(cl.Kind)) return {};
  const RemotePath& remote = cl.Remotes.front();
  std::string where = remote.Connection + ":" + remote.Container;
  if (!remote.Path.empty()) where += "/" + remote.Path;
  return std::string(commandWord(cl.Kind)) + " " + printable(where) + ": ";
}

}  // namespace

std::string ReadSecretLine(Console& io, const std::string& prompt) {
  std::string line;
  {
    std::unique_ptr<EchoOff> quiet;
    if (io.InIsTerminal) {
      io.Err << prompt << std::flush;
      quiet = std::make_unique<EchoOff>();
    }
    std::getline(io.In, line);
    if (io.InIsTerminal) io.Err << '\n';
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int Run(const std::vector<std::string>& args, Console& console) {
  std::optional<CommandLine> cl;
  try {
    // The paths of a connection without containers are read whole from its top.
    cl = ParseCommandLine(args, false);
    if (NamesContainers(*cl)) cl = ParseCommandLine(args);
    return Command(*cl, console).Execute();
  } catch (const UsageError& e) {
    console.Err << "vandrel-cloud: " << e.what() << "\nTry \"vandrel-cloud --help\".\n";
    return ExitStatus::Usage;
  } catch (const std::exception& e) {
    console.Err << "vandrel-cloud: " << (cl ? Doing(*cl) : std::string()) << FailureReason(e) << '\n';
    if (cl && !cl->Remotes.empty() && SignInRefused(e))
      console.Err << "vandrel-cloud: the service no longer accepts this connection's sign-in; run \"vandrel-cloud "
                     "reconnect "
                  << printable(cl->Remotes.front().Connection) << "\" to sign in again\n";
    return ExitStatus::ItemFailed;
  }
}

}  // namespace vandrel::cli

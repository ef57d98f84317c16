// Sign-in from the command line: the vandrel-cloud program run as a process against the local
// authorization server, with the test browser following the address the program prints and a
// stand-in xdg-open that records how it was started.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/cli/CloudCommand.h"
#include "storage/OAuthLoopbackListener.h"
#include "store/AppPaths.h"
#include "store/ConnectionCredentials.h"
#include "store/ConnectionStore.h"
#include "support/AuthorizationServer.h"
#include "support/SignInServices.h"
#include "support/TempDir.h"
#include "support/TestBrowser.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AuthorizationServer;
using test::TestBrowser;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below `folder` that holds `text`.
std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& text) {
  // Reads each regular file below `folder` in full and checks for the text. The token test uses it
  // to show that no token sits anywhere in the program's data in the clear.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && ReadFile(entry.path()).find(text) != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

// vandrel-cloud as a running process: standard input given at the start, standard error read
// as it comes, standard output kept in a file.
class CliProcess {
 public:
  CliProcess(const fs::path& home, std::vector<std::string> args, const std::string& input) : out_(home / "stdout.txt") {
    int in[2], err[2];
    // `in` carries the given input to the program's standard input, and `err` carries its standard
    // error back to the reader thread.
    if (::pipe(in) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv{VANDREL_CLI_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // `raw` points into the strings of `argv`. The child's copy of them stays valid up to `execv`.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // Both environment values are built before `fork`, so the child only sets them, redirects
    // descriptors and execs.
    const std::string xdg = (home / "xdg").string();
    const std::string path = (home / "bin").string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
      ::setenv("PATH", path.c_str(), 1);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Exit status 126 means the output file could not be opened, and 127 means `execv` failed.
      // `Finish` reports both as ordinary exit statuses.
      if (out < 0) ::_exit(126);
      ::dup2(in[0], 0);
      ::dup2(out, 1);
      ::dup2(err[1], 2);
      ::close(in[1]);
      ::close(err[0]);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    // All input is written before the reader starts. Closing the write end right after gives the
    // program end-of-file once it has read the input.
    [[maybe_unused]] const auto written = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    // Each chunk read from standard error is appended under the lock and wakes waiters. This lets
    // `AddressLine` see an address while the program is still waiting for the redirect.
    // End-of-file sets `closed_`, which ends any wait.
    reader_ = std::thread([this, fd = err[0]] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        const std::lock_guard lock(mutex_);
        err_.append(buffer, n);
        grown_.notify_all();
      }
      ::close(fd);
      const std::lock_guard lock(mutex_);
      closed_ = true;
      grown_.notify_all();
    });
  }
  // A process never finished is killed and reaped through `Finish`. The reader thread runs until
  // standard error closes, so it can only be joined after that.
  ~CliProcess() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      Finish();
    }
    if (reader_.joinable()) reader_.join();
  }

  // The first line of standard error that is an address, as soon as it is complete; empty when
  // the program ended or 10 s passed without one.
  std::string AddressLine() {
    std::unique_lock lock(mutex_);
    std::string line;
    grown_.wait_for(lock, 10s, [&] {
      std::istringstream lines(err_);
      for (std::string l; std::getline(lines, l);)
        if (l.rfind("http", 0) == 0 && lines.good()) return !(line = l).empty();
      return closed_;
    });
    return line;
  }
  // Sends `signal` to the child. The wait for the result is up to the caller, through `Finish`.
  void Signal(int signal) { ::kill(pid_, signal); }
  // The exit status, -1 when a signal ended it; the program is killed after 20 s.
  int Finish() {
    int status = 0;
    // Polls without blocking, up to 800 times 25 ms, which is 20 s.
    for (int i = 0; i < 800 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(25ms);
    // If the child is still running after the polls, the test fails, the child is killed, and a
    // blocking wait reaps it.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ADD_FAILURE() << "still running after 20 s";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    // `ended_` keeps the destructor from killing a pid already reaped. The reader can be joined
    // because the child's exit closed standard error.
    ended_ = true;
    if (reader_.joinable()) reader_.join();
    // -1 tells a signal death apart from an exit. The signal test expects 1, meaning the program
    // wound down by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Returns a copy under the lock, because the reader thread may still be appending.
  std::string Err() {
    const std::lock_guard lock(mutex_);
    return err_;
  }
  // Read from the file, so it is complete only once `Finish` has reaped the program.
  std::string Out() const { return ReadFile(out_); }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable grown_;
  // `err_` and `closed_` are written by the reader thread and read only under `mutex_`. `grown_`
  // is notified after each change to either.
  std::string err_;
  bool closed_ = false;
};

using test::kDropboxSignIn;
using test::SignInService;

class CliSignIn : public ::testing::Test {
 protected:
  // Dropbox is the default. A test may call `Serve` again, which replaces the server and rewrites
  // the configuration.
  void SetUp() override { Serve(kDropboxSignIn); }

  // The program's data folder and configuration for `service` on a fresh authorization server;
  // the redirect port is any free one unless `redirectPort` is given.
  void Serve(const SignInService& service, int redirectPort = 0) {
    // Assigning a new server destroys any previous one, so each `Serve` starts from an
    // authorization server with no tokens issued.
    server_ = std::make_unique<AuthorizationServer>("app-id", "app-secret", service.AuthorizePath, service.TokenPath);
    server_->Start();
    // `XDG_DATA_HOME` plus "VandrelBackup" is where the child looks. This process and the child
    // therefore read and write the same store.
    SetDataFolder(home_.path() / "xdg" / "VandrelBackup");
    fs::create_directories(DataFolder());
    std::ofstream conf(DataFolder() / "CloudExplorer.conf");
    // `RedirectPort=0` leaves the choice to the program. A given port is written as is, which the
    // taken-port test uses.
    conf << "[OAuth]\nRedirectPort=" << redirectPort << "\n[" << service.Section << "]\n";
    for (const auto& line : test::SignInSettingsAt(service, server_->BaseUrl())) conf << line.Key << "=" << line.Value << "\n";
    // A stand-in for the desktop's browser starter: it notes how many arguments it got, and them.
    fs::create_directories(home_.path() / "bin");
    // The script writes its argument count, then each argument on its own line, to
    // "xdg-open.args". One address therefore gives "1\n<address>\n".
    std::ofstream(BrowserStarter()) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\n";
    fs::permissions(BrowserStarter(), fs::perms::owner_all);
    // Removing an earlier record means `BrowserStarted` only reports a start from this run.
    fs::remove(BrowserStarter().string() + ".args");
  }
  fs::path BrowserStarter() const { return home_.path() / "bin" / "xdg-open"; }
  // What the stand-in xdg-open was given; empty when it never ran.
  std::string BrowserStarted() const {
    const fs::path args = BrowserStarter().string() + ".args";
    // Waits up to 200 times 10 ms for the record. When no browser should start, this costs the
    // full 2 s before returning empty.
    for (int i = 0; i < 200 && !fs::exists(args); ++i) std::this_thread::sleep_for(10ms);
    return ReadFile(args);
  }

  std::unique_ptr<CliProcess> Start(std::vector<std::string> args, const std::string& input = {}) {
    return std::make_unique<CliProcess>(home_.path(), std::move(args), input);
  }
  // Runs a command in this process (nothing to wait for), with `input` as standard input.
  int Cli(const std::vector<std::string>& args, const std::string& input = {}) {
    // Only standard error is kept, in `err_`. Standard output is dropped.
    std::istringstream in(input);
    std::ostringstream out, err;
    cli::Console console{in, out, err};
    const int status = cli::Run(args, console);
    err_ = err.str();
    return status;
  }
  // Signs in as the user would: the address from the program's standard error in the test browser.
  std::string FollowAddress(CliProcess& process) {
    // An empty address, meaning a timeout or an early end, opens nothing. The caller's assertion
    // on the returned address then reports it.
    const std::string address = process.AddressLine();
    if (!address.empty()) TestBrowser::Open(address);
    return address;
  }

  bool Saved(const std::string& name) const {
    // Matches section names exactly against `name`.
    for (const auto& section : ConnectionStore().Sections())
      if (section == name) return true;
    return false;
  }

  test::TempDir home_;
  std::unique_ptr<AuthorizationServer> server_;
  std::string err_;
};

struct AddCase {
  // A reference to one of the test sign-in constants, which outlive every parameter.
  const SignInService& service;
  bool browser;  // else --no-browser
};

// GoogleTest uses this to print the parameter in failure messages, as the service word plus "
// --no-browser" when no browser is used.
void PrintTo(const AddCase& c, std::ostream* out) { *out << c.service.Word << (c.browser ? "" : " --no-browser"); }

class CliAdd : public CliSignIn, public ::testing::WithParamInterface<AddCase> {
 protected:
  // Serves the parameter's service instead of the default Dropbox.
  void SetUp() override { Serve(GetParam().service); }
};

TEST_P(CliAdd, SignsInThroughTheBrowserAndStoresTheTokensEncrypted) {
  const AddCase& c = GetParam();
  std::vector<std::string> args{"add", "box", "--service", c.service.Word};
  if (!c.browser) args.push_back("--no-browser");
  auto process = Start(args);
  const std::string address = FollowAddress(*process);
  // The printed address must be the server's authorize address followed by its query.
  ASSERT_EQ(address.rfind(server_->AuthorizeUrl() + "?", 0), 0u) << process->Err();
  ASSERT_EQ(process->Finish(), 0) << process->Err();
  // With a browser, the starter got exactly one argument, the printed address. Without one, it
  // never ran.
  EXPECT_EQ(BrowserStarted(), c.browser ? "1\n" + address + "\n" : "");

  const ServiceCredentials stored = LoadCredentials(ConnectionStore(), "box", c.service.Code);
  EXPECT_TRUE(server_->IsRefreshToken(stored.RefreshToken)) << server_->LastTokenRefusal();
  // The access token is checked only for services whose `KeepsRefreshToken` is false.
  if (!c.service.KeepsRefreshToken) {
    EXPECT_TRUE(server_->IsAccessToken(stored.AccessToken));
  }
  EXPECT_EQ(ConnectionStore().Service("box"), c.service.Code);
  // Neither the store, the log, nor the terminal shows a token in the clear.
  for (const std::string& token : {stored.AccessToken, stored.RefreshToken}) {
    // Empty tokens are skipped, since an empty string is found in every text.
    if (token.empty()) continue;
    EXPECT_EQ(FilesHolding(home_.path() / "xdg", token), std::vector<std::string>{});
    EXPECT_EQ(process->Err().find(token), std::string::npos);
  }
  EXPECT_EQ(process->Out(), "");
}

INSTANTIATE_TEST_SUITE_P(SignIn, CliAdd,
                         ::testing::Values(AddCase{kDropboxSignIn, true}, AddCase{test::kGoogleDriveSignIn, false},
                                           AddCase{test::kOneDriveSignIn, true}),
                         [](const auto& info) {
                           // The suffix keeps names unique per case, for example "NoBrowser" for
                           // the case run without a browser.
                           return std::string(info.param.service.Word) + (info.param.browser ? "" : "NoBrowser");
                         });

TEST_F(CliSignIn, RefusedConsentSaysSoAndStoresNothing) {
  // The server refuses consent, so the redirect carries an error instead of a code. The program
  // must exit with 1.
  server_->DenyConsent();
  auto process = Start({"add", "box", "--service", "dropbox", "--no-browser"});
  FollowAddress(*process);
  EXPECT_EQ(process->Finish(), 1);
  EXPECT_NE(process->Err().find("vandrel-cloud: add box: the authorization was refused in the browser "
                                "(access_denied: The user denied access)\n"),
            std::string::npos)
      << process->Err();
  EXPECT_FALSE(Saved("box"));
}

TEST_F(CliSignIn, ASignalBeforeTheRedirectStopsTheWaitAndStoresNothing) {
  // Each signal gets a fresh process against the same server, which has issued no token for either
  // run.
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    auto process = Start({"add", "box", "--service", "dropbox", "--no-browser"});
    const std::string address = process->AddressLine();
    ASSERT_FALSE(address.empty()) << process->Err();
    // Sent once the address is printed, while the program waits for the redirect.
    process->Signal(signal);
    EXPECT_EQ(process->Finish(), 1) << process->Err();  // wound down, not killed
    EXPECT_NE(process->Err().find("vandrel-cloud: interrupted\n"), std::string::npos) << process->Err();
    EXPECT_FALSE(Saved("box"));
    // The listener has gone: the consent given now reaches nobody.
    const auto hops = TestBrowser::Open(address);
    EXPECT_EQ(hops.back().Status, 0);
    EXPECT_TRUE(server_->TokenRequestBodies().empty());
  }
}

TEST_F(CliSignIn, ATakenRedirectPortIsNamedAndNoBrowserOpens) {
  // The holder occupies a free port for the whole test. Configuring it as the redirect port forces
  // the conflict.
  const OAuthLoopbackListener holder("another sign-in", 0);
  const std::string port = std::to_string(holder.Port());
  Serve(kDropboxSignIn, holder.Port());

  auto process = Start({"add", "box", "--service", "dropbox"});
  EXPECT_EQ(process->Finish(), 1);
  EXPECT_NE(process->Err().find("vandrel-cloud: add box: The authorization cannot be received: port " + port +
                                " on 127.0.0.1 is already in use by another program\n"),
            std::string::npos)
      << process->Err();
  // No address is printed at all when the listener cannot start.
  EXPECT_EQ(process->Err().find("http"), std::string::npos) << process->Err();
  EXPECT_EQ(BrowserStarted(), "");
  EXPECT_FALSE(Saved("box"));
}

// authorize on a machine without a browser, then add --token-stdin with what it printed.
TEST_F(CliSignIn, AuthorizePrintsTheTokensThatAddReadsFromStandardInput) {
  auto process = Start({"authorize", "dropbox", "--no-browser"});
  FollowAddress(*process);
  ASSERT_EQ(process->Finish(), 0) << process->Err();
  const std::string line = process->Out();
  // `authorize` prints exactly one line, a JSON object with the service and its tokens. It keeps
  // the access token off standard error and stores no connection.
  ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  const nlohmann::json tokens = nlohmann::json::parse(line);
  EXPECT_EQ(tokens.value("service", ""), "dropbox");
  const std::string access = tokens.value("access_token", "");
  EXPECT_TRUE(server_->IsAccessToken(access)) << line;
  EXPECT_TRUE(server_->IsRefreshToken(tokens.value("refresh_token", ""))) << line;
  EXPECT_EQ(process->Err().find(access), std::string::npos);
  EXPECT_TRUE(ConnectionStore().Connections().empty());

  // Feeds the printed line to an in-process `add` as standard input.
  ASSERT_EQ(Cli({"add", "box", "--service", "dropbox", "--token-stdin"}, line), cli::ExitStatus::Success) << err_;
  const ServiceCredentials stored = LoadCredentials(ConnectionStore(), "box", TServiceCode::Dropbox);
  EXPECT_EQ(stored.AccessToken, access);
  // The expiry must lie about an hour ahead, give or take 60 s.
  EXPECT_NEAR(std::chrono::duration<double>(stored.Expires - std::chrono::system_clock::now()).count(), 3600, 60);
  // A single token request shows that `add` used the given tokens rather than signing in again.
  EXPECT_TRUE(server_->TokenRequestBodies().size() == 1u);  // no second sign-in
}

TEST_F(CliSignIn, AMalformedTokenLineIsRefusedAndNothingStored) {
  // `service` defaults to "dropbox". The last case uses "gdrive", for which a missing refresh
  // token is refused.
  const struct {
    const char* line;
    const char* says;
    const char* service = "dropbox";
  } cases[] = {
      {"", "add: no tokens on standard input"},
      {"access-123", "it is not JSON"},
      {"[\"access-123\"]", "it is not a JSON object"},
      {R"({"access_token":"a"})", "\"service\" is missing"},
      {R"({"service":"gdrive","access_token":"a"})", "the tokens on standard input are for gdrive, not for dropbox"},
      {R"({"service":"dropbox"})", "\"access_token\" is missing"},
      {R"({"service":"dropbox","access_token":""})", "\"access_token\" is not a text"},
      {R"({"service":"dropbox","access_token":5})", "\"access_token\" is not a text"},
      {R"({"service":"dropbox","access_token":"a","refresh_token":[]})", "\"refresh_token\" is not a text"},
      {R"({"service":"dropbox","access_token":"a","expires":"tomorrow"})", "\"expires\" is not a UTC time"},
      {R"({"service":"gdrive","access_token":"a"})", "\"refresh_token\" is missing", "gdrive"},  // what it keeps
  };
  for (const auto& c : cases) {
    // Every malformed line must end with the usage status and the named reason, and store nothing.
    EXPECT_EQ(Cli({"add", "box", "--service", c.service, "--token-stdin"}, c.line), cli::ExitStatus::Usage) << c.line;
    EXPECT_NE(err_.find(c.says), std::string::npos) << c.line << "\n" << err_;
    EXPECT_FALSE(Saved("box")) << c.line;
  }
}

TEST_F(CliSignIn, ReconnectReplacesTheTokenAndKeepsNoteAndLimit) {
  // Sets up a Dropbox connection with a stale token, a note and a limit, to check that reconnect
  // keeps the last two.
  const ConnectionStore store;
  ServiceCredentials old;
  old.Service = TServiceCode::Dropbox;
  old.AccessToken = "expired-token";
  store.SaveConnection("box", old, "the team's box");
  store.SetLimit("box", 250000);

  // Named "BOX" while the store holds "box". The checks below show that reconnect still updates
  // "box".
  auto process = Start({"reconnect", "BOX", "--no-browser"});
  FollowAddress(*process);
  ASSERT_EQ(process->Finish(), 0) << process->Err();
  EXPECT_TRUE(server_->IsAccessToken(LoadCredentials(store, "box", TServiceCode::Dropbox).AccessToken));
  EXPECT_EQ(store.Note("box"), "the team's box");
  EXPECT_EQ(store.Limit("box"), 250000);
  // Only "box" remains, so reconnect created no second connection.
  EXPECT_EQ(store.Connections(), std::vector<std::string>{"box"});
}

TEST_F(CliSignIn, DataCommandsOnAConnectionWithoutTokensAskForASignInAndReconnectOnlyTheBrowserServices) {
  // A connection with a service but no tokens.
  ConnectionStore().SetService("drive", TServiceCode::GoogleDrive);
  EXPECT_EQ(Cli({"ls", "drive:"}), cli::ExitStatus::Usage);
  EXPECT_NE(err_.find("\"drive\" has not been signed in; run \"vandrel-cloud reconnect drive\" to sign in"),
            std::string::npos)
      << err_;
  // A key-pair connection, which reconnect must refuse because it has no browser sign-in.
  ConnectionStore().SaveConnection("s3", KeyPairCredentials(TServiceCode::AmazonS3, "AKID", "secret"), {});
  EXPECT_EQ(Cli({"reconnect", "s3"}), cli::ExitStatus::Usage);
  EXPECT_NE(err_.find("only dropbox, gdrive and onedrive connections sign in"), std::string::npos) << err_;
}

}  // namespace
}  // namespace vandrel

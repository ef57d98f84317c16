// The vandrel-cloud program stopped by a signal while its download hangs on a server that sent
// part of the object and then went silent; and the texts of its failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/cli/CloudCommand.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/ConnectionStore.h"
#include "support/TempDir.h"

extern char** environ;

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An S3 server whose object sends 40 of its 100 bytes and then nothing (for at most a minute).
class StalledObjectServer {
 public:
  StalledObjectServer() {
    server_.Get("/bkt", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("x-amz-bucket-region", "us-east-1");
      res.set_content("<ListBucketResult/>", "application/xml");
    });
    server_.Get("/bkt/file.bin", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_header("ETag", "\"0123456789abcdef0123456789abcdef\"");
      res.set_header("Last-Modified", "Wed, 01 May 2024 10:00:00 GMT");
      const bool head = req.method == "HEAD";
      res.set_content_provider(100, "application/octet-stream",
                               [this, head](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && !head) {
                                   sink.write(std::string(40, 'N').data(), 40);
                                   stalled_ = true;
                                   return true;
                                 }
                                 for (int i = 0; i < 1200 && !stop_ && sink.is_writable(); ++i)
                                   std::this_thread::sleep_for(50ms);
                                 return false;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~StalledObjectServer() {
    stop_ = true;
    server_.stop();
    thread_.join();
  }
  int Port() const { return port_; }
  bool Stalled() const { return stalled_; }

 private:
  httplib::Server server_;
  std::atomic<bool> stop_{false}, stalled_{false};
  int port_ = 0;
  std::thread thread_;
};

// Makes `folder` the data folder, holding the S3 connection "fake" to `endpoint` and the build
// settings `settings` beside that endpoint.
void SaveFakeConnection(const fs::path& folder, const std::string& endpoint, const std::string& settings) {
  SetDataFolder(folder);
  fs::create_directories(DataFolder());
  std::ofstream(DataFolder() / "CloudExplorer.conf")
      << "[AmazonS3]\nEndpoint=" << endpoint << "\nPathStyle=1\n" << settings;
  const ConnectionStore store;
  store.SetService("fake", TServiceCode::AmazonS3);
  store.SetUsername("fake", "AKID");
  store.SetPassword("fake", "secret");
}

// Takes every connection and closes it without an answer, counting them.
class HangUpServer {
 public:
  HangUpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0) continue;
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        ++accepted_;
        ::close(connection);
      }
    });
  }
  ~HangUpServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }
  int Accepted() const { return accepted_; }
  void Reset() { accepted_ = 0; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A server that hangs up on every request: the batch ends with the first items it fails, each
// file still queued is named once with the reason, and none of them costs another connection
// (before, every file waited for its own failures, retries included).
TEST(CliStop, AnUnreachableServerEndsTheBatchAndNamesEveryFileLeft) {
  HangUpServer server;
  test::TempDir home;
  SaveFakeConnection(home.path() / "data", "http://127.0.0.1:" + std::to_string(server.Port()),
                     "[Network]\nRetryBaseDelay=1\nRetryMaxDelay=20\n");
  const fs::path up = home.path() / "up";
  fs::create_directories(up);
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back((up / ("f" + std::to_string(i) + ".txt")).string());
    std::ofstream(files.back()) << "content " << i;
  }

  std::istringstream in;
  std::ostringstream out, err;
  cli::Console console{in, out, err};
  ASSERT_EQ(cli::Run({"put", files.front(), "fake:bkt/"}, console), cli::ExitStatus::ItemFailed) << err.str();
  const int perItem = server.Accepted();
  ASSERT_GT(perItem, 0);

  server.Reset();
  err.str("");
  EXPECT_EQ(cli::Run({"put", "--transfers", "2", up.string(), "fake:bkt/"}, console), cli::ExitStatus::ItemFailed);
  EXPECT_LE(server.Accepted(), 2 * perItem) << "files went on asking a server that hangs up";
  std::istringstream lines(err.str());
  std::vector<std::string> named;
  std::string reason;
  for (std::string line; std::getline(lines, line);) {
    const auto file = std::find_if(files.begin(), files.end(), [&](const std::string& f) {
      return line.rfind("vandrel-cloud: " + f + ": ", 0) == 0;
    });
    ASSERT_NE(file, files.end()) << line;
    named.push_back(*file);
    const std::string why = line.substr(("vandrel-cloud: " + *file + ": ").size());
    if (reason.empty()) reason = why;
    EXPECT_EQ(why, reason);
  }
  std::sort(named.begin(), named.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(named, files) << err.str();
  EXPECT_NE(reason.find("server"), std::string::npos) << reason;
}

TEST(CliStop, ASignalEndsAStalledDownloadAtOnceAndKeepsTheOldFile) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    StalledObjectServer server;
    test::TempDir home;
    // The program finds its data folder below XDG_DATA_HOME; this process uses the same one. A
    // stall limit far beyond the test: only the signal can end the download.
    SaveFakeConnection(home.path() / "xdg" / "VandrelBackup", "http://127.0.0.1:" + std::to_string(server.Port()),
                       "[Network]\nStallTimeout=600\n");
    const fs::path target = home.path() / "out";
    fs::create_directories(target);
    std::ofstream(target / "file.bin") << "OLD CONTENT";

    const fs::path log = home.path() / "output.txt";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    std::vector<std::string> words{VANDREL_CLI_PROGRAM, "get", "fake:bkt/file.bin", target.string()};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables{"XDG_DATA_HOME=" + (home.path() / "xdg").string()};
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) variables.emplace_back(*e);
    std::vector<char*> env;
    for (auto& v : variables) env.push_back(v.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&files);

    for (int i = 0; i < 400 && !server.Stalled(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(server.Stalled()) << ReadFile(log);
    std::this_thread::sleep_for(300ms);  // the program is now waiting for bytes that never come
    ::kill(pid, signal);

    // Far sooner than the server's minute, or the signal did not reach the request.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 400 && ended == 0; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(25ms);
    }
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "still running 10 s after the signal";
    }
    const std::string output = ReadFile(log);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(output.find("bkt/file.bin: Operation interrupted by user"), std::string::npos) << output;
    EXPECT_NE(output.find("interrupted"), std::string::npos) << output;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(target)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"file.bin"});
    EXPECT_EQ(ReadFile(target / "file.bin"), "OLD CONTENT");
  }
}

// Every failure line names its item once and says why.
TEST(CliStop, FailureLinesNameTheItemOnce) {
  test::TempDir home;
  SaveFakeConnection(home.path() / "data", "http://127.0.0.1:9",
                     "[Network]\nConnectTimeout=5\nRetryBaseDelay=1\nRetryMaxDelay=20\n");
  const std::string missing = (home.path() / "no-such-file.txt").string();

  std::istringstream in;
  std::ostringstream out, err;
  cli::Console console{in, out, err};
  EXPECT_EQ(cli::Run({"put", missing, "fake:bkt/"}, console), cli::ExitStatus::ItemFailed);
  EXPECT_EQ(err.str(), "vandrel-cloud: " + missing + ": No such file or directory\n");

  // Nothing listens on the port: every command names what failed (the command on its remote
  // path, or the item) and says in plain words that the server could not be reached, and where.
  const std::string local = (home.path() / "here.txt").string();
  std::ofstream(local) << "here";
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"ls", "fake:bkt/reports"}, "vandrel-cloud: ls fake:bkt/reports: "},
      {{"put", local, "fake:bkt/"}, "vandrel-cloud: " + local + ": "},
      {{"get", "fake:bkt/a.txt", home.path().string()}, "vandrel-cloud: get fake:bkt/a.txt: "},
      {{"rm", "fake:bkt/a.txt"}, "vandrel-cloud: bkt/a.txt: "},
      {{"mkdir", "fake:bkt/new"}, "vandrel-cloud: mkdir fake:bkt/new: "},
      {{"mb", "fake:newbucket"}, "vandrel-cloud: mb fake:newbucket: "},
  };
  for (const auto& c : cases) {
    err.str("");
    EXPECT_EQ(cli::Run(c.args, console), cli::ExitStatus::ItemFailed) << c.args[0];
    const std::string text = err.str();
    EXPECT_EQ(text.rfind(c.named + "The server could not be reached: ", 0), 0u) << text;
    EXPECT_NE(text.find("127.0.0.1:9"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

}  // namespace
}  // namespace vandrel

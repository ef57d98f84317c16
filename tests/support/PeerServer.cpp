/*
 * Runs a node storage server from the peers folder as a child process on a loopback port, and
 * stops it with everything it started. Each factory builds an argument list with "{PORT}", "{DIR}"
 * and "{CERTDIR}" placeholders; the https one writes its certificate before calling Start, since
 * Azurite is given the key and certificate paths. Start picks a port, forks, sends the child's
 * output to server.log, and polls until the port accepts or the child exits, over at most three
 * attempts. Stop signals the process group, first gently and then with SIGKILL. A pid_ of -1 means
 * no child is tracked, so a second Stop does nothing.
 */
#include "support/PeerServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A path fixed at build time; Available looks for package.json below it, and the child changes
// into it so the relative script paths in the argument lists resolve.
const fs::path kPeersDir = VANDREL_PEERS_DIR;

// A port that was free a moment ago; the server may still lose it to someone else, which the
// caller handles by trying again.
int FreeLoopbackPort() {
  // Binding to port 0 lets the kernel choose a port; getsockname reads it back, and closing the
  // socket frees it for the server.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("could not find a free loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Used as the readiness probe: true once a TCP connect to the loopback port succeeds.
bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The search resumes after the inserted text, so a replacement that contains `what` is not
// replaced again.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace

PeerServer::PeerServer(std::vector<std::string> args, std::string scheme)
    : args_(std::move(args)), scheme_(std::move(scheme)) {}

std::unique_ptr<PeerServer> PeerServer::S3rverServer() {
  std::unique_ptr<PeerServer> server(new PeerServer(
      {"node_modules/s3rver/bin/s3rver.js", "--address", "127.0.0.1", "--port", "{PORT}",
       "--directory", "{DIR}", "--service-endpoint", "localhost"}));
  server->Start();
  return server;
}

std::unique_ptr<PeerServer> PeerServer::AzuriteServer() {
  std::unique_ptr<PeerServer> server(new PeerServer(
      {"node_modules/azurite/dist/src/blob/main.js", "--blobHost", "127.0.0.1", "--blobPort",
       "{PORT}", "--location", "{DIR}", "--disableTelemetry"}));
  server->Start();
  return server;
}

std::unique_ptr<PeerServer> PeerServer::AzuriteHttpsServer() {
  std::unique_ptr<PeerServer> server(new PeerServer(
      {"node_modules/azurite/dist/src/blob/main.js", "--blobHost", "127.0.0.1", "--blobPort", "{PORT}",
       "--location", "{DIR}", "--disableTelemetry", "--cert", "{CERTDIR}/cert.pem", "--key", "{CERTDIR}/key.pem"},
      "https"));
  // Must come before Start, because the arguments name {CERTDIR}/cert.pem and key.pem, which must
  // exist when the server starts.
  server->MakeCertificate();
  server->Start();
  return server;
}

void PeerServer::MakeCertificate() const {
  const std::string dir = dir_.path().string();
  // openssl's output goes to openssl.log in the temporary folder; any nonzero exit status throws.
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                              " -addext 'subjectAltName=DNS:*.blob.localhost,DNS:localhost,IP:127.0.0.1'"
                              " -keyout '" + dir + "/key.pem' -out '" + dir + "/cert.pem' >'" + dir +
                              "/openssl.log' 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
}

bool PeerServer::Available(const std::string& package) {
  std::error_code ec;
  return fs::exists(kPeersDir / "node_modules" / package / "package.json", ec);
}

PeerServer::~PeerServer() { Stop(); }

std::string PeerServer::Log() const {
  std::ifstream in(dir_.path() / "server.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void PeerServer::Start() {
  fs::create_directories(DataFolder());
  const fs::path log = dir_.path() / "server.log";
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreeLoopbackPort();
    // Rebuilt on each attempt because the port changes; argv points into `args`, which is not
    // changed afterwards.
    std::vector<std::string> args{"node"};
    for (const auto& a : args_)
      args.push_back(Replace(Replace(Replace(a, "{PORT}", std::to_string(port_)), "{DIR}", DataFolder().string()),
                             "{CERTDIR}", dir_.path().string()));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork() failed");
    if (pid == 0) {
      // Own process group, so Stop() reaches anything the server itself starts.
      ::setpgid(0, 0);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::close(out);
      }
      // Exit codes 126 (chdir failed) and 127 (exec failed) tell the two apart in the log; the
      // parent treats either one as an exit and tries another port.
      if (::chdir(kPeersDir.c_str()) != 0) ::_exit(126);
      ::execvp("node", argv.data());
      ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here: Stop() may run before the child gets to it
    pid_ = pid;

    // Polls every 50 ms for up to 30 s, checking first whether the child has exited so that a dead
    // child is not waited on until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // exited: most likely the port was taken meanwhile; try another
        break;
      }
      if (Accepts(port_)) return;
      std::this_thread::sleep_for(50ms);
    }
    // Kills and reaps a child that never accepted; if the child had already exited, pid_ is -1 and
    // Stop returns at once.
    Stop();
  }
  // The log is opened with O_APPEND, so the message carries the output of all three attempts.
  throw std::runtime_error("the local server did not start: " + Log());
}

void PeerServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {  // up to 5 s for a clean exit
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace vandrel::test

/*
 * Finds a free loopback port at construction by binding port 0, reading back the assigned number
 * and closing that socket, so Port() is known before anything listens. Start() binds that port and
 * runs one accept thread, and each accepted client gets its own upstream connection and a pump
 * thread that copies bytes both ways. Every loop polls with a 100 ms timeout, so all threads see
 * stop_ soon after Stop() raises it. They then close their sockets and are joined, and stop_ is
 * cleared so Start() can run again.
 */
#pragma once
// A loopback TCP relay: a port that refuses connections until Start(), then forwards every
// connection to another local port. Lets a test make a server "come back" on the same address,
// and Stop() makes it go away again, dropping the connections it carries.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vandrel::test {

class TcpRelay {
 public:
  TcpRelay() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no free port");
    port_ = ntohs(addr.sin_port);
    ::close(fd);
  }
  ~TcpRelay() { Stop(); }

  int Port() const { return port_; }

  // Closes every relayed connection and refuses new ones until the next Start().
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    stop_ = false;
  }

  void Start(int upstreamPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = loopback(port_);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("relay cannot listen");
    threads_.emplace_back([this, upstreamPort] { acceptLoop(upstreamPort); });
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }

  void acceptLoop(int upstreamPort) {
    std::vector<std::thread> pumps;
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = loopback(upstreamPort);
      // If upstream refuses, the client is closed at once, so its connection simply ends.
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        ::close(upstream);
        continue;
      }
      pumps.emplace_back([this, client, upstream] { pump(client, upstream); });
    }
    // Pumps are joined here, so Stop() returns only after every relayed connection is closed.
    for (auto& t : pumps) t.join();
  }

  void pump(int a, int b) {
    char buffer[65536];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds, 2, 100) <= 0) continue;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        // End of stream, an error or a short send on either side ends the pair; MSG_NOSIGNAL turns
        // a send to a closed peer into an error instead of SIGPIPE.
        if (n <= 0 || ::send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) closed = true;
      }
      if (closed) break;
    }
    ::close(a);
    ::close(b);
  }

  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace vandrel::test

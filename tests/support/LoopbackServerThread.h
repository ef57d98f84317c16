#pragma once
// Serves a cpp-httplib server on a free 127.0.0.1 port from a thread of its own, for the local
// test servers; stops it and joins the thread when destroyed (declare it after the server).

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace vandrel::test {

class LoopbackServerThread {
 public:
  LoopbackServerThread() = default;
  ~LoopbackServerThread() { Stop(); }
  LoopbackServerThread(const LoopbackServerThread&) = delete;
  LoopbackServerThread& operator=(const LoopbackServerThread&) = delete;

  // Binds a free port, serves, and returns the port once the server runs; std::runtime_error
  // naming `what` when no port can be bound.
  int Start(httplib::Server& server, const std::string& what) {
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot bind a loopback port for " + what);
    server_ = &server;
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
  }

  void Stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  httplib::Server* server_ = nullptr;
  std::thread thread_;
};

}  // namespace vandrel::test

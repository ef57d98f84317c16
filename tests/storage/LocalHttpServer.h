#pragma once
// A cpp-httplib server on 127.0.0.1 and a free port, run on its own thread for one test.
// With a certificate it speaks TLS; SelfSignedCertificate makes one for "localhost" and 127.0.0.1.

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/LoopbackServerThread.h"
#include "support/TestCertificate.h"

namespace vandrel::test {

class LocalHttpServer {
 public:
  LocalHttpServer();                                       // plain HTTP
  explicit LocalHttpServer(const SelfSignedCertificate&);  // HTTPS
  ~LocalHttpServer();

  httplib::Server& Routes() { return *server_; }
  // Binds and starts serving; call after the routes are set.
  void Start();
  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const;  // http(s)://127.0.0.1:port + path

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  LoopbackServerThread thread_;
};

}  // namespace vandrel::test

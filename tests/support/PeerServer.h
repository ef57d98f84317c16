#pragma once
// A local storage server (s3rver or Azurite from tests/peers/node_modules) started on a free
// 127.0.0.1 port with its own temporary data folder. The constructor returns once the server
// accepts connections; destruction stops the server and removes its data folder.
//
//   auto s3 = vandrel::test::PeerServer::S3rverServer();
//   client.SetBaseURL(s3->Endpoint());   // "http://127.0.0.1:PORT"
//
// Tests that need a peer call PeerServer::Available() first and GTEST_SKIP() when the npm
// packages are not installed (scripts/install-deps.sh --test installs them).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace vandrel::test {

class PeerServer {
 public:
  // s3rver with --service-endpoint localhost, so "<bucket>.s3.localhost:PORT" addresses a bucket
  // virtual-host style (the only account is S3RVER / S3RVER).
  static std::unique_ptr<PeerServer> S3rverServer();
  // Azurite's blob service alone, telemetry off (account devstoreaccount1 with its published key).
  static std::unique_ptr<PeerServer> AzuriteServer();
  // The same over https only, with a certificate made for this server (openssl) that names
  // *.blob.localhost, localhost and 127.0.0.1: "https://devstoreaccount1.blob.localhost:PORT"
  // reaches the account as a real account's host does. Trust CertificateFile() to talk to it.
  static std::unique_ptr<PeerServer> AzuriteHttpsServer();

  // True when the node program of the named package ("s3rver", "azurite") is installed.
  static bool Available(const std::string& package);

  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1"; }
  std::string Endpoint() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  // The server's certificate (PEM) when it speaks https.
  std::filesystem::path CertificateFile() const { return dir_.path() / "cert.pem"; }
  // The server's data folder (its content is the server's own format).
  std::filesystem::path DataFolder() const { return dir_.path() / "data"; }
  // What the server printed so far (for failure messages).
  std::string Log() const;

 private:
  // `args` are relative to tests/peers; "{PORT}", "{DIR}" and "{CERTDIR}" are replaced.
  explicit PeerServer(std::vector<std::string> args, std::string scheme = "http");
  void MakeCertificate() const;
  void Start();
  void Stop();

  std::vector<std::string> args_;
  std::string scheme_;
  TempDir dir_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace vandrel::test

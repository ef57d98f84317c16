#pragma once
// A self-signed certificate made in memory for a local https test server: its own issuer, good
// for a day, naming the hosts a test reaches it by. Trust it by writing it to the file that
// [Network] CAFile names.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

namespace vandrel::test {

struct SelfSignedCertificate {
  // `names`: subject alternative names as OpenSSL writes them ("DNS:a.localhost,IP:127.0.0.1").
  explicit SelfSignedCertificate(const std::string& names = "DNS:localhost,IP:127.0.0.1");
  ~SelfSignedCertificate();
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;
  void WritePem(const std::filesystem::path& file) const;

  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
};

// How a local test server is reached: plain http on 127.0.0.1 (no certificate), or https under
// `Host` (a name the certificate gives, such as "api.service.localhost") as a real service is.
struct ServedAs {
  const SelfSignedCertificate* Certificate = nullptr;
  std::string Host;

  std::unique_ptr<httplib::Server> NewServer() const;
  // "http://127.0.0.1:PORT" or "https://HOST:PORT".
  std::string BaseUrl(int port) const;
  // The base address `request` was sent to (its Host header), as a service names itself in the
  // addresses it hands out; BaseUrl(port) when the request names none.
  std::string BaseAskedBy(const httplib::Request& request, int port) const;
};

}  // namespace vandrel::test

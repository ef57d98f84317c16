/*
 * Makes an in-memory self-signed RSA certificate that test servers use for https, and picks a
 * plain or TLS httplib server and base URL to match. The subject alternative names come from the
 * caller in OpenSSL's configuration syntax.
 */
#include "support/TestCertificate.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace vandrel::test {

SelfSignedCertificate::SelfSignedCertificate(const std::string& names) {
  key = EVP_RSA_gen(2048);
  certificate = X509_new();
  if (!key || !certificate) throw std::runtime_error("cannot make a test certificate");
  // Version value 2 means X.509 v3, which is needed for the extensions added below.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // Valid from an hour ago until a day from now, so small clock differences do not make it not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equal to subject, signed below with its own key, makes the certificate self-signed;
  // CA:TRUE lets a client trust it as its own root.
  X509_set_issuer_name(certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, names.c_str()},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // X509_add_ext adds a copy, so the extension is freed here.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (!X509_sign(certificate, key, EVP_sha256())) throw std::runtime_error("cannot sign a test certificate");
}

SelfSignedCertificate::~SelfSignedCertificate() {
  X509_free(certificate);
  EVP_PKEY_free(key);
}

void SelfSignedCertificate::WritePem(const std::filesystem::path& file) const {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + file.string());
  // Only the certificate is written, not the key: enough for a client that has to trust it.
  PEM_write_X509(out, certificate);
  std::fclose(out);
}

std::unique_ptr<httplib::Server> ServedAs::NewServer() const {
  if (!Certificate) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(Certificate->certificate, Certificate->key);
}

std::string ServedAs::BaseUrl(int port) const {
  return (Certificate ? "https://" + Host : std::string("http://127.0.0.1")) + ":" + std::to_string(port);
}

std::string ServedAs::BaseAskedBy(const httplib::Request& request, int port) const {
  const std::string host = request.get_header_value("Host");
  // With no Host header, it falls back to the configured base; otherwise it echoes the address the
  // client asked for.
  if (host.empty()) return BaseUrl(port);
  return (Certificate ? "https://" : "http://") + host;
}

}  // namespace vandrel::test

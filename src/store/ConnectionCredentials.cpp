#include "store/ConnectionCredentials.h"

#include <stdexcept>

#include "store/Cipher.h"
#include "store/DayNumber.h"

namespace vandrel {
namespace {

// Where a service keeps each field of the record; nullptr where it keeps none.
struct CredentialKeys {
  const char* User = nullptr;          // encrypted
  const char* Secret = nullptr;        // encrypted
  const char* DevStorage = nullptr;    // "1"/"0"
  const char* AccessToken = nullptr;   // encrypted
  const char* RefreshToken = nullptr;  // encrypted
  const char* Continuation = nullptr;  // continues RefreshToken's cipher text; deleted on every write
  const char* Expiry = nullptr;        // the day number in the user's locale
  const char* Carried = nullptr;       // encrypted, outside the record: moved by a rename, kept by logout
};

const CredentialKeys& KeysOf(TServiceCode service) {
  static const CredentialKeys none{};
  static const CredentialKeys google{.RefreshToken = "Token"};
  static const CredentialKeys oneDrive{.RefreshToken = "RefreshToken", .Continuation = "RefreshToken2"};
  // The refresh token of offline access sits beside the access token, split as OneDrive's is.
  static const CredentialKeys dropbox{.AccessToken = "Token",
                                      .RefreshToken = "RefreshToken",
                                      .Continuation = "RefreshToken2",
                                      .Expiry = "TokenExpiration",
                                      .Carried = "SecretToken"};
  static const CredentialKeys azure{.User = "Username", .Secret = "Password", .DevStorage = "DevStorage"};
  static const CredentialKeys s3{.User = "Username", .Secret = "Password"};
  switch (service) {
    case TServiceCode::GoogleDrive: return google;
    case TServiceCode::OneDrive: return oneDrive;
    case TServiceCode::Dropbox: return dropbox;
    case TServiceCode::Azure: return azure;
    case TServiceCode::AmazonS3: return s3;
    case TServiceCode::None: break;
  }
  return none;
}

std::string Decrypted(const IniValues& values, const char* key, const char* continuation = nullptr) {
  if (!key) return {};
  std::string stored = values.ReadString(key);
  if (continuation) stored += values.ReadString(continuation);
  // An empty value is never handed to the cipher: it stays empty.
  return stored.empty() ? std::string() : DecryptText(stored);
}

}  // namespace

ServiceCredentials KeyPairCredentials(TServiceCode service, std::string user, std::string secret, bool devStorage) {
  ServiceCredentials c;
  c.Service = service;
  c.User = std::move(user);
  c.Secret = std::move(secret);
  c.DevStorage = devStorage;
  return c;
}

double ExpiryNumber(std::chrono::system_clock::time_point expires) {
  return expires == std::chrono::system_clock::time_point{} ? 0.0 : ToDayNumber(expires);
}

std::chrono::system_clock::time_point ExpiryTime(double number) {
  return number == 0.0 ? std::chrono::system_clock::time_point{} : FromDayNumber(number);
}

namespace {

// `values`: the connection's section from one reading of the file, so that a token and its
// continuation, or a key pair, written together are never read half old and half new.
ServiceCredentials FromValues(const IniValues& values, TServiceCode service) {
  const CredentialKeys& k = KeysOf(service);
  ServiceCredentials c;
  c.Service = service;
  c.User = Decrypted(values, k.User);
  c.Secret = Decrypted(values, k.Secret);
  if (k.DevStorage) c.DevStorage = values.ReadBool(k.DevStorage, false);
  c.AccessToken = Decrypted(values, k.AccessToken);
  c.RefreshToken = Decrypted(values, k.RefreshToken, k.Continuation);
  if (k.Expiry)
    c.Expires = ExpiryTime(ParseTokenExpiration(values.ReadString(k.Expiry, "0"), UserDecimalSeparator()));
  return c;
}

}  // namespace

ServiceCredentials LoadCredentials(const ConnectionStore& store, const std::string& connection,
                                   TServiceCode service) {
  if (service == TServiceCode::None) return {};
  return FromValues(store.ReadLongValues(connection), service);
}

void WriteCredentials(IniBatch& batch, const std::string& connection, const ServiceCredentials& credentials) {
  if (credentials.Service == TServiceCode::None)
    throw std::invalid_argument("Credentials of no service cannot be stored");
  const CredentialKeys& k = KeysOf(credentials.Service);
  const auto encrypted = [&](const char* key, const std::string& plain) {
    if (key) batch.WriteString(connection, key, EncryptText(plain));
  };
  encrypted(k.User, credentials.User);
  encrypted(k.Secret, credentials.Secret);
  if (k.DevStorage) batch.WriteBool(connection, k.DevStorage, credentials.DevStorage);
  encrypted(k.AccessToken, credentials.AccessToken);
  encrypted(k.RefreshToken, credentials.RefreshToken);
  if (k.Continuation) batch.DeleteKey(connection, k.Continuation);
  if (k.Expiry)
    batch.WriteString(connection, k.Expiry, FloatToLocaleText(ExpiryNumber(credentials.Expires), UserDecimalSeparator()));
}

void EmptyCredentials(IniBatch& batch, const std::string& connection, TServiceCode service) {
  const CredentialKeys& k = KeysOf(service);
  for (const char* key : {k.User, k.Secret, k.DevStorage, k.AccessToken, k.RefreshToken, k.Expiry})
    if (key) batch.WriteString(connection, key, {});
  if (k.Continuation) batch.DeleteKey(connection, k.Continuation);
}

void CopyCredentials(const ConnectionStore& store, IniBatch& batch, const std::string& from, const std::string& to,
                     TServiceCode service) {
  const IniValues values = store.ReadLongValues(from);
  const ServiceCredentials credentials = FromValues(values, service);
  const CredentialKeys& k = KeysOf(service);
  const std::string carried = Decrypted(values, k.Carried);
  WriteCredentials(batch, to, credentials);
  if (k.Carried) batch.WriteString(to, k.Carried, EncryptText(carried));
}

void SaveCredentials(const ConnectionStore& store, const std::string& connection,
                     const ServiceCredentials& credentials) {
  IniBatch batch;
  WriteCredentials(batch, connection, credentials);
  batch.WriteInteger(connection, ConnectionStore::kServiceKey, static_cast<int>(credentials.Service));
  store.Apply(batch);
}

TokenSink StoreTokenSink(ConnectionStore store, std::string connection) {
  // The store file's own lock makes each write one change for every thread and process: a reader
  // sees the old record or the renewed one.
  return [store = std::move(store), connection = std::move(connection)](const ServiceCredentials& renewed) {
    SaveCredentials(store, connection, renewed);
  };
}

}  // namespace vandrel

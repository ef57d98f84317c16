#pragma once
// A connection's credentials as the store keeps them for its service, loaded into and saved from
// one ServiceCredentials record. Every reader and writer of credentials goes through here: the
// open task, the transfer batches, the command line, the connection manager, rename and logout.
//
// Keys per service (the backup product reads the same file, so the stored form does not change):
//   S3, Azure     Username, Password (encrypted), Azure also DevStorage ("1"/"0")
//   Google Drive  Token (encrypted): the refresh token; the access token is not kept
//   OneDrive      RefreshToken (encrypted); a non-empty RefreshToken2 continues its cipher text
//                 and is deleted whenever RefreshToken is written; the access token is not kept
//   Dropbox       Token (encrypted): the access token; TokenExpiration: its expiry as a day
//                 number in the user's locale ("0" = none); RefreshToken (encrypted, continued
//                 in RefreshToken2 as OneDrive's): the refresh token of offline access.
// Credentials are read with the long-value reader: a cut cipher text could never be decrypted.

#include <chrono>
#include <string>

#include "store/ConnectionStore.h"
#include "store/IniFile.h"
#include "store/ServiceCredentials.h"

namespace vandrel {

// A token's expiry as the store keeps it: the day number (days since 1899-12-30), 0 for "none recorded" (the
// epoch of ServiceCredentials::Expires).
double ExpiryNumber(std::chrono::system_clock::time_point expires);
std::chrono::system_clock::time_point ExpiryTime(double number);

// The record of a key-pair service (Azure, Amazon S3).
ServiceCredentials KeyPairCredentials(TServiceCode service, std::string user, std::string secret,
                                      bool devStorage = false);

// The credentials of `connection` as kept for `service` (a record of service None for None).
// ECipherException for a stored value that does not decrypt, EConvertError for a Dropbox expiry
// that converts neither with the locale's separator nor with the other one.
ServiceCredentials LoadCredentials(const ConnectionStore& store, const std::string& connection,
                                   TServiceCode service);

// Adds to `batch` the writes of every credential key of the record's service (encrypted values
// are encrypted also when empty). std::invalid_argument for a record of service None.
void WriteCredentials(IniBatch& batch, const std::string& connection, const ServiceCredentials& credentials);
// Adds to `batch` what logout does: every credential key of the service written empty, the
// OneDrive continuation deleted.
void EmptyCredentials(IniBatch& batch, const std::string& connection, TServiceCode service);
// Reads the credentials of `from` and adds their writes under `to` to `batch`, with the keys a
// record of the service carries besides them (the Dropbox SecretToken, decrypted and encrypted
// anew). Throws as LoadCredentials before anything is added.
void CopyCredentials(const ConnectionStore& store, IniBatch& batch, const std::string& from, const std::string& to,
                     TServiceCode service);

// The credential keys and `Service` as one change of the file.
void SaveCredentials(const ConnectionStore& store, const std::string& connection,
                     const ServiceCredentials& credentials);

// A sink that saves every record handed to it into `connection` of the store file at once, on the
// caller's thread; any thread may call it while others read or write the store. A failed write
// propagates to the caller (the client that renewed the token).
TokenSink StoreTokenSink(ConnectionStore store, std::string connection);

}  // namespace vandrel

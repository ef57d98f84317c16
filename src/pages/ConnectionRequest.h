#pragma once
// What the main window hands to a page when it opens a connection: the fields of one open
// request, filled partly by the caller (connection manager or menu) and partly from the store.

#include <string>

namespace vandrel {

struct ConnectionRequest {
  std::string SectionName;      // connection name = store section
  int Service = -1;             // service code 0..4
  std::string Note;
  std::string FileName;         // full path of the store file

  // Azure and Amazon S3: account name / key id and account key / secret key, in clear.
  std::string ID;
  std::string Key;
  bool DevMode = false;         // Azure: use the local storage emulator

  // Google Drive, OneDrive, Dropbox: the stored token in clear (empty when there is none yet).
  std::string Token;
  double TokenExpiration = 0;   // Dropbox: expiry as a date-time number, 0 = none recorded
};

}  // namespace vandrel

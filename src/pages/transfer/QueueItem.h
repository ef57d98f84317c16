#pragma once
// One transfer waiting in a page's queue, and the values a batch needs to run.

#include <cstdint>
#include <string>

#include "pages/transfer/TransferSettings.h"

namespace vandrel {

enum class TOperationType { otDownload = 0, otUpload = 1 };

struct TQueueItem {
  // upload: local file, or local folder + separator for an empty folder; download: the remote key/path
  std::string SourcePath;
  // upload: remote prefix ("" or ending in "/"); download: local target folder
  std::string DestinationPath;
  std::string ObjectID;  // service object id where the service addresses items by id
  int64_t Size = -1;     // bytes; 0 for an empty folder; -1 unknown
  TOperationType Operation = TOperationType::otDownload;
  // upload: local folder that relative paths are formed against (empty: the file name alone);
  // download: the remote prefix stripped from keys
  std::string StartPath;
  std::string Container;  // bucket or container
  bool Inside = false;
  std::string CloudPath;

  // Assigned by the queue on Push; rows are found by it, never by position.
  uint64_t Id = 0;
};

}  // namespace vandrel

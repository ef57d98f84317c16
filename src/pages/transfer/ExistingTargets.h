#pragma once
// Which items of a batch would replace something that is already there: a local file for a
// download, a remote file for an upload. The pages ask the user about them before the batch is
// queued, the command line skips or refuses them; both find them here.
//
// Downloads cost one local look each. Uploads cost one listing per remote folder that holds a
// target and exists: the folders the batch goes into are listed, and a folder below them only
// when its parent's listing shows it (a folder that is not there holds nothing to replace).

#include <cstddef>
#include <string>
#include <vector>

#include "pages/transfer/QueueItem.h"
#include "storage/CloudService.h"

namespace vandrel {

struct ExistingTarget {
  std::size_t Item = 0;  // index in the batch
  std::string Name;      // as the user knows it: the local path, or container/key
};

// In batch order. `service` answers the upload listings (the caller serialises its use); it is
// not asked anything for a batch of downloads. Empty-folder items never replace anything. A
// listing that fails for another reason than a missing folder throws the service's error.
std::vector<ExistingTarget> FindExistingTargets(const std::vector<TQueueItem>& items, CloudService& service);

// The batch without the items at `skipped` (indexes, in any order).
std::vector<TQueueItem> WithoutItems(const std::vector<TQueueItem>& items, const std::vector<ExistingTarget>& skipped);

}  // namespace vandrel

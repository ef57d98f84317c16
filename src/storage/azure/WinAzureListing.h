#pragma once
// Readers of the Blob service's listing answers (List Containers, List Blobs). Elements this
// client does not know are skipped: the service and the emulator add new ones over time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/DataStorageObjectList.h"
#include "storage/azure/WinAzureDataStorageObject.h"

namespace vandrel {

struct WinAzureListingPage {
  std::size_t count = 0;   // entries on this page (blobs and folder prefixes alike)
  std::string nextMarker;  // empty on the last page
};

// Appends one TElWinAzureDataStorageObject per Blob to `target` and the name of each BlobPrefix
// to `prefixes` (when given). A blob whose metadata (listed with include=metadata) names its
// stored content length under `lengthMetadataId` gets that as its Size; otherwise Size is the
// blob's length. Entries below kWinAzurePartialUploadPrefix are left out unless
// `includePartialUploads`. A body that is not an EnumerationResults document fails with
// EElWinAzureDataStorageError 129035 "Unexpected message".
WinAzureListingPage ProcessBlobList(std::string_view xml, TElCustomDataStorage* owner, const std::string& container,
                                    TElDataStorageObjectList& target, std::vector<std::string>* prefixes,
                                    const std::string& lengthMetadataId, bool includePartialUploads = false);

// Appends one record per Container to `target`; same failure as above.
WinAzureListingPage ProcessContainerList(std::string_view xml, TElWinAzureDataStorage* owner,
                                         TElWinAzureDataStorageContainerList& target);

}  // namespace vandrel

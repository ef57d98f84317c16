// The client's addresses and upload settings, as the service reads them.

#include <gtest/gtest.h>

#include "storage/onedrive/OneDriveDataStorage.h"
#include "storage/onedrive/OneDriveService.h"

namespace vandrel {
namespace {

// An empty Drive gives /me/drive; an empty or "/" Item gives the root with Extra appended as is;
// an Item starting with "/" is a path written as root:<path>: with Extra percent-encoded after the
// colon; any other Item is an id whose Extra is encoded whole, so "/children" becomes %2Fchildren.
TEST(OneDriveAddressTest, ItemAddressesEncodeWhatFollowsAnIdOrAPath) {
  struct Case {
    std::string Drive, Item, Extra, Expected;
  };
  const Case cases[] = {
      {"", "", "", "/v1.0/me/drive/root"},
      {"", "/", "/children", "/v1.0/me/drive/root/children"},
      {"b!x", "", "/children", "/v1.0/drives/b!x/root/children"},
      {"", "01ABC", "", "/v1.0/me/drive/items/01ABC"},
      {"", "01ABC", "/children", "/v1.0/me/drive/items/01ABC%2Fchildren"},
      {"d1", "01ABC", ":/new file.txt:/content", "/v1.0/drives/d1/items/01ABC%3A%2Fnew%20file.txt%3A%2Fcontent"},
      {"", "/Docs/a.txt", "", "/v1.0/me/drive/root:/Docs/a.txt"},
      {"", "/Docs/a.txt", "/content", "/v1.0/me/drive/root:/Docs/a.txt:%2Fcontent"},
      // Every segment of a path is encoded: a "#" or "?" in a name is no fragment or query.
      {"", "/Q&A #1/50%? \xC3\xA8.txt", "/createUploadSession",
       "/v1.0/me/drive/root:/Q%26A%20%231/50%25%3F%20%C3%A8.txt:%2FcreateUploadSession"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TElOneDriveDataStorage::DriveItemComposeUrl(c.Drive, c.Item, c.Extra), c.Expected) << c.Item << c.Extra;
}

// A key gains a leading "/", a folder key loses its trailing "/", and the empty key stays empty.
TEST(OneDriveAddressTest, KeysBecomePathsBelowTheRoot) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"a.txt", "/a.txt"}, {"a/b.txt", "/a/b.txt"}, {"a/b/", "/a/b"}};
  for (const auto& [key, path] : cases) EXPECT_EQ(OneDriveService::ItemPath(key), path) << key;
}

TEST(OneDriveAddressTest, ChunkSizeAndThresholdKeepToTheServiceLimits) {
  struct Case {
    std::int64_t Set, ChunkSize;
  };
  // Sizes are whole units of 327680 bytes: 1000000 rounds down to 3 units (983040), anything below
  // one unit, zero included, rises to one, and values above 192 units (62914560), or negative
  // ones, fall to that cap.
  const Case chunks[] = {{1000000, 983040}, {100000, 327680}, {0, 327680}, {100000000, 62914560}, {-5, 62914560}};
  TElOneDriveDataStorage storage;
  EXPECT_EQ(storage.ChunkedUploadChunkSize(), 3276800);
  for (const Case& c : chunks) {
    storage.SetChunkedUploadChunkSize(c.Set);
    EXPECT_EQ(storage.ChunkedUploadChunkSize(), c.ChunkSize) << c.Set;
  }
  // The threshold is held at most 4194304, which is also the default, and a negative value becomes
  // 0.
  EXPECT_EQ(storage.ChunkedUploadThreshold(), 4194304);
  storage.SetChunkedUploadThreshold(10000000);
  EXPECT_EQ(storage.ChunkedUploadThreshold(), 4194304);
  storage.SetChunkedUploadThreshold(0);
  EXPECT_EQ(storage.ChunkedUploadThreshold(), 0);
  storage.SetChunkedUploadThreshold(-1);
  EXPECT_EQ(storage.ChunkedUploadThreshold(), 0);
}

}  // namespace
}  // namespace vandrel

// The storage object model: owning list, the read paths of the base, events and cancellation.

#include <gtest/gtest.h>

#include <functional>

#include "storage/CustomDataStorage.h"
#include "storage/HTTPSClient.h"
#include "storage/ScriptedTransport.h"
#include "storage/StormcaskError.h"

namespace vandrel {
namespace {

// The count of live CountedObjects. The list test resets it at its start, since it is a global.
int gAlive = 0;

struct CountedObject : TElCustomDataStorageObject {
  CountedObject() { ++gAlive; }
  ~CountedObject() override { --gAlive; }
};

// Remove takes an item out of the list and shifts later items down, but it does not destroy the
// item; destruction waits for Clear or the list's own destruction. Item() past the end throws
// out_of_range.
TEST(DataStorageObjectListTest, RemovedItemsStayAliveUntilClear) {
  gAlive = 0;
  {
    TElDataStorageObjectList list;
    for (const char* id : {"a", "b", "c"}) {
      auto object = std::make_unique<CountedObject>();
      object->ObjectID = id;
      list.Add(std::move(object));
    }
    // This raw pointer is taken before Remove and stays valid afterwards, because the list still
    // owns the removed object.
    TElCustomDataStorageObject* removed = list.Item(1);
    list.Remove(1);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Item(1)->ObjectID, "c");
    EXPECT_EQ(gAlive, 3);
    EXPECT_EQ(removed->ObjectID, "b");  // still a live object
    EXPECT_THROW(list.Item(2), std::out_of_range);

    list.Clear();
    EXPECT_EQ(gAlive, 0);
    EXPECT_EQ(list.Count(), 0u);

    // After Clear, newly removed items are again kept alive, and they are freed when the list is
    // destroyed.
    list.Add(std::make_unique<CountedObject>());
    list.Add(std::make_unique<CountedObject>());
    list.Remove(0);
    EXPECT_EQ(gAlive, 2);
  }
  EXPECT_EQ(gAlive, 0);  // destruction frees live and removed items
}

// The client's own error, as a service client declares it.
class ETestStorageError : public EStormcaskError {
 public:
  using EStormcaskError::EStormcaskError;
};

// A minimal client: its content read goes through the HTTPS client and a scripted transport, with
// progress counted on the target stream the way the service clients count it.
class TestStorage : public TElCustomDataStorage {
 public:
  // `wire` keeps a pointer to the transport after ownership moves into the HTTPS client, so tests
  // can still push responses and inspect requests.
  TestStorage() {
    auto transport = std::make_unique<ScriptedTransport>();
    wire = transport.get();
    http = std::make_unique<TElHTTPSClient>(std::move(transport));
  }

  // A whole-object read is delegated to the block read with both range arguments set to -1.
  void DSRawReadObject(Stream& target, DataStorageRecord* params, const TSBDataStorageProgressFunc& progress) override {
    DSRawReadBlock(target, progress, params, -1, -1);
  }

  void DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress, DataStorageRecord*, std::int64_t,
                      std::int64_t) override {
    // The operation start event fires before any request, so a cancel from OnOperationStart stops
    // the read before anything is sent.
    DoOperationStart(TSBDataStorageOperation::dsoRead);
    // Each write reports the running byte count, with ContentLength as the total. If the progress
    // function sets cancel, the client's own interruption error is thrown, and the bytes already
    // written stay in the target.
    ProgressStream counted(target, nullptr, [&](std::int64_t done) {
      bool cancel = false;
      if (progress) progress(TSBDataStorageOperation::dsoRead, http->ContentLength(), done, cancel);
      if (cancel) throw ETestStorageError("Operation interrupted by user", 129042);
    });
    // Points the HTTPS client's output at the counting stream for this one Get.
    http->OutputStream = &counted;
    const int status = http->Get("https://storage.example/object");
    http->OutputStream = nullptr;
    // A non-200 status throws with that status. The finish event fires only after success, so an
    // interrupted read never reports finishing.
    if (status != 200) throw ETestStorageError("HTTP request failed", 129029, status);
    DoOperationFinish(TSBDataStorageOperation::dsoRead);
  }

  // Counts every call. Returning false makes the external-mode read fail with "Object does not
  // exist", as the cases expect.
  bool DSGetSecMetadata(DataStorageRecord*, ByteArray& metadata) override {
    ++infoRequests;
    if (!infoReadable) return false;
    metadata = securityMetadata;
    return true;
  }

  using TElCustomDataStorage::InternalReadObject;

  std::unique_ptr<TElHTTPSClient> http;
  ScriptedTransport* wire = nullptr;
  bool infoReadable = true;
  ByteArray securityMetadata;
  int infoRequests = 0;
};

std::string Protected(std::size_t size) {
  // The case table treats this fixed six-byte prefix as the signature of a protected object.
  // resize pads it with 'p', or truncates it when size is under 6.
  std::string content = "\xFD\x20\x6E\x62\x01\x00";
  content.resize(size, 'p');
  return content;
}

// Lowercase letters a to z repeating, with nothing that could match the signature.
std::string Plain(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
  return content;
}

// Passthrough reads without looking at any information. Embedded mode fetches the content and
// inspects its start, whatever the block size. External mode asks for security metadata first and
// sends no content request when that metadata is unreadable or marks a protected object. In
// external mode only the metadata decides, which is why signature-prefixed content reads fine
// there.
TEST(InternalReadObjectTest, ReadPaths) {
  struct Case {
    const char* name;
    bool passthrough;
    bool embedded;
    bool infoReadable;
    std::string securityMetadata;
    std::string content;
    std::size_t blockSize;
    const char* error;  // expected EElDataStorageError message, or null for success
    int contentRequests;
  };
  const Case cases[] = {
      {"passthrough reads without looking", true, true, false, "meta", Protected(100), 16384, nullptr, 1},
      {"embedded: plain content in small blocks", false, true, true, "", Plain(100000), 7, nullptr, 1},
      {"embedded: exactly the look-ahead", false, true, true, "", Plain(38), 5, nullptr, 1},
      {"embedded: shorter than the look-ahead", false, true, true, "", "\xFD\x20\x6E\x62 short", 3, nullptr, 1},
      {"embedded: empty content", false, true, true, "", "", 16384, nullptr, 1},
      {"embedded: signature marks a protected object", false, true, true, "", Protected(500), 3,
       "Failed to create security handler of the needed type", 1},
      {"external: plain object", false, false, true, "", Protected(100), 16384, nullptr, 1},
      {"external: information unreadable", false, false, false, "", Plain(10), 16384, "Object does not exist", 0},
      {"external: security metadata marks a protected object", false, false, true, "kormodefsecinfo", Plain(10),
       16384, "Failed to create security handler of the needed type", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestStorage storage;
    storage.PassthroughMode = c.passthrough;
    storage.SetEmbeddedMetadataMode(c.embedded);
    storage.infoReadable = c.infoReadable;
    storage.securityMetadata = ToBytes(c.securityMetadata);
    ScriptedResponse response = ScriptedResponse::Ok(c.content);
    response.BlockSize = c.blockSize;
    storage.wire->Push(response);

    MemoryStream target;
    if (c.error) {
      try {
        storage.InternalReadObject(target, nullptr);
        ADD_FAILURE() << "no error";
      } catch (const EElDataStorageError& error) {
        EXPECT_STREQ(error.what(), c.error);
      }
      // The target is empty on every error, including the embedded case where the content was
      // fetched, so nothing reaches the target before the check.
      EXPECT_EQ(target.Size(), 0);
    } else {
      storage.InternalReadObject(target, nullptr);
      EXPECT_EQ(target.ToString(), c.content);
    }
    EXPECT_EQ(static_cast<int>(storage.wire->Requests().size()), c.contentRequests);
    // The security metadata is requested only when neither passthrough nor embedded mode is on.
    EXPECT_EQ(storage.infoRequests, c.passthrough || c.embedded ? 0 : 1);
  }
}

// OnProgress cancels once 32768 bytes are reached. With 16384-byte blocks, that gives exactly two
// reports. The client's ETestStorageError (code 129042) propagates unchanged, the target keeps the
// 32768 bytes, and the finish event does not fire.
TEST(DataStorageEventsTest, CancelInProgressStopsWithTheClientsInterruptionAndKeepsTheBytes) {
  TestStorage storage;
  const std::string content = Plain(100000);
  ScriptedResponse response = ScriptedResponse::Ok(content);
  response.BlockSize = 16384;
  storage.wire->Push(response);

  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  bool finished = false;
  storage.OnProgress = [&](TElCustomDataStorage& sender, TSBDataStorageOperation operation, std::int64_t total,
                           std::int64_t current, bool& cancel) {
    EXPECT_EQ(&sender, &storage);
    EXPECT_EQ(operation, TSBDataStorageOperation::dsoRead);
    reports.emplace_back(total, current);
    cancel = current >= 32768;
  };
  storage.OnOperationFinish = [&](TElCustomDataStorage&, TSBDataStorageOperation) { finished = true; };

  MemoryStream target;
  try {
    storage.InternalReadObject(target, nullptr);
    FAIL() << "not interrupted";
  } catch (const ETestStorageError& error) {
    EXPECT_EQ(error.ErrorCode(), 129042);
  }
  EXPECT_EQ(target.ToString(), content.substr(0, 32768));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], std::make_pair(std::int64_t(100000), std::int64_t(16384)));
  EXPECT_EQ(reports[1], std::make_pair(std::int64_t(100000), std::int64_t(32768)));
  EXPECT_FALSE(finished);

  // The client stays usable after the interruption.
  storage.OnProgress = nullptr;
  storage.wire->Push(ScriptedResponse::Ok("again"));
  MemoryStream second;
  storage.InternalReadObject(second, nullptr);
  EXPECT_EQ(second.ToString(), "again");
  EXPECT_TRUE(finished);
}

// A cancel from OnOperationStart in passthrough mode throws EElDataStorageError with the
// cancellation message, and no request reaches the transport.
TEST(DataStorageEventsTest, OperationStartCancelStopsBeforeAnyRequest) {
  TestStorage storage;
  storage.OnOperationStart = [](TElCustomDataStorage&, TSBDataStorageOperation, bool& cancel) { cancel = true; };
  storage.PassthroughMode = true;
  MemoryStream target;
  try {
    storage.InternalReadObject(target, nullptr);
    FAIL() << "not cancelled";
  } catch (const EElDataStorageError& error) {
    EXPECT_STREQ(error.what(), "Synchronous operation has been cancelled");
  }
  EXPECT_TRUE(storage.wire->Requests().empty());
}

// Every raw slot of the base class throws "Unsupported operation", and feature queries return
// false. DSReleaseObject resets the unique_ptr it is given.
TEST(DataStorageEventsTest, BaseSlotsAreUnsupported) {
  TElCustomDataStorage base;
  MemoryStream stream;
  ByteArray metadata;
  TElDataStorageObjectList list;
  std::unique_ptr<TElCustomDataStorageObject> object = std::make_unique<TElCustomDataStorageObject>();
  const std::function<void()> calls[] = {
      [&] { base.DSRawWriteObject(stream, {}, {}, nullptr); },
      [&] { base.DSRawReadObject(stream, nullptr, {}); },
      [&] { base.DSGetSecMetadata(nullptr, metadata); },
      [&] { base.DSAcquireObject(nullptr); },
      [&] { base.DSList(nullptr, list); },
      [&] { base.DSDeleteObject(object, nullptr); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "supported";
    } catch (const EElDataStorageError& error) {
      EXPECT_STREQ(error.what(), "Unsupported operation");
    }
  }
  EXPECT_FALSE(base.DSIsFeatureSupported(1));
  base.DSReleaseObject(object);
  EXPECT_EQ(object, nullptr);
}


// What the user reads of a failure: the network's trouble in plain words with the transport's
// detail, the service's answer (status, code, message) line by line, never an empty reason.
TEST(FailureReasonTest, NamesTheNetworksTroubleOrTheServicesAnswer) {
  // Transport failures are put in plain words, with the transport's detail appended. The service's
  // CRLF lines become LF, and the trailing line break is dropped. An interruption reads "Stopped",
  // and an empty what() becomes "Unknown error".
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string reason;
  };
  const Case cases[] = {
      {"unreachable host",
       [] { throw EElHTTPSConnectionShutdownError::ConnectionFailed(7, "cannot reach 127.0.0.1:1: connection refused"); },
       "The server could not be reached: cannot reach 127.0.0.1:1: connection refused"},
      {"connection lost", [] { throw EElHTTPSConnectionShutdownError::ConnectionLost(56); },
       "The connection to the server was lost"},
      {"refused by the service",
       [] {
         throw EElDataStorageError("HTTP request failed with code 403 (Forbidden)\r\nError code: AccessDenied\r\n"
                                   "Message: Access Denied\r\n",
                                   DataStorageErrorCodes::HTTPRequestFailed, 403);
       },
       "HTTP request failed with code 403 (Forbidden)\nError code: AccessDenied\nMessage: Access Denied"},
      {"stopped", [] { throw EElDataStorageError(DataStorageMessages::Interrupted, DataStorageErrorCodes::Interrupted); },
       "Stopped"},
      {"no text", [] { throw std::runtime_error(""); }, "Unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(FailureReason(e), c.reason);
    }
  }
}

}  // namespace
}  // namespace vandrel

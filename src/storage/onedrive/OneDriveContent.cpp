// The content half of the OneDrive client: single-request uploads, upload sessions on the
// chunked-upload driver (resumed from the service's "nextExpectedRanges", deleted when they fail
// or are stopped), and reads from the download address the service hands out.

#include <charconv>
#include <limits>

#include "storage/ChunkedUpload.h"
#include "storage/StorageLog.h"
#include "storage/onedrive/OneDriveDataStorage.h"

namespace vandrel {
namespace {

// The handed-out addresses carry their secret in the path: logs name them by what they are.
constexpr const char* kSessionLogName = "the upload session";

// Wraps a message and code in the OneDrive storage error. Marked noreturn so callers can end a
// path with it.
[[noreturn]] void Raise(const char* message, int code) { throw EElOneDriveDataStorageError(message, code); }

// The error raised when a progress callback asks to stop, used by single-request uploads, reads
// and session uploads.
[[noreturn]] void RaiseInterrupted() {
  throw EElOneDriveDataStorageError(DataStorageMessages::Interrupted, OneDriveErrorCodes::Interrupted);
}

// The smallest start of "nextExpectedRanges" ("26-", "26-99"); none when no entry gives one.
std::optional<std::int64_t> SmallestExpectedStart(const nlohmann::json& answer) {
  // Entries that are not strings, have no dash, start with a dash, or hold anything but a number
  // before the dash are skipped. For ["77-", "26-99"] the result is 26.
  std::optional<std::int64_t> smallest;
  // find is called only on an object. For any other JSON, end() stands in, so the test below
  // returns the empty result.
  const auto ranges = answer.is_object() ? answer.find("nextExpectedRanges") : answer.end();
  if (!answer.is_object() || ranges == answer.end() || !ranges->is_array()) return smallest;
  for (const nlohmann::json& range : *ranges) {
    if (!range.is_string()) continue;
    const std::string text = range.get<std::string>();
    const auto dash = text.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    std::int64_t start = 0;
    // from_chars must consume everything before the dash. "2x-" parses the 2 but stops at the x,
    // so the entry is skipped.
    const auto [end, error] = std::from_chars(text.data(), text.data() + dash, start);
    if (error != std::errc() || end != text.data() + dash) continue;
    if (!smallest || start < *smallest) smallest = start;
  }
  return smallest;
}

// Returns true for a non-empty array even when no entry parses. This lets ResumeUpload tell a
// session with no ranges from one whose ranges cannot be read.
bool HasExpectedRanges(const nlohmann::json& answer) {
  if (!answer.is_object()) return false;
  const auto ranges = answer.find("nextExpectedRanges");
  return ranges != answer.end() && ranges->is_array() && !ranges->empty();
}

// Returns -1 when the header is empty or not wholly decimal. "123" gives 123 and "12a" gives -1.
std::int64_t ContentLengthOf(const PipelineAnswer& answer) {
  const std::string text = answer.Header("Content-Length");
  std::int64_t length = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() ? length : -1;
}

}  // namespace

// The two addresses a write may use: the content of the item (a single PUT) and the request that
// opens an upload session for it.
struct TElOneDriveDataStorage::UploadAddresses {
  std::string Content;
  std::string CreateSession;
};

// One upload session as the chunked-upload driver drives it. Fragments go to the session's
// address without the bearer token; the last one commits the content on the service.
class TElOneDriveDataStorage::UploadSession final : public ChunkedUploadSession {
 public:
  // The record is held by reference, and its FUploadSessionUrl is read and written here, so it
  // must outlive the upload. createAddress is used only when no held session can be taken up.
  UploadSession(TElOneDriveDataStorage& client, TElOneDriveFile& record, std::string createAddress)
      : client_(client), record_(record), createAddress_(std::move(createAddress)) {}

  // Every fragment has the client's chunk size, which SetChunkedUploadChunkSize keeps a whole
  // number of kChunkUnit and no larger than kMaxChunkSize.
  ChunkSizeRule ChunkSizes() const override {
    return ChunkSizeRule::Fixed(client_.chunkSize_, kChunkUnit, kMaxChunkSize);
  }

  // Returns the offset the upload continues from: the service's held position when the record's
  // session can be taken up, and 0 after opening a new session.
  std::int64_t Begin(std::int64_t total) override {
    // The service wants the whole size in every fragment's range.
    if (total < 0) Raise(OneDriveMessages::BadParameters, OneDriveErrorCodes::BadParameters);
    total_ = total;
    if (!record_.FUploadSessionUrl.empty()) {
      // ResumeUpload clears the address when the session is gone or was cancelled. The second test
      // therefore chooses between taking up the old session and opening a new one.
      const std::int64_t held = client_.ResumeUpload(record_);
      if (!record_.FUploadSessionUrl.empty()) return held;
    }
    // Stored on the record, where PutChunk, Confirmed and CancelUpload read it.
    record_.FUploadSessionUrl = client_.CreateUploadSession(createAddress_);
    return 0;
  }

  std::int64_t PutChunk(UploadChunk& chunk, const ChunkPlace& place) override {
    const std::int64_t end = place.Offset + place.Length;
    PipelineRequest put;
    put.Method = "PUT";
    put.Url = record_.FUploadSessionUrl;
    put.LogName = kSessionLogName;
    // The closing index is inclusive, hence end - 1. With Offset 320, Length 320 and total 1000
    // the header is "bytes 320-639/1000".
    put.Headers.push_back("Content-Range: bytes " + std::to_string(place.Offset) + "-" + std::to_string(end - 1) +
                          "/" + std::to_string(total_));
    put.ContentType = "application/octet-stream";
    put.Body = &chunk;
    put.BodyLength = place.Length;
    // A fragment names its range: sent again, the service either takes it or says it has it.
    put.Idempotent = true;
    // Sent through the pipeline for handed-out addresses, whose classifier retries throttling and
    // transient statuses.
    const PipelineResult result = client_.HandedOut().Send(put);
    const int status = result.Answer.Status;
    // Parsed without exceptions. A body that is not JSON becomes a discarded value, which fails
    // is_object and gives no expected start.
    const nlohmann::json answer = nlohmann::json::parse(result.Answer.Body, nullptr, false);
    // 200 or 201 means this fragment completed the item. The item resource is kept for Finish,
    // which loads it into the record.
    if (status == 200 || status == 201) {
      if (!answer.is_object()) Raise(OneDriveMessages::InvalidResponse, OneDriveErrorCodes::InvalidResponse);
      committed_ = answer;
      return end;
    }
    if (status == 202) {
      // A 202 asks for more. A next start is used only when it moves forward within this fragment:
      // Offset 0, end 320 and ranges ["300-"] return 300. Anything else counts as the whole
      // fragment taken and returns 320.
      const auto next = SmallestExpectedStart(answer);
      return next && *next > place.Offset && *next <= end ? *next : end;
    }
    if (status == 416) {
      // The fragment was taken before its answer was lost: the service says where it stands.
      const auto next = client_.QueryUploadSession(record_.FUploadSessionUrl);
      if (next && *next > place.Offset && *next <= end) return *next;
    }
    // Reached for any other status, and for a 416 whose answer gives no start within the fragment.
    // The error carries the fragment's offset and the status.
    throw ChunkUploadFailedError(place.Offset, status);
  }

  void Finish(std::int64_t) override {
    // Cleared before the commit check, so the record holds no session even when the final answer
    // was missing and this raises.
    record_.FUploadSessionUrl.clear();
    if (!committed_) Raise(OneDriveMessages::EmptyResponse, OneDriveErrorCodes::InvalidResponse);
    record_.Load(*committed_, true);
  }

  void Abort() override {
    try {
      // CancelUpload clears the record's address once the DELETE gets any answer.
      client_.CancelUpload(record_);
    } catch (const std::exception& error) {
      // The record keeps the session: a later write to it takes it up or drops it.
      StorageLog()->warn("An upload session was not deleted: {}", error.what());
    }
  }

  bool CanResume() const override { return true; }
  std::int64_t Confirmed() override {
    // Returns -1 when the service names no expected start. An unsuccessful answer raises inside
    // QueryUploadSession.
    return client_.QueryUploadSession(record_.FUploadSessionUrl).value_or(-1);
  }

  [[noreturn]] void RaiseFault(ChunkedUploadFault fault, const std::string& detail) override {
    // A stop asked for by the caller becomes the OneDrive interrupted error. Other faults go to
    // the driver's default handling.
    if (fault == ChunkedUploadFault::Interrupted) RaiseInterrupted();
    ChunkedUploadSession::RaiseFault(fault, detail);
  }

 private:
  TElOneDriveDataStorage& client_;
  TElOneDriveFile& record_;
  std::string createAddress_;
  std::int64_t total_ = -1;
  std::optional<nlohmann::json> committed_;
};

// The "replace" conflict rule lets the session overwrite an existing item of the same name. at()
// throws when "uploadUrl" is missing, and the address must pass the https check before it is
// stored.
std::string TElOneDriveDataStorage::CreateUploadSession(const std::string& address) {
  // The name's content is replaced only when the session's last fragment arrives.
  const nlohmann::json answer =
      Perform("POST", address, nlohmann::json{{"item", {{"@microsoft.graph.conflictBehavior", "replace"}}}});
  const std::string url = answer.at("uploadUrl").get<std::string>();
  CheckHandedOutAddress(url);
  return url;
}

// Unlike ResumeUpload, an unsuccessful answer raises here, after keeping the error document. A
// successful body gives its smallest expected start, or none.
std::optional<std::int64_t> TElOneDriveDataStorage::QueryUploadSession(const std::string& sessionUrl) {
  PipelineRequest get;
  get.Url = sessionUrl;
  get.LogName = kSessionLogName;
  const PipelineResult result = HandedOut().Send(get);
  if (!result.Succeeded()) {
    lastErrorDocument_ = nlohmann::json::parse(result.Answer.Body, nullptr, false);
    throw EElOneDriveServerError::FromDocument(OneDriveErrorCodes::InvalidResponse, result.Answer.Status,
                                               *lastErrorDocument_);
  }
  return SmallestExpectedStart(nlohmann::json::parse(result.Answer.Body, nullptr, false));
}

// The possible outcomes: any unsuccessful answer clears the address and returns 0. No expected
// ranges returns 0 and keeps the session. Readable ranges return their smallest start. Unreadable
// ranges cancel the session, which clears the address, and return 0.
std::int64_t TElOneDriveDataStorage::ResumeUpload(TElOneDriveFile& record) {
  PipelineRequest get;
  get.Url = record.FUploadSessionUrl;
  get.LogName = kSessionLogName;
  const PipelineResult result = HandedOut().Send(get);
  if (!result.Succeeded()) {
    record.FUploadSessionUrl.clear();
    return 0;
  }
  const nlohmann::json answer = nlohmann::json::parse(result.Answer.Body, nullptr, false);
  if (!HasExpectedRanges(answer)) return 0;
  if (const auto start = SmallestExpectedStart(answer)) return *start;
  CancelUpload(record);
  return 0;
}

void TElOneDriveDataStorage::CancelUpload(TElOneDriveFile& record) {
  // Returns at once when no session is held, so a second call sends nothing.
  if (record.FUploadSessionUrl.empty()) return;
  PipelineRequest remove;
  remove.Method = "DELETE";
  remove.Url = record.FUploadSessionUrl;
  remove.LogName = kSessionLogName;
  // An answer of any status ends the session for this record; a request that reached no one
  // leaves it for a later write.
  HandedOut().Send(remove);
  record.FUploadSessionUrl.clear();
}

void TElOneDriveDataStorage::FullUpload(TElOneDriveFile& record, const std::string& address, Stream& source,
                                        std::int64_t size, const TSBDataStorageProgressFunc& progress) {
  // Progress is reported as the request reads the body. min keeps the reported count at no more
  // than size. A cancel raises the interrupted error in the middle of the request.
  ProgressStream counted(
      source,
      [&](std::int64_t done) {
        if (!progress) return;
        bool cancel = false;
        progress(TSBDataStorageOperation::dsoWrite, size, std::min(done, size), cancel);
        if (cancel) RaiseInterrupted();
      },
      nullptr);
  JsonRestCall& api = Api();
  RenewWhenDue();
  PipelineRequest put;
  put.Method = "PUT";
  // This request bypasses JsonRestCall::Call, so the relative address is joined to the Graph base
  // here.
  put.Url = api.BaseAddress() + address;
  put.ContentType = "application/octet-stream";
  put.Body = &counted;
  put.BodyLength = size;
  put.Headers.push_back("Accept: application/json");
  // Cleared so that RaiseFrom cannot report an error document left from an earlier call.
  lastErrorDocument_.reset();
  const PipelineResult result = api.Pipeline().Send(put);
  if (!result.Succeeded()) {
    // With "PUT", RaiseFrom raises the service's error when an "error" object was decoded, and an
    // invalid-response error with the status otherwise.
    RaiseFrom("PUT", EJsonServiceError(result.Error.Message, JsonRestErrorCodes::RequestFailed, result.Answer.Status,
                                       result.Error));
  }
  const nlohmann::json answer = nlohmann::json::parse(result.Answer.Body, nullptr, false);
  if (!answer.is_object()) Raise(OneDriveMessages::InvalidResponse, OneDriveErrorCodes::InvalidResponse);
  record.Load(answer, true);
  // The content is on the service: a stop asked for now changes nothing any more.
  if (progress) {
    bool ignored = false;
    progress(TSBDataStorageOperation::dsoWrite, size, size, ignored);
  }
}

void TElOneDriveDataStorage::WriteContent(TElOneDriveFile& record, const UploadAddresses& upload, Stream& source,
                                          const TSBDataStorageProgressFunc& progress) {
  std::int64_t size = -1;
  try {
    const std::int64_t whole = source.Size();
    // size is the bytes left from the current position, never below 0. Size 1000 at Position 200
    // gives 800. An unknown size, or a Size() that throws, leaves -1.
    if (whole >= 0) size = std::max<std::int64_t>(0, whole - source.Position());
  } catch (const EStreamError&) {
    size = -1;
  }
  DoOperationStart(TSBDataStorageOperation::dsoWrite);
  // A session held on the record is always continued. Otherwise a known size up to threshold_ goes
  // as one PUT. With threshold_ 1000, 800 bytes take one PUT, while 1001 bytes or an unknown size
  // open a session.
  if (record.FUploadSessionUrl.empty() && size >= 0 && size <= threshold_) {
    FullUpload(record, upload.Content, source, size, progress);
  } else {
    UploadSession session(*this, record, upload.CreateSession);
    RunChunkedUpload(session, source, [&](std::int64_t total, std::int64_t current, bool& cancel) {
      // The driver's cancel flag is passed straight to the caller's callback.
      if (progress) progress(TSBDataStorageOperation::dsoWrite, total, current, cancel);
    });
  }
  DoOperationFinish(TSBDataStorageOperation::dsoWrite);
}

void TElOneDriveDataStorage::Write(TElOneDriveFile& record, Stream& source, const TSBDataStorageProgressFunc& progress) {
  UploadAddresses upload;
  // The single PUT addresses the existing item by id. The session is opened through the parent id
  // and the item's name instead.
  upload.Content = DriveItemComposeUrl(DriveOf(record.DriveId), record.id(),
                                      "/content");
  upload.CreateSession = DriveItemComposeUrl(DriveOf(record.DriveId),
                                            record.ParentID, ":/" + record.name + ":/createUploadSession");
  WriteContent(record, upload, source, progress);
}

std::unique_ptr<TElOneDriveFile> TElOneDriveDataStorage::Upload(const std::string& driveId, const std::string& item,
                                                               Stream& source,
                                                               const TSBDataStorageProgressFunc& progress) {
  // The item must be a path below the drive root, such as "/a/b.txt". An empty item, "/" and ids
  // are refused because both addresses are built from the path.
  if (item.empty() || item.front() != '/' || item == "/")
    Raise(OneDriveMessages::BadParameters, OneDriveErrorCodes::BadParameters);
  const std::string drive = DriveOf(driveId);
  UploadAddresses upload;
  upload.Content = DriveItemComposeUrl(drive, item, "/content");
  upload.CreateSession = DriveItemComposeUrl(drive, item, "/createUploadSession");
  auto record = std::make_unique<TElOneDriveFile>(this);
  record->DriveId = driveId;
  // The record learns its id from the answer that commits the content.
  record->ObjectID.clear();
  WriteContent(*record, upload, source, progress);
  return record;
}

void TElOneDriveDataStorage::DSRawWriteObject(Stream& source, const ByteArray& securityMetadata,
                                              const TSBDataStorageProgressFunc& progress, DataStorageRecord* params) {
  // Any security metadata is refused before anything is sent.
  if (!securityMetadata.empty()) Raise(OneDriveMessages::BadParameters, OneDriveErrorCodes::BadParameters);
  // Create params always upload in one PUT under the parent's id and name, never through a
  // session. The size is the bytes left in source, floored at 0.
  if (auto* create = dynamic_cast<TElOneDriveCreateParams*>(params)) {
    const std::string drive = DriveOf(create->DriveId);
    auto record = std::make_unique<TElOneDriveFile>(this);
    FullUpload(*record, DriveItemComposeUrl(drive, create->ItemId, ":/" + create->Name + ":/content"), source,
               std::max<std::int64_t>(0, source.Size() - source.Position()), progress);
    // Without ReturnObject the loaded record is dropped.
    if (create->ReturnObject) create->Created = std::move(record);
    return;
  }
  auto* file = dynamic_cast<TElOneDriveFile*>(params);
  // Other params must be an existing file. Another OneDrive item, such as a folder, raises
  // wrong-object-type; anything else raises bad-parameters.
  if (!file) {
    if (dynamic_cast<TElOneDriveDataStorageObject*>(params))
      Raise(OneDriveMessages::WrongObjectType, OneDriveErrorCodes::WrongObjectType);
    Raise(OneDriveMessages::BadParameters, OneDriveErrorCodes::BadParameters);
  }
  Write(*file, source, progress);
}

// --- Reading

std::int64_t TElOneDriveDataStorage::ReadBlock(TElOneDriveFile& record, Stream& target, std::int64_t offset,
                                               std::int64_t length, const TSBDataStorageProgressFunc& progress) {
  // Reset first, so a read that returns early or fails leaves -1 instead of the previous read's
  // Content-Length.
  lastReadLength_ = -1;
  if (length == 0) return 0;
  // Called so that api_ exists: CheckHandedOutAddress reads it to allow a local http base.
  HandedOut();
  RenewWhenDue();
  CheckHandedOutAddress(record.downloadUrl);
  PipelineRequest get;
  get.Url = record.downloadUrl;
  get.LogName = "the download address of " + record.name;
  // Offset and length both -1 mean the whole item with no Range header. Offset 100 and length 50
  // ask for bytes=100-149, and offset 100 with length -1 asks for bytes=100- to the end. A
  // negative offset starts at 0.
  if (offset != -1 || length != -1) {
    const std::int64_t from = std::max<std::int64_t>(0, offset);
    get.Headers.push_back("Range: bytes=" + std::to_string(from) + "-" +
                          (length > 0 ? std::to_string(from + length - 1) : std::string()));
  }
  // The progress total is the requested length, the record's size for a whole read, or -1 for a
  // read to the end.
  const std::int64_t total = length > 0 ? length : (offset == -1 && length == -1 ? record.size : -1);
  const std::int64_t targetStart = target.Position();
  ProgressStream counted(target, nullptr, [&](std::int64_t done) {
    if (!progress) return;
    bool cancel = false;
    progress(TSBDataStorageOperation::dsoRead, total, done, cancel);
    if (cancel) RaiseInterrupted();
  });
  get.Output = &counted;
  if (progress) DoOperationStart(TSBDataStorageOperation::dsoRead);
  const PipelineResult result = HandedOut().Send(get);
  const int status = result.Answer.Status;
  if (status != 200 && status != 206)
    throw EElOneDriveDataStorageError(RequestFailedMessage(status, result.Answer.Reason),
                                      OneDriveErrorCodes::HTTPRequestFailed, status);
  lastReadLength_ = ContentLengthOf(result.Answer);
  // The bytes read are measured by the change in the target's position.
  const std::int64_t read = target.Position() - targetStart;
  if (progress) {
    if (read == 0) {
      bool ignored = false;
      // An empty body still gets one report of 0 of 0 before the operation finishes.
      progress(TSBDataStorageOperation::dsoRead, 0, 0, ignored);
    }
    DoOperationFinish(TSBDataStorageOperation::dsoRead);
  }
  return read;
}

void TElOneDriveDataStorage::ReadObject(TElOneDriveFile& record, Stream& target) {
  // With -1 and -1 the whole item is read without a Range header.
  ReadBlock(record, target, -1, -1, ProgressFunc());
}

void TElOneDriveDataStorage::DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress,
                                            DataStorageRecord* params, std::int64_t offset, std::int64_t length) {
  auto* file = dynamic_cast<TElOneDriveFile*>(params);
  // Only files can be read. Any other record raises bad-parameters.
  if (!file) Raise(OneDriveMessages::BadParameters, OneDriveErrorCodes::BadParameters);
  ReadBlock(*file, target, offset, length, progress);
}

void TElOneDriveDataStorage::DSRawReadObject(Stream& target, DataStorageRecord* params,
                                             const TSBDataStorageProgressFunc& progress) {
  DSRawReadBlock(target, progress, params, -1, -1);
}

}  // namespace vandrel

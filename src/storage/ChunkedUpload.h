#pragma once
// One driver for every upload that goes in chunks: S3 multipart uploads and the upload sessions
// of the services that have them. A service supplies a small session (open, put one chunk at an
// offset, finish with the total, abort) and its rule for chunk sizes; the driver cuts the source,
// reports progress, aborts the session on any failure or cancel, goes on from the offset the
// service confirms where the session can tell it, and finishes only once the service confirmed
// exactly the bytes the source held when the upload began.
//
// The content is the source from its position to its end. A source that can seek and tell its
// size is sent window by window from where it lies; any other source goes through a temporary
// file one chunk at a time. Memory holds one block either way.

#include <cstdint>
#include <functional>
#include <string>

#include "storage/CloudService.h"
#include "storage/Stream.h"

namespace vandrel {

// How a service cuts content into chunks.
struct ChunkSizeRule {
  // Every chunk but the last is a whole multiple of this.
  std::int64_t Alignment = 1;
  // The wished size of chunk `index` (from 0) of content of `total` bytes (-1: unknown).
  std::function<std::int64_t(std::int64_t index, std::int64_t total)> Size;

  // The same size for every chunk: `preferred`, at most `maximum` (0: no limit), rounded down to
  // a multiple of `alignment`.
  static ChunkSizeRule Fixed(std::int64_t preferred, std::int64_t alignment = 1, std::int64_t maximum = 0);
  // The size the driver uses for chunk `index`: Size rounded down to a multiple of Alignment,
  // never less than one Alignment.
  std::int64_t For(std::int64_t index, std::int64_t total) const;
};

// Where a chunk lies in the content.
struct ChunkPlace {
  std::int64_t Index = 0;   // chunks put before this one in this upload (a resent rest counts anew)
  std::int64_t Offset = 0;  // of the chunk's first byte in the content
  std::int64_t Length = 0;  // bytes in the chunk
  std::int64_t Total = -1;  // the content's whole size; -1 while the source has not shown its end
  bool Last = false;        // nothing follows once the service took this chunk whole
};

// One chunk as a session receives it: the bytes of its place, positioned at 0, to be read to the
// end to send them (as often as a repeat needs; each read counts as progress). A first pass that
// does not send, such as a digest, reads Unsent() instead, so the progress shown is the sending.
class UploadChunk : public Stream {
 public:
  virtual Stream& Unsent() = 0;
};

enum class ChunkedUploadFault {
  Interrupted,    // the progress callback asked to stop
  SourceChanged,  // the source held other bytes than when the upload began
  Unconfirmed,    // the service confirmed an offset outside the chunk it was sent
};

class ChunkedUploadSession {
 public:
  virtual ~ChunkedUploadSession() = default;

  virtual ChunkSizeRule ChunkSizes() const = 0;
  // Opens the session for content of `total` bytes (-1: unknown), or takes up one already open;
  // returns how many leading bytes of the content the service already holds (0: a new session).
  virtual std::int64_t Begin(std::int64_t total) = 0;
  // Sends one chunk; returns the offset the service expects next: the chunk's end when it took
  // it whole, less when it confirmed part of it (the driver then sends the rest again).
  virtual std::int64_t PutChunk(UploadChunk& chunk, const ChunkPlace& place) = 0;
  // Commits content of `total` bytes, every one of them confirmed.
  virtual void Finish(std::int64_t total) = 0;
  // Drops the session and what the service holds of it. Should not throw: the caller is to hear of
  // the failure that led here, so a failed abort is logged and swallowed.
  virtual void Abort() = 0;

  // A session that can ask the service how many leading bytes it holds: after a chunk was lost
  // with its connection, the driver asks and goes on from there when that gained something.
  virtual bool CanResume() const { return false; }
  virtual std::int64_t Confirmed() { return 0; }

  // Raises this service's error for a fault the driver found; `detail` says what in plain words.
  // By default EElDataStorageError: "Operation interrupted by user" (129042) for Interrupted,
  // "Stream object is bad" or "Internal error" with the detail for the others.
  [[noreturn]] virtual void RaiseFault(ChunkedUploadFault fault, const std::string& detail);
};

// Uploads `source` from its position to its end through `session` and returns the bytes
// uploaded. `progress` hears (total or -1, bytes taken so far) before every block; cancel there
// stops the upload with the Interrupted fault. The last report (total, total) comes after Finish.
std::int64_t RunChunkedUpload(ChunkedUploadSession& session, Stream& source, const TransferProgressFunc& progress);

}  // namespace vandrel

#include "storage/ChunkedUpload.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "storage/SpoolFile.h"
#include "storage/StorageLog.h"
#include "storage/StormcaskError.h"

namespace vandrel {
namespace {

constexpr std::size_t kBlockSize = 65536;
constexpr int kInterruptedCode = 129042;

[[noreturn]] void Fail(ChunkedUploadSession& session, ChunkedUploadFault fault, const std::string& detail) {
  session.RaiseFault(fault, detail);
  // A session's RaiseFault that returned would leave the upload going on as if nothing happened.
  session.ChunkedUploadSession::RaiseFault(fault, detail);
}

std::string SourceChangedDetail(std::int64_t held, std::int64_t now) {
  return "the source held " + std::to_string(held) + " bytes when the upload began and " +
         (now < 0 ? std::string("no longer tells its size") : std::to_string(now) + " before it was finished");
}

// A window of a seekable stream that finds the source ending before the window does (the source
// shrank) and reports progress before every block when given a reporter.
class CheckedWindow final : public Stream {
 public:
  using Reporter = std::function<void(std::int64_t position)>;
  CheckedWindow(ChunkedUploadSession& session, Stream& inner, std::int64_t offset, std::int64_t length,
                std::int64_t contentOffset, Reporter report)
      : session_(session), range_(inner, offset, length), contentOffset_(contentOffset), report_(std::move(report)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    const std::int64_t at = range_.Position();
    if (report_) report_(at);
    const std::size_t got = range_.Read(buffer, count);
    if (got == 0 && count > 0 && at < range_.Size())
      Fail(session_, ChunkedUploadFault::SourceChanged,
           "the source ended at byte " + std::to_string(contentOffset_ + at) + " of the content");
    return got;
  }
  std::size_t Write(const void*, std::size_t) override { throw EStreamError("An upload chunk is read only"); }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override { return range_.Seek(offset, origin); }
  std::int64_t Size() override { return range_.Size(); }

 private:
  ChunkedUploadSession& session_;
  RangeStream range_;
  std::int64_t contentOffset_;
  Reporter report_;
};

class WindowChunk final : public UploadChunk {
 public:
  WindowChunk(ChunkedUploadSession& session, Stream& inner, std::int64_t offset, std::int64_t length,
              std::int64_t contentOffset, CheckedWindow::Reporter report)
      : sending_(session, inner, offset, length, contentOffset, std::move(report)),
        unsent_(session, inner, offset, length, contentOffset, nullptr) {}

  std::size_t Read(void* buffer, std::size_t count) override { return sending_.Read(buffer, count); }
  std::size_t Write(const void* buffer, std::size_t count) override { return sending_.Write(buffer, count); }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override { return sending_.Seek(offset, origin); }
  std::int64_t Size() override { return sending_.Size(); }
  Stream& Unsent() override { return unsent_; }

 private:
  CheckedWindow sending_;
  CheckedWindow unsent_;
};

// Aborts the session unless the upload was finished; the failure that led here is the one the
// caller hears, whatever the abort does.
class AbortGuard {
 public:
  explicit AbortGuard(ChunkedUploadSession& session) : session_(session) {}
  ~AbortGuard() {
    if (!armed_) return;
    try {
      session_.Abort();
    } catch (const std::exception& error) {
      StorageLog()->warn("A chunked upload was not aborted: {}", error.what());
    } catch (...) {
      StorageLog()->warn("A chunked upload was not aborted");
    }
  }
  AbortGuard(const AbortGuard&) = delete;
  AbortGuard& operator=(const AbortGuard&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  ChunkedUploadSession& session_;
  bool armed_ = true;
};

class ChunkedUploadRun {
 public:
  ChunkedUploadRun(ChunkedUploadSession& session, Stream& source, const TransferProgressFunc& progress)
      : session_(session), source_(source), progress_(progress), rule_(session.ChunkSizes()) {}

  std::int64_t Run() {
    MeasureSource();
    const std::int64_t held = session_.Begin(total_);
    AbortGuard guard(session_);
    if (held < 0 || (total_ >= 0 && held > total_))
      Fail(session_, ChunkedUploadFault::Unconfirmed,
           "the service holds " + std::to_string(held) + " bytes of an upload of " + std::to_string(total_));
    SkipTo(held);

    for (std::int64_t index = 0;; ++index) {
      if (end_ >= 0 && offset_ == end_ && (index > 0 || offset_ > 0)) break;
      if (!PutNext(index)) break;
    }
    // Every byte the source held when the upload began was confirmed; one that holds another
    // count now was changed while it was read.
    if (direct_) {
      const std::int64_t now = SourceSize();
      if (now != start_ + total_)
        Fail(session_, ChunkedUploadFault::SourceChanged, SourceChangedDetail(total_, now < 0 ? -1 : now - start_));
    }
    session_.Finish(offset_);
    guard.Dismiss();
    // The upload is done: a cancel asked for now changes nothing any more.
    if (progress_) {
      bool ignored = false;
      progress_(offset_, offset_, ignored);
    }
    return offset_;
  }

 private:
  std::int64_t SourceSize() {
    try {
      return source_.Size();
    } catch (const EStreamError&) {
      return -1;
    }
  }

  // A source that tells its size and can seek is sent from where it lies; any other is spooled.
  void MeasureSource() {
    try {
      const std::int64_t size = source_.Size();
      if (size >= 0) {
        start_ = source_.Position();
        total_ = std::max<std::int64_t>(0, size - start_);
        direct_ = true;
      }
    } catch (const EStreamError&) {
      direct_ = false;
    }
    if (!direct_) total_ = -1;
    end_ = total_;
  }

  void Report(std::int64_t current) {
    if (!progress_) return;
    bool cancel = false;
    progress_(total_, current, cancel);
    if (cancel) Fail(session_, ChunkedUploadFault::Interrupted, {});
  }

  // Moves past the bytes the service already holds.
  void SkipTo(std::int64_t held) {
    offset_ = held;
    if (held == 0 || direct_) return;
    std::vector<char> block(kBlockSize);
    for (std::int64_t skipped = 0; skipped < held;) {
      const std::size_t got =
          source_.Read(block.data(), static_cast<std::size_t>(std::min<std::int64_t>(block.size(), held - skipped)));
      if (got == 0)
        Fail(session_, ChunkedUploadFault::SourceChanged,
             "the source ended at byte " + std::to_string(skipped) + ", before the " + std::to_string(held) +
                 " bytes the service already holds");
      skipped += static_cast<std::int64_t>(got);
    }
  }

  // Copies up to `want` bytes of the source into the spool, reporting progress before each block.
  std::int64_t Spool(std::int64_t want) {
    if (!spool_) spool_ = std::make_unique<SpoolFile>();
    Stream& file = spool_->Stream();
    file.SetPosition(0);
    file.SetSize(0);
    std::vector<char> block(kBlockSize);
    std::int64_t length = 0;
    while (length < want) {
      Report(offset_ + length);
      const std::size_t got =
          source_.Read(block.data(), static_cast<std::size_t>(std::min<std::int64_t>(block.size(), want - length)));
      if (got == 0) break;
      file.WriteBuffer(block.data(), got);
      length += static_cast<std::int64_t>(got);
    }
    spoolFrom_ = offset_;
    spoolLength_ = length;
    return length;
  }

  // Sends the next chunk; false when the source showed its end with nothing left to send.
  bool PutNext(std::int64_t index) {
    std::int64_t want = rule_.For(index, total_);
    std::optional<WindowChunk> chunk;
    std::int64_t length = 0;
    if (direct_) {
      length = std::min(want, total_ - offset_);
      chunk.emplace(session_, source_, start_ + offset_, length, offset_,
                    [this, at = offset_](std::int64_t position) { Report(at + position); });
    } else {
      if (!spool_ || offset_ >= spoolFrom_ + spoolLength_) {
        // The service confirmed the whole spool: the next bytes come from the source.
        length = Spool(want);
        if (length < want) end_ = offset_ + length;
        if (length == 0 && (index > 0 || offset_ > 0)) return false;
      } else {
        // The rest of the spool the service did not confirm is sent again.
        length = spoolFrom_ + spoolLength_ - offset_;
      }
      chunk.emplace(session_, spool_->Stream(), offset_ - spoolFrom_, length, offset_, nullptr);
    }

    ChunkPlace place;
    place.Index = index;
    place.Offset = offset_;
    place.Length = length;
    place.Total = end_;
    place.Last = end_ >= 0 && offset_ + length == end_;
    const std::int64_t next = Put(*chunk, place);
    const bool confirmed = length == 0 ? next == offset_ : next > offset_ && next <= offset_ + length;
    if (!confirmed)
      Fail(session_, ChunkedUploadFault::Unconfirmed,
           "the service confirmed offset " + std::to_string(next) + " after the bytes " + std::to_string(offset_) +
               " to " + std::to_string(offset_ + length) + " were sent");
    offset_ = next;
    return true;
  }

  std::int64_t Put(WindowChunk& chunk, const ChunkPlace& place) {
    chunk.SetPosition(0);
    try {
      return session_.PutChunk(chunk, place);
    } catch (const EElHTTPSConnectionShutdownError& lost) {
      if (lost.ErrorCode() != HttpsErrorCodes::ConnectionLost || !session_.CanResume()) throw;
      std::int64_t confirmed = -1;
      try {
        confirmed = session_.Confirmed();
      } catch (const std::exception& error) {
        StorageLog()->debug("A chunked upload could not learn where the service stands: {}", error.what());
      }
      // Only a resume that gained something goes on; the lost connection is final otherwise.
      if (confirmed <= place.Offset || confirmed > place.Offset + place.Length) throw;
      StorageLog()->debug("A chunked upload goes on at byte {} after a lost connection", confirmed);
      return confirmed;
    }
  }

  ChunkedUploadSession& session_;
  Stream& source_;
  const TransferProgressFunc& progress_;
  const ChunkSizeRule rule_;
  bool direct_ = false;
  std::int64_t start_ = 0;   // the source's position where the content begins (direct)
  std::int64_t total_ = -1;  // the content's size as the upload began; -1 unknown
  std::int64_t end_ = -1;    // the content's size once known
  std::int64_t offset_ = 0;  // bytes the service confirmed
  std::unique_ptr<SpoolFile> spool_;
  std::int64_t spoolFrom_ = 0;
  std::int64_t spoolLength_ = 0;
};

}  // namespace

ChunkSizeRule ChunkSizeRule::Fixed(std::int64_t preferred, std::int64_t alignment, std::int64_t maximum) {
  ChunkSizeRule rule;
  rule.Alignment = std::max<std::int64_t>(1, alignment);
  const std::int64_t size = maximum > 0 ? std::min(preferred, maximum) : preferred;
  rule.Size = [size](std::int64_t, std::int64_t) { return size; };
  return rule;
}

std::int64_t ChunkSizeRule::For(std::int64_t index, std::int64_t total) const {
  const std::int64_t alignment = std::max<std::int64_t>(1, Alignment);
  const std::int64_t wished = Size ? Size(index, total) : alignment;
  return std::max(alignment, wished / alignment * alignment);
}

void ChunkedUploadSession::RaiseFault(ChunkedUploadFault fault, const std::string& detail) {
  switch (fault) {
    case ChunkedUploadFault::Interrupted:
      throw EElDataStorageError(DataStorageMessages::Interrupted, kInterruptedCode);
    case ChunkedUploadFault::SourceChanged:
      throw EElDataStorageError(WithDetail(DataStorageMessages::BadStream, detail));
    case ChunkedUploadFault::Unconfirmed:
      break;
  }
  throw EElDataStorageError(WithDetail(DataStorageMessages::InternalError, detail));
}

std::int64_t RunChunkedUpload(ChunkedUploadSession& session, Stream& source, const TransferProgressFunc& progress) {
  return ChunkedUploadRun(session, source, progress).Run();
}

}  // namespace vandrel

#pragma once
// Byte streams with a position, as the storage algorithms expect them: read and write at the
// position, seek, size. Sizes and positions are 64-bit everywhere.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "storage/ByteArray.h"

namespace vandrel {

// A stream that cannot do what was asked (file missing, short read in ReadBuffer, bad seek).
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SeekOrigin { Begin, Current, End };

class Stream {
 public:
  virtual ~Stream() = default;
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Reads up to `count` bytes at the position and advances it; 0 means the end was reached.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes `count` bytes at the position and advances it; returns the count written.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // Moves the position and returns the new one; throws EStreamError when the stream cannot seek.
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
  // The stream's length in bytes; -1 when it cannot tell.
  virtual std::int64_t Size();
  // Truncates or extends; throws EStreamError when unsupported.
  virtual void SetSize(std::int64_t size);

  std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(std::int64_t position) { Seek(position, SeekOrigin::Begin); }

  // Like Read/Write, but every byte or EStreamError.
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count);
  void WriteString(std::string_view text) { WriteBuffer(text.data(), text.size()); }

  // Copies `count` bytes (-1: up to the end of `source`) from the source's position to this one's,
  // in blocks of `blockSize`; returns the bytes copied. A positive count that the source cannot
  // supply is an EStreamError.
  std::int64_t CopyFrom(Stream& source, std::int64_t count = -1, std::size_t blockSize = 65536);
};

// A stream over a growable in-memory buffer.
class MemoryStream : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string_view content);

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;

  void Clear() { data_.clear(); position_ = 0; }
  const ByteArray& Data() const { return data_; }
  std::string ToString() const { return std::string(data_.begin(), data_.end()); }

 private:
  ByteArray data_;
  std::size_t position_ = 0;
};

// A local file, 64-bit throughout. The descriptor is closed on destruction.
class FileStream : public Stream {
 public:
  enum class Mode {
    OpenRead,       // existing file, read only
    OpenReadWrite,  // existing file, read and write, content kept
    Create,         // created or truncated, read and write
  };
  FileStream(const std::filesystem::path& path, Mode mode);
  ~FileStream() override;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;

  const std::filesystem::path& FilePath() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  // Kept here so that asking for the position costs no system call; the descriptor is ours alone.
  std::int64_t position_ = 0;
};

// A window of `length` bytes of another stream starting at `offset` of it; does not own it.
// Position 0 of the window is `offset` of the inner stream. Reads stop at the window's end;
// writes are passed through and may not go past the end.
class RangeStream : public Stream {
 public:
  RangeStream(Stream& inner, std::int64_t offset, std::int64_t length);

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return length_; }

 private:
  Stream& inner_;
  std::int64_t offset_;
  std::int64_t length_;
  std::int64_t position_ = 0;
};

// Passes reads and writes to another stream (not owned) and counts the bytes: `beforeRead` is
// called before every read with the bytes read so far, `afterWrite` after every write with the
// bytes written so far. Either may throw to stop the transfer (a client's interruption error);
// the transport hands such an exception back to the caller unchanged.
class ProgressStream : public Stream {
 public:
  using Counter = std::function<void(std::int64_t done)>;
  ProgressStream(Stream& inner, Counter beforeRead, Counter afterWrite);

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return inner_.Size(); }
  void SetSize(std::int64_t size) override { inner_.SetSize(size); }

  std::int64_t BytesRead() const { return read_; }
  std::int64_t BytesWritten() const { return written_; }

 private:
  Stream& inner_;
  Counter beforeRead_;
  Counter afterWrite_;
  std::int64_t read_ = 0;
  std::int64_t written_ = 0;
};

// Passes writes to another stream (not owned) once `open` has seen the answer they belong to:
// it runs before the first byte goes through (or from Open() when none came), may throw to keep
// every byte out of the inner stream, and returns how many bytes may pass (-1: all); bytes after
// those are taken and dropped. Moving back to the start (a repeated request) asks `open` again.
class GatedStream : public Stream {
 public:
  using Opener = std::function<std::int64_t()>;
  GatedStream(Stream& inner, Opener open);

  std::size_t Read(void*, std::size_t) override { return 0; }
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return inner_.Size(); }
  void SetSize(std::int64_t size) override { inner_.SetSize(size); }

  // Runs `open` now unless it ran for this answer already.
  void Open();
  std::int64_t BytesPassed() const { return passed_; }

 private:
  Stream& inner_;
  Opener open_;
  std::optional<std::int64_t> start_;
  bool opened_ = false;
  std::int64_t allowed_ = -1;
  std::int64_t passed_ = 0;
};

}  // namespace vandrel

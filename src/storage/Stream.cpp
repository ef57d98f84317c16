/*
 * Implements the shared stream helpers and five stream kinds: an in-memory buffer, a local file
 * descriptor, a window onto another stream, a byte-counting pass-through and a write gate.
 * ReadBuffer, WriteBuffer and CopyFrom loop over the virtual Read, Write and Seek that each class
 * supplies, and the default Size measures by seeking. RangeStream, ProgressStream and GatedStream
 * only hold a reference to their inner stream, so the inner stream must outlive them. MemoryStream
 * and RangeStream compute their positions with ResolveSeek.
 */
#include "storage/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <io.h>
// The 64-bit seek and size calls are picked on Windows so that files beyond 2 GiB can still be
// positioned and resized.
#define VANDREL_LSEEK _lseeki64
#define VANDREL_FTRUNCATE _chsize_s
#else
#include <unistd.h>
#define VANDREL_LSEEK ::lseek
#define VANDREL_FTRUNCATE ::ftruncate
#endif

namespace vandrel {

// ---- Stream -------------------------------------------------------------------------------------

std::int64_t Stream::Size() {
  // Records the position, seeks to the end to learn the length, then seeks back; any seek failure
  // gives -1 instead of an exception, so a stream that cannot seek reports an unknown size.
  try {
    const std::int64_t position = Position();
    const std::int64_t end = Seek(0, SeekOrigin::End);
    Seek(position, SeekOrigin::Begin);
    return end;
  } catch (const EStreamError&) {
    return -1;
  }
}

void Stream::SetSize(std::int64_t) { throw EStreamError("The stream cannot change its size"); }

// Read may return fewer bytes than asked, so this loops; a 0 before the buffer is full throws, and
// the bytes already read stay consumed.
void Stream::ReadBuffer(void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  while (count > 0) {
    const std::size_t got = Read(out, count);
    if (got == 0) throw EStreamError("Stream read error");
    out += got;
    count -= got;
  }
}

void Stream::WriteBuffer(const void* buffer, std::size_t count) {
  auto* in = static_cast<const char*>(buffer);
  while (count > 0) {
    const std::size_t put = Write(in, count);
    if (put == 0) throw EStreamError("Stream write error");
    in += put;
    count -= put;
  }
}

std::int64_t Stream::CopyFrom(Stream& source, std::int64_t count, std::size_t blockSize) {
  // At least one byte, so a blockSize of 0 cannot produce endless empty reads.
  std::vector<char> block(std::max<std::size_t>(blockSize, 1));
  std::int64_t copied = 0;
  while (count < 0 || copied < count) {
    std::size_t want = block.size();
    // With a count of 150000 and blocks of 65536, the reads ask for 65536, 65536 and then 18928.
    if (count >= 0) want = static_cast<std::size_t>(std::min<std::int64_t>(want, count - copied));
    const std::size_t got = source.Read(block.data(), want);
    // With a count of -1 a zero read is the normal end; with a positive count it means the source
    // ran short.
    if (got == 0) {
      if (count >= 0) throw EStreamError("Stream read error");
      break;
    }
    WriteBuffer(block.data(), got);
    copied += static_cast<std::int64_t>(got);
  }
  return copied;
}

namespace {

// For a size of 10, End with offset -3 gives 7. Targets past the end are allowed; only a result
// below 0 throws.
std::int64_t ResolveSeek(std::int64_t offset, SeekOrigin origin, std::int64_t position, std::int64_t size) {
  std::int64_t base = 0;
  switch (origin) {
    case SeekOrigin::Begin: base = 0; break;
    case SeekOrigin::Current: base = position; break;
    case SeekOrigin::End: base = size; break;
  }
  const std::int64_t target = base + offset;
  if (target < 0) throw EStreamError("Seek before the start of the stream");
  return target;
}

}  // namespace

// ---- MemoryStream -------------------------------------------------------------------------------

MemoryStream::MemoryStream(std::string_view content) : data_(content.begin(), content.end()) {}

std::size_t MemoryStream::Read(void* buffer, std::size_t count) {
  // The position can lie past the end after a seek, so both cases read nothing.
  if (position_ >= data_.size()) return 0;
  const std::size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

std::size_t MemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  // A write after a seek past the end grows the buffer to cover the gap.
  if (position_ + count > data_.size()) data_.resize(position_ + count);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
  position_ = static_cast<std::size_t>(ResolveSeek(offset, origin, static_cast<std::int64_t>(position_),
                                                   static_cast<std::int64_t>(data_.size())));
  return static_cast<std::int64_t>(position_);
}

void MemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Negative stream size");
  data_.resize(static_cast<std::size_t>(size));
  // Keeps the position inside the shrunk buffer.
  position_ = std::min(position_, data_.size());
}

// ---- FileStream ---------------------------------------------------------------------------------

FileStream::FileStream(const std::filesystem::path& path, Mode mode) : path_(path) {
  int flags = 0;
  switch (mode) {
    case Mode::OpenRead: flags = O_RDONLY; break;
    case Mode::OpenReadWrite: flags = O_RDWR; break;
    // Create truncates an existing file; the other modes need the file to exist.
    case Mode::Create: flags = O_RDWR | O_CREAT | O_TRUNC; break;
  }
#ifdef _WIN32
  flags |= O_BINARY;
  fd_ = ::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
#else
  // O_CLOEXEC keeps the descriptor out of child processes; on Windows, O_BINARY stops newline
  // translation.
  flags |= O_CLOEXEC;
  fd_ = ::open(path.c_str(), flags, 0666);
#endif
  if (fd_ < 0) {
    // errno is saved before the message is built, because the string work may change it.
    const int error = errno;
    throw EStreamError((mode == Mode::Create ? "Cannot create file \"" : "Cannot open file \"") + path.string() +
                       "\". " + std::strerror(error));
  }
}

FileStream::~FileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileStream::Read(void* buffer, std::size_t count) {
  for (;;) {
    // Each call asks for at most 1 GiB so the count fits the narrower types of the system call;
    // EINTR retries, and 0 means end of file.
    const auto got = ::read(fd_, buffer, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
    if (got >= 0) {
      position_ += got;
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) throw EStreamError("Read error on \"" + path_.string() + "\". " + std::strerror(errno));
  }
}

std::size_t FileStream::Write(const void* buffer, std::size_t count) {
  for (;;) {
    const auto put = ::write(fd_, buffer, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
    if (put >= 0) {
      position_ += put;
      return static_cast<std::size_t>(put);
    }
    if (errno != EINTR) throw EStreamError("Write error on \"" + path_.string() + "\". " + std::strerror(errno));
  }
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  // Answers Position() from the cached position_ without a system call.
  if (offset == 0 && origin == SeekOrigin::Current) return position_;
  int whence = SEEK_SET;
  if (origin == SeekOrigin::Current) whence = SEEK_CUR;
  if (origin == SeekOrigin::End) whence = SEEK_END;
  const auto result = VANDREL_LSEEK(fd_, offset, whence);
  if (result < 0) throw EStreamError("Seek error on \"" + path_.string() + "\". " + std::strerror(errno));
  position_ = static_cast<std::int64_t>(result);
  return position_;
}

// fstat reads the length without moving the position, unlike the base Size.
std::int64_t FileStream::Size() {
#ifdef _WIN32
  struct _stat64 info {};
  if (::_fstat64(fd_, &info) != 0) return -1;
#else
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return -1;
#endif
  return static_cast<std::int64_t>(info.st_size);
}

void FileStream::SetSize(std::int64_t size) {
  if (size < 0 || VANDREL_FTRUNCATE(fd_, size) != 0)
    throw EStreamError("Cannot change the size of \"" + path_.string() + "\"");
  // Only a shrink below the position moves it, to the new end; growing leaves it where it was.
  if (Position() > size) Seek(size, SeekOrigin::Begin);
}

// ---- RangeStream --------------------------------------------------------------------------------

RangeStream::RangeStream(Stream& inner, std::int64_t offset, std::int64_t length)
    : inner_(inner), offset_(offset), length_(length) {
  // The length is not checked against the inner stream, so a window may reach past its end.
  if (offset < 0 || length < 0) throw EStreamError("Bad stream range");
}

std::size_t RangeStream::Read(void* buffer, std::size_t count) {
  if (position_ >= length_) return 0;
  // With offset 100, length 50, position 40 and count 20, n is 10 and the inner stream is read
  // from 140.
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), length_ - position_));
  // Seeking on every call makes the window independent of whatever else has moved the inner
  // position.
  inner_.Seek(offset_ + position_, SeekOrigin::Begin);
  const std::size_t got = inner_.Read(buffer, n);
  position_ += static_cast<std::int64_t>(got);
  return got;
}

std::size_t RangeStream::Write(const void* buffer, std::size_t count) {
  // A write that would cross the window's end throws before any byte is written.
  if (position_ + static_cast<std::int64_t>(count) > length_) throw EStreamError("Write past the end of a stream range");
  inner_.Seek(offset_ + position_, SeekOrigin::Begin);
  const std::size_t put = inner_.Write(buffer, count);
  position_ += static_cast<std::int64_t>(put);
  return put;
}

std::int64_t RangeStream::Seek(std::int64_t offset, SeekOrigin origin) {
  // The window length serves as the size, so End counts back from the window's end.
  position_ = ResolveSeek(offset, origin, position_, length_);
  return position_;
}

// ---- ProgressStream -----------------------------------------------------------------------------

ProgressStream::ProgressStream(Stream& inner, Counter beforeRead, Counter afterWrite)
    : inner_(inner), beforeRead_(std::move(beforeRead)), afterWrite_(std::move(afterWrite)) {}

std::size_t ProgressStream::Read(void* buffer, std::size_t count) {
  // The counter sees the total before this read, so a counter that throws stops the transfer
  // before more is read.
  if (beforeRead_) beforeRead_(read_);
  const std::size_t got = inner_.Read(buffer, count);
  read_ += static_cast<std::int64_t>(got);
  return got;
}

std::size_t ProgressStream::Write(const void* buffer, std::size_t count) {
  const std::size_t put = inner_.Write(buffer, count);
  written_ += static_cast<std::int64_t>(put);
  if (afterWrite_) afterWrite_(written_);
  return put;
}

// Seeking leaves both counters as they are.
std::int64_t ProgressStream::Seek(std::int64_t offset, SeekOrigin origin) { return inner_.Seek(offset, origin); }

GatedStream::GatedStream(Stream& inner, Opener open) : inner_(inner), open_(std::move(open)) {
  // start_ stays empty when the inner stream cannot report its position.
  try {
    start_ = inner_.Position();
  } catch (const EStreamError&) {
  }
}

void GatedStream::Open() {
  if (opened_) return;
  // Without an opener every byte may pass.
  allowed_ = open_ ? open_() : -1;
  opened_ = true;
}

std::size_t GatedStream::Write(const void* buffer, std::size_t count) {
  Open();
  std::size_t pass = count;
  // With 100 allowed, 80 passed and 50 offered, 20 pass and 30 are dropped.
  if (allowed_ >= 0) pass = static_cast<std::size_t>(std::min<std::int64_t>(count, std::max<std::int64_t>(0, allowed_ - passed_)));
  if (pass > 0) {
    inner_.WriteBuffer(buffer, pass);
    passed_ += static_cast<std::int64_t>(pass);
  }
  // The full count is returned so that WriteBuffer callers do not treat the dropped bytes as a
  // failed write.
  return count;
}

std::int64_t GatedStream::Seek(std::int64_t offset, SeekOrigin origin) {
  const std::int64_t at = inner_.Seek(offset, origin);
  if (origin == SeekOrigin::Begin) {
    // The answer starts again: it is looked at afresh.
    opened_ = false;
    // With start_ at 200, seeking to 200 gives 0 passed; an unknown start always gives 0.
    passed_ = start_ ? at - *start_ : 0;
  }
  return at;
}

}  // namespace vandrel

#pragma once
// Sources for upload tests that a memory stream cannot play: one read once like a pipe, and one
// of any size that never exists in memory.

#include <algorithm>
#include <cstring>
#include <string>

#include "storage/Stream.h"

namespace vandrel::test {

// A pipe-like source: readable once, no size, no seeking.
class OneWayStream : public Stream {
 public:
  explicit OneWayStream(std::string content) : content_(std::move(content)) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    const std::size_t n = std::min(count, content_.size() - position_);
    std::memcpy(buffer, content_.data() + position_, n);
    position_ += n;
    return n;
  }
  std::size_t Write(const void*, std::size_t) override { return 0; }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { throw EStreamError("cannot seek"); }
  std::int64_t Size() override { return -1; }

 private:
  std::string content_;
  std::size_t position_ = 0;
};

// A source of `size` zero bytes.
class ZeroStream : public Stream {
 public:
  explicit ZeroStream(std::int64_t size) : size_(size) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, size_ - position_));
    std::memset(buffer, 0, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
  }
  std::size_t Write(const void*, std::size_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    position_ = (origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : size_) + offset;
    return position_;
  }
  std::int64_t Size() override { return size_; }

 private:
  std::int64_t size_;
  std::int64_t position_ = 0;
};

}  // namespace vandrel::test

#pragma once
// A download never destroys what is already on disk: the content goes to a temporary file
// beside the target, which replaces the target only when the whole object has arrived and is
// what the service said it is. A failed or stopped download leaves the old file untouched and
// removes the temporary one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vandrel {

class Stream;

class DownloadTarget {
 public:
  // `hashed`: whether the content is hashed for an MD5 check (where the service can name one).
  explicit DownloadTarget(std::filesystem::path target, bool hashed = true);
  ~DownloadTarget();
  DownloadTarget(const DownloadTarget&) = delete;
  DownloadTarget& operator=(const DownloadTarget&) = delete;

  const std::filesystem::path& TempPath() const { return temp_; }
  const std::filesystem::path& Target() const { return target_; }

  // The temporary file, created on first use; what is written through it is hashed for the
  // MD5 check of Commit, unless made without hashing (then no MD5 is checked).
  Stream& Content();

  // What the received content must match; unknown values (-1, "") are not checked.
  struct Expected {
    int64_t AnswerLength = -1;  // the length the read's answer stated
    int64_t Size = -1;          // the size the listing or the information request gave
    std::string MD5;            // lower-case hex MD5 of the content (written through Content())
  };

  // Checks what arrived and moves the temporary file into place. Throws std::runtime_error
  // naming what differs; the temporary file is then removed and the target left as it was.
  void Commit(const Expected& expected);
  void Commit(int64_t answerLength) {
    Expected expected;
    expected.AnswerLength = answerLength;
    Commit(expected);
  }

 private:
  class HashedFile;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::unique_ptr<HashedFile> content_;
  bool hashed_ = true;
  bool committed_ = false;
};

}  // namespace vandrel

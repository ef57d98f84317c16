/*
 * Writes a download into a hidden temporary file beside the target, hashing it as it arrives, and
 * renames it over the target only after Commit's checks pass. Content creates the HashedFile on
 * first use; Commit closes it, reads its MD5, checks lengths and digest, then renames. The
 * destructor removes the temporary file unless Commit got through the rename.
 */
#include "pages/transfer/DownloadTarget.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "storage/Digest.h"
#include "storage/Stream.h"

namespace vandrel {
namespace {

std::string randomSuffix() {
  // One generator per thread, seeded once, so parallel downloads never share its state.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  // Eight base-36 characters keep temporary names of the same target apart, as in
  // ".report.pdf.k3x9a0qz.partial".
  for (int i = 0; i < 8; ++i) s += digits[rng() % 36];
  return s;
}

}  // namespace

class DownloadTarget::HashedFile : public Stream {
 public:
  HashedFile(const std::filesystem::path& path, bool hashed)
      : file_(path, FileStream::Mode::Create), wanted_(hashed), hashed_(hashed) {}
  std::size_t Read(void* buffer, std::size_t count) override { return file_.Read(buffer, count); }
  std::size_t Write(const void* buffer, std::size_t count) override {
    // The content arrives in order; a rewrite from another position would make the digest wrong.
    if (file_.Position() != written_) throw EStreamError("download content written out of order");
    const std::size_t done = file_.Write(buffer, count);
    if (hashed_) md5_.Update(buffer, done);
    written_ += static_cast<std::int64_t>(done);
    return done;
  }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override { return file_.Seek(offset, origin); }
  std::int64_t Size() override { return file_.Size(); }
  // A repeated request cuts what the failed attempt wrote. Cut to the start, the digest starts
  // over; cut anywhere else it can no longer be known, and the length checks alone remain.
  void SetSize(std::int64_t size) override {
    file_.SetSize(size);
    // With 1000 bytes written, a cut to 1000 keeps hashing, a cut to 400 turns it off until a
    // later cut to 0, and a cut to 0 brings back the hashing asked for.
    if (size == 0) {
      md5_.Final();
      hashed_ = wanted_;
    } else if (size != written_) {
      hashed_ = false;
    }
    written_ = size;
  }
  // Empty means the digest is unknown, and Commit then compares no MD5.
  std::string MD5Hex() { return hashed_ ? ToHex(md5_.Final()) : std::string(); }

 private:
  FileStream file_;
  Hasher md5_{DigestAlgorithm::MD5};
  const bool wanted_;
  bool hashed_;
  std::int64_t written_ = 0;
};

DownloadTarget::DownloadTarget(std::filesystem::path target, bool hashed)
    : target_(std::move(target)), hashed_(hashed) {
  temp_ = target_.parent_path() /
          ("." + target_.filename().string() + "." + randomSuffix() + ".partial");
}

DownloadTarget::~DownloadTarget() {
  content_.reset();  // closed before it is removed
  if (!committed_) {
    std::error_code ec;
    // Errors are ignored so the destructor never throws.
    std::filesystem::remove(temp_, ec);
  }
}

Stream& DownloadTarget::Content() {
  if (!content_) content_ = std::make_unique<HashedFile>(temp_, hashed_);
  return *content_;
}

void DownloadTarget::Commit(const Expected& expected) {
  std::string md5;
  // If Content was never called, no file exists, file_size fails and Commit throws "Download
  // incomplete".
  if (content_) {
    md5 = content_->MD5Hex();
    // Closed before the size is read and before the rename.
    content_.reset();
  }
  std::error_code ec;
  auto actual = static_cast<int64_t>(std::filesystem::file_size(temp_, ec));
  if (ec) throw std::runtime_error("Download incomplete: " + ec.message());
  // Each known length is checked on its own: AnswerLength 500, Size -1 and 480 bytes on disk give
  // "received 480 of 500 bytes".
  for (int64_t size : {expected.AnswerLength, expected.Size})
    if (size >= 0 && actual != size)
      throw std::runtime_error("Download incomplete: received " + std::to_string(actual) + " of " +
                               std::to_string(size) + " bytes");
  // An empty md5, from hashing off or lost after a partial cut, skips this check.
  if (!expected.MD5.empty() && !md5.empty() && md5 != expected.MD5)
    throw std::runtime_error("Download damaged: the content received (MD5 " + md5 +
                             ") is not the object's (MD5 " + expected.MD5 + ")");
  std::filesystem::rename(temp_, target_, ec);
  if (ec) throw std::runtime_error("Cannot replace " + target_.string() + ": " + ec.message());
  // Set only after the rename, so any throw above leaves the temporary file for the destructor to
  // remove.
  committed_ = true;
}

}  // namespace vandrel

#include "pages/transfer/DownloadTarget.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vandrel {
namespace {

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 8; ++i) s += digits[rng() % 36];
  return s;
}

}  // namespace

DownloadTarget::DownloadTarget(std::filesystem::path target) : target_(std::move(target)) {
  temp_ = target_.parent_path() /
          ("." + target_.filename().string() + "." + randomSuffix() + ".partial");
}

DownloadTarget::~DownloadTarget() {
  if (!committed_) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }
}

void DownloadTarget::Commit(int64_t expectedSize) {
  std::error_code ec;
  auto actual = static_cast<int64_t>(std::filesystem::file_size(temp_, ec));
  if (ec) throw std::runtime_error("Download incomplete: " + ec.message());
  if (expectedSize >= 0 && actual != expectedSize)
    throw std::runtime_error("Download incomplete: received " + std::to_string(actual) +
                             " of " + std::to_string(expectedSize) + " bytes");
  std::filesystem::rename(temp_, target_, ec);
  if (ec) throw std::runtime_error("Cannot replace " + target_.string() + ": " + ec.message());
  committed_ = true;
}

}  // namespace vandrel

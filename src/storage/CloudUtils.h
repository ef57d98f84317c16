#pragma once
// Small shared helpers of the pages and transfer modules.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vandrel {

class TCloudUtils {
 public:
  // "#.## GB" above 1073741824 bytes, "#.## MB" above 1048576, "#.## KB" above 1024,
  // "#.## bytes" above 0, "0 bytes" for 0; a negative count is shown as its absolute value.
  // The decimal separator is the user's (the C library's current LC_NUMERIC).
  static std::string FormatByteSize(std::int64_t size);
  static std::string FormatByteSize(std::int64_t size, std::string_view decimalSeparator);
  // Size of a local file, 0 when it cannot be found.
  static std::int64_t GetFileSize(const std::filesystem::path& fileName);
};

}  // namespace vandrel

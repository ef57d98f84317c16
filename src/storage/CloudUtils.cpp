/*
 * Formats byte counts as short human-readable sizes and reads the size of a local file. The
 * one-argument FormatByteSize takes the decimal separator from the C library's current numeric
 * locale and passes it to the two-argument form. That form picks the largest unit the magnitude
 * exceeds and formats the scaled value through the anonymous helper.
 */
#include "storage/CloudUtils.h"

#include <clocale>
#include <cmath>
#include <system_error>

namespace vandrel {

namespace {

// The "#.##" format: at most two decimals, no trailing zeros, no separator for a whole number.
std::string FormatUpToTwoDecimals(double value, std::string_view separator) {
  // Rounds to whole hundredths first, so the integer part and the fraction below both come from
  // one value; for example, 1.5 becomes 150, which gives integer part 1 and fraction 50.
  const auto hundredths = static_cast<unsigned long long>(std::llround(value * 100.0));
  std::string text = std::to_string(hundredths / 100);
  if (text == "0") text.clear();  // "#" prints no leading zero
  unsigned fraction = static_cast<unsigned>(hundredths % 100);
  if (fraction != 0) {
    std::string digits = {char('0' + fraction / 10), char('0' + fraction % 10)};
    // Drops a trailing zero: fraction 50 gives the digits "50", trimmed to "5", so 1.5 prints as
    // "1.5" rather than "1.50".
    if (digits[1] == '0') digits.pop_back();
    text.append(separator).append(digits);
  }
  // The text is empty only when the value rounds to zero, and then it prints "0".
  return text.empty() ? "0" : text;
}

}  // namespace

std::string TCloudUtils::FormatByteSize(std::int64_t size) {
  // localeconv reflects the current LC_NUMERIC; a null or empty decimal point falls back to ".".
  const std::lconv* conventions = std::localeconv();
  const char* separator = conventions && conventions->decimal_point && *conventions->decimal_point
                              ? conventions->decimal_point
                              : ".";
  return FormatByteSize(size, separator);
}

std::string TCloudUtils::FormatByteSize(std::int64_t size, std::string_view decimalSeparator) {
  // The magnitude as unsigned, so the most negative count has an absolute value too.
  const unsigned long long magnitude =
      size < 0 ? 0ULL - static_cast<unsigned long long>(size) : static_cast<unsigned long long>(size);
  constexpr unsigned long long kKB = 1024, kMB = 1048576, kGB = 1073741824;
  // Each threshold is a strict greater-than, so exactly 1024 bytes stays "1024 bytes", while 1536
  // bytes scales to 1.5 and prints as "1.5 KB".
  if (magnitude > kGB) return FormatUpToTwoDecimals(double(magnitude) / double(kGB), decimalSeparator) + " GB";
  if (magnitude > kMB) return FormatUpToTwoDecimals(double(magnitude) / double(kMB), decimalSeparator) + " MB";
  if (magnitude > kKB) return FormatUpToTwoDecimals(double(magnitude) / double(kKB), decimalSeparator) + " KB";
  if (magnitude > 0) return std::to_string(magnitude) + " bytes";
  return "0 bytes";
}

std::int64_t TCloudUtils::GetFileSize(const std::filesystem::path& fileName) {
  std::error_code error;
  // Directories, missing paths and filesystem errors all yield 0; the error_code overloads report
  // errors instead of throwing.
  if (!std::filesystem::is_regular_file(fileName, error)) return 0;
  const auto size = std::filesystem::file_size(fileName, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace vandrel

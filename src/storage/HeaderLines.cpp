/*
 * Splits "Name: value" lines at their first colon and looks lines up or removes them by name,
 * compared case-insensitively; lookup and removal both go through HeaderName, so a line with no
 * colon is matched by its whole trimmed text.
 */
#include "storage/HeaderLines.h"

#include <algorithm>

namespace vandrel {

std::string_view HeaderName(std::string_view line) {
  const auto colon = line.find(':');
  // Only the first colon splits, so "Host: a:443" gives the name "Host" and the value "a:443".
  return TrimBlanks(colon == std::string_view::npos ? line : line.substr(0, colon));
}

std::string_view HeaderValue(std::string_view line) {
  const auto colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view{} : TrimBlanks(line.substr(colon + 1));
}

std::optional<std::string> FindHeader(const std::vector<std::string>& lines, std::string_view name) {
  for (const auto& line : lines)
    if (EqualsIgnoreCase(HeaderName(line), name)) return std::string(HeaderValue(line));
  return std::nullopt;
}

std::string HeaderOf(const std::vector<std::string>& lines, std::string_view name) {
  return FindHeader(lines, name).value_or(std::string{});
}

std::size_t RemoveHeader(std::vector<std::string>& lines, std::string_view name) {
  const auto before = lines.size();
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return EqualsIgnoreCase(HeaderName(line), name); }),
              lines.end());
  return before - lines.size();
}

}  // namespace vandrel

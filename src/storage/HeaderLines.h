#pragma once
// Header lines of the form "Name: value", as requests and answers carry them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/TextUtil.h"  // TrimBlanks, EqualsIgnoreCase, StartsWithIgnoreCase

namespace vandrel {

// The text before the first ":" trimmed, and the text after it trimmed; a line without ":" is
// all name and no value.
std::string_view HeaderName(std::string_view line);
std::string_view HeaderValue(std::string_view line);

// The value of the first line with that name (case-insensitive), trimmed; nullopt when absent.
std::optional<std::string> FindHeader(const std::vector<std::string>& lines, std::string_view name);
// As FindHeader, empty when absent.
std::string HeaderOf(const std::vector<std::string>& lines, std::string_view name);
// Removes every line with that name; returns how many were removed.
std::size_t RemoveHeader(std::vector<std::string>& lines, std::string_view name);

}  // namespace vandrel

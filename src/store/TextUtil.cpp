/*
 * Trims, converts and compares text byte by byte. The trim functions return views into their
 * input, so those views stay valid only while the input does. Case work follows std::tolower and
 * std::toupper in the current C locale.
 */
#include "store/TextUtil.h"

#include <algorithm>
#include <cctype>

namespace vandrel {

std::string_view TrimChars(std::string_view text, std::string_view chars) {
  const auto first = text.find_first_not_of(chars);
  // Text made only of trimmed characters, or empty text, gives an empty view; TrimChars("  a b ",
  // " ") gives "a b".
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

std::string_view TrimBlanks(std::string_view text) { return TrimChars(text, " \t"); }

std::string_view TrimLeadingBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string_view TrimWhitespace(std::string_view text) { return TrimChars(text, " \t\r\n"); }

std::string LowerCase(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 0x7F out of the negative range that tolower does
  // not accept.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace vandrel

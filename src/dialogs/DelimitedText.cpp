/*
 * Packs a list of strings into one delimited text and unpacks it again, quoting only where needed.
 * SplitDelimited is the inverse of JoinDelimited. TextLines turns a text box's contents into the
 * list that JoinDelimited stores.
 */
#include "dialogs/DelimitedText.h"

namespace vandrel {
namespace {
constexpr char kQuote = '"';
}

// For example, {"a", "b|c", "x\"y"} with '|' gives a|"b|c"|"x""y". An empty list gives the empty
// text.
std::string JoinDelimited(const std::vector<std::string>& items, char delimiter) {
  // One empty item must stay distinguishable from no item at all.
  if (items.size() == 1 && items.front().empty()) return std::string(2, kQuote);
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    if (i) out += delimiter;
    if (item.find_first_of(std::string{delimiter, kQuote}) == std::string::npos) {
      out += item;
      continue;
    }
    out += kQuote;
    for (char c : item) {
      if (c == kQuote) out += kQuote;
      out += c;
    }
    out += kQuote;
  }
  return out;
}

// A quoted item runs to its closing quote, with a doubled quote standing for one quote. An
// unclosed quote runs to the end of the text. An empty text gives no items, while "" gives one
// empty item, and "|a" gives {"", "a"}.
std::vector<std::string> SplitDelimited(const std::string& text, char delimiter) {
  std::vector<std::string> items;
  size_t p = 0;
  const size_t n = text.size();
  while (p < n) {
    std::string item;
    if (text[p] == kQuote) {
      ++p;
      while (p < n) {
        if (text[p] == kQuote) {
          if (p + 1 < n && text[p + 1] == kQuote) {
            item += kQuote;
            p += 2;
            continue;
          }
          ++p;  // closing quote
          break;
        }
        item += text[p++];
      }
    } else {
      const size_t end = text.find(delimiter, p);
      const size_t stop = end == std::string::npos ? n : end;
      item = text.substr(p, stop - p);
      p = stop;
    }
    items.push_back(std::move(item));
    if (p < n && text[p] == delimiter) {
      ++p;
      if (p == n) items.emplace_back();  // a trailing delimiter ends with an empty item
    }
  }
  return items;
}

// Splits on '\n' and strips one '\r' before it. So "a\r\nb\n" gives {"a", "b"}, "\n" gives {""},
// and an empty text gives no lines.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace vandrel

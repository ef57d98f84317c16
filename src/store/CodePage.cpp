/*
 * Converts text between UTF-8 and single-byte code pages through per-page tables that map every
 * byte to a code point and back. Page 1252 is built from a fixed table. Any other page is built
 * once, by running iconv over each byte on its own, and is cached for the life of the program in a
 * map guarded by a mutex. A page iconv cannot open gets a copy of the 1252 table. AnsiToUtf8 maps
 * byte by byte, and Utf8ToAnsi fails on the first character that has no byte in the page.
 */
#include "store/CodePage.h"

#include <iconv.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "store/Utf16.h"

namespace vandrel {
namespace {

// Byte 0 really maps to U+0000, so wherever this value is tested the byte is checked as well.
constexpr char32_t kUndefined = 0;

// Windows-1252 from 0x80 to 0x9F; from 0xA0 on it is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

struct CodePageTable {
  std::array<char32_t, 256> toUnicode{};
  std::unordered_map<char32_t, unsigned char> fromUnicode;

  void Index() {
    // Walking down from 255 means that when two bytes give the same code point, the lowest byte is
    // stored last and wins. Byte 0 is always indexed, so U+0000 converts back.
    for (int b = 255; b >= 0; --b)
      if (toUnicode[b] != kUndefined || b == 0) fromUnicode[toUnicode[b]] = static_cast<unsigned char>(b);
  }
};

CodePageTable Cp1252() {
  CodePageTable t;
  // Bytes below 0x80 and from 0xA0 upward map to the code point with the same number.
  for (int b = 0; b < 256; ++b) t.toUnicode[b] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char32_t(b);
  t.Index();
  return t;
}

// Each byte of the page converted on its own: enough for single-byte pages.
std::optional<CodePageTable> FromIconv(int codePage) {
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t cd = ::iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  CodePageTable t;
  for (int b = 0; b < 256; ++b) {
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    unsigned char out[8] = {};
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1, outLeft = sizeof out;
    // Only output of exactly one UTF-32 unit (4 bytes) counts. An error, no output or several code
    // points leave the byte undefined.
    if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || outLeft != 4) {
      t.toUnicode[b] = kUndefined;
      continue;
    }
    t.toUnicode[b] = char32_t(out[0]) | char32_t(out[1]) << 8 | char32_t(out[2]) << 16 | char32_t(out[3]) << 24;
  }
  ::iconv_close(cd);
  t.Index();
  return t;
}

const CodePageTable& TableFor(int codePage) {
  static const CodePageTable cp1252 = Cp1252();
  if (codePage == kDefaultAnsiCodePage) return cp1252;
  static std::mutex lock;
  static std::map<int, std::unique_ptr<CodePageTable>> others;
  std::lock_guard guard(lock);
  // The first request inserts an empty slot, so iconv runs at most once per page. The returned
  // reference stays valid because entries are never erased.
  auto& slot = others[codePage];
  if (!slot) {
    auto table = FromIconv(codePage);
    slot = std::make_unique<CodePageTable>(table ? std::move(*table) : cp1252);
  }
  return *slot;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = DecodeUtf8(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string AnsiToUtf8(std::string_view bytes, int codePage) {
  const CodePageTable& table = TableFor(codePage);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char c : bytes) {
    const char32_t cp = table.toUnicode[static_cast<unsigned char>(c)];
    // A zero byte stays U+0000, while any other undefined byte becomes U+FFFD.
    AppendUtf8(out, cp == kUndefined && c != 0 ? kReplacementChar : cp);
  }
  return out;
}

std::optional<std::string> Utf8ToAnsi(std::string_view utf8, int codePage) {
  const CodePageTable& table = TableFor(codePage);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Step step = DecodeUtf8(utf8, i);
    i += step.length;
    const auto found = table.fromUnicode.find(step.codePoint);
    // An invalid sequence ends the conversion just as an unmapped character does.
    if (!step.valid || found == table.fromUnicode.end()) return std::nullopt;
    out += static_cast<char>(found->second);
  }
  return out;
}

}  // namespace vandrel

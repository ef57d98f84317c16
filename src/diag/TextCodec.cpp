/*
 * Converts text between UTF-8 and the locale's character set through iconv, and repairs malformed
 * UTF-8 on the way. LocaleCharset names the target, and IsUtf8Charset decides whether iconv is
 * needed at all. Both public conversions sanitize any UTF-8 side first, so iconv only ever reads
 * well-formed UTF-8.
 */
#include "diag/TextCodec.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

namespace vandrel {
namespace {

struct IconvCloser {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Runs one whole conversion with a fresh descriptor. Returns nullopt when the pair cannot be
// opened, or when iconv reports any error other than a full output buffer, such as an
// unconvertible or invalid sequence.
std::optional<std::string> convert(std::string_view input, const std::string& to, const std::string& from) {
  iconv_t raw = iconv_open(to.c_str(), from.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser> cd(raw);
  std::string in(input);
  // The buffer starts at four output bytes per input byte plus 16, so 10 input bytes get 56. Each
  // E2BIG doubles it.
  std::string out(in.size() * 4 + 16, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
      if (errno != E2BIG) return std::nullopt;
      // The write position is kept as an offset because resize may move the buffer, which would
      // leave outPtr dangling.
      const size_t used = static_cast<size_t>(outPtr - out.data());
      out.resize(out.size() * 2);
      outPtr = out.data() + used;
      outLeft = out.size() - used;
    }
  }
  out.resize(static_cast<size_t>(outPtr - out.data()));
  return out;
}

}  // namespace

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Step step = DecodeUtf8(text, pos);
    AppendUtf8(out, step.codePoint);
    pos += step.length;
  }
  return out;
}

std::string LocaleCharset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return "UTF-8";
  std::string charset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  // The C/POSIX locale (plain ASCII) means no locale was chosen; text on Linux is then UTF-8.
  if (charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII") return "UTF-8";
  return charset;
}

// Case, '-' and '_' are ignored, so "UTF-8", "utf_8" and "Utf8" all reduce to "utf8".
bool IsUtf8Charset(std::string_view charset) {
  std::string lower;
  for (char c : charset)
    if (c != '-' && c != '_') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "utf8";
}

std::optional<std::string> Utf8ToCharset(std::string_view text, const std::string& charset) {
  if (IsUtf8Charset(charset)) return SanitizeUtf8(text);
  return convert(SanitizeUtf8(text), charset, "UTF-8");
}

std::optional<std::string> CharsetToUtf8(std::string_view bytes, const std::string& charset) {
  if (IsUtf8Charset(charset)) return SanitizeUtf8(bytes);
  // Bytes in another character set reach iconv unchanged, so a byte invalid there gives nullopt
  // rather than U+FFFD.
  return convert(bytes, "UTF-8", charset);
}

}  // namespace vandrel

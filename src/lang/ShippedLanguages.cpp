/*
 * Installs the .ubl language files shipped in a folder into a target folder. Names already present
 * there are skipped without regard to letter case. Each new file is converted to UTF-16LE with CR
 * LF line ends and created with no-overwrite semantics. A failure on one file is logged and the
 * loop goes on. The function never throws and returns only the paths it actually created.
 */
#include "lang/ShippedLanguages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include "diag/FileLog.h"
#include "diag/TextCodec.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

// The extension is lowercased first, so ".UBL" also matches. Passing the error_code makes an
// unreadable entry count as not a file instead of throwing.
bool isLanguageFile(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec) && LowerCase(entry.path().extension().string()) == ".ubl";
}

// The file's text as UTF-16LE with a byte-order mark and CR LF line ends; a file that already is
// UTF-16 is kept as it is.
std::string unicodeProfile(const std::string& bytes) {
  // A file starting with either UTF-16 byte-order mark is returned unchanged, line ends included.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return bytes;
  std::string_view text(bytes);
  // A leading UTF-8 byte-order mark is dropped, because the output gets its own UTF-16 mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a bare LF gets a CR in front; existing CR LF pairs are untouched. For example,
    // "a\nb\r\n" becomes "a\r\nb\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
    crlf += text[i];
  }
  return "\xFF\xFE" + Utf16ToBytes(Utf8ToUtf16(crlf));
}

// Writes `target` only if it does not exist yet, and never as a half-written file.
bool writeNew(const fs::path& target, const std::string& bytes) {
  // The process id in the temporary name keeps two running instances from writing the same
  // temporary file.
  const fs::path temp = target.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      throw std::system_error(errno, std::generic_category(), "cannot write " + temp.string());
    }
  }
  // link() fails when the target appeared meanwhile: an existing file is never replaced.
  const bool linked = ::link(temp.c_str(), target.c_str()) == 0;
  // errno is saved here because the unlink that follows may overwrite it.
  const int err = errno;
  ::unlink(temp.c_str());
  // An existing target returns false instead of throwing, so the caller leaves it out of the
  // installed list.
  if (!linked && err != EEXIST) throw std::system_error(err, std::generic_category(), "cannot create " + target.string());
  return linked;
}

}  // namespace

// The empty last component gives the path a trailing separator.
fs::path ShippedLanguageFolder() { return ExecutableFolder() / "LanguageU" / ""; }

std::vector<fs::path> InstallShippedLanguages(const fs::path& from, const fs::path& to) noexcept {
  std::vector<fs::path> installed;
  try {
    std::error_code ec;
    // A missing source folder returns an empty list. Later filesystem errors go into ec instead of
    // throwing.
    if (!fs::is_directory(from, ec)) return installed;
    fs::create_directories(to, ec);
    std::set<std::string> present;
    // Existing names are stored lowercased so the check below matches regardless of letter case.
    for (const auto& entry : fs::directory_iterator(to, ec))
      present.insert(LowerCase(entry.path().filename().string()));
    for (const auto& entry : fs::directory_iterator(from, ec)) {
      if (!isLanguageFile(entry)) continue;
      const std::string name = entry.path().filename().string();
      if (present.count(LowerCase(name))) continue;
      try {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (writeNew(to / name, unicodeProfile(bytes))) installed.push_back(to / name);
      } catch (const std::exception& e) {
        LogError("InstallShippedLanguages", e.what());
      }
    }
  } catch (const std::exception& e) {
    LogError("InstallShippedLanguages", e.what());
  }
  return installed;
}

}  // namespace vandrel

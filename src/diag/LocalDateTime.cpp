/*
 * Formats a time point in the locale's short date and time, then converts the text from the
 * locale's codeset to UTF-8.
 */
#include "diag/LocalDateTime.h"

#include <langinfo.h>
#include <locale.h>

#include <ctime>

#include "diag/TextCodec.h"

namespace vandrel {

std::string FormatLocalDateTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[256];
  // The empty name takes LC_TIME and LC_CTYPE from the environment; if that fails, the current C
  // locale is used without conversion.
  locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) {
    const size_t n = std::strftime(buffer, sizeof buffer, "%x %X", &local);
    return std::string(buffer, n);
  }
  const size_t n = strftime_l(buffer, sizeof buffer, "%x %X", &local, loc);
  // The codeset is copied before freelocale, because loc is invalid after that call.
  const std::string charset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  auto utf8 = CharsetToUtf8(std::string_view(buffer, n), charset);
  return utf8 ? *utf8 : SanitizeUtf8(std::string_view(buffer, n));
}

}  // namespace vandrel

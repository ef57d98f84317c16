#include "diag/Redact.h"

#include <array>
#include <cctype>

namespace vandrel {
namespace {

enum class Form {
  Any,         // name=value, name: value, "name": "value"
  EqualsOnly,  // name=value only (query strings, form bodies, signature headers)
  ToLineEnd,   // header whose value runs to the end of the line
};

struct SecretName {
  std::string_view name;
  Form form;
};

// JSON "code" members are service error codes ("itemNotFound"), not OAuth codes; that is why
// code is matched in name=value form only.
constexpr std::array kSecretNames{
    SecretName{"authorization", Form::ToLineEnd},
    SecretName{"proxy-authorization", Form::ToLineEnd},
    SecretName{"access_token", Form::Any},
    SecretName{"refresh_token", Form::Any},
    SecretName{"id_token", Form::Any},
    SecretName{"client_secret", Form::Any},
    SecretName{"password", Form::Any},
    SecretName{"x-amz-security-token", Form::Any},
    SecretName{"code", Form::EqualsOnly},
    SecretName{"sig", Form::EqualsOnly},
    SecretName{"signature", Form::EqualsOnly},
    SecretName{"credential", Form::EqualsOnly},
    SecretName{"x-amz-signature", Form::EqualsOnly},
    SecretName{"x-amz-credential", Form::EqualsOnly},
    SecretName{"awsaccesskeyid", Form::EqualsOnly},
};

constexpr std::array kSchemes{std::string_view{"bearer"}, std::string_view{"basic"},
                              std::string_view{"sharedkey"}, std::string_view{"sharedkeylite"}};

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Characters that end an unquoted value.
bool endsValue(char c) {
  switch (c) {
    case '&': case ' ': case '\t': case '\r': case '\n': case '"': case '\'': case ',':
    case ';': case '<': case '>': case ')': case ']': case '}': case '#': case '\\':
      return true;
    default:
      return false;
  }
}

bool isTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '+' || c == '/' || c == '=' || c == ':' || c == '%';
}

bool matchesAt(std::string_view text, size_t pos, std::string_view lowerName) {
  if (pos + lowerName.size() > text.size()) return false;
  for (size_t i = 0; i < lowerName.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != lowerName[i]) return false;
  if (pos > 0 && isNameChar(text[pos - 1])) return false;
  const size_t end = pos + lowerName.size();
  return end == text.size() || !isNameChar(text[end]);
}

// The value span [begin, end) after a name ending at `pos`, or false when the name is not
// followed by a separator its form allows.
bool findValue(std::string_view text, size_t pos, Form form, size_t& begin, size_t& end) {
  size_t p = pos;
  if (form == Form::EqualsOnly) {
    if (p >= text.size() || text[p] != '=') return false;
    ++p;
  } else {
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;  // closing quote of a JSON name
    while (p < text.size() && isSpace(text[p])) ++p;
    if (p >= text.size() || (text[p] != '=' && text[p] != ':')) return false;
    ++p;
    while (p < text.size() && isSpace(text[p])) ++p;
  }
  if (p < text.size() && (text[p] == '"' || text[p] == '\'') && form != Form::EqualsOnly) {
    const char quote = text[p++];
    size_t q = p;
    while (q < text.size() && text[q] != quote && text[q] != '\n') q += (text[q] == '\\') ? 2 : 1;
    begin = p;
    end = std::min(q, text.size());
    return true;
  }
  size_t q = p;
  if (form == Form::ToLineEnd) {
    while (q < text.size() && text[q] != '\r' && text[q] != '\n') ++q;
  } else {
    while (q < text.size() && !endsValue(text[q])) ++q;
  }
  begin = p;
  end = q;
  return true;
}

// Copies `text` with every secret value replaced by kRedacted. `findSecret(text, pos, begin, end)`
// tells whether a secret starts at `pos` and where its value [begin, end) lies; the scan goes on
// after the value. An empty value stays empty.
template <typename FindSecret>
std::string maskSecrets(std::string_view text, FindSecret findSecret) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t begin = 0, end = 0;
    if (!findSecret(text, pos, begin, end)) {
      ++pos;
      continue;
    }
    out.append(text.substr(copied, begin - copied));
    if (end > begin) out.append(kRedacted);
    copied = end;
    pos = end;
  }
  out.append(text.substr(copied));
  return out;
}

// A name of kSecretNames at `pos` followed by its value.
bool findNamedValue(std::string_view text, size_t pos, size_t& begin, size_t& end) {
  for (const auto& secret : kSecretNames)
    if (matchesAt(text, pos, secret.name) && findValue(text, pos + secret.name.size(), secret.form, begin, end))
      return true;
  return false;
}

// An authorization scheme of kSchemes at `pos` followed by blanks and its credentials.
bool findSchemeCredentials(std::string_view text, size_t pos, size_t& begin, size_t& end) {
  for (auto scheme : kSchemes) {
    if (!matchesAt(text, pos, scheme)) continue;
    size_t p = pos + scheme.size();
    if (p >= text.size() || !isSpace(text[p])) continue;
    while (p < text.size() && isSpace(text[p])) ++p;
    end = p;
    while (end < text.size() && isTokenChar(text[end])) ++end;
    if (end == p) continue;
    begin = p;
    if (scheme.starts_with("sharedkey")) {
      // The account name before ":" is no secret and tells which account failed.
      const auto colon = text.substr(p, end - p).find(':');
      if (colon != std::string_view::npos) begin = p + colon + 1;
      if (begin == end) continue;  // already masked
    }
    return true;
  }
  return false;
}

}  // namespace

std::string Redact(std::string_view text) {
  return maskSecrets(maskSecrets(text, findNamedValue), findSchemeCredentials);
}

}  // namespace vandrel

/*
 * Checks Redact against a table of texts that carry secrets, each row giving an input and the
 * exact expected output. One parameterized test runs every row and checks both a single pass and a
 * second pass over the result. So masking must leave its own output alone and must not alter any
 * character around a secret. The rows cover header lines, credentials after a scheme word, OAuth
 * fields, pre-signed storage addresses, and look-alikes that must stay unchanged.
 */
#include "diag/Redact.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vandrel {
namespace {

// One table row; both members point at string literals, which live for the whole run.
struct RedactCase {
  const char* input;
  const char* expected;
  // gtest prints a parameter with this operator in failure messages, so a failing row shows its
  // input text rather than a dump of the struct's bytes.
  friend std::ostream& operator<<(std::ostream& out, const RedactCase& c) { return out << c.input; }
};

class RedactTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTest, MasksTheSecretAndKeepsTheRest) {
  // Exact equality means that separators, quotes and line breaks around the masked value must
  // survive as well.
  EXPECT_EQ(Redact(GetParam().input), GetParam().expected);
  // Redacting twice changes nothing more.
  EXPECT_EQ(Redact(Redact(GetParam().input)), GetParam().expected);
}

// The expected strings show where each secret ends. A header value runs to the line break, a query
// or form value to the next ampersand, and a quoted value to its closing quote, even past an
// escaped quote. A bare value runs to the next blank. Header names, scheme words and the account
// before a colon are kept. Keys that only contain or resemble a secret name, such as code inside a
// JSON error or signatures=, stay as they are.
INSTANTIATE_TEST_SUITE_P(
    SecretForms, RedactTest,
    ::testing::Values(
        // Header lines, any case, value to the end of the line only.
        RedactCase{"Authorization: Bearer ya29.a0AfH6SM\r\nHost: x", "Authorization: ***\r\nHost: x"},
        RedactCase{"authorization:AWS4-HMAC-SHA256 Credential=AKIA/2024, Signature=ab12\nDate: d",
                   "authorization:***\nDate: d"},
        RedactCase{"Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: ***"},
        RedactCase{R"({"Authorization": "Bearer abc.def", "Accept": "*/*"})",
                   R"({"Authorization": "***", "Accept": "*/*"})"},
        // Credentials after their scheme, wherever they appear.
        RedactCase{"sent header Bearer sl.BAbc-12_3~+/= to the server", "sent header Bearer *** to the server"},
        RedactCase{"basic dXNlcjpwYXNzd29yZA==", "basic ***"},
        RedactCase{"SharedKey devstoreaccount1:Eby8vdM02x+Q== rejected", "SharedKey devstoreaccount1:*** rejected"},
        RedactCase{"SharedKeyLite acct:c2lnbmF0dXJl", "SharedKeyLite acct:***"},
        // OAuth values in query strings, form bodies and JSON-ish text.
        RedactCase{"http://127.0.0.1:8099/?code=4/0AX4XfWh&scope=drive", "http://127.0.0.1:8099/?code=***&scope=drive"},
        RedactCase{"grant_type=refresh_token&refresh_token=1//0gL-x&client_id=id.apps&client_secret=GOCSPX-s",
                   "grant_type=refresh_token&refresh_token=***&client_id=id.apps&client_secret=***"},
        RedactCase{R"({"access_token": "ya29.x", "expires_in": 3599, "refresh_token":"1//r"})",
                   R"({"access_token": "***", "expires_in": 3599, "refresh_token":"***"})"},
        RedactCase{R"({"id_token":"eyJ\"q","token_type":"Bearer"})", R"({"id_token":"***","token_type":"Bearer"})"},
        RedactCase{"access_token: abc123 expired", "access_token: *** expired"},
        // Pre-signed S3 addresses, v4 and v2, and the v4 header parts.
        RedactCase{"https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIA%2F20240101"
                   "%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20240101T000000Z&X-Amz-Signature=9f1c",
                   "https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=***"
                   "&X-Amz-Date=20240101T000000Z&X-Amz-Signature=***"},
        RedactCase{"https://b.s3.amazonaws.com/k?AWSAccessKeyId=AKIAX&Expires=1700000000&Signature=vjbyPxy%2B",
                   "https://b.s3.amazonaws.com/k?AWSAccessKeyId=***&Expires=1700000000&Signature=***"},
        RedactCase{"x-amz-security-token: FQoGZXIvYXdz", "x-amz-security-token: ***"},
        // Azure shared access signature.
        RedactCase{"https://a.blob.core.windows.net/c/b?sv=2020-08-04&se=2024&sr=b&sp=r&sig=abc%2Bdef%3D",
                   "https://a.blob.core.windows.net/c/b?sv=2020-08-04&se=2024&sr=b&sp=r&sig=***"},
        // Look-alikes that are no secrets stay as they are.
        RedactCase{R"({"error":{"code":"itemNotFound","message":"Item does not exist"}})",
                   R"({"error":{"code":"itemNotFound","message":"Item does not exist"}})"},
        RedactCase{"error_code=5 signatures=2 design=ok", "error_code=5 signatures=2 design=ok"},
        RedactCase{"Upload of C:\\docs\\report.pdf failed (404)", "Upload of C:\\docs\\report.pdf failed (404)"}));

}  // namespace
}  // namespace vandrel

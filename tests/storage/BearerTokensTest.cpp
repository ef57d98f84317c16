// When a browser sign-in client renews its access token before a request.

#include <gtest/gtest.h>

#include <string>

#include "storage/BearerTokens.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

// Each case names why BearerTokenDue answers as it does. Without a refresh token there is never a
// renewal. An empty access token is renewed. A default TokenTime counts as an unknown expiry, not
// as long past.
TEST(BearerTokensTest, AnAccessTokenIsDueWhenMissingOrWithinAMinuteOfItsExpiry) {
  // One fixed now goes to every call, so the 59 s and 61 s cases sit on either side of the
  // one-minute margin without clock drift.
  const TokenTime now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    std::string access;
    std::string refresh;
    TokenTime expires;
    bool due;
  };
  const Case cases[] = {
      {"no refresh token: nothing to renew with", "", "", now - 1h, false},
      {"no access token yet", "", "refresh", TokenTime{}, true},
      {"no known expiry", "access", "refresh", TokenTime{}, false},
      {"expired", "access", "refresh", now - 1s, true},
      {"expires within the minute", "access", "refresh", now + 59s, true},
      {"expires just after the minute", "access", "refresh", now + 61s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BearerTokenDue(c.access, c.refresh, c.expires, now), c.due);
  }
}

}  // namespace
}  // namespace vandrel

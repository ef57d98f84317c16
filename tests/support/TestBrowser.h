#pragma once
// A stand-in for the user's browser in sign-in tests: opens an address and follows redirects
// (302/303/307) across hosts, as a browser does after the consent page, keeping every hop.
// Plain http only (the local servers of the tests).

#include <string>
#include <vector>

namespace vandrel::test {

struct BrowserHop {
  std::string Url;
  int Status = 0;  // 0 when nothing answered
  std::string Location;
  std::string Body;
};

class TestBrowser {
 public:
  // Follows at most `maxRedirects` redirects; the last hop is the page the user would see.
  static std::vector<BrowserHop> Open(const std::string& url, int maxRedirects = 5);
  // One GET without following anything.
  static BrowserHop Get(const std::string& url);
};

}  // namespace vandrel::test

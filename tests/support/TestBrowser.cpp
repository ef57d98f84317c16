/*
 * Sends a GET over a raw socket without any HTTP library, so the request target goes out as
 * written and the Location header comes back undecoded. Get splits the URL into authority and
 * target, connects, sends the request with Connection: close, reads until the peer closes, then
 * takes the status, body and Location. Open chains Get calls along redirects.
 */
#include "support/TestBrowser.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

namespace vandrel::test {
namespace {

// Connects to host:port trying every address the name has (localhost may be ::1 first); -1 when
// nothing answers.
int Connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A failed name lookup counts as nothing answering.
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int socket = -1;
  for (addrinfo* a = found; a && socket < 0; a = a->ai_next) {
    socket = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (socket < 0) continue;
    // A 5 s receive timeout ensures that a server which never closes the connection ends the read
    // loop instead of hanging the test.
    const timeval limit{5, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(socket, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(socket);
      socket = -1;
    }
  }
  ::freeaddrinfo(found);
  return socket;
}

}  // namespace

// A hand-made request: the address goes out exactly as written and the Location header comes
// back exactly as sent, as with a browser (the HTTP library decodes Location).
BrowserHop TestBrowser::Get(const std::string& url) {
  BrowserHop hop;
  hop.Url = url;
  const auto scheme = url.find("://");
  const auto hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const auto pathStart = url.find_first_of("/?", hostStart);
  const std::string authority = url.substr(hostStart, pathStart - hostStart);
  const std::string rest = pathStart == std::string::npos ? std::string() : url.substr(pathStart);
  const std::string target = rest.empty() || rest[0] == '?' ? "/" + rest : rest;
  // The port is whatever follows the last colon; with no colon it is 80.
  const auto colon = authority.rfind(':');
  const std::string host = authority.substr(0, colon);
  const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);

  const int socket = Connect(host, port);
  // The hop keeps Status 0 and is still returned, so Open stops there.
  if (socket < 0) return hop;
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nUser-Agent: TestBrowser\r\nConnection: close\r\n\r\n";
  ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // Reads until the server closes the connection (requested by Connection: close), or until an
  // error or the timeout.
  for (ssize_t n; (n = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  ::close(socket);

  const auto headersEnd = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.", 0) != 0 || headersEnd == std::string::npos) return hop;
  // The status is the number after the first space of the status line.
  hop.Status = std::atoi(answer.c_str() + answer.find(' ') + 1);
  hop.Body = answer.substr(headersEnd + 4);
  for (auto line = answer.find("\r\n") + 2; line < headersEnd;) {
    const auto end = answer.find("\r\n", line);
    const std::string header = answer.substr(line, end - line);
    // The header name is matched without regard to case, and the value is kept verbatim; if
    // Location appears more than once, the last one wins.
    if (header.size() > 10 && strncasecmp(header.c_str(), "Location: ", 10) == 0) hop.Location = header.substr(10);
    line = end + 2;
  }
  return hop;
}

std::vector<BrowserHop> TestBrowser::Open(const std::string& url, int maxRedirects) {
  std::vector<BrowserHop> hops{Get(url)};
  // Only 302, 303 and 307 with a non-empty Location are followed, so Open returns at most
  // maxRedirects + 1 hops.
  while (maxRedirects-- > 0 && !hops.back().Location.empty() &&
         (hops.back().Status == 302 || hops.back().Status == 303 || hops.back().Status == 307))
    hops.push_back(Get(hops.back().Location));
  return hops;
}

}  // namespace vandrel::test

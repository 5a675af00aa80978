#pragma once
// The program's only network client: HTTPS with the server certificate verified, an idle time-out
// (no new byte for a while ends the request) plus an overall cap, and a limit on the body read.
// Plain HTTP is never spoken, and a redirect may only lead to another HTTPS address.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::util {

// Any failure of a request: no connection, name resolution, certificate, time-out, a redirect that
// is not allowed, and (for `https_get`) an error status.
struct HttpsBlad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HttpsLimity {
  int bezczynnosc_s = 5;            // no new byte (or no connection) for this long ends the request
  int calosc_s = 30;                // the whole exchange never lasts longer
  std::size_t maks_bajtow = 65536;  // bytes of the body kept; the rest is not read
  int maks_przekierowan = 5;        // GET only; each must stay on HTTPS
};

struct HttpsOdpowiedz {
  long status = 0;
  std::string tresc;  // at most maks_bajtow bytes
};

// One GET; the body (cut to the limit) on a success status, HttpsBlad on anything else.
std::string https_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& naglowki,
                      const HttpsLimity& limity = {});

// One POST of `tresc`, never redirected. Any status the server answers with comes back (with its body
// cut to the limit); only failures to get an answer raise HttpsBlad.
HttpsOdpowiedz https_post(const std::string& url, const std::string& tresc,
                          const std::vector<std::pair<std::string, std::string>>& naglowki,
                          const HttpsLimity& limity = {});

// The certificate authority file that test builds trust instead of the system's store (empty in a
// release build, and when the file does not exist).
std::string https_testowe_ca();

}  // namespace tarvo::util

// The HTTPS client against a real local server: certificates, redirects, limits and stalls.
#include <gtest/gtest.h>

#include <chrono>

#include "../support/https_server.hpp"
#include "util/https.hpp"

using namespace tarvo;
using tarvo::test_support::SerwerHttps;
using util::ojson;

namespace {

// Each path is a canned reply for SerwerHttps. The {port} mark in a Location has to become the
// server's own port, since the /na-https request ends with the body of /ok.
ojson trasy() {
  return ojson{
      {"/ok", {{"status", 200}, {"body", "{\"a\": 1}"}}},
      {"/brak", {{"status", 404}, {"body", "nie ma"}}},
      {"/duzy", {{"status", 200}, {"body", "x"}, {"repeat", 70000}}},
      {"/na-http", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:{port}/ok"}}}}},
      {"/na-https", {{"status", 302}, {"headers", {{"Location", "https://127.0.0.1:{port}/ok"}}}}},
      {"/petla", {{"status", 302}, {"headers", {{"Location", "https://127.0.0.1:{port}/petla"}}}}},
      {"/cisza", {{"status", 200}, {"body", "{}"}, {"stall", 30}}},
      {"/post", {{"status", 503}, {"body", "{\"blad\": \"przerwa\"}"}}},
      {"/post-przekierowanie", {{"status", 307}, {"headers", {{"Location", "https://127.0.0.1:{port}/ok"}}}}},
  };
}

}  // namespace

TEST(Https, GetFollowsOnlyHttpsRedirectsAndCutsTheBody) {
  SerwerHttps s(trasy());
  EXPECT_EQ(util::https_get(s.url("/ok"), {{"User-Agent", "Tarvo/test"}}), "{\"a\": 1}");
  EXPECT_EQ(util::https_get(s.url("/na-https"), {}), "{\"a\": 1}");
  // This route differs from /na-https only in the scheme of its Location, so the throw comes from
  // the step down to http.
  EXPECT_THROW(util::https_get(s.url("/na-http"), {}), util::HttpsBlad);
  EXPECT_THROW(util::https_get(s.url("/petla"), {}), util::HttpsBlad);
  EXPECT_THROW(util::https_get(s.url("/brak"), {}), util::HttpsBlad);
  // The route serves 70000 bytes and the client hands back the first 65536. An overlong body is
  // shortened, not treated as an error.
  EXPECT_EQ(util::https_get(s.url("/duzy"), {}).size(), 65536u);
  EXPECT_THROW(util::https_get("http://127.0.0.1:" + std::to_string(s.port()) + "/ok", {}), util::HttpsBlad);
  const auto got = s.odebrane();
  ASSERT_FALSE(got.empty());
  // Index 0 is the first request this server got, so the call that sends User-Agent must stay
  // ahead of the others.
  EXPECT_EQ(got[0]["headers"]["User-Agent"], "Tarvo/test");
}

TEST(Https, RefusesEveryCertificateTheTestCaDidNotIssueForThisAddress) {
  for (const std::string cert : {"samopodpisany", "obcy", "zla-nazwa"}) {
    SerwerHttps s(trasy(), cert);
    // The routes are the same as in the other tests, where /ok answers normally, so only the
    // certificate differs here.
    EXPECT_THROW(util::https_get(s.url("/ok"), {}), util::HttpsBlad) << cert;
  }
}

TEST(Https, AStallAfterTheHeadersEndsAtTheIdleLimit) {
  SerwerHttps s(trasy());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(util::https_get(s.url("/cisza"), {}), util::HttpsBlad);
  const double s_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s_, 7.0);
  // The lower bound shows that the client really waited before giving up; an immediate failure
  // would also throw and pass the upper bound.
  EXPECT_GT(s_, 4.0);
}

TEST(Https, PostReturnsErrorStatusesAndIsNeverRedirected) {
  SerwerHttps s(trasy());
  const auto o = util::https_post(s.url("/post"), "{\"x\": \"zażółć\"}", {{"Content-Type", "application/json"}});
  // A POST hands an error status and its body to the caller, whereas a GET throws on the 404 of
  // /brak.
  EXPECT_EQ(o.status, 503);
  EXPECT_EQ(o.tresc, "{\"blad\": \"przerwa\"}");
  const auto p = util::https_post(s.url("/post-przekierowanie"), "{}", {});
  EXPECT_EQ(p.status, 307);
  const auto got = s.odebrane();
  ASSERT_EQ(got.size(), 2u);  // the redirect was not followed
  EXPECT_EQ(SerwerHttps::z_hex(got[0]["body_hex"]), "{\"x\": \"zażółć\"}");
}

TEST(Https, AClosedPortFailsQuickly) {
  int port;
  {
    // The inner scope destroys the server before the request below, leaving a port number that was
    // valid a moment ago.
    SerwerHttps s(trasy());
    port = s.port();
  }
  EXPECT_THROW(util::https_get("https://127.0.0.1:" + std::to_string(port) + "/ok", {}), util::HttpsBlad);
}

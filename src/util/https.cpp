/*
 * Makes HTTPS requests with libcurl and collects the answer in memory, within limits on size, idle
 * time and total time. https_get and https_post each set up a handle and a Przebieg, then wykonaj
 * checks the address, sets the shared options and runs the transfer. While it runs, libcurl calls
 * pisz for body bytes and postep for progress; both work on the one Przebieg, and its flags tell
 * wykonaj afterwards why a transfer was stopped.
 */
#include "util/https.hpp"

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

namespace tarvo::util {

namespace {

using Zegar = std::chrono::steady_clock;

void curl_raz() {
  // libcurl needs its global setup before the first handle, and call_once keeps two threads from
  // running it together; so both request functions call this before making an Uchwyt.
  static std::once_flag raz;
  std::call_once(raz, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Przebieg {
  std::string tresc;
  std::size_t maks = 0;
  bool obciety = false;
  Zegar::time_point ostatni_bajt = Zegar::now();
  curl_off_t pobrane = 0, wyslane = 0;
  int bezczynnosc_s = 5;
  bool za_dlugo_bezczynny = false;
};

std::size_t pisz(char* dane, std::size_t rozmiar, std::size_t ile, void* uzytkownik) {
  auto* p = static_cast<Przebieg*>(uzytkownik);
  const std::size_t n = rozmiar * ile;
  p->ostatni_bajt = Zegar::now();
  // With maks 10 and 8 bytes held, a piece of 4 finds room for 2: those are kept and obciety is
  // set. A body of exactly maks bytes is not cut.
  const std::size_t miejsce = p->maks - p->tresc.size();
  if (n > miejsce) {
    p->tresc.append(dane, miejsce);
    p->obciety = true;
    return 0;  // stops the transfer: the rest is not read
  }
  p->tresc.append(dane, n);
  return n;
}

// libcurl's low-speed option waits a whole period below the speed before it gives up, so an idle
// limit of its own: the request ends when neither a byte came in nor one went out for the period.
int postep(void* uzytkownik, curl_off_t, curl_off_t pobrane, curl_off_t, curl_off_t wyslane) {
  auto* p = static_cast<Przebieg*>(uzytkownik);
  const auto teraz = Zegar::now();
  if (pobrane != p->pobrane || wyslane != p->wyslane) {
    p->pobrane = pobrane;
    p->wyslane = wyslane;
    p->ostatni_bajt = teraz;
    return 0;
  }
  if (teraz - p->ostatni_bajt > std::chrono::seconds(p->bezczynnosc_s)) {
    p->za_dlugo_bezczynny = true;
    return 1;
  }
  return 0;
}

struct Uchwyt {
  CURL* c;
  curl_slist* naglowki = nullptr;
  Uchwyt() : c(curl_easy_init()) {
    if (!c) throw HttpsBlad("Nie udało się przygotować połączenia.");
  }
  ~Uchwyt() {
    // libcurl does not copy the header list, so it must live until the transfer is over and is
    // freed here.
    curl_slist_free_all(naglowki);
    curl_easy_cleanup(c);
  }
};

bool zaczyna_https(const std::string& url) { return url.rfind("https://", 0) == 0; }

// Runs the prepared request; the status on any answer, HttpsBlad when none came.
long wykonaj(Uchwyt& u, Przebieg& p, const std::string& url,
             const std::vector<std::pair<std::string, std::string>>& naglowki, const HttpsLimity& limity) {
  if (!zaczyna_https(url)) throw HttpsBlad("Dozwolone są tylko adresy https://.");
  p.maks = limity.maks_bajtow;
  p.bezczynnosc_s = limity.bezczynnosc_s;
  for (const auto& [k, v] : naglowki) u.naglowki = curl_slist_append(u.naglowki, (k + ": " + v).c_str());
  curl_easy_setopt(u.c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(u.c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(u.c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(u.c, CURLOPT_HTTPHEADER, u.naglowki);
  // Both checks are on: the certificate chain, and that the certificate names the host. A test CA
  // changes only which authorities are accepted.
  curl_easy_setopt(u.c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(u.c, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca = https_testowe_ca();
  if (!ca.empty()) curl_easy_setopt(u.c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(u.c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(u.c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limity.bezczynnosc_s));
  curl_easy_setopt(u.c, CURLOPT_TIMEOUT, static_cast<long>(limity.calosc_s));
  curl_easy_setopt(u.c, CURLOPT_WRITEFUNCTION, pisz);
  curl_easy_setopt(u.c, CURLOPT_WRITEDATA, &p);
  // Without this libcurl does not call postep, and the idle limit would not work.
  curl_easy_setopt(u.c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(u.c, CURLOPT_XFERINFOFUNCTION, postep);
  curl_easy_setopt(u.c, CURLOPT_XFERINFODATA, &p);
  p.ostatni_bajt = Zegar::now();
  const CURLcode kod = curl_easy_perform(u.c);
  // pisz stopping at the limit shows up as a write error, but counts as an answer: the status
  // stands and the body is what fitted.
  if (kod != CURLE_OK && !(kod == CURLE_WRITE_ERROR && p.obciety)) {
    if (p.za_dlugo_bezczynny) throw HttpsBlad("Serwer przestał odpowiadać.");
    throw HttpsBlad(std::string("Połączenie nie powiodło się: ") + curl_easy_strerror(kod));
  }
  long status = 0;
  curl_easy_getinfo(u.c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

std::string https_testowe_ca() {
#ifdef TARVO_TEST_CA
  std::error_code ec;
  if (std::filesystem::is_regular_file(TARVO_TEST_CA, ec)) return TARVO_TEST_CA;
#endif
  return {};
}

std::string https_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& naglowki,
                      const HttpsLimity& limity) {
  curl_raz();
  Uchwyt u;
  Przebieg p;
  curl_easy_setopt(u.c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(u.c, CURLOPT_MAXREDIRS, static_cast<long>(limity.maks_przekierowan));
  const long status = wykonaj(u, p, url, naglowki, limity);
  if (status < 200 || status >= 300) throw HttpsBlad("Serwer odpowiedział kodem " + std::to_string(status) + ".");
  return std::move(p.tresc);
}

HttpsOdpowiedz https_post(const std::string& url, const std::string& tresc,
                          const std::vector<std::pair<std::string, std::string>>& naglowki, const HttpsLimity& limity) {
  curl_raz();
  Uchwyt u;
  Przebieg p;
  // A redirect comes back as its own status, and the body is not sent on to another address.
  curl_easy_setopt(u.c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(u.c, CURLOPT_POST, 1L);
  u.naglowki = curl_slist_append(u.naglowki, "Expect:");  // no wait for "100 Continue" on larger bodies
  // libcurl keeps only the pointer, so tresc must live through wykonaj; the explicit size below
  // lets the body contain zero bytes.
  curl_easy_setopt(u.c, CURLOPT_POSTFIELDS, tresc.data());
  curl_easy_setopt(u.c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(tresc.size()));
  HttpsOdpowiedz o;
  // Unlike in https_get, a 404 or 500 is returned with its body for the caller to judge.
  o.status = wykonaj(u, p, url, naglowki, limity);
  o.tresc = std::move(p.tresc);
  return o;
}

}  // namespace tarvo::util

#pragma once
// Problem reports: what goes wrong in the window reaches the maker without the manuscript's text.
// A report carries the version, the system, the step, the scrubbed error text, a few numbers about
// the book, the user's description and a reply address; the user sees exactly what is sent.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/model.hpp"
#include "util/json.hpp"

namespace tarvo::core::zgloszenie {

// The report endpoint on the maker's service (its host is a build setting).
extern const std::string ADRES;
inline constexpr int TIMEOUT = 15;

// Private text -> placeholder, in the order first inserted; inserting a key again replaces only
// its placeholder.
class Prywatne {
 public:
  void wstaw(const std::string& tekst, const std::string& zastepnik);
  const std::vector<std::pair<std::string, std::string>>& pary() const { return pary_; }
  bool empty() const { return pary_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> pary_;
};

struct Dane {
  std::optional<std::string> blad, krok, opis, email;
  const Book* ksiazka = nullptr;
  std::optional<util::ojson> ustawienia;  // the report settings; texts
  std::string rekopis;                    // the manuscript's path, "" when none
};

// The report {"wersja", "system", "krok", "blad", "ksiazka", "opis", "email"}.
util::ojson zbierz(const Dane& d);

// `tekst` with paths, (optionally) quotations, private texts and the login name replaced by
// placeholders. `uzytkownik` nullopt asks the system for the login name.
std::string oczysc(const std::optional<std::string>& tekst, const Prywatne* prywatne = nullptr,
                   const std::optional<std::string>& uzytkownik = std::nullopt, bool cytaty = true);

// The preview text: exactly the body that sending transmits.
std::string podglad(const util::ojson& dane);

// The sending function: the server's reply, with "_status" added to the body of an error status;
// throws on every failure to get a usable reply.
using Post = std::function<util::ojson(const std::string& url, const util::ojson& dane)>;

// Sends the report: {"ok", "numer"}, {"blad"}, or {"blad", "zapisane", "mailto"} when it was not
// delivered (then it is saved in the folder "zgloszenia" of the application folder).
util::ojson wyslij(const util::ojson& dane, const Post& post);
// The same, posted over HTTPS.
util::ojson wyslij(const util::ojson& dane);

}  // namespace tarvo::core::zgloszenie

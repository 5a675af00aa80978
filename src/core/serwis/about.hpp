#pragma once
// Who made the program and which version runs: the version, the maker's record and the about
// panel's data, with the credits of the components the program is built on.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/wersja.hpp"

namespace tarvo::core {

// The program's version (util/wersja.hpp, where the writers of PDFs see it too).
using util::WERSJA;
using util::WERSJA_ROZWOJOWA;

// The year shown with the program data.
inline constexpr int ROK = 2026;

// The maker's record. The site, the e-mail address and the biography are settings of the build.
struct Creator {
  std::string imie_nazwisko = "Dobrat Wemblicki";
  std::string pseudonim = "Rub Talvek";
  std::string rola = "autor i wydawca niezależny";
  std::string strona;  // a bare host name, without scheme
  std::string email;
  std::string firma;
  std::string nip;
  std::map<std::string, std::string> social;  // profile name -> address
  std::string bio;

  Creator();

  // Field name -> value of the fields that are not empty, in field order.
  util::ojson wypelnione() const;
  // Names of the empty fields, in field order.
  std::vector<std::string> braki() const;
};

// Whether `host` (a bare host name) is no real address: empty, or under a name kept for examples
// and tests (example.org, .com and .net; the .example, .test, .invalid and .localhost domains), as
// a build without its own address carries.
bool adres_zastepczy(std::string_view host);

// The about panel's data.
struct AboutPanel {
  Creator tworca;
  std::string nazwa_programu = "Tarvo";
  std::string wersja = WERSJA;
  std::string tagline = "Automatyczny skład książek po polsku.";
  std::string opis;

  AboutPanel();

  // Credits of the outside components: fourteen rows {"nazwa", "rola", "licencja"}, built anew on
  // every call.
  util::ojson podziekowania() const;
  // Three notes on licence terms.
  std::vector<std::string> uwagi_licencyjne() const;
  // {"program", "twórca", "zbudowane_na", "do_uzupełnienia", "uwagi_licencyjne"}.
  util::ojson as_dict() const;
};

// The one instance, with every default; nothing changes it after start.
extern const AboutPanel PANEL;

}  // namespace tarvo::core

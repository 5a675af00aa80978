// The bridge's typesetting step: the run, the project saved for next time and the summary the
// last step shows.
#include "core/przebieg/pipeline.hpp"
#include "core/projekt/projekt.hpp"
#include "gui/app.hpp"
#include "gui/app_detail.hpp"
#include "util/text.hpp"

namespace tarvo::gui {

namespace fs = std::filesystem;
using core::Answers;
using namespace detail;

// Typesets the manuscript into its output files, saves the settings in its project and builds the
// summary for the page. Api::skladaj turns the page's settings into answers, runs the pipeline,
// then stores the project, and _streszczenie reduces the pipeline's result to rows and short note
// lists. The tables here are keyed by the same file kinds as that result. Only after a successful
// run does the bridge take over the manuscript path and the data of the last job, so a failed run
// leaves the earlier ones in place.
const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> OPISY_PLIKOW = {
    {"epub", {"EPUB", "Empik, Woblink, Legimi, Publio, Amazon KDP"}},
    {"pdf_druk", {"PDF", "do drukarni — spady i marginesy lustrzane"}},
    {"pdf_ekran", {"PDF", "do czytania na ekranie i sprzedaży bezpośredniej"}},
    {"docx", {"DOCX", "edytowalne archiwum po korekcie"}},
    {"mobi", {"MOBI", "czytniki Kindle"}},
    {"azw3", {"AZW3", "nowsze czytniki Kindle"}},
    {"txt", {"TXT", "czysty tekst"}},
    {"okladka", {"OKŁADKA", "rozkładówka z grzbietem, spady i znaczniki cięcia"}},
};

// A kind missing here still gets its row in the summary, with an empty "gdzie".
const std::vector<std::pair<std::string, std::string>> GDZIE_WYSLAC = {
    {"epub", "Wyślij do: Empik / Virtualo, Woblink, Legimi, Publio, Amazon KDP, Google Play Books"},
    {"mobi", "Do wgrania na czytnik Kindle i sprzedaży własnej (KDP przyjmuje EPUB)"},
    {"azw3", "Do wgrania na nowsze czytniki Kindle"},
    {"pdf_ekran", "Dla czytelników: sprzedaż własna, egzemplarze recenzenckie, beta-czytelnicy"},
    {"pdf_druk", "Do drukarni (spady i marginesy lustrzane) — nie dla czytelników"},
    {"docx", "Zapas dla Amazon KDP i archiwum po korekcie"},
    {"txt", "Archiwum i porównywanie wersji"},
    {"okladka", "Do drukarni razem z PDF-em środka"},
};

// ---- Typesetting ----

std::optional<long long> _stron_ksiazki(const ojson& wynik) {
  ojson pliki = util::get_object(util::get_object(wynik, "eksport"), "pliki");
  ojson fiz = util::get_object(pliki, "fizyczna_ksiazka");
  // The printed block's count comes before the print file's, as blank pages may make it larger:
  // with 208 and 203 the answer is 208. Zero counts as unknown.
  if (long long n = util::get_int(fiz, "stron", 0); n != 0) return n;
  ojson druk = util::get_object(pliki, "pdf_druk");
  if (long long n = util::get_int(druk, "stron", 0); n != 0) return n;
  return std::nullopt;
}

ojson _streszczenie(const ojson& wynik, const fs::path& wyjscie) {
  ojson eksport = util::get_object(wynik, "eksport");
  ojson pliki = util::get_object(eksport, "pliki");
  const ojson fiz = util::get_object(pliki, "fizyczna_ksiazka");
  const long long w_bloku = util::get_int(fiz, "stron", 0);
  ojson lista = ojson::array();
  // The map holds more than files, such as the "_uwagi" list; only objects with a non-empty "plik"
  // become rows.
  for (auto it = pliki.begin(); it != pliki.end(); ++it) {
    if (!it->is_object()) continue;
    std::string plik = util::get_string(*it, "plik", "");
    if (plik.empty()) continue;
    const std::string& klucz = it.key();
    const auto* opis = szukaj(OPISY_PLIKOW, klucz);
    const auto* gdzie = szukaj(GDZIE_WYSLAC, klucz);
    // A kind the table does not know is shown by its key in capitals, so "html" would read "HTML".
    std::string typ = opis ? opis->first : util::to_upper(klucz);
    std::string o = opis ? opis->second : "";
    if (long long stron = util::get_int(*it, "stron", 0); stron != 0) {
      // The print file and the printed block differ when blank pages fill the last sheet.
      const bool dobity = klucz == "pdf_druk" && w_bloku != 0 && w_bloku != stron;
      // For a print file of 203 pages in a block of 208, the page count is followed by "(blok
      // dobity do 208)" and then the description.
      o = util::pages_pl(stron) + (dobity ? " (blok dobity do " + std::to_string(w_bloku) + ")" : "") + " · " + o;
    }
    lista.push_back(ojson{{"typ", typ},
                          {"nazwa", fs::path(plik).filename().string()},
                          {"sciezka", plik},
                          {"opis", o},
                          {"gdzie", gdzie ? *gdzie : ""}});
  }
  ojson uwagi = ojson::array();
  // At most four notes are kept, in their order.
  for (const auto& u : util::get_array(pliki, "_uwagi"))
    if (uwagi.size() < 4) uwagi.push_back(u);
  // Stays null when the result has no printed block, which sets that case apart from a block with
  // unknown values.
  ojson fizyczna = nullptr;
  auto fit = pliki.find("fizyczna_ksiazka");
  if (fit != pliki.end() && fit->is_object()) {
    fizyczna = ojson::object();
    // Absent values are written as null, so these four keys are there whenever the block is.
    for (const char* k : {"stron", "grzbiet_mm", "masa_g", "papier"})
      fizyczna[k] = fit->contains(k) ? (*fit)[k] : ojson();
    fizyczna["uwagi"] = util::get_array(*fit, "uwagi");  // why the block differs from the file, and the like
  }
  ojson kontrola = ojson::array();
  for (const auto& k : util::get_array(eksport, "kontrola_skladu"))
    if (kontrola.size() < 6) kontrola.push_back(k);
  ojson r = ojson::object();
  const ojson& korekta = util::get_object(wynik, "korekta");
  r["poprawek"] = util::get_int(korekta, "poprawek", 0);
  r["rozdzialow"] = util::get_int(util::get_object(util::get_object(wynik, "analiza"), "statystyki"), "rozdziałów", 0);
  r["pliki"] = lista;
  r["uwagi"] = uwagi;
  r["fizyczna"] = fizyczna;
  r["katalog"] = wyjscie.string();
  r["kontrola_skladu"] = kontrola;
  return r;
}

ojson Api::skladaj(const ojson& d) {
  try {
    // The key is tested before it is read, because [] on a const JSON object requires the key to
    // exist.
    if (!d.is_object() || !d.contains("sciezka") || !d["sciezka"].is_string() ||
        d["sciezka"].get_ref<const std::string&>().empty())
      throw std::invalid_argument("Brak ścieżki rękopisu (sciezka) w ustawieniach.");
    const fs::path rekopis = d["sciezka"].get<std::string>();
    // Settings that cannot be used throw here, before the pipeline starts, and reach the page as
    // an error.
    const Answers a = _answers(*this, d);
    // The output folder lies beside the manuscript: /a/b.docx gives /a/gotowe.
    const fs::path wyjscie = rekopis.parent_path() / "gotowe";
    ojson wynik = core::pipeline::run(rekopis, a, wyjscie);

    // The project keeps the settings for the next time, read and written under its lock so that a
    // cover saved meanwhile stays; the files are made either way, and a failed save is a note.
    std::string niezapisany;
    // This inner try keeps a failed save from reaching the outer catch, which would report the
    // whole run as failed.
    try {
      core::zmien_dla(rekopis, [&](std::optional<core::Projekt> stary) {
        core::Projekt p = core::utworz(rekopis, a, wyjscie);
        // The project is built anew from the answers, which carry no stored cover, so the cover is
        // copied over from the old one.
        if (stary) p.okladka = stary->okladka;
        return std::optional<core::Projekt>(std::move(p));
      });
    } catch (const std::exception& e) {
      niezapisany = std::string("Pliki są gotowe, ale ustawień nie udało się zapisać w projekcie: ") + e.what();
    }

    ojson r = _streszczenie(wynik, wyjscie);
    if (!niezapisany.empty()) {
      if (!r.contains("uwagi") || !r["uwagi"].is_array()) r["uwagi"] = ojson::array();
      // Added after the summary has cut the notes to four, so this one is never dropped.
      r["uwagi"].push_back(niezapisany);
    }
    auto stron = _stron_ksiazki(wynik);
    // An unknown page count is stored as null, not as 0.
    ojson ostatni{{"format", a.trim}, {"papier", a.paper_key},       {"oprawa", a.binding},
                  {"isbn", a.isbn},   {"tektura", a.board_mm},       {"material", a.cover_stock},
                  {"tytul", a.title}, {"katalog", wyjscie.string()}, {"stron", stron ? ojson(*stron) : ojson()}};
    _rekopis.set(rekopis);
    _ostatni.set(std::move(ostatni));
    return r;
  } catch (const std::exception& e) { return blad_z(e); }
}

}  // namespace tarvo::gui

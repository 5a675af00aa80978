/*
 * Looks up the lower-case words of a book in a Hunspell dictionary and turns the unknown ones into
 * one note. The note builder gets the shared dictionary from a cache that loads it on first use,
 * counts the words of every text block, checks the distinct ones in one batch, then walks the
 * blocks again for excerpts. One mutex guards the cache and the test folder; each dictionary has
 * its own, because a lookup uses its Hunspell object and conversion descriptor.
 */
#include "core/tekst/pisownia.hpp"
#include "core/tekst/pisownia_detail.hpp"

#include <hunspell.hxx>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/tekst/kontrola.hpp"
#include "core/tekst/kontrola_detail.hpp"
#include "platform/zasoby.hpp"
#include "util/text.hpp"

namespace tarvo::core {

namespace fs = std::filesystem;

// The look-arounds refuse parts of longer words: "Warszawa" does not yield "arszawa", and
// "biało-czerwony" yields neither half. Capitalised words, names among them, are therefore never
// checked.
const util::Regex SLOWO("(?<![\\w\\-’'])[a-ząćęłńóśźż]{3,}(?![\\w\\-’'])");
const std::string SLOWNIK_NIEDOSTEPNY = "Słownik niedostępny — nie sprawdzono literówek.";

namespace {

// Hunspell's constructor does not report a file it could not open, so a missing, unreadable or
// empty file has to be turned into an exception here.
void czytelny(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) throw std::runtime_error("Nie ma pliku słownika: " + p.string());
  std::ifstream in(p, std::ios::binary);
  if (!in || in.peek() == std::ifstream::traits_type::eof())
    throw std::runtime_error("Nie można odczytać pliku słownika: " + p.string());
}

bool jest_utf8(std::string kod) {
  std::transform(kod.begin(), kod.end(), kod.begin(), [](unsigned char c) { return std::toupper(c); });
  return kod == "UTF-8" || kod == "UTF8";
}

}  // namespace

std::shared_ptr<const Slownik> Slownik::wczytaj(const fs::path& folder) {
  fs::path aff = folder / "pl_PL.aff", dic = folder / "pl_PL.dic";
  czytelny(aff);
  czytelny(dic);
  std::shared_ptr<Slownik> s(new Slownik());
  s->hunspell_ = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
  s->kodowanie_ = s->hunspell_->get_dict_encoding();
  if (!jest_utf8(s->kodowanie_)) {
    iconv_t cd = iconv_open(s->kodowanie_.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error("Nieznane kodowanie słownika " + aff.string() + ": " + s->kodowanie_);
    // Stored only after a successful open, so the destructor never closes the failed value. For a
    // UTF-8 dictionary it stays unset, and words go to Hunspell as they are.
    s->iconv_ = cd;
  }
  return s;
}

Slownik::~Slownik() {
  if (iconv_) iconv_close(static_cast<iconv_t>(iconv_));
}

// The caller must hold mutex_. A word that cannot be written in the dictionary's encoding counts
// as unknown.
bool Slownik::sprawdz_bez_blokady(std::string_view slowo) const {
  if (!iconv_) return hunspell_->spell(std::string(slowo));
  iconv_t cd = static_cast<iconv_t>(iconv_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh conversion state for every word
  std::string wej(slowo);
  // Room for four bytes per input byte and four more: "żaba", 5 bytes in UTF-8, gets 24.
  std::string wyj(wej.size() * 4 + 4, '\0');
  char* in = wej.data();
  std::size_t in_left = wej.size();
  char* out = wyj.data();
  std::size_t out_left = wyj.size();
  if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) return false;
  // Writes out any closing shift sequence that a stateful encoding needs.
  if (iconv(cd, nullptr, nullptr, &out, &out_left) == static_cast<std::size_t>(-1)) return false;
  wyj.resize(wyj.size() - out_left);
  return hunspell_->spell(wyj);
}

bool Slownik::sprawdz(std::string_view slowo) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sprawdz_bez_blokady(slowo);
}

// Answers in the order of `slowa`. The lock is taken once for the batch, so the loop must call the
// unlocked variant: std::mutex cannot be locked again by its holder.
std::vector<bool> Slownik::sprawdz(const std::vector<std::string>& slowa) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<bool> out;
  out.reserve(slowa.size());
  for (const auto& w : slowa) out.push_back(sprawdz_bez_blokady(w));
  return out;
}

namespace {

std::mutex cache_mutex;
std::shared_ptr<const Slownik> zaladowany;
std::optional<fs::path> folder_testowy;

}  // namespace

// The lock is held while loading, so simultaneous first callers load once. A failed load throws
// before the cache is set, and the next call tries again.
std::shared_ptr<const Slownik> slownik() {
  std::lock_guard<std::mutex> lock(cache_mutex);
  if (zaladowany) return zaladowany;
  fs::path folder;
  if (folder_testowy) {
    folder = *folder_testowy;
  } else {
    folder = katalog_zasobow() / "slownik";
    std::error_code ec;
    // Only a missing .dic file leads to the program's own folder; a test folder has no such
    // fallback.
    if (!fs::is_regular_file(folder / "pl_PL.dic", ec)) folder = katalog_programu() / "zasoby" / "slownik";
  }
  zaladowany = Slownik::wczytaj(folder);
  return zaladowany;
}

void _ustaw_folder_slownika(std::optional<fs::path> folder) {
  std::lock_guard<std::mutex> lock(cache_mutex);
  folder_testowy = std::move(folder);
  // Drops only the cache's reference; a caller still holding the old dictionary can go on using
  // it.
  zaladowany.reset();
}

// Answers nullopt both when the dictionary cannot be loaded, which also adds a message to `uwagi`
// if given, and when no word is unknown.
std::optional<util::ojson> literowki(const Book& book, std::vector<std::string>* uwagi) {
  std::shared_ptr<const Slownik> dict;
  try {
    dict = slownik();
  } catch (const std::exception&) {
    if (uwagi) uwagi->push_back(SLOWNIK_NIEDOSTEPNY);
    return std::nullopt;
  }

  const std::vector<Akapit> akapity = _akapity(book);
  std::unordered_map<std::string, long long> liczby;
  for (const Akapit& a : akapity)
    for (const auto& m : SLOWO.find_all(a.tekst)) ++liczby[m.str()];

  // Each distinct word is looked up once, however often it occurs.
  std::vector<std::string> slowa;
  slowa.reserve(liczby.size());
  for (const auto& [w, n] : liczby) slowa.push_back(w);
  std::vector<bool> znane = dict->sprawdz(slowa);
  std::vector<std::pair<std::string, long long>> nieznane;
  std::unordered_set<std::string> nieznane_zbior;
  for (std::size_t i = 0; i < slowa.size(); ++i) {
    if (znane[i]) continue;
    nieznane.emplace_back(slowa[i], liczby[slowa[i]]);
    nieznane_zbior.insert(slowa[i]);
  }
  if (nieznane.empty()) return std::nullopt;

  // Commonest first; equal counts in code-point order (which UTF-8 byte order is).
  std::sort(nieznane.begin(), nieznane.end(), [](const auto& x, const auto& y) {
    // Without the tie-break, equal counts would come out in the hash map's unspecified order.
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });

  util::ojson miejsca = util::ojson::array();
  // Places are the first occurrences in reading order, not those of the commonest words, and one
  // word may fill several.
  for (const Akapit& a : akapity) {
    if (miejsca.size() >= PRZYKLADOW) break;
    for (const auto& m : SLOWO.find_all(a.tekst)) {
      if (miejsca.size() >= PRZYKLADOW) break;
      if (!nieznane_zbior.count(m.str())) continue;
      // _fragment counts code points, so the match offsets are converted: in "Żółw spi" byte 8 is
      // character 5.
      miejsca.push_back(util::ojson{
          {"rozdzial", remove_style_marks(a.rozdzial)},
          {"fragment", _fragment(a.tekst, util::cp_index(a.tekst, m.begin), util::cp_index(a.tekst, m.end))}});
    }
  }

  std::string opis = "Możliwe literówki — słowa, których nie ma w słowniku: ";
  for (std::size_t i = 0; i < nieznane.size() && i < 12; ++i) {
    if (i > 0) opis += ", ";
    opis += "„" + nieznane[i].first + "”";
    if (nieznane[i].second > 1) opis += " (" + std::to_string(nieznane[i].second) + "×)";
  }
  if (nieznane.size() > 12) opis += "…";
  opis += ".";

  util::ojson lista = util::ojson::array();
  for (std::size_t i = 0; i < nieznane.size() && i < NAJWYZEJ_SLOW; ++i)
    lista.push_back(util::ojson::array({nieznane[i].first, nieznane[i].second}));

  // "liczba" is the number of distinct unknown words, not of occurrences, and stays whole when
  // "slowa" is cut at NAJWYZEJ_SLOW.
  return util::ojson{{"rodzaj", "literowka"},
                     {"liczba", static_cast<long long>(nieznane.size())},
                     {"slowa", std::move(lista)},
                     {"miejsca", std::move(miejsca)},
                     {"opis", std::move(opis)}};
}

}  // namespace tarvo::core

/*
 * Gathers everything worth telling the user about a cover before printing into one list of
 * records, and sums that list up in a sentence. sprawdz looks in turn at the chosen graphics,
 * their ink totals, a white background, the barcode, the spine and the layout's notes, adding
 * records made by _k, then sorts them by severity. It changes none of its inputs and reports
 * problems as records. podsumowanie needs only the levels in that list, not its order.
 */
#include "core/okladka/kontrola.hpp"
#include "core/okladka/kontrola_detail.hpp"

#include <algorithm>
#include <cmath>

#include "core/druk/papiery.hpp"
#include "core/okladka/farba.hpp"
#include "core/okladka/kod.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::core::okladka {

using util::ojson;

namespace {

// Smaller sorts earlier. A record with a missing or unknown level ranks with "info".
int rank(const ojson& record) {
  const auto p = poziom_z_nazwy(util::get_string(record, "poziom", ""));
  if (p == Poziom::blad) return 0;
  if (p == Poziom::uwaga) return 1;
  return 2;
}

// The table is indexed by the limit itself. A limit past its end gives 0.0, and so does a negative
// one, which turns into a huge index.
double ponad_limitu(const Przygotowana& g, int limit) {
  return std::size_t(limit) < g.tac_powyzej.size() ? g.tac_powyzej[std::size_t(limit)] : 0.0;
}

}  // namespace

// The result is put straight in front of a note, hence the colon and space at its end. A slot not
// listed here gets no prefix.
std::string nazwa_slotu(const std::string& slot) {
  if (slot == "przod") return "Przód: ";
  if (slot == "tyl") return "Tył: ";
  if (slot == "grzbiet_grafika") return "Grzbiet: ";
  return "";
}

ojson _k(Poziom poziom, const std::string& tekst) {
  ojson r = ojson::object();
  r["poziom"] = std::string(nazwa_poziomu(poziom));
  r["tekst"] = tekst;
  return r;
}

ojson sprawdz(const Okladka& o, const Uklad& u, const ojson& gz,
              const std::vector<std::pair<std::string, const Przygotowana*>>& grafiki) {
  std::vector<ojson> out;

  // With nothing chosen, one record covers it all. The next branch therefore finds at most one
  // side missing, and a graphic for the whole spread skips both.
  if (o.rozkladowka.empty() && o.przod.empty() && o.tyl.empty()) {
    out.push_back(
        _k(Poziom::blad,
           "Nie wybrano grafiki okładki — wczytaj jedną grafikę na całą rozkładówkę albo osobno przód i tył."));
  } else if (o.rozkladowka.empty()) {
    if (o.przod.empty()) out.push_back(_k(Poziom::blad, "Brak grafiki przodu okładki."));
    if (o.tyl.empty()) out.push_back(_k(Poziom::blad, "Brak grafiki tyłu okładki."));
  }

  const Paper& okladka = COVER_STOCKS.at(material_dla(o.oprawa, o.material));
  const int limit = okladka.tac();
  for (const auto& [slot, graf] : grafiki) {
    // A slot may come without a prepared graphic; it is passed over.
    if (!graf) continue;
    for (const auto& n : graf->uwagi) out.push_back(_k(n.poziom, nazwa_slotu(slot) + n.tekst));
    // A total exactly at the limit raises no note, and neither does a graphic whose total is not
    // known.
    if (graf->tac_max && *graf->tac_max > limit)
      out.push_back(_k(Poziom::uwaga, nazwa_slotu(slot) + nota_sumy_farb(limit, okladka.powlekany,
                                                                         ponad_limitu(*graf, limit), *graf->tac_max)));
  }

  // Front and back drawn apart leave the spine and the flaps to the background colour.
  const std::string tlo = util::to_lower(util::strip(o.kolor_tla));
  // True as soon as one of the two sides is there: with a front and no back, the white spine is
  // reported beside the missing back. With neither, the first check has already said enough.
  const bool osobno = o.rozkladowka.empty() && !(o.przod.empty() && o.tyl.empty());
  if (osobno && (tlo == "#ffffff" || tlo == "#fff" || tlo == "white")) {
    // Spine art, a spine of zero width or a "zeszytowa" binding each make this note pointless.
    if (o.grzbiet_grafika.empty() && u.grzbiet.w() > 0 && o.oprawa != "zeszytowa")
      out.push_back(_k(Poziom::uwaga, "Grzbiet zostanie biały — nie ma grafiki grzbietu, a tło jest białe. Wczytaj "
                                      "grafikę grzbietu albo wybierz kolor tła."));
    if (!u.skrzydla.empty())
      out.push_back(_k(Poziom::uwaga, "Skrzydełka zostaną białe — grafika przodu i tyłu ich nie obejmuje, a tło jest "
                                      "białe. Wczytaj jedną grafikę na całą rozkładówkę albo wybierz kolor tła."));
  }

  // Uses the same test as zapisz_kod_pdf, so a number that passes here also yields digits there.
  if (o.kod && !kod::ean_z_isbn(o.isbn))
    out.push_back(_k(Poziom::blad, "Kod kreskowy włączony, ale ISBN jest pusty albo ma błędną sumę kontrolną."));

  // A missing width reads as 0.0 and is then judged like a real one.
  const double mm = util::get_double(gz, "mm", 0.0);
  if (mm < GRZBIET_MIN_MM && o.oprawa != "zeszytowa") {
    out.push_back(_k(Poziom::uwaga, "Grzbiet ma " + util::replace_all(util::format_fixed(mm, 1), ".", ",") +
                                        " mm — na tak cienkim nic się nie zmieści; "
                                        "zapytaj drukarnię, czy ta oprawa jest w ogóle możliwa."));
  }

  const double wyliczony = util::get_double(gz, "wyliczony_mm", 0.0);
  // Differences count in both directions, and one exactly at the threshold stays silent. Without
  // "z_drukarni" the two widths are not compared.
  if (util::get_bool(gz, "z_drukarni", false) && std::fabs(mm - wyliczony) > ROZJAZD_DRUKARNI_MM) {
    out.push_back(_k(Poziom::info, "Drukarnia podała grzbiet " + util::format_float_pl(mm) + " mm, wyliczenie daje " +
                                       util::format_float_pl(wyliczony) + " mm — obowiązuje wartość drukarni."));
  }

  for (const auto& note : util::get_array(gz, "uwagi")) {
    // Notes are picked by their opening words, so rewording them where gz is made would silently
    // drop them here. The other notes in gz are not passed on.
    if (note.is_string() && util::starts_with(note.get<std::string>(), "Własny papier"))
      out.push_back(_k(Poziom::uwaga, note.get<std::string>()));
  }

  for (const auto& note : u.uwagi) out.push_back(_k(Poziom::info, note));

  // Stability keeps the order of the checks within a level: uwaga A, blad B, info C, blad D comes
  // out as B, D, A, C.
  std::stable_sort(out.begin(), out.end(), [](const ojson& a, const ojson& b) { return rank(a) < rank(b); });
  ojson list = ojson::array();
  for (auto& r : out) list.push_back(std::move(r));
  return list;
}

// The worst level present decides the sentence. An empty list, one holding only "info", or a value
// that is not an array gives the all-clear.
std::string podsumowanie(const ojson& wyniki) {
  bool blad = false, uwaga = false;
  if (wyniki.is_array()) {
    for (const auto& r : wyniki) {
      const auto p = poziom_z_nazwy(util::get_string(r, "poziom", ""));
      blad = blad || p == Poziom::blad;
      uwaga = uwaga || p == Poziom::uwaga;
    }
  }
  if (blad) return "Drukarnia prawdopodobnie odrzuci ten plik — zobacz czerwone punkty.";
  if (uwaga) return "Plik przejdzie, ale sprawdź żółte punkty.";
  return "Wszystko w porządku.";
}

}  // namespace tarvo::core::okladka

/*
 * Sends one artwork file down the road that suits it: PDF, the single-pass print pipeline, or the
 * general raster road. The order matters, since each road is tried only when the earlier ones did
 * not take the file. A missing or undecodable picture comes back as a result holding one error
 * note.
 */
#include "core/okladka/grafika.hpp"

#include "core/okladka/grafika_wspolne.hpp"
#include "core/okladka/pdf_droga_detail.hpp"
#include "core/okladka/miniatury_detail.hpp"
#include "core/okladka/raster_detail.hpp"

namespace tarvo::core::okladka {

namespace fs = std::filesystem;
using namespace detail;

Przygotowana przygotuj(const fs::path& sciezka, Pole cel_mm, const fs::path& katalog, const std::string& nazwa,
                       const OpcjePrzygotowania& o) {
  fs::create_directories(katalog);
  std::string plik = sciezka.filename().string();
  std::error_code ec;
  if (!fs::is_regular_file(sciezka, ec)) {
    Przygotowana p;
    p.uwagi.push_back({Poziom::blad, "Nie ma pliku grafiki: " + plik + ". Wskaż go ponownie."});
    return p;
  }
  OpcjeKadru ok{o.proporcje_zawsze, o.tlo, o.netto_x, o.grzbiet};
  // std::filesystem gives a file named just ".pdf" an empty extension, so the whole path is tested
  // as well.
  if (konczy_sie_pdf(sciezka.extension().string()) || konczy_sie_pdf(sciezka.string()))
    return _przygotuj_pdf(sciezka, cel_mm, katalog, nazwa, o.spad_mm, o.netto_mm, o.podglad, o.kadr, ok);
  // An empty answer means the pipeline declined the picture, and the general road below takes
  // over.
  if (!o.podglad)
    if (std::optional<Przygotowana> p = przygotuj_potokiem(sciezka, cel_mm, katalog, nazwa, o, ok)) return *p;
  std::shared_ptr<const Obraz> obraz;
  std::pair<int, int> pelny;
  try {
    if (o.podglad) {
      Proxy p = _miniatura(sciezka.string(), mtime_ns(sciezka));
      obraz = p.first;
      pelny = p.second;
    } else {
      auto x = std::make_shared<Obraz>(otworz(sciezka));
      // The size is read before the move, which leaves x empty.
      pelny = {x->szer, x->wys};
      obraz = std::move(x);
    }
  } catch (const std::exception&) {
    // std::bad_alloc included: a picture too large to hold is reported like a damaged one.
    Przygotowana p;
    p.uwagi.push_back({Poziom::blad, "Nie mogę otworzyć " + plik + NIE_OTWIERA});
    return p;
  }
  return _przygotuj_raster(*obraz, cel_mm, katalog, nazwa, {}, o.netto_mm, pelny, o.podglad, o.kadr, ok);
}

}  // namespace tarvo::core::okladka

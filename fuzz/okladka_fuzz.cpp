// Cover settings as the window sends them (a settings map, or a bridge line {"nazwa", "argumenty"}
// whose first argument is one): the settings check, then for what it lets through the spine, the
// layout, the cover's and the template's Typst sources and the template's pixel sizes. Settings the
// check accepts must give a finite page PDF can hold; refused ones are still laid out, so that
// nothing on the way (the pixel size least of all) misbehaves on an infinite or huge number.
#include <cmath>

#include "common.hpp"
#include "core/okladka/sklad.hpp"
#include "util/json.hpp"
#include "core/okladka/zrodlo_detail.hpp"

namespace {

void check_rect(const tarvo::core::okladka::Prost& p, const char* what) {
  using tarvo::core::okladka::MAX_STRONA_PDF_MM;
  for (double v : {p.x(), p.y(), p.w(), p.h(), p.prawo(), p.dol()})
    if (!std::isfinite(v) || v < 0 || v > MAX_STRONA_PDF_MM)
      tarvo::fuzz::finding(std::string("accepted settings give a rectangle off the page: ") + what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tarvo::core::okladka;
  if (size > 65536) return 0;
  auto parsed = tarvo::util::parse(std::string(tarvo::fuzz::as_text(data, size)));
  if (!parsed) return 0;
  tarvo::util::ojson d = *parsed;
  if (d.is_object() && d.contains("argumenty") && d["argumenty"].is_array() && !d["argumenty"].empty())
    d = d["argumenty"][0];
  TARVO_FUZZ_ACCEPTS_RUNTIME_ERRORS({
    const Okladka o = Okladka::from_dict(d);
    const bool accepted = sprawdz_okladke(o).empty();
    const tarvo::util::ojson gz = grzbiet(o);
    const Uklad u = uklad_okladki(o, gz);
    const long long px_w = _px_300dpi(u.spad.w()), px_h = _px_300dpi(u.spad.h());
    if (accepted) {
      check_rect(u.strona, "strona");
      check_rect(u.netto, "netto");
      check_rect(u.spad, "spad");
      check_rect(u.tyl, "tyl");
      check_rect(u.przod, "przod");
      check_rect(u.grzbiet, "grzbiet");
      if (px_w <= 0 || px_h <= 0 || px_w > 60'000 || px_h > 60'000)
        tarvo::fuzz::finding("accepted settings give a template of " + std::to_string(px_w) + " x " +
                             std::to_string(px_h) + " px");
      (void)pozycja_kodu(o, u);
      (void)_zrodlo(o, u, {}, false, ".");
      (void)_zrodlo_szablonu(o, u, gz);
    }
  });
  return 0;
}

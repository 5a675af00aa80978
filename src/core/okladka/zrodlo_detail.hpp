#pragma once
// The internal helpers behind zrodlo.hpp, for its tests and the modules that share them.
#include "core/okladka/zrodlo.hpp"

namespace tarvo::core::okladka {

// The whole cover page as Typst source; `katalog_rel` is the prepared files' folder relative to
// the compile folder ("." for print, "grafiki" for the preview).
std::string _zrodlo(const Okladka& o, const Uklad& u, const Grafiki& grafiki, bool podglad,
                    const std::string& katalog_rel);
std::string _prostokat(const Prost& p, const std::string& wypelnienie);
// `obszar`: where the picture is stretched to inside the field, from the field's top-left.
std::string _obraz(const Prost& p, const std::string& plik, const Prostokat& obszar);
std::string _znaczniki(const Uklad& u);
// A "#rrggbb" text as a Typst CMYK colour through FOGRA39; anything unreadable is white.
std::string _cmyk_z_hex(const util::ojson& hexa);
inline std::string _cmyk_z_hex(const std::string& hexa) { return _cmyk_z_hex(util::ojson(hexa)); }
// The same colour as the screen shows its FOGRA39 numbers (the soft proof), "rgb(r, g, b)".
std::string _ekran_z_hex(const util::ojson& hexa);

// The template page as Typst source.
std::string _zrodlo_szablonu(const Okladka& o, const Uklad& u, const util::ojson& gz);
// A length on the template: one decimal with a decimal comma, a whole number without it.
std::string _mm_szablonu(double v);
// Pixels at 300 dpi of a length in mm.
long long _px_300dpi(double v);

}  // namespace tarvo::core::okladka

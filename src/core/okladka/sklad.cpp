// Saving the printer's cover, the window's preview with its prepared-graphics cache, and the
// designer template.
#include "core/okladka/sklad.hpp"
#include "core/okladka/sklad_detail.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <cstdint>
#include <system_error>

#include "core/okladka/kod.hpp"
#include "core/okladka/kontrola.hpp"
#include "core/okladka/kontrola_detail.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/number.hpp"
#include "util/text.hpp"
#include "core/okladka/zrodlo_detail.hpp"
#include "core/okladka/pdfx_detail.hpp"
#include "util/jednostki.hpp"

namespace tarvo::core::okladka {

// The checks of a prepared cover (each slot's prepared graphic in the map's order).
static util::ojson _wynik_kontroli(const Okladka& o, const Uklad& u, const util::ojson& gz, const Grafiki& grafiki);

// Slot -> {"pole", "obraz", "proporcje", "kadr", "miniatura"}.
static util::ojson _do_przeciagania(const Okladka& o, const Uklad& u, const Grafiki& grafiki);

namespace fs = std::filesystem;
using util::ojson;

namespace {

// A bare file name such as "okladka.pdf" has an empty parent path; "." stands in for it, so that
// the work folder is asked for in the current directory.
fs::path folder_of(const fs::path& p) {
  fs::path d = p.parent_path();
  return d.empty() ? fs::path(".") : d;
}

// Read from the finished layout instead of o.spad: the distance between the left edges of the
// bleed box and the trim box. With the bleed box at 0 and the trim at 3 it gives 3.
double bleed_of(const Uklad& u) { return u.netto.x() - u.spad.x(); }

// What makes a prepared graphic the same one: any change here prepares it again under a new name.
struct Klucz {
  std::string sciezka;
  // Empty when stat failed. _przygotuj does not remember a graphic prepared under such a key.
  std::optional<std::pair<long long, long long>> stan;  // (mtime ns, size)
  // The field's size comes rounded to 0.01 mm, so that floating-point noise does not count as a
  // new size.
  double szer = 0, wys = 0, spad = 0;
  std::string katalog;
  double skala = 0, dx = 0, dy = 0;
  bool operator==(const Klucz&) const = default;

  // 64 bits of FNV-1a over every part: the same for the life of the process.
  std::uint64_t hash() const {
    // The hash only names the prepared files; cache entries are matched with operator==, field by
    // field.
    std::uint64_t h = 1469598103934665603ull;
    // Without the closing 0xff byte the parts "ab", "c" and "a", "bc" would feed the same bytes
    // and give one name. UTF-8 text never contains that byte.
    auto mix = [&](std::string_view s) {
      for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
      }
      h ^= 0xff;  // separates the parts
      h *= 1099511628211ull;
    };
    mix(sciezka);
    // A file without a state gives "-", which no "mtime:size" text can equal.
    mix(stan ? std::to_string(stan->first) + ":" + std::to_string(stan->second) : "-");
    for (double v : {szer, wys, spad, skala, dx, dy}) mix(util::format_float(v));
    mix(katalog);
    return h;
  }
};

// Kept in order of insertion: new entries go to the back and eviction takes the front. A hit does
// not move its entry, so age counts here, not recent use. The search is linear over at most
// PAMIEC_MAX entries.
std::vector<std::pair<Klucz, Przygotowana>>& pamiec() {
  static std::vector<std::pair<Klucz, Przygotowana>> p;
  return p;
}

// stat follows symbolic links, so a change of the link's target changes the state too. Seconds and
// nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
std::optional<std::pair<long long, long long>> file_state(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec,
                        static_cast<long long>(st.st_size));
}

// An error while asking counts as "not there" instead of throwing; for a cached graphic this means
// that it is prepared again.
bool istnieje(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The evicted graphic's JPEGs in this call's folder go with it; vector copies and files elsewhere stay.
void drop_files(const Przygotowana& g, const fs::path& katalog) {
  // In a preview both members may name the same file. The second pass then finds nothing to
  // remove, which the error_code overload takes quietly.
  for (const auto& f : {g.plik, g.podglad}) {
    if (!f || f->extension() != ".jpg") continue;
    std::error_code ec;
    if (!fs::equivalent(f->parent_path(), katalog, ec) || ec) continue;
    fs::remove(*f, ec);
  }
}

// Nothing means that the slot has no stored frame. The stored one is normalised here again, so
// callers need not rely on how the record was filled.
std::optional<Kadr> slot_frame(const Okladka& o, const std::string& slot) {
  if (o.kadr.is_object()) {
    if (auto it = o.kadr.find(slot); it != o.kadr.end()) return normuj_kadr(*it);
  }
  return std::nullopt;
}

ojson pair_list(double a, double b) { return ojson::array({a, b}); }

// Where the front's or back's trim begins inside its field.
std::optional<double> netto_x_pola(const std::string& slot, const Prost& pole, const Uklad& u) {
  // Measured from the field's left edge: a field starting at 0 with its trim at 3 gives 3. The
  // other slots have no panel trim of their own and give nothing.
  if (slot == "przod") return u.przod.x() - pole.x();
  if (slot == "tyl") return u.tyl.x() - pole.x();
  return std::nullopt;
}

const char* const WSKAZ_PLIK = " — wskaż plik JPG, PNG, TIFF albo PDF.";

// Why `p` is no artwork, or nothing when it may be one (or is not there at all).
std::optional<std::string> nie_grafika(const fs::path& p) {
  const std::string name = "„" + p.filename().string() + "”";
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    // ENOTDIR means that a part of the path is a file and not a folder, so nothing can be there
    // either; both cases are left to the cover's checks.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return "Nie mogę odczytać grafiki " + name + ": " + util::describe_errno(errno) + ".";
  }
  if (S_ISDIR(st.st_mode)) return "Grafika " + name + " to folder, a nie plik" + WSKAZ_PLIK;
  // Must come before the file is opened: opening a named pipe for reading would wait until
  // something writes to it.
  if (!S_ISREG(st.st_mode)) return "Grafika " + name + " nie jest zwykłym plikiem" + WSKAZ_PLIK;
  std::ifstream in(p, std::ios::binary);
  if (!in) return "Nie mogę odczytać grafiki " + name + ": " + util::describe_errno(errno) + ".";
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than 4096 bytes ends the read early; cutting to gcount keeps the zero padding
  // out of the format test.
  head.resize(static_cast<std::size_t>(in.gcount()));
  // A PDF may carry bytes before its header; readers look for it in the first kilobyte.
  if (head.substr(0, 1024).find("%PDF-") != std::string::npos) return std::nullopt;
  if (!util::image::format_of(head).empty()) return std::nullopt;
  // A TIFF may keep its directory at the end of the file, past any fixed head.
  if (!util::image::format_of_file(p).empty()) return std::nullopt;
  return "Grafika " + name + " nie jest obrazem ani PDF-em" + WSKAZ_PLIK;
}

}  // namespace

std::vector<std::string> sprawdz_grafiki(const Okladka& o) {
  std::vector<std::string> out;
  // Goes through all the slots with a path, including panels that _pola leaves out when a
  // whole-spread graphic is set.
  for (const auto& slot : GRAFIKI) {
    const std::string& path = o.sciezka(slot);
    if (path.empty()) continue;
    if (auto why = nie_grafika(path)) out.push_back(*why);
  }
  return out;
}

// Forgets the entries only; their JPEGs stay on disk.
void _wyczysc_pamiec() { pamiec().clear(); }
std::size_t _rozmiar_pamieci() { return pamiec().size(); }

std::vector<std::pair<std::string, Prost>> _pola(const Okladka& o, const Uklad& u) {
  const Prost& s = u.spad;
  // A whole-spread graphic replaces the separate panels: it alone gets a field, covering the full
  // bleed box.
  if (!o.rozkladowka.empty()) return {{"rozkladowka", s}};
  const bool flaps = !u.skrzydla.empty();
  // With flaps the back's and front's fields end at the panels' outer trim, where the flaps begin;
  // without them they run out to the bleed edge. With the bleed box at 0 and the spine at 151, a
  // back without flaps gets a field 151 mm wide.
  const double L = flaps ? u.tyl.x() : s.x();
  const double R = flaps ? u.przod.prawo() : s.prawo();
  std::vector<std::pair<std::string, Prost>> out;
  out.emplace_back("tyl", Prost(L, s.y(), u.grzbiet.x() - L, s.h()));
  out.emplace_back("przod", Prost(u.grzbiet.prawo(), s.y(), R - u.grzbiet.prawo(), s.h()));
  // A spine of zero width gets no field even when its graphic is set.
  if (!o.grzbiet_grafika.empty() && u.grzbiet.w() > 0)
    out.emplace_back("grzbiet_grafika", Prost(u.grzbiet.x(), s.y(), u.grzbiet.w(), s.h()));
  return out;
}

// The spine gets nothing here; _przygotuj gives it the spine box's own size.
std::optional<std::pair<double, double>> _netto_pola(const std::string& nazwa, const Uklad& u) {
  if (nazwa == "rozkladowka") return std::make_pair(u.netto.w(), u.netto.h());
  if (nazwa == "przod") return std::make_pair(u.przod.w(), u.przod.h());
  if (nazwa == "tyl") return std::make_pair(u.tyl.w(), u.tyl.h());
  return std::nullopt;
}

Grafiki _przygotuj(const Okladka& o, const Uklad& u, const fs::path& katalog, bool podglad) {
  Grafiki out;
  auto& cache = pamiec();
  for (const auto& [slot, pole] : _pola(o, u)) {
    const std::string& path = o.sciezka(slot);
    if (path.empty()) continue;
    Klucz key;
    key.sciezka = path;
    key.stan = file_state(path);
    // Only the key is rounded; przygotuj gets the exact size. Widths of 151 and 151.0000001
    // therefore share one entry.
    key.szer = util::round_half_even(pole.w(), 2);
    key.wys = util::round_half_even(pole.h(), 2);
    key.spad = bleed_of(u);
    key.katalog = katalog.string();
    const std::optional<Kadr> kadr = slot_frame(o, slot);
    // The key needs plain numbers even when the slot has no frame, while przygotuj is still told
    // through the optional that none was stored.
    const Kadr frame = normuj_kadr(kadr);
    key.skala = frame.skala;
    key.dx = frame.dx;
    key.dy = frame.dy;

    // Only previews look into the cache. A save prepares its graphics anew in a work folder that
    // vanishes with the call, so its results are neither looked up nor stored.
    auto hit =
        podglad ? std::find_if(cache.begin(), cache.end(), [&](const auto& e) { return e.first == key; }) : cache.end();
    std::optional<Przygotowana> graf;
    // The file may have been deleted since it was prepared, so its presence is checked on each
    // hit. An entry without `plik` has nothing on disk to lose and is reused as it is.
    if (hit != cache.end() && (!hit->second.plik || istnieje(*hit->second.plik))) graf = hit->second;
    if (!graf) {
      OpcjePrzygotowania opt;
      opt.spad_mm = key.spad;
      opt.netto_mm = slot == "grzbiet_grafika" ? std::optional<Pole>(Pole{u.grzbiet.w(), u.grzbiet.h()})
                                               : _netto_pola(slot, u);
      opt.podglad = podglad;
      opt.kadr = kadr;
      opt.proporcje_zawsze = slot == "rozkladowka";
      opt.tlo = o.rozkladowka.empty();
      opt.netto_x = netto_x_pola(slot, pole, u);
      opt.grzbiet = slot == "grzbiet_grafika";
      // The key's hash in the name gives a changed source, size or frame a new file name, for
      // example "przod-" and the number.
      graf = przygotuj(path, {pole.w(), pole.h()}, katalog, slot + "-" + std::to_string(key.hash()), opt);
      if (podglad && key.stan) {
        if (hit != cache.end()) {
          hit->second = *graf;  // its files had vanished: it keeps its place
        } else {
          // Makes room before adding, so the cache does not grow past PAMIEC_MAX.
          if (cache.size() >= PAMIEC_MAX) {
            drop_files(cache.front().second, katalog);
            cache.erase(cache.begin());
          }
          cache.emplace_back(key, *graf);
        }
      }
    }
    // `graf` is a copy of the cached entry, so moving it out leaves the cache whole.
    out.emplace_back(slot, Slot{pole, std::move(*graf)});
  }
  return out;
}

ojson _wynik_kontroli(const Okladka& o, const Uklad& u, const ojson& gz, const Grafiki& grafiki) {
  std::vector<std::pair<std::string, const Przygotowana*>> g;
  // The checks get pointers into `grafiki`, which must stay unchanged until sprawdz returns.
  for (const auto& [slot, s] : grafiki) g.emplace_back(slot, &s.graf);
  return sprawdz(o, u, gz, g);
}

ojson zapisz(const Okladka& o, const fs::path& plik) {
  // Throws on bad settings before anything is prepared or written.
  wymagaj_okladki(o);
  // Computed once and handed to both the layout and the checks, so that they work with the same
  // spine.
  const ojson gz = grzbiet(o);
  const Uklad u = uklad_okladki(o, gz);
  ojson kontrola;
  {
    const util::WorkFolder robocze = _robocze(folder_of(plik));
    const fs::path& work = robocze.path();
    // The work folder means nothing to the user: a file that cannot be written there is the cover.
    const Grafiki grafiki = util::making(work, plik, [&] { return _przygotuj(o, u, work, false); });
    kontrola = _wynik_kontroli(o, u, gz, grafiki);
    const fs::path pdf = work / "okladka.pdf";
    util::making(work, plik, [&] {
      // _pdfx then finishes this same file in place, so the colour check below has to come after
      // both steps to see the final content.
      _kompiluj(_zrodlo(o, u, grafiki, false, "."), work, std::nullopt, pdf);
      _pdfx(pdf, u, o.tytul, o.jezyk);
    });
    std::vector<std::string> foreign;
    // Spot colours are kept on purpose, and each artwork's checks name them.
    for (const auto& f : kolory_pdf(pdf))
      if (f != "CMYK" && f != "Gray" && f != "Spot") foreign.push_back(f);
    if (!foreign.empty()) {
      std::sort(foreign.begin(), foreign.end());
      // Put at the front, so that this error is read before the artwork's own findings.
      kontrola.insert(kontrola.begin(),
                      _k(Poziom::blad, "W gotowym pliku zostały kolory spoza CMYK (" + util::join(foreign, ", ") +
                                           ") — drukarnia może je odrzucić. Zgłoś to autorowi programu."));
    }
    // The last step inside the block: the work folder, with `pdf` in it, goes when the block ends.
    // Until here `plik` is untouched, so a failed composition leaves an earlier cover as it was.
    _przenies(pdf, plik);
  }
  bool odrzuci = false;
  // One finding at error level is enough; the file has been written all the same.
  for (const auto& r : kontrola) odrzuci = odrzuci || poziom_z_nazwy(util::get_string(r, "poziom", "")) == Poziom::blad;
  ojson r = ojson::object();
  r["plik"] = plik.string();
  r["grzbiet_mm"] = gz["mm"];
  r["rozkladowka_mm"] = pair_list(util::round_half_even(u.netto.w(), 1), util::round_half_even(u.netto.h(), 1));
  r["strona_mm"] = pair_list(util::round_half_even(u.strona.w(), 1), util::round_half_even(u.strona.h(), 1));
  r["kontrola"] = kontrola;
  r["odrzuci"] = odrzuci;
  r["rozmiar_kb"] = util::round_half_even(static_cast<double>(fs::file_size(plik)) / 1024.0, 1);
  return r;
}

ojson _do_przeciagania(const Okladka& o, const Uklad& u, const Grafiki& grafiki) {
  ojson out = ojson::object();
  for (const auto& [slot, s] : grafiki) {
    const Przygotowana& g = s.graf;
    // A slot without a placed picture or with zero proportions is left out of the result, so the
    // window must not expect every slot.
    if (!g.obraz_mm || !g.proporcje || *g.proporcje == 0) continue;
    ojson e = ojson::object();
    e["pole"] = s.pole.as_dict();
    // obraz_mm is relative to the field; adding the field's corner turns it into cover
    // coordinates. A field at 161 with the picture at -5 gives 156.
    e["obraz"] = Prost(s.pole.x() + g.obraz_mm->x, s.pole.y() + g.obraz_mm->y, g.obraz_mm->w, g.obraz_mm->h).as_dict();
    e["proporcje"] = util::round_half_even(*g.proporcje, 5);
    e["kadr"] = normuj_kadr(slot_frame(o, slot)).as_dict();
    // Made from the source file, not from the prepared graphic, which is already cropped. An empty
    // string tells the window that there is none.
    auto thumb = miniatura_calej(o.sciezka(slot), bleed_of(u));
    e["miniatura"] = thumb ? "data:image/jpeg;base64," + util::base64(*thumb) : std::string();
    OpcjeKadru ok;
    ok.netto_x = netto_x_pola(slot, s.pole, u);
    // A picture with bleed all round is placed over the panel's trim, not the field's middle.
    if (auto f = pole_umieszczenia({s.pole.w(), s.pole.h()}, *g.proporcje, _netto_pola(slot, u), ok))
      e["pole_obrazu"] = Prost(s.pole.x() + f->x, s.pole.y() + f->y, f->w, f->h).as_dict();
    out[slot] = e;
  }
  return out;
}

ojson podglad(const Okladka& o, const fs::path& katalog) {
  wymagaj_okladki(o);
  fs::create_directories(katalog);
  const ojson gz = grzbiet(o);
  const Uklad u = uklad_okladki(o, gz);
  // This subfolder and the "grafiki" passed to _zrodlo below must stay the same name, as the
  // source refers to the pictures relative to `katalog`.
  const Grafiki grafiki = _przygotuj(o, u, katalog / "grafiki", true);
  // The resolution follows from the page width, so that the image comes out about PODGLAD_SZER_PX
  // wide: a page of 254 mm is 10 inches and gives 140 ppi.
  const double ppi = PODGLAD_SZER_PX / util::mm_to_in(u.strona.w());
  const std::string png = *_kompiluj(_zrodlo(o, u, grafiki, true, "grafiki"), katalog, ppi);
  auto [kw, kh] = kod::rozmiar_mm(o.kod_skala);
  auto [kx, ky] = pozycja_kodu(o, u);
  ojson r = ojson::object();
  r["png"] = "data:image/png;base64," + util::base64(png);
  r["uklad"] = u.as_dict();
  r["grzbiet"] = gz;
  r["kod_mm"] = pair_list(kw, kh);
  r["kod_poz"] = pair_list(kx, ky);
  r["kod_mozliwy"] = kod::ean_z_isbn(o.isbn).has_value();
  r["kontrola"] = _wynik_kontroli(o, u, gz, grafiki);
  r["grafiki"] = _do_przeciagania(o, u, grafiki);
  return r;
}

ojson szablon(const Okladka& o, const fs::path& plik_pdf) {
  wymagaj_okladki(o);
  const ojson gz = grzbiet(o);
  const Uklad u = uklad_okladki(o, gz);
  fs::path png = plik_pdf;
  // A target that is itself called ".png" keeps its PDF: the picture goes beside it.
  if (util::to_lower(png.extension().string()) == ".png")
    png += ".png";
  else
    png.replace_extension(".png");
  const std::string src = _zrodlo_szablonu(o, u, gz);
  {
    const util::WorkFolder robocze = _robocze(folder_of(plik_pdf));
    const fs::path& work = robocze.path();
    const fs::path pdf = work / "szablon.pdf";
    util::making(work, plik_pdf, [&] { _kompiluj(src, work, std::nullopt, pdf); });
    _przenies(pdf, plik_pdf);
    // The same source is compiled a second time, now to PNG bytes; they go straight to their
    // target and not through the work folder.
    const std::string bytes = *_kompiluj(src, work, 150.0);
    util::write_atomic(png, bytes);
  }
  ojson r = ojson::object();
  r["pdf"] = plik_pdf.string();
  r["png"] = png.string();
  // Counted from the bleed box, not the page, so the artwork's pixel size includes the bleed but
  // none of the page outside it.
  r["px_300dpi"] = ojson::array({_px_300dpi(u.spad.w()), _px_300dpi(u.spad.h())});
  r["grzbiet_mm"] = gz["mm"];
  return r;
}

}  // namespace tarvo::core::okladka

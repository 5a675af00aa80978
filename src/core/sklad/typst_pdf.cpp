// The typeset PDF export.
#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/typst_pdf_detail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <system_error>
#include <vector>

#include "core/sklad/rodziny.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_src.hpp"
#include "core/sklad/typst_src_detail.hpp"
#include "core/znaki/watermark_img.hpp"
#include "core/sklad/kroje.hpp"
#include "core/druk/prepress.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/pdf.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/jednostki.hpp"
#include "core/sklad/dociaganie_detail.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;
using util::ojson;

namespace {

// Removes a file, a missing one included; never throws.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The pages of the PDF just made for `target`; a PDF that cannot be read back is no result.
int count_pages(const fs::path& pdf, const fs::path& target) {
  try {
    return util::pdf::Document::open(pdf).page_count();
  } catch (const std::exception& e) {
    throw std::runtime_error("Złożony plik " + target.string() + " nie daje się odczytać: " + e.what());
  }
}

// The report of a PDF typeset with a plan made for another: what is left in it.
ojson _zostalo(const fs::path& pdf, const Layout& lay, std::optional<std::vector<std::vector<std::string>>>* odczyt) {
  ojson raport = pusty_raport();
  ojson zostalo = ojson::array();
  std::vector<std::vector<std::string>> kontrola;
  std::vector<std::vector<Wiersz>> strony = wiersze_stron(pdf, lay.size_pt, nullptr, odczyt ? &kontrola : nullptr);
  _oznacz_wciecia(strony, lay.indent_em * lay.size_pt);
  for (const Problem& p : _problemy_stron(strony, lay.size_pt)) zostalo.push_back(pozostalosc(p.strona, p.rodzaj));
  if (odczyt) *odczyt = std::move(kontrola);
  raport[std::string(ZOSTALO)] = std::move(zostalo);
  return raport;
}

bool has_scene_break(const Book& book) {
  for (const Chapter& ch : book.chapters)
    for (const Block& b : ch.blocks)
      if (b.type == BlockType::SCENE_BREAK) return true;
  return false;
}

std::string without_spaces(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    if (!util::is_space(util::next_cp(text, pos))) out.append(text, at, pos - at);
  }
  return out;
}

// The source path: the output's last extension replaced by ".typ", appended when there is none.
// An output that itself ends in ".typ" gets the extension appended, so the source never takes
// the output's place.
fs::path source_path(const fs::path& out) {
  fs::path p = out;
  p.replace_extension(".typ");
  return p == out ? fs::path(out.string() + ".typ") : p;
}

}  // namespace

// Writes a temporary file of this call (the source, a picture). These live only for the call, so
// they are not flushed to the disk as stored files are: under load that flush costs more than the
// whole typesetting.
void write_temporary(const fs::path& p, std::string_view bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int error = fd < 0 ? errno : 0;
  for (std::size_t done = 0; !error && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      error = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0 && !error) error = errno;
  if (error)
    throw util::FileError("Nie udało się zapisać pliku " + p.string() + ": " + util::describe_errno(error), error, p);
}

std::string _nazwa_obrazka(const Ilustracja& il, int n, const fs::path& out) {
  static const util::Regex safe_type("^[a-z0-9]{1,5}$");
  std::string typ = il.typ;
  // The type becomes part of a file name in the compile root: anything else is "png".
  if (!safe_type.full_match(typ)) typ = "png";
  char id[16];
  std::snprintf(id, sizeof id, "%x",
                static_cast<unsigned>(std::hash<std::string>{}(out.filename().string()) & 0xFFFFFF));
  return "_tarvo-" + std::to_string(::getpid()) + "-" + id + "-obraz-" + std::to_string(n) + "." + typ;
}

namespace {
ojson make_pdf(const Book& book, const Layout& lay, const fs::path& out, const fs::path& work, const ExportOptions& opts);

// The first compile's page count asked for another layout: everything starts again with it.
struct InnyUklad {
  Layout lay;
};
}  // namespace

ojson export_pdf(const Book& book, const Layout& lay, const fs::path& out_path, const ExportOptions& opts) {
  // 1-2. Line fitting as asked, else as the layout says; the output's folder and the working folder
  // where the PDF is made. Errors about files in the working folder name the output.
  const fs::path dir = out_path.parent_path().empty() ? fs::path(".") : out_path.parent_path();
  util::make_folders(dir);
  std::optional<util::WorkFolder> own;
  if (!opts.katalog_roboczy) own.emplace(dir);
  const fs::path work = opts.katalog_roboczy ? *opts.katalog_roboczy : own->path();
  try {
    try {
      return util::making(work, out_path, [&] { return make_pdf(book, lay, out_path, work, opts); });
    } catch (InnyUklad& inny) {
      ExportOptions o = opts;
      o.po_pierwszym = nullptr;
      const Layout nowy = std::move(inny.lay);
      return util::making(work, out_path, [&] { return make_pdf(book, nowy, out_path, work, o); });
    }
  } catch (const TypstUnavailable&) { throw; } catch (const TypstError& e) {
    // The worker names the file it could not write, the one in the working folder.
    const std::string made = (work / out_path.filename()).string();
    const std::string said = e.what();
    if (said.find(made) == std::string::npos) throw;
    throw TypstError(util::replace_all(said, made, out_path.string()), e.diagnostics());
  }
}

namespace {

ojson make_pdf(const Book& book, const Layout& lay, const fs::path& out, const fs::path& work, const ExportOptions& opts) {
  const bool dociaganie = opts.dociaganie.value_or(lay.dociaganie);
  const fs::path dir = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  const fs::path made = work / out.filename();

  // 3-4. Typefaces.
  std::vector<std::string> warnings;
  const auto [font, note] = resolve_font(lay.font);
  if (note && !note->empty()) warnings.push_back(*note);
  if (!lay.heading_font.empty()) {
    const auto heading = resolve_font(lay.heading_font, font);
    if (heading.second && !heading.second->empty()) warnings.push_back("Krój tytułów: " + *heading.second);
  }

  // 5. The scene-break glyph must be in the body face, or the compiler borrows it from another.
  const std::string glyph = util::strip(lay.scene_break_glyph);
  if (!glyph.empty() && has_scene_break(book)) {
    std::string missing;
    try {
      missing = brakujace_znaki(font, without_spaces(glyph));
    } catch (const std::exception& e) {
      warnings.push_back("Nie udało się sprawdzić, czy krój „" + font + "” ma znak przerwy między scenami „" + glyph +
                         "”: " + e.what());
    }
    if (!missing.empty())
      warnings.push_back("Krój „" + font + "” nie ma znaku przerwy między scenami „" + missing +
                         "” — silnik wziął go z innego kroju. Wybierz inny znak albo inny krój, jeśli wygląda obco.");
  }

  // Words no line can hold are broken at the measure; the user learns where.
  for (std::string& n : _za_dlugie_wyrazy(book, lay)) warnings.push_back(std::move(n));

  // 6. Picture watermark.
  std::optional<ImageWatermark> image_wm;
  std::optional<fs::path> wm_file;
  if (opts.image_watermark && opts.image_watermark->active()) {
    std::vector<std::string> problems = opts.image_watermark->validate();
    if (!problems.empty()) {
      warnings.insert(warnings.end(), problems.begin(), problems.end());
    } else {
      try {
        auto [file, notes] = prepare(opts.image_watermark->path, work, opts.image_watermark->opacity);
        wm_file = file;
        image_wm = opts.image_watermark;
        warnings.insert(warnings.end(), notes.begin(), notes.end());
      } catch (const std::exception& e) {
        warnings.push_back(std::string("Nie udało się przygotować znaku wodnego: ") + e.what());
      }
    }
  }

  // From the first picture on, every way out removes what this call wrote into the working folder
  // (a failed compile included: the output's name never sees a draft).
  std::vector<fs::path> pictures;
  const fs::path typ = source_path(made);
  bool cleaned = false, placed = false, kept = false;
  auto clean_up = [&] {
    if (cleaned) return;
    cleaned = true;
    if (!kept) {
      remove_quietly(typ);
      if (wm_file) remove_quietly(*wm_file);
      for (const auto& p : pictures) remove_quietly(p);
    }
    if (!placed) remove_quietly(made);
  };
  struct Guard {
    std::function<void()> fn;
    ~Guard() { fn(); }
  } guard{clean_up};

  // 7. Pictures carried by the book, written into the compile root; the source names each by
  // its block. A picture without bytes has no file and is left out.
  SourceOptions so;
  int n = 0;
  for (const Block* b : book.all_blocks()) {
    const Ilustracja* il = b->obraz();
    if (!il) continue;
    ++n;
    const fs::path file = work / _nazwa_obrazka(*il, n, out);
    pictures.push_back(file);
    write_temporary(file, il->dane);
    so.obrazy[b] = file.filename().string();

    const double px_w = il->px_w;
    const double width = rozmiar_obrazka(*il, lay).first;
    const double dpi = width == 0 ? 0 : px_w / util::mm_to_in(width);
    if (lay.bleed_mm > 0 && dpi != 0 && dpi < 250)
      warnings.push_back("Obrazek nr " + std::to_string(n) + " ma w druku ok. " + util::format_fixed(dpi, 0) +
                         " dpi — drukarnie wymagają 300 dpi, więc może wyjść rozmyty. Wstaw do rękopisu większy plik.");
  }

  // 8-9. The source, written once: line fitting's corrections, and a plan made for another PDF,
  // reach the compiler as its inputs.
  so.watermark = opts.watermark;
  so.font_name = font;
  so.author = opts.author;
  so.image_watermark = image_wm;
  so.image_path = wm_file;
  write_temporary(typ, build_typst_source(book, lay, so));

  // 10-13. Compile (and the passes) in the working folder; the guard cleans up either way.
  // Line fitting's probe needs only the source: on a lane of its own it lays out every paragraph
  // tightened and loosened while the first compile runs, and the probe then takes what it needs
  // from there. Joined before the working folder's files go.
  std::optional<SondaWstepna> wstepna;
  std::future<void> sonda;
  if (dociaganie && !opts.z_planem && !akapity(book).empty() && opts.sonda_obok.value_or(false)) {
    fs::path plik = typ;
    plik.replace_extension("._sonda_wstepna.typ");
    sonda = std::async(std::launch::async, [&book, &lay, &wstepna, typ, made, plik] {
      const TrzeciPas pas;
      try {
        wstepna = _sonda_wstepna(book, lay, sesja_kompilatora(typ, made).zapytaj, plik);
      } catch (...) {
        // Only ahead of the probe, which lays out what is missing itself.
      }
      remove_quietly(plik);
    });
  }
  struct Czekaj {
    std::future<void>& f;
    ~Czekaj() {
      if (f.valid()) f.wait();
    }
  } czekaj{sonda};
  ojson raport;
  {
    std::vector<std::string> compiler =
        kompiluj(typ, made, opts.z_planem ? wejscia_planu(*opts.z_planem, lay) : Wejscia{});
    warnings.insert(warnings.end(), compiler.begin(), compiler.end());
    if (opts.po_pierwszym)
      if (std::optional<Layout> inny = opts.po_pierwszym(count_pages(made, out))) throw InnyUklad{std::move(*inny)};
    if (opts.z_planem)
      raport = _zostalo(made, lay, opts.wspolny_plan ? opts.wspolny_plan->odczyt : nullptr);
    else if (dociaganie)
      raport = _dociagnij(
          book, lay, typ, made, [&lay](const Korekty& k) { return wejscia_planu(k, lay); }, 200, opts.budzet_dociagania,
          opts.wspolny_plan, [&]() -> const SondaWstepna* {
            if (sonda.valid()) sonda.wait();
            return wstepna ? &*wstepna : nullptr;
          });
    else
      raport = pusty_raport();
  }

  // 14. Trim and bleed boxes for print.
  if (lay.bleed_mm > 0) {
    ojson boxes = set_boxes(made, lay.bleed_mm);
    if (!util::get_bool(boxes, "ok", false))
      warnings.push_back("Nie udało się wpisać TrimBoxa: " + util::get_string(boxes, util::KLUCZ_BLEDU_PL, ""));
  }

  // 15-16. The finished PDF takes its name; the kept source and its files go beside it.
  const int pages = count_pages(made, out);
  if (made != out) util::place_file(made, out);
  placed = true;
  if (opts.keep_source) {
    if (dir != work) {
      util::place_file(typ, source_path(out));
      if (wm_file) util::place_file(*wm_file, dir / wm_file->filename());
      for (const auto& p : pictures) util::place_file(p, dir / p.filename());
    }
    kept = true;
  }
  clean_up();

  std::error_code ec;
  const auto bytes = fs::file_size(out, ec);
  ojson r = ojson::object();
  r["plik"] = out.string();
  r["stron"] = pages;
  r["font"] = font;
  r["żywa_pagina"] = lay.running_head;
  r["znak_wodny_obraz"] = wm_file.has_value();
  r["rozmiar_kb"] = util::round_half_even(ec ? 0.0 : static_cast<double>(bytes) / 1024.0, 1);
  r["ostrzeżenia"] = warnings;
  r["dociaganie"] = raport.is_object() ? raport : pusty_raport();
  return r;
}

}  // namespace

}  // namespace tarvo::core::export_

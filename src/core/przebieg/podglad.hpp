#pragma once
// The window's page preview: the book typeset from memory the way the print file is, and single
// pages of it as small JPEG pictures with a "podgląd" stamp.
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/model/model.hpp"
#include "core/sklad/presets.hpp"

namespace tarvo::core::podglad {

// Line fitting's budget for a preview, in first compiles: nothing beyond its one planned pass, as a
// preview must come quickly, not perfectly.
inline constexpr double BUDZET_DOCIAGANIA = 0.0;

struct Podglad {
  std::filesystem::path pdf;
  long long stron = 0;
  std::vector<std::pair<std::string, long long>> rozdzialy;  // title, first page from 1
  std::vector<std::string> uwagi;
  std::array<double, 4> przyciecie_pt{0, 0, 0, 0};  // left, bottom, right, top
  Layout uklad;                                     // the layout it was typeset with
  int skladow = 0;                                  // typesettings of the whole book it took
  bool dopasowany = false;  // made by dopasuj: fitted as its layout asks, on the real count's margin
  // The real page count lies in another gutter band than the one typeset: dopasuj sets it right.
  bool pasmo_chybione = false;
};

struct Opcje {
  // The window's last preview of the same book: where its text block is the same (trim and
  // margins but the inner one, whatever the type and spacing), its real page count picks the
  // inner margin.
  const Podglad* poprzedni = nullptr;
};

// Typesets a copy of `book` (structure corrections, typography, metadata, copyright page and
// add-ons as for the output files) into `katalog`/podglad.pdf; the screen layout when the target is
// e-book only. It must come quickly, so nothing is fitted and the book is typeset once: the inner
// margin is chosen by the last preview's real page count or, without one, by a sample of every
// chapter's beginning typeset alone. When the real page count lands in another band, the preview
// says so (pasmo_chybione) and dopasuj brings the right margin. Errors throw; files already
// written stay.
Podglad sklad(const Book& book, const Answers& answers, const std::filesystem::path& katalog, const Opcje& opcje = {});

// Whether `szybki` waits for dopasuj: its layout asks for line fitting, or its margin's band missed.
bool do_dopasowania(const Podglad& szybki);

// The same preview as the layout of `szybki` asks it (with line fitting, its one planned pass),
// the inner margin following the real page count of `szybki`, into `katalog`/podglad.pdf: the pages
// the window swaps in when they are ready.
Podglad dopasuj(const Book& book, const Answers& answers, const Podglad& szybki, const std::filesystem::path& katalog);

// JPEG bytes (RGB, quality 85) of page `nr` (from 1), trimmed to the trim box, `szer_px` wide, with
// the stamp. Throws std::out_of_range "Strona N jest poza podglądem." outside 1..stron, and the
// PDF reader's errors.
std::string strona_obraz(const Podglad& p, long long nr, int szer_px = 460);

}  // namespace tarvo::core::podglad

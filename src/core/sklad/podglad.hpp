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
  std::vector<std::pair<std::string, long long>> rozdzialy;   // title, first page from 1
  std::vector<std::string> uwagi;
  std::array<double, 4> przyciecie_pt{0, 0, 0, 0};            // left, bottom, right, top
};

// Typesets a copy of `book` (structure corrections, typography, metadata, copyright page and
// add-ons as for the output files) into `katalog`/podglad.pdf; the screen layout when the target is
// e-book only. A second pass with line fitting follows only when the real page count moves the
// inner margin into another band. Errors throw; files already written stay.
Podglad sklad(const Book& book, const Answers& answers, const std::filesystem::path& katalog);

// JPEG bytes (RGB, quality 85) of page `nr` (from 1), trimmed to the trim box, `szer_px` wide, with
// the stamp. Throws std::out_of_range "Strona N jest poza podglądem." outside 1..stron, and the
// PDF reader's errors.
std::string strona_obraz(const Podglad& p, long long nr, int szer_px = 460);

}  // namespace tarvo::core::podglad

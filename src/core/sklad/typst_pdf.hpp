#pragma once
// The typeset PDF of a book: the one entry through which every PDF of the book's pages is made
// (print, screen, the measuring probe, the page preview).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sklad/dociaganie.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/model/model.hpp"
#include "core/sklad/presets.hpp"
#include "util/json.hpp"

namespace tarvo::core::export_ {

// What line fitting hands on: its plan to another PDF of the same text width and height (the
// screen PDF), which is then typeset once with it, and its reading of the pages to their checks.
struct WspolnyPlan {
  // Called once with all the corrections of the first planned pass, before its verifying compile.
  std::function<void(const Korekty&)> po_planie;
  // Receives the corrections in force in the PDF that stays, when set (empty: none).
  Korekty* koncowy = nullptr;
  // Receives the pages of the PDF that stays as the checks of the typeset pages read them
  // (core::_wiersze_stron's form), from line fitting's last reading of that PDF, when set; left
  // as it is when nothing read the PDF (no paragraphs to fit).
  std::optional<std::vector<std::vector<std::string>>>* odczyt = nullptr;
};

struct ExportOptions {
  std::string watermark;     // text watermark, handed to the source unchanged
  bool keep_source = false;  // keep the .typ and the files it refers to
  std::string author;        // replaces the book's author in heads and metadata
  std::optional<ImageWatermark> image_watermark;
  std::optional<bool> dociaganie;  // none: as the layout says
  double budzet_dociagania = 2.5;  // line fitting's budget, in first compiles of the book
  // The run's private working folder, on the output's file system; none: one of this call, made
  // beside the output.
  std::optional<std::filesystem::path> katalog_roboczy;
  // With line fitting: who takes its plan.
  const WspolnyPlan* wspolny_plan = nullptr;
  // Called with the first compile's page count before line fitting runs; a layout it answers is
  // typeset instead, from the start (so the run's inner margin follows the real page count without
  // a compile of its own to measure it). None: go on.
  std::function<std::optional<Layout>(long long stron)> po_pierwszym;
  // Typesets with these corrections in one compile and fits nothing itself; the report's
  // "zostalo" is read from that PDF, its "poprawione" is 0 (that reading goes to
  // `wspolny_plan->odczyt` as well).
  std::optional<Korekty> z_planem;
  // With line fitting: whether its probe is laid out ahead, beside the first compile, on a lane of
  // its own (none: no). Every paragraph both ways costs about half the print's compiler time again
  // (the probe after the first compile sets a third of them), and the compiles it runs beside are
  // slowed by more than the probe takes off their end wherever that was measured.
  std::optional<bool> sonda_obok;
};

// How a pass of line fitting hands its plan to the compiler: the inputs that give the source's
// paragraphs these corrections (in the export, wejscia_planu with the layout).
using WejsciaPlanu = std::function<Wejscia(const Korekty& korekty)>;

// Typesets `book` with `lay` into `out_path`. The working folder is the compile root: the source
// ("<out>.typ"), the book's pictures ("_tarvo-<pid>-<out>-obraz-<n>.<typ>"), the prepared
// watermark, the PDF itself and the line-fitting passes live there; the finished PDF is then moved
// to `out_path` (its folder created when missing), so that name never holds a draft. The source
// and its files are removed afterwards, or with `keep_source` moved beside the PDF. The book is
// only read, so several calls may typeset one book at once.
//
// Answers {"plik", "stron", "font", "żywa_pagina", "znak_wodny_obraz", "rozmiar_kb", "ostrzeżenia",
// "dociaganie"}. Typeface notes, a missing scene-break glyph, watermark problems, low-resolution
// pictures in print, compiler warnings and boxes that could not be written are warnings; a failed
// source build or compile (TypstError, naming the line and column of the source) is thrown after
// the temporary files are gone.
util::ojson export_pdf(const Book& book, const Layout& lay, const std::filesystem::path& out_path,
                       const ExportOptions& opts = {});

}  // namespace tarvo::core::export_

#pragma once
// The output set of one typesetting: every chosen file written into the output folder under one
// base name, then the manifest and the note on where each file goes, in the hidden working folder
// `.tarvo` beside them.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/model.hpp"
#include "core/sklad/presets.hpp"
#include "util/json.hpp"

namespace tarvo::core {

// One output format: what the file is and where the author sends it.
struct Target {
  std::string opis;
  std::string gdzie;
  bool domyslnie = false;  // part of the default set
};

// Output key -> its description, in table order.
extern const std::vector<std::pair<std::string, Target>> TARGETS;
// {"opis", "gdzie", "domyślnie"}.
util::ojson to_json(const Target& t);
// nullptr for a key that is not in TARGETS.
const Target* target(std::string_view key);

// The keys of TARGETS marked as default, in table order.
extern const std::vector<std::string> DEFAULT_SET;
// The outputs of an e-book-only run.
extern const std::vector<std::string> EBOOK_SET;
// The output formats a run makes: the answers' own list when it has one, else the set of the
// answers' target ("ebook": the e-book set, "druk": the print PDF, anything else: the default set).
std::vector<std::string> targets_for(const Answers& a);
std::vector<std::string> targets_for(std::string_view target);

// The order in which the outputs are written and reported.
extern const std::vector<std::string> KOLEJNOSC_ZAPISU;

// The hidden working folder inside the output folder, and the two files it holds.
inline constexpr std::string_view KATALOG_ROBOCZY = ".tarvo";
inline constexpr std::string_view MANIFEST = "manifest.json";
inline constexpr std::string_view SCIAGAWKA = "GDZIE_CO_WYSLAC.md";

// How long Calibre may take for one conversion.
inline constexpr int LIMIT_CALIBRE_S = 900;
// How much lower than the program's own Calibre's priority is: none. A run made again reuses its
// typesetting and waits for the Kindle file alone, and beside a first run's typesetting one more
// busy core slows nothing the run waits for.
inline constexpr int NICE_CALIBRE = 0;

// The base name of the output files made from a title: letters and numbers of any script, spaces,
// hyphens and underscores kept, everything else dropped; outer spaces trimmed, inner spaces turned
// into underscores; "ksiazka" when nothing is left. At most 100 code points; a name Windows
// reserves for a device (CON, NUL, COM1, ...) gets an underscore appended.
std::string base_name(std::string_view title);

// The layout of the screen PDF, made from the print layout: no bleed, equal inner and outer
// margins (their mean, so the text column keeps its width) and chapters that open on the next
// page rather than the next right-hand page.
Layout screen_layout(const Layout& print);

struct ExportAllOptions {
  std::vector<std::string> targets;  // output keys; empty: DEFAULT_SET
  std::string watermark;             // footer note of a marked copy, for the PDFs and the EPUB
  std::string fingerprint;           // copy code handed to the EPUB writer
  bool keep_typst_source = false;
  // The run's private working folder inside `out_dir`; none: one of this call.
  std::optional<std::filesystem::path> katalog_roboczy;
  // false: the caller writes the manifest and the upload note itself, once everything is done.
  bool manifest = true;
  // With line fitting, called with the page count of the print's first compile (also when only
  // the screen PDF is asked for): a layout it answers is the one the PDFs and the DOCX are made
  // with instead of `lay` (the run's inner margin follows the real page count this way).
  std::function<std::optional<Layout>(long long stron)> po_pierwszym;
  // Receives, for the PDFs written ("pdf_druk", "pdf_ekran"), the pages as the checks of the typeset
  // pages read them, where line fitting read the very file written (so they need not read it again).
  std::map<std::string, std::vector<std::vector<std::string>>>* odczyty = nullptr;
  // A folder inside the working folder where the finished print PDF (with a kept source) is left
  // instead of taking its name, for the caller to place with umiesc_druk once nothing will
  // supersede it; none: placed like every other output.
  std::optional<std::filesystem::path> druk_zatrzymany;
};

// Creates `out_dir` and writes each chosen output, keyed in the order of KOLEJNOSC_ZAPISU: the EPUB
// (`base`.epub, checked by EPUBCheck: `walidacja`), the print PDF (`base`_druk.pdf, with `lay`),
// the screen PDF (`base`_ekran.pdf, with screen_layout), the DOCX, the TXT, then MOBI and AZW3
// converted by Calibre from this run's EPUB. Then writes the manifest and the upload note. The
// e-books (with their check and the Kindle files), the PDFs and the DOCX with the TXT are made side
// by side. With line fitting the screen PDF takes the plan of the print PDF's fitting (their text
// block is one), typeset on a second compiler lane while the print verifies it, and again only
// when the print keeps another plan; so the screen PDF is the same whether or not the print PDF
// is asked for (it is then fitted in the working folder only).
// `base` must be a plain file name (no folder separators); std::invalid_argument otherwise.
// Each output is made in the working folder and moved to its final name once it is complete; the
// manifest and the upload note of an earlier run are removed before the first output replaces
// anything, since they would no longer describe the files.
//
// Answers one entry per written output keyed by its output key (the writer's result; a failed
// Calibre conversion answers "plik" "" and the reason under "błąd"), then "_uwagi" (notes of the
// run, Polish) and "_sciagawka" (path of the upload note). Errors of the writers pass through.
// The writers only read the book, all of them the same one at once.
util::ojson export_all(const Book& book, const Layout& lay, const Answers& answers, const std::filesystem::path& out_dir,
                       const std::string& base, const ExportAllOptions& opts = {});

// The print PDF held back by export_all (`opts.druk_zatrzymany`) typeset again with `lay` in that
// folder, with the options export_all gives it (without line fitting's hand-overs): the held file
// is replaced only by a finished one. Errors name the print PDF's final name.
util::ojson druk_ponownie(const Book& book, const Layout& lay, const Answers& answers,
                          const std::filesystem::path& out_dir, const std::string& base, const ExportAllOptions& opts);

// Moves what the folder `held` holds into `out_dir`, the PDF of `r["plik"]` last, and points
// `r["plik"]` at its final name.
void umiesc_druk(util::ojson& r, const std::filesystem::path& held, const std::filesystem::path& out_dir);

// Writes `manifest.json` and `GDZIE_CO_WYSLAC.md` into the hidden working folder of `out_dir`
// (created when missing), replacing earlier ones. `results` is the map export_all answered,
// possibly extended by the physical-book figures (`fizyczna_ksiazka`). With a working folder the
// two files are written there first and then moved into place.
void zapisz_manifest(const Book& book, const util::ojson& results, const std::vector<std::string>& targets,
                     const std::vector<std::string>& notes, const std::filesystem::path& out_dir,
                     const std::optional<std::filesystem::path>& katalog_roboczy = std::nullopt);

// Removes the manifest and the upload note of `out_dir`, if any.
void usun_manifest(const std::filesystem::path& out_dir);

}  // namespace tarvo::core

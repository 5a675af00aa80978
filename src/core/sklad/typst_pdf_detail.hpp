#pragma once
// The internal helpers behind typst_pdf.hpp, for its tests and the modules that share them.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sklad/typst_pdf.hpp"

namespace tarvo::core::export_ {

struct SondaWstepna;

// Line fitting over a compiled PDF: at most `przebiegow` passes, their estimated cost held to
// `budzet` first compiles of the book (the first pass always runs); the best of the first compile
// and the passes stays at `out_path`. Answers the report {"poprawione", "zostalo"}. Called by
// export_pdf after its first compile when line fitting is on. The source at `typ_path` is the
// first compile's and stays as it is: each pass compiles it again with the inputs `wejscia` makes
// of its plan. `wspolny` gets the first pass's plan and the corrections in the PDF that stays;
// `wstepna`, when given, answers the probe laid out ahead (waiting for it), or none.
util::ojson _dociagnij(const Book& book, const Layout& lay, const std::filesystem::path& typ_path,
                       const std::filesystem::path& out_path, const WejsciaPlanu& wejscia, int przebiegow = 200,
                       double budzet = 2.5, const WspolnyPlan* wspolny = nullptr,
                       const std::function<const SondaWstepna*()>& wstepna = {});

// Writes a working file of a typesetting (a source, a picture, a copy of a PDF), which lives only
// for the call: not flushed to the disk as stored files are. Throws util::FileError.
void write_temporary(const std::filesystem::path& p, std::string_view bytes);

// One paragraph as the probe sets it: whether it is indented, and its markup.
struct WpisSondy {
  bool wciety = false;
  std::string markup;
};

// What the probe laid out ahead, before the first compile said which paragraphs it needs: under
// the head of its source `glowa` (which holds the layout), the height of each entry by how it is
// set, and the heights of the reference paragraphs by their negative numbers.
struct SondaWstepna {
  std::string glowa;
  std::map<std::pair<bool, std::string>, double> wysokosci;
  std::map<long, double> wzorce;
};

// The probe ahead: every paragraph of the book tightened and loosened, from the source alone (the
// ones with a note are left to the probe itself). The source goes to `typ`, which the caller removes.
SondaWstepna _sonda_wstepna(const Book& book, const Layout& lay, const Zapytaj& zapytaj,
                            const std::filesystem::path& typ);

// The probe of line fitting: lays out, through `zapytaj` and without a PDF, each paragraph of
// `wpisy` (paragraph number, direction -1 tighter / 0 as it is / +1 looser) at the text width with
// the strongest correction of that direction, set as the book sets it (ustawienia_akapitow), and
// answers the lines of each (0 where none came back). An entry `wstepna` laid out already under the
// same head is not set again: an entry's height depends on its head and its own markup alone. The
// source goes to `typ`, which the caller removes.
std::vector<int> _wiersze_w_sondzie(const Book& book, const Layout& lay, const Zapytaj& zapytaj,
                                    const std::filesystem::path& typ, const std::vector<std::pair<int, int>>& wpisy,
                                    const SondaWstepna* wstepna = nullptr);

// The corrections a planned direction stands for: the strongest of ZMIANY, as the probe measured.
Korekta korekta_kierunku(int kierunek);

// Repetitions of one paragraph, by kind.
struct Powtorzen {
  int lustro = 0, rynna = 0;
  void policz(const std::string& rodzaj) { ++(rodzaj == "lustro" ? lustro : rynna); }
};

// Of the corrections `wybrane` (paragraph, direction) of the paragraphs `akap` (their texts through
// _znormalizuj in `teksty`), those that set the same word at the end or the start of two
// neighbouring lines of their paragraph more often, of either kind, than `przed` (paragraph -> such
// repetitions now) says the paragraph has it. Compiled through `sesja` from `typ` into `pdf`, which
// the caller removes; `wciecie` is the indent in points.
std::set<std::pair<int, int>> _powtorzenia_wariantow(
    const Book& book, const Layout& lay, const std::vector<const Block*>& akap, const std::vector<std::string>& teksty,
    const std::vector<std::pair<int, int>>& wybrane, const std::map<int, Powtorzen>& przed, const Sesja& sesja,
    const std::filesystem::path& typ, const std::filesystem::path& pdf, double wciecie);

// The page models line fitting makes of the chapters of `book` typeset as `pdf`, not calibrated:
// for each chapter (none where the model does not describe it) the lines of paragraphs on each of
// its pages as the model breaks them, and as the PDF has them.
std::vector<std::optional<std::pair<std::vector<int>, std::vector<int>>>> _makiety_pdf(
    const Book& book, const Layout& lay, const std::filesystem::path& pdf);

// The name of the n-th picture file written for the PDF `out`: "_tarvo-" + pid + "-" + the low 24
// bits of a hash of `out`'s file name in hexadecimal + "-obraz-" + n + "." + its type ("png" unless
// the picture's `typ` is 1 to 5 lower-case letters or digits). The PDFs of one run typeset at once
// have names of their own, so their pictures never meet in the working folder, while the screen's
// compiles all write the same source.
std::string _nazwa_obrazka(const Ilustracja& il, int n, const std::filesystem::path& out);

}  // namespace tarvo::core::export_

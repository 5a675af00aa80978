/*
 * Turns an input file into a book with a review report, corrects its typography and fills in its
 * metadata and opening pages. analyze creates the Book, and the other steps change that same
 * object in place, passing back only reports, notes or a flag. _apply_metadata has to run before
 * _build_colophon, which prints what it finds in book.meta. Both reports cap their lists of
 * examples so that a poor manuscript cannot flood them.
 */
#include "core/pipeline.hpp"

#include <chrono>

#include "core/about.hpp"
#include "core/importers/dispatch.hpp"
#include "core/isbn.hpp"
#include "core/struktura.hpp"
#include "core/typo/polish.hpp"
#include "util/number.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tarvo::core::pipeline {

namespace fs = std::filesystem;
using util::ojson;

namespace {

// A steady clock keeps the measured time right even if the system clock is changed during an
// import.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Why a block is doubtful: its notes, or "niska pewność" when it has none worth showing.
std::string powod(const Block& b) {
  bool any = false;
  for (const auto& n : b.notes)
    if (!n.empty()) any = true;
  return any ? util::join(b.notes, ", ") : "niska pewność";
}

}  // namespace

// ---- Stage 1 -----------------------------------------------------------------------------------

std::pair<Book, ojson> analyze(const fs::path& input_path) { return analyze(input_path, ojson::object()); }

// The report takes its statistics and warnings from the book before the book is moved into the
// result, so anything added to the report must be read before the return.
std::pair<Book, ojson> analyze(const fs::path& input_path, const ojson& import_options) {
  const auto start = std::chrono::steady_clock::now();
  Book book = importers::import_any(input_path, import_options);

  ojson report = ojson::object();
  report["źródło"] = input_path.string();
  report["statystyki"] = book.stats();
  report["ostrzeżenia"] = book.warnings;
  // Taken here, the time covers the import and the statistics but not the search for doubtful
  // blocks.
  report["czas_s"] = util::round_half_even(seconds_since(start), 2);

  // Filled in chapter order up to DO_SPRAWDZENIA_MAX, so later doubtful blocks are dropped without
  // being counted. Front matter is not searched.
  ojson lista = ojson::array();
  for (const Chapter& ch : book.chapters)
    for (const Block& b : ch.blocks)
      if (b.confidence < PROG_NIEPEWNOSCI && lista.size() < DO_SPRAWDZENIA_MAX)
        lista.push_back(ojson{{"rozdział", ch.title}, {"tekst", util::cp_truncate(b.text, 80)}, {"powód", powod(b)}});
  report["do_sprawdzenia"] = std::move(lista);
  return {std::move(book), std::move(report)};
}

// ---- Stage 2 -----------------------------------------------------------------------------------

ojson correct(Book& book, bool strict) {
  // One typographer serves the whole book, because its report adds up the corrections of every fix
  // call and is read once after the loop.
  typo::PolishTypographer typ(nullptr, strict);
  ojson findings = ojson::array();
  long long total_findings = 0;

  // These meta fields are handled before the check for empty text, so a block that carries only a
  // table or a caption is still corrected.
  for (Block* b : book.all_blocks()) {
    ojson& meta = b->meta;
    if (meta.is_object()) {
      auto przypisy = meta.find("przypisy");
      if (przypisy != meta.end() && przypisy->is_array() && !przypisy->empty()) {
        ojson nowe = ojson::array();
        // Entries that are not text are copied unchanged, so each note keeps its position in the
        // list.
        for (const auto& p : *przypisy) nowe.push_back(p.is_string() ? ojson(typ.fix(p.get<std::string>())) : p);
        *przypisy = std::move(nowe);
      }
      auto podpis = meta.find("podpis");
      if (podpis != meta.end() && podpis->is_string() && !podpis->get_ref<const std::string&>().empty())
        *podpis = typ.fix(podpis->get<std::string>());
      auto wiersze = meta.find("wiersze");
      if (wiersze != meta.end() && wiersze->is_array() && !wiersze->empty()) {
        ojson rows = ojson::array();
        for (const auto& row : *wiersze) {
          // Odd rows, and empty or non-text cells below, are copied as they are, so the table
          // keeps its shape.
          if (!row.is_array()) {
            rows.push_back(row);
            continue;
          }
          ojson cells = ojson::array();
          for (const auto& cell : row) {
            const bool empty = !cell.is_string() || cell.get_ref<const std::string&>().empty();
            cells.push_back(empty ? cell : ojson(typ.fix(cell.get<std::string>())));
          }
          rows.push_back(std::move(cells));
        }
        *wiersze = std::move(rows);
      }
    }

    if (b->text.empty()) continue;
    // The corrected text replaces the old one before the audit, so the findings show only what the
    // automatic rules left behind.
    b->text = typ.fix(b->text, typo::FixOptions{b->type == BlockType::DIALOGUE});

    if (meta.is_object()) {
      auto podtytul = meta.find("podtytul");
      if (podtytul != meta.end() && podtytul->is_string() && !podtytul->get_ref<const std::string&>().empty())
        *podtytul = typ.fix(podtytul->get<std::string>());
    }

    for (const std::string& problem : typ.audit(b->text)) {
      // Counted before the cap is checked, so "pozostałych_problemów" can be larger than the
      // number of findings listed.
      ++total_findings;
      if (findings.size() < DO_RECZNEGO_MAX)
        findings.push_back(ojson{{"tekst", util::cp_truncate(b->text, 70)}, {"problem", problem}});
    }
  }

  ojson counts = ojson::object();
  for (const auto& [key, n] : typ.report.counts) counts[key] = n;
  return ojson{{"poprawek", typ.report.total()},
               {"wg_reguły", std::move(counts)},
               {"do_ręcznego_sprawdzenia", std::move(findings)},
               {"pozostałych_problemów", total_findings}};
}

// ---- Metadata, title page and copyright page ----------------------------------------------------

std::string adres_programu() { return PANEL.tworca.strona; }

std::vector<std::string> _apply_metadata(Book& book, const Answers& answers) {
  std::vector<std::string> notes;
  Metadata& m = book.meta;
  const std::pair<const std::string*, std::string*> pola[] = {
      {&answers.author, &m.author}, {&answers.title, &m.title}, {&answers.publisher, &m.publisher},
      {&answers.year, &m.year},     {&answers.rights, &m.rights},
  };
  // A blank answer keeps the imported value: with "2019" in the book, "  " leaves it alone and "
  // 2024 " stores "2024".
  for (const auto& [from, to] : pola) {
    std::string v = util::strip(*from);
    if (!v.empty()) *to = std::move(v);
  }
  // The wizard always names the author: an empty answer leaves the book without one.
  m.author = util::strip(answers.author);

  const std::string typed = util::strip(answers.isbn);
  // No answer keeps the book's ISBN. A valid one is stored in its formatted form, possibly with a
  // note, while an invalid one also clears the imported number, so a rejected entry never leaves
  // the old ISBN in print.
  if (!typed.empty()) {
    const isbn::IsbnCheck c = isbn::check(typed);
    if (c.valid) {
      m.isbn = c.formatted;
      if (!c.message.empty()) notes.push_back(c.message);
    } else {
      m.isbn.clear();
      notes.push_back("ISBN pominięty — " + c.message);
    }
  }
  return notes;
}

// Compares without style marks, letter case or punctuation: "Faraon." and "FARAON" both become
// "faraon". Text with nothing left after this matches nothing, so an empty title or author cannot
// mark blank blocks as repeats.
bool _to_samo(std::string_view a, std::string_view b) {
  static const util::Regex non_word("\\W+");
  auto norm = [](std::string_view t) {
    return util::strip(non_word.replace(struktura::casefold(remove_style_marks(t)), " "));
  };
  const std::string na = norm(a);
  return !na.empty() && na == norm(b);
}

bool _build_colophon(Book& book, const Answers& answers) {
  const Metadata& m = book.meta;
  std::vector<Block> nowe;
  if (answers.title_page)
    nowe.emplace_back(BlockType::TITLE_PAGE, m.title, 1, ojson{{"author", m.author}, {"subtitle", m.subtitle}});

  if (answers.colophon) {
    std::vector<std::string> lines;
    if (!m.author.empty())
      lines.push_back(util::strip(util::replace_all("Copyright © " + m.year + " " + m.author, "©  ", "© ")));
    if (!m.publisher.empty()) lines.push_back(m.publisher);
    if (!m.isbn.empty()) lines.push_back("ISBN " + m.isbn);
    if (!m.rights.empty()) lines.push_back(m.rights);
    std::string credit = "Skład i łamanie: ";
    const std::string typesetter = util::strip(answers.typesetter);
    if (!typesetter.empty()) credit += typesetter + " · ";
    credit += "Tarvo (" + adres_programu() + ")";
    lines.push_back(std::move(credit));
    nowe.emplace_back(BlockType::COLOPHON, util::join(lines, "\n"));
  }

  // With neither page requested the front matter stays untouched, and false tells the caller so.
  if (nowe.empty()) return false;

  std::vector<Block> reszta;
  for (const Block& b : book.front_matter) {
    // A block is dropped only when a title page is being made, the block carries the "przedtekst"
    // mark and its text repeats the title or author; otherwise the reader would meet them twice.
    const bool powtorzenie = answers.title_page && struktura::_zaznaczone(b.meta, "przedtekst") &&
                             (_to_samo(b.text, m.title) || _to_samo(b.text, m.author));
    if (!powtorzenie) reszta.push_back(b);
  }
  // The new pages go first and the surviving front matter follows in its old order.
  nowe.insert(nowe.end(), std::make_move_iterator(reszta.begin()), std::make_move_iterator(reszta.end()));
  book.front_matter = std::move(nowe);
  return true;
}

}  // namespace tarvo::core::pipeline

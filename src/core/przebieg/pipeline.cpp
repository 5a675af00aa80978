#include "core/przebieg/pipeline.hpp"
#include "core/przebieg/pipeline_detail.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/serwis/about.hpp"
#include "core/przebieg/bundle.hpp"
#include "core/sklad/dodatki.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/importers/dispatch.hpp"
#include "core/model/isbn.hpp"
#include "core/tekst/kontrola.hpp"
#include "core/druk/prepress.hpp"
#include "core/ebook/epubcheck.hpp"
#include "core/model/struktura.hpp"
#include "core/okladka/pdfx.hpp"
#include "core/tekst/polish.hpp"
#include "util/files.hpp"
#include "util/os_czasu.hpp"
#include "util/number.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "core/sklad/presets.hpp"

namespace tarvo::core::pipeline {

namespace fs = std::filesystem;
using util::ojson;

namespace {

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

// Every importer falls back on the file's name for a title the manuscript does not give.
bool title_from_file(const Book& book) {
  return book.meta.title == clean_meta_text(util::replace_all(fs::path(book.source).stem().string(), "_", " "));
}

// A plain-text manuscript has no properties: an author it names stands in its own text, as does
// the author a document's title block names.
bool author_in_text(const Book& book) {
  const std::string suffix = importers::suffix_of(book.source);
  return book.autor_z_tekstu || suffix == ".txt" || suffix == ".md" || suffix == ".markdown";
}

}  // namespace

// ---- Stage 1 -----------------------------------------------------------------------------------

std::pair<Book, ojson> analyze(const fs::path& input_path) { return analyze(input_path, ojson::object()); }

std::pair<Book, ojson> analyze(const fs::path& input_path, const ojson& import_options) {
  const auto start = std::chrono::steady_clock::now();
  Book book = importers::import_any(input_path, import_options);

  ojson report = ojson::object();
  report["źródło"] = input_path.string();
  report["statystyki"] = book.stats();
  report["ostrzeżenia"] = book.warnings;
  // A title the manuscript does not give is the file's name: a suggestion for the user to change.
  if (title_from_file(book)) report["tytuł_z_nazwy_pliku"] = book.meta.title;
  report["czas_s"] = util::round_half_even(seconds_since(start), 2);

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
  typo::PolishTypographer typ(nullptr, strict);
  ojson findings = ojson::array();
  long long total_findings = 0;

  for (Block* b : book.all_blocks()) {
    ojson& meta = b->meta;
    if (meta.is_object()) {
      auto przypisy = meta.find("przypisy");
      if (przypisy != meta.end() && przypisy->is_array() && !przypisy->empty()) {
        ojson nowe = ojson::array();
        for (const auto& p : *przypisy) nowe.push_back(p.is_string() ? ojson(typ.fix(p.get<std::string>())) : p);
        *przypisy = std::move(nowe);
      }
      auto wiersze = meta.find("wiersze");
      if (wiersze != meta.end() && wiersze->is_array() && !wiersze->empty()) {
        ojson rows = ojson::array();
        for (const auto& row : *wiersze) {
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

    if (b->ilustracja && !b->ilustracja->podpis.empty()) b->ilustracja->podpis = typ.fix(b->ilustracja->podpis);
    if (b->text.empty()) continue;
    b->text = typ.fix(b->text, typo::FixOptions{b->type == BlockType::DIALOGUE});

    if (meta.is_object()) {
      auto podtytul = meta.find("podtytul");
      if (podtytul != meta.end() && podtytul->is_string() && !podtytul->get_ref<const std::string&>().empty())
        *podtytul = typ.fix(podtytul->get<std::string>());
    }

    for (const std::string& problem : typ.audit(b->text)) {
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

std::string adres_programu() { return adres_zastepczy(PANEL.tworca.strona) ? std::string() : PANEL.tworca.strona; }

std::vector<std::string> _apply_metadata(Book& book, const Answers& answers) {
  std::vector<std::string> notes;
  Metadata& m = book.meta;
  const std::pair<const std::string*, std::string*> pola[] = {
      {&answers.author, &m.author}, {&answers.title, &m.title},   {&answers.publisher, &m.publisher},
      {&answers.year, &m.year},     {&answers.rights, &m.rights},
  };
  // Typed or pasted answers are cleaned as imported metadata is: a control character would reach
  // the PDFs' XMP and the file names.
  for (const auto& [from, to] : pola) {
    std::string v = clean_meta_text(*from);
    if (!v.empty()) *to = std::move(v);
  }
  // The wizard always names the author: an empty answer leaves the book without one, unless the
  // manuscript's own text names the author.
  if (!author_in_text(book) || m.author == "Autor nieznany" || !util::strip(answers.author).empty())
    m.author = clean_meta_text(answers.author);

  const std::string typed = util::strip(answers.isbn);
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
    nowe.emplace_back(BlockType::TITLE_PAGE, m.title, 1, ojson{{"autor", m.author}, {"podtytul", m.subtitle}});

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
    credit += "Tarvo";
    if (const std::string adres = adres_programu(); !adres.empty()) credit += " (" + adres + ")";
    lines.push_back(std::move(credit));
    nowe.emplace_back(BlockType::COLOPHON, util::join(lines, "\n"));
  }

  if (nowe.empty()) return false;

  std::vector<Block> reszta;
  for (const Block& b : book.front_matter) {
    const bool powtorzenie = answers.title_page && struktura::zaznaczone(b.meta, "przedtekst") &&
                             (_to_samo(b.text, m.title) || _to_samo(b.text, m.author) || _to_samo(b.text, m.subtitle));
    if (!powtorzenie) reszta.push_back(b);
  }
  nowe.insert(nowe.end(), std::make_move_iterator(reszta.begin()), std::make_move_iterator(reszta.end()));
  book.front_matter = std::move(nowe);
  return true;
}

// ---- Stage 3 -----------------------------------------------------------------------------------

namespace {

bool contains(const std::vector<std::string>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// The user set the inner margin by hand: an accepted override (a refused one leaves the margin
// derived from the page count).
bool manual_margin(const Answers& answers) {
  if (!answers.overrides.is_object()) return false;
  auto it = answers.overrides.find("margin_inner_mm");
  return it != answers.overrides.end() && Layout::override_accepted("margin_inner_mm", *it);
}

long long pages_of(const ojson& result) {
  if (!result.is_object()) return 0;
  auto it = result.find("stron");
  if (it == result.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<long long>(it->get<double>()) : it->get<long long>();
}

// The key of the first present, non-empty entry of the print and screen PDFs in the output set
// (empty: none).
std::string pdf_key(const ojson& pliki) {
  for (const char* key : {"pdf_druk", "pdf_ekran"})
    if (pliki.is_object() && pliki.contains(key) && pliki[key].is_object() && !pliki[key].empty()) return key;
  return "";
}

// That entry itself.
ojson pdf_entry(const ojson& pliki) {
  const std::string key = pdf_key(pliki);
  return key.empty() ? ojson::object() : pliki[key];
}

std::vector<std::string> text_list(const ojson& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& x : v)
      if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

ojson layout_notes(const Layout& lay, const std::vector<std::string>& meta_notes) {
  std::vector<std::string> notes = lay.audit();
  notes.insert(notes.end(), meta_notes.begin(), meta_notes.end());
  return notes;
}

}  // namespace

std::optional<double> _margines_po_skladzie(const Answers& answers, const std::vector<std::string>& targets,
                                            long long real_pages, long long szacunek) {
  if (real_pages == 0 || manual_margin(answers) || !contains(targets, "pdf_druk")) return std::nullopt;
  if (gutter_for(real_pages) == gutter_for(szacunek)) return std::nullopt;
  return gutter_for(real_pages);
}

ojson _fizyczna_ksiazka(const Answers& answers, const Layout& lay, long long real_pages, bool again) {
  // The figures follow the trim that was typeset.
  const TrimSize trim = Trim(lay.trim).size();
  const Paper& paper = PAPERS.contains(answers.paper_key) ? PAPERS.at(answers.paper_key) : PAPERS.at(DOMYSLNY_PAPIER);
  const Paper& cover =
      COVER_STOCKS.contains(answers.cover_stock) ? COVER_STOCKS.at(answers.cover_stock) : COVER_STOCKS.at("karton-300");
  BookBody body = book_body(real_pages, trim.width_mm, trim.height_mm, paper, answers.binding, cover, answers.flap_mm,
                            answers.board_mm);
  ojson map = body.as_dict();
  map["skład_powtórzony"] = again;
  if (again)
    map["uwagi"].push_back("Rzeczywista objętość (" + std::to_string(real_pages) +
                           " s.) wymagała innego marginesu na grzbiet (" + util::format_fixed_pl(lay.margin_inner_mm, 1) +
                           " mm) — blok złożono ponownie.");
  map["szacunek_użytkownika"] = answers.pages_estimate;
  map["porównanie_papierów"] =
      compare_papers(real_pages, trim.width_mm, trim.height_mm, answers.binding, answers.board_mm);
  return map;
}

ojson typeset(Book& book, const Answers& answers, const fs::path& out_dir, const TypesetOptions& opts) {
  // 1-2. The output folder, and the private working folder where every output is made before it
  // takes its final name (a killed run's folder goes first).
  util::make_folders(out_dir);
  util::WorkFolder::sweep(out_dir);
  // A cover made into the same folder by a killed process left its work folder here too.
  util::WorkFolder::sweep(out_dir, okladka::ROBOCZY);
  const util::WorkFolder work(out_dir);
  Layout lay = build_layout(answers);
  const Protection prot = build_protection(answers);

  // 3. Metadata, title and copyright pages, add-ons.
  const std::vector<std::string> meta_notes = _apply_metadata(book, answers);
  const bool strona = _build_colophon(book, answers);
  dodatki::zastosuj(book, answers);

  // 4. Base name.
  std::string base = opts.basename && !opts.basename->empty() ? *opts.basename : base_name(book.meta.title);
  // A given name is used as it is, but it names files inside the output folder only: the probe
  // is written before the output set would refuse such a name.
  if (base == "." || base == ".." || base.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    throw std::invalid_argument("Nazwa plików „" + base + "” nie może zawierać folderów.");

  // 5. Copy marks.
  std::string note;
  if (opts.copy) {
    if (prot.watermark_visible) {
      note = apply_visible(book, prot.watermark_text, *opts.copy);
      base += "_" + opts.copy->code;
    }
    if (prot.fingerprint_invisible) embed_fingerprint(book, opts.copy->code);
  }

  // 6.
  ojson result = ojson::object();
  result["układ"] = to_json(lay);
  result["uwagi_układu"] = layout_notes(lay, meta_notes);
  result["isbn"] = book.meta.isbn.empty() ? "nie podano" : book.meta.isbn;
  result["strona_redakcyjna"] = strona;

  // 7-8.
  std::vector<std::string> targets = targets_for(answers);
  long long szacunek = answers.pages_estimate;

  // 9-11. The real page count picks the inner margin, in two steps. Before line fitting runs, the
  // print's first compile tells it (also when only the screen PDF is asked for, whose margins follow the
  // print's, so the same settings give the same screen PDF whatever else is made). When the
  // margin must change, the print is typeset again from the start with it.
  // The layout in use stays as it is while the outputs are made; the new one takes its place after.
  std::optional<Layout> measured_lay;
  long long measured_pages = 0;
  auto measured = [&](long long stron) -> std::optional<Layout> {
    if (!lay.dociaganie || manual_margin(answers)) return std::nullopt;
    if (stron == 0 || gutter_for(stron) == gutter_for(szacunek)) return std::nullopt;
    Layout l = lay;
    l.margin_inner_mm = gutter_for(stron);
    l.apply_overrides(answers.overrides);
    measured_lay = l;
    measured_pages = stron;
    return l;
  };

  // 10. The output set. The print PDF waits in the working folder until its page count has settled
  // the margin (step 11), so its name never holds a print that is typeset again.
  ExportAllOptions eo;
  eo.targets = targets;
  eo.watermark = prot.footer_on_every_page ? note : "";
  eo.fingerprint = opts.copy ? opts.copy->code : "";
  eo.keep_typst_source = opts.keep_typst_source;
  eo.katalog_roboczy = work.path();
  eo.manifest = false;
  eo.po_pierwszym = measured;
  std::map<std::string, std::vector<std::vector<std::string>>> odczyty;
  eo.odczyty = &odczyty;
  const fs::path held = work.path() / "druk";
  eo.druk_zatrzymany = held;
  ojson pliki = export_all(book, lay, answers, out_dir, base, eo);
  if (measured_lay) {
    lay = *measured_lay;
    szacunek = measured_pages;
  }

  // 11. Line fitting changes the page count too: when the finished print's count falls into another
  // band than the one its margin was chosen for, the print is typeset again from the start with the
  // margin of that count. Only then does the print take its name (a failed second typesetting
  // leaves the first one as the output).
  long long real = pages_of(pdf_entry(pliki));
  bool again = false;
  if (pliki.contains("pdf_druk") && pliki["pdf_druk"].is_object()) {
    ojson& druk = pliki["pdf_druk"];
    if (const std::optional<double> margines = _margines_po_skladzie(answers, targets, real, szacunek)) {
      lay.margin_inner_mm = *margines;
      lay.apply_overrides(answers.overrides);
      ojson r;
      try {
        r = druk_ponownie(book, lay, answers, out_dir, base, eo);
      } catch (...) {
        umiesc_druk(druk, held, out_dir);
        throw;
      }
      odczyty.erase("pdf_druk");  // typeset again: what line fitting read is not this file
      if (const long long n = pages_of(r); n != 0) real = n;
      druk = std::move(r);
      again = true;
    }
    umiesc_druk(druk, held, out_dir);
  }

  // 12. Physical book for the real page count.
  if (real != 0) pliki["fizyczna_ksiazka"] = _fizyczna_ksiazka(answers, lay, real, again);
  result["pliki"] = pliki;
  result["formaty"] = targets;

  if (real != 0) {
    // 13. The layout as it finally stands.
    result["układ"] = to_json(lay);
    result["uwagi_układu"] = layout_notes(lay, meta_notes);

    // 14. Typeset-page checks on the final PDF, from line fitting's reading of it where there is one.
    const std::string key = pdf_key(result["pliki"]);
    const ojson entry = pdf_entry(result["pliki"]);
    std::vector<std::string> unreadable;
    ojson kontrola = ojson::array();
    const std::string plik = util::get_string(entry, "plik", "");
    if (auto odczyt = odczyty.find(key); !plik.empty() && odczyt != odczyty.end())
      kontrola = sklad(odczyt->second);
    else if (!plik.empty())
      kontrola = sklad(plik, &unreadable);
    for (const auto& n : z_dociagania(entry.contains("dociaganie") ? entry["dociaganie"] : ojson()))
      kontrola.push_back(n);
    result["kontrola_skladu"] = std::move(kontrola);
    if (!unreadable.empty()) {
      ojson& uwagi = result["pliki"]["_uwagi"];
      if (!uwagi.is_array()) uwagi = ojson::array();
      for (auto& u : unreadable) uwagi.push_back(u);
    }
  }

  // 15. The manifest, with the final page count, is written last: once it stands, every file it
  // names is finished.
  zapisz_manifest(book, result["pliki"], targets, text_list(result["pliki"].value("_uwagi", ojson::array())), out_dir,
                  work.path());

  // 16. The issued copy is recorded last, so a failed request leaves no registry line.
  if (opts.copy && opts.registry_path) Registry(*opts.registry_path).add(*opts.copy);
  return result;
}

// ---- The run ----------------------------------------------------------------------------------

namespace {

std::string* metadata_field(Metadata& m, std::string_view name) {
  if (name == "title") return &m.title;
  if (name == "author") return &m.author;
  if (name == "subtitle") return &m.subtitle;
  if (name == "publisher") return &m.publisher;
  if (name == "isbn") return &m.isbn;
  if (name == "language") return &m.language;
  if (name == "year") return &m.year;
  if (name == "description") return &m.description;
  if (name == "series") return &m.series;
  if (name == "rights") return &m.rights;
  return nullptr;
}

}  // namespace

ojson run(const fs::path& input_path, const Answers& answers, const fs::path& out_dir, const RunOptions& opts) {
  const bool marked = answers.protection && opts.buyer && !opts.buyer->empty();
  // Codes made without a key could be forged by anyone: refuse before any work is done.
  if (marked && opts.secret.empty()) throw std::invalid_argument(std::string(BRAK_KLUCZA));

  // The EPUB check starts now, so that its own start (its schemas) runs beside the import and the
  // typesetting instead of after them.
  if (contains(targets_for(answers), "epub")) export_::rozgrzej_epubcheck();

  // 1. Analysis.
  std::optional<util::Odmierz> mark(std::in_place, "analiza");
  // A book of poems keeps every line of a plain-text block.
  ojson opcje = ojson::object();
  const std::string suffix = importers::suffix_of(input_path);
  if (answers.genre == "poezja" && (suffix == ".txt" || suffix == ".md" || suffix == ".markdown"))
    opcje["poezja"] = true;
  auto [imported, analiza] = analyze(input_path, opcje);
  mark.emplace("struktura i korekta");

  // 2. The caller's metadata.
  if (opts.meta && opts.meta->is_object())
    for (auto it = opts.meta->begin(); it != opts.meta->end(); ++it) {
      std::string* field = metadata_field(imported.meta, it.key());
      if (field && it.value().is_string() && !it.value().get_ref<const std::string&>().empty())
        *field = it.value().get<std::string>();
    }

  // 3-4. Structure, then typography.
  Book book = struktura::zastosuj(imported, answers.struktura, answers.bez_rozdzialow);
  ojson korekta = correct(book, answers.strict_typography);
  mark.reset();

  // 5. The copy record carries the caller's order number; the code falls back on the current second.
  std::optional<Copy> copy;
  if (marked) {
    const std::string order =
        !opts.order_id.empty() ? opts.order_id : std::to_string(static_cast<long long>(std::time(nullptr)));
    copy.emplace(make_code(*opts.buyer, order, opts.secret), *opts.buyer, "", opts.order_id, book.meta.title);
  }

  // 6. Typesetting.
  TypesetOptions to;
  to.copy = copy;
  to.registry_path = opts.registry_path;
  to.keep_typst_source = opts.keep_typst_source;
  ojson eksport = typeset(book, answers, out_dir, to);

  // 7.
  ojson report = ojson::object();
  report["analiza"] = std::move(analiza);
  report["korekta"] = std::move(korekta);
  report["kreator"] = wizard_summary(answers, build_layout(answers));
  report["eksport"] = std::move(eksport);
  report["egzemplarz"] = copy ? copy->as_dict() : ojson(nullptr);
  if (title_from_file(imported) && util::strip(answers.title).empty())
    report["tytuł_z_nazwy_pliku"] = book.meta.title;
  return report;
}

}  // namespace tarvo::core::pipeline

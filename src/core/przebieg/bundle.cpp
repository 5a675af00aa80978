#include "core/przebieg/bundle.hpp"
#include "core/przebieg/bundle_detail.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "core/serwis/about.hpp"
#include "core/ebook/docx_out.hpp"
#include "core/ebook/epub_out.hpp"
#include "core/ebook/epubcheck.hpp"
#include "core/ebook/txt_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/projekt/tools.hpp"
#include "platform/hidden.hpp"
#include "core/znaki/watermark.hpp"
#include "util/files.hpp"
#include "util/os_czasu.hpp"
#include "util/number.hpp"
#include "util/parallel.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarvo::core {

namespace fs = std::filesystem;
using util::ojson;

const std::vector<std::pair<std::string, Target>> TARGETS = {
    {"epub",
     {"EPUB 3 — e-book do księgarń internetowych i na czytniki",
      "Wyślij do: Empik / Virtualo, Woblink, Legimi, Publio, Amazon KDP, Google Play Books", true}},
    {"pdf_druk",
     {"PDF do druku — spady i marginesy lustrzane", "Do drukarni (spady i marginesy lustrzane) — nie dla czytelników",
      true}},
    {"pdf_ekran",
     {"PDF do czytania na ekranie — bez spadów, z równymi marginesami",
      "Dla czytelników: sprzedaż własna, egzemplarze recenzenckie, beta-czytelnicy", true}},
    {"docx",
     {"DOCX — edytowalny tekst po korekcie, ze stylami i przypisami", "Zapas dla Amazon KDP i archiwum po korekcie",
      true}},
    {"mobi",
     {"MOBI — e-book na czytniki Kindle", "Do wgrania na czytnik Kindle i sprzedaży własnej (KDP przyjmuje EPUB)",
      true}},
    {"txt", {"TXT — czysty tekst bez formatowania", "Archiwum i porównywanie wersji", false}},
    {"azw3", {"AZW3 — e-book na nowsze czytniki Kindle", "Do wgrania na nowsze czytniki Kindle", false}},
};

ojson to_json(const Target& t) {
  ojson out = ojson::object();
  out["opis"] = t.opis;
  out["gdzie"] = t.gdzie;
  out["domyślnie"] = t.domyslnie;
  return out;
}

const Target* target(std::string_view key) {
  for (const auto& [k, t] : TARGETS)
    if (k == key) return &t;
  return nullptr;
}

const std::vector<std::string> DEFAULT_SET = [] {
  std::vector<std::string> out;
  for (const auto& [k, t] : TARGETS)
    if (t.domyslnie) out.push_back(k);
  return out;
}();

const std::vector<std::string> EBOOK_SET = {"epub", "mobi", "pdf_ekran"};

std::vector<std::string> targets_for(std::string_view target) {
  if (target == "ebook") return EBOOK_SET;
  if (target == "druk") return {"pdf_druk"};
  return DEFAULT_SET;
}

std::vector<std::string> targets_for(const Answers& a) { return a.targets.empty() ? targets_for(a.target) : a.targets; }

const std::vector<std::string> KOLEJNOSC_ZAPISU = {"epub", "pdf_druk", "pdf_ekran", "docx", "txt", "mobi", "azw3"};

// ---------------------------------------------------------------------------------------------
// Names and layouts

namespace {

bool reserved_device_name(std::string_view name) {
  std::string up;
  for (char c : name) up += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (const char* n : {"CON", "PRN", "AUX", "NUL"})
    if (up == n) return true;
  for (const char* stem : {"COM", "LPT"}) {
    if (!util::starts_with(up, stem)) continue;
    std::string_view rest = std::string_view(up).substr(3);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    // Windows also reserves the superscript digits one to three.
    if (rest == "\u00b9" || rest == "\u00b2" || rest == "\u00b3") return true;
  }
  return false;
}

}  // namespace

std::string base_name(std::string_view title) {
  // Composed first, so a letter written with a combining mark stays one letter.
  std::string composed = util::nfc(title);
  std::string kept;
  std::size_t i = 0;
  while (i < composed.size()) {
    std::size_t start = i;
    char32_t cp = util::next_cp(composed, i);
    if (util::is_alnum(cp) || cp == U' ' || cp == U'-' || cp == U'_') kept.append(composed, start, i - start);
  }
  std::size_t b = kept.find_first_not_of(' ');
  if (b == std::string::npos) return "ksiazka";
  std::size_t e = kept.find_last_not_of(' ');
  std::string name = util::replace_all(kept.substr(b, e - b + 1), " ", "_");
  name = util::cp_truncate(name, 100);
  if (reserved_device_name(name)) name += "_";
  return name;
}

Layout screen_layout(const Layout& print) {
  Layout s = print;
  s.bleed_mm = 0.0;
  double side = (print.margin_inner_mm + print.margin_outer_mm) / 2.0;
  s.margin_inner_mm = side;
  s.margin_outer_mm = side;
  s.chapter_starts_recto = false;
  return s;
}

// ---------------------------------------------------------------------------------------------
// Calibre

namespace {

double size_kb(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0.0 : util::round_half_even(static_cast<double>(n) / 1024.0, 1);
}

std::string tail(const std::string& s, std::size_t n) {
  std::string t = util::strip(s);
  std::size_t len = util::cp_length(t);
  return len <= n ? t : util::cp_substr(t, len - n);
}

ojson failed(const std::string& reason) {
  ojson out = ojson::object();
  out["plik"] = "";
  out[util::KLUCZ_BLEDU_PL] = reason;
  return out;
}

}  // namespace

ojson _kindle(const fs::path& epub, const fs::path& out, int timeout_s) {
  auto [program, missing] = tools::require_tool("calibre");
  if (!program) return failed(missing);
  std::string kind = util::to_upper(out.extension().string().substr(out.extension().empty() ? 0 : 1));
  fs::path target_path = fs::absolute(out);
  // Calibre picks the format by the suffix, so the temporary file carries it too.
  fs::path tmp = util::unique_sibling(target_path.parent_path(), "kindle-", out.extension().string());
  util::RunOptions opts;
  opts.timeout = std::chrono::seconds(timeout_s);
  // Calibre's converter needs no display, but its Qt parts look for one without this.
  opts.env_set["QT_QPA_PLATFORM"] = "offscreen";
  // Calibre's own temporary folders go inside the run's, so a killed run leaves none elsewhere.
  struct Folder {
    fs::path p;
    ~Folder() {
      std::error_code e;
      if (!p.empty()) fs::remove_all(p, e);
    }
  } calibre_tmp;
  try {
    calibre_tmp.p = util::create_unique_dir(target_path.parent_path(), "calibre-");
  } catch (const util::FileError& e) { return failed(e.what()); }
  for (const char* v : {"TMPDIR", "TMP", "TEMP", "CALIBRE_TEMP_DIR"}) opts.env_set[v] = calibre_tmp.p.string();
  opts.nice = NICE_CALIBRE;
  // PalmDoc compression is most of Calibre's time for a novel, and every Kindle reads the text
  // records uncompressed as well; the file is about twice the size, still well under a megabyte.
  util::RunResult r = util::run_process({*program, fs::absolute(epub).string(), tmp.string(), "--dont-compress"}, opts);
  std::error_code ec;
  auto give_up = [&](const std::string& reason) {
    fs::remove(tmp, ec);
    return failed(reason);
  };
  if (!r.started) return give_up("Nie udało się uruchomić Calibre: " + r.error);
  if (r.timed_out)
    return give_up("Calibre nie skończył konwersji do " + kind + " w ciągu " + std::to_string(timeout_s) +
                   " s — przerwano ją.");
  if (r.exit_code != 0 || !fs::is_regular_file(tmp, ec) || fs::file_size(tmp, ec) == 0) {
    std::string said = tail(r.err.empty() ? r.out : r.err, 400);
    if (said.empty()) said = "Calibre nie zapisał pliku " + kind + ".";
    return give_up(said);
  }
  fs::rename(tmp, target_path, ec);
  if (ec)
    return give_up("Nie udało się zapisać pliku " + target_path.string() + ": " + util::describe_errno(ec.value()));
  ojson res = ojson::object();
  res["plik"] = out.string();
  res["rozmiar_kb"] = size_kb(target_path);
  return res;
}

// ---------------------------------------------------------------------------------------------
// The output set

namespace {

void add_note(std::vector<std::string>& notes, const std::string& n) {
  if (!n.empty() && std::find(notes.begin(), notes.end(), n) == notes.end()) notes.push_back(n);
}

std::string epub_check_note(const ojson& w) {
  if (!w.is_object()) return "";
  auto ok = w.find("ok");
  if (ok == w.end()) return "";
  // The verdict says itself why the check did not run.
  if (ok->is_null()) return util::get_string(w, "powód", "EPUB nie został sprawdzony przez EPUBCheck.");
  if (ok->is_boolean() && ok->get<bool>()) return "";
  long long errors = util::get_int(w, "błędy", 0), warnings = util::get_int(w, "ostrzeżenia", 0);
  return "EPUBCheck: błędów " + std::to_string(errors) + ", ostrzeżeń " + std::to_string(warnings) +
         " — popraw je, zanim wyślesz EPUB do księgarni (szczegóły w .tarvo/manifest.json).";
}

std::string label(std::string_view key) { return util::to_upper(key); }

}  // namespace

namespace {

// A one-way gate: czekaj returns once dac was called.
// A PDF's pages as the checks of the typeset pages read them.
using Odczyt = std::vector<std::vector<std::string>>;

class Sygnal {
 public:
  void dac() {
    {
      std::lock_guard lock(m_);
      dane_ = true;
    }
    cv_.notify_all();
  }
  void czekaj() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return dane_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool dane_ = false;
};

// Runs the export of a PDF made at `made`, inside the working folder `work`, with its errors told
// about `shown`, the file the user knows (the working folder means nothing to the user).
ojson pdf_jako(const fs::path& work, const fs::path& made, const fs::path& shown, const std::function<ojson()>& fn) {
  if (made == shown) return fn();
  try {
    return util::making(work, shown, fn);
  } catch (const export_::TypstUnavailable&) { throw; } catch (const export_::TypstError& e) {
    throw export_::TypstError(util::replace_all(e.what(), made.string(), shown.string()), e.diagnostics());
  }
}

// What every print and screen PDF of the output set is made with.
export_::ExportOptions pdf_options(const Book& book, const Answers& answers, const ExportAllOptions& opts,
                                   const std::optional<fs::path>& work) {
  export_::ExportOptions pdf;
  pdf.watermark = opts.watermark;
  pdf.keep_source = opts.keep_typst_source;
  pdf.author = book.meta.author;
  pdf.image_watermark = answers.image_watermark;
  pdf.katalog_roboczy = work;
  return pdf;
}

// The PDFs asked for (at least one of the two), into r_druk and r_ekran; the print is written into
// `druk_dir` (the output folder, or where it is held). `uklad` gets the layout they are made with as
// soon as it is known: `lay`, or with line fitting the one `po_pierwszym` answers for the print's
// first compile.
void pdfy(const Book& book, const Layout& lay, const fs::path& out_dir, const fs::path& druk_dir, const fs::path& work,
          const std::string& base, const export_::ExportOptions& pdf, bool druk, bool ekran, ojson& r_druk,
          ojson& r_ekran, const std::function<std::optional<Layout>(long long)>& po_pierwszym,
          const std::function<void(const Layout&)>& uklad, std::optional<Odczyt>& odczyt_druku,
          std::optional<Odczyt>& odczyt_ekranu) {
  const fs::path ekran_out = out_dir / (base + "_ekran.pdf");
  const fs::path druk_final = out_dir / (base + "_druk.pdf");
  const fs::path druk_made = druk_dir / druk_final.filename();
  const bool fitted = pdf.dociaganie.value_or(lay.dociaganie);
  if (!ekran || !fitted) {
    uklad(lay);
    const Layout ls = screen_layout(lay);
    // No plan to share: each PDF is typeset on its own, the screen on the second lane.
    std::vector<std::function<void()>> both;
    export_::ExportOptions pd = pdf;
    export_::WspolnyPlan czytanie;
    czytanie.odczyt = &odczyt_druku;
    if (fitted) pd.wspolny_plan = &czytanie;
    if (druk)
      both.push_back([&] {
        r_druk = pdf_jako(work, druk_made, druk_final, [&] { return export_::export_pdf(book, lay, druk_made, pd); });
      });
    if (ekran)
      both.push_back([&] {
        export_::DrugiPas lane;
        r_ekran = export_::export_pdf(book, ls, ekran_out, pdf);
      });
    util::parallel_for(
        both.size(), 1, [&](unsigned, std::size_t i, std::size_t) { both[i](); }, static_cast<unsigned>(both.size()));
    return;
  }

  // One plan for the one text block. The print is fitted (in the working folder only, when it
  // is not asked for); the moment its plan is made the screen is typeset with it on the second
  // lane, while the print verifies it.
  const fs::path druk_out = druk ? druk_made : work / druk_final.filename();
  export_::ExportOptions pd = pdf;
  if (!druk) pd.keep_source = false;
  Layout final_lay = lay;
  bool lay_told = false;
  pd.po_pierwszym = [&](long long stron) {
    std::optional<Layout> other = po_pierwszym ? po_pierwszym(stron) : std::nullopt;
    if (other) final_lay = *other;
    lay_told = true;
    uklad(final_lay);
    return other;
  };
  export_::Korekty handed, kept;
  std::mutex m;
  Sygnal plan_or_end;
  bool planned = false;
  export_::WspolnyPlan shared;
  shared.koncowy = &kept;
  shared.odczyt = &odczyt_druku;
  shared.po_planie = [&](const export_::Korekty& plan) {
    {
      std::lock_guard lock(m);
      handed = plan;
      planned = true;
    }
    plan_or_end.dac();
  };
  pd.wspolny_plan = &shared;
  // The screen's layout follows the print's as it stands after the first compile.
  export_::WspolnyPlan czytanie_ekranu;
  czytanie_ekranu.odczyt = &odczyt_ekranu;
  auto screen_with = [&](const export_::Korekty& plan) {
    export_::ExportOptions pe = pdf;
    pe.z_planem = plan;
    pe.wspolny_plan = &czytanie_ekranu;
    return export_::export_pdf(book, screen_layout(final_lay), ekran_out, pe);
  };
  export_::Korekty used;
  bool screen_done = false;
  const fs::path wstepny = work / (base + "._ekran_wstepny");
  struct Usun {
    fs::path p;
    ~Usun() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } usun_wstepny{wstepny};
  const std::function<void()> both[] = {
      [&] {
        struct Koniec {
          Sygnal& s;
          ~Koniec() { s.dac(); }
        } koniec{plan_or_end};
        // The print made only for the screen's sake lives in the working folder, which means
        // nothing to the user: its failures are told about the screen PDF they stop.
        r_druk = pdf_jako(work, druk_out, druk ? druk_final : ekran_out,
                          [&] { return export_::export_pdf(book, lay, druk_out, pd); });
        if (!lay_told) uklad(final_lay);  // a book without paragraphs: nothing was measured
      },
      [&] {
        export_::DrugiPas lane;
        // While the print is typeset and measured, the screen is typeset once without a plan, from
        // the same source path as its compile with the plan, which then lays out again only what
        // the plan changes. Its file is a draft in the working folder, never the screen PDF.
        try {
          export_::ExportOptions pe = pdf;
          pe.dociaganie = false;
          pe.keep_source = false;
          pe.katalog_roboczy = work;
          export_::export_pdf(book, screen_layout(lay), wstepny / ekran_out.filename(), pe);
        } catch (...) {
          // Only a warm-up: the compile with the plan below reports what is wrong.
        }
        plan_or_end.czekaj();
        std::unique_lock lock(m);
        if (!planned) return;  // no plan came before the print ended: made with the print's final one below
        used = handed;
        lock.unlock();
        try {
          r_ekran = screen_with(used);
          screen_done = true;
        } catch (...) {
          // Typeset again below, on this road, where an error reaches the caller as it always has.
        }
      },
  };
  try {
    util::parallel_for(
        2, 1, [&](unsigned, std::size_t i, std::size_t) { both[i](); }, 2);
  } catch (...) {
    if (!druk) {
      std::error_code ec;
      fs::remove(druk_out, ec);
    }
    throw;
  }
  const long long removed = util::get_int(util::get_object(r_druk, "dociaganie"), std::string(export_::POPRAWIONE), 0);
  if (!druk) {
    std::error_code ec;
    fs::remove(druk_out, ec);
    r_druk = ojson();
  }
  // The print kept another plan than the one handed over (the best-copy rule), or none came.
  if (!screen_done || used != kept) r_ekran = screen_with(kept);
  r_ekran["dociaganie"][std::string(export_::POPRAWIONE)] = removed;
}

}  // namespace

ojson export_all(const Book& book, const Layout& lay, const Answers& answers, const fs::path& out_dir,
                 const std::string& base, const ExportAllOptions& opts) {
  if (base.empty() || base == "." || base == ".." || base.find('/') != std::string::npos ||
      base.find('\\') != std::string::npos || base.find('\0') != std::string::npos)
    throw std::invalid_argument("Nazwa plików „" + base + "” nie może zawierać folderów.");
  util::make_folders(out_dir);
  std::optional<util::WorkFolder> own;
  if (!opts.katalog_roboczy) own.emplace(out_dir);
  const fs::path work = opts.katalog_roboczy ? *opts.katalog_roboczy : own->path();

  std::vector<std::string> notes;
  const std::vector<std::string>& asked = opts.targets.empty() ? DEFAULT_SET : opts.targets;
  for (const std::string& t : asked)
    if (!target(t)) add_note(notes, "Nieznany format „" + t + "” — pominięty.");
  auto wanted = [&](std::string_view key) { return std::find(asked.begin(), asked.end(), key) != asked.end(); };

  // Each output is made in the working folder under its own name and moved into place when done;
  // the first move takes away the old manifest, which would no longer describe the folder.
  std::mutex first_mutex;
  bool first = true;
  auto leave_manifest = [&] {
    std::lock_guard lock(first_mutex);
    if (first) usun_manifest(out_dir);
    first = false;
  };
  auto publish = [&](ojson& r, const fs::path& made, bool keep = false) {
    const fs::path final_path = out_dir / made.filename();
    leave_manifest();
    util::place_file(made, final_path, keep);
    r["plik"] = final_path.string();
  };

  // Three roads side by side: the e-books (EPUB, its check, the Kindle files converted from it),
  // the PDFs, and the DOCX with the TXT, which wait for the PDFs' layout. All read the one book;
  // each keeps its notes apart, so the notes come out in the order of the outputs whatever
  // finishes first.
  const bool kindle = wanted("mobi") || wanted("azw3");
  const bool ebooks = wanted("epub") || kindle;
  const bool pages = wanted("pdf_druk") || wanted("pdf_ekran");
  const bool texts = wanted("docx") || wanted("txt");
  const Layout ebook_lay = lay;
  std::optional<Layout> page_lay;
  Sygnal page_lay_known;

  ojson r_epub, r_druk, r_ekran, r_docx, r_txt;
  std::map<std::string, ojson> r_kindle;
  std::vector<std::string> epub_notes, pdf_notes_list, kindle_notes;

  // The e-book first: MOBI and AZW3 are converted from it (the copy in the working folder, so a
  // concurrent run replacing the EPUB cannot change what they are made from).
  auto make_ebooks = [&] {
    const Book& b = book;
    fs::path kindle_source;
    ojson r;
    if (wanted("epub")) {
      kindle_source = work / (base + ".epub");
      r = util::making(work, out_dir / kindle_source.filename(), [&] {
        util::Odmierz mark("EPUB (zapis)");
        return export_::export_epub(b, kindle_source, opts.watermark, opts.fingerprint, false, &ebook_lay);
      });
    } else if (kindle) {
      // Only the Kindle files are wanted: their source EPUB stays in the working folder.
      kindle_source = work / "_zrodlo.epub";
      export_::export_epub(b, kindle_source, opts.watermark, opts.fingerprint, false, &ebook_lay);
    }
    // EPUBCheck and the Kindle conversions only read the finished EPUB: side by side.
    std::vector<std::function<void()>> jobs;
    if (wanted("epub"))
      jobs.push_back([&] {
        {
          util::Odmierz mark("EPUBCheck");
          r["walidacja"] = export_::sprawdz_epub(kindle_source);
        }
        for (const ojson& n : util::get_array(r, "uwagi"))
          if (n.is_string()) add_note(epub_notes, "EPUB: " + n.get<std::string>());
        add_note(epub_notes, epub_check_note(util::get_object(r, "walidacja")));
        publish(r, kindle_source, kindle);
        r_epub = std::move(r);
      });
    std::vector<std::string> kinds;
    for (const char* kind : {"mobi", "azw3"})
      if (wanted(kind)) kinds.push_back(kind);
    std::vector<ojson> converted(kinds.size());
    for (std::size_t k = 0; k < kinds.size(); ++k)
      jobs.push_back([&, k] {
        util::Odmierz mark(kinds[k]);
        converted[k] = _kindle(kindle_source, work / (base + "." + kinds[k]));
      });
    util::parallel_for(
        jobs.size(), 1, [&](unsigned, std::size_t i, std::size_t) { jobs[i](); }, static_cast<unsigned>(jobs.size()));
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      ojson& c = converted[k];
      if (util::get_string(c, "plik", "").empty())
        add_note(kindle_notes, label(kinds[k]) + " nie powstał: " + util::get_string(c, util::KLUCZ_BLEDU_PL, ""));
      else
        publish(c, work / (base + "." + kinds[k]));
      r_kindle[kinds[k]] = std::move(c);
    }
    if (kindle) {
      std::error_code ec;
      fs::remove(kindle_source, ec);
    }
  };

  auto make_pages = [&] {
    // Whatever happens here, the texts' road must not wait for ever.
    struct Znany {
      Sygnal& s;
      ~Znany() { s.dac(); }
    } znany{page_lay_known};
    auto told = [&](const Layout& l) {
      page_lay = l;
      page_lay_known.dac();
    };
    if (!pages) {
      told(lay);
      return;
    }
    leave_manifest();
    util::Odmierz mark("PDF-y");
    const export_::ExportOptions pdf = pdf_options(book, answers, opts, work);
    std::optional<Odczyt> odczyt_druku, odczyt_ekranu;
    pdfy(book, lay, out_dir, opts.druk_zatrzymany.value_or(out_dir), work, base, pdf, wanted("pdf_druk"),
         wanted("pdf_ekran"), r_druk, r_ekran, opts.po_pierwszym, told, odczyt_druku, odczyt_ekranu);
    if (opts.odczyty) {
      if (wanted("pdf_druk") && odczyt_druku) (*opts.odczyty)["pdf_druk"] = std::move(*odczyt_druku);
      if (wanted("pdf_ekran") && odczyt_ekranu) (*opts.odczyty)["pdf_ekran"] = std::move(*odczyt_ekranu);
    }
    auto pdf_notes = [&](const ojson& r) {
      for (const ojson& n : util::get_array(r, "ostrzeżenia"))
        if (n.is_string()) add_note(pdf_notes_list, n.get<std::string>());
    };
    if (wanted("pdf_druk")) pdf_notes(r_druk);
    if (wanted("pdf_ekran")) pdf_notes(r_ekran);
  };

  auto make_texts = [&] {
    page_lay_known.czekaj();
    if (!page_lay || !texts) return;
    if (wanted("docx")) {
      const fs::path made = work / (base + ".docx");
      ojson r = util::making(work, out_dir / made.filename(),
                             [&] {
                               util::Odmierz mark("DOCX");
                               return export_::export_docx(book, *page_lay, made);
                             });
      publish(r, made);
      r_docx = std::move(r);
    }
    if (wanted("txt")) {
      const fs::path made = work / (base + ".txt");
      ojson r = util::making(work, out_dir / made.filename(),
                             [&] {
                               util::Odmierz mark("TXT");
                               return export_::export_txt(book, *page_lay, made);
                             });
      publish(r, made);
      r_txt = std::move(r);
    }
  };

  // A road waits only for roads before it, which have started by then, so even one thread ends.
  std::vector<std::function<void()>> roads;
  if (ebooks) roads.push_back(make_ebooks);
  roads.push_back(make_pages);
  if (texts) roads.push_back(make_texts);
  util::parallel_for(
      roads.size(), 1, [&](unsigned, std::size_t i, std::size_t) { roads[i](); }, static_cast<unsigned>(roads.size()));

  ojson res = ojson::object();
  for (const std::string& n : epub_notes) add_note(notes, n);
  for (const std::string& n : pdf_notes_list) add_note(notes, n);
  for (const std::string& n : kindle_notes) add_note(notes, n);
  if (wanted("epub")) res["epub"] = std::move(r_epub);
  if (wanted("pdf_druk")) res["pdf_druk"] = std::move(r_druk);
  if (wanted("pdf_ekran")) res["pdf_ekran"] = std::move(r_ekran);
  if (wanted("docx")) res["docx"] = std::move(r_docx);
  if (wanted("txt")) res["txt"] = std::move(r_txt);
  for (const char* kind : {"mobi", "azw3"})
    if (wanted(kind)) res[kind] = std::move(r_kindle[kind]);

  res["_uwagi"] = notes;
  res["_sciagawka"] = (out_dir / std::string(KATALOG_ROBOCZY) / std::string(SCIAGAWKA)).string();
  if (opts.manifest) zapisz_manifest(book, res, asked, notes, out_dir, work);
  return res;
}

ojson druk_ponownie(const Book& book, const Layout& lay, const Answers& answers, const fs::path& out_dir,
                    const std::string& base, const ExportAllOptions& opts) {
  const fs::path final_path = out_dir / (base + "_druk.pdf");
  const fs::path made = opts.druk_zatrzymany.value_or(out_dir) / final_path.filename();
  const export_::ExportOptions pdf = pdf_options(book, answers, opts, opts.katalog_roboczy);
  // Without a working folder of the run's the call makes its own, beside the output.
  const fs::path work = opts.katalog_roboczy.value_or(made.parent_path());
  return pdf_jako(work, made, final_path, [&] { return export_::export_pdf(book, lay, made, pdf); });
}

void umiesc_druk(ojson& r, const fs::path& held, const fs::path& out_dir) {
  const fs::path pdf = util::get_string(r, "plik", "");
  if (pdf.empty() || pdf.parent_path() != held) return;
  // A kept source and its files first: once the PDF stands, everything beside it is its own.
  std::vector<fs::path> rest;
  for (const auto& e : fs::directory_iterator(held))
    if (e.path() != pdf) rest.push_back(e.path());
  std::sort(rest.begin(), rest.end());
  for (const fs::path& p : rest) util::place_file(p, out_dir / p.filename());
  const fs::path final_path = out_dir / pdf.filename();
  util::place_file(pdf, final_path);
  r["plik"] = final_path.string();
}

// ---------------------------------------------------------------------------------------------
// Manifest and upload note

namespace {

std::string file_name(const std::string& path) { return path.empty() ? path : fs::path(path).filename().string(); }

std::string number(const ojson& v) {
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return util::format_float(v.get<double>());
  return v.is_string() ? v.get<std::string>() : "";
}

std::string epub_check_line(const ojson& w) {
  if (!w.is_object() || !w.contains("ok")) return "";
  const ojson& ok = w["ok"];
  if (ok.is_null()) return util::get_string(w, "powód", "EPUB nie został sprawdzony przez EPUBCheck.");
  if (ok.is_boolean() && ok.get<bool>()) return "EPUBCheck: bez błędów i ostrzeżeń.";
  return "EPUBCheck: błędów " + number(w.value("błędy", ojson(0))) + ", ostrzeżeń " +
         number(w.value("ostrzeżenia", ojson(0))) + " — popraw je, zanim wyślesz plik.";
}

}  // namespace

void usun_manifest(const fs::path& out_dir) {
  const fs::path hidden = out_dir / std::string(KATALOG_ROBOCZY);
  std::error_code ec;
  fs::remove(hidden / std::string(MANIFEST), ec);
  fs::remove(hidden / std::string(SCIAGAWKA), ec);
}

void zapisz_manifest(const Book& book, const ojson& results, const std::vector<std::string>& targets,
                     const std::vector<std::string>& notes, const fs::path& out_dir,
                     const std::optional<fs::path>& katalog_roboczy) {
  fs::path work = out_dir / std::string(KATALOG_ROBOCZY);
  util::make_folders(work);
  platform::mark_hidden(work);
  // Written in the run's working folder and moved in, so no temporary file of a killed run stays
  // in the hidden folder.
  auto write = [&](std::string_view name, const std::string& bytes) {
    if (!katalog_roboczy) return util::write_atomic(work / std::string(name), bytes);
    const fs::path made = *katalog_roboczy / std::string(name);
    util::write_atomic(made, bytes);
    util::place_file(made, work / std::string(name));
  };

  const ojson fizyczna = results.is_object() ? util::get_object(results, "fizyczna_ksiazka") : ojson::object();
  ojson pliki = ojson::object();
  std::string written, missing;
  for (const std::string& key : KOLEJNOSC_ZAPISU) {
    if (!results.is_object() || !results.contains(key) || !results[key].is_object()) continue;
    const ojson& r = results[key];
    const Target* t = target(key);
    std::string plik = file_name(util::get_string(r, "plik", ""));
    ojson entry = ojson::object();
    entry["plik"] = plik;
    if (r.contains("rozmiar_kb")) entry["rozmiar_kb"] = r["rozmiar_kb"];
    long long stron = util::get_int(r, "stron", 0);
    if (stron > 0) entry["stron"] = stron;
    entry["opis"] = t ? t->opis : "";
    entry["gdzie"] = t ? t->gdzie : "";
    if (r.contains("walidacja")) entry["walidacja"] = r["walidacja"];
    std::string error = util::get_string(r, util::KLUCZ_BLEDU_PL, "");
    if (!error.empty()) entry[util::KLUCZ_BLEDU_PL] = error;
    pliki[key] = entry;

    if (plik.empty()) {
      missing += "- " + label(key) + ": " + (error.empty() ? std::string("plik nie powstał.") : error) + "\n";
      continue;
    }
    written += "\n## " + plik + (stron > 0 ? " (" + util::pages_pl(stron) + ")" : "") + "\n\n";
    if (t) written += t->opis + ".\n\n→ " + t->gdzie + "\n";
    if (key == "epub") {
      std::string check = epub_check_line(util::get_object(r, "walidacja"));
      if (!check.empty()) written += "\n" + check + "\n";
    }
    if (key == "pdf_druk" && !fizyczna.empty() && fizyczna.contains("grzbiet_mm")) {
      written += "\nGrzbiet: " + number(fizyczna["grzbiet_mm"]) + " mm (" +
                 util::pages_pl(util::get_int(fizyczna, "stron", stron)) + ", " +
                 util::get_string(fizyczna, "papier", "") + ") — podaj tę szerokość projektantowi okładki.\n";
    }
  }

  ojson manifest = ojson::object();
  manifest["tytuł"] = book.meta.title;
  manifest["autor"] = book.meta.author;
  manifest["isbn"] = book.meta.isbn;
  manifest["program"] = "Tarvo " + WERSJA;
  manifest["utworzono"] = teraz_utc();
  manifest["formaty"] = targets;
  manifest["pliki"] = pliki;
  if (!fizyczna.empty()) manifest["fizyczna_ksiazka"] = fizyczna;
  manifest["uwagi"] = notes;
  // The upload note first: the manifest is the last file of a finished output set.
  std::string manifest_text = util::dump_stored(manifest);

  std::string md = "# Gdzie co wysłać\n\n„" + book.meta.title + "”" +
                   (book.meta.author.empty() ? std::string() : " — " + book.meta.author) + "\n\n" +
                   "Pliki leżą piętro wyżej, obok ukrytego folderu `" + std::string(KATALOG_ROBOCZY) +
                   "` z tą notatką. Każdy plik wysyłaj tylko tam, dokąd prowadzi strzałka.\n";
  if (written.empty()) md += "\nŻaden plik nie powstał.\n";
  md += written;
  if (!missing.empty()) md += "\n## Nie powstały\n\n" + missing;
  if (!notes.empty()) {
    md += "\n## Zanim wyślesz\n\n";
    for (const std::string& n : notes) md += "- " + n + "\n";
  }
  write(SCIAGAWKA, md);
  write(MANIFEST, manifest_text);
}

}  // namespace tarvo::core

#include "core/przebieg/bundle.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "core/serwis/about.hpp"
#include "core/ebook/docx_out.hpp"
#include "core/ebook/epub_out.hpp"
#include "core/ebook/txt_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/projekt/tools.hpp"
#include "platform/hidden.hpp"
#include "core/znaki/watermark.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarvo::core {

namespace fs = std::filesystem;
using util::ojson;

const std::vector<std::pair<std::string, Target>> TARGETS = {
    {"epub", {"EPUB 3 — e-book do księgarń internetowych i na czytniki",
              "Wyślij do: Empik / Virtualo, Woblink, Legimi, Publio, Amazon KDP, Google Play Books", true}},
    {"pdf_druk", {"PDF do druku — spady i marginesy lustrzane",
                  "Do drukarni (spady i marginesy lustrzane) — nie dla czytelników", true}},
    {"pdf_ekran", {"PDF do czytania na ekranie — bez spadów, z równymi marginesami",
                   "Dla czytelników: sprzedaż własna, egzemplarze recenzenckie, beta-czytelnicy", true}},
    {"docx", {"DOCX — edytowalny tekst po korekcie, ze stylami i przypisami",
              "Zapas dla Amazon KDP i archiwum po korekcie", true}},
    {"mobi", {"MOBI — e-book na czytniki Kindle", "Do wgrania na czytnik Kindle i sprzedaży własnej (KDP przyjmuje EPUB)",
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

std::vector<std::string> targets_for(const Answers& a) {
  return a.targets.empty() ? targets_for(a.target) : a.targets;
}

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
  out["błąd"] = reason;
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
  util::RunResult r = util::run_process({*program, fs::absolute(epub).string(), tmp.string()}, opts);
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
  if (ec) return give_up("Nie udało się zapisać pliku " + target_path.string() + ": " + util::describe_errno(ec.value()));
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

ojson export_all(Book& book, const Layout& lay, const Answers& answers, const fs::path& out_dir,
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
  bool first = true;
  auto publish = [&](ojson& r, const fs::path& made, bool keep = false) {
    const fs::path final_path = out_dir / made.filename();
    if (first) usun_manifest(out_dir);
    first = false;
    util::place_file(made, final_path, keep);
    r["plik"] = final_path.string();
  };

  ojson res = ojson::object();

  // The e-book first: MOBI and AZW3 are converted from it (the copy in the working folder, so a
  // concurrent run replacing the EPUB cannot change what they are made from).
  fs::path kindle_source;
  bool kindle = wanted("mobi") || wanted("azw3");
  if (wanted("epub")) {
    const fs::path made = work / (base + ".epub");
    ojson r = util::making(work, out_dir / made.filename(), [&] {
      return export_::export_epub(book, made, opts.watermark, opts.fingerprint, true, lay.leading);
    });
    for (const ojson& n : util::get_array(r, "uwagi"))
      if (n.is_string()) add_note(notes, "EPUB: " + n.get<std::string>());
    add_note(notes, epub_check_note(util::get_object(r, "walidacja")));
    publish(r, made, kindle);
    res["epub"] = std::move(r);
    kindle_source = made;
  } else if (kindle) {
    // Only the Kindle files are wanted: their source EPUB stays in the working folder.
    kindle_source = work / "_zrodlo.epub";
    export_::export_epub(book, kindle_source, opts.watermark, opts.fingerprint, false, lay.leading);
  }

  export_::ExportOptions pdf;
  pdf.watermark = opts.watermark;
  pdf.keep_source = opts.keep_typst_source;
  pdf.author = book.meta.author;
  pdf.image_watermark = answers.image_watermark;
  pdf.katalog_roboczy = work;
  auto pdf_notes = [&](const ojson& r) {
    for (const ojson& n : util::get_array(r, "ostrzeżenia"))
      if (n.is_string()) add_note(notes, n.get<std::string>());
  };
  for (const auto& [key, suffix] : {std::pair<const char*, const char*>{"pdf_druk", "_druk.pdf"}, {"pdf_ekran", "_ekran.pdf"}}) {
    if (!wanted(key)) continue;
    if (first) usun_manifest(out_dir);
    first = false;
    const Layout l = std::string_view(key) == "pdf_druk" ? lay : screen_layout(lay);
    res[key] = export_::export_pdf(book, l, out_dir / (base + suffix), pdf);
    pdf_notes(res[key]);
  }
  if (wanted("docx")) {
    const fs::path made = work / (base + ".docx");
    ojson r = util::making(work, out_dir / made.filename(), [&] { return export_::export_docx(book, lay, made); });
    publish(r, made);
    res["docx"] = std::move(r);
  }
  if (wanted("txt")) {
    const fs::path made = work / (base + ".txt");
    ojson r = util::making(work, out_dir / made.filename(), [&] { return export_::export_txt(book, lay, made); });
    publish(r, made);
    res["txt"] = std::move(r);
  }
  for (const char* kind : {"mobi", "azw3"}) {
    if (!wanted(kind)) continue;
    const fs::path made = work / (base + "." + kind);
    ojson r = _kindle(kindle_source, made);
    if (util::get_string(r, "plik", "").empty())
      add_note(notes, label(kind) + " nie powstał: " + util::get_string(r, "błąd", ""));
    else
      publish(r, made);
    res[kind] = std::move(r);
  }
  if (kindle) {
    std::error_code ec;
    fs::remove(kindle_source, ec);
  }

  res["_uwagi"] = notes;
  res["_sciagawka"] = (out_dir / std::string(KATALOG_ROBOCZY) / std::string(SCIAGAWKA)).string();
  if (opts.manifest) zapisz_manifest(book, res, asked, notes, out_dir, work);
  return res;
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

// "1 strona", "2 strony", "5 stron".
std::string pages_text(long long n) {
  long long d = n % 10, dd = n % 100;
  const char* word = n == 1 ? "strona" : (d >= 2 && d <= 4 && !(dd >= 12 && dd <= 14)) ? "strony" : "stron";
  return std::to_string(n) + " " + word;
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
    std::string error = util::get_string(r, "błąd", "");
    if (!error.empty()) entry["błąd"] = error;
    pliki[key] = entry;

    if (plik.empty()) {
      missing += "- " + label(key) + ": " + (error.empty() ? std::string("plik nie powstał.") : error) + "\n";
      continue;
    }
    written += "\n## " + plik + (stron > 0 ? " (" + pages_text(stron) + ")" : "") + "\n\n";
    if (t) written += t->opis + ".\n\n→ " + t->gdzie + "\n";
    if (key == "epub") {
      std::string check = epub_check_line(util::get_object(r, "walidacja"));
      if (!check.empty()) written += "\n" + check + "\n";
    }
    if (key == "pdf_druk" && !fizyczna.empty() && fizyczna.contains("grzbiet_mm")) {
      written += "\nGrzbiet: " + number(fizyczna["grzbiet_mm"]) + " mm (" + pages_text(util::get_int(fizyczna, "stron", stron)) +
                 ", " + util::get_string(fizyczna, "papier", "") + ") — podaj tę szerokość projektantowi okładki.\n";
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

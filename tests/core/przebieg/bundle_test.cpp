// The output set: format tables, file names from titles, the screen layout, and export_all writing
// real files (EPUB checked by the real EPUBCheck, MOBI converted by the real Calibre) with the
// manifest and the upload note.
#include "core/przebieg/bundle.hpp"

#include <gtest/gtest.h>

#include "core/sklad/typst_pdf.hpp"
#include "core/znaki/watermark.hpp"
#include "../../support/sample_book.hpp"
#include "../../support/env_var.hpp"
#include "../../support/proza.hpp"
#include "util/pdf.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using namespace tarvo::test_support;
using util::ojson;

// Returns the keys in the order they were inserted, which lets the tests pin the order of writing
// and not just the set of keys.
std::vector<std::string> keys_of(const ojson& o) {
  std::vector<std::string> out;
  for (auto& [k, v] : o.items()) out.push_back(k);
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Bundle, FormatTables) {
  std::vector<std::string> keys;
  // The order of the table is significant: the results and the manifest list the files in this
  // order, whatever order was asked for.
  for (const auto& [k, t] : TARGETS) {
    keys.push_back(k);
    EXPECT_FALSE(t.opis.empty() || t.gdzie.empty()) << k;
    // Five of the seven formats are made by default, and DEFAULT_SET below must name the same five
    // in table order.
    EXPECT_EQ(t.domyslnie, k != "txt" && k != "azw3") << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"epub", "pdf_druk", "pdf_ekran", "docx", "mobi", "txt", "azw3"}));
  EXPECT_EQ(DEFAULT_SET, (std::vector<std::string>{"epub", "pdf_druk", "pdf_ekran", "docx", "mobi"}));
  EXPECT_EQ(EBOOK_SET, (std::vector<std::string>{"epub", "mobi", "pdf_ekran"}));
  // The JSON key carries the Polish letter, "domyślnie", while the C++ field is spelled without
  // it.
  EXPECT_EQ(keys_of(to_json(*target("mobi"))), (std::vector<std::string>{"opis", "gdzie", "domyślnie"}));
  // "pdf" is no key of its own, because the print and the screen PDF are separate formats. An
  // unknown key gives a null pointer.
  EXPECT_EQ(target("pdf"), nullptr);
}

// Turns a title into a file name: letters, digits, hyphens and underscores stay, each space inside
// the title becomes an underscore, and punctuation, tabs and line breaks are dropped. When nothing
// is left, the name is "ksiazka".
TEST(Bundle, BaseNameFromTitle) {
  const std::string long_title(150, 'x');
  // Two spaces give two underscores, as they are not merged. The limit is 100 characters and not
  // bytes: 99 times "x" and "żółw" end after "ż", which makes 101 bytes. Names that Windows
  // reserves for devices get an underscore in any letter case, and the test comes after the
  // clean-up, so "Aux." becomes "Aux_". COM10 and COM0 are not reserved and stay.
  struct Case {
    std::string title, expected;
  } cases[] = {
      {"  Moja książka: tom 2!  ", "Moja_książka_tom_2"},
      {"?!… — „”", "ksiazka"},
      {"", "ksiazka"},
      {"Ala  ma kota", "Ala__ma_kota"},
      {"Tom\tdrugi\nczęść", "Tomdrugiczęść"},
      {"Ja-ja_ty", "Ja-ja_ty"},
      {"Ἰλιάς ٣ ½", "Ἰλιάς_٣_½"},
      {"Za\u0301z\u0307o\u0301łc\u0301", "Záżółć"},  // combining marks composed, not dropped
      {long_title, std::string(100, 'x')},
      {std::string(99, 'x') + "żółw", std::string(99, 'x') + "ż"},
      {"CON", "CON_"},
      {"nul", "nul_"},
      {"Aux.", "Aux_"},
      {"COM1", "COM1_"},
      {"lpt9", "lpt9_"},
      {"COM¹", "COM¹_"},
      {"COM10", "COM10"},
      {"CONsola", "CONsola"},
      {"COM0", "COM0"},
  };
  for (const Case& c : cases) EXPECT_EQ(base_name(c.title), c.expected) << c.title;
}

// Both margins become the mean of the print margins, (21 + 14) / 2 = 17.5 mm. Their sum is
// unchanged, so the text keeps its width and lines can break as they do in print.
TEST(Bundle, ScreenLayoutHasNoBleedAndEvenMargins) {
  Layout print;
  print.bleed_mm = 3.0;
  print.margin_inner_mm = 21.0;
  print.margin_outer_mm = 14.0;
  print.chapter_starts_recto = true;
  print.font = "Lora";
  Layout s = screen_layout(print);
  EXPECT_EQ(s.bleed_mm, 0.0);
  EXPECT_EQ(s.margin_inner_mm, 17.5);
  EXPECT_EQ(s.margin_outer_mm, 17.5);
  EXPECT_DOUBLE_EQ(s.text_width_mm(), print.text_width_mm());
  EXPECT_FALSE(s.chapter_starts_recto);
  // Putting the four changed fields back must give the print layout again, so a change to any
  // other compared field fails here.
  Layout back = s;
  back.bleed_mm = print.bleed_mm;
  back.margin_inner_mm = print.margin_inner_mm;
  back.margin_outer_mm = print.margin_outer_mm;
  back.chapter_starts_recto = true;
  EXPECT_EQ(back, print);  // nothing else changes
}

TEST(Bundle, WritesTheSetWithManifestAndUploadNote) {
  util::TempDir dir("bundle");
  fs::path out = dir.path() / "gotowe" / "nowe";  // created with its parents
  Book book = sample_book();
  // The marks go into the book before the export, so the files are made from text that already
  // carries them.
  embed_fingerprint(book, "K7QM2XPA", 40);
  ExportAllOptions opts;
  // The formats are out of order and "epub" is there twice, yet each is written once and in table
  // order.
  opts.targets = {"txt", "docx", "mobi", "epub", "epub"};
  opts.fingerprint = "K7QM2XPA";
  ojson r = export_all(book, Layout{}, Answers{}, out, "Próbna_książka", opts);

  // Entries in the order of writing, whatever the order asked.
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"epub", "docx", "txt", "mobi", "_uwagi", "_sciagawka"}));
  EXPECT_EQ(r["epub"]["plik"], (out / "Próbna_książka.epub").string());
  EXPECT_EQ(r["docx"]["plik"], (out / "Próbna_książka.docx").string());
  EXPECT_EQ(r["txt"]["plik"], (out / "Próbna_książka.txt").string());
  for (const char* k : {"epub", "docx", "txt"}) EXPECT_TRUE(fs::is_regular_file(r[k]["plik"].get<std::string>())) << k;
  EXPECT_EQ(r["epub"]["walidacja"]["ok"], true) << r["epub"]["walidacja"].dump();

  // MOBI converted by Calibre from this run's EPUB.
  ASSERT_EQ(r["mobi"]["plik"], (out / "Próbna_książka.mobi").string()) << r["mobi"].dump();
  // The header's type and creator fields take bytes 60 to 67, so the file must be longer than that
  // before they are read.
  std::string mobi = util::read_file(out / "Próbna_książka.mobi");
  ASSERT_GT(mobi.size(), 68u);
  EXPECT_EQ(mobi.substr(60, 8), "BOOKMOBI");
  // The text records are stored uncompressed (PalmDOC compression 1 in the first record's header):
  // Calibre spends most of a conversion compressing them.
  const auto be = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(mobi[at + i]);
    return v;
  };
  // The file header is 78 bytes long and the record list follows it. The first four bytes of the
  // list are the offset of the first record, whose first two bytes hold the compression type.
  const std::uint32_t rekord0 = be(78, 4);
  ASSERT_LT(rekord0 + 2, mobi.size());
  EXPECT_EQ(be(rekord0, 2), 1u);
  // This plain search of the file works because the text is stored uncompressed.
  EXPECT_NE(mobi.find("wieczór"), std::string::npos);
  EXPECT_GT(r["mobi"]["rozmiar_kb"].get<double>(), 0.0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before the comparison.
  // The exact list also shows that no temporary files stay next to the results.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".tarvo", "Próbna_książka.docx", "Próbna_książka.epub",
                                             "Próbna_książka.mobi", "Próbna_książka.txt"}));

  EXPECT_EQ(r["_uwagi"], ojson::array());
  fs::path note = out / ".tarvo" / "GDZIE_CO_WYSLAC.md";
  EXPECT_EQ(r["_sciagawka"], note.string());

  auto manifest = util::parse(util::read_file(out / ".tarvo" / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(keys_of(*manifest),
            (std::vector<std::string>{"tytuł", "autor", "isbn", "program", "utworzono", "formaty", "pliki", "uwagi"}));
  EXPECT_EQ((*manifest)["tytuł"], "Próbna książka");
  // "formaty" keeps the request as it was given, with its order and the repeated "epub", while
  // "pliki" lists what was made in the order of writing.
  EXPECT_EQ((*manifest)["formaty"], ojson(opts.targets));
  EXPECT_EQ(keys_of((*manifest)["pliki"]), (std::vector<std::string>{"epub", "docx", "txt", "mobi"}));
  // The manifest stores the bare file name where the returned result has the full path, so the
  // folder can be moved without making it wrong.
  EXPECT_EQ((*manifest)["pliki"]["epub"]["plik"], "Próbna_książka.epub");
  EXPECT_EQ((*manifest)["pliki"]["mobi"]["gdzie"], target("mobi")->gdzie);
  EXPECT_EQ((*manifest)["pliki"]["epub"]["walidacja"]["ok"], true);

  std::string md = util::read_file(note);
  EXPECT_TRUE(util::starts_with(md, "# Gdzie co wysłać\n\n„Próbna książka” — Anna Nowak\n"));
  for (const std::string& part :
       {std::string("## Próbna_książka.epub\n\n") + target("epub")->opis + ".\n\n→ " + target("epub")->gdzie + "\n",
        std::string("EPUBCheck: bez błędów i ostrzeżeń"), std::string("## Próbna_książka.mobi"),
        std::string("## Próbna_książka.docx"), std::string("## Próbna_książka.txt")})
    EXPECT_TRUE(has(md, part)) << part << "\n" << md;
  // The section on failed formats is left out when all of them succeeded.
  EXPECT_FALSE(has(md, "Nie powstały"));

  // The copy marks reach the files themselves.
  EXPECT_EQ(extract_fingerprint(util::read_file(out / "Próbna_książka.txt")), (std::vector<std::string>{"K7QM2XPA"}));
}

// "Page size:       410.995 x 581.102 pts" -> "410.995 x 581.102"
std::string page_size(const fs::path& pdf) {
  auto r = util::run_process({util::find_program("pdfinfo").string(), pdf.string()});
  EXPECT_TRUE(r.ok()) << r.err;
  auto at = r.out.find("Page size:");
  if (at == std::string::npos) return "";
  // "Page size:" is 10 characters long, so the cut starts right behind the label and runs to the
  // end of that line. The unit and what follows it go next, then the padding.
  std::string line = util::split(r.out.substr(at + 10), "\n")[0];
  return util::strip(line.substr(0, line.find(" pts")));
}

TEST(Bundle, PrintAndScreenPdfs) {
  util::TempDir dir("bundle");
  Book book = sample_book();
  Layout lay;
  lay.bleed_mm = 3.0;
  // Line fitting is off here, but both entries must still contain "dociaganie", so readers of the
  // result need no special case.
  lay.dociaganie = false;
  ExportAllOptions opts;
  opts.targets = {"pdf_ekran", "pdf_druk"};
  ojson r = export_all(book, lay, Answers{}, dir.path(), "ksiazka", opts);

  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"pdf_druk", "pdf_ekran", "_uwagi", "_sciagawka"}));
  fs::path druk = dir.path() / "ksiazka_druk.pdf", ekran = dir.path() / "ksiazka_ekran.pdf";
  EXPECT_EQ(r["pdf_druk"]["plik"], druk.string());
  EXPECT_EQ(r["pdf_ekran"]["plik"], ekran.string());
  for (const char* k : {"pdf_druk", "pdf_ekran"}) {
    EXPECT_GT(r[k]["stron"].get<int>(), 4) << k;
    EXPECT_TRUE(r[k].contains("dociaganie")) << k;
  }
  // 145 x 205 mm with 3 mm of bleed all round for the printer; the trim alone on screen.
  EXPECT_EQ(page_size(druk), "428.031 x 598.11");
  // 145 mm * 72 / 25.4 is 411.024 points and 205 mm is 581.102. Bleed on both sides adds 6 mm to
  // each measure, so the printer's page is 151 x 211 mm, or 428.031 x 598.11 points.
  EXPECT_EQ(page_size(ekran), "411.024 x 581.102");
  // No typesetting source left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".tarvo", "ksiazka_druk.pdf", "ksiazka_ekran.pdf"}));

  std::string md = util::read_file(dir.path() / ".tarvo" / "GDZIE_CO_WYSLAC.md");
  // The check stops before the word for pages, because its Polish form depends on the number.
  EXPECT_TRUE(has(md, "## ksiazka_druk.pdf (" + std::to_string(r["pdf_druk"]["stron"].get<int>()) + " ")) << md;
  EXPECT_TRUE(has(md, "→ " + target("pdf_ekran")->gdzie + "\n")) << md;
}

// Every page's text, as MuPDF reads it.
std::vector<std::string> page_texts(const fs::path& pdf) {
  std::vector<std::string> out;
  // Text is gathered line by line for each page. Two PDFs that compare equal therefore agree in
  // their line and page breaks as well as in their words.
  const util::pdf::Document doc = util::pdf::Document::open(pdf);
  for (int i = 0; i < doc.page_count(); ++i) {
    std::string t;
    for (const auto& box : util::pdf::analyse_layout(doc.text_page(i)))
      for (const auto& l : box.lines) t += l.text + "\n";
    out.push_back(std::move(t));
  }
  return out;
}

// Builds four chapters of 40 generated paragraphs, long enough for the line fitting to find
// something to correct. The title is given twice, to the chapter and to its opening CHAPTER block.
Book generated_novel() {
  Proza proza(7);
  Book b;
  b.meta.title = "Próba";
  for (int r = 0; r < 4; ++r) {
    Chapter ch("Rozdział " + std::to_string(r + 1));
    ch.blocks.push_back(Block(BlockType::CHAPTER, ch.title));
    for (int p = 0; p < 40; ++p) ch.blocks.push_back(Block(BlockType::PARAGRAPH, proza.akapit(1, 6)));
    b.chapters.push_back(std::move(ch));
  }
  return b;
}

// With line fitting the screen PDF is the screen layout typeset with the plan the print PDF's
// fitting kept, whether or not the print PDF is asked for; it reports what is left in its own
// pages and the print's count of what was removed.
TEST(Bundle, TheScreenPdfTakesThePrintsPlan) {
  util::TempDir dir("bundle");
  Book book = generated_novel();
  Layout lay;
  lay.dociaganie = true;

  // The export reaches these objects through pointers: the options point to the shared plan, and
  // that points to the corrections kept at the end. Both must therefore outlive the call that
  // fills them.
  export_::Korekty kept;
  export_::WspolnyPlan shared;
  shared.koncowy = &kept;
  export_::ExportOptions po;
  po.wspolny_plan = &shared;
  const ojson druk = export_::export_pdf(book, lay, dir.path() / "wzor" / "druk.pdf", po);
  // With no corrections the plan would change nothing and the comparisons below would pass without
  // showing anything.
  ASSERT_FALSE(kept.empty()) << druk.dump();
  export_::ExportOptions pe;
  // The reference for the screen PDF is made by hand from the kept plan. Since it only applies
  // that plan, its own count of corrections is 0.
  pe.z_planem = kept;
  const ojson ekran = export_::export_pdf(book, screen_layout(lay), dir.path() / "wzor" / "ekran.pdf", pe);
  EXPECT_EQ(ekran["dociaganie"]["poprawione"], 0);
  const std::vector<std::string> expected = page_texts(dir.path() / "wzor" / "ekran.pdf");

  // The second set asks for the screen PDF alone. The print still has to be fitted behind the
  // scenes to get the plan, and the screen pages must come out the same.
  for (const std::vector<std::string>& targets :
       {std::vector<std::string>{"pdf_druk", "pdf_ekran"}, std::vector<std::string>{"pdf_ekran"}}) {
    // The folder is named after the number of formats, "2" or "1", which keeps the two runs apart.
    const fs::path out = dir.path() / std::to_string(targets.size());
    ExportAllOptions opts;
    opts.targets = targets;
    const ojson r = export_all(book, lay, Answers{}, out, "ksiazka", opts);
    EXPECT_EQ(page_texts(out / "ksiazka_ekran.pdf"), expected) << targets.size();
    // The two figures come from different documents: what is left is counted in the screen pages,
    // what was corrected is taken from the print.
    EXPECT_EQ(r["pdf_ekran"]["dociaganie"]["zostalo"], ekran["dociaganie"]["zostalo"]);
    EXPECT_EQ(r["pdf_ekran"]["dociaganie"]["poprawione"], druk["dociaganie"]["poprawione"]);
    // A print PDF made just for its plan must not show up among the results.
    EXPECT_EQ(r.contains("pdf_druk"), targets.size() == 2);
    if (targets.size() == 2) {
      EXPECT_EQ(page_texts(out / "ksiazka_druk.pdf"), page_texts(dir.path() / "wzor" / "druk.pdf"));
    }
    // The print fitted for the screen alone leaves nothing behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> both = {".tarvo", "ksiazka_druk.pdf", "ksiazka_ekran.pdf"};
    const std::vector<std::string> screen = {".tarvo", "ksiazka_ekran.pdf"};
    EXPECT_EQ(names, targets.size() == 2 ? both : screen);
  }
}

TEST(Bundle, WithoutCalibreTheKindleFilesFailWithTheReason) {
  util::TempDir dir("bundle");
  // Nothing on the search path: no Calibre and no Java for EPUBCheck.
  EnvVar path("PATH", "/nonexistent");
  ExportAllOptions opts;
  // One format fails for want of a program, one succeeds and one is unknown, so a single call
  // shows that a failure does not stop the others.
  opts.targets = {"azw3", "txt", "pdf"};
  Book book = sample_book();
  ojson r = export_all(book, Layout{}, Answers{}, dir.path(), "ksiazka", opts);

  // The unknown "pdf" gets no entry, only a note. The failed AZW3 keeps its entry, after the TXT
  // although it was asked for first.
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"txt", "azw3", "_uwagi", "_sciagawka"}));
  // A failed format is told by an empty "plik" and the reason under "błąd", so callers must check
  // the path before using it.
  EXPECT_EQ(keys_of(r["azw3"]), (std::vector<std::string>{"plik", "błąd"}));
  EXPECT_EQ(r["azw3"]["plik"], "");
  std::string reason = r["azw3"]["błąd"];
  EXPECT_TRUE(has(reason, "Calibre")) << reason;
  EXPECT_EQ(r["_uwagi"], ojson::array({"Nieznany format „pdf” — pominięty.", "AZW3 nie powstał: " + reason}));

  // The EPUB made only as the converter's source is gone again.
  std::vector<std::string> names;
  // Looks into subfolders too, so an intermediate file left in .tarvo would also be noticed.
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    names.push_back(fs::relative(e.path(), dir.path()).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".tarvo", ".tarvo/GDZIE_CO_WYSLAC.md", ".tarvo/manifest.json", "ksiazka.txt"}));

  std::string md = util::read_file(dir.path() / ".tarvo" / "GDZIE_CO_WYSLAC.md");
  // The upload note puts failed formats under a heading of their own, with the same reason as the
  // result, and general remarks under another.
  EXPECT_TRUE(has(md, "## Nie powstały\n\n- AZW3: " + reason + "\n")) << md;
  EXPECT_TRUE(has(md, "## Zanim wyślesz\n\n- Nieznany format „pdf” — pominięty.\n")) << md;
  auto manifest = util::parse(util::read_file(dir.path() / ".tarvo" / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ((*manifest)["pliki"]["azw3"]["plik"], "");
  EXPECT_EQ((*manifest)["pliki"]["azw3"]["błąd"], reason);

  // An EPUB that EPUBCheck could not check says so among the notes.
  opts.targets = {"epub"};
  // A missing Java does not fail the EPUB: the file is made and a note says it was not checked.
  // The second run uses the same folder, so the upload note read below is the rewritten one.
  r = export_all(book, Layout{}, Answers{}, dir.path(), "ksiazka", opts);
  ASSERT_EQ(r["_uwagi"].size(), 1u);
  EXPECT_TRUE(util::starts_with(r["_uwagi"][0].get<std::string>(), "Brak Javy — EPUB nie został sprawdzony"))
      << r["_uwagi"];
  EXPECT_TRUE(has(util::read_file(dir.path() / ".tarvo" / "GDZIE_CO_WYSLAC.md"),
                  "\n" + r["_uwagi"][0].get<std::string>() + "\n"));
}

TEST(Bundle, BaseNameMustBeAFileName) {
  util::TempDir dir("bundle");
  Book book = sample_book();
  // Names that are empty or could lead out of the target folder are refused, the backslash too
  // even where it is no separator. The check comes before any writing, as the target folder must
  // not exist afterwards.
  for (const char* bad : {"", "..", "../ksiazka", "a/b", "a\\b"})
    EXPECT_THROW(export_all(book, Layout{}, Answers{}, dir.path() / "x", bad, {{"txt"}}), std::invalid_argument) << bad;
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST(Bundle, ManifestRewrittenWithTheFinalFigures) {
  util::TempDir dir("bundle");
  Book book = sample_book();
  // The results are made up and no PDF exists on disk, so the page counts in the note must come
  // from this object and not from the file.
  ojson results = ojson::object();
  results["pdf_druk"] = {{"plik", (dir.path() / "ksiazka_druk.pdf").string()}, {"stron", 312}, {"rozmiar_kb", 1520.4}};
  results["_uwagi"] = ojson::array();
  zapisz_manifest(book, results, {"pdf_druk"}, {}, dir.path());
  std::string first = util::read_file(dir.path() / ".tarvo" / "GDZIE_CO_WYSLAC.md");
  // Polish uses "strony" for numbers ending in 2, 3 or 4 unless they end in 12, 13 or 14, and
  // "stron" for the other numbers from five up. So 312 takes "stron" and 322 below takes "strony".
  EXPECT_TRUE(has(first, "## ksiazka_druk.pdf (312 stron)\n")) << first;
  // The spine line depends on the "fizyczna_ksiazka" entry, which is not there on the first call.
  EXPECT_FALSE(has(first, "Grzbiet"));

  results["pdf_druk"]["stron"] = 322;
  results["fizyczna_ksiazka"] = {
      {"stron", 322}, {"grzbiet_mm", 19.32}, {"masa_g", 401.5}, {"papier", "Offset 80 g/m²"}};
  // A second call with new figures replaces both the note and the manifest. The remarks are passed
  // as their own argument, and it is these that are written, although "_uwagi" in the results is
  // still empty.
  zapisz_manifest(book, results, {"pdf_druk"}, {"Krój zastępczy."}, dir.path());
  std::string md = util::read_file(dir.path() / ".tarvo" / "GDZIE_CO_WYSLAC.md");
  EXPECT_TRUE(has(md, "## ksiazka_druk.pdf (322 strony)\n")) << md;
  EXPECT_TRUE(has(md, "Grzbiet: 19.32 mm (322 strony, Offset 80 g/m²) — podaj tę szerokość projektantowi okładki."))
      << md;
  EXPECT_TRUE(has(md, "- Krój zastępczy.\n"));
  auto manifest = util::parse(util::read_file(dir.path() / ".tarvo" / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ((*manifest)["pliki"]["pdf_druk"]["stron"], 322);
  // The data on the physical book sit at the top level of the manifest, next to "pliki", since
  // they describe the book and not one file.
  EXPECT_EQ((*manifest)["fizyczna_ksiazka"]["grzbiet_mm"], 19.32);
  EXPECT_EQ((*manifest)["uwagi"], ojson::array({"Krój zastępczy."}));
}

}  // namespace
}  // namespace tarvo::core

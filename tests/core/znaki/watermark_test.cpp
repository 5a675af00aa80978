#include "core/znaki/watermark.hpp"
#include "core/znaki/watermark_detail.hpp"

#include "core/sklad/typst_out.hpp"
#include "../../support/env_var.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <mupdf/fitz.h>
}

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tarvo::core;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const std::string ZW[] = {"\u200B", "\u200C", "\u200D", "\u2060", "\u2063"};

std::string without_marks(std::string text) {
  for (const auto& z : ZW) text = tarvo::util::replace_all(text, z, "");
  return text;
}

const char* PROZA =
    "Pan Tomasz wszedł do sklepu, zdjął kapelusz i rozejrzał się po półkach. Na ladzie leżały "
    "rękawiczki, obok nich stała waga, a za ladą subiekt liczył coś na palcach, mrucząc pod nosem.";

Book novel(int chapters, int paras) {
  Book b;
  b.meta.title = "Lalka";
  for (int c = 0; c < chapters; ++c) {
    Chapter ch("Rozdział " + std::to_string(c + 1));
    ch.blocks.emplace_back(BlockType::CHAPTER, ch.title);
    for (int p = 0; p < paras; ++p)
      ch.blocks.emplace_back(p % 3 == 2 ? BlockType::DIALOGUE : BlockType::PARAGRAPH,
                             p % 3 == 2 ? std::string("— Dzień dobry — rzekł subiekt.") : std::string(PROZA));
    ch.blocks.emplace_back(BlockType::QUOTE, PROZA);
    b.chapters.push_back(std::move(ch));
  }
  return b;
}

std::string all_text(const Book& b) {
  std::string t;
  for (const Block* blk : b.all_blocks()) t += blk->text + "\n";
  return t;
}

}  // namespace

TEST(MakeCode, DeterministicKeyedAndUnambiguous) {
  const std::string a = make_code("Jan Kowalski", "Z-17", "tajny klucz");
  EXPECT_EQ(a, make_code("Jan Kowalski", "Z-17", "tajny klucz"));
  EXPECT_EQ(a.size(), 8u);
  for (char c : a) EXPECT_NE(ALFABET_KODU.find(c), std::string_view::npos) << a;
  for (char c : std::string("01OIL")) EXPECT_EQ(ALFABET_KODU.find(c), std::string_view::npos);

  EXPECT_NE(a, make_code("Jan Kowalski", "Z-17", "inny klucz"));
  EXPECT_NE(a, make_code("Jan Kowalski", "Z-18", "tajny klucz"));
  // The pair is length-prefixed: shifting characters between buyer and order changes the code.
  EXPECT_NE(make_code("ab", "c", "k"), make_code("a", "bc", "k"));
  EXPECT_NE(make_code("", "abc", "k"), make_code("abc", "", "k"));

  EXPECT_EQ(make_code("Jan", "1", "k", 1).size(), 1u);
  const std::string longest = make_code("Jan", "1", "k", 64);
  EXPECT_EQ(longest.size(), 64u);
  EXPECT_EQ(longest.substr(0, 8), make_code("Jan", "1", "k", 8));
  EXPECT_THROW(make_code("Jan", "1", "", 8), std::invalid_argument);
  EXPECT_THROW(make_code("Jan", "1", "k", 0), std::invalid_argument);
  EXPECT_THROW(make_code("Jan", "1", "k", 65), std::invalid_argument);

  // Over many buyers every character of the alphabet turns up.
  std::set<char> seen;
  for (int i = 0; i < 200; ++i)
    for (char c : make_code("kupujący " + std::to_string(i), "", "k")) seen.insert(c);
  EXPECT_EQ(seen.size(), ALFABET_KODU.size());
}

TEST(MarkingKey, OptionThenEnvironmentNeverEmpty) {
  {
    tarvo::test_support::EnvVar env("TARVO_KLUCZ", nullptr);
    EXPECT_EQ(klucz_znakowania(std::nullopt), std::nullopt);
    EXPECT_EQ(klucz_znakowania(std::string()), std::nullopt);
    EXPECT_EQ(klucz_znakowania(std::string("z opcji")), "z opcji");
  }
  {
    tarvo::test_support::EnvVar env("TARVO_KLUCZ", "ze środowiska");
    EXPECT_EQ(klucz_znakowania(std::nullopt), "ze środowiska");
    EXPECT_EQ(klucz_znakowania(std::string()), "ze środowiska");
    EXPECT_EQ(klucz_znakowania(std::string("z opcji")), "z opcji");
  }
  tarvo::test_support::EnvVar env("TARVO_KLUCZ", "");
  EXPECT_EQ(klucz_znakowania(std::nullopt), std::nullopt);
}

TEST(CopyRecord, FieldsInOrderAndIssuedNow) {
  Copy c("ABCD2345", "Anna Nowak");
  EXPECT_EQ(c.email, "");
  EXPECT_EQ(c.order_id, "");
  ASSERT_EQ(c.issued.size(), 20u) << c.issued;
  EXPECT_EQ(c.issued[10], 'T');
  EXPECT_EQ(c.issued.back(), 'Z');
  tarvo::util::ojson d = Copy("K", "B", "e@x.pl", "7", "Tytuł", "2024-03-05T10:11:12Z").as_dict();
  EXPECT_EQ(
      tarvo::util::dump_line(d),
      R"({"code": "K", "buyer": "B", "email": "e@x.pl", "order_id": "7", "title": "Tytuł", "issued": "2024-03-05T10:11:12Z"})");
}

TEST(ApplyVisible, FillsOnceAndAppendsTheNotice) {
  Book b;
  b.back_matter.emplace_back(BlockType::SPIS, "Spis treści");
  Copy c("XY23", "Ola {code} {title}", "ola@example.pl", "", "Dom", "2024-03-05T10:11:12Z");
  std::string note = apply_visible(b, "Dla {buyer} ({email}) · {code} · {date} · {title} · {nieznane}", c);
  EXPECT_EQ(note, "Dla Ola {code} {title} (ola@example.pl) · XY23 · 2024-03-05 · Dom · {nieznane}");
  ASSERT_EQ(b.back_matter.size(), 4u);
  EXPECT_EQ(b.back_matter[1].type, BlockType::PAGE_BREAK);
  EXPECT_EQ(b.back_matter[2].type, BlockType::PARAGRAPH);
  EXPECT_EQ(b.back_matter[2].text, note);
  EXPECT_EQ(b.back_matter[3].text,
            "Ten egzemplarz jest oznaczony indywidualnie. Udostępnianie go dalej narusza prawa autorskie i "
            "pozwala ustalić źródło kopii.");

  Book no_page;
  EXPECT_EQ(apply_visible(no_page, "Egzemplarz dla {buyer} · {code}", c, false),
            "Egzemplarz dla Ola {code} {title} · XY23");
  ASSERT_EQ(no_page.back_matter.size(), 2u);
  EXPECT_EQ(no_page.back_matter[0].type, BlockType::PARAGRAPH);
}

TEST(Fingerprint, EmbedsAtWordBoundariesInBodyTextOnly) {
  Book b = novel(3, 12);
  b.front_matter.emplace_back(BlockType::PARAGRAPH, PROZA);
  b.back_matter.emplace_back(BlockType::PARAGRAPH, PROZA);
  const Book before = b;
  const std::size_t body = [&] {
    std::size_t n = 0;
    for (const auto& ch : b.chapters)
      for (const auto& blk : ch.blocks)
        if (blk.type == BlockType::PARAGRAPH || blk.type == BlockType::DIALOGUE) n += tarvo::util::cp_length(blk.text);
    return n;
  }();

  int placed = embed_fingerprint(b, "KMD23456", 400);
  EXPECT_GE(placed, static_cast<int>(body / 400));
  EXPECT_LE(placed, static_cast<int>(body / 400) + 2);

  const std::string mark = _mark("KMD23456");
  for (std::size_t c = 0; c < b.chapters.size(); ++c) {
    for (std::size_t i = 0; i < b.chapters[c].blocks.size(); ++i) {
      const Block& now = b.chapters[c].blocks[i];
      const Block& was = before.chapters[c].blocks[i];
      EXPECT_EQ(without_marks(now.text), was.text);
      if (now.type != BlockType::PARAGRAPH && now.type != BlockType::DIALOGUE) { EXPECT_EQ(now.text, was.text); }
      // Every mark stands right after a word: followed by a space or the end of the text.
      for (std::size_t at = now.text.find(mark); at != std::string::npos; at = now.text.find(mark, at + 1)) {
        ASSERT_GT(at, 0u);
        std::size_t after = at + mark.size();
        EXPECT_TRUE(after == now.text.size() || now.text[after] == ' ' || now.text[after] == '\n');
        EXPECT_NE(now.text[at - 1], ' ');
      }
    }
  }
  EXPECT_EQ(b.front_matter[0].text, PROZA);
  EXPECT_EQ(b.back_matter[0].text, PROZA);
  EXPECT_THAT(extract_fingerprint(all_text(b)), ElementsAre("KMD23456"));

  // A short book still carries one mark; the default spacing is about once per 900 characters.
  Book small;
  small.chapters.emplace_back("R");
  small.chapters[0].blocks.emplace_back(BlockType::PARAGRAPH, "Jedno");
  EXPECT_EQ(embed_fingerprint(small, "AB"), 1);
  EXPECT_EQ(small.chapters[0].blocks[0].text, "Jedno" + _mark("AB"));
  Book big = novel(2, 30);
  const std::size_t big_body = all_text(big).size();
  int by_default = embed_fingerprint(big, "AB");
  EXPECT_GE(by_default, static_cast<int>(big_body / 900 / 2));
  EXPECT_LE(by_default, static_cast<int>(big_body / 900) + 2);

  EXPECT_THROW(embed_fingerprint(b, "kod0"), std::invalid_argument);
  EXPECT_THROW(embed_fingerprint(b, ""), std::invalid_argument);
}

TEST(Fingerprint, ExtractsDistinctCodesInOrderAndSurvivesNeighbours) {
  const std::string a = _mark("AAAA2222"), z = _mark("ZZ99");
  std::string text = "Początek " + z + " środek" + a + " i" + z + " koniec" + a;
  EXPECT_THAT(extract_fingerprint(text), ElementsAre("ZZ99", "AAAA2222"));
  EXPECT_THAT(extract_fingerprint("Zwykły tekst\u200B z\u200D\u200C kilkoma znakami."), IsEmpty());
  EXPECT_THAT(extract_fingerprint(""), IsEmpty());
  // A zero-width character of the manuscript touching the mark does not hide it.
  EXPECT_THAT(extract_fingerprint("słowo\u200B" + a + "\u2060\u200C dalej"), ElementsAre("AAAA2222"));
  // Invalid UTF-8 around a mark is no obstacle either.
  EXPECT_THAT(extract_fingerprint("\xff\xfe" + a + "\xc3"), ElementsAre("AAAA2222"));
}

TEST(Fingerprint, AnyOneCharacterChangedOrLostYieldsNoCode) {
  const std::string code = make_code("Jan", "1", "k");
  const std::u32string mark = tarvo::util::to_u32(_mark(code));
  const std::u32string replacements[] = {U"\u200B", U"\u200C", U"\u200D", U"\u2060", U"\u2063",
                                         U"\uE7A1", U"x",      U" ",      U""};
  int variants = 0;
  for (std::size_t i = 0; i < mark.size(); ++i) {
    for (const auto& r : replacements) {
      // U+E7A1 is the carrier-font form of U+200C: the same symbol, no damage.
      if (r.size() == 1 && (r[0] == mark[i] || (r[0] == U'\uE7A1' && mark[i] == U'\u200C'))) continue;
      std::u32string damaged = mark;
      damaged.replace(i, 1, r);
      std::string text = "Ala ma kota" + tarvo::util::to_utf8(damaged) + " i psa.";
      ASSERT_THAT(extract_fingerprint(text), IsEmpty()) << "position " << i;
      ++variants;
    }
  }
  EXPECT_GT(variants, 200);
}

TEST(Fingerprint, TextFileRoundTrip) {
  tarvo::util::TempDir tmp("znak");
  Book b = novel(2, 9);
  embed_fingerprint(b, "TXT45678", 300);
  tarvo::util::write_atomic(tmp.path() / "ksiazka.txt", all_text(b));
  std::string back = tarvo::util::read_file(tmp.path() / "ksiazka.txt");
  EXPECT_THAT(extract_fingerprint(back), ElementsAre("TXT45678"));
  // What a reader would copy out of the middle of a chapter, marks and all.
  std::string excerpt;
  for (const Block& blk : b.chapters[1].blocks)
    if (excerpt.empty() && blk.text != without_marks(blk.text)) excerpt = blk.text;
  ASSERT_FALSE(excerpt.empty());
  EXPECT_THAT(extract_fingerprint(excerpt), ElementsAre("TXT45678"));
}

TEST(Fingerprint, PdfFormKeepsOnlyMarksAndReadsBack) {
  const std::string mark = _mark("PDF23456");
  std::string text = "Ala\u200B ma" + mark + " kota.";
  std::string pdf = fingerprint_for_pdf(text);
  // The manuscript's own zero-width space stays; the mark goes into private use.
  EXPECT_EQ(pdf.substr(0, 6), "Ala\u200B");
  EXPECT_EQ(pdf.find("\u200C"), std::string::npos);
  EXPECT_EQ(pdf.find("\u2060"), std::string::npos);
  EXPECT_EQ(tarvo::util::cp_length(pdf), tarvo::util::cp_length(text));
  EXPECT_THAT(extract_fingerprint(pdf), ElementsAre("PDF23456"));
  EXPECT_EQ(fingerprint_for_pdf("bez znaków\u200D"), "bez znaków\u200D");
}

namespace {

// The text layer of a PDF as MuPDF extracts it.
std::string pdf_text(const fs::path& pdf) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  std::string out;
  fz_document* doc = nullptr;
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    doc = fz_open_document(ctx, pdf.c_str());
    for (int i = 0; i < fz_count_pages(ctx, doc); ++i) {
      fz_stext_page* page = fz_new_stext_page_from_page_number(ctx, doc, i, nullptr);
      fz_buffer* buf = fz_new_buffer_from_stext_page(ctx, page);
      out += fz_string_from_buffer(ctx, buf);
      fz_drop_buffer(ctx, buf);
      fz_drop_stext_page(ctx, page);
    }
  }
  fz_always(ctx) { fz_drop_document(ctx, doc); }
  fz_catch(ctx) { out = "<błąd MuPDF>"; }
  fz_drop_context(ctx);
  return out;
}

}  // namespace

TEST(Fingerprint, SurvivesTheTextLayerOfATypesetPdf) {
  tarvo::util::TempDir tmp("znak-pdf");
  Book b = novel(2, 8);
  int placed = embed_fingerprint(b, "PDF2345Z", 250);
  ASSERT_GT(placed, 4);
  std::string src =
      "#set page(width: 110mm, height: 160mm)\n#set text(lang: \"pl\", font: \"Libertinus Serif\")\n"
      "#set par(justify: true, first-line-indent: 1em)\n";
  std::string zero_width_src = src;
  for (const Chapter& ch : b.chapters)
    for (const Block& blk : ch.blocks) {
      // The test texts hold no markup characters, so they go in unescaped.
      src += fingerprint_for_pdf(blk.text) + "\n\n";
      zero_width_src += blk.text + "\n\n";
    }
  tarvo::util::write_atomic(tmp.path() / "k.typ", src);
  tarvo::util::write_atomic(tmp.path() / "z.typ", zero_width_src);
  try {
    tarvo::core::export_::kompiluj(tmp.path() / "k.typ", tmp.path() / "k.pdf");
    tarvo::core::export_::kompiluj(tmp.path() / "z.typ", tmp.path() / "z.pdf");
  } catch (const tarvo::core::export_::TypstUnavailable& e) { GTEST_SKIP() << e.what(); }
  std::string layer = pdf_text(tmp.path() / "k.pdf");
  EXPECT_THAT(extract_fingerprint(layer), ElementsAre("PDF2345Z"));
  EXPECT_NE(layer.find("subiekt"), std::string::npos);
  // Set as zero-width characters the marks do not reach the text layer intact: why the carrier
  // font exists.
  EXPECT_THAT(extract_fingerprint(pdf_text(tmp.path() / "z.pdf")), IsEmpty());
}

TEST(Registry, AppendsLinesAndTraces) {
  tarvo::util::TempDir tmp("rejestr");
  const fs::path path = tmp.path() / "nowy" / "folder" / "rejestr.jsonl";
  Registry reg(path);
  EXPECT_TRUE(fs::is_directory(path.parent_path()));
  EXPECT_THAT(reg.records(), IsEmpty());
  EXPECT_THAT(reg.trace("tekst" + _mark("AB")), IsEmpty());

  reg.add(Copy("AB", "Żaneta Źdźbło", "z@example.pl", "Z1", "Dom nad rzeką", "2024-01-02T03:04:05Z"));
  reg.add(Copy("CD", "Kuba", "", "", "", "2024-01-02T03:04:06Z"));
  reg.add(Copy("AB", "Późniejszy", "", "", "", "2024-01-02T03:04:07Z"));
  std::string data = tarvo::util::read_file(path);
  EXPECT_EQ(data.substr(0, data.find('\n') + 1),
            "{\"code\": \"AB\", \"buyer\": \"Żaneta Źdźbło\", \"email\": \"z@example.pl\", \"order_id\": \"Z1\", "
            "\"title\": \"Dom nad rzeką\", \"issued\": \"2024-01-02T03:04:05Z\"}\n");
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 3);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  // Blank lines are skipped; codes without a record too; the first record of a code wins.
  tarvo::util::write_atomic(path, data + "\n   \n");
  std::vector<Copy> found = Registry(path).trace("x" + _mark("ZZ") + " y" + _mark("CD") + " z" + _mark("AB"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].buyer, "Kuba");
  EXPECT_EQ(found[1].buyer, "Żaneta Źdźbło");
  EXPECT_EQ(found[1].as_dict(),
            Copy("AB", "Żaneta Źdźbło", "z@example.pl", "Z1", "Dom nad rzeką", "2024-01-02T03:04:05Z").as_dict());
}

TEST(Registry, DamagedLinesRaise) {
  tarvo::util::TempDir tmp("rejestr-zly");
  const fs::path path = tmp.path() / "r.jsonl";
  for (const std::string line : {"nie json", "[1, 2]", R"({"code": "A"})", R"({"code": "A", "buyer": 5})",
                                 R"({"code": "A", "buyer": "B", "inne": "x"})"}) {
    tarvo::util::write_atomic(path, R"({"code": "OK", "buyer": "B"})"
                                    "\n" +
                                        line + "\n");
    try {
      Registry(path).trace("bez kodów");
      ADD_FAILURE() << line;
    } catch (const RegistryError& e) { EXPECT_THAT(e.what(), ::testing::HasSubstr("wiersz 2")) << line; }
  }
  // Fields left out of a hand-written line read as empty.
  tarvo::util::write_atomic(path, R"({"code": "AB", "buyer": "B"})");
  auto recs = Registry(path).records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].issued, "");
}

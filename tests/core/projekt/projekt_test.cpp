/*
 * Follows a project file through its life: naming, creating, saving, loading and finding it again
 * from its manuscript. The calls build on each other: utworz fills a record without touching the
 * disk, zapisz writes it and puts it on the recent list, and wczytaj or otworz_dla return the
 * record together with a message for the user. Damaged, newer and loosely typed files are fed in
 * to fix what is refused, what is replaced by defaults and what must stay untouched on disk. The
 * fixture points HOME at a temporary folder, because the recent list lives below it. The last
 * tests overlap saves from threads and from two processes to show that no change is lost.
 */
#include "core/projekt/projekt.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/zasoby.hpp"
#include "../../support/env_var.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using tarvo::util::ojson;

namespace {

// Reads bytes without newline translation, so layouts can be compared exactly. A file that cannot
// be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the missing folders first, which lets tests plant a recent list before the program has
// made its own folder.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// An entry without a path gives an empty string, so the result has as many elements as the list.
std::vector<std::string> paths_of(const ojson& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.value("sciezka", ""));
  return out;
}

// Each test gets its own home folder (so its own application folder) and a folder of books.
class ProjektTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolves symbolic links in the temporary path; otherwise expected paths could differ in
    // spelling from the ones the program returns.
    root_ = fs::canonical(tmp_.path());
    fs::create_directories(root_ / "dom");
    books_ = root_ / "ksiazki";
    fs::create_directories(books_);
  }
  fs::path manuscript(const std::string& rel) {
    fs::path p = books_ / rel;
    write_text(p, "rękopis");
    return p;
  }
  tarvo::util::TempDir tmp_{"projekt"};
  // Initialised from tmp_, so it has to be declared after it.
  tarvo::test_support::EnvVar home_{"HOME", (tmp_.path() / "dom").c_str()};
  fs::path root_, books_;
};

}  // namespace

TEST(ProjektPath, ExtensionReplaced) {
  // Only the last extension is replaced. A name that is nothing but a dot and letters counts as
  // having no extension, so .docx gains one, and a slash at the end is ignored.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ksiazka.poprawiona.docx", "ksiazka.poprawiona.tarvo"},
      {"ksiazka", "ksiazka.tarvo"},
      {".docx", ".docx.tarvo"},
      {"/a/b/Lalka.pdf", "/a/b/Lalka.tarvo"},
      {"rel/dir/Lalka.txt", "rel/dir/Lalka.tarvo"},
      {"rel/Lalka.txt/", "rel/Lalka.tarvo"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sciezka_projektu(in).string(), out) << in;
  // Manuscripts that differ only in extension map to one project path; utworz has to settle that
  // clash, as the next test shows.
  EXPECT_EQ(sciezka_projektu("/k/Lalka.docx"), sciezka_projektu("/k/Lalka.odt"));
  // Neither an empty path nor the root has a file name to build on.
  EXPECT_THROW(sciezka_projektu(""), std::invalid_argument);
  EXPECT_THROW(sciezka_projektu("/"), std::invalid_argument);
}

TEST_F(ProjektTest, TwoManuscriptsOfOneNameKeepProjectsOfTheirOwn) {
  const fs::path txt = manuscript("a.txt"), docx = manuscript("a.docx");
  Answers a;
  a.title = "Z tekstu";
  Projekt pt = utworz(txt, a);
  // The text's project must be on disk before the second utworz, since the clash is found by
  // looking at the existing file.
  zapisz(pt);
  EXPECT_EQ(fs::path(pt.sciezka).filename(), "a.tarvo");
  // The shared name is taken by the text: the DOCX gets a project of its own, found again for it.
  a.title = "Z dokumentu";
  Projekt pd = utworz(docx, a);
  EXPECT_EQ(fs::path(pd.sciezka).filename(), "a.docx.tarvo");
  zapisz(pd);
  // The plain a.tarvo exists too but names the other manuscript, so the lookup for the DOCX must
  // pass over it and find a.docx.tarvo.
  ASSERT_TRUE(otworz_dla(docx).first.has_value());
  EXPECT_EQ(otworz_dla(docx).first->nazwa, "Z dokumentu");
  EXPECT_EQ(fs::path(otworz_dla(docx).first->rekopis).filename(), "a.docx");
  EXPECT_EQ(otworz_dla(txt).first->nazwa, "Z tekstu");
}

TEST_F(ProjektTest, CreateNamesAndPlacesTheProject) {
  fs::path m = manuscript("Lalka.docx");
  Answers a;
  Projekt p = utworz(m, a);
  EXPECT_EQ(p.nazwa, "Lalka");
  EXPECT_EQ(p.rekopis, m.string());
  // Kept relative to the folder of the project file, beside the absolute path, so that both can
  // move together.
  EXPECT_EQ(p.rekopis_wzgledny, "Lalka.docx");
  // Without an output folder in the call, one named "gotowe" beside the manuscript is chosen.
  EXPECT_EQ(p.wyjscie, (books_ / "gotowe").string());
  EXPECT_EQ(p.sciezka, (books_ / "Lalka.tarvo").string());
  EXPECT_EQ(p.format, FORMAT);
  EXPECT_EQ(p.utworzony, p.zmieniony);
  // Times are kept in UTC with whole seconds and an explicit offset.
  EXPECT_TRUE(tarvo::util::Regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)").full_match(p.utworzony)) << p.utworzony;
  EXPECT_EQ(p.ustawienia, to_json(a));
  EXPECT_TRUE(p.ostatni_wynik.empty() && p.okladka.empty());
  EXPECT_FALSE(fs::exists(p.sciezka));  // nothing written

  a.title = "  Lalka, tom I  ";
  // The ".." is resolved in the path text alone; the folder "wyniki" does not exist here.
  Projekt q = utworz(m, a, root_ / "wyniki" / ".." / "wyniki");
  EXPECT_EQ(q.nazwa, "Lalka, tom I");
  EXPECT_EQ(q.wyjscie, (root_ / "wyniki").string());
  // Trimming applies to the project's name only. The stored answers keep the title with its
  // spaces.
  EXPECT_EQ(q.answers(), a);
}

// The file layout, byte for byte, and no `sciezka` member.
TEST_F(ProjektTest, FileLayout) {
  fs::path m = manuscript("Żółw.docx");
  Projekt p;
  p.nazwa = "Żółw \"mały\"";
  p.rekopis = m.string();
  p.wyjscie = "/wy";
  p.ustawienia = ojson::parse(R"({"title": "Żółw", "flap_mm": 0.0, "channel": []})");
  p.okladka = ojson::parse(R"({"grzbiet": 12.5})");
  p.utworzony = "2024-01-02T03:04:05+00:00";
  // The record has no path and no relative manuscript path yet; saving derives both from the
  // manuscript, and stamps the change time.
  fs::path dest = zapisz(p);
  EXPECT_EQ(dest, books_ / "Żółw.tarvo");
  EXPECT_EQ(p.sciezka, dest.string());
  // Built after the save because it needs the new change time. The layout keeps the order of
  // members, 0.0 as a decimal, Polish letters unescaped and empty containers on one line, with no
  // newline at the end.
  const std::string expected =
      "{\n"
      "  \"nazwa\": \"Żółw \\\"mały\\\"\",\n"
      "  \"rekopis\": \"" +
      m.string() +
      "\",\n"
      "  \"rekopis_wzgledny\": \"Żółw.docx\",\n"
      "  \"wyjscie\": \"/wy\",\n"
      "  \"ustawienia\": {\n"
      "    \"title\": \"Żółw\",\n"
      "    \"flap_mm\": 0.0,\n"
      "    \"channel\": []\n"
      "  },\n"
      "  \"ostatni_wynik\": {},\n"
      "  \"okladka\": {\n"
      "    \"grzbiet\": 12.5\n"
      "  },\n"
      "  \"utworzony\": \"2024-01-02T03:04:05+00:00\",\n"
      "  \"zmieniony\": \"" +
      p.zmieniony +
      "\",\n"
      "  \"format\": 1\n"
      "}";
  EXPECT_EQ(read_text(dest), expected);
  EXPECT_NE(p.zmieniony, "");
  // A creation time that is already set survives the save; only the change time is renewed.
  EXPECT_EQ(p.utworzony, "2024-01-02T03:04:05+00:00");
}

TEST_F(ProjektTest, SaveLoadRoundTrip) {
  fs::path m = manuscript("Lalka.docx");
  Answers a;
  a.author = "Bolesław Prus";
  a.channel = {"kdp"};
  a.image_watermark.path = "znak.png";
  a.overrides = ojson::parse(R"({"leading": 1.5})");
  Projekt p = utworz(m, a);
  p.ostatni_wynik = ojson::parse(R"({"strony": 412, "pliki": ["a.pdf"]})");
  // An obviously old time, because a fresh one could equal the time of the save within the same
  // second.
  p.zmieniony = "2000-01-01T00:00:00+00:00";
  zapisz(p);
  EXPECT_NE(p.zmieniony, "2000-01-01T00:00:00+00:00");
  auto [loaded, msg] = wczytaj(p.sciezka);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(msg, "");
  // Saving updates p itself, so the record in memory and the one read back agree in the change
  // time and the path too.
  EXPECT_EQ(*loaded, p);
  EXPECT_EQ(loaded->answers(), a);
  auto [again, msg2] = otworz_dla(m);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, p);
}

TEST_F(ProjektTest, RelativeManuscriptPath) {
  fs::path m = manuscript("seria/tom1/Lalka.docx");
  Projekt p = utworz(m, Answers{});
  zapisz(p);
  EXPECT_EQ(p.rekopis_wzgledny, "Lalka.docx");
  zapisz(p, books_ / "seria" / "Lalka.tarvo");
  // The relative path is worked out anew for the folder being saved to: seen from seria, the
  // manuscript is tom1/Lalka.docx.
  EXPECT_EQ(p.rekopis_wzgledny, "tom1/Lalka.docx");
  zapisz(p, root_ / "inne" / "nowy" / "Lalka.tarvo");  // folder created on the way
  EXPECT_TRUE(fs::exists(root_ / "inne" / "nowy" / "Lalka.tarvo"));
  // From inne/nowy the manuscript is not below the project's folder. The field is then left empty
  // and no path with ".." is stored, so only the absolute one remains.
  EXPECT_EQ(p.rekopis_wzgledny, "");
  EXPECT_EQ(p.rekopis, m.string());
}

TEST_F(ProjektTest, MovedFolderStillFindsTheManuscript) {
  fs::path m = manuscript("Lalka/Lalka.docx");
  Projekt p = utworz(m, Answers{});
  zapisz(p);
  fs::rename(books_ / "Lalka", root_ / "Przeniesiona");
  fs::path moved = root_ / "Przeniesiona" / "Lalka.tarvo";
  auto [loaded, msg] = wczytaj(moved);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(msg, "");
  // The absolute path in the file still names the old folder, where nothing is left, so the
  // relative one is tried from where the project file now lies.
  EXPECT_EQ(loaded->sciezka_rekopisu(), root_ / "Przeniesiona" / "Lalka.docx");
  zapisz(*loaded);
  EXPECT_EQ(loaded->rekopis_wzgledny, "Lalka.docx");
  EXPECT_EQ(wczytaj(moved).second, "");
}

TEST_F(ProjektTest, MissingManuscriptStillOpens) {
  fs::path m = manuscript("Lalka.docx");
  Projekt p = utworz(m, Answers{});
  zapisz(p);
  fs::remove(m);
  auto [loaded, msg] = wczytaj(p.sciezka);
  ASSERT_TRUE(loaded.has_value());
  // A missing manuscript is not a load failure: the record comes back with its settings, and the
  // message only asks for the file.
  EXPECT_TRUE(loaded->brakuje_rekopisu());
  EXPECT_EQ(msg,
            "Projekt się otworzył, ale nie znalazłem rękopisu „Lalka.docx”. Wskaż plik "
            "ponownie — ustawienia zostają.");
  ojson doc = ojson::parse(read_text(p.sciezka));
  // With no relative path to show, the message falls back to the full absolute one.
  doc["rekopis_wzgledny"] = "";
  write_text(p.sciezka, doc.dump());
  EXPECT_EQ(wczytaj(p.sciezka).second, "Projekt się otworzył, ale nie znalazłem rękopisu „" + m.string() +
                                           "”. Wskaż plik ponownie — ustawienia zostają.");
}

TEST_F(ProjektTest, LoadFailures) {
  fs::path f = books_ / "x.tarvo";
  auto [none, msg] = wczytaj(f);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(msg, "Nie ma pliku projektu: " + f.string());

  // Only the start of each message is compared, so the parser's details after it are free to vary.
  struct Case {
    const char* text;
    const char* message_start;
  };
  const Case cases[] = {
      {"", "Plik projektu jest uszkodzony (niepoprawny JSON w wierszu 1, kolumnie 1)."},
      {"{\n  \"nazwa\": \"Lal", "Plik projektu jest uszkodzony (niepoprawny JSON w wierszu 2"},
      {"[1, 2]", "Plik projektu jest uszkodzony (zawartość nie jest obiektem JSON)."},
      {"\"tekst\"", "Plik projektu jest uszkodzony ("},
      {R"({"format": 2})",
       "Ten projekt powstał w nowszej wersji programu. Zaktualizuj Tarvo albo "
       "utwórz projekt od nowa."},
      {R"({"format": 1.5})", "Ten projekt powstał w nowszej wersji programu."},
  };
  for (const auto& c : cases) {
    write_text(f, c.text);
    auto [p, m] = wczytaj(f);
    EXPECT_FALSE(p.has_value()) << c.text;
    // Searching backwards from position 0 can only match at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(m.rfind(c.message_start, 0), 0u) << c.text << " -> " << m;
  }
  write_text(f, "{\"nazwa\": \"\xff\"}");
  // Bytes that are not UTF-8 raise an exception, unlike the damaged JSON above, which gives a
  // message.
  EXPECT_THROW(wczytaj(f), std::runtime_error);
}

TEST_F(ProjektTest, LooseLoading) {
  fs::path f = books_ / "x.tarvo";
  // An older format number is accepted. Members of the wrong type read as empty, unknown ones are
  // ignored, and a path stored inside the file gives way to the path it was read from.
  write_text(f, R"({"format": 0, "nazwa": 5, "ustawienia": [1], "dodatkowe": true, "sciezka": "/x"})");
  auto [p, msg] = wczytaj(f);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->format, 0);
  EXPECT_EQ(p->nazwa, "");
  EXPECT_TRUE(p->ustawienia.is_object() && p->ustawienia.empty());
  EXPECT_EQ(p->sciezka, f.string());
  EXPECT_EQ(p->answers(), Answers{});

  write_text(f, R"({"nazwa": "N", "dodatkowe": true})");
  auto [q, msg2] = wczytaj(f);
  ASSERT_TRUE(q.has_value());
  // A file with no format number is taken as format 1.
  EXPECT_EQ(q->format, 1);
  // Works without a manuscript because loading has set the project's path. Saving writes only the
  // known members, so unknown ones disappear from the file here.
  zapisz(*q);
  ojson saved = ojson::parse(read_text(f));
  EXPECT_FALSE(saved.contains("dodatkowe"));
  EXPECT_FALSE(saved.contains("sciezka"));
  EXPECT_EQ(saved["format"], 1);
}

TEST_F(ProjektTest, AnswersFromOlderAndNewerSettings) {
  Projekt p;
  p.ustawienia = ojson::parse(R"({"title": "Lalka", "stare_pole": 1, "trim": "B5",
                                  "image_watermark": null})");
  // Answers are built member by member: known settings are taken over, unknown ones skipped, and
  // missing or null ones get their defaults.
  Answers a = p.answers();
  EXPECT_EQ(a.title, "Lalka");
  EXPECT_EQ(a.trim, "B5");
  EXPECT_EQ(a.binding, "klejona");  // a field the old file did not know
  EXPECT_EQ(a.image_watermark, ImageWatermark{});
  EXPECT_TRUE(p.ustawienia.contains("stare_pole"));  // kept until answers are stored again
  // The nested object is read just as loosely: the unknown member is skipped and the path kept.
  p.ustawienia["image_watermark"] = ojson::parse(R"({"path": "z.png", "nieznany": 1})");
  EXPECT_EQ(p.answers().image_watermark.path, "z.png");
  // Replaces the whole settings object and does not merge into it, which is why the old field is
  // gone.
  p.zapisz_ustawienia(a);
  EXPECT_FALSE(p.ustawienia.contains("stare_pole"));
}

TEST_F(ProjektTest, OpenForManuscriptWithoutProjectWritesNothing) {
  fs::path m = manuscript("Lalka.docx");
  auto [p, msg] = otworz_dla(m);
  EXPECT_FALSE(p.has_value());
  // Having no project is an ordinary state, so the message stays empty and the caller has nothing
  // to show.
  EXPECT_EQ(msg, "");
  EXPECT_FALSE(fs::exists(books_ / "Lalka.tarvo"));
  EXPECT_FALSE(fs::exists(plik_ostatnich()));
}

// A project that exists but cannot be loaded may be someone's only copy of the settings.
TEST_F(ProjektTest, UnloadableProjectIsNeverOverwritten) {
  fs::path m = manuscript("Lalka.docx");
  fs::path f = books_ / "Lalka.tarvo";
  for (const std::string bad : {"{\"nazwa\": ", "{\"format\": 7}", "[]"}) {
    write_text(f, bad);
    // Creating still succeeds, since it writes nothing; the refusal comes only from zapisz. Its
    // own exception type lets callers tell this case from a disk error.
    Projekt p = utworz(m, Answers{});
    Projekt before = p;
    EXPECT_THROW(zapisz(p), ProjektNieNadpisany) << bad;
    EXPECT_EQ(read_text(f), bad);
    // A refused save must not leave a new change time or path in the record, as nothing on disk
    // would match it.
    EXPECT_EQ(p, before);
  }
  // The recent list is touched only after the project itself has been written.
  EXPECT_FALSE(fs::exists(plik_ostatnich()));
}

TEST_F(ProjektTest, FailedSaveLeavesTheRecordAlone) {
  fs::path m = manuscript("Lalka.docx");
  // An ordinary file stands where the target's folder would have to be, so creating the folder
  // fails whatever rights the user running the tests has.
  write_text(root_ / "plik", "x");
  Projekt p = utworz(m, Answers{});
  Projekt before = p;
  EXPECT_ANY_THROW(zapisz(p, root_ / "plik" / "Lalka.tarvo"));
  EXPECT_EQ(p, before);
  Projekt empty;
  // With neither a path nor a manuscript there is nothing to derive a file name from.
  EXPECT_THROW(zapisz(empty), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Recent projects

TEST_F(ProjektTest, RecentListFirstSave) {
  EXPECT_EQ(plik_ostatnich(), root_ / "dom" / ".config" / "tarvo" / "ostatnie.json");
  EXPECT_EQ(ostatnie(), ojson::array());
  // Reading the recent list must not create the application folder.
  EXPECT_FALSE(fs::exists(katalog_aplikacji()));
  // The manuscript lies in a subfolder to show that the list stores only its file name, while the
  // project is stored with its full path.
  fs::path m = manuscript("tom/Lalka.docx");
  Projekt p = utworz(m, Answers{});
  zapisz(p);
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"nazwa\": \"Lalka\",\n"
      "    \"sciezka\": \"" +
      p.sciezka +
      "\",\n"
      "    \"rekopis\": \"Lalka.docx\",\n"
      "    \"zmieniony\": \"" +
      p.zmieniony +
      "\"\n"
      "  }\n"
      "]";
  EXPECT_EQ(read_text(plik_ostatnich()), expected);
  // Forgetting a path that is not listed leaves the file's content as it was.
  zapomnij("/nie/ma/takiego.tarvo");
  EXPECT_EQ(read_text(plik_ostatnich()), expected);
}

TEST_F(ProjektTest, RecentListOrderAndLimit) {
  std::vector<Projekt> ps;
  for (int i = 0; i < 13; ++i) {
    ps.push_back(utworz(manuscript("k" + std::to_string(i) + ".docx"), Answers{}));
    zapisz(ps.back());
  }
  ojson list = ostatnie();
  ASSERT_EQ(list.size(), MAX_OSTATNICH);
  // The newest save comes first: after thirteen saves, index 0 holds number 12 and index 11 holds
  // number 1.
  EXPECT_EQ(list[0]["sciezka"], ps[12].sciezka);
  EXPECT_EQ(list[11]["sciezka"], ps[1].sciezka);

  // Saving again moves the single entry to the top with the new change time.
  ps[5].zmieniony = "x";
  zapisz(ps[5]);
  list = ostatnie();
  EXPECT_EQ(list.size(), MAX_OSTATNICH);
  EXPECT_EQ(list[0]["sciezka"], ps[5].sciezka);
  EXPECT_EQ(list[0]["zmieniony"], ps[5].zmieniony);
  std::vector<std::string> paths = paths_of(list);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), ps[5].sciezka), 1);

  // A deleted project vanishes from the answer at once and from the file at the next save.
  fs::remove(ps[12].sciezka);
  // Reading filters out projects whose file is gone but does not rewrite the list, so the next
  // check still finds the path in the file.
  EXPECT_EQ(ostatnie().size(), MAX_OSTATNICH - 1);
  EXPECT_NE(read_text(plik_ostatnich()).find(ps[12].sciezka), std::string::npos);
  // Forgetting one entry rewrites the list and drops the deleted project along with it, hence two
  // fewer than the limit.
  zapomnij(ps[11].sciezka);
  EXPECT_EQ(read_text(plik_ostatnich()).find(ps[12].sciezka), std::string::npos);
  EXPECT_EQ(ostatnie().size(), MAX_OSTATNICH - 2);
}

TEST_F(ProjektTest, RecentListOfTheWrongShape) {
  fs::path m = manuscript("Lalka.docx");
  Projekt p = utworz(m, Answers{});
  zapisz(p);
  const std::string real = p.sciezka;
  // Broken JSON, an object in place of the list and a bare null all read as an empty list, without
  // an exception.
  for (const char* text : {"to nie JSON", "{\"sciezka\": \"x\"}", "null"}) {
    write_text(plik_ostatnich(), text);
    EXPECT_EQ(ostatnie(), ojson::array()) << text;
  }
  // An entry counts only if it is an object with a non-empty text path to an existing project. The
  // first five fail this, so just the last is left.
  write_text(plik_ostatnich(), R"([1, "x", {"nazwa": "bez ścieżki"}, {"sciezka": ""},
      {"sciezka": 5}, {"sciezka": ")" +
                                   real + R"(", "dodatek": [1]}])");
  ojson list = ostatnie();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["dodatek"], ojson::parse("[1]"));  // extra members are handed on

  // An unreadable list must not block saving a project; it is replaced by a new one holding the
  // project just saved.
  write_text(plik_ostatnich(), "to nie JSON");
  zapisz(p);
  EXPECT_EQ(ostatnie().size(), 1u);
}

// A list that is not UTF-8 reads as empty, and the next save puts a sound one in its place.
TEST_F(ProjektTest, RecentListThatIsNotUtf8) {
  fs::create_directories(plik_ostatnich().parent_path());
  fs::copy_file(fs::path(TARVO_SOURCE_DIR) / "tests/fixtures/faults/ostatnie-nie-utf8.json", plik_ostatnich());
  // Copying a file carries its permissions along, so a read-only source tree would give a list
  // that cannot be written.
  fs::permissions(plik_ostatnich(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ostatnie(), ojson::array());
  Projekt p = utworz(manuscript("Lalka.docx"), Answers{});
  zapisz(p);
  EXPECT_EQ(paths_of(ostatnie()), std::vector<std::string>{p.sciezka});
  EXPECT_TRUE(tarvo::util::is_valid_utf8(read_text(plik_ostatnich())));
}

// A project with a trim the program does not know opens with the default trim and a note that
// names the file and the value; every run of its manuscript would fail otherwise.
TEST_F(ProjektTest, UnknownTrimReadsAsTheDefaultWithANote) {
  fs::path m = manuscript("m.txt");
  fs::path f = books_ / "m.tarvo";
  fs::copy_file(fs::path(TARVO_SOURCE_DIR) / "tests/fixtures/faults/trim-nieznany.tarvo", f);
  fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
  // The value is put right in the loaded settings, so the answers already hold the default trim
  // when the caller sees the note.
  auto [p, msg] = otworz_dla(m);
  ASSERT_TRUE(p.has_value());
  EXPECT_NE(msg.find("Projekt „" + f.string() + "”: Nieznany format bloku „146x205” — dostępne: A5, B5, 145x205"),
            std::string::npos)
      << msg;
  EXPECT_NE(msg.find(". Przyjęto domyślny 145x205."), std::string::npos) << msg;
  EXPECT_EQ(p->answers().trim, "145x205");
  // Building the layout is the step that an unknown trim would stop.
  EXPECT_NO_THROW(build_layout(p->answers()));
  // It names no manuscript: found beside one, it is that one's; read alone, the note names it.
  EXPECT_EQ(msg.find("rękopisu"), std::string::npos) << msg;
  EXPECT_EQ(p->sciezka_rekopisu(), fs::canonical(m));
  // Read directly there is no manuscript to assume, so the note says that none is named. The check
  // after it makes sure no empty pair of quotation marks is printed in its place.
  const std::string sam = wczytaj(f).second;
  EXPECT_NE(sam.find("Projekt „" + f.string() + "” się otworzył, ale nie wskazuje rękopisu."), std::string::npos)
      << sam;
  EXPECT_EQ(sam.find("„”"), std::string::npos) << sam;
  // A known trim, and a trim of the wrong type.
  write_text(f, R"({"ustawienia": {"trim": "B5"}})");
  EXPECT_EQ(otworz_dla(m).first->answers().trim, "B5");
  EXPECT_EQ(otworz_dla(m).second.find("format bloku"), std::string::npos);
  // A trim that is a number goes the same way: the default is used and the note quotes the value
  // as text.
  write_text(f, R"({"ustawienia": {"trim": 146}})");
  auto [q, why] = otworz_dla(m);
  EXPECT_EQ(q->answers().trim, "145x205");
  EXPECT_NE(why.find("Nieznany format bloku „146”"), std::string::npos) << why;
}

TEST_F(ProjektTest, RecentListComparesPathsAsText) {
  fs::path m = manuscript("Lalka.docx");
  Projekt p = utworz(m, Answers{});
  zapisz(p);
  fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process, so the old one is put back before the list is
  // read. From there the relative path no longer leads to a file.
  fs::current_path(books_);
  Projekt q = p;
  q.sciezka = "Lalka.tarvo";
  zapisz(q);
  fs::current_path(cwd);
  EXPECT_EQ(q.sciezka, "Lalka.tarvo");
  // Two spellings of one file are two entries; the relative one names nothing from here.
  EXPECT_EQ(paths_of(ostatnie()), std::vector<std::string>{p.sciezka});
  // The file holds both spellings, which shows that the relative entry was filtered out on reading
  // and not merged on saving.
  EXPECT_NE(read_text(plik_ostatnich()).find("\"sciezka\": \"Lalka.tarvo\""), std::string::npos);
  EXPECT_NE(read_text(plik_ostatnich()).find(p.sciezka), std::string::npos);
}

// Saves from several threads at once: every project reaches the list.
TEST_F(ProjektTest, ConcurrentSavesKeepEveryEntry) {
  std::vector<Projekt> ps;
  // Eight projects stay under the list's limit, so a missing entry can only mean a lost update.
  // The vector is complete before the threads take references into it.
  for (int i = 0; i < 8; ++i) ps.push_back(utworz(manuscript("w" + std::to_string(i) + ".docx"), Answers{}));
  std::vector<std::thread> threads;
  for (auto& p : ps)
    threads.emplace_back([&p] {
      // Each save reads the shared list, changes it and writes it back. Without mutual exclusion
      // two threads could start from the same list, and the later write would erase the other's
      // entry.
      for (int k = 0; k < 3; ++k) zapisz(p);
    });
  for (auto& t : threads) t.join();
  ojson list = ostatnie();
  EXPECT_EQ(list.size(), ps.size());
  for (const auto& p : ps) EXPECT_TRUE(wczytaj(p.sciezka).first.has_value());
}

// Two read-change-writes of one project that overlap (typesetting keeps the settings, the cover
// panel its own) keep both changes: threads of one process, and two processes.
TEST_F(ProjektTest, OverlappingChangesKeepBoth) {
  using namespace std::chrono_literals;
  const fs::path m = manuscript("m.txt");
  Projekt p0 = utworz(m, Answers{});
  // The project has to exist first, because the two change functions below use it without testing
  // for nullopt.
  zapisz(p0);
  // Builds a slow change that signals once it is inside and then waits. The signal comes after the
  // project has been read, so a second change that did not wait would work from the same old
  // state.
  const auto okladka = [](const char* tytul, std::function<void()> w_srodku) {
    return [tytul, w_srodku](std::optional<Projekt> p) -> std::optional<Projekt> {
      w_srodku();
      std::this_thread::sleep_for(300ms);  // the other change starts meanwhile
      p->okladka["tytul"] = tytul;
      return p;
    };
  };
  // The quick change, which touches only the settings, so both results can be told apart
  // afterwards.
  const auto ustawienia = [](const char* tytul) {
    return [tytul](std::optional<Projekt> p) -> std::optional<Projekt> {
      Answers a = p->answers();
      a.title = tytul;
      p->zapisz_ustawienia(a);
      return p;
    };
  };

  std::atomic<bool> w_srodku{false};
  std::thread t([&] { zmien_dla(m, okladka("Zima", [&] { w_srodku = true; })); });
  while (!w_srodku) std::this_thread::yield();
  // Starts while the thread is still inside its change. If it did not wait, it would save "Lato"
  // first, and the thread would then write back its older copy with "Zima", losing the title.
  // Waiting makes it read the file with the cover change already in it.
  zmien_dla(m, ustawienia("Lato"));
  t.join();
  auto r = otworz_dla(m).first;
  EXPECT_EQ(r->okladka["tytul"], "Zima");
  EXPECT_EQ(r->answers().title, "Lato");

  int kanal[2];
  ASSERT_EQ(::pipe(kanal), 0);
  // Forks after the thread has been joined. A child gets only the calling thread, so a lock held
  // by another one at that moment would stay locked in it.
  const pid_t dziecko = ::fork();
  if (dziecko == 0) {
    ::close(kanal[0]);
    // The byte in the pipe does what the atomic flag did before, as memory is not shared between
    // processes. The odd cast silences the warning about an unused result.
    zmien_dla(m, okladka("Wiosna", [&] { (void)!::write(kanal[1], "x", 1); }));
    // The child must not return into the test runner, or the remaining tests would run twice.
    _exit(0);
  }
  ::close(kanal[1]);
  char c = 0;
  // Blocks until the child is inside its change. The parent's own write end is closed by now, so
  // if the child dies early, read returns 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(kanal[0], &c, 1), 1);
  ::close(kanal[0]);
  zmien_dla(m, ustawienia("Jesień"));
  int status = 0;
  ::waitpid(dziecko, &status, 0);
  // Zero means the child ended normally through _exit(0), not by a signal or an exception.
  EXPECT_EQ(status, 0);
  r = otworz_dla(m).first;
  EXPECT_EQ(r->okladka["tytul"], "Wiosna");
  EXPECT_EQ(r->answers().title, "Jesień");

  // Nothing to write leaves the file as it was; no project gives nullopt to start from.
  const std::string przed = read_text(r->sciezka);
  // Returning nullopt from the change function cancels the write, and the caller gets nullopt
  // back.
  EXPECT_EQ(zmien_dla(m, [](std::optional<Projekt>) { return std::optional<Projekt>(); }), std::nullopt);
  EXPECT_EQ(read_text(r->sciezka), przed);
  const fs::path inny = manuscript("inny.txt");
  bool pusty = false;
  // For a manuscript without a project the function may return a new one, and zmien_dla then saves
  // it; utworz alone would leave nothing on disk.
  zmien_dla(inny, [&](std::optional<Projekt> p) {
    pusty = !p;
    return std::optional<Projekt>(utworz(inny, Answers{}));
  });
  EXPECT_TRUE(pusty);
  EXPECT_TRUE(fs::exists(sciezka_projektu(inny)));
}

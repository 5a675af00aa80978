/*
 * Checks the store of layout templates: cleaning a name, refusing or saving it, listing what
 * exists and loading it back. Tests that reach the disk run in a fixture that points HOME at a
 * temporary directory, so the template folder lies under it and begins absent. Files get there
 * either through a save or by being written straight into the folder, and results are compared as
 * exact text where key order or formatting matters. The built-in styles come from the program and
 * are listed ahead of the user's files.
 */
#include "core/sklad/szablony.hpp"
#include "core/sklad/szablony_detail.hpp"

#include <gtest/gtest.h>

#include "../../support/env_var.hpp"
#include "util/files.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace sz = tarvo::core::szablony;
using tarvo::util::ojson;

namespace {

// Binary mode keeps line endings as stored, so comparisons are byte for byte. A file that can't be
// opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, closed at the end of the statement, so the text is on disk before the
// next call reads it.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Order counts: whole lists are compared with this one, and it also serves as the head of longer
// expected lists.
const std::vector<std::string> BUILT_IN = {"Styl — Thriller",          "Styl — Romans",   "Styl — Fantastyka",
                                           "Styl — Literatura piękna", "Styl — Poradnik", "Styl — Poezja"};

// GoogleTest builds a new fixture for each test, so templates saved in one are not there in the
// next.
class SzablonyTest : public ::testing::Test {
 protected:
  tarvo::util::TempDir tmp_{"szablony"};
  // Must stay declared after tmp_, whose path it needs; members are built in declaration order and
  // destroyed in reverse.
  tarvo::test_support::EnvVar home_{"HOME", tmp_.path().c_str()};
  const fs::path& root_ = tmp_.path();
};

}  // namespace

TEST_F(SzablonyTest, BuiltInStylesOnly) {
  EXPECT_EQ(sz::katalog(), root_ / ".config" / "tarvo" / "szablony");
  EXPECT_EQ(sz::lista(), BUILT_IN);
  // Listing must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(sz::katalog()));
}

// Separators turn into a single space and outer dots go, so "../../etc/passwd" comes out as "etc
// passwd" and can't climb out of a folder. A missing name and one made only of dropped signs both
// give an empty string.
TEST(Szablony, NameCleaning) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"  Moja seria  ", "Moja seria"},
      {"Seria: nowa?", "Seria nowa"},
      {"...Kryminał...", "Kryminał"},
      {"Moja/seria*", "Moja seria"},
      {"?!*", ""},
      {std::nullopt, ""},
      {"a\t\n b", "a b"},
      {"Tom (1), wyd. 2-gie", "Tom (1), wyd. 2-gie"},
      {"../../etc/passwd", "etc passwd"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(50, 'x') + std::string(40, 'x') + "ż", std::string(80, 'x')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sz::_czysta(in), out) << in.value_or("(none)");
  std::string polish;
  for (int i = 0; i < 90; ++i) polish += "ż";
  // The limit counts letters, not bytes: 90 letters go in as 180 bytes and 80 come out as 160. A
  // cut at 80 bytes would keep only 40.
  EXPECT_EQ(sz::_czysta(polish).size(), 160u);  // 80 letters of two bytes each
}

TEST_F(SzablonyTest, SaveRefusals) {
  const std::string styl = "Nazwy zaczynające się od „Styl —” mają gotowe style programu — wybierz inną.";
  auto device = [](const std::string& n) {
    return "Nazwy „" + n + "” Windows nie pozwala użyć dla pliku — wybierz inną.";
  };
  // The style prefix is caught with or without its dash or spaces. Device names are caught in
  // either letter case and also before an extension, as in "con.zapas".
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"?!*", "Podaj nazwę szablonu."}, {"   ", "Podaj nazwę szablonu."},
      {"Styl — Thriller", styl},        {"Styl—Thriller", styl},
      {"Styl Thriller", styl},          {"  Styl — cokolwiek", styl},
      {"CON", device("CON")},           {"con.zapas", device("con.zapas")},
      {"Lpt1", device("Lpt1")},         {"nul", device("nul")},
  };
  for (const auto& [name, message] : refused) {
    ojson r = sz::zapisz(name, ojson::parse(R"({"font": "Lora"})"));
    EXPECT_EQ(r, ojson({{"blad", message}})) << name;
  }
  // Checked before the accepted names below, because a refused save must leave nothing behind, not
  // even the folder.
  EXPECT_FALSE(fs::exists(sz::katalog()));
  // Near misses that must pass: a built-in name with more after it, a lower-case one, a port
  // number of two digits, and a device name followed by other words.
  for (const char* ok : {"Styl Thriller 2", "styl thriller", "com10", "con (kopia)"}) {
    ojson r = sz::zapisz(std::string(ok), ojson::object());
    EXPECT_EQ(r["ok"], true) << ok;
    EXPECT_EQ(r["nazwa"], ok);
  }
}

TEST_F(SzablonyTest, SaveWritesOnlyTemplateKeysInOrder) {
  // "tytul" and "isbn" are to be dropped, and "stopien" stands before "font" here but after
  // "leading" in the file, so the saved order isn't the caller's.
  ojson r = sz::zapisz(std::string("  Moja seria  "), ojson::parse(R"({"tytul": "Lalka", "isbn": "x", "stopien": 11,
                                        "font": "Lora", "leading": 1.42, "marginesy": {"gora": 18.0},
                                        "wydawca": "Żuraw"})"));
  EXPECT_EQ(tarvo::util::dump_line(r), R"({"ok": true, "nazwa": "Moja seria"})");
  fs::path file = sz::katalog() / "Moja seria.json";
  // Fixes the format too: two-space indent, no newline at the end, 18.0 keeping its decimal and
  // Polish letters left unescaped.
  EXPECT_EQ(read_text(file),
            "{\n"
            "  \"font\": \"Lora\",\n"
            "  \"leading\": 1.42,\n"
            "  \"stopien\": 11,\n"
            "  \"marginesy\": {\n"
            "    \"gora\": 18.0\n"
            "  },\n"
            "  \"wydawca\": \"Żuraw\"\n"
            "}");
  sz::zapisz(std::string("Pusty"), ojson::object());
  EXPECT_EQ(read_text(sz::katalog() / "Pusty.json"), "{}");
  sz::zapisz(std::string("Pusty"), ojson::parse(R"({"font": "Lora"})"));  // replaced
  EXPECT_EQ(read_text(sz::katalog() / "Pusty.json"), "{\n  \"font\": \"Lora\"\n}");

  auto loaded = sz::wczytaj(std::string("Moja seria"));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, ojson::parse(read_text(file)));
  // Two more, not three: the second save of "Pusty" replaced the first.
  EXPECT_EQ(sz::lista().size(), BUILT_IN.size() + 2);
  EXPECT_EQ(sz::lista().back(), "Pusty");
}

TEST_F(SzablonyTest, BuiltInStyles) {
  auto poezja = sz::wczytaj(std::string("Styl — Poezja"));
  ASSERT_TRUE(poezja.has_value());
  EXPECT_EQ(tarvo::util::dump_line(*poezja),
            R"({"font": "Cormorant Garamond", "font_tytulow": "", "otwarcie": "tekst", )"
            R"("ozdobnik": true, "inicjal": false, "przerwa_sceny": "~", "spis": "koniec", )"
            R"("pagina": "tytul", "leading": 1.5, "indent": 0, "odstep": 0.4})");
  auto thriller = sz::wczytaj(std::string("Styl — Thriller"));
  ASSERT_TRUE(thriller.has_value());
  EXPECT_EQ(tarvo::util::dump_line(*thriller),
            R"({"font": "Source Serif 4", "font_tytulow": "", "otwarcie": "numer", )"
            R"("ozdobnik": false, "inicjal": false, "przerwa_sceny": "* * *", "spis": "brak", )"
            R"("pagina": "autor_tytul", "leading": 1.36, "indent": 1.2, "odstep": 0})");
  (*poezja)["font"] = "zmieniony";
  // Each load gives an independent value, so the edit above must not reach the shared style.
  EXPECT_EQ((*sz::wczytaj(std::string("Styl — Poezja")))["font"], "Cormorant Garamond");
  EXPECT_FALSE(sz::wczytaj(std::string("Styl — poezja")).has_value());
  EXPECT_FALSE(sz::wczytaj(std::string("Styl — Kryminał")).has_value());
  // Every style sets the same number of fields, and each must be a known template key. A field
  // added to the styles means changing the count here.
  for (const auto& [name, style] : sz::STYLE) {
    EXPECT_EQ(style.size(), 11u) << name;
    for (auto it = style.begin(); it != style.end(); ++it)
      EXPECT_NE(std::find(sz::POLA.begin(), sz::POLA.end(), it.key()), sz::POLA.end());
  }
  EXPECT_EQ(sz::POLA.size(), 26u);
}

TEST_F(SzablonyTest, LoadingFilesPutThereByHand) {
  fs::path dir = sz::katalog();
  write_text(dir / "Seria!.json", R"({"font": "Lora"})");
  write_text(dir / "Lista.json", "[1, 2]");
  write_text(dir / "Zepsuty.json", "{\"font\": ");
  // The bytes ff and fe never occur in UTF-8, so this is invalid JSON text despite its sound
  // brackets.
  write_text(dir / "Bajty.json", "{\"font\": \"\xff\xfe\"}");
  write_text(dir / "Mieszany.json", R"({"tytul": "x", "font": "Lora", "spis": null})");
  write_text(dir / "notatka.txt", "x");
  // Makes a directory, not a file, with a .json name one level down; neither it nor its parent may
  // be listed.
  fs::create_directories(dir / "Folder" / "Wewnatrz.json");
  // Listed below yet not loadable: cleaning drops "!", so the name asked for no longer matches the
  // file's.
  EXPECT_FALSE(sz::wczytaj(std::string("Seria!")).has_value());
  EXPECT_FALSE(sz::wczytaj(std::string("Lista")).has_value());
  EXPECT_FALSE(sz::wczytaj(std::string("Zepsuty")).has_value());
  EXPECT_FALSE(sz::wczytaj(std::string("Bajty")).has_value());
  EXPECT_FALSE(sz::wczytaj(std::string("Brak")).has_value());
  EXPECT_FALSE(sz::wczytaj(std::nullopt).has_value());
  EXPECT_FALSE(sz::wczytaj(std::string(" ")).has_value());
  auto m = sz::wczytaj(std::string("Mieszany"));
  ASSERT_TRUE(m.has_value());
  // The foreign key is filtered out on loading as well, while a known key holding null is kept.
  EXPECT_EQ(tarvo::util::dump_line(*m), R"({"font": "Lora", "spis": null})");
  std::vector<std::string> expected = BUILT_IN;
  // The list goes by file name alone, so files whose content fails to load still appear, sorted
  // after the built-in styles.
  for (const char* n : {"Bajty", "Lista", "Mieszany", "Seria!", "Zepsuty"}) expected.push_back(n);
  EXPECT_EQ(sz::lista(), expected);
}

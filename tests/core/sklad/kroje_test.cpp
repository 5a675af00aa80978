/*
 * Checks how fonts are found, measured and judged: x-height and size matching, missing characters,
 * small capitals, embedding permission, adding system families and the sample picture. The two
 * fixtures write renamed copies of a shipped EB Garamond into temporary folders and point
 * TARVO_FONTY or HOME there, so each family has known properties. Font answers are cached, so the
 * system-font tests call odswiez_fonty after changing folders or variables and before asking
 * again. Tests that need shipped fonts, an installed font or a running Typst compiler skip
 * themselves when it is absent.
 */
#include "core/sklad/kroje.hpp"
#include "core/sklad/kroje_detail.hpp"

#include <gtest/gtest.h>

#include "../../support/env_var.hpp"
#include "core/sklad/rodziny.hpp"
#include "core/sklad/typst_out.hpp"
#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tarvo::core;

namespace {

// Binary mode keeps every byte as it is. A file that cannot be opened gives an empty string, not
// an error.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The search goes on after the inserted text, so a replacement that contains the searched string
// cannot loop forever.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Puts a zero byte before each character, which is right for ASCII only: "EB" becomes 00 45 00 42.
// Font name tables hold names in this form, so a rename has to replace it as well as the plain
// one.
std::string utf16be(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += '\0', out += c;
  return out;
}

// The casts to unsigned char stop bytes from 0x80 up from being sign-extended. For example, the
// bytes 01 90 give 1 * 256 + 144 = 400. The caller must make sure both bytes exist.
unsigned be16(const std::string& s, std::size_t at) {
  return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}
unsigned long be32(const std::string& s, std::size_t at) {
  return (static_cast<unsigned long>(be16(s, at)) << 16) | be16(s, at + 2);
}

// A copy of a shipped face under another family name of the same length, optionally with its OS/2
// table marked as version 1 (which has no sxHeight), so the glyph "x" has to be measured.
void write_variant(const std::string& font, const fs::path& out, const std::string& family, bool old_os2) {
  std::string bytes = font;
  replace_all(bytes, "EB Garamond", family);
  replace_all(bytes, utf16be("EB Garamond"), utf16be(family));
  if (old_os2) {
    unsigned tables = be16(bytes, 4);
    for (unsigned i = 0; i < tables; ++i) {
      // The table directory starts at byte 12 with 16 bytes per record: tag, checksum, offset,
      // length. The third record (i = 2) starts at 44, so its offset field is at 52.
      std::size_t rec = 12 + 16 * i;
      if (bytes.compare(rec, 4, "OS/2") == 0) {
        std::size_t off = be32(bytes, rec + 8);
        // The table's first two bytes are its version, high byte first, so 0 and 1 make it version
        // 1.
        bytes[off] = 0, bytes[off + 1] = 1;
      }
    }
  }
  std::ofstream(out, std::ios::binary) << bytes;
}

class KrojeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests can rely on the files
    // written below.
    fs::path shipped = fs::path(TARVO_BUILD_DIR) / "zasoby" / "fonty" / "EB Garamond" / "EBGaramond_400Regular.ttf";
    if (!fs::exists(shipped)) GTEST_SKIP() << "no shipped EB Garamond in " << shipped;
    dir_ = tmp_.path();
    fs::create_directories(dir_ / "sub");
    std::string font = read_bytes(shipped);
    // This copy sits in a subfolder, so finding the family proves that the search goes down into
    // folders.
    write_variant(font, dir_ / "sub" / "garamonx.ttf", "EB Garamonx", true);
    write_variant(font, dir_ / "garamony.ttf", "EB Garamony", false);
    // A broken file lies beside the good ones in every test of this fixture; it must not stop the
    // other families from being found.
    std::ofstream(dir_ / "zepsuty.ttf") << "not a font";
    fonts_ = std::make_unique<tarvo::test_support::EnvVar>("TARVO_FONTY", dir_.c_str());
  }
  tarvo::util::TempDir tmp_{"kroje"};
  std::unique_ptr<tarvo::test_support::EnvVar> fonts_;
  fs::path dir_;
};

}  // namespace

TEST_F(KrojeTest, XHeightFromOs2OrFromTheGlyph) {
  ASSERT_TRUE(wysokosc_x("EB Garamony").has_value());
  EXPECT_DOUBLE_EQ(*wysokosc_x("EB Garamony"), 0.400);  // sxHeight 400 of 1000
  ASSERT_TRUE(wysokosc_x("EB Garamonx").has_value());
  EXPECT_DOUBLE_EQ(*wysokosc_x("EB Garamonx"), 0.405);  // top of "x": 405 of 1000
  EXPECT_FALSE(wysokosc_x("Nie Ma Takiego Kroju").has_value());
  EXPECT_DOUBLE_EQ(*wysokosc_x("New Computer Modern"), 0.431);
}

// A font file that cannot be read may hold the family asked for: not finding the family then is a
// failure that names the file, not "no character missing". A family found elsewhere is checked.
TEST_F(KrojeTest, UnreadableFontFileMakesTheCharacterCheckFail) {
  EXPECT_EQ(brakujace_znaki("EB Garamony", "ą\u202F"), "\u202F");
  try {
    // Returning at all is the failure here, so the line after it reports whatever came back.
    const std::string brak = brakujace_znaki("Nie Ma Takiego Kroju", "\u202F");
    ADD_FAILURE() << "answered „" << brak << "”";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Nie udało się odczytać pliku kroju " + (dir_ / "zepsuty.ttf").string()),
              std::string::npos)
        << e.what();
  }
  // Without the broken file, an unknown family is simply not there.
  fs::remove(dir_ / "zepsuty.ttf");
  // No refresh comes between the two calls, so the earlier failure must not have been remembered
  // as the answer for this family.
  EXPECT_EQ(brakujace_znaki("Nie Ma Takiego Kroju", "\u202F"), "");
}

TEST_F(KrojeTest, AnswerIsCachedPerFamily) {
  ASSERT_DOUBLE_EQ(*wysokosc_x("EB Garamony"), 0.400);
  // Deleting the file without a refresh shows that the second answer comes from memory and not
  // from disk.
  fs::remove(dir_ / "garamony.ttf");
  EXPECT_DOUBLE_EQ(*wysokosc_x("EB Garamony"), 0.400);
}

// The expected sizes follow from size * 0.46 / x-height, rounded to the nearest quarter and held
// to at most 1.5 above the original. For "EB Garamony" at 9.0 that is 9 * 0.46 / 0.400 = 10.35, so
// 10.25; at 12.0 it is 13.8, which the cap brings down to 13.5.
TEST_F(KrojeTest, SizeMatching) {
  struct Case {
    const char* family;
    double size, expected;
  };
  const Case cases[] = {
      {"New Computer Modern", 10.5, 11.25},  // 11.21 to the quarter
      {"EB Garamony", 9.0, 10.25},           // 10.35
      {"EB Garamony", 10.0, 11.5},           // 11.5 exactly, the cap as well
      {"EB Garamony", 12.0, 13.5},           // 13.8 capped at +1.5
      {"EB Garamonx", 10.0, 11.25},          // 11.36
      {"Nie Ma Takiego Kroju", 10.3, 10.3},  // unknown: unchanged, not even rounded
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(stopien_wyrownany(c.family, c.size), c.expected) << c.family << " " << c.size;
}

TEST_F(KrojeTest, HighXHeightLeavesTheSizeAlone) {
  fs::path literata = fs::path(TARVO_BUILD_DIR) / "zasoby" / "fonty" / "Literata";
  if (!fs::exists(literata)) GTEST_SKIP() << "no shipped Literata";
  // Literata is not in the fixture's folder, so its x-height has to be found while TARVO_FONTY
  // points elsewhere.
  ASSERT_TRUE(wysokosc_x("Literata").has_value());
  EXPECT_GE(*wysokosc_x("Literata"), WYSOKOSC_X_WZORCOWA);
  // A face at or above the reference x-height keeps its size. 10.3 is not a multiple of a quarter,
  // so any rounding would show.
  EXPECT_EQ(stopien_wyrownany("Literata", 10.3), 10.3);
}

// ---------------------------------------------------------------- coverage, small capitals, self-check

namespace {

const fs::path kShipped = fs::path(TARVO_BUILD_DIR) / "zasoby" / "fonty";

// Looks only for a folder named exactly like the family, not for the font files in it.
bool shipped(const char* family) { return fs::exists(kShipped / family); }

}  // namespace

// An empty answer has two meanings, and the table holds both: the family has every character, or
// no such family was found.
TEST(KrojeZnaki, MissingCharactersOfShippedFamilies) {
  if (!shipped("EB Garamond") || !shipped("Andika")) GTEST_SKIP() << "no shipped fonts in " << kShipped;
  struct Case {
    const char* family;
    const char* text;
    const char* missing;
  };
  const Case cases[] = {
      {"EB Garamond", "Zażółć gęślą jaźń", ""},
      {"EB Garamond", "„Tak” – rzekł… — 10\u00A0zł", ""},
      // EB Garamond has no narrow no-break space; the order and the repeats are kept.
      {"EB Garamond", "a\u202Fb\u202Fc", "\u202F\u202F"},
      {"Andika", "a\u202Fb", ""},
      {"Nie Ma Takiego Kroju", "\u202F", ""},
      {"eb garamond", "\u202F", ""},  // names compare exactly: no such family
      {"EB Garamond", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(brakujace_znaki(c.family, c.text), c.missing) << c.family << " / " << c.text;
}

// False needs a font that was found and lacks the feature. An unknown family answers true, just
// like one that has real small capitals, so a true row alone does not prove that the font was
// read.
TEST(KrojeZnaki, SmallCapitals) {
  if (!shipped("EB Garamond") || !shipped("Lora") || !shipped("Libertinus Serif"))
    GTEST_SKIP() << "no shipped fonts in " << kShipped;
  struct Case {
    const char* family;
    bool expected;
  };
  const Case cases[] = {
      {"", true},
      {"New Computer Modern", true},  // built into the engine
      {"EB Garamond", true},
      {"Source Serif 4", true},
      {"Lora", false},                 // GSUB without smcp
      {"Libertinus Serif", false},     // these static cuts carry no GSUB at all
      {"Nie Ma Takiego Kroju", true},  // unknown: never fake small capitals for it
  };
  for (const auto& c : cases) EXPECT_EQ(ma_kapitaliki(c.family), c.expected) << c.family;
}

TEST(KrojeZnaki, SelfCheckPassesOnTheShippedGaramond) {
  if (!shipped("EB Garamond")) GTEST_SKIP() << "no shipped EB Garamond";
  // The files are counted on disk because the message states their number; adding or removing a
  // cut then needs no change here.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(kShipped / "EB Garamond"))
    if (e.path().extension() == ".ttf") ++files;
  auto [ok, message] = samokontrola();
  EXPECT_TRUE(ok) << message;
  EXPECT_EQ(message, "EB Garamond: " + tarvo::util::count_pl(static_cast<long long>(files), "plik", "pliki", "plików") + ", osadzanie i polskie znaki OK");
}

// ---------------------------------------------------------------- embedding permission and system fonts

namespace {

// Returns the table's offset, or npos when the font has no table with that tag. The optional
// record receives the position of the 16-byte directory entry, which a caller needs to change the
// checksum.
std::size_t table_offset(const std::string& font, const char* tag, std::size_t* record = nullptr) {
  unsigned tables = be16(font, 4);
  for (unsigned i = 0; i < tables; ++i) {
    std::size_t rec = 12 + 16 * i;
    if (font.compare(rec, 4, tag) == 0) {
      if (record) *record = rec;
      return be32(font, rec + 8);
    }
  }
  return std::string::npos;
}

// Writes the highest byte first: the shift goes 24, 16, 8, 0, so 0x00000104 is stored as 00 00 01
// 04.
void put_be32(std::string& s, std::size_t at, unsigned long v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// The font with another OS/2 fsType, the OS/2 table's checksum made right again (FreeType does not
// check it, but other readers do; head's whole-file adjustment is left as it was).
std::string with_fs_type(std::string font, unsigned fs_type) {
  std::size_t rec = 0;
  std::size_t off = table_offset(font, "OS/2", &rec);
  // fsType takes bytes 8 and 9 of the table, high byte first: 0x0104 is written as 01 04.
  font[off + 8] = static_cast<char>(fs_type >> 8);
  font[off + 9] = static_cast<char>(fs_type & 0xFF);
  std::size_t len = be32(font, rec + 12);
  // A table's checksum is the sum of its big-endian 32-bit words, cut to 32 bits. Bytes past the
  // end count as zero: with a length of 98, the last word takes bytes 96 and 97 and two zeros. The
  // mask is needed where unsigned long has 64 bits.
  unsigned long sum = 0;
  for (std::size_t i = 0; i < len; i += 4) {
    unsigned long word = 0;
    for (std::size_t k = 0; k < 4; ++k)
      word = (word << 8) | (i + k < len ? static_cast<unsigned char>(font[off + i + k]) : 0u);
    sum = (sum + word) & 0xFFFFFFFFul;
  }
  // Within the directory record the checksum is at +4, the offset at +8 and the length at +12.
  put_be32(font, rec + 4, sum);
  return font;
}

// A shipped EB Garamond cut under another family name of eleven characters.
std::string renamed(const std::string& font, const std::string& family) {
  std::string bytes = font;
  replace_all(bytes, "EB Garamond", family);
  replace_all(bytes, utf16be("EB Garamond"), utf16be(family));
  return bytes;
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The tests compare these reasons in full, and the message about a refused family adds its own
// full stop after them, so the texts end without one.
const char* const kZabrania = "licencja kroju zabrania osadzania go w plikach (PDF)";
const char* const kCaly = "licencja wymaga osadzenia całego kroju, a program osadza tylko użyte znaki";
const char* const kBitmapy = "licencja pozwala osadzić tylko bitmapy — tekst w PDF byłby rastrem";

// A font without Polish letters that Debian installs with LibreOffice.
std::optional<fs::path> open_symbol() {
  for (const char* p :
       {"/usr/share/fonts/truetype/libreoffice/opens___.ttf", "/usr/share/fonts/truetype/opensymbol/opens___.ttf"})
    if (fs::exists(p)) return fs::path(p);
  return std::nullopt;
}

// Shipped cuts and their renamed copies, a user's own font folder under a temporary HOME, and a
// folder standing in for the system's fonts.
class KrojeSystemoweTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path garamond = kShipped / "EB Garamond";
    if (!fs::exists(garamond / "EBGaramond_400Regular.ttf")) GTEST_SKIP() << "no shipped EB Garamond";
    regular_ = read_bytes(garamond / "EBGaramond_400Regular.ttf");
    italic_ = read_bytes(garamond / "EBGaramond_400Regular_Italic.ttf");
    // HOME has to be changed before katalog_uzytkownika is asked below, because the user's font
    // folder is derived from it.
    home_ = std::make_unique<tarvo::test_support::EnvVar>("HOME", tmp_.path().c_str());
    fonts_ = std::make_unique<tarvo::test_support::EnvVar>("TARVO_FONTY", nullptr);
    system_ = tmp_.path() / "system";
    user_ = katalog_uzytkownika();
    // Ends the setup unless the user's folder lies under the temporary HOME; otherwise the writes
    // below could land in a real user's fonts.
    ASSERT_EQ(user_, tmp_.path() / ".config" / "tarvo" / "fonty");

    write_file(system_ / "proba" / "ZecerProba-Regular.ttf", renamed(regular_, "Zecer Proba"));
    write_file(system_ / "proba" / "ZecerProba-Italic.ttf", renamed(italic_, "Zecer Proba"));
    // Only the italic forbids embedding: every file is checked.
    write_file(system_ / "ZecerZakaz-Regular.ttf", renamed(regular_, "Zecer Zakaz"));
    write_file(system_ / "ZecerZakaz-Italic.ttf", with_fs_type(renamed(italic_, "Zecer Zakaz"), 0x0002));
    // 0x0104 joins two bits: 0x0004 alone would allow embedding, but 0x0100 forbids subsetting and
    // so leads to a refusal.
    write_file(system_ / "ZecerCalos.ttf", with_fs_type(renamed(regular_, "Zecer Calos"), 0x0104));
    write_file(system_ / "ZecerBitma.ttf", with_fs_type(renamed(regular_, "Zecer Bitma"), 0x0200));
    // Shipped, title-only and the user's own families are never offered.
    write_file(system_ / "EBGaramond.ttf", regular_);
    if (fs::exists(kShipped / "Playfair Display" / "PlayfairDisplay_400Regular.ttf"))
      write_file(system_ / "Playfair.ttf",
                 read_bytes(kShipped / "Playfair Display" / "PlayfairDisplay_400Regular.ttf"));
    // The same family goes into both the system's and the user's folder, which makes it the user's
    // own and keeps it off the list of system fonts.
    write_file(system_ / "ZecerWlasn.ttf", renamed(regular_, "Zecer Wlasn"));
    write_file(user_ / "ZecerWlasn.ttf", renamed(regular_, "Zecer Wlasn"));
    std::ofstream(system_ / "zepsuty.ttf") << "not a font";
    // Comes last, once all files and variables are in place, so that nothing remembered from an
    // earlier test is used.
    odswiez_fonty();
  }
  // The variables are put back before the refresh, so the next test does not start with this
  // folder's fonts. GoogleTest calls this after a skipped SetUp too; the pointers may be empty
  // then, and reset does nothing.
  void TearDown() override {
    fonts_.reset();
    home_.reset();
    odswiez_fonty();
  }

  tarvo::util::TempDir tmp_{"kroje-sys"};
  std::unique_ptr<tarvo::test_support::EnvVar> home_, fonts_;
  std::string regular_, italic_;
  fs::path system_, user_;
};

// Builds the record expected for one family. The file count covers all its files, including those
// that did not cause the refusal.
tarvo::util::ojson entry(const std::string& family, bool ok, const std::string& reason, int files) {
  tarvo::util::ojson e = tarvo::util::ojson::object();
  e["rodzina"] = family;
  e["mozna"] = ok;
  e["powod"] = reason;
  e["plikow"] = files;
  return e;
}

}  // namespace

// Each row writes the same regular cut with another fsType. In 0x0006 the bit 0x0004 outweighs the
// ban in 0x0002, while 0x0302 joins a ban, no subsetting and bitmaps only, and reports just the
// ban.
TEST_F(KrojeSystemoweTest, EmbeddingPermissionFromFsType) {
  struct Case {
    unsigned fs_type;
    std::string reason;
  };
  const Case cases[] = {
      {0x0000, ""},       {0x0002, kZabrania}, {0x0004, ""},        {0x0006, ""},  // preview & print outranks
      {0x0008, ""},       {0x000A, ""},        {0x0100, kCaly},     {0x0104, kCaly},
      {0x0200, kBitmapy}, {0x0208, kBitmapy},  {0x0302, kZabrania},  // the first refusal wins
  };
  for (const auto& c : cases) {
    fs::path p = tmp_.path() / ("fs" + std::to_string(c.fs_type) + ".ttf");
    write_file(p, with_fs_type(regular_, c.fs_type));
    EXPECT_EQ(_powod_osadzania(p), c.reason) << std::hex << c.fs_type;
  }
  // A broken file and a missing one get the same refusal: a licence that cannot be read never
  // counts as permission.
  EXPECT_EQ(_powod_osadzania(system_ / "zepsuty.ttf"), "nie da się odczytać licencji kroju");
  EXPECT_EQ(_powod_osadzania(tmp_.path() / "nie-ma.ttf"), "nie da się odczytać licencji kroju");
  EXPECT_EQ(_brakujace_polskie(system_ / "ZecerCalos.ttf"), "");
  // An unreadable file is treated as lacking every Polish letter, not as lacking none.
  EXPECT_EQ(_brakujace_polskie(system_ / "zepsuty.ttf"), POLSKIE_ZNAKI);
}

// The expected list is in name order and has no entry for the broken file. "Zecer Zakaz" counts
// two files although only its italic refuses.
TEST_F(KrojeSystemoweTest, SystemFamiliesWithTheirVerdicts) {
  tarvo::util::ojson expected = tarvo::util::ojson::array();
  expected.push_back(entry("Zecer Bitma", false, kBitmapy, 1));
  expected.push_back(entry("Zecer Calos", false, kCaly, 1));
  expected.push_back(entry("Zecer Proba", true, "", 2));
  expected.push_back(entry("Zecer Zakaz", false, kZabrania, 2));
  EXPECT_EQ(kroje_windows({system_}), expected);
  EXPECT_EQ(wlasne(), std::vector<std::string>{"Zecer Wlasn"});
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_EQ(kroje_windows({tmp_.path() / "nie-ma"}), tarvo::util::ojson::array());
}

TEST_F(KrojeSystemoweTest, PolishLettersAreCheckedAfterEveryEmbeddingPermission) {
  std::optional<fs::path> symbol = open_symbol();
  if (!symbol) GTEST_SKIP() << "no OpenSymbol font installed";
  std::string bytes = read_bytes(*symbol);
  // The rest relies on this font allowing embedding; otherwise the licence would be reported and
  // the missing letters never reached.
  ASSERT_EQ(_powod_osadzania(*symbol), "");  // editable embedding
  write_file(tmp_.path() / "a" / "opens___.ttf", bytes);
  EXPECT_EQ(kroje_windows({tmp_.path() / "a"}),
            tarvo::util::ojson::array(
                {entry("OpenSymbol", false, "brakuje polskich znaków: ąćęłńóśźżĄĆĘŁŃÓŚŹŻ (plik opens___.ttf)", 1)}));
  // The first file lacks the letters, the second forbids embedding: the permission is reported.
  write_file(tmp_.path() / "b" / "1.ttf", bytes);
  // Stopping at the first file's missing letters would give the other message, so this shows that
  // every file's permission is checked first.
  write_file(tmp_.path() / "b" / "2.ttf", with_fs_type(bytes, 0x0002));
  EXPECT_EQ(kroje_windows({tmp_.path() / "b"}), tarvo::util::ojson::array({entry("OpenSymbol", false, kZabrania, 2)}));
}

TEST_F(KrojeSystemoweTest, AddingAFamily) {
  using tarvo::util::ojson;
  // Both kinds of refusal come back as a "blad" message in the result rather than as an exception.
  EXPECT_EQ(dodaj_z_windows("Brak Takiego", {system_}),
            ojson({{"blad", "Nie znalazłem kroju „Brak Takiego” w Windowsie."}}));
  EXPECT_EQ(dodaj_z_windows("Zecer Zakaz", {system_}),
            ojson({{"blad", std::string("Kroju „Zecer Zakaz” nie można użyć: ") + kZabrania + "."}}));
  // The regular cut allows embedding by itself, yet nothing is copied when another file of the
  // family refuses.
  EXPECT_FALSE(fs::exists(user_ / "ZecerZakaz-Regular.ttf"));

  // Known to be missing before, so a stale answer would survive the addition.
  EXPECT_FALSE(wysokosc_x("Zecer Proba").has_value());
  // The source is set 400 days back, older than the copy already in the user's folder. The
  // addition must still replace that copy, and must carry over the source's time.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(system_ / "proba" / "ZecerProba-Regular.ttf", old);
  write_file(user_ / "ZecerProba-Regular.ttf", "an older copy");

  ojson ok = dodaj_z_windows("Zecer Proba", {system_});
  EXPECT_EQ(ok, ojson({{"ok", true}, {"rodzina", "Zecer Proba"}}));
  EXPECT_EQ(read_bytes(user_ / "ZecerProba-Regular.ttf"), renamed(regular_, "Zecer Proba"));
  EXPECT_EQ(read_bytes(user_ / "ZecerProba-Italic.ttf"), renamed(italic_, "Zecer Proba"));
  EXPECT_EQ(fs::last_write_time(user_ / "ZecerProba-Regular.ttf"), old);
  // Any other extension here would be a leftover from the copying.
  for (const auto& e : fs::directory_iterator(user_))
    EXPECT_EQ(e.path().extension(), ".ttf") << "left behind: " << e.path();

  EXPECT_EQ(wlasne(), (std::vector<std::string>{"Zecer Proba", "Zecer Wlasn"}));
  // Once added, the family counts as the user's own and is no longer offered from the system.
  for (const auto& e : kroje_windows({system_})) EXPECT_NE(e["rodzina"], "Zecer Proba");
  // The typesetting sees the user's folder and the new family at once.
  std::vector<std::string> paths = tarvo::core::export_::FONT_PATHS.get();
  EXPECT_NE(std::find(paths.begin(), paths.end(), user_.string()), paths.end());
  ASSERT_TRUE(wysokosc_x("Zecer Proba").has_value());
  EXPECT_DOUBLE_EQ(*wysokosc_x("Zecer Proba"), 0.400);
  std::vector<std::string> families = tarvo::core::export_::available_families();
  // An empty list means the compiler could not run. The skip comes this late so that the copying
  // and cache checks above still count.
  if (families.empty()) GTEST_SKIP() << "the Typst compiler cannot run here";
  EXPECT_NE(std::find(families.begin(), families.end(), "Zecer Proba"), families.end());
}

TEST_F(KrojeSystemoweTest, TheSystemFolderListLeavesOutShippedFamilies) {
  // The real system folders: whatever is installed, no shipped family is offered, and the list is
  // sorted by name.
  tarvo::util::ojson all = kroje_windows();
  std::vector<std::string> names;
  for (const auto& e : all) names.push_back(e["rodzina"]);
  // Compares plain bytes, so the expected order is that of std::string, not Polish alphabetical
  // order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const auto& [group, families] : GRUPY)
    for (const auto& f : families) EXPECT_EQ(std::count(names.begin(), names.end(), f), 0) << f;
}

// ---------------------------------------------------------------- sample picture

namespace {

// Width and height from a PNG's header.
std::pair<unsigned long, unsigned long> png_size(const std::string& png) {
  // A PNG starts with an 8-byte signature, then the header chunk's length and type in 4 bytes
  // each, so the width is at 16 and the height at 20. Fewer than 24 bytes or another signature
  // gives {0, 0}, which fails the size checks.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  return {be32(png, 16), be32(png, 20)};
}

}  // namespace

TEST_F(KrojeSystemoweTest, SamplePictureIsAsWideAsAsked) {
  if (tarvo::core::export_::available_families().empty()) GTEST_SKIP() << "the Typst compiler cannot run here";
  // Called without a width, the picture must be 640 pixels wide. The odd 321 below shows that the
  // width asked for is met to the pixel.
  std::optional<std::string> png = probka_png("EB Garamond");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png_size(*png).first, 640u);
  EXPECT_GT(png_size(*png).second, 20u);
  png = probka_png("EB Garamond", 321);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png_size(*png).first, 321u);

  EXPECT_FALSE(probka_png("Nie Ma Takiego Kroju").has_value());
  EXPECT_FALSE(probka_png("").has_value());
  // A width of zero is a caller's mistake and throws, while an unknown or empty family just gives
  // no picture.
  EXPECT_THROW(probka_png("EB Garamond", 0), std::invalid_argument);
}

TEST_F(KrojeSystemoweTest, SampleOfAFamilyWhoseNameHasQuotes) {
  // A family named with a quote and a backslash must not break out of the string it is written in.
  fs::path extra = tmp_.path() / "extra";
  // The quote and the backslash count as one character each, so this name too has the eleven
  // characters that renaming needs.
  write_file(extra / "cudzy.ttf", renamed(regular_, "Zecer \"\\Pro"));
  // This local setting ends with the test body, before TearDown resets the fixture's own variable,
  // so the two are undone in reverse order.
  tarvo::test_support::EnvVar fonts("TARVO_FONTY", extra.c_str());
  // The setup has already refreshed the fonts, so the new folder is only sure to be seen after
  // another refresh.
  odswiez_fonty();
  std::vector<std::string> families = tarvo::core::export_::available_families();
  if (families.empty()) GTEST_SKIP() << "the Typst compiler cannot run here";
  // Makes sure the compiler knows the family under this exact name; without that, a missing
  // picture could just mean a font that was not found.
  ASSERT_NE(std::find(families.begin(), families.end(), "Zecer \"\\Pro"), families.end());
  std::optional<std::string> png = probka_png("Zecer \"\\Pro");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png_size(*png).first, 640u);
}

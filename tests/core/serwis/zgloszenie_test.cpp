// Problem reports: collection, scrubbing, the preview, sending with its fallbacks and the mail link.
#include <gtest/gtest.h>

#include "../../support/env_var.hpp"
#include "../../support/https_server.hpp"
#include "../../support/text_files.hpp"
#include "core/serwis/about.hpp"
#include "core/serwis/zgloszenie.hpp"
#include "core/serwis/zgloszenie_detail.hpp"
#include "core/importers/dispatch.hpp"
#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/https.hpp"
#include "util/text.hpp"

using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::zgloszenie;
using util::ojson;
namespace fs = std::filesystem;

namespace {

// Returns the keys in iteration order, so the tests can check the order of the report's fields.
std::vector<std::string> klucze(const ojson& o) {
  std::vector<std::string> k;
  for (const auto& [n, v] : o.items()) k.push_back(n);
  return k;
}

// Gives each test its own HOME, so saved reports can be counted from zero.
class Zgloszenie : public ::testing::Test {
 protected:
  util::TempDir dom_{"zgloszenie-dom"};
  test_support::EnvVar home_{"HOME", dom_.path().c_str()};

  // Lists the saved report files. The folder may not exist yet, and iterating over a missing one
  // would throw, hence the check. The order of entries is unspecified, so callers should rely on
  // the count only.
  std::vector<std::filesystem::path> zapisane() const {
    std::vector<std::filesystem::path> w;
    const auto k = dom_.path() / ".config" / "tarvo" / "zgloszenia";
    if (std::filesystem::exists(k))
      for (const auto& e : std::filesystem::directory_iterator(k)) w.push_back(e.path());
    return w;
  }
};

// Builds a book of one chapter with a paragraph and a dialogue line; the counts expected of a
// report below depend on this.
Book ksiazka(const std::string& tytul, const std::string& autor) {
  Book b;
  b.meta.title = tytul;
  b.meta.author = autor;
  b.chapters.push_back(Chapter(
      "Jeden", {Block{BlockType::PARAGRAPH, "Tajny tekst rękopisu."}, Block{BlockType::DIALOGUE, "– Tajny dialog."}}));
  return b;
}

}  // namespace

TEST_F(Zgloszenie, PathsAreReplacedByTheirKind) {
  struct P {
    std::string wejscie, wynik;
  };
  // A file keeps its extension in lower case, a path without one becomes "<katalog>", and a source
  // file keeps its name and line number. A path must start at a word boundary, so "a/home/jan/x"
  // stays. Paths to the program's own resources stay too, but a folder whose name merely begins
  // like the program's does not.
  const std::vector<P> przypadki = {
      {"C:\\Users\\Jan\\Dokumenty\\Powieść.DOCX", "<plik>.docx"},
      {"błąd w D:/Książki/", "błąd w <katalog>"},
      {"\\\\serwer\\udzial\\rozdzial.txt", "<plik>.txt"},
      {"\\\\?\\C:\\dlugie\\plik.odt", "<plik>.odt"},
      {"C:\\budowa\\src\\core\\pipeline.cpp:12", "pipeline.cpp:12"},
      {"w C:\\budowa\\src\\core\\pipeline.cpp", "w pipeline.cpp"},
      {"/home/jan/powiesc.docx", "<plik>.docx"},
      {"/tmp/tarvo-x/druk.pdf nie powstał", "<plik>.pdf nie powstał"},
      {"/usr/share/tarvo/x.docx", "<plik>.docx"},
      {"/Home/jan/x.docx", "<plik>.docx"},
      {"a/home/jan/x", "a/home/jan/x"},
      {"z /run/media/jan/PENDRIVE/Powieść.odt", "z <plik>.odt"},
      {"/srv/teksty/a.txt", "<plik>.txt"},
      {"/opt/x/y", "<katalog>"},
      {"(/net/serwer/k.docx)", "(<plik>.docx)"},
      {"/data/a.rtf: brak", "<plik>.rtf: brak"},
      {"„/nfs/dom/b.docx”", "„<…>”"},
      {"~/Dokumenty/Powieść.docx", "<plik>.docx"},
      {"strona 3/10, i/lub, 3 / 4, ~ /", "strona 3/10, i/lub, 3 / 4, ~ /"},
      {(core::katalog_zasobow() / "szablony" / "ksiazka.typ").string(),
       (core::katalog_zasobow() / "szablony" / "ksiazka.typ").string()},
      {core::katalog_programu().string() + "x/a.exe", "<plik>.exe"},
      {"zobacz https://example.org/strona", "zobacz https://example.org/strona"},
  };
  // No private texts and no login name are passed, so only the general rules can change the input.
  for (const auto& p : przypadki) EXPECT_EQ(oczysc(p.wejscie, nullptr, ""), p.wynik) << p.wejscie;
}

TEST_F(Zgloszenie, QuotationsOnlyWhereAsked) {
  // By default the whole quotation goes, with the path inside it. With the last argument false the
  // marks are ignored and just the path is replaced.
  EXPECT_EQ(oczysc("Nie można otworzyć \"C:\\Users\\Jan\\a.docx\"", nullptr, ""), "Nie można otworzyć \"<…>\"");
  EXPECT_EQ(oczysc("Nie można otworzyć \"C:\\Users\\Jan\\a.docx\"", nullptr, "", false),
            "Nie można otworzyć \"<plik>.docx\"");
  // A folder ending in a backslash before the closing mark is still recognised as a path, and the
  // mark survives.
  EXPECT_EQ(oczysc("folder \"C:\\Users\\Jan\\\"", nullptr, ""), "folder \"<katalog>\"");
  // The name of a source file stays even in quotation marks, since it helps to locate the error.
  EXPECT_EQ(oczysc("w 'typst_pdf.cpp'", nullptr, ""), "w 'typst_pdf.cpp'");
  EXPECT_EQ(oczysc("„Lalka” i 'x' oraz \"" + std::string(300, 'a') + "\"", nullptr, ""), "„<…>” i '<…>' oraz \"<…>\"");
  // Whatever the length and the marks; typographic pairs also across a line break.
  EXPECT_EQ(oczysc("\"" + std::string(301, 'a') + "\" i „" + std::string(352, 'b') + "”", nullptr, ""),
            "\"<…>\" i „<…>”");
  // Covers the typographic pairs, among them the reversed »...« and „...“, which closes with the
  // mark that opens the first example.
  EXPECT_EQ(oczysc("“a b” «c d» »e f« ‚g h’ ‘i j’ „k\nl” „m n“", nullptr, ""),
            "“<…>” «<…>» »<…>« ‚<…>’ ‘<…>’ „<…>” „<…>“");
  // Straight marks pair up only within one line, so this text stays as it is.
  EXPECT_EQ(oczysc("\"a\nb\"", nullptr, ""), "\"a\nb\"");
}

TEST_F(Zgloszenie, PrivateTextsAndTheLoginName) {
  Prywatne p;
  p.wstaw("Kowalski i Morze Wielkie", "<tytuł>");
  p.wstaw("Janusz Kowalski", "<autor>");
  // The longer title goes first: its word "Kowalski" takes the title's placeholder, also inside the
  // author's name, which is then no longer found whole; the author's other long word still goes.
  EXPECT_EQ(oczysc("kowalski i morze wielkie; Morze; Janusz Kowalski; Janusz; Jan", &p, ""),
            "<tytuł>; <tytuł>; <autor> <tytuł>; <autor>; Jan");
  Prywatne jeden;
  jeden.wstaw("Lalka", "<tytuł>");
  // A title is matched without regard to case and here also at the start of a longer word:
  // "Lalkarz" keeps its last two letters.
  EXPECT_EQ(oczysc("Lalkarz i LALKA", &jeden, ""), "<tytuł>rz i <tytuł>");
  // A login name of two letters is left alone, as it could match ordinary words.
  EXPECT_EQ(oczysc("jo i JO", nullptr, "jo"), "jo i JO");
  // The login name is replaced in any letter case but only as a whole word, and an underscore
  // counts as part of the word.
  EXPECT_EQ(oczysc("root: ROOT i Root, rootkit, _root, chroot", nullptr, "root"),
            "<użytkownik>: <użytkownik> i <użytkownik>, rootkit, _root, chroot");
  // The author's names are whole words, in their case forms.
  Prywatne autor;
  autor.wstaw("Jan Kowalski", "<autor>");
  // Endings such as "Janem" and "Janowi" are recognised, while "Janusz" and "Kowalskiewicz" are
  // other names that share the beginning.
  EXPECT_EQ(oczysc("z Janem Kowalskim, Jana Kowalskiego, Janowi; Janusz, Kowalskiewicz, janem", &autor, ""),
            "z <autor> <autor>, <autor> <autor>, <autor>; Janusz, Kowalskiewicz, <autor>");
  Prywatne autorka;
  autorka.wstaw("Anna Marek-Nowak", "<autor>");
  // "Marek" loses its "e" in other cases, so "Markiem" and "Marka" have to match although "Marek"
  // is not their beginning. "Markowski" must not.
  autorka.wstaw("Marek Kowalska", "<autor>");
  EXPECT_EQ(oczysc("Annie, Anną; Markiem i Marka; Kowalskiej, Kowalską; Markowski", &autorka, ""),
            "<autor>, <autor>; <autor> i <autor>; <autor>, <autor>; Markowski");
  const Book domyslna = ksiazka("Bez tytułu", "Autor nieznany");
  // The default title and author say nothing about the user. Taken as private, their common words
  // would be cut out of every report.
  EXPECT_TRUE(_prywatne(&domyslna, "").empty());
  // The manuscript contributes its file name without the folder and the last extension, so the
  // inner dot of "moja.powiesc" stays.
  const auto pl = _prywatne(nullptr, "C:\\Teksty\\moja.powiesc.docx").pary();
  ASSERT_EQ(pl.size(), 1u);
  EXPECT_EQ(pl[0], (std::pair<std::string, std::string>{"moja.powiesc", "<plik>"}));
}

TEST_F(Zgloszenie, ReportKeysNumbersAndNoTextOfTheBook) {
  // An empty input still yields every key: the book is an empty object and the error an empty
  // text, so a reader needn't test for presence.
  const ojson pusty = zbierz({});
  EXPECT_EQ(klucze(pusty), (std::vector<std::string>{"wersja", "system", "krok", "blad", "ksiazka", "opis", "email"}));
  EXPECT_EQ(pusty["wersja"], WERSJA);
  EXPECT_FALSE(pusty["system"].get<std::string>().empty());
  EXPECT_EQ(pusty["ksiazka"], ojson::object());
  EXPECT_EQ(pusty["blad"], "");

  const Book b = ksiazka("Dom nad Rozlewiskiem", "Maria Nowak");
  Dane d;
  // The input holds a pointer to the book, so the book must outlive it.
  d.ksiazka = &b;
  d.rekopis = "/srv/wydawnictwo/Nowak/Rozlewisko.Final.DOCX";
  // The publisher's name is padded with spaces here, yet it must still be found in the error text
  // below.
  d.ustawienia = ojson{{"format", "A5"}, {"font", "EB Garamond"}, {"wydawca", " Wydawnictwo Sowa "}, {"lamacz", ""}};
  d.blad = "Plik /srv/wydawnictwo/Nowak/Rozlewisko.Final.DOCX: Wydawnictwo Sowa, Maria Nowak, \"cytat\"";
  d.krok = "Skład „Dom nad Rozlewiskiem”";
  d.opis = "Nowak pisze w /opt/teksty, a ja w /data/ksiazki";
  d.email = "  ja@example.org ";
  const ojson r = zbierz(d);
  // The two blocks count as paragraphs, and their kinds come in alphabetical order rather than in
  // the book's. Of the settings only the format and the font appear, the latter under "kroj"; of
  // the manuscript's path only the extension in lower case.
  EXPECT_EQ(r["ksiazka"].dump(), ojson({{"rozdzialow", 1},
                                        {"akapitow", 2},
                                        {"znakow", b.char_count()},
                                        {"rodzaje_blokow", {"dialogue", "para"}},
                                        {"format", "A5"},
                                        {"kroj", "EB Garamond"},
                                        {"rodzaj_pliku", ".docx"}})
                                     .dump());
  // Searches the whole report as one text, so a leak in any field is caught. Stems such as
  // "Rozlewisk" cover the inflected forms too.
  const std::string wszystko = r.dump();
  for (const std::string wyciek : {"Nowak", "Rozlewisk", "Sowa", "srv", "wydawnictwo", "Tajny", "cytat"})
    EXPECT_EQ(wszystko.find(wyciek), std::string::npos) << wyciek << " in " << wszystko;
  // In the step the title gets its own placeholder and the marks stay, whereas a quotation in the
  // error text is removed whole.
  EXPECT_EQ(r["krok"], "Skład „<tytuł>”");
  EXPECT_EQ(r["email"], "ja@example.org");
  // What the user writes is scrubbed as well, for names and for paths.
  EXPECT_EQ(r["opis"], "<autor> pisze w <katalog>, a ja w <katalog>");

  // The addresses fail in turn for a domain without a dot, a one-letter last label, a local part
  // of 65 characters and a space. A bad address is dropped silently and the report is still made.
  for (const std::string& zly :
       std::vector<std::string>{"ja@example", "ja@example.o", std::string(65, 'a') + "@example.org", "a b@c.pl"}) {
    Dane e;
    e.email = zly;
    EXPECT_EQ(zbierz(e)["email"], "") << zly;
  }
}

// The manuscript with an author's private details, quoted by an error in every way a trace quotes.
TEST_F(Zgloszenie, ThePreviewOfAPrivateManuscriptKeepsNoneOfIt) {
  const auto plik = fs::path(TARVO_SOURCE_DIR) / "tests/fixtures/faults/zgloszenie-prywatne.txt";
  Book b = importers::import_any(plik);
  b.meta.author = "Jan Kowalski";
  std::string akapit;
  for (const Block* k : b.all_blocks())
    if (k->text.find("PESEL") != std::string::npos) akapit = k->text;
  // Without the paragraph the error would quote nothing private, and the searches below would pass
  // without testing much.
  ASSERT_FALSE(akapit.empty());
  // Repeats the paragraph up to 350 characters, counted as code points, not bytes. Closing marks
  // are taken out so that none of them ends the long quotation early.
  std::string tresc;
  while (util::cp_length(tresc) < 350) tresc += util::replace_all(akapit, "”", "") + " ";
  const std::string dlugi = "„" + util::cp_truncate(tresc, 350) + "”";
  ASSERT_GT(util::cp_length(dlugi), 300u);
  Dane d;
  d.ksiazka = &b;
  d.rekopis = "/run/media/jan/PENDRIVE/Powieść/" + plik.filename().string();
  // Combines the ways a trace can quote: the bare paragraph, typed numbers, a long quotation,
  // various pairs of marks, paths on separate lines and an inflected name.
  d.blad = "Błąd składu w akapicie: " + akapit +
           "\nNIP 123-456-32-18, REGON 123456785, konto PL61 1090 1014 0000 0712 1981 2874, tel. +48 22 123 45 67\n" +
           dlugi + "\n“Anna rzekła” «Anna rzekła» »Anna rzekła« ‚Anna rzekła’ „Anna\nrzekła”\n" +
           "pliki: /srv/teksty/a.docx\n/opt/k/b.docx\n/net/s/c.docx\n/data/d.docx\n/nfs/e.docx\n~/Pisanie/f.docx\n" +
           "rozmowa z Janem Kowalskim";
  ojson r = zbierz(d);
  r["system"] = "";  // the kernel's build date may name a month "Jan"
  // The preview is searched because it is the text that gets sent.
  const std::string podglad_ = podglad(r);
  // Fragments are used instead of whole values, so partly scrubbed data also fails the test. The
  // space in "Jan " limits it to the name as a word.
  for (const std::string wyciek :
       {"Kowalsk", "Janem",     "Jan ", "Lipow",  "Radom",  "601",  "234 567",  "jan.kowalski", "poczta", "85010112345",
        "123-456", "123456785", "1090", "22 123", "rzekła", "Anna", "prywatne", "PENDRIVE",     "teksty", "Pisanie",
        "/srv",    "/opt",      "/net", "/data",  "/nfs",   "~/"})
    EXPECT_EQ(podglad_.find(wyciek), std::string::npos) << wyciek << " in " << podglad_;
  // The paragraph quoted from the book goes whole; the numbers typed beside it go by their shapes.
  EXPECT_NE(podglad_.find("Błąd składu w akapicie: <…>."), std::string::npos) << podglad_;
  EXPECT_NE(podglad_.find("NIP <numer>, REGON <numer>"), std::string::npos) << podglad_;
}

TEST_F(Zgloszenie, NumbersAndAddressesThatAreNoPrivateData) {
  struct P {
    std::string wejscie, wynik;
  };
  // Page numbers, sizes, the date and a grouped byte count stay, although the last one looks much
  // like a phone number. An address is replaced as one piece, from the word for street through the
  // postcode to the town. The ".pl" that ends a domain must not be read as the abbreviation for a
  // square.
  for (const P& p : std::vector<P>{
           {"strona 12 z 300, 145x205 mm, 2026-12-27, 1 234 567 bajtów",
            "strona 12 z 300, 145x205 mm, 2026-12-27, 1 234 567 bajtów"},
           {"tel. 601-234-567 albo (22) 123 45 67", "tel. <numer> albo <numer>"},
           {"mieszka przy ulicy Długiej 5/12, 00-950 Warszawa.", "mieszka przy <adres>."},
           {"al. Jana Pawła II 11 m. 4 we Wrocławiu", "<adres>"},
           {"26-600 Radom", "<adres>"},
           {"onet.pl. Strona 3", "onet.pl. Strona 3"},
       })
    EXPECT_EQ(oczysc(p.wejscie, nullptr, ""), p.wynik) << p.wejscie;
}

TEST_F(Zgloszenie, PreviewIsTheBodyAndTheMailLinkIsEncoded) {
  ojson r = zbierz({});
  r["opis"] = std::string(2000, 'o');
  r["blad"] = std::string(701, 'b');
  // An empty report stays on one line, unlike the indented form checked next.
  EXPECT_EQ(podglad(ojson::object()), "{}");
  const std::string t = podglad(r);
  EXPECT_NE(t.find("\n  \"wersja\": \"" + WERSJA + "\",\n"), std::string::npos);
  const std::string m = _mailto(r);
  // Searching backwards from position 0 is a test for the beginning of the text.
  EXPECT_EQ(
      m.rfind("mailto:" + PANEL.tworca.email + "?subject=Zg%C5%82oszenie%20b%C5%82%C4%99du%20%E2%80%94%20Tarvo%20", 0),
      0u);
  // Spaces have to be %20, since a "+" in a mail link would be shown as a plus sign.
  EXPECT_EQ(m.find('+'), std::string::npos);
  // Of 701 characters the last 700 remain after an encoded ellipsis: the end of an error text is
  // kept, whereas the description keeps its first 300.
  EXPECT_NE(m.find("%E2%80%A6" + std::string(700, 'b') + "%22"), std::string::npos);
  EXPECT_NE(m.find(std::string(300, 'o') + "%22"), std::string::npos);
  EXPECT_EQ(m.find(std::string(301, 'o')), std::string::npos);
  r["blad"] = std::string(700, 'b');
  // At exactly 700 nothing is cut, so the opening quotation mark stands right before the text.
  EXPECT_NE(_mailto(r).find("%22" + std::string(700, 'b') + "%22"), std::string::npos);
  EXPECT_EQ(r["opis"].get<std::string>().size(), 2000u);  // the report itself is untouched
}

TEST_F(Zgloszenie, AnswersOfSending) {
  const ojson r = zbierz({});
  // Builds a sender that ignores the address and the report and gives a fixed answer.
  const auto odp = [](ojson o) { return [o](const std::string&, const ojson&) { return o; }; };
  // A missing report number becomes null, so the key is present in an accepted answer.
  EXPECT_EQ(wyslij(r, odp({{"ok", true}})).dump(), ojson({{"ok", true}, {"numer", nullptr}}).dump());
  // Acceptance wins over an error text in the same answer.
  EXPECT_EQ(wyslij(r, odp({{"ok", true}, {"blad", "x"}, {"numer", 7}}))["numer"], 7);
  // A refusal with status 400 and a message is final: the message is cut to 300 characters, and
  // neither a file nor a mail link is added.
  EXPECT_EQ(wyslij(r, odp({{"blad", std::string(500, 'z')}, {"_status", 400}})).dump(),
            ojson({{"blad", std::string(300, 'z')}}).dump());
  EXPECT_EQ(wyslij(r, odp({{"blad", "nie"}})).dump(), ojson({{"blad", "nie"}}).dump());
  // An empty text is no acceptance and no message.
  EXPECT_EQ(wyslij(r, odp({{"ok", ""}, {"blad", "nie"}})).dump(), ojson({{"blad", "nie"}}).dump());
  // Has to stand before the cases below, which do save files.
  EXPECT_TRUE(zapisane().empty());

  // Status 503 means the report may still be wanted, so the server's message is kept but the
  // report is also saved and offered by mail.
  const ojson przerwa = wyslij(r, odp({{"blad", "przerwa"}, {"_status", 503}}));
  EXPECT_EQ(klucze(przerwa), (std::vector<std::string>{"blad", "zapisane", "mailto"}));
  EXPECT_EQ(przerwa["blad"], "przerwa");
  EXPECT_EQ(test_support::read_text(przerwa["zapisane"].get<std::string>()), podglad(r));
  // These answers can't be used: no message, a list instead of an object, a status that is not a
  // number, an empty message. The general text replaces whatever they contain, even the "x".
  for (const ojson& o : {ojson({{"_status", 400}}), ojson::array({1}), ojson({{"blad", "x"}, {"_status", "abc"}}),
                         ojson({{"blad", ""}, {"_status", 400}})})
    EXPECT_EQ(wyslij(r, odp(o))["blad"], "Nie udało się wysłać zgłoszenia — brak połączenia z serwerem.") << o;
  // An exception from the sender leads to the same fallback. With the 503 and the four answers
  // above it makes the six files counted below.
  EXPECT_EQ(wyslij(r, [](const std::string&, const ojson&) -> ojson { throw std::runtime_error("x"); })["mailto"],
            _mailto(r));
  // Reports of the same second get names of their own.
  EXPECT_EQ(zapisane().size(), 6u);
}

// This build names the placeholder service: a report never leaves the machine, it is saved and
// offered by mail instead.
TEST_F(Zgloszenie, ADevelopmentBuildNeverSends) {
  const ojson r = zbierz({});
  try {
    // Called directly, because wyslij would swallow the exception whose text is checked here.
    _post(ADRES, r);
    ADD_FAILURE() << "sent";
  } catch (const util::HttpsBlad& e) { EXPECT_STREQ(e.what(), "Ta kompilacja programu nie wysyła zgłoszeń."); }
  // Without a second argument the real sender is used, which refuses in this build.
  const ojson w = wyslij(r);
  EXPECT_EQ(w["blad"], "Nie udało się wysłać zgłoszenia — brak połączenia z serwerem.");
  EXPECT_EQ(zapisane().size(), 1u);
}

TEST_F(Zgloszenie, AnUnwritableApplicationFolderStillAnswersWithTheLink) {
  test_support::write_text(dom_.path() / ".config", "plik");
  const ojson r = zbierz({});
  // The throwing sender forces the fallback while the folder can't be created, so the path comes
  // back empty and the link is all that is left.
  const ojson w = wyslij(r, [](const std::string&, const ojson&) -> ojson { throw std::runtime_error("x"); });
  EXPECT_EQ(w["zapisane"], "");
  EXPECT_EQ(w["mailto"], _mailto(r));
}

TEST_F(Zgloszenie, RealPostSendsThePreviewByteForByte) {
  test_support::SerwerHttps s({{"/p200", {{"status", 200}, {"body", "{\"ok\": true, \"numer\": 42}"}}},
                               {"/p400", {{"status", 400}, {"body", "{\"blad\": \"Za krótki opis.\"}"}}},
                               {"/p503", {{"status", 503}, {"body", "{\"blad\": \"Przerwa techniczna.\"}"}}},
                               {"/p500", {{"status", 500}, {"body", "<html>błąd</html>"}}},
                               {"/lista", {{"status", 200}, {"body", "[1]"}}}});
  Dane d;
  // Polish letters and a line break make differences in encoding or escaping show up in the byte
  // comparison.
  d.opis = "Opis z polskimi literami: zażółć\ni nowa linia";
  const ojson r = zbierz(d);
  // Replaces only the address; the report passed on by wyslij is sent unchanged.
  const auto do_ = [&](const std::string& sciezka) {
    return [&s, sciezka](const std::string&, const ojson& dane) { return _post(s.url(sciezka), dane); };
  };
  EXPECT_EQ(wyslij(r, do_("/p200")).dump(), ojson({{"ok", true}, {"numer", 42}}).dump());
  EXPECT_EQ(wyslij(r, do_("/p400")).dump(), ojson({{"blad", "Za krótki opis."}}).dump());
  EXPECT_EQ(wyslij(r, do_("/p503"))["blad"], "Przerwa techniczna.");
  // The body is HTML, so there is no message to show. The list below comes with status 200, yet
  // that alone is not acceptance.
  EXPECT_EQ(wyslij(r, do_("/p500"))["blad"], "Nie udało się wysłać zgłoszenia — brak połączenia z serwerem.");
  EXPECT_EQ(wyslij(r, do_("/lista"))["blad"], "Nie udało się wysłać zgłoszenia — brak połączenia z serwerem.");
  const auto got = s.odebrane();
  ASSERT_EQ(got.size(), 5u);
  for (const auto& g : got) {
    EXPECT_EQ(g["method"], "POST");
    // The body is compared through its hex form, so it reaches the test as the exact bytes
    // received.
    EXPECT_EQ(test_support::SerwerHttps::z_hex(g["body_hex"]), podglad(r));
    EXPECT_EQ(g["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(g["headers"]["User-Agent"], "Tarvo/" + WERSJA);
  }
  // The three files come from the answers 503, 500 and the list; the 200 with a number and the 400
  // with a message leave none.
  EXPECT_EQ(zapisane().size(), 3u);
}

TEST_F(Zgloszenie, PrivateShapesWithoutAStreetWordOrADigitCount) {
  Prywatne p;
  // A title this short is matched as a whole word only: "dom" and "DOM" go, but "Domyślny" stays.
  p.wstaw("Dom", "<tytuł>");
  p.wstaw("Agnieszka Wiśniewska-Nowak", "<autor>");
  p.wstaw("Jan Kowalski", "<autor>");
  p.wstaw("Ewa Małgorzata Lis", "<autor>");
  struct P {
    std::string wejscie, wynik;
  };
  // Streets are recognised here without a word for street, and a town after its postcode even in
  // lower case. Names also match in diminutives, such as "Agusia", and in the plural "Kowalscy",
  // while "Ewolucja" stays. Three groups make the time 18:50:11, which stays; the six of a
  // hardware address do not. A path may contain spaces, but it ends before a dash or a bracket, so
  // the reason for the error survives.
  for (const P& c : std::vector<P>{
           {"dowód ABA 123456, paszport EA1234567", "dowód <dokument>, paszport <dokument>"},
           {"auto WA 12345 i KR 4F123, norma ISO 12647", "auto <tablica> i <tablica>, norma ISO 12647"},
           {"ur. 12.03.1985, 12 marca 1985 albo 1985-03-12.", "ur. <data>, <data> albo <data>."},
           {"mieszka: Wólka 15, Długa 1 m. 5, 00-001 warszawa", "mieszka: <adres>, <adres>, <adres>"},
           {"tel. 600.700.800", "tel. <numer>"},
           {"%USERPROFILE%\\Dokumenty\\ksiazka.docx i //serwer/udzial/tekst.docx", "<plik>.docx i <plik>.docx"},
           {"host 192.168.1.10, karta 00:1A:2B:3C:4D:5E", "host <adres sieci>, karta <adres sieci>"},
           {"pisz na @ala_pisze.", "pisz na <konto>."},
           {"Agnieszce, Wiśniewskiej, pani Nowak, Agusia; Kowalscy, Ewie, Ewą, Małgorzacie, Gosia",
            "<autor>, <autor>, pani <autor>, <autor>; <autor>, <autor>, <autor>, <autor>, <autor>"},
           // What is not private stays whole.
           {"Domyślny dom i DOM, Ewolucja, Nowakowski", "Domyślny <tytuł> i <tytuł>, Ewolucja, Nowakowski"},
           {"pobierz z https://tarvo.example.org/pomoc", "pobierz z https://tarvo.example.org/pomoc"},
           {"/home/ala/Książka.pdf: brak miejsca na dysku", "<plik>.pdf: brak miejsca na dysku"},
           {"zapis /home/ala/Moje teksty/wynik — brak miejsca na dysku, C:\\a\\b.pdf (tylko odczyt)",
            "zapis <katalog> — brak miejsca na dysku, <plik>.pdf (tylko odczyt)"},
           {"2026-12-27 18:50:11 krok 3, o 18:50:11", "2026-12-27 18:50:11 krok 3, o 18:50:11"},
           {"Rozdział 12. Zostało 5 minut, wersja 1.2.3", "Rozdział 12. Zostało 5 minut, wersja 1.2.3"},
       })
    EXPECT_EQ(oczysc(c.wejscie, &p, ""), c.wynik) << c.wejscie;
}

TEST_F(Zgloszenie, TheBooksTextQuotedWithoutQuotationMarksIsRemoved) {
  Book b = ksiazka("Młyn", "Anna Nowak");
  // The control characters around a word are part of the block's stored text; the passage quoted
  // below ends before them.
  b.chapters[0].blocks.push_back(
      Block{BlockType::PARAGRAPH, "Księżyc wisiał nisko nad starym młynem, a wiatr śpiewał w \x01szczelinach\x01."});
  Dane d;
  d.ksiazka = &b;
  // The quotation starts in lower case, unlike the book, and stops in the middle of the sentence,
  // yet it is removed up to the dash.
  d.blad = "Błąd w akapicie: księżyc wisiał nisko nad starym młynem, a wiatr — za długi wiersz";
  d.opis = "Cztery słowa z książki: nisko nad starym młynem zostają.";
  const ojson r = zbierz(d);
  EXPECT_EQ(r["blad"], "Błąd w akapicie: <…> — za długi wiersz");
  // Four consecutive words of the book remain in the description, so ordinary phrases aren't lost.
  EXPECT_EQ(r["opis"], "Cztery słowa z książki: nisko nad starym młynem zostają.");
}

// The cover command end to end through the built program: options to the cover settings, the
// printed result, the PDF/X-3 file read back (boxes, intent, identification), the ink read back
// with MuPDF and the barcode read back with zbarimg.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <vips/vips8>

#include "../core/okladka/pdfx_checklist.hpp"
#include "../core/okladka/pdfy.hpp"
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include "cli/args.hpp"
#include "cli/commands.hpp"
#include "cli/commands_detail.hpp"
#include "core/okladka/sklad.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/json.hpp"
#include "util/number.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using core::okladka::Okladka;
using util::ojson;

namespace {

struct Tarvo {
  util::TempDir home{"cli-okladka"};
  util::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(TARVO_BUILD_DIR) + "/tarvo");
    args.insert(args.begin() + 1, "okladka");
    util::RunOptions o;
    o.timeout = std::chrono::seconds(120);
    o.cwd = home.path();
    o.env_set["HOME"] = home.path().string();
    return util::run_process(args, o);
  }
  static ojson json(const util::RunResult& r) {
    auto j = util::parse(r.out);
    return j ? *j : ojson();
  }
  fs::path picture(const std::string& name, int w, int h, std::uint8_t value = 120, int bands = 3) {
    const fs::path p = home.path() / name;
    util::write_atomic(p, util::image::Image::solid(w, h, bands, value).to_jpeg(90));
    return p;
  }
};

std::vector<std::string> keys(const ojson& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

std::vector<std::string> texts(const ojson& kontrola) {
  std::vector<std::string> out;
  for (const auto& r : kontrola) out.push_back(r["poziom"].get<std::string>() + " " + r["tekst"].get<std::string>());
  return out;
}

bool has_text(const ojson& kontrola, const std::string& level, const std::string& start) {
  for (const auto& r : kontrola)
    if (r["poziom"] == level && util::starts_with(r["tekst"].get<std::string>(), start)) return true;
  return false;
}

const char* NO_ART = "Nie wybrano grafiki okładki — wczytaj jedną grafikę na całą rozkładówkę albo osobno przód i tył.";

// The ink of a page as MuPDF reads it with colour management off: the largest value of each of
// C, M, Y and K over the page.
std::array<int, 4> max_ink(const fs::path& pdf, int dpi = 72) {
  const auto mutool = util::find_program("mutool");
  const fs::path pam = pdf.parent_path() / (pdf.stem().string() + "-ink.pam");
  auto r = util::run_process(
      {mutool.string(), "draw", "-N", "-c", "cmyk", "-r", std::to_string(dpi), "-o", pam.string(), pdf.string()});
  EXPECT_TRUE(r.ok()) << r.err;
  const std::string data = util::read_file(pam);
  const auto body = data.find("ENDHDR\n");
  EXPECT_NE(body, std::string::npos);
  EXPECT_NE(data.find("TUPLTYPE CMYK"), std::string::npos);
  std::array<int, 4> m{0, 0, 0, 0};
  for (std::size_t i = body + 7; i + 3 < data.size(); i += 4)
    for (std::size_t c = 0; c < 4; ++c)
      m[c] = std::max(m[c], static_cast<int>(static_cast<unsigned char>(data[i + c])));
  return m;
}

// What zbarimg reads from the page rendered at 300 dpi.
std::string barcode_of(const fs::path& pdf) {
  const fs::path png = pdf.parent_path() / (pdf.stem().string() + "-300.png");
  auto r =
      util::run_process({util::find_program("mutool").string(), "draw", "-r", "300", "-o", png.string(), pdf.string()});
  EXPECT_TRUE(r.ok()) << r.err;
  auto z = util::run_process({util::find_program("zbarimg").string(), "-q", png.string()});
  return util::strip(z.out);
}

// A PDF written object by object, as the fault generators write theirs (object 1 the catalogue).
void raw_pdf(const fs::path& out, const std::vector<std::string>& objects) {
  std::string s = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(s.size());
    s += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = s.size();
  s += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::size_t o : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    s += line;
  }
  s += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n";
  util::write_atomic(out, s);
}

std::string flate(const std::string& data) {
  Pl_Buffer out("out");
  Pl_Flate deflate("deflate", &out, Pl_Flate::a_deflate);
  // In pieces, as a stream of a gigabyte would be made.
  for (std::size_t at = 0; at < data.size(); at += 1 << 20)
    deflate.write(reinterpret_cast<const unsigned char*>(data.data()) + at,
                  std::min<std::size_t>(1 << 20, data.size() - at));
  deflate.finish();
  auto b = out.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

std::string stream(const std::string& dict_inner, const std::string& data) {
  return "<< " + dict_inner + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The largest resident size of any program this test has run and waited for, in MB.
// AddressSanitizer's shadow memory and quarantine are no part of the program's own use.
#if defined(__SANITIZE_ADDRESS__)
constexpr double LIMIT_PAMIECI_MB = 2000.0;
#else
constexpr double LIMIT_PAMIECI_MB = 500.0;
#endif

double peak_child_mb() {
  struct rusage ru {};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The layout the command should have made, from the same settings.
core::okladka::Uklad layout_of(const Okladka& o) { return core::okladka::uklad_okladki(o); }

}  // namespace

TEST(CliOkladka, CoverWithoutArtwork) {
  Tarvo t;
  auto r = t.run({"--stron", "300"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const ojson j = Tarvo::json(r);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"plik", "grzbiet_mm", "rozkladowka_mm", "strona_mm", "kontrola",
                                               "odrzuci", "rozmiar_kb"}));
  EXPECT_EQ(j["plik"], "out/okladka.pdf");
  EXPECT_EQ(j["grzbiet_mm"], 15.7);
  EXPECT_EQ(j["rozkladowka_mm"], ojson::array({305.7, 205.0}));
  EXPECT_EQ(j["strona_mm"], ojson::array({323.7, 223.0}));
  EXPECT_EQ(texts(j["kontrola"]), std::vector<std::string>{std::string("blad ") + NO_ART});
  EXPECT_EQ(j["odrzuci"], true);
  const fs::path pdf = t.home.path() / "out" / "okladka.pdf";
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_DOUBLE_EQ(j["rozmiar_kb"].get<double>(), util::round_half_even(fs::file_size(pdf) / 1024.0, 1));
  // Nothing else is left in the output folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(pdf.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"okladka.pdf"});

  Okladka o;
  test_support::expect_pdfx3(pdf, layout_of(o), "Okładka");
  // Only the marks print, in black ink alone.
  auto ink = max_ink(pdf);
  EXPECT_EQ(ink[0], 0);
  EXPECT_EQ(ink[1], 0);
  EXPECT_EQ(ink[2], 0);
  EXPECT_GT(ink[3], 0);
}

TEST(CliOkladka, BindingsFlapsBleedAndMarks) {
  Tarvo t;
  struct Case {
    std::vector<std::string> args;
    Okladka o;
    std::vector<double> strona;
  };
  Okladka hard;
  hard.oprawa = "twarda";
  hard.stron = 200;
  Okladka flaps;
  flaps.skrzydelko = 90;
  Okladka bleed5;
  bleed5.spad = 5;
  bleed5.format = "A5";
  Okladka bare;
  bare.znaczniki = false;
  std::vector<Case> cases = {
      {{"--stron", "200", "--oprawa", "twarda", "--tytul", "Las"}, hard, {}},
      {{"--stron", "300", "--skrzydelka", "90"}, flaps, {}},
      {{"--stron", "300", "--spad", "5", "--format", "A5"}, bleed5, {}},
      {{"--stron", "300", "--bez-znacznikow"}, bare, {}},
  };
  int n = 0;
  for (auto& c : cases) {
    const std::string out = "c" + std::to_string(n++) + ".pdf";
    c.args.push_back("--wyjscie");
    c.args.push_back(out);
    SCOPED_TRACE(util::join(c.args, " "));
    auto r = t.run(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ojson j = Tarvo::json(r);
    const auto u = layout_of(c.o);
    EXPECT_EQ(j["strona_mm"],
              ojson::array({util::round_half_even(u.strona.w(), 1), util::round_half_even(u.strona.h(), 1)}));
    EXPECT_EQ(j["rozkladowka_mm"],
              ojson::array({util::round_half_even(u.netto.w(), 1), util::round_half_even(u.netto.h(), 1)}));
    test_support::expect_pdfx3(t.home.path() / out, u, c.o.oprawa == "twarda" ? "Las — okładka" : "Okładka");
  }
  // Hard cover: 200 pages of offset 80 plus two boards; the spread has boards, grooves and turn-ins.
  EXPECT_EQ(layout_of(hard).zagiecia.size(), 6u);
  // Without marks the page is the bleed box and nothing at all is printed.
  auto ink = max_ink(t.home.path() / "c3.pdf");
  EXPECT_EQ(ink, (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(CliOkladka, PaperSpineAndTrimOptions) {
  Tarvo t;
  // Own sheet thickness: the library paper is not used.
  ojson own = Tarvo::json(t.run({"--stron", "300", "--grubosc-um", "90", "--papier", "kreda-130"}));
  EXPECT_EQ(own["grzbiet_mm"], 14.2);
  ojson thin = Tarvo::json(t.run({"--stron", "300", "--grubosc-um", "5"}));
  EXPECT_EQ(thin["grzbiet_mm"], 15.7);
  EXPECT_TRUE(has_text(thin["kontrola"], "uwaga", "Własny papier: "));
  EXPECT_TRUE(util::ends_with(thin["kontrola"][1]["tekst"].get<std::string>(), " Policzono jak dla offsetu 80 g."));

  // The printer's spine wins, rounded to 2 places, with a note when far from the computed one.
  ojson printer = Tarvo::json(t.run({"--stron", "300", "--grzbiet", "12.344"}));
  EXPECT_EQ(printer["grzbiet_mm"], 12.34);
  EXPECT_TRUE(has_text(printer["kontrola"], "info", "Drukarnia podała grzbiet 12,34 mm, wyliczenie daje 15,7 mm"));
  EXPECT_EQ(Tarvo::json(t.run({"--stron", "300", "--grzbiet", "-3"}))["grzbiet_mm"], 15.7);

  // One dimension alone is ignored; both make a custom trim; negative ones act as none.
  EXPECT_EQ(Tarvo::json(t.run({"--stron", "300", "--szer", "150"}))["rozkladowka_mm"], ojson::array({305.7, 205.0}));
  EXPECT_EQ(Tarvo::json(t.run({"--stron", "300", "--szer", "150", "--wys", "220", "--format", "A5"}))["rozkladowka_mm"],
            ojson::array({315.7, 220.0}));
  EXPECT_EQ(Tarvo::json(t.run({"--stron", "300", "--szer", "-150", "--wys", "220"}))["rozkladowka_mm"],
            ojson::array({305.7, 205.0}));

  // Saddle stitch: a fold for a spine, no thin-spine warning; a glued spine of 40 pages gets one.
  ojson saddle = Tarvo::json(t.run({"--stron", "40", "--oprawa", "zeszytowa"}));
  EXPECT_EQ(saddle["grzbiet_mm"], 2.0);
  EXPECT_FALSE(has_text(saddle["kontrola"], "uwaga", "Grzbiet ma"));
  ojson glued = Tarvo::json(t.run({"--stron", "40"}));
  EXPECT_EQ(glued["grzbiet_mm"], 2.7);
  EXPECT_TRUE(has_text(glued["kontrola"], "uwaga", "Grzbiet ma 2,7 mm — na tak cienkim nic się nie zmieści; "));
}

TEST(CliOkladka, Barcode) {
  Tarvo t;
  auto good = t.run({"--stron", "300", "--kod", "--isbn", "83-01-00000-7", "--wyjscie", "kod.pdf"});
  ASSERT_EQ(good.exit_code, 0) << good.err;
  EXPECT_FALSE(has_text(Tarvo::json(good)["kontrola"], "blad", "Kod kreskowy"));
  EXPECT_EQ(barcode_of(t.home.path() / "kod.pdf"), "EAN-13:9788301000004");
  Okladka o;
  test_support::expect_pdfx3(t.home.path() / "kod.pdf", layout_of(o), "Okładka");
  auto ink = max_ink(t.home.path() / "kod.pdf");
  EXPECT_EQ(ink[0] + ink[1] + ink[2], 0);  // bars and digits in black ink alone
  EXPECT_EQ(ink[3], 255);

  for (std::vector<std::string> bad :
       {std::vector<std::string>{"--kod", "--isbn", "978-83-01-00000-5"}, std::vector<std::string>{"--kod"}}) {
    bad.insert(bad.end(), {"--stron", "300", "--wyjscie", "zly.pdf"});
    auto r = t.run(bad);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_text(Tarvo::json(r)["kontrola"], "blad",
                         "Kod kreskowy włączony, ale ISBN jest pusty albo ma błędną sumę kontrolną."));
    EXPECT_EQ(barcode_of(t.home.path() / "zly.pdf"), "");
  }
}

TEST(CliOkladka, Artwork) {
  Tarvo t;
  // One photo for the whole spread, 300 dpi over the bleed box of the default cover.
  const fs::path spread = t.picture("rozkladowka.jpg", 3682, 2492, 90);
  auto r = t.run({"--stron", "300", "--rozkladowka", spread.string(), "--wyjscie", "pelna.pdf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ojson j = Tarvo::json(r);
  EXPECT_EQ(j["odrzuci"], false) << j.dump(2);
  Okladka o;
  test_support::expect_pdfx3(t.home.path() / "pelna.pdf", layout_of(o), "Okładka");
  auto ink = max_ink(t.home.path() / "pelna.pdf");
  EXPECT_GT(ink[0] + ink[1] + ink[2], 0);  // the photo is in four-colour ink

  // Front and back separately, and a picture that is not there.
  const fs::path front = t.picture("przod.jpg", 1800, 2500, 200);
  const fs::path back = t.picture("tyl.jpg", 1800, 2500, 60, 1);  // a greyscale JPEG
  r = t.run({"--stron", "300", "--przod", front.string(), "--tyl", back.string(), "--wyjscie", "dwie.pdf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  test_support::expect_pdfx3(t.home.path() / "dwie.pdf", layout_of(o), "Okładka");
  r = t.run({"--stron", "300", "--przod", front.string(), "--tyl", (t.home.path() / "brak.jpg").string(), "--wyjscie",
             "brak.pdf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  j = Tarvo::json(r);
  EXPECT_EQ(j["odrzuci"], true);
  ASSERT_FALSE(j["kontrola"].empty());
  EXPECT_EQ(j["kontrola"][0]["poziom"], "blad");
  EXPECT_TRUE(util::starts_with(j["kontrola"][0]["tekst"].get<std::string>(), "Tył: ")) << j.dump(2);
  EXPECT_TRUE(fs::exists(t.home.path() / "brak.pdf"));
}

TEST(CliOkladka, BadCommandLinesAndUnwritableOutput) {
  Tarvo t;
  for (std::vector<std::string> args : {std::vector<std::string>{"--stron", "300", "--spad", "4"},
                                        {"--stron", "0"},
                                        {"--stron", "-5"},
                                        {"--stron", "1000000"},
                                        {"--stron", "trzysta"},
                                        {"--stron", "99999999999999999999"},
                                        {"--stron", "300", "--grzbiet", "nan"},
                                        {"--stron", "300", "--oprawa", "spirala"},
                                        {"--stron", "300", "--papier", "papirus"},
                                        {"--stron", "300", "--format", "A4"},
                                        {"--stron", "300", "--grzbiet", "1e9"},
                                        {"--stron", "300", "--skrzydelka", "3000"},
                                        {"--stron", "300", "--szer", "1e300", "--wys", "1e300"},
                                        {"--stron", "300", "--szer", "0.001", "--wys", "0.001"},
                                        {"--stron", "300", "--tektura", "-1"},
                                        {}}) {
    SCOPED_TRACE(util::join(args, " "));
    auto r = t.run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tarvo okladka"), std::string::npos) << r.err;
  }
  // The settings check's own words follow the usage.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--stron", "300", "--szer", "0.001", "--wys", "0.001", "--wyjscie", "maly.pdf"},
            "tarvo: błąd: Własny format 0,001 × 0,001 mm: każdy bok musi mieć od 50 do 1000 mm.\n"},
           {{"--stron", "300", "--tektura", "-1", "--wyjscie", "maly.pdf"},
            "tarvo: błąd: Grubość tektury: −1 mm — dozwolone od 1 do 4 mm.\n"}}) {
    auto r = t.run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(util::ends_with(r.err, message)) << r.err;
    EXPECT_FALSE(fs::exists(t.home.path() / "maly.pdf"));
  }
  EXPECT_EQ(Tarvo::json(t.run({"--stron", "300", "--spad", "5", "--wyjscie", "s5.pdf"}))["strona_mm"],
            ojson::array({327.7, 227.0}));
  EXPECT_EQ(Tarvo::json(t.run({"--stron", "300", "--spad", "3", "--wyjscie", "s3.pdf"}))["strona_mm"],
            ojson::array({323.7, 223.0}));

  // A folder that cannot be made (a file stands in its way): the trace, no result, nothing left.
  util::write_atomic(t.home.path() / "plik", "x");
  auto r = t.run({"--stron", "300", "--wyjscie", (t.home.path() / "plik" / "okladka.pdf").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
  for (const auto& e : fs::directory_iterator(t.home.path()))
    EXPECT_FALSE(util::starts_with(e.path().filename().string(), ".tarvo-okladka-")) << e.path();
}

// A disk that fills while the cover is finished as PDF/X: the Polish message names the cover file,
// and neither a half-written file nor the work folder is left.
TEST(CliOkladka, FullDiskNamesTheCover) {
  Tarvo t;
  const fs::path unshare = util::find_program("unshare");
  const fs::path sh = util::find_program("sh");
  if (unshare.empty() || sh.empty()) GTEST_SKIP() << "no unshare here";
  util::RunOptions o;
  o.timeout = std::chrono::seconds(120);
  o.cwd = t.home.path();
  o.env_set["HOME"] = t.home.path().string();
  o.env_set["TARVO"] = std::string(TARVO_BUILD_DIR) + "/tarvo";
  if (!util::run_process({unshare.string(), "-rm", sh.string(), "-c", "mount -t tmpfs -o size=16k tmpfs ."}, o).ok())
    GTEST_SKIP() << "no mount namespace here";
  // The disk fills at each step in turn: while the page compiles, while the finished file with its
  // colour profile is written.
  for (const char* size : {"24k", "60k", "130k"}) {
    SCOPED_TRACE(size);
    auto r = util::run_process({unshare.string(), "-rm", sh.string(), "-c",
                                std::string("rm -rf pelny && mkdir pelny && mount -t tmpfs -o size=") + size +
                                    " tmpfs pelny && \"$TARVO\" okladka --stron 300 --wyjscie pelny/okladka.pdf; "
                                    "s=$?; ls -A pelny; exit $s"},
                               o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("pelny/okladka.pdf"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("brak miejsca na dysku"), std::string::npos) << r.err;
    for (const char* internal : {".tarvo-okladka", "trailer", "pdfx-", "rodzaj:"})
      EXPECT_EQ(r.err.find(internal), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // nothing printed, nothing left in the folder
  }
}

// Artwork that is long or heavy costs bounded time and memory: of 100,000 pages the first is taken
// without the others being read; content of millions of operators, or a small stream that
// unpacks to a gigabyte, is refused with the limit named, before anything renders or typesets it.
TEST(CliOkladka, ManyPagesAndHeavyContent) {
  Tarvo t;
  {
    // Made and let go before any program runs: a child's resident size starts as this process's.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        stream("", "0.9 0.4 0.1 rg 0 0 420 595 re f")};
    std::string kids;
    for (int i = 0; i < 100'000; ++i) {
      objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Contents 3 0 R >>");
      kids += std::to_string(4 + i) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Count 100000 /Kids [" + kids + "] >>";
    raw_pdf(t.home.path() / "wiele.pdf", objects);

    std::string rects;
    for (int i = 0; i < 3'000'000; ++i)
      rects += std::to_string(i % 420) + " " + std::to_string((i / 420) % 595) + " 1 1 re f\n";
    const std::string spaces(std::size_t(1) << 30, ' ');
    for (const auto& [name, content] : {std::pair<std::string, std::string>{"operacje.pdf", flate(rects)},
                                        std::pair<std::string, std::string>{"bomba.pdf", flate(spaces)}})
      raw_pdf(t.home.path() / name, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [4 0 R] >>",
                                     stream("/Filter /FlateDecode", content),
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Contents 3 0 R >>"});
  }

  auto r = t.run({"--stron", "300", "--przod", "wiele.pdf", "--tyl", "wiele.pdf", "--wyjscie", "wiele-okladka.pdf"});
  ASSERT_TRUE(r.ok()) << (r.timed_out ? "timed out" : r.err);
  ojson j = Tarvo::json(r);
  EXPECT_TRUE(has_text(j["kontrola"], "uwaga", "Przód: PDF ma kolory RGB")) << j.dump(2);
  EXPECT_FALSE(j["odrzuci"].get<bool>()) << j.dump(2);
  EXPECT_LT(peak_child_mb(), LIMIT_PAMIECI_MB);

  for (const char* name : {"operacje.pdf", "bomba.pdf"}) {
    SCOPED_TRACE(name);
    r = t.run({"--stron", "300", "--przod", name, "--tyl", name, "--wyjscie", "ciezka.pdf"});
    ASSERT_TRUE(r.ok()) << (r.timed_out ? "timed out" : r.err);
    j = Tarvo::json(r);
    EXPECT_TRUE(has_text(j["kontrola"], "blad",
                         std::string("Przód: ") + name +
                             ": Treść PDF-a jest za duża: ponad 1 mln operacji rysowania albo ponad 64 MB "
                             "rozpakowanej treści strony."))
        << j.dump(2);
    EXPECT_TRUE(j["odrzuci"].get<bool>());
    EXPECT_LT(peak_child_mb(), LIMIT_PAMIECI_MB);
  }
}

TEST(CliOkladka, ParserRows) {
  cli::Parser p = cli::build_parser();
  cli::Parsed a = p.parse({"okladka", "--stron=120", "--grzbiet", "11", "--grzbiet-g", "g.jpg", "--spad=5", "--kod"});
  EXPECT_EQ(a.cmd, "okladka");
  EXPECT_EQ(a.whole("stron"), 120);
  EXPECT_EQ(a.decimal("grzbiet"), 11.0);  // the exact name wins over the longer option
  EXPECT_EQ(a.text("grzbiet_grafika"), "g.jpg");
  EXPECT_EQ(a.decimal("spad"), 5.0);
  EXPECT_TRUE(a.flag("kod"));
  EXPECT_FALSE(a.flag("bez_znacznikow"));
  EXPECT_EQ(a.text("wyjscie"), "out/okladka.pdf");
  EXPECT_EQ(a.text("format"), "145x205");
  EXPECT_EQ(a.decimal("tektura"), 2.0);
  EXPECT_FALSE(a.has("isbn"));
  EXPECT_FALSE(a.has("rozkladowka"));

  std::string help;
  try {
    p.parse({"okladka", "-h"});
  } catch (const cli::HelpRequested& h) { help = h.text; }
  std::size_t at = 0;
  for (const char* opt :
       {"--wyjscie", "--format",          "--szer",    "--wys",  "--stron",      "--papier",        "--grubosc-um",
        "--oprawa",  "--tektura",         "--grzbiet", "--spad", "--skrzydelka", "--rozkladowka",   "--przod",
        "--tyl",     "--grzbiet-grafika", "--isbn",    "--kod",  "--tytul",      "--bez-znacznikow"}) {
    auto next = help.find(opt, at);
    EXPECT_NE(next, std::string::npos) << opt;
    if (next != std::string::npos) at = next;
  }
  EXPECT_NE(help.find("grzbiet wg drukarni (wygrywa)"), std::string::npos);
  EXPECT_NE(help.find("rozkładówka okładki z gotowej grafiki: CMYK, spad, znaczniki"), std::string::npos) << help;
}

namespace {

// Every pixel of the page as MuPDF reads it with colour management off: C, M, Y, K in turn.
std::string cmyk_pixels(const fs::path& pdf, int dpi = 72) {
  const fs::path pam = pdf.parent_path() / (pdf.stem().string() + "-px.pam");
  auto r = util::run_process({util::find_program("mutool").string(), "draw", "-N", "-c", "cmyk", "-r",
                              std::to_string(dpi), "-o", pam.string(), pdf.string()});
  EXPECT_TRUE(r.ok()) << r.err;
  const std::string data = util::read_file(pam);
  const auto body = data.find("ENDHDR\n");
  return body == std::string::npos ? std::string() : data.substr(body + 7);
}

// A CMYK TIFF of w × h pixels: the top `ciezkie` rows at (255, 255, 255, k), the rest 10 % K.
fs::path cmyk_tiff(const fs::path& p, int w, int h, int ciezkie, std::uint8_t k) {
  (void)util::image::Image::solid(1, 1, 1, 0);  // starts libvips with the program's settings
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* q = px.data() + (std::size_t(y) * w + x) * 4;
      if (y < ciezkie)
        q[0] = q[1] = q[2] = 255, q[3] = k;
      else
        q[3] = 26;
    }
  vips::VImage v(vips_image_new_from_memory_copy(px.data(), px.size(), w, h, 4, VIPS_FORMAT_UCHAR));
  v = v.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  v.write_to_file(p.c_str());
  return p;
}

}  // namespace

// The print check reads the cover the command wrote as the command judged it: the heavy ink is
// named in both, a cover without text is not asked for fonts, and the bleed is the BleedBox's.
TEST(CliOkladka, PrintCheckAgreesWithTheCover) {
  Tarvo t;
  // The default spread with bleed (311.7 × 211 mm) at 150 dpi, 19.7 % of it at 394.9 %.
  const fs::path tif = cmyk_tiff(t.home.path() / "ciezka.tif", 1841, 1246, 246, 242);
  auto r = t.run({"--stron", "300", "--rozkladowka", tif.string(), "--wyjscie", "ciezka.pdf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const ojson j = Tarvo::json(r);
  const std::string nota = "Suma farb przekracza 330% (limit dla papieru powlekanego) na ";
  EXPECT_TRUE(has_text(j["kontrola"], "uwaga", nota + "19,7% powierzchni, najwięcej 39")) << j.dump(2);

  auto k = util::run_process({std::string(TARVO_BUILD_DIR) + "/tarvo", "kontrola", "ciezka.pdf"}, [&] {
    util::RunOptions o;
    o.cwd = t.home.path();
    o.env_set["HOME"] = t.home.path().string();
    return o;
  }());
  const ojson kj = Tarvo::json(k);
  ASSERT_TRUE(kj.is_object()) << k.out << k.err;
  EXPECT_EQ(k.exit_code, 0) << kj.dump(2);
  EXPECT_EQ(kj["problemy"], ojson::array()) << kj.dump(2);
  bool ink = false;
  for (const auto& w : kj["ostrzeżenia"]) ink = ink || util::starts_with(w.get<std::string>(), nota);
  EXPECT_TRUE(ink) << kj.dump(2);
  EXPECT_EQ(kj["informacje"]["spad_mm"], 3.0);
  EXPECT_FALSE(kj["informacje"].contains("fonty_osadzone"));
}

// A K-only title on a front that must be rasterised (it also has RGB) still prints in black ink
// alone.
TEST(CliOkladka, KOnlyTitleStaysKOnly) {
  Tarvo t;
  // The front field with bleed on its three outer sides: 148 × 211 mm; an RGB band at the
  // bottom, a K-only title block above it.
  const fs::path front = t.home.path() / "przod.pdf";
  const std::string tresc = "0.2 0.5 0.8 rg 0 0 419.5 150 re f 0 0 0 1 k 60 380 300 90 re f";
  test_okladka::jedna_strona(front, tresc, "<< >>", "/MediaBox [0 0 419.53 598.11]");
  const fs::path back = t.picture("tyl.jpg", 1800, 2500, 200);
  auto r = t.run({"--stron", "300", "--przod", front.string(), "--tyl", back.string(), "--wyjscie", "k.pdf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string px = cmyk_pixels(t.home.path() / "k.pdf");
  ASSERT_FALSE(px.empty());
  std::size_t czarne = 0, brudne = 0;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    const auto c = [&](std::size_t n) { return static_cast<int>(static_cast<unsigned char>(px[i + n])); };
    if (c(3) < 250) continue;
    ++czarne;
    if (c(0) + c(1) + c(2) > 6) ++brudne;
  }
  EXPECT_GT(czarne, 10000u);  // the title block at 72 dpi
  EXPECT_EQ(brudne, 0u);
}

// The cover's options come from its record's table: each is listed once, each left out gives the
// record's default, each given sets its field, and the page count keeps the table's range.
TEST(CliOkladka, OptionsFromTheRecordTable) {
  cli::Parser p = cli::build_parser();
  std::string help;
  try {
    p.parse({"okladka", "-h"});
  } catch (const cli::HelpRequested& h) { help = h.text; }
  auto listed = [&](std::string_view opt) {
    int n = 0;
    for (const auto& line : util::split(help, "\n")) {
      const auto words = util::split_ws(line);
      if (!words.empty() && words[0] == opt) ++n;
    }
    return n;
  };
  for (const auto& f : core::okladka::okladka_pola()) {
    if (f.opcja.empty()) continue;
    EXPECT_EQ(listed(f.opcja), 1) << f.opcja;
    EXPECT_NE(std::find(cli::OPCJE_OKLADKI.begin(), cli::OPCJE_OKLADKI.end(), f.name), cli::OPCJE_OKLADKI.end())
        << f.name;
    if (!f.pomoc.empty()) { EXPECT_NE(help.find(std::string(f.pomoc)), std::string::npos) << f.pomoc; }
  }
  EXPECT_EQ(listed("--grubosc-um"), 1);

  Okladka want;
  want.stron = 120;
  EXPECT_EQ(cli::_okladka_from_args(p.parse({"okladka", "--stron", "120"})), want);

  const Okladka all = cli::_okladka_from_args(p.parse({"okladka",
                                                       "--stron",
                                                       "120",
                                                       "--format",
                                                       "B5",
                                                       "--szer",
                                                       "150",
                                                       "--wys",
                                                       "210",
                                                       "--papier",
                                                       "offset-90",
                                                       "--oprawa",
                                                       "twarda",
                                                       "--tektura",
                                                       "2.5",
                                                       "--grzbiet",
                                                       "11",
                                                       "--spad",
                                                       "5",
                                                       "--skrzydelka",
                                                       "80",
                                                       "--rozkladowka",
                                                       "r.pdf",
                                                       "--przod",
                                                       "p.jpg",
                                                       "--tyl",
                                                       "t.jpg",
                                                       "--grzbiet-grafika",
                                                       "g.jpg",
                                                       "--isbn",
                                                       "9788301000004",
                                                       "--kod",
                                                       "--tytul",
                                                       "Las",
                                                       "--bez-znacznikow"}));
  const Okladka def;
  const ojson got = all.as_dict(), was = def.as_dict();
  for (const auto& field : cli::OPCJE_OKLADKI) EXPECT_NE(got[field], was[field]) << field;

  for (const char* pages : {"0", "100001"}) {
    try {
      p.parse({"okladka", "--stron", pages});
      ADD_FAILURE() << pages;
    } catch (const cli::UsageError& e) {
      EXPECT_NE(e.message.find("liczba stron musi być od 1 do 100000"), std::string::npos) << e.message;
    }
  }
}

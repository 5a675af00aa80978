/*
 * Exercises the cover pipeline end to end: settings become a layout, the layout yields the picture
 * fields, the pictures are prepared for those fields, and the result goes out as a preview, a
 * finished PDF or a drawn template. Expected numbers mostly follow from one sample cover, a 145 ×
 * 205 mm trim with 3 mm bleed and an 18.2 mm spine. The cache of prepared graphics is shared by
 * the whole process, so the tests that count its entries clear it first and again at the end. The
 * compiler setup is also global and has to be put back after the forced failure, because later
 * tests compile too. Files are written under temporary folders whose listings show what each
 * operation leaves behind.
 */
#include "core/okladka/sklad.hpp"
#include "core/druk/preflight.hpp"
#include "core/okladka/sklad_detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../../support/typeset.hpp"
#include "core/sklad/typst_out.hpp"
#include "pdfx_checklist.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/image.hpp"

#include <vips/vips8>
#include "util/text.hpp"
#include "core/okladka/zrodlo_detail.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::core::okladka;
using util::ojson;

namespace {

// Writes a single-colour JPEG and returns its path. Calling it again with the same name replaces
// the file, which the cache test uses to get a new version of a picture under an unchanged path.
fs::path picture(const fs::path& dir, const std::string& name, int w, int h, std::uint8_t value = 120) {
  const fs::path p = dir / name;
  util::write_atomic(p, util::image::Image::solid(w, h, 3, value).to_jpeg(90));
  return p;
}

// Keeps the order in which the graphics were prepared, so comparing with a list checks the order
// of the slots as well as their presence.
std::vector<std::string> slot_names(const Grafiki& g) {
  std::vector<std::string> out;
  for (const auto& [slot, s] : g) out.push_back(slot);
  return out;
}

// Collects keys in iteration order; comparing with a vector therefore pins the order of the fields
// in the result, not just the set of names.
std::vector<std::string> keys(const ojson& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

// Lists one level only, without descending into subfolders. The names are sorted because directory
// iteration has no defined order, and a folder that cannot be opened gives an empty list instead
// of an exception.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the width straight from the PNG header: 8 signature bytes, then the IHDR chunk's length
// and type, then the width as four big-endian bytes at offset 16. The string must hold at least 20
// bytes. The casts matter for bytes above 127: a width of 1926 is stored as 0, 0, 7, 134, and a
// signed char would turn 134 into −122.
int png_width(const std::string& png) {
  return (static_cast<unsigned char>(png[16]) << 24) | (static_cast<unsigned char>(png[17]) << 16) |
         (static_cast<unsigned char>(png[18]) << 8) | static_cast<unsigned char>(png[19]);
}

}  // namespace

// Checks which fields the pictures get and where. A spread picture takes the whole bleed box and
// displaces the separate slots; without it the order is back, front, spine, and other tests index
// into that order.
TEST(OkladkaSklad, Fields) {
  Okladka o;
  o.grzbiet_drukarni = 18.2;
  o.rozkladowka = "r.jpg";
  o.przod = "p.jpg";
  o.tyl = "t.jpg";
  Uklad u = uklad_okladki(o);
  auto f = _pola(o, u);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].first, "rozkladowka");
  EXPECT_EQ(f[0].second, u.spad);

  o.rozkladowka.clear();
  o.grzbiet_grafika = "g.jpg";
  f = _pola(o, u);
  ASSERT_EQ(f.size(), 3u);
  // The trim starts at 9 mm and the bleed box at 6. The back runs from 6 to its fold at 9 + 145 =
  // 154, so it is 148 wide: bleed on the outer side, none at the spine. The spine takes 154 to
  // 172.2, and the front starts there.
  EXPECT_EQ(f[0], std::make_pair(std::string("tyl"), Prost(6, 6, 148, 211)));
  EXPECT_EQ(f[1], std::make_pair(std::string("przod"), Prost(172.2, 6, 148, 211)));
  EXPECT_EQ(f[2], std::make_pair(std::string("grzbiet_grafika"), Prost(154, 6, 18.2, 211)));
  // No spine field for a spine of 0; with flaps the fields stop at the flap folds.
  o.grzbiet_drukarni = 0;
  o.stron = 1;
  o.oprawa = "zeszytowa";
  Uklad flat = uklad_okladki(o);
  // The zero width is forced into the layout itself, so the check does not depend on what spine
  // the page count and binding would give. The spine picture is still set, yet only back and front
  // remain.
  flat.grzbiet = Prost(flat.grzbiet.x(), flat.grzbiet.y(), 0, flat.grzbiet.h());
  EXPECT_EQ(_pola(o, flat).size(), 2u);
  o = Okladka{};
  o.skrzydelko = 90;
  o.grzbiet_drukarni = 18.2;
  u = uklad_okladki(o);
  f = _pola(o, u);
  // The left flap covers 9 to 99, so the back starts at 99 and is exactly 145 wide: with a flap
  // beside it the outer edge is a fold and gets no bleed. The height still includes bleed, 205 + 6
  // = 211.
  EXPECT_EQ(f[0].second, Prost(99, 6, 145, 211));
  EXPECT_EQ(f[1].second, Prost(262.2, 6, 145, 211));

  // Net sizes leave the bleed out. For the spread that is two flaps, two covers and the spine: 90
  // + 145 + 18.2 + 145 + 90 = 488.2. The spine picture has no net size.
  EXPECT_EQ(_netto_pola("rozkladowka", u), std::make_pair(488.2, 205.0));
  EXPECT_EQ(_netto_pola("przod", u), std::make_pair(145.0, 205.0));
  EXPECT_FALSE(_netto_pola("grzbiet_grafika", u).has_value());
}

// Follows one cache through hits, misses, a lost file, saving, eviction and failures. The entry
// counts build on one another, so adding or moving a call to _przygotuj changes the numbers
// expected after it.
TEST(OkladkaSklad, PreviewCache) {
  util::TempDir dir("okladka-pamiec");
  _wyczysc_pamiec();
  const fs::path pic = picture(dir.path(), "przod.jpg", 1800, 2500);
  Okladka o;
  o.przod = pic.string();
  const Uklad u = uklad_okladki(o);
  const fs::path kat = dir.path() / "grafiki";

  const Grafiki first = _przygotuj(o, u, kat, true);
  ASSERT_EQ(slot_names(first), std::vector<std::string>{"przod"});
  ASSERT_TRUE(first[0].second.graf.podglad.has_value());
  const fs::path prev = *first[0].second.graf.podglad;
  // The modification time shows whether the file was written again. The short sleep before the
  // second call makes a rewrite visible, since otherwise both writes could carry the same time.
  const auto made = fs::last_write_time(prev);
  EXPECT_EQ(_rozmiar_pamieci(), 1u);
  // The same preview again prepares nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Grafiki again = _przygotuj(o, u, kat, true);
  EXPECT_EQ(*again[0].second.graf.podglad, prev);
  EXPECT_EQ(fs::last_write_time(prev), made);
  EXPECT_EQ(_rozmiar_pamieci(), 1u);

  // The front moves with a wider spine but keeps its size: still the same graphic.
  Okladka wider = o;
  // The computed spine is 15.7 mm, so the front's field moves from x = 169.7 to 184 while staying
  // 148 × 211. The position must therefore not be part of what identifies a cached graphic.
  wider.grzbiet_drukarni = 30;
  EXPECT_EQ(*_przygotuj(wider, uklad_okladki(wider), kat, true)[0].second.graf.podglad, prev);

  // A crop frame, the bleed and the file's version each make a new one under a new name.
  Okladka framed = o;
  framed.kadr = {{"przod", normuj_kadr(ojson{{"skala", 1.5}}).as_dict()}};
  EXPECT_NE(*_przygotuj(framed, u, kat, true)[0].second.graf.podglad, prev);
  Okladka bleed5 = o;
  // A 5 mm bleed enlarges the front's field from 148 × 211 to 150 × 215, so the picture has to be
  // prepared afresh.
  bleed5.spad = 5;
  EXPECT_NE(*_przygotuj(bleed5, uklad_okladki(bleed5), kat, true)[0].second.graf.podglad, prev);
  picture(dir.path(), "przod.jpg", 1800, 2400);
  const auto touched = _przygotuj(o, u, kat, true);
  EXPECT_NE(*touched[0].second.graf.podglad, prev);
  // Four entries: the original, the framed one, the one with 5 mm bleed and the one from the
  // rewritten file. The entry for the file's earlier version stays in the cache.
  EXPECT_EQ(_rozmiar_pamieci(), 4u);

  // A cached graphic whose file has gone is prepared again in its own place.
  const fs::path latest = *touched[0].second.graf.podglad;
  fs::remove(latest);
  const auto redone = _przygotuj(o, u, kat, true);
  EXPECT_EQ(*redone[0].second.graf.podglad, latest);
  EXPECT_TRUE(fs::exists(latest));
  EXPECT_EQ(_rozmiar_pamieci(), 4u);

  // Saving never uses or fills the cache.
  const fs::path work = dir.path() / "druk";
  fs::create_directories(work);
  const auto print = _przygotuj(o, u, work, false);
  EXPECT_EQ(print[0].second.graf.plik->parent_path(), work);
  EXPECT_EQ(_rozmiar_pamieci(), 4u);

  // The 25th distinct entry evicts the oldest and deletes its JPEGs in this folder.
  _wyczysc_pamiec();
  std::vector<fs::path> files;
  // Scales 1.00 to 1.24 give 25 different crop frames of one picture. With room for 24 entries,
  // the last one pushes out files[0], while files[1] must survive.
  for (int i = 0; i < 25; ++i) {
    Okladka k = o;
    k.kadr = {{"przod", normuj_kadr(ojson{{"skala", 1.0 + i * 0.01}}).as_dict()}};
    files.push_back(*_przygotuj(k, u, kat, true)[0].second.graf.podglad);
  }
  EXPECT_EQ(_rozmiar_pamieci(), 24u);
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_TRUE(fs::exists(files[1]));
  EXPECT_TRUE(fs::exists(files[24]));

  // A file that cannot be used is reported, and its failure cached until the file changes.
  _wyczysc_pamiec();
  util::write_atomic(dir.path() / "zly.jpg", "to nie obraz");
  Okladka bad;
  bad.tyl = (dir.path() / "zly.jpg").string();
  // An unreadable picture keeps its slot in the result, with no prepared file and with remarks
  // that explain why, so callers must check plik before using it.
  auto g = _przygotuj(bad, uklad_okladki(bad), kat, true);
  ASSERT_EQ(slot_names(g), std::vector<std::string>{"tyl"});
  EXPECT_FALSE(g[0].second.graf.plik.has_value());
  EXPECT_FALSE(g[0].second.graf.uwagi.empty());
  EXPECT_EQ(_rozmiar_pamieci(), 1u);
  // A missing file is never cached.
  bad.tyl = (dir.path() / "nie-ma.jpg").string();
  _przygotuj(bad, uklad_okladki(bad), kat, true);
  EXPECT_EQ(_rozmiar_pamieci(), 1u);
  _wyczysc_pamiec();
}

// Checks the whole preview result: the rendered page, the layout and spine it was made from, the
// barcode's place, and for each picture its field, placement and thumbnail. The layout is
// recomputed here from the same settings and must match.
TEST(OkladkaSklad, Preview) {
  util::TempDir dir("okladka-podglad");
  _wyczysc_pamiec();
  Okladka o;
  o.przod = picture(dir.path(), "p.jpg", 1800, 2500, 200).string();
  o.tyl = picture(dir.path(), "t.jpg", 900, 2500, 40).string();  // wrong proportions for the back
  o.isbn = "9788301000004";
  const fs::path kat = dir.path() / "podglad";
  const ojson r = podglad(o, kat);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"png", "uklad", "grzbiet", "kod_mm", "kod_poz", "kod_mozliwy",
                                               "kontrola", "grafiki"}));
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(util::starts_with(r["png"].get<std::string>(), prefix));
  EXPECT_EQ(png_width(util::z_base64(r["png"].get<std::string>().substr(prefix.size()))), PODGLAD_SZER_PX);
  const Uklad u = uklad_okladki(o);
  EXPECT_EQ(r["uklad"], u.as_dict());
  EXPECT_EQ(r["grzbiet"], grzbiet(o));
  EXPECT_EQ(r["kod_mm"], ojson::array({37.29, 29.2}));
  auto [x, y] = pozycja_kodu(o, u);
  EXPECT_EQ(r["kod_poz"], ojson::array({x, y}));
  EXPECT_EQ(r["kod_mozliwy"], true);
  EXPECT_FALSE(r["kontrola"].empty());
  ASSERT_EQ(keys(r["grafiki"]), (std::vector<std::string>{"tyl", "przod"}));
  const ojson& front = r["grafiki"]["przod"];
  // 1800 × 2500 is the front with bleed on all four sides: placed over the front's trim, its
  // spine-side bleed beyond the field.
  EXPECT_EQ(keys(front), (std::vector<std::string>{"pole", "obraz", "proporcje", "kadr", "miniatura", "pole_obrazu"}));
  // The front's own field is 148 mm wide because it stops at the spine. A picture drawn with bleed
  // all round covers 145 + 6 = 151 by 211 mm, so its area starts 3 mm left of the front's trim.
  // The back's 900 × 2500 picture does not have those proportions and gets no such area.
  EXPECT_EQ(front["pole_obrazu"], Prost(u.przod.x() - 3, u.spad.y(), u.przod.w() + 6, u.spad.h()).as_dict());
  EXPECT_FALSE(r["grafiki"]["tyl"].contains("pole_obrazu"));
  // Index 1 is the front, since the back comes first in the field list.
  EXPECT_EQ(front["pole"], _pola(o, u)[1].second.as_dict());
  EXPECT_EQ(front["proporcje"], 0.72);
  EXPECT_EQ(front["kadr"], ojson::parse(R"({"skala": 1.0, "dx": 0.0, "dy": 0.0})"));
  EXPECT_TRUE(util::starts_with(front["miniatura"].get<std::string>(), "data:image/jpeg;base64,/9j/"));
  // The whole picture covers the field, placed on the page.
  EXPECT_LE(front["obraz"]["x"].get<double>(), front["pole"]["x"].get<double>());
  EXPECT_GE(front["obraz"]["w"].get<double>(), front["pole"]["w"].get<double>() - 0.001);
  // The preview keeps only its own files: the source and the prepared pictures.
  EXPECT_EQ(entries(kat), (std::vector<std::string>{"grafiki", "okladka.typ"}));
  _wyczysc_pamiec();
}

// Covers saving in three cases: a raster spread, a vector PDF with a spot colour, and a compiler
// failure over an existing file.
TEST(OkladkaSklad, SaveWithArtworkAndItsFailures) {
  util::TempDir dir("okladka-zapis");
  Okladka o;
  // The computed 15.7 mm spine makes the spread with bleed 311.7 × 211 mm, which at 300 dpi is
  // 3682 × 2492 px, so the picture fits the field at print resolution.
  o.rozkladowka = picture(dir.path(), "r.jpg", 3682, 2492, 90).string();
  o.przod = picture(dir.path(), "p.jpg", 100, 100).string();  // ignored beside a spread picture
  o.tytul = "Las";
  const fs::path target = dir.path() / "gotowe" / "okladka.pdf";
  const ojson r = zapisz(o, target);
  EXPECT_EQ(r["plik"], target.string());
  EXPECT_EQ(r["odrzuci"], false) << r.dump(2);
  // The target folder did not exist before the call, so the save has to create it, and the
  // finished PDF must be the only thing left in it.
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"okladka.pdf"});
  test_support::expect_pdfx3(target, uklad_okladki(o), "Las — okładka");

  // A spot-colour PDF kept as vector: the finished file keeps the spot colour, and the save, the
  // preview and the print check all give the same warning naming it.
  const fs::path spot = test_support::typeset(dir.path(), "spot",
                                              "#set page(width: 311.7mm, height: 211mm, margin: 0pt)\n"
                                              "#rect(width: 100%, height: 100%, fill: cmyk(0%, 0%, 0%, 30%))\n");
  {
    // Typst writes no Separation: add one by hand to the page's colour spaces and content.
    QPDF q;
    q.processFile(spot.c_str());
    auto page = QPDFPageDocumentHelper(q).getAllPages()[0];
    auto res = page.getObjectHandle().getKey("/Resources");
    auto cs = QPDFObjectHandle::parse(
        "<< /Z [/Separation /Zloto /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.2 0.8 0.1] /N 1 "
        ">>] >>");
    res.replaceKey("/ColorSpace", cs);
    // The false argument appends the stream after the existing content, so the spot-colour
    // rectangle is painted on top of the grey one. Defining the colour space alone would leave the
    // ink unused on the page.
    page.addPageContents(QPDFObjectHandle::newStream(&q, "/Z cs 1 scn 10 10 100 100 re f\n"), false);
    const std::string out = (dir.path() / "zloto.pdf").string();  // the writer keeps the pointer
    QPDFWriter w(q, out.c_str());
    w.write();
  }
  Okladka s;
  s.rozkladowka = (dir.path() / "zloto.pdf").string();
  const ojson sr = zapisz(s, dir.path() / "zloto-okladka.pdf");
  const std::string zloto =
      "Kolor dodatkowy „Zloto” zostaje w pliku jako osobna farba — zapytaj drukarnię, czy wydrukuje go osobną farbą, "
      "czy zamieni na CMYK.";
  // Matches the level and the full text, so any difference in wording between the save's and the
  // preview's warning fails the test.
  auto ma_uwage = [&](const ojson& kontrola) {
    for (const auto& r : kontrola)
      if (r["poziom"] == "uwaga" && r["tekst"] == zloto) return true;
    return false;
  };
  EXPECT_TRUE(ma_uwage(sr["kontrola"])) << sr["kontrola"].dump(2);
  for (const auto& r : sr["kontrola"]) EXPECT_NE(r["poziom"], "blad") << r.dump();
  EXPECT_EQ(sr["odrzuci"], false);
  ASSERT_TRUE(fs::exists(dir.path() / "zloto-okladka.pdf"));
  const ojson pg = podglad(s, dir.path() / "podglad-zloto");
  EXPECT_TRUE(ma_uwage(pg["kontrola"])) << pg["kontrola"].dump(2);
  // The print check reads only the finished PDF, so finding the same warning there shows that the
  // ink itself reached the file.
  const ojson druk = core::preflight(dir.path() / "zloto-okladka.pdf");
  EXPECT_NE(std::find(druk["ostrzeżenia"].begin(), druk["ostrzeżenia"].end(), ojson(zloto)),
            druk["ostrzeżenia"].end())
      << druk.dump(2);

  // A save that fails in the compiler leaves the earlier file and no work folder.
  util::write_atomic(dir.path() / "stary.pdf", "stary");
  // Starts from the default setup and changes only the script path, so that a path with nothing
  // behind it is the one reason for the failure.
  core::export_::WorkerSetup broken = core::export_::default_worker_setup();
  broken.script = dir.path() / "nie-ma-workera.js";
  core::export_::set_worker_setup(broken);
  EXPECT_ANY_THROW(zapisz(Okladka{}, dir.path() / "stary.pdf"));
  // Must run even when the save did not throw; EXPECT_ANY_THROW records a failure and carries on,
  // so the default setup comes back either way.
  core::export_::set_worker_setup(std::nullopt);
  EXPECT_EQ(util::read_file(dir.path() / "stary.pdf"), "stary");
  for (const auto& e : entries(dir.path())) EXPECT_FALSE(util::starts_with(e, ".tarvo-okladka-")) << e;
}

// Checks the template's Typst source as text, without compiling it. The spine result is computed
// once and given to both the layout and the source, so the drawing and its labels use the same
// width.
TEST(OkladkaSzablon, SummaryLinesAndLabels) {
  Okladka o;
  o.grzbiet_drukarni = 18.2;
  ojson gz = grzbiet(o);
  std::string src = _zrodlo_szablonu(o, uklad_okladki(o, gz), gz);
  // The page is the bleed box plus a 6 mm band on each side: 314.2 + 12 = 326.2 and 211 + 12 =
  // 223.
  EXPECT_TRUE(util::starts_with(src,
                                "#set page(width: 326.200mm, height: 223.000mm, margin: 0pt, fill: none)\n"
                                "#set text(lang: \"pl\")\n"));
  for (const char* want :
       {"*Okładka* \\ format 145 × 205 mm · 300 stron \\ Offsetowy 80 g, oprawa miękka klejona (broszura) \\ "
        "grzbiet *18,2 mm* (wg drukarni) \\ rozkładówka netto 308,2 × 205 mm \\ ze spadem 3 mm: "
        "*314,2 × 211 mm* \\ = *3711 × 2492 px* przy 300 dpi]",
        "#text(size: 13pt)[TYŁ] \\ 145 × 205 mm #v(6mm)", "[grzbiet 18,2 mm]",
        "czerwona — spad: grafika musi do niej dochodzić \\ czarna — linia cięcia"})
    EXPECT_NE(src.find(want), std::string::npos) << want;
  EXPECT_EQ(_px_300dpi(314.2), 3711);
  EXPECT_EQ(_px_300dpi(211), 2492);
  // Lengths get at most one decimal, with a comma and no trailing zero. The tie 18.25 goes down to
  // 18,2, and a tiny negative keeps its sign as -0.
  for (auto [v, t] : std::vector<std::pair<double, const char*>>{
           {145.0, "145"}, {308.2, "308,2"}, {18.25, "18,2"}, {0.04, "0"}, {-0.04, "-0"}})
    EXPECT_EQ(_mm_szablonu(v), t);

  // The spine label from 4 mm; a hard cover's six folds; a known material; the title escaped.
  o.grzbiet_drukarni = 3.9;
  gz = grzbiet(o);
  EXPECT_EQ(_zrodlo_szablonu(o, uklad_okladki(o, gz), gz).find("[grzbiet "), std::string::npos);
  o.grzbiet_drukarni = 4.0;
  gz = grzbiet(o);
  EXPECT_NE(_zrodlo_szablonu(o, uklad_okladki(o, gz), gz).find("[grzbiet 4 mm]"), std::string::npos);
  o = Okladka{};
  o.oprawa = "twarda";
  o.material = "okleina-plotno";
  o.tytul = "#Las_*";
  gz = grzbiet(o);
  src = _zrodlo_szablonu(o, uklad_okladki(o, gz), gz);
  // Counts fold lines by their stroke colour; the search resumes one character after each hit, so
  // every line is counted once.
  std::size_t folds = 0;
  for (auto at = src.find("paint: cmyk(100%, 50%, 0%, 0%)"); at != std::string::npos;
       at = src.find("paint: cmyk(100%, 50%", at + 1))
    ++folds;
  EXPECT_EQ(folds, 6u);
  // Its turn-ins: a line over the boards' top and bottom edges, with a legend row.
  const Uklad twarda = uklad_okladki(o, gz);
  // Both lines span the full width of the bleed box, one at the top edge of the back board and one
  // at its bottom edge. Positions are compared as text with three decimals, the form the source
  // writes them in.
  for (double y : {twarda.tyl.y(), twarda.tyl.y() + twarda.tyl.h()})
    EXPECT_NE(src.find("dy: " + util::format_fixed(y, 3) + "mm, line(length: " + util::format_fixed(twarda.spad.w(), 3) +
                       "mm, stroke: (paint: cmyk(0%, 100%, 0%, 0%)"),
              std::string::npos)
        << y;
  EXPECT_NE(src.find("purpurowa kropkowana — zawinięcie na tekturę (góra i dół)"), std::string::npos);
  EXPECT_EQ(src.find("skrzydełko"), std::string::npos);
  // The outer asterisks are Typst's bold markup; the title's own #, _ and * must be escaped, or
  // they would be read as markup.
  EXPECT_NE(src.find("*\\#Las\\_\\** \\ "), std::string::npos);
  EXPECT_NE(src.find(", oprawa twarda, blok klejony, grzbiet prosty, Okleina: płótno introligatorskie \\ "),
            std::string::npos);
  // An unknown material is left out without an error: the binding's description is followed
  // directly by the spine line.
  o.material = "nieznany";
  src = _zrodlo_szablonu(o, uklad_okladki(o, gz), gz);
  EXPECT_NE(src.find(", oprawa twarda, blok klejony, grzbiet prosty \\ grzbiet *"), std::string::npos);
  o = Okladka{};
  o.skrzydelko = 90;
  gz = grzbiet(o);
  EXPECT_EQ(_zrodlo_szablonu(o, uklad_okladki(o, gz), gz).find("cmyk(0%, 100%, 0%, 0%)"), std::string::npos);
  EXPECT_NE(_zrodlo_szablonu(o, uklad_okladki(o, gz), gz).find("[skrzydełko \\ 90 mm]"), std::string::npos);
}

TEST(OkladkaSzablon, WritesPdfAndPng) {
  util::TempDir dir("okladka-szablon");
  Okladka o;
  o.grzbiet_drukarni = 18.2;
  const fs::path target = dir.path() / "nowy" / "szablon.pdf";
  const ojson r = szablon(o, target);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"pdf", "png", "px_300dpi", "grzbiet_mm"}));
  EXPECT_EQ(r["pdf"], target.string());
  EXPECT_EQ(r["png"], (dir.path() / "nowy" / "szablon.png").string());
  // These are the pixels the artwork needs at 300 dpi, bleed included. They are not the size of
  // the template PNG, which is drawn at 150 ppi and includes the outer band.
  EXPECT_EQ(r["px_300dpi"], ojson::array({3711, 2492}));
  EXPECT_EQ(r["grzbiet_mm"], 18.2);
  EXPECT_EQ(entries(target.parent_path()), (std::vector<std::string>{"szablon.pdf", "szablon.png"}));
  EXPECT_EQ(util::read_file(target).substr(0, 5), "%PDF-");
  // 326.2 mm at 150 ppi; the marks band outside the bleed box stays transparent.
  const std::string png = util::read_file(dir.path() / "nowy" / "szablon.png");
  // The exact value is about 1926.4, so the tolerance of one pixel allows rounding either way.
  EXPECT_NEAR(png_width(png), 326.2 / 25.4 * 150, 1.0);
  auto img = util::image::Image::decode(png);
  ASSERT_EQ(img.bands(), 4);
  // The outer band is 6 mm, about 35 px at 150 ppi, so pixel 2, 2 lies in it, while 100, 100 is
  // some 17 mm in and past the bleed edge. Index 3 is the alpha band, hence the check for four
  // bands first.
  EXPECT_EQ(img.vips().getpoint(2, 2)[3], 0);
  EXPECT_EQ(img.vips().getpoint(100, 100)[3], 255);  // inside the bleed box: grey fill
  {
    QPDF q;
    q.processFile(target.c_str());
    EXPECT_FALSE(q.getRoot().hasKey("/OutputIntents"));  // a drawing, not a print file
  }

  // Without a suffix the PNG name gets one; a target called .png keeps its PDF beside the picture.
  EXPECT_EQ(szablon(o, dir.path() / "bez")["png"], (dir.path() / "bez.png").string());
  const ojson p = szablon(o, dir.path() / "obraz.png");
  EXPECT_EQ(p["png"], (dir.path() / "obraz.png.png").string());
  EXPECT_EQ(util::read_file(dir.path() / "obraz.png").substr(0, 5), "%PDF-");
  EXPECT_EQ(util::read_file(dir.path() / "obraz.png.png").substr(1, 3), "PNG");
}

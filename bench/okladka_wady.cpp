// Hostile and mixed cover artwork through `tarvo okladka`, `tarvo dodruku` and `tarvo kontrola`, each
// run as the user runs it (a new process). Per file and command: wall time, peak memory, the
// verdict, and for written files what `pdffonts` says and the largest ΔE76 of any RGB form of the
// colour page against Little CMS's sRGB → FOGRA39 conversion. Targets: every run under 10 s and
// 500 MB, every font embedded, ΔE76 ≤ 3.
//
// The artwork: the shared fault files (TARVO_FAULTS, else ../shared/faults/okladka beside the
// source tree, else /work/shared/faults/okladka) and files made here the same way at other sizes
// and depths: forms drawing forms 10⁸ and 10⁹ times, a page within every count but slow to draw,
// CMYK pages of 7,200 pt, a 10⁹-pixel CMYK picture, a page of every RGB form (at two sizes and
// inside nested forms) and a word processor's four-colour black text.
#include <lcms2.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "../tests/support/delta_e.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/pdf.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace tarvo;

namespace {

// ---- Running a command -----------------------------------------------------------------------

struct Bieg {
  double s = 0;
  long mb = 0;
  int kod = -1;
  std::string wyjscie;
};

Bieg uruchom(const std::vector<std::string>& argv, const fs::path& katalog) {
  const fs::path out = katalog / "stdout.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  Bieg b;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ) != 0) return b;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  b.s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  b.mb = ru.ru_maxrss / 1024;
  b.kod = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  b.wyjscie = util::read_file(out);
  return b;
}

// "all embedded", "no fonts", or the fonts left out.
std::string pdffonts(const fs::path& pdf, const fs::path& katalog) {
  const Bieg b = uruchom({"/usr/bin/pdffonts", pdf.string()}, katalog);
  if (b.kod != 0) return "pdffonts failed";
  std::vector<std::string> brak;
  int fonty = 0;
  std::size_t p = 0, linia = 0;
  while (p < b.wyjscie.size()) {
    std::size_t e = b.wyjscie.find('\n', p);
    if (e == std::string::npos) e = b.wyjscie.size();
    const std::string l = b.wyjscie.substr(p, e - p);
    p = e + 1;
    if (++linia <= 2 || l.size() < 60) continue;
    ++fonty;
    // name, type (one or two words), encoding, emb, sub, uni, object ID
    std::vector<std::string> w;
    for (std::size_t i = 0; i < l.size();) {
      while (i < l.size() && l[i] == ' ') ++i;
      std::size_t j = l.find(' ', i);
      if (j == std::string::npos) j = l.size();
      if (j > i) w.push_back(l.substr(i, j - i));
      i = j;
    }
    if (w.size() >= 7 && w[w.size() - 5] != "yes") brak.push_back(w[0]);
  }
  if (fonty == 0) return "no fonts";
  if (brak.empty()) return "all embedded";
  std::string s = "NOT embedded:";
  for (const auto& n : brak) s += " " + n;
  return s;
}

// ---- Colour ----------------------------------------------------------------------------------

fs::path profil() { return fs::path(TARVO_BUILD_DIR) / "zasoby" / "icc" / "FOGRA39L_coated.icc"; }

struct Kolory {
  cmsHTRANSFORM do_cmyk = nullptr, do_lab = nullptr;
  Kolory() {
    cmsHPROFILE f = cmsOpenProfileFromFile(profil().c_str(), "r");
    cmsHPROFILE s = cmsCreate_sRGBProfile();
    cmsHPROFILE l = cmsCreateLab4Profile(nullptr);
    do_cmyk = cmsCreateTransform(s, TYPE_RGB_8, f, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    do_lab = cmsCreateTransform(f, TYPE_CMYK_8, l, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(f);
    cmsCloseProfile(s);
    cmsCloseProfile(l);
  }
  std::array<double, 3> lab(const std::uint8_t* cmyk) const {
    cmsCIELab v{};
    cmsDoTransform(do_lab, cmyk, &v, 1);
    return {v.L, v.a, v.b};
  }
  std::array<double, 3> wzor(double r, double g, double b) const {
    std::uint8_t in[3] = {std::uint8_t(std::lround(r * 255)), std::uint8_t(std::lround(g * 255)),
                          std::uint8_t(std::lround(b * 255))};
    std::uint8_t out[4];
    cmsDoTransform(do_cmyk, in, out, 1);
    return lab(out);
  }
};

// One RGB form of the colour page and the sRGB colour it paints its patch in.
struct Forma {
  std::string co;
  double r, g, b;
};

const std::vector<Forma> FORMY = {
    {"rg", 0.2, 0.4, 0.8},
    {"DeviceRGB cs/scn", 0.0, 1.0, 1.0},
    {"ICCBased sRGB cs/scn", 0.1333, 0.5451, 0.1333},
    {"axial shading, exponential function", 0.5, 0.0, 0.5},
    {"coloured tiling pattern", 0.0, 0.6, 0.2},
    {"uncoloured pattern over RGB", 1.0, 0.6, 0.0},
    {"16-bit RGB image", 0.5451, 0.2706, 0.0745},
    {"Indexed image over RGB", 0.8784, 0.6745, 0.5490},
    {"mesh shading without function", 0.9, 0.8, 0.1},
    {"function shading of 2 inputs", 0.3, 0.7, 0.9},
    {"axial shading, PostScript function", 0.9, 0.2, 0.4},
};

// Per form, the smallest ΔE76 of any pixel of the page's CMYK render to the form's expected colour
// (the patches are large and their colours far apart, so the nearest pixel lies in its patch).
std::vector<double> delta_e_form(const fs::path& pdf, const Kolory& k) {
  util::pdf::Document doc = util::pdf::Document::open(pdf);
  util::pdf::RenderOptions o;
  o.cmyk = true;
  o.scale = 30.0 / 72;
  const util::pdf::Pixmap px = doc.render(0, o);
  std::map<std::uint32_t, std::array<double, 3>> laby;
  for (std::size_t i = 0; i + 3 < px.samples.size(); i += 4) {
    std::uint32_t key;
    std::memcpy(&key, &px.samples[i], 4);
    if (!laby.count(key)) laby.emplace(key, k.lab(&px.samples[i]));
  }
  std::vector<double> out;
  for (const Forma& f : FORMY) {
    const auto w = k.wzor(f.r, f.g, f.b);
    double best = 1e9;
    for (const auto& [key, l] : laby) best = std::min(best, test_support::delta_e76(w, l));
    out.push_back(best);
  }
  return out;
}

// ---- Making artwork --------------------------------------------------------------------------

struct Pdf {
  QPDF q;
  Pdf() { q.emptyPDF(); }
  QPDFObjectHandle p(const std::string& s) { return QPDFObjectHandle::parse(&q, s); }
  QPDFObjectHandle strumien(const std::string& dict, const std::string& data) {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&q, data);
    QPDFObjectHandle d = p(dict);
    for (const auto& key : d.getKeys()) s.getDict().replaceKey(key, d.getKey(key));
    return s;
  }
  void strona(double w, double h, const std::string& tresc, QPDFObjectHandle zasoby) {
    QPDFObjectHandle s = p("<< /Type /Page >>");
    s.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
    s.replaceKey("/Resources", zasoby);
    s.replaceKey("/Contents", strumien("<< >>", tresc));
    q.addPage(q.makeIndirectObject(s), false);
  }
  void zapisz(const fs::path& cel) {
    QPDFWriter w(q, cel.c_str());
    w.setCompressStreams(true);
    w.write();
  }
};

std::string bajty_srgb() {
  cmsHPROFILE s = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(s, nullptr, &n);
  std::string b(n, '\0');
  cmsSaveProfileToMem(s, b.data(), &n);
  cmsCloseProfile(s);
  return b;
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4f", v);
  return b;
}
std::string rgb(const Forma& f) { return num(f.r) + " " + num(f.g) + " " + num(f.b); }
char b8(double v) { return static_cast<char>(std::lround(v * 255)); }

// Every form of FORMY in a patch of a 3 × 4 grid over a w × h page, the last patch CMYK black;
// `glebia` forms deep (0: on the page itself).
void strona_kolorow(const fs::path& cel, double w, double h, int glebia) {
  Pdf d;
  const double pw = w / 3, ph = h / 4;
  std::string t;
  auto lata = [&](int i) {
    const double x = (i % 3) * pw, y = h - (i / 3 + 1) * ph;
    return std::make_pair(x, y);
  };
  auto prost = [&](int i) {
    auto [x, y] = lata(i);
    return num(x) + " " + num(y) + " " + num(pw) + " " + num(ph) + " re ";
  };
  auto cm = [&](int i) {
    auto [x, y] = lata(i);
    return num(pw) + " 0 0 " + num(ph) + " " + num(x) + " " + num(y) + " cm ";
  };
  t += rgb(FORMY[0]) + " rg " + prost(0) + "f\n";
  t += "/DeviceRGB cs " + rgb(FORMY[1]) + " scn " + prost(1) + "f\n";
  t += "/CS0 cs " + rgb(FORMY[2]) + " scn " + prost(2) + "f\n";
  t += "q " + prost(3) + "W n " + cm(3) + "/Sh0 sh Q\n";
  t += "/Pattern cs /P0 scn " + prost(4) + "f\n";
  t += "/CSP cs " + rgb(FORMY[5]) + " /P1 scn " + prost(5) + "f\n";
  t += "q " + cm(6) + "/Im16 Do Q\n";
  t += "q " + cm(7) + "/ImIdx Do Q\n";
  t += "q " + prost(8) + "W n " + cm(8) + "/Sh1 sh Q\n";
  t += "q " + prost(9) + "W n " + cm(9) + "/Sh2 sh Q\n";
  t += "q " + prost(10) + "W n " + cm(10) + "/Sh3 sh Q\n";
  t += "0 0 0 1 k " + prost(11) + "f\n";

  std::string img16;
  for (double v : {FORMY[6].r, FORMY[6].g, FORMY[6].b}) {
    const long x = std::lround(v * 65535);
    img16 += static_cast<char>(x >> 8);
    img16 += static_cast<char>(x & 0xff);
  }
  std::string paleta = std::string(3, '\0') + b8(FORMY[7].r) + b8(FORMY[7].g) + b8(FORMY[7].b);
  QPDFObjectHandle idx = d.p("[/Indexed /DeviceRGB 1 ()]");
  idx.setArrayItem(3, QPDFObjectHandle::newString(paleta));
  QPDFObjectHandle im_idx =
      d.strumien("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 >>", std::string(1, '\1'));
  im_idx.getDict().replaceKey("/ColorSpace", idx);
  // A free-form mesh of two triangles over the unit square, every vertex in one colour.
  std::string mesh;
  auto vert = [&](int x, int y) {
    mesh += '\0';
    mesh += static_cast<char>(x * 255);
    mesh += static_cast<char>(y * 255);
    mesh += b8(FORMY[8].r);
    mesh += b8(FORMY[8].g);
    mesh += b8(FORMY[8].b);
  };
  vert(0, 0), vert(1, 0), vert(0, 1), vert(1, 0), vert(1, 1), vert(0, 1);
  // A 2 × 2 sampled function of two inputs, one colour everywhere.
  std::string probki;
  for (int i = 0; i < 4; ++i) probki += std::string{b8(FORMY[9].r), b8(FORMY[9].g), b8(FORMY[9].b)};
  QPDFObjectHandle fun2 = d.strumien(
      "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8 >>", probki);
  QPDFObjectHandle sh2 = d.p("<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] >>");
  sh2.replaceKey("/Function", fun2);
  QPDFObjectHandle ps = d.strumien("<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] >>",
                                   "{ pop " + rgb(FORMY[10]) + " }");
  QPDFObjectHandle sh3 = d.p("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Extend [true true] >>");
  sh3.replaceKey("/Function", ps);

  QPDFObjectHandle zasoby = d.p(
      "<< /ColorSpace << /CSP [/Pattern /DeviceRGB] >> /Shading << >> /Pattern << >> /XObject << >> >>");
  QPDFObjectHandle icc = d.strumien("<< /N 3 >>", bajty_srgb());
  QPDFObjectHandle cs0 = d.p("[/ICCBased]");
  cs0.appendItem(icc);
  zasoby.getKey("/ColorSpace").replaceKey("/CS0", cs0);
  zasoby.getKey("/Shading").replaceKey("/Sh0", d.p("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
                                                   "/Function << /FunctionType 2 /Domain [0 1] /C0 [" +
                                                   rgb(FORMY[3]) + "] /C1 [" + rgb(FORMY[3]) + "] /N 1 >> >>"));
  zasoby.getKey("/Shading")
      .replaceKey("/Sh1", d.strumien("<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                                     "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 1 0 1 0 1] >>",
                                     mesh));
  zasoby.getKey("/Shading").replaceKey("/Sh2", sh2);
  zasoby.getKey("/Shading").replaceKey("/Sh3", sh3);
  zasoby.getKey("/Pattern").replaceKey(
      "/P0", d.strumien("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                        "/Resources << >> >>",
                        rgb(FORMY[4]) + " rg 0 0 10 10 re f"));
  zasoby.getKey("/Pattern").replaceKey(
      "/P1", d.strumien("<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                        "/Resources << >> >>",
                        "0 0 10 10 re f"));
  zasoby.getKey("/XObject").replaceKey(
      "/Im16", d.strumien("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 16 "
                          "/ColorSpace /DeviceRGB >>",
                          img16));
  zasoby.getKey("/XObject").replaceKey("/ImIdx", im_idx);
  // Deeper: the same content inside forms that draw each other once.
  for (int i = 0; i < glebia; ++i) {
    QPDFObjectHandle f = d.strumien("<< /Type /XObject /Subtype /Form >>", t);
    f.getDict().replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
    f.getDict().replaceKey("/Resources", zasoby);
    zasoby = d.p("<< /XObject << >> >>");
    zasoby.getKey("/XObject").replaceKey("/F", f);
    t = "/F Do";
  }
  d.strona(w, h, t, zasoby);
  d.zapisz(cel);
}

// A page drawing `ostatnia` through `poziomy` forms, each drawing the next ten times (`krok`
// says how: "/F Do", or moved and scaled a little, as in the shared fault file).
void formy_po_dziesiec(const fs::path& cel, int poziomy, const std::string& ostatnia, double bok, bool krok) {
  Pdf d;
  QPDFObjectHandle f = d.strumien("<< /Type /XObject /Subtype /Form >>", ostatnia);
  for (int l = 0; l <= poziomy; ++l) {
    f.getDict().replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, bok, bok)));
    std::string c;
    for (int k = 0; k < 10; ++k)
      c += krok ? "q 0.9 0 0 0.9 " + std::to_string(3 * k) + " " + std::to_string(2 * k) + " cm /F Do Q\n" : "/F Do ";
    QPDFObjectHandle r = d.p("<< /XObject << >> >>");
    r.getKey("/XObject").replaceKey("/F", f);
    if (l == poziomy) {
      d.strona(bok, bok, "/F Do", r);
      break;
    }
    f = d.strumien("<< /Type /XObject /Subtype /Form >>", c);
    f.getDict().replaceKey("/Resources", r);
  }
  d.zapisz(cel);
}

// `poziomy` levels of forms drawn ten times, as in the shared fault file, the last form drawing
// `wypelnien` small CMYK fills (10^poziomy × wypelnien fills).
void bomba(const fs::path& cel, int poziomy, int wypelnien) {
  std::string t = "0.1 0.6 0.9 0 k\n";
  for (int i = 0; i < wypelnien; ++i) t += std::to_string(i % 400) + " " + std::to_string(i / 400) + " 0.5 0.5 re f\n";
  formy_po_dziesiec(cel, poziomy, t, 420, true);
}

// Forms drawing a form that fills the whole page `wypelnien` times: within every count, slow to draw.
void wolna(const fs::path& cel, int poziomy, int wypelnien, double bok = 600) {
  std::string t = "0.2 0.1 0 0.1 k\n";
  for (int i = 0; i < wypelnien; ++i) t += "0 0 " + num(bok) + " " + num(bok) + " re f\n";
  formy_po_dziesiec(cel, poziomy, t, bok, false);
}

// A CMYK page of `bok` pt with a 400 % area and CMYK text-free drawing all over it.
void cmyk_duza(const fs::path& cel, double bok) {
  Pdf d;
  d.strona(bok, bok,
           "0.1 0.5 0.9 0 k 0 0 " + num(bok) + " " + num(bok) + " re f 1 1 1 1 k 0 0 " + num(bok / 2) + " " +
               num(bok / 2) + " re f",
           d.p("<< >>"));
  d.zapisz(cel);
}

// A CMYK picture of w × h pixels whose data is a few bytes (a decoder would have to unpack it whole).
void obraz_cmyk(const fs::path& cel, long w, long h) {
  Pdf d;
  QPDFObjectHandle im = d.strumien("<< /Type /XObject /Subtype /Image /BitsPerComponent 8 /ColorSpace /DeviceCMYK >>",
                                   std::string(4096, '\x40'));
  im.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(w));
  im.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(h));
  QPDFObjectHandle r = d.p("<< /XObject << >> >>");
  r.getKey("/XObject").replaceKey("/Im", im);
  d.strona(420, 595, "q 420 0 0 595 0 0 cm /Im Do Q", r);
  d.zapisz(cel);
}

// A book page as a word processor exports it: text in 0.722 0.675 0.671 0.882 k, an embedded font.
void czern_worda(const fs::path& cel) {
  Pdf d;
  const fs::path ttf = fs::path(TARVO_SOURCE_DIR) / "zasoby" / "fonty" / "Libertinus Serif" / "LibertinusSerif_400Regular.ttf";
  const std::string program = util::read_file(ttf);
  QPDFObjectHandle ff = d.strumien("<< >>", program);
  ff.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(program.size())));
  std::string widths;
  for (int c = 32; c <= 126; ++c) widths += " 500";
  QPDFObjectHandle fd = d.q.makeIndirectObject(
      d.p("<< /Type /FontDescriptor /FontName /LibertinusSerif-Regular /Flags 32 /FontBBox [-200 -250 1100 900]"
          " /ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight 650 /StemV 80 >>"));
  fd.replaceKey("/FontFile2", ff);
  QPDFObjectHandle font = d.p("<< /Type /Font /Subtype /TrueType /BaseFont /LibertinusSerif-Regular /FirstChar 32 "
                              "/LastChar 126 /Encoding /WinAnsiEncoding /Widths [" + widths + " ] >>");
  font.replaceKey("/FontDescriptor", fd);
  QPDFObjectHandle r = d.p("<< /Font << >> >>");
  r.getKey("/Font").replaceKey("/F1", d.q.makeIndirectObject(font));
  std::string t;
  for (int i = 0; i < 30; ++i)
    t += "BT /F1 11 Tf 0.722 0.675 0.671 0.882 k 60 " + std::to_string(560 - 16 * i) + " Td (Tekst akapitu " +
         std::to_string(i) + ") Tj ET\n";
  d.strona(436.5, 612.3, t, r);
  d.zapisz(cel);
}

fs::path katalog_wad() {
  if (const char* e = std::getenv("TARVO_FAULTS")) return e;
  for (fs::path p : {fs::path(TARVO_SOURCE_DIR) / ".." / "shared" / "faults" / "okladka",
                     fs::path("/work/shared/faults/okladka")})
    if (fs::exists(p)) return p;
  return {};
}

}  // namespace

int main() {
  // BENCH_DE=file.pdf prints the ΔE76 of each RGB form of the colour page in that file and ends.
  if (const char* plik = std::getenv("BENCH_DE")) {
    Kolory kolory;
    for (double d : delta_e_form(plik, kolory)) std::printf(" %.1f", d);
    std::printf("\n");
    return 0;
  }
  util::TempDir dir("bench-wady");
  const std::string tarvo = std::string(TARVO_BUILD_DIR) + "/tarvo";
  std::vector<fs::path> pliki;
  if (fs::path w = katalog_wad(); !w.empty())
    for (const auto& e : fs::directory_iterator(w))
      if (e.path().extension() == ".pdf" || e.path().extension() == ".tif") pliki.push_back(e.path());
  std::sort(pliki.begin(), pliki.end());
  const fs::path own = dir.path() / "wlasne";
  fs::create_directories(own);
  auto dodaj = [&](const std::string& n, auto&& zrob) {
    pliki.push_back(own / n);
    zrob(own / n);
    // BENCH_KEEP=folder keeps a copy of the artwork made here.
    if (const char* k = std::getenv("BENCH_KEEP")) fs::copy_file(own / n, fs::path(k) / n, fs::copy_options::overwrite_existing);
  };
  // BENCH_ONLY=text runs only the files whose name holds it.
  const char* tylko = std::getenv("BENCH_ONLY");
  dodaj("formbomb_L6_1e8.pdf", [](const fs::path& p) { bomba(p, 6, 100); });
  dodaj("formbomb_L7_1e9.pdf", [](const fs::path& p) { bomba(p, 7, 100); });
  dodaj("formbomb_L8_1e10.pdf", [](const fs::path& p) { bomba(p, 8, 100); });
  dodaj("wolna_1e6_fills.pdf", [](const fs::path& p) { wolna(p, 3, 1000); });
  dodaj("cmyk_7200pt.pdf", [](const fs::path& p) { cmyk_duza(p, 7200); });
  dodaj("cmyk_14400pt_400.pdf", [](const fs::path& p) { cmyk_duza(p, 14400); });
  dodaj("img_1e9px_cmyk.pdf", [](const fs::path& p) { obraz_cmyk(p, 40000, 25000); });
  dodaj("kolory_420pt.pdf", [](const fs::path& p) { strona_kolorow(p, 420, 595, 0); });
  dodaj("kolory_4200pt.pdf", [](const fs::path& p) { strona_kolorow(p, 4200, 5950, 0); });
  dodaj("kolory_420pt_forms3.pdf", [](const fs::path& p) { strona_kolorow(p, 420, 595, 3); });
  dodaj("czern_worda.pdf", [](const fs::path& p) { czern_worda(p); });

  Kolory kolory;
  bool ok = true;
  std::printf("%-30s %-9s %7s %6s %-28s %-8s %s\n", "artwork", "command", "time s", "MB", "fonts", "maxΔE76",
              "verdict");
  for (const fs::path& f : pliki) {
    if (tylko && f.filename().string().find(tylko) == std::string::npos) continue;
    const bool kolorowa = f.filename().string().rfind("kolory_", 0) == 0;
    const fs::path wyn = dir.path() / "wyniki";
    fs::remove_all(wyn);
    fs::create_directories(wyn);
    struct Komenda {
      std::string nazwa;
      std::vector<std::string> argv;
      std::optional<fs::path> plik;
    };
    std::vector<Komenda> komendy = {
        {"okladka",
         {tarvo, "okladka", "--stron", "200", "--przod", f.string(), "--tyl", f.string(), "--wyjscie",
          (wyn / "okladka.pdf").string()},
         wyn / "okladka.pdf"},
    };
    if (f.extension() == ".pdf") {
      komendy.push_back({"dodruku", {tarvo, "dodruku", f.string(), "--wyjscie", (wyn / "druk.pdf").string(), "--spad", "0"},
                         wyn / "druk.pdf"});
      komendy.push_back({"kontrola", {tarvo, "kontrola", f.string()}, std::nullopt});
    }
    for (const Komenda& k : komendy) {
      const Bieg b = uruchom(k.argv, wyn);
      std::string werdykt;
      std::string fonty = "-", des = "-";
      try {
        const util::ojson j = util::ojson::parse(b.wyjscie);
        if (k.nazwa == "okladka") {
          werdykt = j.contains("plik") && !j["plik"].is_null() ? "written" : "not written";
          if (j.contains("odrzuci")) werdykt += j["odrzuci"].get<bool>() ? ", odrzuci" : "";
          if (j.contains("blad")) werdykt += ": " + j["blad"].get<std::string>().substr(0, 90);
          // The front's findings, the back's being the same artwork's.
          if (j.contains("kontrola"))
            for (const auto& u : j["kontrola"]) {
              const std::string t = u.value("tekst", "");
              if (t.rfind("Przód: ", 0) == 0 && u.value("poziom", "") != "info")
                werdykt += " | " + u.value("poziom", "") + " " + t.substr(0, 110);
            }
        } else if (k.nazwa == "dodruku") {
          werdykt = j.contains("plik") && !j["plik"].is_null() ? "written" : "not written";
          if (j.contains("gotowy")) werdykt += j["gotowy"].get<bool>() ? ", gotowy" : ", NOT gotowy";
          if (j.contains("błąd")) werdykt += ": " + j["błąd"].get<std::string>().substr(0, 90);
          if (j.contains("problemy"))
            for (const auto& p : j["problemy"]) werdykt += " | " + p.get<std::string>().substr(0, 60);
        } else {
          werdykt = j.value("gotowy", false) ? "gotowy" : "not gotowy";
          if (j.contains("problemy"))
            for (const auto& p : j["problemy"]) werdykt += " | " + p.get<std::string>().substr(0, 60);
        }
      } catch (const std::exception&) {
        werdykt = "exit " + std::to_string(b.kod) + ": " + b.wyjscie.substr(0, 90);
      }
      if (k.plik && fs::exists(*k.plik)) {
        fonty = pdffonts(*k.plik, wyn);
        if (fonty.rfind("NOT", 0) == 0) ok = false;
        if (kolorowa) {
          const std::vector<double> d = delta_e_form(*k.plik, kolory);
          const double mx = *std::max_element(d.begin(), d.end());
          char buf[16];
          std::snprintf(buf, sizeof buf, "%.1f", mx);
          des = buf;
          if (mx > 3) ok = false;
          werdykt += " | ΔE:";
          for (std::size_t i = 0; i < d.size(); ++i) {
            std::snprintf(buf, sizeof buf, " %.1f", d[i]);
            werdykt += buf;
          }
        }
      }
      if (b.s > 10 || b.mb > 500) ok = false;
      std::printf("%-30s %-9s %7.2f %6ld %-28s %-8s %s\n", f.filename().string().substr(0, 30).c_str(), k.nazwa.c_str(),
                  b.s, b.mb, fonty.c_str(), des.c_str(), werdykt.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("ΔE columns, in order:");
  for (const Forma& f : FORMY) std::printf(" %s;", f.co.c_str());
  std::printf("\ntargets (under 10 s and 500 MB, fonts embedded, ΔE76 ≤ 3): %s\n", ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}

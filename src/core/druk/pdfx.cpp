#include "core/druk/pdfx.hpp"
#include "core/druk/preflight.hpp"
#include "core/druk/pdfx_detail.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <mupdf/fitz.h>
// qpdf: smart pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDFExc.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "core/druk/kolory_stron.hpp"
#include "core/druk/otwarcie.hpp"
#include "core/druk/qpdf_plik.hpp"
#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/jednostki.hpp"
#include "util/number.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarvo::core {

// Writes `src` to `dst` with every ICC-based grey of its content (text, rules, fills) made
// DeviceGray, every RGB colour of equal components set by rg/RG in page and form content the
// same DeviceGray, and text in a CMYK black or grey of several inks in black ink alone (through
// the profile `icc`); pictures keep their colour spaces. False, and nothing written, when the file
// has no such colour or cannot be read.
static bool _grey_as_device_grey(const std::filesystem::path& src, const std::filesystem::path& dst,
                                 const std::filesystem::path& icc);

namespace {

namespace fs = std::filesystem;
using detail::Box;
using detail::box_array;
using detail::box_of;
using detail::open_pdf;
using util::ojson;
using util::PT_PER_MM;
using util::pt_to_mm;
using util::round_half_even;

// A temporary file beside a target, removed unless released.
class TempFile {
 public:
  explicit TempFile(fs::path p) : path_(std::move(p)) {}
  ~TempFile() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

fs::path folder_of(const fs::path& p) {
  fs::path dir = p.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// Writes the document beside `target` and renames it over the target only once it is complete.
void save_over(QPDF& pdf, const fs::path& target) {
  TempFile tmp(util::unique_sibling(folder_of(target), "pdf-", ".pdf"));
  {
    // The writer keeps the name it is given until it has written.
    const std::string name = tmp.path().string();
    try {
      QPDFWriter w(pdf, name.c_str());
      w.write();
    } catch (const QPDFSystemError& e) {
      // A full disk or a lost folder is told about the user's file, in the user's words.
      const int error = e.getErrno();
      throw util::FileError("Nie udało się zapisać pliku " + target.string() + ": " + util::describe_errno(error),
                            error, target);
    }
  }
  util::place_file(tmp.path(), target);
  tmp.release();
}

// Writes `bytes` and then `update` beside `target` and renames the file over it once complete.
void append_over(const std::string& bytes, const std::string& update, const fs::path& target) {
  TempFile tmp(util::create_unique_sibling(folder_of(target), "pdf-", ".pdf"));
  std::FILE* f = std::fopen(tmp.path().c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() &&
            std::fwrite(update.data(), 1, update.size(), f) == update.size();
  int e = ok ? 0 : errno;
  if (f && std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    if (e == 0) e = EIO;
    throw util::FileError("Nie udało się zapisać pliku " + target.string() + ": " + util::describe_errno(e), e, target);
  }
  util::place_file(tmp.path(), target);
  tmp.release();
}

// Ghostscript's failure to write `out` told in the user's words: a disk with less room left than
// the source takes is full; otherwise Ghostscript's own last words (`said`), or that the file it
// left is incomplete.
std::string unfinished_output(const fs::path& out, const fs::path& dir, const fs::path& src, const std::string& said) {
  struct statvfs st {};
  std::error_code ec;
  const auto need = fs::file_size(src, ec);
  if (::statvfs(dir.c_str(), &st) == 0 && !ec &&
      static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < static_cast<unsigned long long>(need))
    return "Nie udało się zapisać pliku " + out.string() + ": " + util::describe_errno(ENOSPC);
  return said.empty() ? "Ghostscript nie zapisał całego pliku " + out.string() + "." : said;
}

std::string bleed_message(double bleed_mm) {
  return "Spad " + util::format_float_pl(bleed_mm) + " mm większy niż strona.";
}

// A bleed fits a page when it is not negative and leaves a trim box of positive size.
bool bleed_fits(const Box& mb, double b) {
  if (!std::isfinite(b) || b < 0) return false;
  return mb.x1 - b > mb.x0 + b && mb.y1 - b > mb.y0 + b;
}

ojson failed_conversion(const std::string& message) {
  ojson r = ojson::object();
  r["plik"] = nullptr;
  r[util::KLUCZ_BLEDU_PL] = message;
  return r;
}

// A PostScript literal string: backslash and parentheses escaped, bytes outside printable ASCII
// (line ends included) in octal, so the text stays one string on one line.
std::string ps_literal(std::string_view bytes) {
  std::string out = "(";
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '(' || c == ')') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += ')';
  return out;
}

// A text for the document information: ASCII as a literal string; anything else as UTF-16BE hex
// with a byte-order mark, which is how a PDF text string carries characters beyond PDFDocEncoding.
std::string ps_text(std::string_view utf8) {
  std::string text = util::fix_utf8(utf8);
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ps_literal(text);
  std::string out = "<FEFF";
  char buf[8];
  for (char32_t cp : util::to_u32(text)) {
    if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(0xD800 + (v >> 10)));
      out += buf;
      std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    } else {
      std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(cp));
    }
    out += buf;
  }
  out += '>';
  return out;
}

// Creates a file that did not exist before (never follows or replaces another file).
void write_new_file(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("Nie da się zapisać pliku " + path.string() + ": " + util::describe_errno(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      throw std::runtime_error("Nie da się zapisać pliku " + path.string() + ": " + util::describe_errno(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0)
    throw std::runtime_error("Nie da się zapisać pliku " + path.string() + ": " + util::describe_errno(errno));
}

// The last `n` code points of a program's output.
std::string tail(const std::string& text, std::size_t n) {
  std::string t = util::fix_utf8(text);
  std::size_t len = util::cp_length(t);
  return len <= n ? t : util::cp_substr(t, len - n);
}

// The document information a PDF/X-3 file must carry, added where Ghostscript left it out.
void complete_pdfx_info(const fs::path& path) {
  QPDF pdf;
  open_pdf(pdf, path);
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  bool changed = false;
  if (!info.isDictionary()) {
    info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
    changed = true;
  }
  std::string now = QUtil::qpdf_time_to_pdf_time(QUtil::get_current_qpdf_time());
  if (!info.getKey("/CreationDate").isString()) {
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(now));
    changed = true;
  }
  if (!info.getKey("/ModDate").isString()) {
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(now));
    changed = true;
  }
  if (!info.getKey("/GTS_PDFXVersion").isString()) {
    info.replaceKey("/GTS_PDFXVersion", QPDFObjectHandle::newString("PDF/X-3:2002"));
    changed = true;
  }
  QPDFObjectHandle trapped = info.getKey("/Trapped");
  if (!trapped.isName() || (trapped.getName() != "/True" && trapped.getName() != "/False")) {
    info.replaceKey("/Trapped", QPDFObjectHandle::newName("/False"));
    changed = true;
  }
  if (changed) save_over(pdf, path);
}

// Whether the bleed fits every page of `src`; a file qpdf cannot read is left to Ghostscript.
bool bleed_fits_source(const fs::path& src, double bleed_mm) {
  double b = bleed_mm * PT_PER_MM;
  if (!std::isfinite(b) || b < 0) return false;
  try {
    QPDF pdf;
    open_pdf(pdf, src);
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
      if (!bleed_fits(box_of(page.getMediaBox(), "MediaBox"), b)) return false;
  } catch (const std::exception&) {}
  return true;
}

}  // namespace

ojson set_boxes(const fs::path& pdf, double bleed_mm, const std::optional<fs::path>& out) {
  fs::path target = out && !out->empty() ? *out : pdf;
  double b = bleed_mm * PT_PER_MM;
  ojson answer = ojson::object();
  std::optional<Box> last_trim;
  {
    QPDF doc;
    open_pdf(doc, pdf);
    // The page dictionaries with their boxes are appended to the file as it is (an incremental
    // update, a fraction of a full rewrite); a file that does not allow it is rewritten whole.
    std::vector<detail::Dopisany> pages_out;
    const std::string bytes = util::read_file(pdf);
    bool appending = detail::classic_xref_offset(bytes).has_value();
    QPDFPageDocumentHelper pages(doc);
    // Boxes are written on the page itself; an inherited MediaBox would otherwise stay implicit.
    if (!appending) pages.pushInheritedAttributesToPage();
    for (auto& page : pages.getAllPages()) {
      Box mb = box_of(page.getMediaBox(), "MediaBox");
      if (!bleed_fits(mb, b)) {
        answer["ok"] = false;
        answer[util::KLUCZ_BLEDU_PL] = bleed_message(bleed_mm);
        return answer;
      }
      Box trim{mb.x0 + b, mb.y0 + b, mb.x1 - b, mb.y1 - b};
      QPDFObjectHandle dict = page.getObjectHandle();
      dict.replaceKey("/MediaBox", box_array(mb));
      dict.replaceKey("/TrimBox", box_array(trim));
      dict.replaceKey("/BleedBox", box_array(mb));
      dict.replaceKey("/CropBox", box_array(mb));
      if (!dict.isIndirect()) appending = false;
      if (appending) pages_out.push_back({dict.getObjectID(), dict.getGeneration(), dict.shallowCopy().unparse()});
      last_trim = trim;
    }
    std::optional<std::string> update = appending ? detail::dopisek(doc, bytes, pages_out) : std::nullopt;
    if (update) {
      // The whole new file is written beside the target and renamed: a killed run leaves the old
      // file or the new one, never half an update.
      append_over(bytes, *update, target);
    } else {
      if (appending) pages.pushInheritedAttributesToPage();
      save_over(doc, target);
    }
  }
  answer["ok"] = true;
  if (last_trim)
    answer["trimbox_mm"] = ojson::array({round_half_even(pt_to_mm(last_trim->x1 - last_trim->x0), 1),
                                         round_half_even(pt_to_mm(last_trim->y1 - last_trim->y0), 1)});
  answer["spad_mm"] = bleed_mm;
  return answer;
}

std::optional<fs::path> _icc() {
  if (auto own = profil_icc("FOGRA39L_coated.icc")) return own;
  for (std::string_view c : ICC_CANDIDATES) {
    std::error_code ec;
    if (fs::is_regular_file(fs::path(c), ec)) return fs::path(c);
  }
  return std::nullopt;
}

std::string _pdfx_definition(const fs::path& icc, const std::string& title, const std::string& condition) {
  // RegistryName of the FOGRA39 characterisation in the ICC's registry of printing conditions.
  const char* registry = "http://www.color.org";
  std::string cond = ps_text(condition);
  std::string s;
  s += "%!\n";
  s += "[ /Title " + ps_text(title) + " /GTS_PDFXVersion (PDF/X-3:2002) /Trapped /False /DOCINFO pdfmark\n";
  s += "[ /_objdef {icc_PDFX} /type /stream /OBJ pdfmark\n";
  s += "[ {icc_PDFX} <</N 4>> /PUT pdfmark\n";
  s += "[ {icc_PDFX} " + ps_literal(icc.generic_string()) + " (r) file /PUT pdfmark\n";
  s += "[ /_objdef {OutputIntent_PDFX} /type /dict /OBJ pdfmark\n";
  s += "[ {OutputIntent_PDFX} <<\n";
  s += "  /Type /OutputIntent /S /GTS_PDFX\n";
  s += "  /OutputCondition " + cond + "\n";
  s += "  /OutputConditionIdentifier " + cond + "\n";
  s += "  /RegistryName (" + std::string(registry) + ")\n";
  s += "  /DestOutputProfile {icc_PDFX}\n";
  s += ">> /PUT pdfmark\n";
  s += "[ {Catalog} <</OutputIntents [ {OutputIntent_PDFX} ]>> /PUT pdfmark\n";
  return s;
}

namespace {

bool icc_grey(QPDFObjectHandle space) {
  if (!space.isArray() || space.getArrayNItems() != 2) return false;
  QPDFObjectHandle kind = space.getArrayItem(0);
  QPDFObjectHandle profile = space.getArrayItem(1);
  if (!kind.isName() || kind.getName() != "/ICCBased" || !profile.isStream()) return false;
  QPDFObjectHandle n = profile.getDict().getKey("/N");
  return n.isInteger() && n.getIntValue() == 1;
}

// Resource dictionaries are the only ones whose /ColorSpace is itself a dictionary (an image's,
// a shading's or a group's names one space), so pictures keep their own colour. Only direct
// children are walked: every indirect object is visited on its own, so no resource dictionary is
// missed however deep the chain that leads to it (an outline's 9th entry, a structure element).
int grey_resources_to_device(QPDFObjectHandle obj, int depth) {
  if (depth > 64 || !obj.isInitialized()) return 0;
  int changed = 0;
  if (obj.isArray()) {
    for (int i = 0; i < obj.getArrayNItems(); ++i) {
      QPDFObjectHandle item = obj.getArrayItem(i);
      if (!item.isIndirect()) changed += grey_resources_to_device(item, depth + 1);
    }
    return changed;
  }
  QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
  if (!dict.isDictionary()) return 0;
  for (const std::string& key : dict.getKeys()) {
    QPDFObjectHandle value = dict.getKey(key);
    if (key == "/ColorSpace" && value.isDictionary()) {
      for (const std::string& name : value.getKeys())
        if (icc_grey(value.getKey(name))) {
          value.replaceKey(name, QPDFObjectHandle::newName("/DeviceGray"));
          ++changed;
        }
    }
    if (!value.isIndirect()) changed += grey_resources_to_device(value, depth + 1);
  }
  return changed;
}

// Sets an RGB colour whose three components are equal (black, greys) as the same grey: through the
// CMYK profile an RGB black comes out as four-colour black, a grey as four inks.
class NeutralRgbAsGrey : public QPDFObjectHandle::TokenFilter {
 public:
  void handleToken(QPDFTokenizer::Token const& token) override {
    using T = QPDFTokenizer;
    if (token.getType() == T::tt_integer || token.getType() == T::tt_real || token.getType() == T::tt_space) {
      pending_.push_back(token);
      return;
    }
    if (token.getType() == T::tt_word && (token.getValue() == "rg" || token.getValue() == "RG")) {
      std::vector<double> values;
      for (const auto& t : pending_)
        if (t.getType() != T::tt_space) values.push_back(std::strtod(t.getValue().c_str(), nullptr));
      if (values.size() == 3 && values[0] == values[1] && values[1] == values[2]) {
        std::string grey;
        for (const auto& t : pending_)
          if (t.getType() != T::tt_space) {
            grey = t.getValue();
            break;
          }
        write(grey + (token.getValue() == "rg" ? " g" : " G"));
        pending_.clear();
        ++changed;
        return;
      }
    }
    flush();
    writeToken(token);
  }
  void handleEOF() override { flush(); }
  int changed = 0;

 private:
  void flush() {
    for (const auto& t : pending_) writeToken(t);
    pending_.clear();
  }
  std::vector<QPDFTokenizer::Token> pending_;
};

// Pages and forms whose content sets a neutral RGB colour get the filter for the next write.
int neutral_rgb_to_grey(QPDF& pdf) {
  int changed = 0;
  auto count = [](auto&& run) {
    NeutralRgbAsGrey probe;
    Pl_Discard discard;
    run(probe, discard);
    return probe.changed;
  };
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    const int n = count([&](NeutralRgbAsGrey& f, Pl_Discard& d) { page.filterContents(&f, &d); });
    if (n == 0) continue;
    page.addContentTokenFilter(std::make_shared<NeutralRgbAsGrey>());
    changed += n;
  }
  for (QPDFObjectHandle obj : pdf.getAllObjects()) {
    if (!obj.isStream()) continue;
    QPDFObjectHandle subtype = obj.getDict().getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Form") continue;
    const int n = count([&](NeutralRgbAsGrey& f, Pl_Discard& d) { obj.filterAsContents(&f, &d); });
    if (n == 0) continue;
    obj.addTokenFilter(std::make_shared<NeutralRgbAsGrey>());
    changed += n;
  }
  return changed;
}

}  // namespace

bool _grey_as_device_grey(const fs::path& src, const fs::path& dst, const fs::path& icc) {
  QPDF pdf;
  try {
    open_pdf(pdf, src);
    int changed = 0;
    for (QPDFObjectHandle obj : pdf.getAllObjects()) changed += grey_resources_to_device(obj, 0);
    changed += neutral_rgb_to_grey(pdf);
    changed += _tekst_cmyk_w_czerni(pdf, icc);
    if (changed == 0) return false;
  } catch (const std::exception&) {
    // Ghostscript reads the file as it is and says what is wrong with it.
    return false;
  }
  // A failed write (a full disk) is no reason to print the colours as they were.
  const std::string name = dst.string();
  QPDFWriter w(pdf, name.c_str());
  w.write();
  return true;
}

ojson to_pdfx(const fs::path& src, const fs::path& out, const std::string& title, const std::string& condition,
              double bleed_mm, const PrzepisRgb& rgb) {
  // Only a file that opens as it is goes on: Ghostscript and qpdf would repair a damaged one into
  // a "PDF/X-3" with pages missing their text.
  if (OtwarciePdf zrodlo = sprawdz_otwarcie(src); !zrodlo.blad.empty()) return failed_conversion(zrodlo.blad);
  // Pages the printer's check would refuse for what they draw (forms drawing forms a billion times)
  // would cost Ghostscript minutes and gigabytes first; the same pages the check reads are walked.
  try {
    (void)kolory_stron(src, 20);
  } catch (const ZaDuzoTresci& e) {
    return failed_conversion(src.filename().string() + ": " + e.what());
  } catch (const std::exception&) {
    // Ghostscript reads the file as it is and says what is wrong with it.
  }
  // Absolute paths: nothing the user named can be taken for an option of Ghostscript.
  fs::path src_p = fs::absolute(src);
  fs::path out_p = fs::absolute(out);
  fs::path gs = util::find_program("gs");
  if (gs.empty()) return failed_conversion("Brak Ghostscriptu — bez niego nie da się zrobić PDF/X ani CMYK-a.");
  auto icc = _icc();
  if (!icc) return failed_conversion("Brak profilu ICC FOGRA39 — dołącz go do instalatora.");
  fs::path icc_p = fs::absolute(*icc);
  if (bleed_mm != 0 && !bleed_fits_source(src_p, bleed_mm)) return failed_conversion(bleed_message(bleed_mm));

  std::string doc_title = title.empty() ? src_p.stem().string() : title;
  fs::path dir = out_p.parent_path();
  // Every work file lies in one working folder beside the target (the same disk, so the finished
  // file is renamed into place): a signal removes it, and what a killed run left is swept here by
  // the next one.
  util::WorkFolder::sweep(dir);
  util::WorkFolder work(dir);
  const fs::path def = work.path() / "pdfx_def.ps";
  write_new_file(def, _pdfx_definition(icc_p, doc_title, condition));
  // Ghostscript writes in the working folder; the target is replaced only by a finished file, so a
  // source that is also the output is read whole before it is replaced.
  const fs::path written = work.path() / "pdfx.pdf";
  // Black and grey as ICC-based grey would go through the CMYK profile and come out as
  // four-colour black; as DeviceGray Ghostscript sets them in K alone. CMYK stays as it is, so
  // text in a four-colour black is set in K here.
  const fs::path grey = work.path() / "pdfx_szary.pdf";
  bool greyed = false;
  try {
    greyed = _grey_as_device_grey(src_p, grey, icc_p);
  } catch (const QPDFSystemError& e) {
    return failed_conversion("Nie udało się zapisać pliku " + out.string() + ": " + util::describe_errno(e.getErrno()));
  }
  fs::path input = greyed ? grey : src_p;
  // Neutral RGB is grey by now; the colours left go through the profile exactly where the caller
  // can do it, and what it cannot read Ghostscript converts as before.
  if (rgb) {
    const fs::path cmyk = work.path() / "pdfx_cmyk.pdf";
    try {
      if (rgb(input, cmyk)) input = cmyk;
    } catch (const QPDFSystemError& e) {
      return failed_conversion("Nie udało się zapisać pliku " + out.string() + ": " + util::describe_errno(e.getErrno()));
    } catch (const std::exception&) {
    }
  }

  std::vector<std::string> argv = {
      gs.string(),
      "-dPDFX",
      "-dBATCH",
      "-dNOPAUSE",
      "-dSAFER",
      "--permit-file-read=" + icc_p.string(),
      "-dNOOUTERSAVE",
      "-q",
      "-sDEVICE=pdfwrite",
      "-dPDFSETTINGS=/prepress",
      "-sColorConversionStrategy=CMYK",
      "-dProcessColorModel=/DeviceCMYK",
      "-dEmbedAllFonts=true",
      "-dSubsetFonts=true",
      "-dCompatibilityLevel=1.4",
      "-sICCPROFILE=" + icc_p.string(),
      // Ghostscript reads "%d" in an output name as a page number.
      "-sOutputFile=" + util::replace_all(written.string(), "%", "%%"),
      def.string(),
      input.string(),
  };
  util::RunOptions opts;
  opts.timeout = std::chrono::seconds(1800);
  util::RunResult run = util::run_process(argv, opts);
  if (run.timed_out) throw std::runtime_error("Ghostscript nie skończył konwersji w ciągu 1800 s.");
  std::error_code ec;
  if (run.exit_code != 0 || !run.started || !fs::exists(written, ec)) {
    std::string text = !run.err.empty() ? run.err : !run.out.empty() ? run.out : run.error;
    return failed_conversion(run.started ? unfinished_output(out, dir, src_p, tail(text, 400)) : tail(text, 400));
  }

  // Ghostscript ends with 0 even when the disk fills under it; what it left is then no PDF (or one
  // a reader would quietly repair), and the reader's complaint would name a work file in English.
  if (!sprawdz_otwarcie(written).blad.empty()) return failed_conversion(unfinished_output(out, dir, src_p, ""));
  try {
    util::making(work.path(), out, [&] { complete_pdfx_info(written); });
  } catch (const QPDFExc&) { return failed_conversion(unfinished_output(out, dir, src_p, "")); }
  ojson trimbox = nullptr;
  if (bleed_mm != 0) {
    ojson boxes = util::making(work.path(), out, [&] { return set_boxes(written, bleed_mm); });
    if (boxes.value("ok", false) && boxes.contains("trimbox_mm")) trimbox = boxes["trimbox_mm"];
  }
  util::place_file(written, out_p);

  ojson r = ojson::object();
  r["plik"] = out.string();
  r["standard"] = "PDF/X-3";
  r["profil"] = icc_p.filename().string();
  r["trimbox"] = trimbox;
  r["spad_mm"] = bleed_mm != 0 ? ojson(bleed_mm) : ojson(nullptr);
  r["rozmiar_kb"] = round_half_even(static_cast<double>(fs::file_size(out_p)) / 1024, 1);
  // The printer's check of what was written, as `kontrola` gives it: a file it rejects (text in a
  // four-colour black, a font not embedded) is said to be not ready here, and why.
  const ojson kontrola = preflight(out_p);
  r["gotowy"] = kontrola.value("gotowy", false);
  r["problemy"] = kontrola.value("problemy", ojson::array());
  // What the check only warns about (total ink over the paper's limit, a spot colour) is said too.
  r["ostrzeżenia"] = kontrola.value("ostrzeżenia", ojson::array());
  return r;
}

}  // namespace tarvo::core

#include "util/text.hpp"
#include "util/number.hpp"
#include "util/pdf.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <numeric>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

// MuPDF reports errors with setjmp/longjmp (fz_try). Inside a fz_try block only MuPDF calls and
// plain C values are used; C++ exceptions are thrown after the block has ended.

namespace tarvo::util::pdf {

namespace fs = std::filesystem;

namespace {

void quiet(void*, const char*) {}

fz_context* new_context() {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx) {
    // The library's own messages would go to standard error, which is not ours to write to.
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_set_warning_callback(ctx, quiet, nullptr);
  }
  return ctx;
}

std::string caught(fz_context* ctx) {
  const char* m = fz_caught_message(ctx);
  return m ? std::string(m) : std::string();
}

std::string with_reason(std::string message, const std::string& reason) {
  if (!reason.empty()) message += " (" + reason + ")";
  return message;
}

// White space as Python's str.isspace sees it, close enough for "a blank line".
bool blank_char(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Sets a cookie's abort flag once `seconds` have passed, unless stopped first; MuPDF's interpreter
// looks at the flag between operators, so a page of forms drawn a billion times ends there.
class Watchdog {
 public:
  Watchdog(fz_cookie* cookie, double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    thread_ = std::thread([this, cookie, limit] {
      std::unique_lock<std::mutex> lk(m_);
      if (!cv_.wait_for(lk, limit, [this] { return stopped_; })) {
        cookie->abort = 1;
        fired_ = true;
      }
    });
  }
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Whether the time ran out.
  bool stop() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lk(m_);
        stopped_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
    return fired_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool stopped_ = false, fired_ = false;
  std::thread thread_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Document::Impl {
  fz_context* ctx = nullptr;
  pdf_document* pdoc = nullptr;
  fs::path path;
  int pages = 0;
  bool repaired = false;
  // The font names as the PDF gives them (MuPDF's own names lose the subset prefix). The fonts are
  // kept alive so that no other font can take over an address while the document is open.
  std::unordered_map<fz_font*, std::string> font_names;
  std::unordered_set<int> fonts_seen;  // object numbers of font dictionaries already looked at

  ~Impl() {
    if (!ctx) return;
    for (auto& [font, name] : font_names) fz_drop_font(ctx, font);
    if (pdoc) fz_drop_document(ctx, &pdoc->super);
    fz_drop_context(ctx);
  }

  fz_document* doc() const { return &pdoc->super; }

  std::string page_message(int index, const std::string& reason) const {
    return with_reason("Nie można odczytać strony " + std::to_string(index + 1) + " pliku PDF " + path.string(),
                       reason);
  }
  void check_index(int index) const {
    if (index < 0 || index >= pages)
      throw PdfError(PdfError::Kind::page, "Nie ma strony " + std::to_string(index + 1) + " w pliku PDF " +
                                               path.string() + " (stron: " + std::to_string(pages) + ")");
  }

  void note_fonts(pdf_obj* resources, int depth);
  void note_form_fonts(pdf_obj* resources, int depth);
  std::string font_name(fz_font* font) const {
    auto it = font_names.find(font);
    if (it != font_names.end()) return it->second;
    const char* n = fz_font_name(ctx, font);
    return n ? n : "";
  }
};

namespace {

// The name a PDF gives a font dictionary: its descriptor's FontName (the descendant's for a
// composite font), else BaseFont. Null when it has neither. The text lives in the document.
const char* pdf_font_dict_name(fz_context* ctx, pdf_obj* font) {
  pdf_obj* dict = font;
  if (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type0))) {
    pdf_obj* desc = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    if (pdf_is_dict(ctx, desc)) dict = desc;
  }
  const char* name = pdf_dict_get_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor)), PDF_NAME(FontName));
  if (!name || !*name) name = pdf_dict_get_name(ctx, dict, PDF_NAME(BaseFont));
  if ((!name || !*name) && dict != font) name = pdf_dict_get_name(ctx, font, PDF_NAME(BaseFont));
  return name && *name ? name : nullptr;
}

// Loads a font as the interpreter will (MuPDF keeps it in its store, so the interpreter gets the
// same object) and answers it with its PDF name; null on any failure.
pdf_font_desc* load_named_font(fz_context* ctx, pdf_document* doc, pdf_obj* resources, pdf_obj* font,
                               const char** name) {
  pdf_font_desc* volatile desc = nullptr;
  const char* volatile n = nullptr;
  fz_try(ctx) {
    desc = pdf_load_font(ctx, doc, resources, font);
    n = pdf_font_dict_name(ctx, font);
  }
  fz_catch(ctx) {
    pdf_drop_font(ctx, desc);
    desc = nullptr;
  }
  *name = n;
  return desc;
}

}  // namespace

// Loads every font of a resource dictionary (and of the forms it uses) the way the interpreter
// will, so the fz_font the characters point to can be named as the PDF names it. Any failure here
// only costs the prefix of a name.
void Document::Impl::note_fonts(pdf_obj* resources, int depth) {
  if (!resources || depth > 8) return;
  fz_context* c = ctx;
  pdf_obj* fonts = pdf_dict_get(c, resources, PDF_NAME(Font));
  const int nf = pdf_dict_len(c, fonts);
  for (int i = 0; i < nf; ++i) {
    pdf_obj* font = pdf_dict_get_val(c, fonts, i);
    const int num = pdf_to_num(c, font);
    if (num > 0 && !fonts_seen.insert(num).second) continue;
    if (!pdf_is_dict(c, font)) continue;
    const char* name = nullptr;
    pdf_font_desc* desc = load_named_font(c, pdoc, resources, font, &name);
    if (!desc) continue;
    if (desc->font && name && !font_names.count(desc->font)) font_names.emplace(fz_keep_font(c, desc->font), name);
    pdf_drop_font(c, desc);
  }
  pdf_obj* xobjects = pdf_dict_get(c, resources, PDF_NAME(XObject));
  const int nx = pdf_dict_len(c, xobjects);
  for (int i = 0; i < nx; ++i) {
    pdf_obj* xo = pdf_dict_get_val(c, xobjects, i);
    if (!pdf_name_eq(c, pdf_dict_get(c, xo, PDF_NAME(Subtype)), PDF_NAME(Form))) continue;
    pdf_obj* res = pdf_dict_get(c, xo, PDF_NAME(Resources));
    if (!res || res == resources) continue;
    if (pdf_mark_obj(c, res)) continue;  // a cycle
    note_form_fonts(res, depth + 1);
    pdf_unmark_obj(c, res);
  }
}

void Document::Impl::note_form_fonts(pdf_obj* resources, int depth) {
  fz_try(ctx) { note_fonts(resources, depth); }
  fz_catch(ctx) {}
}

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::open(const fs::path& path, std::string_view password) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw PdfError(PdfError::Kind::unreadable, "Nie ma pliku: " + path.string());
  if (fs::is_directory(path, ec))
    throw PdfError(PdfError::Kind::unreadable, "To nie jest plik PDF, tylko folder: " + path.string());
  if (fs::file_size(path, ec) == 0 && !ec)
    throw PdfError(PdfError::Kind::unreadable, "Plik PDF jest pusty: " + path.string());

  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->ctx = new_context();
  if (!impl->ctx) throw PdfError(PdfError::Kind::unreadable, "Brak pamięci na otwarcie pliku PDF " + path.string());
  fz_context* ctx = impl->ctx;
  const std::string file = path.string();
  const std::string pw(password);

  pdf_document* volatile pdoc = nullptr;
  volatile int failed = 0, locked = 0, pages = 0, repaired = 0;
  std::string reason;
  fz_try(ctx) {
    pdoc = pdf_open_document(ctx, file.c_str());
    if (pdf_needs_password(ctx, pdoc) && !pdf_authenticate_password(ctx, pdoc, pw.c_str())) {
      locked = 1;
    } else {
      pages = pdf_count_pages(ctx, pdoc);
      repaired = pdf_was_repaired(ctx, pdoc);
    }
  }
  fz_catch(ctx) {
    failed = 1;
    reason = caught(ctx);
  }
  impl->pdoc = pdoc;
  if (locked)
    throw PdfError(PdfError::Kind::encrypted, "Plik PDF jest zabezpieczony hasłem i nie da się go odczytać: " + file);
  if (failed || !pdoc)
    throw PdfError(PdfError::Kind::unreadable,
                   with_reason("Nie można odczytać pliku PDF (uszkodzony albo to nie PDF): " + file, reason));
  impl->pages = pages < 0 ? 0 : pages;
  impl->repaired = repaired != 0;
  return Document(std::move(impl));
}

const fs::path& Document::path() const { return impl_->path; }
int Document::page_count() const { return impl_->pages; }
bool Document::repaired() const { return impl_->repaired; }

PageSize Document::page_size(int index) const {
  impl_->check_index(index);
  fz_context* ctx = impl_->ctx;
  fz_page* volatile page = nullptr;
  fz_rect bounds{};
  volatile int failed = 0;
  std::string reason;
  fz_try(ctx) {
    page = fz_load_page(ctx, impl_->doc(), index);
    bounds = fz_bound_page(ctx, page);
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) {
    failed = 1;
    reason = caught(ctx);
  }
  if (failed) throw PdfError(PdfError::Kind::page, impl_->page_message(index, reason));
  return {bounds.x1 - bounds.x0, bounds.y1 - bounds.y0};
}

TextPage Document::text_page(int index) const {
  impl_->check_index(index);
  fz_context* ctx = impl_->ctx;
  fz_page* volatile page = nullptr;
  fz_stext_page* volatile st = nullptr;
  fz_rect bounds{};
  volatile int failed = 0;
  std::string reason;
  fz_try(ctx) {
    page = fz_load_page(ctx, impl_->doc(), index);
    bounds = fz_bound_page(ctx, page);
    pdf_page* pp = pdf_page_from_fz_page(ctx, page);
    if (pp) {
      fz_try(ctx) { impl_->note_fonts(pdf_page_resources(ctx, pp), 0); }
      fz_catch(ctx) {}
    }
    fz_stext_options options{};
    // Only the characters the page draws: word gaps are found by the layout analysis.
    options.flags = FZ_STEXT_INHIBIT_SPACES;
    st = fz_new_stext_page_from_page(ctx, page, &options);
  }
  fz_catch(ctx) {
    failed = 1;
    reason = caught(ctx);
  }
  if (failed) {
    fz_drop_page(ctx, page);
    throw PdfError(PdfError::Kind::page, impl_->page_message(index, reason));
  }

  TextPage out;
  out.width = bounds.x1 - bounds.x0;
  out.height = bounds.y1 - bounds.y0;
  const double ox = bounds.x0, top = bounds.y1;
  std::unordered_map<fz_font*, std::pair<std::string, double>> fonts;  // name, descender
  for (fz_stext_block* b = st->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
      const bool horizontal = l->wmode == 0 && std::fabs(l->dir.x - 1.0f) < 1e-3f && std::fabs(l->dir.y) < 1e-3f;
      for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
        Char c;
        c.c = ch->c < 0 ? 0xFFFD : static_cast<char32_t>(ch->c);
        c.size = ch->size;
        c.color = static_cast<std::uint32_t>(ch->color) & 0xFFFFFFu;
        c.horizontal = horizontal;
        c.origin = {ch->origin.x - ox, top - ch->origin.y};
        auto it = fonts.find(ch->font);
        if (it == fonts.end()) {
          double desc = ch->font ? fz_font_descender(ctx, ch->font) : -0.2;
          if (!std::isfinite(desc) || desc > 0 || desc < -1) desc = -0.2;
          it = fonts.emplace(ch->font, std::make_pair(ch->font ? impl_->font_name(ch->font) : std::string(), desc))
                   .first;
        }
        c.font = it->second.first;
        const fz_quad& q = ch->quad;
        if (horizontal) {
          double x0 = std::min(q.ll.x, q.ul.x), x1 = std::max(q.lr.x, q.ur.x);
          double bottom = top - (ch->origin.y - it->second.second * ch->size);
          c.box = {x0 - ox, bottom, x1 - ox, bottom + ch->size};
        } else {
          double xs[4] = {q.ll.x, q.lr.x, q.ul.x, q.ur.x}, ys[4] = {q.ll.y, q.lr.y, q.ul.y, q.ur.y};
          c.box = {*std::min_element(xs, xs + 4) - ox, top - *std::max_element(ys, ys + 4),
                   *std::max_element(xs, xs + 4) - ox, top - *std::min_element(ys, ys + 4)};
        }
        out.chars.push_back(std::move(c));
      }
    }
  }
  fz_drop_stext_page(ctx, st);
  fz_drop_page(ctx, page);

  // An expanded ligature arrives as its first letter carrying the whole advance and the others
  // without any; share the advance out so the letters neither overlap nor leave a false gap.
  for (std::size_t i = 0; i < out.chars.size();) {
    std::size_t j = i + 1;
    // MuPDF puts the letters after the first either at its start or at its end.
    const Char& first = out.chars[i];
    while (j < out.chars.size() && out.chars[j].box.width() <= 1e-6 && out.chars[j].horizontal &&
           (std::fabs(out.chars[j].origin.x - first.origin.x) < 1e-3 ||
            std::fabs(out.chars[j].origin.x - first.box.x1) < 1e-3) &&
           std::fabs(out.chars[j].origin.y - first.origin.y) < 1e-3)
      ++j;
    if (j - i > 1 && out.chars[i].horizontal && out.chars[i].box.width() > 0) {
      const double x0 = out.chars[i].box.x0, w = out.chars[i].box.width() / double(j - i);
      for (std::size_t k = i; k < j; ++k) {
        out.chars[k].box.x0 = x0 + w * double(k - i);
        out.chars[k].box.x1 = x0 + w * double(k - i + 1);
        out.chars[k].origin.x = out.chars[k].box.x0;
      }
    }
    i = j;
  }
  return out;
}

Pixmap Document::render(int index, const RenderOptions& options) const {
  impl_->check_index(index);
  if (!(options.scale > 0) || !std::isfinite(options.scale))
    throw PdfError(PdfError::Kind::page, "Nieprawidłowa skala renderowania strony PDF");
  fz_context* ctx = impl_->ctx;
  fz_page* volatile page = nullptr;
  fz_pixmap* volatile pix = nullptr;
  fz_device* volatile dev = nullptr;
  volatile int failed = 0, too_large = 0;
  std::string reason;
  volatile std::uint64_t pixels = 0;
  fz_cookie cookie{};
  Watchdog watchdog(&cookie, options.max_seconds);
  fz_try(ctx) {
    page = fz_load_page(ctx, impl_->doc(), index);
    fz_rect bounds = fz_bound_page(ctx, page);
    fz_rect area = bounds;
    if (options.clip) {
      const Rect& r = *options.clip;
      fz_rect c{float(bounds.x0 + r.x0), float(bounds.y1 - r.y1), float(bounds.x0 + r.x1), float(bounds.y1 - r.y0)};
      area = fz_intersect_rect(bounds, c);
    }
    fz_matrix ctm = fz_scale(float(options.scale), float(options.scale));
    fz_irect box = fz_round_rect(fz_transform_rect(area, ctm));
    std::uint64_t w = box.x1 > box.x0 ? std::uint64_t(box.x1 - box.x0) : 0;
    std::uint64_t h = box.y1 > box.y0 ? std::uint64_t(box.y1 - box.y0) : 0;
    pixels = w * h;
    if (pixels > options.max_pixels) {
      too_large = 1;
    } else if (pixels > 0) {
      const bool cmyk = options.cmyk && !options.alpha;
      fz_colorspace* cs = cmyk ? fz_device_cmyk(ctx) : options.gray ? fz_device_gray(ctx) : fz_device_rgb(ctx);
      pix = fz_new_pixmap_with_bbox(ctx, cs, box, nullptr, options.alpha ? 1 : 0);
      // Zero is transparent with alpha and no ink in CMYK; otherwise the page starts white.
      if (options.alpha || cmyk)
        fz_clear_pixmap(ctx, pix);
      else
        fz_clear_pixmap_with_value(ctx, pix, 255);
      dev = fz_new_draw_device(ctx, fz_identity, pix);
      fz_run_page(ctx, page, dev, ctm, &cookie);
      fz_close_device(ctx, dev);
    }
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    failed = 1;
    reason = caught(ctx);
  }
  // An aborted run may end quietly or with an error; either way what was drawn is incomplete.
  if (watchdog.stop()) {
    fz_drop_pixmap(ctx, pix);
    throw PdfError(PdfError::Kind::too_slow, "Rysowanie strony " + std::to_string(index + 1) + " pliku PDF " +
                                                 impl_->path.string() + " trwa ponad " +
                                                 util::format_float_pl(options.max_seconds) + " s");
  }
  if (failed) {
    fz_drop_pixmap(ctx, pix);
    throw PdfError(PdfError::Kind::page, impl_->page_message(index, reason));
  }
  if (too_large)
    throw PdfError(PdfError::Kind::too_large, "Strona " + std::to_string(index + 1) + " pliku PDF " +
                                                  impl_->path.string() + " jest za duża do renderowania (" +
                                                  std::to_string(pixels) + " pikseli)");
  Pixmap out;
  if (!pix) return out;
  out.width = fz_pixmap_width(ctx, pix);
  out.height = fz_pixmap_height(ctx, pix);
  out.components = fz_pixmap_components(ctx, pix);
  out.cmyk = fz_colorspace_is_cmyk(ctx, fz_pixmap_colorspace(ctx, pix));
  const int stride = fz_pixmap_stride(ctx, pix);
  const unsigned char* s = fz_pixmap_samples(ctx, pix);
  const std::size_t row = std::size_t(out.width) * std::size_t(out.components);
  out.samples.resize(row * std::size_t(out.height));
  for (int y = 0; y < out.height; ++y)
    std::copy_n(s + std::size_t(y) * std::size_t(stride), row, out.samples.data() + row * std::size_t(y));
  fz_drop_pixmap(ctx, pix);
  return out;
}

namespace {

// -2 when MuPDF failed, else what fz_lookup_metadata answers.
int lookup_metadata(fz_context* ctx, fz_document* doc, const char* key, char* buf, int size) {
  volatile int need = -2;
  fz_try(ctx) { need = fz_lookup_metadata(ctx, doc, key, buf, size); }
  fz_catch(ctx) { need = -2; }
  return need;
}

}  // namespace

std::optional<std::string> Document::info(std::string_view key) const {
  const std::string k = "info:" + std::string(key);
  std::string buf(256, '\0');
  int need = lookup_metadata(impl_->ctx, impl_->doc(), k.c_str(), buf.data(), int(buf.size()));
  if (need > int(buf.size())) {
    buf.assign(std::size_t(need), '\0');
    need = lookup_metadata(impl_->ctx, impl_->doc(), k.c_str(), buf.data(), int(buf.size()));
  }
  if (need < 0 || need > int(buf.size())) return std::nullopt;
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::vector<std::pair<std::string, int>> Document::outline() const {
  std::vector<std::pair<std::string, int>> out;
  fz_context* ctx = impl_->ctx;
  fz_outline* volatile root = nullptr;
  fz_try(ctx) {
    root = fz_load_outline(ctx, impl_->doc());
    for (fz_outline* o = root; o; o = o->next) {
      if (!o->title) continue;
      int page = o->page.page >= 0 ? fz_page_number_from_location(ctx, impl_->doc(), o->page) : -1;
      if (page >= 0 && page < impl_->pages) out.emplace_back(o->title, page);
    }
  }
  fz_always(ctx) { fz_drop_outline(ctx, root); }
  fz_catch(ctx) {}
  return out;
}

std::array<double, 4> Document::trim_insets(int index) const {
  impl_->check_index(index);
  fz_context* ctx = impl_->ctx;
  std::array<double, 4> out{0, 0, 0, 0};
  volatile int failed = 0;
  std::string reason;
  fz_try(ctx) {
    pdf_obj* page = pdf_lookup_page_obj(ctx, impl_->pdoc, index);
    pdf_obj* mb = pdf_dict_get_inheritable(ctx, page, PDF_NAME(MediaBox));
    pdf_obj* tb = pdf_dict_get_inheritable(ctx, page, PDF_NAME(TrimBox));
    if (mb && tb) {
      fz_rect m = pdf_to_rect(ctx, mb), t = pdf_to_rect(ctx, tb);
      out = {std::max(0.0, double(t.x0 - m.x0)), std::max(0.0, double(t.y0 - m.y0)), std::max(0.0, double(m.x1 - t.x1)),
             std::max(0.0, double(m.y1 - t.y1))};
    }
  }
  fz_catch(ctx) {
    failed = 1;
    reason = caught(ctx);
  }
  if (failed) throw PdfError(PdfError::Kind::page, impl_->page_message(index, reason));
  return out;
}

std::string Pixmap::png() const {
  if (cmyk || width <= 0 || height <= 0 || components < 1 || components > 4 ||
      samples.size() != std::size_t(width) * std::size_t(height) * std::size_t(components))
    throw PdfError(PdfError::Kind::unreadable, "Nieprawidłowy obraz do zapisania jako PNG");
  fz_context* ctx = new_context();
  if (!ctx) throw PdfError(PdfError::Kind::unreadable, "Brak pamięci na zapis obrazu PNG");
  fz_pixmap* volatile pix = nullptr;
  fz_buffer* volatile buf = nullptr;
  volatile int failed = 0;
  std::string reason, out;
  fz_try(ctx) {
    pix =
        fz_new_pixmap_with_data(ctx, components <= 2 ? fz_device_gray(ctx) : fz_device_rgb(ctx), width, height, nullptr,
                                components % 2 == 0, width * components, const_cast<unsigned char*>(samples.data()));
    buf = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
  }
  fz_always(ctx) { fz_drop_pixmap(ctx, pix); }
  fz_catch(ctx) {
    failed = 1;
    reason = caught(ctx);
  }
  if (!failed && buf) {
    unsigned char* data = nullptr;
    std::size_t len = fz_buffer_storage(ctx, buf, &data);
    out.assign(reinterpret_cast<const char*>(data), len);
  }
  fz_drop_buffer(ctx, buf);
  fz_drop_context(ctx);
  if (failed) throw PdfError(PdfError::Kind::unreadable, with_reason("Nie można zapisać obrazu PNG", reason));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Layout analysis.

namespace {

struct Box {
  double x0, y0, x1, y1;
  double w() const { return x1 - x0; }
  double h() const { return y1 - y0; }
};

Box box_of(const Rect& r) { return {r.x0, r.y0, r.x1, r.y1}; }
Box unite(const Box& a, const Box& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
// Strict intersection: boxes that only touch do not meet.
bool meets(const Box& a, const Box& b) { return !(a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0); }

bool is_voverlap(const Box& a, const Box& b) { return b.y0 <= a.y1 && a.y0 <= b.y1; }
double voverlap(const Box& a, const Box& b) {
  return is_voverlap(a, b) ? std::min(std::fabs(a.y0 - b.y1), std::fabs(a.y1 - b.y0)) : 0.0;
}
double hdistance(const Box& a, const Box& b) {
  if (b.x0 <= a.x1 && a.x0 <= b.x1) return 0.0;
  return std::min(std::fabs(a.x0 - b.x1), std::fabs(a.x1 - b.x0));
}

struct WorkLine {
  Box box{};
  std::string text;
  std::vector<std::size_t> chars;
  double last_x1 = std::numeric_limits<double>::infinity();
  bool has_box = false;
  bool blank = true;
  bool last_blank = false;
};

void add_char(WorkLine& line, const TextPage& page, std::size_t i, const LayoutParams& p) {
  const Char& c = page.chars[i];
  const Box b = box_of(c.box);
  // A gap next to a space the page draws itself is that space, not a second one.
  if (p.word_margin > 0 && !line.last_blank && !blank_char(c.c)) {
    const double margin = p.word_margin * std::max(b.w(), b.h());
    if (line.last_x1 < b.x0 - margin) line.text += ' ';
  }
  line.last_blank = blank_char(c.c);
  line.last_x1 = b.x1;
  append_utf8(line.text, c.c);
  if (!blank_char(c.c)) line.blank = false;
  line.chars.push_back(i);
  line.box = line.has_box ? unite(line.box, b) : b;
  line.has_box = true;
}

// Characters into lines, in drawing order: a character continues the line when it overlaps the one
// before vertically and stands close to it.
std::vector<WorkLine> group_chars(const TextPage& page, const LayoutParams& p) {
  std::vector<WorkLine> lines;
  const std::size_t n = page.chars.size();
  if (n == 0) return lines;
  std::optional<WorkLine> line;
  for (std::size_t k = 1; k < n; ++k) {
    const Box a = box_of(page.chars[k - 1].box), b = box_of(page.chars[k].box);
    const bool halign = is_voverlap(a, b) && std::min(a.h(), b.h()) * p.line_overlap < voverlap(a, b) &&
                        hdistance(a, b) < std::max(a.w(), b.w()) * p.char_margin;
    if (halign && line) {
      add_char(*line, page, k, p);
    } else if (line) {
      lines.push_back(std::move(*line));
      line.reset();
    } else if (halign) {
      line.emplace();
      add_char(*line, page, k - 1, p);
      add_char(*line, page, k, p);
    } else {
      WorkLine single;
      add_char(single, page, k - 1, p);
      lines.push_back(std::move(single));
    }
  }
  if (!line) {
    line.emplace();
    add_char(*line, page, n - 1, p);
  }
  lines.push_back(std::move(*line));
  return lines;
}

// A node of the box-merging tree: a text box (leaf) or a group of two nodes.
struct Node {
  Box box;
  int box_index = -1;         // leaf: index into the boxes
  std::vector<int> children;  // group: node indices
};

}  // namespace

std::vector<TextBox> analyse_layout(const TextPage& page, const LayoutParams& p, bool* simplified) {
  if (simplified) *simplified = false;
  std::vector<WorkLine> all = group_chars(page, p);
  std::vector<WorkLine> lines;
  for (auto& l : all)
    if (l.has_box && l.box.w() > 0 && l.box.h() > 0 && !l.blank) lines.push_back(std::move(l));
  const std::size_t nl = lines.size();
  if (nl == 0) return {};

  // Lines into boxes: a line joins every neighbour close above or below it that has about its
  // height and lines up with it on the left, the right or the centre.
  std::vector<std::size_t> parent(nl);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  // Only lines whose bottom lies in a band around the search area can meet it with a height close
  // to this line's: the lines sorted by their bottom are the index that finds them.
  std::vector<std::size_t> by_y0(nl);
  std::iota(by_y0.begin(), by_y0.end(), 0);
  std::sort(by_y0.begin(), by_y0.end(),
            [&](std::size_t x, std::size_t y) { return lines[x].box.y0 < lines[y].box.y0; });
  std::vector<double> y0s(nl);
  for (std::size_t k = 0; k < nl; ++k) y0s[k] = lines[by_y0[k]].box.y0;
  for (std::size_t i = 0; i < nl; ++i) {
    const Box& a = lines[i].box;
    const double d = p.line_margin * a.h();
    const Box search{a.x0, a.y0 - d, a.x1, a.y1 + d};
    // A neighbour meets the search area (its top above search.y0) and is at most a.h() + d tall.
    const double low = search.y0 - (a.h() + d) - 1.0;
    const auto from = std::upper_bound(y0s.begin(), y0s.end(), low) - y0s.begin();
    const auto to = std::lower_bound(y0s.begin(), y0s.end(), search.y1) - y0s.begin();
    for (auto k = from; k < to; ++k) {
      const std::size_t j = by_y0[std::size_t(k)];
      if (j == i) continue;
      const Box& b = lines[j].box;
      if (!meets(b, search)) continue;
      if (std::fabs(b.h() - a.h()) > d) continue;
      const bool aligned = std::fabs(b.x0 - a.x0) <= d || std::fabs(b.x1 - a.x1) <= d ||
                           std::fabs((b.x0 + b.x1) / 2 - (a.x0 + a.x1) / 2) <= d;
      if (!aligned) continue;
      std::size_t ri = find(i), rj = find(j);
      if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
    }
  }
  // Boxes in the order of their first line.
  std::vector<std::vector<std::size_t>> members;
  std::unordered_map<std::size_t, std::size_t> box_of_root;
  for (std::size_t i = 0; i < nl; ++i) {
    std::size_t r = find(i);
    auto [it, fresh] = box_of_root.emplace(r, members.size());
    if (fresh) members.emplace_back();
    members[it->second].push_back(i);
  }
  const std::size_t nb = members.size();
  std::vector<Node> nodes;
  nodes.reserve(2 * nb);
  for (std::size_t b = 0; b < nb; ++b) {
    Box bx = lines[members[b][0]].box;
    for (std::size_t i : members[b]) bx = unite(bx, lines[i].box);
    nodes.push_back({bx, int(b), {}});
  }

  const double flow = p.boxes_flow;
  auto flow_key = [&](const Box& b) { return (1 - flow) * b.x0 - (1 + flow) * (b.y0 + b.y1); };
  std::vector<TextBox> out;
  out.reserve(nb);
  auto emit_box = [&](std::size_t box_index) {
    TextBox tb;
    const Box& bx = nodes[box_index].box;
    tb.box = {bx.x0, bx.y0, bx.x1, bx.y1};
    std::vector<std::size_t> ms = members[box_index];
    std::stable_sort(ms.begin(), ms.end(),
                     [&](std::size_t x, std::size_t y) { return lines[x].box.y1 > lines[y].box.y1; });
    for (std::size_t i : ms) {
      LayoutLine ll;
      ll.box = {lines[i].box.x0, lines[i].box.y0, lines[i].box.x1, lines[i].box.y1};
      ll.text = std::move(lines[i].text);
      ll.chars = std::move(lines[i].chars);
      tb.lines.push_back(std::move(ll));
    }
    out.push_back(std::move(tb));
  };

  // The merging below grows with the square of the boxes; a page of that many separate boxes (a
  // map, an index, scattered words) is read top to bottom by the same key instead.
  if (nb > p.max_ordered_boxes) {
    if (simplified) *simplified = true;
    // Rows from the top (boxes whose middle lies within the row's first box), each left to right.
    std::vector<std::size_t> order(nb);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return nodes[x].box.y1 > nodes[y].box.y1; });
    for (std::size_t start = 0; start < nb;) {
      const Box& first = nodes[order[start]].box;
      std::size_t end = start + 1;
      while (end < nb && (nodes[order[end]].box.y0 + nodes[order[end]].box.y1) / 2 >= first.y0) ++end;
      std::stable_sort(order.begin() + std::ptrdiff_t(start), order.begin() + std::ptrdiff_t(end),
                       [&](std::size_t x, std::size_t y) { return nodes[x].box.x0 < nodes[y].box.x0; });
      for (std::size_t k = start; k < end; ++k) emit_box(order[k]);
      start = end;
    }
    return out;
  }

  // Reading order: merge the two nodes whose common box wastes the least area (preferring pairs
  // with nothing else between them) until one tree remains.
  auto dist = [&](int a, int b) {
    const Box u = unite(nodes[a].box, nodes[b].box);
    return u.w() * u.h() - nodes[a].box.w() * nodes[a].box.h() - nodes[b].box.w() * nodes[b].box.h();
  };
  using Entry = std::tuple<bool, double, int, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  std::vector<char> alive(nb, 1), done(nb, 0);
  for (std::size_t i = 0; i < nb; ++i)
    for (std::size_t j = i + 1; j < nb; ++j) heap.emplace(false, dist(int(i), int(j)), int(i), int(j));
  std::vector<int> plane;  // live nodes in insertion order
  for (std::size_t i = 0; i < nb; ++i) plane.push_back(int(i));
  auto something_between = [&](int a, int b) {
    const Box u = unite(nodes[a].box, nodes[b].box);
    for (int o : plane)
      if (o != a && o != b && alive[o] && meets(nodes[o].box, u)) return true;
    return false;
  };
  while (!heap.empty()) {
    auto [skip_check, d, a, b] = heap.top();
    heap.pop();
    if (done[a] || done[b]) continue;
    if (!skip_check && something_between(a, b)) {
      heap.emplace(true, d, a, b);
      continue;
    }
    const int g = int(nodes.size());
    nodes.push_back({unite(nodes[a].box, nodes[b].box), -1, {a, b}});
    alive.push_back(1);
    done.push_back(0);
    done[a] = done[b] = 1;
    alive[a] = alive[b] = 0;
    std::vector<int> next;
    for (int o : plane)
      if (alive[o]) {
        next.push_back(o);
        heap.emplace(false, dist(g, o), g, o);
      }
    next.push_back(g);
    plane.swap(next);
  }

  auto emit = [&](auto&& self, int n) -> void {
    Node& node = nodes[n];
    if (node.box_index >= 0) {
      emit_box(std::size_t(node.box_index));
      return;
    }
    std::vector<int> kids = node.children;
    auto key = [&](int k) { return flow_key(nodes[k].box); };
    std::stable_sort(kids.begin(), kids.end(), [&](int x, int y) { return key(x) < key(y); });
    for (int k : kids) self(self, k);
  };
  for (int root : plane) emit(emit, root);
  return out;
}

}  // namespace tarvo::util::pdf

// The pictures of a DOCX: what a picture part's bytes become in the book.
#include "core/importers/docx_in_detail.hpp"
#include "util/image.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::core::importers {

namespace {

// Controls go before composing, so a letter and a combining mark parted by one end up side by side
// and NFC can join them.
std::string clean(std::string_view s) {
  std::string out;
  util::append_without_controls(out, s, true);
  return util::nfc(out);
}

// Expects the MIME type already in lower case. An empty answer, as for image/tiff, makes the
// caller convert the picture to PNG.
std::string kept_type(std::string_view lower_mime) {
  if (lower_mime == "image/png") return "png";
  if (lower_mime == "image/jpeg" || lower_mime == "image/jpg") return "jpg";
  if (lower_mime == "image/gif") return "gif";
  return "";
}

}  // namespace

std::string _obrazek_nieodczytany(std::string_view typ_mime) {
  std::string shown = typ_mime.empty() ? std::string("nieznanym") : clean(typ_mime);
  return "Obrazek w formacie " + shown + " został pominięty — program go nie odczytał.";
}

// The message is empty exactly when a picture is returned. An ImageError from decoding or
// converting becomes a message instead of leaving the function. Pixel sizes come from the decoded
// bytes, millimetres from the caller.
std::pair<std::optional<Ilustracja>, std::string> _obraz_z_danych(std::string_view dane, std::string_view typ_mime,
                                                                   double szer_mm, double wys_mm,
                                                                   std::string_view alt) {
  std::string low = util::to_lower(typ_mime);
  // Judged by the label alone, before decoding, so the author gets advice on saving the drawing
  // anew rather than the general message.
  if (low == "image/x-emf" || low == "image/x-wmf" || low == "image/emf" || low == "image/wmf")
    return {std::nullopt,
            "Obrazek w formacie EMF/WMF (rysunek z Worda lub Excela) został pominięty — zapisz go jako PNG lub JPG "
            "i wstaw ponownie."};
  std::string typ = kept_type(low);
  std::string bytes;
  int w = 0, h = 0;
  try {
    util::image::Image img = util::image::Image::decode(dane);
    w = img.width();
    h = img.height();
    if (!typ.empty()) {
      // A part whose bytes are another of the kept formats is labelled by what it really holds;
      // anything else under a kept label is converted like an unlisted format.
      const std::string& f = img.format();
      std::string real = f == "png" ? "png" : f == "jpeg" ? "jpg" : f == "gif" ? "gif" : "";
      typ = real;
    }
    // Also true for an unlisted label over PNG bytes: the real format is looked at only under a
    // kept label.
    if (typ.empty()) {
      util::image::Image conv = img.simple_mode() ? img : img.to_rgba();
      bytes = conv.to_png();
      typ = "png";
    } else {
      // Kept byte for byte, so a JPEG is not compressed a second time.
      bytes.assign(dane);
    }
  } catch (const util::image::ImageError&) { return {std::nullopt, _obrazek_nieodczytany(typ_mime)}; }
  Ilustracja il;
  il.dane = std::move(bytes);
  il.typ = typ;
  il.px_w = w;
  il.px_h = h;
  // Halves go to the even digit: 0.125 becomes 0.12 and 0.375 becomes 0.38.
  il.szer_mm = util::round_half_even(szer_mm, 2);
  il.wys_mm = util::round_half_even(wys_mm, 2);
  il.alt = util::strip(clean(alt));
  return {std::move(il), ""};
}

}  // namespace tarvo::core::importers

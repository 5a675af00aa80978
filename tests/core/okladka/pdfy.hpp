#pragma once
// PDF fixtures for the cover artwork tests, written object by object and then rewritten by qpdf
// (which gives them a proper cross-reference table, and encrypts them when asked).
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <string>
#include <vector>

#include "util/files.hpp"

namespace tarvo::test_okladka {

// One object: a dictionary or other value, and, for a stream, its data (`/Length` is added).
struct ObiektPdf {
  std::string slownik;
  std::string strumien;
  bool jest_strumien = false;
};

inline ObiektPdf obj(std::string s) { return {std::move(s), "", false}; }
inline ObiektPdf stream(std::string dict, std::string data) { return {std::move(dict), std::move(data), true}; }

// Objects are numbered from 1; object 1 must be the catalogue. Written through qpdf to `cel`; with a
// password the file is encrypted (AES-256) and cannot be opened without it.
inline void zapisz_pdf(const std::filesystem::path& cel, const std::vector<ObiektPdf>& obiekty,
                       const std::string& haslo = "") {
  std::string s = "%PDF-1.7\n";
  std::vector<std::size_t> ofs;
  for (std::size_t i = 0; i < obiekty.size(); ++i) {
    ofs.push_back(s.size());
    const ObiektPdf& o = obiekty[i];
    s += std::to_string(i + 1) + " 0 obj\n";
    if (o.jest_strumien) {
      std::string d = o.slownik;
      d.insert(d.rfind(">>"), " /Length " + std::to_string(o.strumien.size()) + " ");
      s += d + "\nstream\n" + o.strumien + "\nendstream\n";
    } else {
      s += o.slownik + "\n";
    }
    s += "endobj\n";
  }
  std::size_t xref = s.size();
  s += "xref\n0 " + std::to_string(obiekty.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : ofs) {
    char b[32];
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", o);
    s += b;
  }
  s += "trailer\n<< /Size " + std::to_string(obiekty.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n";
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("fixture", s.data(), s.size());
  QPDFWriter w(q, cel.c_str());
  if (!haslo.empty())
    w.setR6EncryptionParameters(haslo.c_str(), "wlasciciel", true, true, true, true, true, true, qpdf_r3p_full, true);
  w.write();
}

// A one-page PDF: catalogue, page tree, page (its extra entries `strona`, e.g. boxes), content and
// resources; `dalsze` are objects 5, 6, ... for the resources to point at.
inline void jedna_strona(const std::filesystem::path& cel, const std::string& tresc, const std::string& zasoby,
                         const std::string& strona = "/MediaBox [0 0 200 100]", std::vector<ObiektPdf> dalsze = {},
                         const std::string& haslo = "") {
  std::vector<ObiektPdf> o{
      obj("<< /Type /Catalog /Pages 2 0 R >>"), obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
      obj("<< /Type /Page /Parent 2 0 R " + strona + " /Contents 4 0 R /Resources " + zasoby + " >>"),
      stream("<< >>", tresc)};
  for (auto& d : dalsze) o.push_back(std::move(d));
  zapisz_pdf(cel, o, haslo);
}

// A page drawing form 5 (`tresc_strony`), form 5 + i drawing form 6 + i ten times, `poziomy` forms in
// all of `bok` × `bok` pt, the last one's content `ostatnia`.
inline void formy_po_dziesiec(const std::filesystem::path& cel, int poziomy, const std::string& ostatnia,
                              const std::string& bok, const std::string& tresc_strony) {
  std::vector<ObiektPdf> formy;
  for (int i = 0; i < poziomy; ++i) {
    std::string tresc = ostatnia;
    if (i + 1 < poziomy) {
      tresc.clear();
      for (int k = 0; k < 10; ++k) tresc += "/F Do ";
    }
    const std::string zasoby =
        i + 1 < poziomy ? "/Resources << /XObject << /F " + std::to_string(6 + i) + " 0 R >> >>" : "";
    formy.push_back(
        stream("<< /Type /XObject /Subtype /Form /BBox [0 0 " + bok + " " + bok + "] " + zasoby + " >>", tresc));
  }
  jedna_strona(cel, tresc_strony, "<< /XObject << /F 5 0 R >> >>", "/MediaBox [0 0 " + bok + " " + bok + "]",
               std::move(formy));
}

// Forms that draw forms, the last one ten fills of CMYK, the page drawing the first twice
// (2 × 10^poziomy fills in a few hundred bytes).
inline void formy_w_formach(const std::filesystem::path& cel, int poziomy) {
  std::string dziesiec;
  for (int k = 0; k < 10; ++k) dziesiec += "0 0 0 1 k 0 0 1 1 re f ";
  formy_po_dziesiec(cel, poziomy, dziesiec, "10", "/F Do /F Do");
}

// A page that is slow to draw although every count of its content is modest: the last form fills
// the whole `bok` × `bok` pt page `wypelnien` times in CMYK (10^(poziomy-1) × wypelnien fills, each
// over every pixel).
inline void wolna_strona(const std::filesystem::path& cel, int poziomy, int wypelnien, int bok = 600) {
  const std::string b = std::to_string(bok);
  std::string tresc = "0.2 0.1 0 0.1 k ";
  for (int k = 0; k < wypelnien; ++k) tresc += "0 0 " + b + " " + b + " re f\n";
  formy_po_dziesiec(cel, poziomy, tresc, b, "/F Do");
}

}  // namespace tarvo::test_okladka

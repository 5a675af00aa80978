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

}  // namespace tarvo::test_okladka

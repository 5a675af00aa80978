#pragma once
// What the print code shares for reading PDFs with qpdf: page boxes as rectangles, opening a file
// quietly, and reading dictionaries that must be what they claim. Internal to the print and cover
// code.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>

// qpdf: smart pointers are std::shared_ptr throughout.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace tarvo::core::detail {

// Four numbers of a rectangle, lower left first whatever corner order the file wrote.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

inline Box box_of(QPDFObjectHandle arr, const char* what) {
  if (!arr.isRectangle()) throw std::runtime_error(std::string(what) + " nie jest prostokątem");
  auto r = arr.getArrayAsRectangle();
  return {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
}

inline QPDFObjectHandle box_array(const Box& b) {
  return QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(b.x0, b.y0, b.x1, b.y1));
}

// Opens a PDF with qpdf's warnings kept off standard error.
inline void open_pdf(QPDF& pdf, const std::filesystem::path& path) {
  pdf.setSuppressWarnings(true);
  const std::string name = path.string();
  pdf.processFile(name.c_str());
}

// Opens quietly, with inherited page attributes pushed down to the pages.
inline void otworz_qpdf(QPDF& q, const std::filesystem::path& p) {
  open_pdf(q, p);
  // Resources and boxes inherited from the page tree belong to the page we cut or inspect.
  QPDFPageDocumentHelper(q).pushInheritedAttributesToPage();
}

// A stream's dictionary or the object itself.
inline QPDFObjectHandle slownik(QPDFObjectHandle h) { return h.isStream() ? h.getDict() : h; }

// The entry `k` of a dictionary (or stream); null when absent. Anything else but a dictionary
// fails.
inline QPDFObjectHandle klucz(QPDFObjectHandle h, const char* k) {
  QPDFObjectHandle d = slownik(h);
  if (!d.isDictionary()) throw std::runtime_error(std::string("oczekiwano słownika przy ") + k);
  return d.hasKey(k) ? d.getKey(k) : QPDFObjectHandle::newNull();
}

// A sub-dictionary that must be a dictionary when present; an empty one when absent.
inline QPDFObjectHandle pod_slownik(QPDFObjectHandle h, const char* k) {
  QPDFObjectHandle v = klucz(h, k);
  if (v.isNull()) return QPDFObjectHandle::newDictionary();
  v = slownik(v);
  if (!v.isDictionary()) throw std::runtime_error(std::string("oczekiwano słownika ") + k);
  return v;
}

inline double liczba_pdf(QPDFObjectHandle h) {
  if (!h.isNumber()) throw std::runtime_error("oczekiwano liczby");
  return h.getNumericValue();
}

}  // namespace tarvo::core::detail

#pragma once
// What the print code shares for reading PDFs with qpdf: page boxes as rectangles and opening a
// file quietly. Internal to the print and cover code.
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

}  // namespace tarvo::core::detail

#pragma once
// What the print code shares for reading PDFs with qpdf: page boxes as rectangles, opening a file
// quietly, reading dictionaries that must be what they claim, and appending changed objects as an
// incremental update. Internal to the print, cover and stamp code.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// Offset of the last cross-reference section when it is a classic table ("xref"), else nullopt.
inline std::optional<std::size_t> classic_xref_offset(const std::string& bytes) {
  std::size_t at = bytes.rfind("startxref");
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + 9;
  while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
  std::size_t offset = 0, digits = 0;
  for (; i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i])) && digits < 12; ++i, ++digits)
    offset = offset * 10 + static_cast<std::size_t>(bytes[i] - '0');
  if (digits == 0 || offset + 4 > bytes.size() || bytes.compare(offset, 4, "xref") != 0) return std::nullopt;
  return offset;
}

// One object of an incremental update: its number, generation and body as PDF text.
struct Dopisany {
  long long id = 0;
  int gen = 0;
  std::string body;
};

// The incremental update that replaces `objects` in the file `bytes` (opened as `q`): the objects,
// a classic cross-reference section and a trailer pointing back at the last one. Nullopt when the
// file does not end in a classic table or is not plain (encrypted, linearized, repaired): such a
// file is rewritten whole. Objects numbered from trailer's /Size on are new; `size` then says the
// new /Size.
inline std::optional<std::string> dopisek(QPDF& q, const std::string& bytes, const std::vector<Dopisany>& objects,
                                          long long size = 0) {
  const std::optional<std::size_t> prev = classic_xref_offset(bytes);
  QPDFObjectHandle trailer = q.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!prev || q.isEncrypted() || q.isLinearized() || q.anyWarnings() || !trailer.getKey("/Size").isInteger() ||
      !trailer.getKey("/Root").isIndirect() || !(info.isNull() || info.isIndirect()))
    return std::nullopt;
  std::vector<std::pair<const Dopisany*, std::size_t>> xref;
  std::string update = "\n";
  for (const Dopisany& o : objects) {
    xref.emplace_back(&o, bytes.size() + update.size());
    update += std::to_string(o.id) + " " + std::to_string(o.gen) + " obj\n" + o.body + "\nendobj\n";
  }
  std::sort(xref.begin(), xref.end(), [](const auto& a, const auto& b) { return a.first->id < b.first->id; });
  const std::size_t xref_at = bytes.size() + update.size();
  update += "xref\n";
  for (const auto& [o, offset] : xref) {
    char line[64];
    std::snprintf(line, sizeof line, "%lld 1\n%010zu %05d n\r\n", o->id, offset, o->gen);
    update += line;
  }
  update += "trailer\n<< /Size " + std::to_string(std::max(size, trailer.getKey("/Size").getIntValue())) +
            " /Root " + trailer.getKey("/Root").unparse();
  if (info.isIndirect()) update += " /Info " + info.unparse();
  update += " /Prev " + std::to_string(*prev);
  if (trailer.getKey("/ID").isArray()) update += " /ID " + trailer.getKey("/ID").unparse();
  update += " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return update;
}

}  // namespace tarvo::core::detail

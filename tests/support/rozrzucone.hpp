/*
 * Assembles a complete one-page PDF as a string, without a PDF library. The drawing commands come
 * first because the page size and stream length depend on them; then the objects are written in
 * order while their byte offsets are noted for the cross-reference table. Nothing is random, so
 * equal arguments give equal bytes.
 */
#pragma once
// A PDF page of many separate words ("w0", "w1", …) in rows with a little vertical jitter, each
// word drawn on its own: the page that once made text-box grouping quadratic.
#include <cstdio>
#include <string>
#include <vector>

namespace tarvo::test_support {

inline std::string scattered_words_pdf(int words, int per_row = 150) {
  // Rounds up: 151 words at 150 a row need 2 rows. per_row must be above zero.
  const int rows = (words + per_row - 1) / per_row;
  const double width = 40 + 43.6 * per_row, height = 40 + 60.0 * rows;
  std::string content;
  char buf[128];
  for (int i = 0; i < words; ++i) {
    const double x = 20 + 43.6 * (i % per_row);
    // PDF's y grows upwards, so later rows get smaller values. The last term shifts words by 0 to
    // 2.9 points: word 0 by 0, word 1 by 2.9 (7919 % 30 = 29), word 2 by 2.8.
    const double y = height - 21 - 60.0 * (i / per_row) + ((i * 7919) % 30) / 10.0;
    std::snprintf(buf, sizeof buf, "BT /Helv 6 Tf %.1f %.1f Td (w%d) Tj ET\n", x, y, i);
    content += buf;
  }
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(int(width)) + " " + std::to_string(int(height)) +
          "] /Resources << /Font << /Helv 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  // Object numbers follow from the position in the list, which the references such as "4 0 R"
  // above rely on; keep the order.
  for (std::size_t k = 0; k < objects.size(); ++k) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    // The format wants entries of exactly 20 bytes, hence the padded digits and the space before
    // the newline.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    pdf += buf;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace tarvo::test_support

/*
 * Cuts a block's text into formatted spans in two passes: the first counts the marks to learn
 * which have a partner, the second toggles the formatting and closes a span at each mark that
 * counts. Note anchors become spans without text that index the list from note_texts.
 */
#include "core/ebook/marks.hpp"

namespace tarvo::core::export_ {

std::vector<Span> spans(std::string_view text, std::size_t notes) {
  // A mark of a kind that occurs an odd number of times has no partner in its last occurrence.
  std::size_t italic_total = 0, bold_total = 0;
  for (char c : text) {
    if (c == KURSYWA)
      ++italic_total;
    else if (c == POGRUBIENIE)
      ++bold_total;
  }
  // Three italic marks give 2 paired: the third is dropped, and the text around it stays in one
  // span.
  const std::size_t italic_paired = italic_total - italic_total % 2;
  const std::size_t bold_paired = bold_total - bold_total % 2;

  std::vector<Span> out;
  Span cur;
  // Only the text is cleared; the formatting carries over to the next span.
  auto flush = [&] {
    if (!cur.text.empty()) out.push_back(cur);
    cur.text.clear();
  };
  std::size_t italic_seen = 0, bold_seen = 0, anchors = 0;
  for (char c : text) {
    if (c == KURSYWA) {
      if (italic_seen++ < italic_paired) {
        flush();
        cur.italic = !cur.italic;
      }
    } else if (c == POGRUBIENIE) {
      if (bold_seen++ < bold_paired) {
        flush();
        cur.bold = !cur.bold;
      }
    } else if (c == PRZYPIS) {
      // Counted even when dropped, so an anchor's number is its position in the text.
      std::size_t n = anchors++;
      if (n < notes) {
        flush();
        Span a;
        a.italic = cur.italic;
        a.bold = cur.bold;
        a.note = static_cast<int>(n);
        out.push_back(a);
      }
    } else {
      cur.text += c;
    }
  }
  flush();
  return out;
}

std::string plain(std::string_view text) { return remove_marks(text); }

std::vector<std::string> note_texts(const Block& b) {
  std::vector<std::string> out;
  auto it = b.meta.find("przypisy");
  if (it == b.meta.end() || !it->is_array()) return out;
  // A placeholder keeps later notes at their index.
  for (const auto& v : *it) out.push_back(v.is_string() ? v.get<std::string>() : std::string());
  return out;
}

}  // namespace tarvo::core::export_

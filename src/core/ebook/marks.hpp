#pragma once
// A block's text cut at its inline marks into spans of one formatting each, for the writers that
// build their own runs (DOCX, plain text). Pairing follows the book model: the first mark of a kind
// opens, the next closes; a last mark without a partner is dropped, and so is a footnote anchor
// without a note text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/model.hpp"

namespace tarvo::core::export_ {

struct Span {
  std::string text;  // empty for an anchor
  bool italic = false;
  bool bold = false;
  int note = -1;  // >= 0: footnote anchor, index into the block's note texts
};

// `notes`: how many note texts the block has (anchors beyond them are dropped). Adjacent text of
// the same formatting forms one span.
std::vector<Span> spans(std::string_view text, std::size_t notes = 0);

// The text without marks and anchors.
std::string plain(std::string_view text);

// The block's `przypisy` extra as texts (an entry that is not a text reads as empty); empty when
// the extra is missing or not a list.
std::vector<std::string> note_texts(const Block& b);

}  // namespace tarvo::core::export_

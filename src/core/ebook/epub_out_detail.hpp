#pragma once
// The internal helpers behind epub_out.hpp, for its tests.
#include "core/ebook/epub_out.hpp"

namespace tarvo::core::export_ {

// A stable identifier for a book without a valid ISBN: "urn:uuid:" + the UUID v5 (URL namespace)
// of the title and the author, so the same book always gets the same identifier.
std::string _uuid_ksiazki(const std::string& title, const std::string& author);

}  // namespace tarvo::core::export_

// The line-fitting passes. Until they are built, an export with line fitting on compiles once and
// answers the report of no passes.
#include "core/export/typst_pdf.hpp"

namespace tarvo::core::export_ {

util::ojson _dociagnij(const Book&, const Layout&, const std::filesystem::path&, const std::filesystem::path&,
                       const Zrodlo&, int, double) {
  return pusty_raport();
}

}  // namespace tarvo::core::export_

// The DOCX importer on raw bytes: the ZIP container, the package and every part as found.
#include "common.hpp"
#include "core/importers/docx_in.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto path = tarvo::fuzz::put("wejscie.docx", tarvo::fuzz::as_text(data, size));
  TARVO_FUZZ_ACCEPTS_RUNTIME_ERRORS(tarvo::fuzz::check_book(tarvo::core::importers::import_docx(path)));
  return 0;
}

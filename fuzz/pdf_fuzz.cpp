// The PDF importer on raw bytes (text layer only: no OCR is started for a page without text).
#include "common.hpp"
#include "core/importers/pdf_in.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto path = tarvo::fuzz::put("wejscie.pdf", tarvo::fuzz::as_text(data, size));
  tarvo::core::importers::PdfOptions options;
  options.ocr_if_needed = false;
  TARVO_FUZZ_ACCEPTS_RUNTIME_ERRORS(tarvo::fuzz::check_book(tarvo::core::importers::import_pdf(path, options)));
  return 0;
}

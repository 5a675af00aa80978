// The plain-text and Markdown importer on raw bytes: encoding detection, decoding, structure.
#include "common.hpp"
#include "core/importers/txt_in.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto path = tarvo::fuzz::put("wejscie.txt", tarvo::fuzz::as_text(data, size));
  TARVO_FUZZ_ACCEPTS_RUNTIME_ERRORS(tarvo::fuzz::check_book(tarvo::core::importers::import_txt(path)));
  return 0;
}

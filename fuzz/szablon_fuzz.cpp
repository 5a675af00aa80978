// The settings-template loader on raw bytes, as a user's template file in the templates folder.
// The loader never fails: a template it cannot use is no template.
#include "common.hpp"
#include "core/sklad/szablony.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tarvo::core;
  static const std::filesystem::path file = szablony::katalog() / "wzor.json";
  tarvo::fuzz::put(std::filesystem::relative(file, tarvo::fuzz::scratch()).string(), tarvo::fuzz::as_text(data, size));
  (void)szablony::lista();
  (void)szablony::wczytaj(std::string("wzor"));
  return 0;
}

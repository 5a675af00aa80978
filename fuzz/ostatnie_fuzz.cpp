// The recent-projects list on raw bytes: whatever the file holds reads as a list, never an error.
#include "common.hpp"
#include "core/projekt/projekt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tarvo::core;
  static const std::filesystem::path file = plik_ostatnich();
  tarvo::fuzz::put(std::filesystem::relative(file, tarvo::fuzz::scratch()).string(), tarvo::fuzz::as_text(data, size));
  if (!ostatnie().is_array()) tarvo::fuzz::finding("the recent list is no list");
  return 0;
}

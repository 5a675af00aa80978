// The project-file loader on raw bytes, then what a run does with a loaded project: its saved
// answers rebuilt and a layout built from them, and the record stored and read back unchanged.
#include "common.hpp"
#include "core/sklad/presets.hpp"
#include "core/projekt/projekt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tarvo::core;
  const auto path = tarvo::fuzz::put("m.tarvo", tarvo::fuzz::as_text(data, size));
  TARVO_FUZZ_ACCEPTS_RUNTIME_ERRORS({
    auto [projekt, message] = wczytaj(path);
    if (projekt) {
      (void)build_layout(projekt->answers());
      const Projekt again = projekt_from_json(to_json(*projekt));
      if (to_json(again) != to_json(*projekt)) tarvo::fuzz::finding("project record changes on a round trip");
    }
  });
  return 0;
}

// The command-line parser on argument vectors (the input's words separated by NUL), and the two
// pure calculators it dispatches to (spine and paper comparison), whose figures must stay sane.
#include <cmath>

#include "cli/commands.hpp"
#include "common.hpp"

// The calculators live beside the printing code, which the fuzz build compiles with g++ (see
// CMakeLists.txt): AddressSanitizer's sized-delete check misreads objects made by one compiler and
// freed by the other, so it is off here. The g++ test build with AddressSanitizer keeps it on for
// the same seeds.
#ifdef __clang__
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarvo::fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tarvo::cli;
  if (size > 4096) return 0;
  std::vector<std::string> argv;
  std::string word;
  for (char c : tarvo::fuzz::as_text(data, size)) {
    if (c == '\0') {
      argv.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) argv.push_back(std::move(word));
  static const Parser parser = build_parser();
  Parsed parsed;
  try {
    parsed = parser.parse(argv);
  } catch (const UsageError&) { return 0; } catch (const HelpRequested&) {
    return 0;
  }
  if (parsed.cmd == "grzbiet" || parsed.cmd == "papiery") {
    TARVO_FUZZ_ACCEPTS_RUNTIME_ERRORS((void)parsed.func(parsed));
  }
  return 0;
}

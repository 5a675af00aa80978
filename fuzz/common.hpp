#pragma once
// Shared pieces of the fuzz targets: a private scratch folder, inputs written to files there, and
// the one rule for what counts as a finding besides a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::fuzz {

// This process's own scratch folder (created on first use, removed at exit). HOME points into it,
// so the loaders' application folder is a private one too.
const std::filesystem::path& scratch();

// Writes `bytes` to `name` inside the scratch folder (folders created) and returns the path.
std::filesystem::path put(const std::string& name, std::string_view bytes);

std::string_view as_text(const uint8_t* data, std::size_t size);

// Standard output goes nowhere (commands print their JSON there).
void silence_stdout();

// A finding that no sanitizer reports: prints `what` and aborts, so libFuzzer keeps the input.
[[noreturn]] void finding(const std::string& what);

}  // namespace tarvo::fuzz

// Runs `body`; a failure the program reports to its user (a std::runtime_error, its Polish message)
// is an accepted answer to bad input, any other exception is a finding.
#define TARVO_FUZZ_ACCEPTS_RUNTIME_ERRORS(...) \
  try {                                        \
    __VA_ARGS__;                               \
  } catch (const std::runtime_error&) {        \
  } catch (const std::exception& e) { ::tarvo::fuzz::finding(std::string("unexpected exception: ") + e.what()); }

namespace tarvo::core {
struct Book;
}

namespace tarvo::fuzz {

// What every importer promises of the book it returns: valid UTF-8 everywhere, and no control
// character in a text but tab, line feed and the three inline marks (no NUL, DEL or C1 control).
void check_book(const core::Book& book);

}  // namespace tarvo::fuzz

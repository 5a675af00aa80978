#pragma once
// PDFs for the tests, typeset by the program's own Typst compiler, and small edits of them.
#include "core/sklad/typst_out.hpp"
#include "util/files.hpp"
#include "util/process.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::test_support {

namespace fs = std::filesystem;

// The page, type and paragraph settings most test documents start with.
inline const char* const TYPST_PAGE_A6 =
    "#set page(width: 105mm, height: 148mm, margin: 12mm)\n"
    "#set text(lang: \"pl\", font: \"Libertinus Serif\", size: 11pt)\n";

// Writes `source` to dir/name.typ and typesets it into dir/name.pdf.
inline fs::path typeset(const fs::path& dir, const std::string& name, const std::string& source) {
  const fs::path typ = dir / (name + ".typ");
  const fs::path pdf = dir / (name + ".pdf");
  {
    std::ofstream out(typ, std::ios::binary);
    out << source;
    if (!out) throw std::runtime_error("cannot write " + typ.string());
  }
  core::export_::kompiluj(typ, pdf);
  return pdf;
}

inline void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Runs qpdf (the command-line program) with `args`; throws when it fails.
inline void qpdf(const std::vector<std::string>& args) {
  const fs::path exe = util::find_program("qpdf");
  if (exe.empty()) throw std::runtime_error("qpdf not installed");
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const util::RunResult r = util::run_process(argv);
  // Exit status 3 means success with warnings.
  if (!r.started || r.timed_out || (r.exit_code != 0 && r.exit_code != 3))
    throw std::runtime_error("qpdf failed: " + r.err + r.error);
}

}  // namespace tarvo::test_support

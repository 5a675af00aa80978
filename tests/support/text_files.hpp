#pragma once
// Whole files as text for test fixtures: written with their folders created, read back as bytes.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvo::test_support {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace tarvo::test_support

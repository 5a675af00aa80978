#pragma once
// Whether a PDF the user hands to the print road opens cleanly: a file that only opens once a
// reader has repaired it (cut short, overwritten, not a PDF at all) is refused, never converted
// into something that looks finished.
#include <filesystem>
#include <string>

namespace tarvo::core {

struct OtwarciePdf {
  std::string blad;  // a Polish message naming the file and what to do; empty when it opens cleanly
  int stron = 0;
  int pustych = 0;  // pages whose content draws nothing
};

// Reads the file's structure without any repair (so a huge damaged file is refused at once, not
// scanned for its objects) and every page's content through its filters.
OtwarciePdf sprawdz_otwarcie(const std::filesystem::path& pdf);

}  // namespace tarvo::core

#pragma once
// The program's mark in the PDFs it writes: /Creator in the document information and
// xmp:CreatorTool in the XMP.
#include <filesystem>
#include <string>

namespace tarvo::core::export_ {

// Sets both to "Tarvo " + WERSJA, rewriting the file (through a temporary file beside it). Never
// fails towards its caller.
void oznacz_programem(const std::filesystem::path& pdf);

}  // namespace tarvo::core::export_

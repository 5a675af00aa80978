#pragma once
// The internal helpers behind epubcheck.hpp, for its tests.
#include <filesystem>
#include <optional>
#include <string>

#include "core/ebook/epubcheck.hpp"

namespace tarvo::core::export_ {

// The key under which a verdict is kept: SHA-256 (hex) over the checker's identity and every entry of
// the EPUB, with the package document's `dcterms:modified` left out; nullopt when the file cannot be
// read as a ZIP.
std::optional<std::string> _klucz_epub(const std::filesystem::path& epub, const std::filesystem::path& jar);

// Where the verdict of `klucz` is kept in the program's cache folder.
std::filesystem::path _plik_werdyktu(const std::string& klucz);

// The verdict of an EPUBCheck --json report (the same for the command line and the warm process);
// nullopt when the report is missing or unreadable.
std::optional<util::ojson> _werdykt_z_raportu(const std::filesystem::path& raport);

// The warm process: answers whether it is running (after rozgrzej_epubcheck, until it dies or is
// stopped), and checks one EPUB through it, writing the report to `raport`. False when it is not
// running, busy with another check, or died (then it is stopped, and the caller checks cold).
bool _cieply_dziala();
bool _sprawdz_cieplo(const std::filesystem::path& epub, const std::filesystem::path& raport);

}  // namespace tarvo::core::export_

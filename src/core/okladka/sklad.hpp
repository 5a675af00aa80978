#pragma once
// The cover composition: the printer's file (zapisz), the window's preview with its
// prepared-graphics cache (podglad) and the designer template (szablon). The settings record, the
// Typst sources and the PDF/X-3 finishing they are made of come with this header.
//
// Threads: nothing here starts a thread. podglad shares a process-wide cache without a lock of its
// own: previews and saves run one at a time (the window holds its cover lock around them).
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/okladka/geometria.hpp"
#include "core/okladka/grafika.hpp"
#include "core/okladka/pdfx.hpp"
#include "core/okladka/ustawienia.hpp"
#include "core/okladka/zrodlo.hpp"
#include "util/json.hpp"

namespace tarvo::core::okladka {

// Width of the preview image.
inline constexpr int PODGLAD_SZER_PX = 1400;
// Entry limit of the prepared-graphics cache.
inline constexpr std::size_t PAMIEC_MAX = 24;

// Why a given artwork path cannot be artwork: a folder or another non-file, a file that cannot be
// read, or one that is neither a picture nor a PDF. A path where nothing is stays unjudged: that
// is a finding of the checks ("Nie ma pliku grafiki"). One Polish sentence per refused slot.
std::vector<std::string> sprawdz_grafiki(const Okladka& o);

// ---- save, preview and the cache ----

// Writes the printer's PDF/X-3 file at `plik`: {"plik", "grzbiet_mm", "rozkladowka_mm",
// "strona_mm", "kontrola", "odrzuci", "rozmiar_kb"}. Check errors never stop the writing; errors of
// composing and writing are thrown after the work folder is gone.
util::ojson zapisz(const Okladka& o, const std::filesystem::path& plik);
// The window's preview in `katalog` (kept between calls): {"png", "uklad", "grzbiet", "kod_mm",
// "kod_poz", "kod_mozliwy", "kontrola", "grafiki"}.
util::ojson podglad(const Okladka& o, const std::filesystem::path& katalog);

// ---- designer template ----

// Writes the template PDF at `plik_pdf` and its PNG (150 ppi) beside it: {"pdf", "png",
// "px_300dpi", "grzbiet_mm"}.
util::ojson szablon(const Okladka& o, const std::filesystem::path& plik_pdf);

}  // namespace tarvo::core::okladka

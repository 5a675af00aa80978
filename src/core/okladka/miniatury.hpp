#pragma once
// Preview working copies and thumbnails of whole artwork files, cached per file and change time.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/okladka/obraz.hpp"

namespace tarvo::core::okladka {

// A file's modification time in nanoseconds (throws util::FileError).
long long mtime_ns(const std::filesystem::path& p);

// The cached preview working copy (at most PROXY_PX on its longer side, upright, "RGB" or "CMYK",
// shared and read-only) and the picture's true upright (width, height) in pixels.
using Proxy = std::pair<std::shared_ptr<const Obraz>, std::pair<int, int>>;
// A picture brought to "RGB" or "CMYK", independent of its source.
Obraz otworz_z_obrazu_pelnego(const Obraz& img);
// The same for a path; nullopt on any error.
std::optional<std::string> miniatura_calej(const std::filesystem::path& sciezka, double spad_mm = 0.0);
// Copies a file's contents unless both paths name the same file.
void kopiuj(const std::filesystem::path& zrodlo, const std::filesystem::path& cel);

}  // namespace tarvo::core::okladka

#pragma once
// The picture watermark made ready for typesetting: an SVG as it is, a raster picture as an RGBA
// PNG of at most 2400 px on its longer side with the opacity burnt into its alpha channel.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::core::export_ {

// The longer side of a prepared raster watermark, in pixels.
inline constexpr int ZNAK_WODNY_MAX_PX = 2400;

// Writes the watermark `src` into `out_dir` and answers (the written file, Polish warnings):
// "_znak_wodny.svg" for an SVG (copied; a warning when `opacity` < 0.99, since an SVG's opacity is
// set inside the file), "_znak_wodny.png" for .png .jpg .jpeg .webp .gif .bmp .tif .tiff (RGBA,
// scaled down to ZNAK_WODNY_MAX_PX with a warning naming the new size, alpha times `opacity`).
// Throws std::runtime_error with a Polish message: "Nieobsługiwany format znaku wodnego: " + the
// extension for other types; a picture that cannot be read, whose content is not a raster format
// the picture layer accepts, or that has more pixels than its ceiling (checked on the header,
// before decoding); a file that cannot be written.
std::pair<std::filesystem::path, std::vector<std::string>> prepare(const std::filesystem::path& src,
                                                                   const std::filesystem::path& out_dir,
                                                                   double opacity);

}  // namespace tarvo::core::export_

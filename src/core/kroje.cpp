/*
 * Finds how tall a font family's small letters are and raises the type size of families that look
 * small. stopien_wyrownany asks wysokosc_x, which answers from a fixed value, then from a
 * process-wide cache under a mutex, and only then from read_x_height. That search walks the font
 * folders with FreeType and measures the first face whose family name matches regardless of case.
 * A search that measures nothing gives nullopt, which leaves the size as it was.
 */
#include "core/kroje.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include "core/zasoby.hpp"
#include "util/text.hpp"

namespace tarvo::core {

namespace fs = std::filesystem;

namespace {

// Built into the typesetting engine, so there is no file to read.
constexpr double NCM_WYSOKOSC_X = 0.431;

class FreeType {
 public:
  FreeType() {
    if (FT_Init_FreeType(&lib_) != 0) lib_ = nullptr;
  }
  ~FreeType() {
    if (lib_) FT_Done_FreeType(lib_);
  }
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;
  FT_Library get() const { return lib_; }

 private:
  FT_Library lib_ = nullptr;
};

// Must not outlive its library: FT_Done_FreeType also frees the faces still open, and FT_Done_Face
// on one of them would then touch freed memory. A face that does not open leaves get() null.
class Face {
 public:
  Face(FT_Library lib, const fs::path& file, FT_Long index) {
    if (!lib || FT_New_Face(lib, file.c_str(), index, &face_) != 0) face_ = nullptr;
  }
  ~Face() {
    if (face_) FT_Done_Face(face_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

std::string utf16be_to_utf8(const FT_Byte* s, FT_UInt len) {
  std::u32string out;
  // An odd last byte is ignored, and a high surrogate is joined with the low one after it: D8 3D
  // DE 00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
  for (FT_UInt i = 0; i + 1 < len; i += 2) {
    char32_t u = (char32_t(s[i]) << 8) | s[i + 1];
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < len) {
      char32_t lo = (char32_t(s[i + 2]) << 8) | s[i + 3];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    out.push_back(u);
  }
  return util::to_utf8(out);
}

// The family as the typesetting engine names it: the typographic family (name 16) when the
// file carries one, else FreeType's family name.
std::string family_of(FT_Face face) {
  std::string best;
  int best_rank = 0;
  FT_UInt n = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < n; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY)
      continue;
    int rank = 0;
    std::string text;
    if (name.platform_id == TT_PLATFORM_MICROSOFT &&
        (name.encoding_id == TT_MS_ID_UNICODE_CS || name.encoding_id == TT_MS_ID_UCS_4)) {
      text = utf16be_to_utf8(name.string, name.string_len);
      rank = name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES ? 3 : 2;
    } else if (name.platform_id == TT_PLATFORM_APPLE_UNICODE) {
      text = utf16be_to_utf8(name.string, name.string_len);
      rank = 1;
    } else {
      continue;
    }
    // Strictly greater, so among records of equal rank the first one stays; US English on Windows
    // (3) beats other Windows languages (2) and the Apple Unicode platform (1).
    if (!text.empty() && rank > best_rank) best = text, best_rank = rank;
  }
  if (!best.empty()) return best;
  return face->family_name ? face->family_name : "";
}

bool is_font_file(const fs::path& p) {
  std::string ext = util::to_lower(p.extension().string());
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

// Font files of one folder and its subfolders, in a stable order.
std::vector<fs::path> font_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  // An error of the walk itself ends it with the files found so far, while a failed status check
  // (fec) only skips that entry.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec) && is_font_file(it->path())) out.push_back(it->path());
  }
  // Directory order is not defined and read_x_height takes the first match, so sorting keeps the
  // answer the same between runs.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<double> x_height_of(FT_Face face) {
  if (face->units_per_EM == 0) return std::nullopt;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // sxHeight exists from table version 2 on, and FreeType marks an absent OS/2 table with version
  // 0xFFFF.
  if (os2 && os2->version != 0xFFFF && os2->version >= 2 && os2->sxHeight > 0)
    return double(os2->sxHeight) / face->units_per_EM;
  // Index 0 is the missing glyph. FT_LOAD_NO_SCALE keeps the outline in font units, so a top of
  // 450 in a 1000-unit em gives 0.45.
  FT_UInt glyph = FT_Get_Char_Index(face, 'x');
  if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) return std::nullopt;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
  FT_BBox box;
  FT_Outline_Get_CBox(&face->glyph->outline, &box);
  return double(box.yMax) / face->units_per_EM;
}

std::optional<double> read_x_height(const std::string& rodzina) {
  FreeType ft;
  if (!ft.get()) return std::nullopt;
  const std::string wanted = util::to_lower(rodzina);
  for (const auto& folder : fonty_katalogi()) {
    for (const auto& file : font_files(folder)) {
      FT_Long faces = 1;
      for (FT_Long i = 0; i < faces; ++i) {
        Face face(ft.get(), file, i);
        FT_Face f = face.get();
        if (!f) break;
        if (i == 0) faces = std::max<FT_Long>(1, f->num_faces);
        if (util::to_lower(family_of(f)) != wanted) continue;
        // The first file of the family decides, whatever it holds.
        return x_height_of(f);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> wysokosc_x(const std::string& rodzina) {
  if (rodzina == "New Computer Modern") return NCM_WYSOKOSC_X;
  static std::mutex mutex;
  static std::map<std::string, std::optional<double>> cache;
  {
    std::lock_guard lock(mutex);
    auto it = cache.find(rodzina);
    if (it != cache.end()) return it->second;
  }
  // Read outside the lock so that a slow folder scan does not hold up other callers. Two threads
  // may scan for the same family; emplace keeps the first result and both return it. A nullopt is
  // cached too, so a font installed later goes unnoticed.
  std::optional<double> x = read_x_height(rodzina);
  std::lock_guard lock(mutex);
  return cache.emplace(rodzina, x).first->second;
}

double stopien_wyrownany(const std::string& rodzina, double stopien) {
  std::optional<double> x = wysokosc_x(rodzina);
  if (!x || *x == 0.0 || *x >= WYSOKOSC_X_WZORCOWA) return stopien;
  // Size 11 with x-height 0.43 gives min(11.77, 12.5), rounded to 11.75; size 10 with 0.38 meets
  // the cap, min(12.11, 11.5) = 11.5.
  double wynik = std::min(stopien * WYSOKOSC_X_WZORCOWA / *x, stopien + PODNIESIENIE_MAX_PT);
  // nearbyint rounds an exact quarter tie to the even whole number.
  return std::nearbyint(wynik * 4) / 4;
}

}  // namespace tarvo::core

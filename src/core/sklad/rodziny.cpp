/*
 * Collects the names of the font families that Typst can typeset with and picks one of them for a
 * requested name. FreeType opens the font files found under the configured and system folders;
 * each face's name records are decoded, then mapped through a table of exceptions or cleaned of
 * style words, and the results join the built-in families in a sorted set. That list is cached
 * behind a mutex until it is cleared, and filling it needs the compiler's worker to start first.
 * The choice of a family is a separate step over a given list, so it can run without the cache or
 * the worker.
 */
#include "core/sklad/rodziny.hpp"
#include "core/sklad/rodziny_detail.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include "core/sklad/typst_out.hpp"
#include "platform/folders.hpp"
#include "util/text.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;

// Also one of the built-in families below, so a scan for which FreeType starts has it even when no
// font folder holds a file.
const std::string ZAPASOWY = "New Computer Modern";
// Consulted after an exact match has failed. Without this entry the rule for numbered variants
// would choose "EB Garamond 08" over "EB Garamond 12", because '0' sorts before '1'.
const std::map<std::string, std::vector<std::string>> OPTICAL_PREFERENCE = {
    {"EB Garamond", {"EB Garamond 12", "EB Garamond 08"}},
};

namespace {

// Guards family_cache, and is held through a whole scan, not just while the result is stored.
std::mutex family_mutex;
// No value means that the next call has to scan.
std::optional<std::vector<std::string>> family_cache;

// Families built into the compiler itself.
const std::vector<std::string> kEmbeddedFamilies = {"DejaVu Sans Mono", "Libertinus Serif", "New Computer Modern",
                                                    "New Computer Modern Math"};

// Typst names a family after the PostScript name of some fonts whose family names mislead.
const std::map<std::string_view, std::string_view> kFamilyExceptions = {
    {"ArchivoNarrow-Regular", "Archivo Narrow"},
    {"ArchivoNarrow-Italic", "Archivo Narrow"},
    {"ArchivoNarrow-Bold", "Archivo Narrow"},
    {"ArchivoNarrow-BoldItalic", "Archivo Narrow"},
    {"NotoNaskhArabicUISemi-Bold", "Noto Naskh Arabic UI"},
    {"NotoSansSoraSompengSemi-Bold", "Noto Sans Sora Sompeng"},
    {"NotoSerif-DisplayCondensedBold", "Noto Serif Display"},
    {"NotoSerif-DisplayExtraCondensedBold", "Noto Serif Display"},
    {"NotoSerif-DisplaySemiCondensedBold", "Noto Serif Display"},
    {"NewCM08-Book", "New Computer Modern 08"},
    {"NewCM08-BookItalic", "New Computer Modern 08"},
    {"NewCM08-Italic", "New Computer Modern 08"},
    {"NewCM08-Regular", "New Computer Modern 08"},
    {"NewCM10-Bold", "New Computer Modern"},
    {"NewCM10-BoldItalic", "New Computer Modern"},
    {"NewCM10-Book", "New Computer Modern"},
    {"NewCM10-BookItalic", "New Computer Modern"},
    {"NewCM10-Italic", "New Computer Modern"},
    {"NewCM10-Regular", "New Computer Modern"},
    {"NewCMMath-Bold", "New Computer Modern Math"},
    {"NewCMMath-Book", "New Computer Modern Math"},
    {"NewCMMath-Regular", "New Computer Modern Math"},
    {"NewCMMono10-Bold", "New Computer Modern Mono"},
    {"NewCMMono10-BoldOblique", "New Computer Modern Mono"},
    {"NewCMMono10-Book", "New Computer Modern Mono"},
    {"NewCMMono10-BookItalic", "New Computer Modern Mono"},
    {"NewCMMono10-Italic", "New Computer Modern Mono"},
    {"NewCMMono10-Regular", "New Computer Modern Mono"},
    {"NewCMSans08-Book", "New Computer Modern Sans 08"},
    {"NewCMSans08-BookOblique", "New Computer Modern Sans 08"},
    {"NewCMSans08-Oblique", "New Computer Modern Sans 08"},
    {"NewCMSans08-Regular", "New Computer Modern Sans 08"},
    {"NewCMSans10-Bold", "New Computer Modern Sans"},
    {"NewCMSans10-BoldOblique", "New Computer Modern Sans"},
    {"NewCMSans10-Book", "New Computer Modern Sans"},
    {"NewCMSans10-BookOblique", "New Computer Modern Sans"},
    {"NewCMSans10-Oblique", "New Computer Modern Sans"},
    {"NewCMSans10-Regular", "New Computer Modern Sans"},
    {"NewCMSansMath-Regular", "New Computer Modern Sans Math"},
    {"NewCMUncial08-Bold", "New Computer Modern Uncial 08"},
    {"NewCMUncial08-Book", "New Computer Modern Uncial 08"},
    {"NewCMUncial08-Regular", "New Computer Modern Uncial 08"},
    {"NewCMUncial10-Bold", "New Computer Modern Uncial"},
    {"NewCMUncial10-Book", "New Computer Modern Uncial"},
    {"NewCMUncial10-Regular", "New Computer Modern Uncial"},
    {"LMMono8-Regular", "Latin Modern Mono 8"},
    {"LMMono9-Regular", "Latin Modern Mono 9"},
    {"LMMono12-Regular", "Latin Modern Mono 12"},
    {"LMRoman5-Regular", "Latin Modern Roman 5"},
    {"LMRoman6-Regular", "Latin Modern Roman 6"},
    {"LMRoman7-Regular", "Latin Modern Roman 7"},
    {"LMRoman8-Regular", "Latin Modern Roman 8"},
    {"LMRoman9-Regular", "Latin Modern Roman 9"},
    {"LMRoman12-Regular", "Latin Modern Roman 12"},
    {"LMRoman17-Regular", "Latin Modern Roman 17"},
    {"LMRoman7-Italic", "Latin Modern Roman 7"},
    {"LMRoman8-Italic", "Latin Modern Roman 8"},
    {"LMRoman9-Italic", "Latin Modern Roman 9"},
    {"LMRoman12-Italic", "Latin Modern Roman 12"},
    {"LMRoman5-Bold", "Latin Modern Roman 5"},
    {"LMRoman6-Bold", "Latin Modern Roman 6"},
    {"LMRoman7-Bold", "Latin Modern Roman 7"},
    {"LMRoman8-Bold", "Latin Modern Roman 8"},
    {"LMRoman9-Bold", "Latin Modern Roman 9"},
    {"LMRoman12-Bold", "Latin Modern Roman 12"},
    {"LMRomanSlant8-Regular", "Latin Modern Roman 8"},
    {"LMRomanSlant9-Regular", "Latin Modern Roman 9"},
    {"LMRomanSlant12-Regular", "Latin Modern Roman 12"},
    {"LMRomanSlant17-Regular", "Latin Modern Roman 17"},
    {"LMSans8-Regular", "Latin Modern Sans 8"},
    {"LMSans9-Regular", "Latin Modern Sans 9"},
    {"LMSans12-Regular", "Latin Modern Sans 12"},
    {"LMSans17-Regular", "Latin Modern Sans 17"},
    {"LMSans8-Oblique", "Latin Modern Sans 8"},
    {"LMSans9-Oblique", "Latin Modern Sans 9"},
    {"LMSans12-Oblique", "Latin Modern Sans 12"},
    {"LMSans17-Oblique", "Latin Modern Sans 17"},
};

// Decodes big-endian UTF-16 to UTF-8. An odd length or an unpaired surrogate rejects the whole
// string instead of giving a damaged name, and find_name then goes on to the next record; zero
// bytes give an empty string.
std::optional<std::string> utf16be(const FT_Byte* p, FT_UInt n) {
  if (n % 2) return std::nullopt;
  std::string out;
  for (FT_UInt i = 0; i < n; i += 2) {
    char32_t u = (static_cast<char32_t>(p[i]) << 8) | p[i + 1];
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The low surrogate takes bytes i + 2 and i + 3, so i + 3 must still be inside: with n = 4
      // and i = 0 it is, with n = 2 the pair is cut short.
      if (i + 3 >= n) return std::nullopt;
      char32_t lo = (static_cast<char32_t>(p[i + 2]) << 8) | p[i + 3];
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      // Skips the low half, which would otherwise be read next as an unpaired surrogate and
      // refused.
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    util::append_utf8(out, u);
  }
  return out;
}

// Unlike utf16be this cannot fail: bytes below 128 are ASCII, and the others index the table by
// their value less 128, so 0x80 takes its first entry. The order of the entries is therefore the
// encoding itself.
std::string mac_roman(const FT_Byte* p, FT_UInt n) {
  static const char16_t high[128] = {
      0xC4,   0xC5,   0xC7,   0xC9,   0xD1,   0xD6,   0xDC,   0xE1,   0xE0,   0xE2,   0xE4,  0xE3,   0xE5,
      0xE7,   0xE9,   0xE8,   0xEA,   0xEB,   0xED,   0xEC,   0xEE,   0xEF,   0xF1,   0xF3,  0xF2,   0xF4,
      0xF6,   0xF5,   0xFA,   0xF9,   0xFB,   0xFC,   0x2020, 0xB0,   0xA2,   0xA3,   0xA7,  0x2022, 0xB6,
      0xDF,   0xAE,   0xA9,   0x2122, 0xB4,   0xA8,   0x2260, 0xC6,   0xD8,   0x221E, 0xB1,  0x2264, 0x2265,
      0xA5,   0xB5,   0x2202, 0x2211, 0x220F, 0x3C0,  0x222B, 0xAA,   0xBA,   0x3A9,  0xE6,  0xF8,   0xBF,
      0xA1,   0xAC,   0x221A, 0x192,  0x2248, 0x2206, 0xAB,   0xBB,   0x2026, 0xA0,   0xC0,  0xC3,   0xD5,
      0x152,  0x153,  0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7,   0x25CA, 0xFF,  0x178,  0x2044,
      0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0xB7,   0x201A, 0x201E, 0x2030, 0xC2,  0xCA,   0xC1,
      0xCB,   0xC8,   0xCD,   0xCE,   0xCF,   0xCC,   0xD3,   0xD4,   0xF8FF, 0xD2,   0xDA,  0xDB,   0xD9,
      0x131,  0x2C6,  0x2DC,  0xAF,   0x2D8,  0x2D9,  0x2DA,  0xB8,   0x2DD,  0x2DB,  0x2C7,
  };
  std::string out;
  for (FT_UInt i = 0; i < n; ++i) util::append_utf8(out, p[i] < 128 ? p[i] : high[p[i] - 128]);
  return out;
}

// The first record with this name id that decodes, in table order.
std::optional<std::string> find_name(FT_Face face, FT_UShort id) {
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    // The record's bytes belong to the face and have no terminating zero, so they are decoded by
    // length into a string of our own before the face is closed.
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != id) continue;
    // These records hold UTF-16BE. Under the Microsoft platform the encoding has to be checked
    // too, as its other encodings are not read here.
    bool unicode = name.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                   (name.platform_id == TT_PLATFORM_MICROSOFT &&
                    (name.encoding_id == TT_MS_ID_SYMBOL_CS || name.encoding_id == TT_MS_ID_UNICODE_CS));
    if (unicode) {
      // A record that does not decode does not end the search; a later one with the same id may
      // still do.
      if (auto s = utf16be(name.string, name.string_len)) return s;
    }
    if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN)
      return mac_roman(name.string, name.string_len);
  }
  return std::nullopt;
}

// Shortens the caller's view in place on a match and leaves it alone otherwise. A text equal to
// the suffix becomes empty.
bool strip_suffix(std::string_view& t, std::string_view suffix) {
  if (t.size() < suffix.size() || t.substr(t.size() - suffix.size()) != suffix) return false;
  t.remove_suffix(suffix.size());
  return true;
}

// Takes off a single separator, and its result tells the caller whether the word just removed
// stood apart from the rest.
bool strip_separator(std::string_view& t) {
  if (t.empty() || (t.back() != ' ' && t.back() != '-' && t.back() != '_')) return false;
  t.remove_suffix(1);
  return true;
}

// Typst's own cleaning of a family name: style words at the end ("Bold", "SemiBold Italic") go.
std::string typographic_family(std::string_view family) {
  static const std::string_view modifiers[] = {"extra", "ext", "ex", "x", "semi", "sem", "sm", "demi", "dem", "ultra"};
  static const std::string_view suffixes[] = {
      "normal", "italic", "oblique",   "slanted", "thin", "th",   "hairline",   "light",    "lt",  "regular",
      "medium", "med",    "md",        "bold",    "bd",   "demi", "extb",       "black",    "blk", "bk",
      "heavy",  "narrow", "condensed", "cond",    "cn",   "cd",   "compressed", "expanded", "exp"};
  // Keeps the stripped text alive for the views below, which point into it.
  std::string stripped = util::strip(family);
  family = stripped;
  while (!family.empty() && family.front() == '.') family.remove_prefix(1);
  // Only ASCII letters are lowered, so the copy has the same byte length as `family`, and a length
  // measured on it can cut the original, whose case is kept.
  std::string lower(family);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // `len` is the length accepted so far and `trimmed` the candidate for the next round. For "Noto
  // Sans SemiBold Italic" (25 bytes) the first round drops "italic" and its space (18), the second
  // drops "bold", then "semi" and its space (9), and the third finds no style word, leaving "Noto
  // Sans".
  std::size_t len = std::string::npos;
  std::string_view trimmed = lower;
  while (trimmed.size() < len) {
    len = trimmed.size();
    std::string_view t = trimmed;
    bool shortened = false;
    // Suffixes may be joined without a separator: "BoldItalic" loses "italic" and then "bold" in
    // one round.
    while (true) {
      bool any = false;
      for (auto s : suffixes)
        if (strip_suffix(t, s)) {
          any = true;
          break;
        }
      if (!any) break;
      shortened = true;
    }
    if (!shortened) break;
    // A cut counts only at a separator. "Foobold" becomes "foo" in `t`, but `trimmed` stays at 7,
    // the outer loop ends and the name is kept whole.
    if (strip_separator(t)) trimmed = t;
    // A modifier is looked for only after a style word has gone. The first match ends the search
    // even if no separator precedes it, so longer forms must stand before their own endings: with
    // "x" ahead of "ex", "Foo Ex Bold" would stop at "Foo Ex".
    for (auto m : modifiers) {
      std::string_view u = t;
      if (strip_suffix(u, m)) {
        if (strip_separator(u)) trimmed = u;
        break;
      }
    }
  }
  return std::string(family.substr(0, len));
}

bool is_font_file(const fs::path& p) {
  std::string ext = p.extension().string();
  // The cast keeps std::tolower defined for bytes above 127, which may be negative as plain char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

// Owns a FreeType library for the length of one scan. `lib` is null when FreeType did not start,
// so users check it first; faces must be closed before it goes.
struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

std::vector<std::string> families_of(FT_Library lib, const fs::path& file) {
  std::vector<std::string> out;
  FT_Face face = nullptr;
  // Face 0 is opened first just to learn how many faces the file holds. A file FreeType cannot
  // open gives an empty list.
  if (FT_New_Face(lib, file.c_str(), 0, &face) != 0) return out;
  FT_Long faces = face->num_faces;
  FT_Done_Face(face);
  for (FT_Long i = 0; i < faces; ++i) {
    if (FT_New_Face(lib, file.c_str(), i, &face) != 0) continue;
    // The names are read from the SFNT name table, so faces in other formats add nothing.
    if (FT_IS_SFNT(face)) {
      std::optional<std::string> family;
      if (auto ps = find_name(face, TT_NAME_ID_PS_NAME)) {
        // Exceptions go before the cleaning, which would spoil some names: "Archivo Narrow" would
        // lose "Narrow" as a style word.
        if (auto it = kFamilyExceptions.find(*ps); it != kFamilyExceptions.end()) family = std::string(it->second);
      }
      if (!family) {
        if (auto f = find_name(face, TT_NAME_ID_FONT_FAMILY)) family = typographic_family(*f);
      }
      // One name is added per face, so a collection can repeat a family; scan_folder's set removes
      // the repeats.
      if (family) out.push_back(*family);
    }
    FT_Done_Face(face);
  }
  return out;
}

void scan_folder(FT_Library lib, const fs::path& dir, std::set<std::string>& into) {
  std::error_code ec;
  auto opts = fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied;
  // A folder that cannot be opened sets `ec` and yields nothing. An error while advancing ends the
  // walk, but the families found before it stay in `into`.
  for (fs::recursive_directory_iterator it(dir, opts, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so that one entry whose status cannot be read is skipped without
    // ending the walk.
    std::error_code fec;
    if (!it->is_regular_file(fec) || !is_font_file(it->path())) continue;
    for (auto& f : families_of(lib, it->path())) into.insert(std::move(f));
  }
}

}  // namespace

std::vector<std::string> _font_file_families(const fs::path& file) {
  FtLibrary ft;
  if (!ft.lib) return {};
  return families_of(ft.lib, file);
}

std::vector<std::string> _scan_families(const std::vector<std::string>& folders, bool system) {
  FtLibrary ft;
  // Without FreeType even the built-in families are left out; _resolve_font takes an empty list as
  // nothing to compare with.
  if (!ft.lib) return {};
  std::set<std::string> names(kEmbeddedFamilies.begin(), kEmbeddedFamilies.end());
  for (const auto& f : folders) scan_folder(ft.lib, f, names);
  if (system)
    for (const auto& f : platform::system_font_folders()) scan_folder(ft.lib, f, names);
  return {names.begin(), names.end()};  // std::set<std::string> orders by character code
}

std::vector<std::string> available_families() {
  // Callers arriving during a scan wait here and then get its result instead of scanning again.
  std::lock_guard lock(family_mutex);
  // A hit returns a copy and does not start the worker.
  if (family_cache) return *family_cache;
  const bool systemowe = SYSTEMOWE.load();
  // Families are only available when the compiler that uses them can run; when it cannot, that is
  // the answer (and nothing is kept, so the next call tries again).
  start_worker();
  // Assigned once the scan has returned, so an exception on the way leaves the cache without a
  // value.
  family_cache = _scan_families(FONT_PATHS.get(), systemowe);
  return *family_cache;
}

void clear_family_cache() {
  // Waits for a scan in progress and then drops its result too.
  std::lock_guard lock(family_mutex);
  family_cache.reset();
}

// Tries the exact name, the optical variants, the numbered variants, the fallback and at last the
// first family by character code. The first three give no note.
std::pair<std::string, std::optional<std::string>> _resolve_font(const std::vector<std::string>& families,
                                                                 const std::string& requested,
                                                                 const std::string& fallback) {
  auto has = [&](const std::string& name) {
    return std::find(families.begin(), families.end(), name) != families.end();
  };
  // With no list to judge by, the requested name passes through unchanged and without a note.
  if (families.empty()) return {requested, std::nullopt};
  if (!requested.empty() && has(requested)) return {requested, std::nullopt};
  if (auto it = OPTICAL_PREFERENCE.find(requested); it != OPTICAL_PREFERENCE.end()) {
    for (const auto& candidate : it->second)
      if (has(candidate)) return {candidate, std::nullopt};
  }
  if (!requested.empty()) {
    std::vector<std::string> numbered;
    for (const auto& f : families) {
      // At least two more characters are required, a space and a digit: std::all_of is true for an
      // empty range, so a bare trailing space would otherwise pass as a number.
      if (f.size() < requested.size() + 2 || f.compare(0, requested.size(), requested) != 0 ||
          f[requested.size()] != ' ')
        continue;
      std::string_view digits = std::string_view(f).substr(requested.size() + 1);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) numbered.push_back(f);
    }
    // The smallest is by character code, not by number: of "Latin Modern Roman 5" and "Latin
    // Modern Roman 12" the second is chosen.
    if (!numbered.empty()) return {*std::min_element(numbered.begin(), numbered.end()), std::nullopt};
  }
  // The list is not empty here, so the dereference is valid. Searching for the minimum makes the
  // last resort independent of the list's order.
  const std::string& first = *std::min_element(families.begin(), families.end());
  if (requested.empty()) {
    if (has(fallback)) return {fallback, "Nie wybrano kroju — użyto zapasowego „" + fallback + "”."};
    return {first, "Nie wybrano kroju."};
  }
  if (has(fallback)) return {fallback, "Font „" + requested + "” nie jest zainstalowany — użyto „" + fallback + "”."};
  return {first, "Font „" + requested + "” ani zapasowy „" + fallback + "” nie są dostępne — użyto „" + first + "”."};
}

std::pair<std::string, std::optional<std::string>> resolve_font(const std::string& requested,
                                                                const std::string& fallback) {
  // The temporary list lives until the call returns, and the result holds copies of the names, not
  // references into it.
  return _resolve_font(available_families(), requested, fallback);
}

}  // namespace tarvo::core::export_

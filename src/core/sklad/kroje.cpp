/*
 * Answers questions about typefaces by reading the font files themselves: x-height, missing
 * letters, small capitals and embedding permission. On top of these it lists and copies in system
 * families, draws a sample picture and checks the shipped font. Files are found by walking
 * folders, matched to a family by the names they carry, then opened with FreeType or HarfBuzz for
 * the detail wanted. Walking the folders is slow, so x-heights and small-capital answers are kept
 * in two caches under one mutex. After the font folders change, odswiez_fonty has to run, or those
 * caches and the typesetting engine's font list stay as they were.
 */
#include "core/sklad/kroje.hpp"
#include "core/sklad/kroje_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <hb-ot.h>
#include <hb.h>

#include "core/sklad/rodziny.hpp"
#include "core/sklad/rodziny_detail.hpp"
#include "core/sklad/typst_out.hpp"
#include "platform/zasoby.hpp"
#include "platform/folders.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"
#include "util/jednostki.hpp"

namespace tarvo::core {

namespace fs = std::filesystem;

namespace {

// Built into the typesetting engine, so there is no file to read.
constexpr double NCM_WYSOKOSC_X = 0.431;

// Answers per family, emptied by odswiez_fonty().
std::mutex cache_mutex;
// An empty optional is a stored answer too: the family was looked for and no x-height was found.
std::map<std::string, std::optional<double>> x_height_cache;
std::map<std::string, bool> smcp_cache;

// Owns one FreeType library handle; get() is null when the start failed, which callers test or
// pass on to Face. Each reading function makes its own, so no handle is shared between threads.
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

// Owns one open face; get() is null when the library handle is null or the file or index cannot be
// opened. Declare it after its FreeType object, so that it is destroyed first: closing the library
// frees its faces as well, and FT_Done_Face would then work on freed memory.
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

// Decodes big-endian UTF-16, the form of the name records family_of passes in. An odd last byte is
// ignored.
std::string utf16be_to_utf8(const FT_Byte* s, FT_UInt len) {
  std::u32string out;
  for (FT_UInt i = 0; i + 1 < len; i += 2) {
    char32_t u = (char32_t(s[i]) << 8) | s[i + 1];
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < len) {
      char32_t lo = (char32_t(s[i + 2]) << 8) | s[i + 3];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The extra step of 2 then skips the low half.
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
  // Ranks: 3 for a Microsoft record in US English, 2 for a Microsoft record in another language, 1
  // for an Apple Unicode record. Only a strictly higher rank replaces the name held, so the
  // earliest record wins among equals.
  int best_rank = 0;
  FT_UInt n = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < n; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY) continue;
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
    if (!text.empty() && rank > best_rank) best = text, best_rank = rank;
  }
  if (!best.empty()) return best;
  // FreeType may give no family name at all; the empty string then stands for it.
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
  // An error in the walk ends it quietly and the files found so far are returned;
  // font_files_or_throw is the strict counterpart.
  for (; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so that one entry whose status cannot be read is skipped instead of
    // ending the whole walk.
    std::error_code fec;
    if (it->is_regular_file(fec) && is_font_file(it->path())) out.push_back(it->path());
  }
  // Directory order is unspecified, while read_x_height takes the first match and face_of_family
  // the earliest on a tie. Sorting keeps their answers the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

// The x-height as a fraction of the em, so 450 units in a 1000-unit em give 0.45. Nothing is
// returned when the font states no usable height and its letter x cannot be measured either.
std::optional<double> x_height_of(FT_Face face) {
  if (face->units_per_EM == 0) return std::nullopt;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType marks a missing OS/2 table with version 0xFFFF, and the sxHeight field exists only
  // from version 2 on. A zero height counts as not stated.
  if (os2 && os2->version != 0xFFFF && os2->version >= 2 && os2->sxHeight > 0)
    return double(os2->sxHeight) / face->units_per_EM;
  // The fallback measures the top of the letter x. FT_LOAD_NO_SCALE keeps the outline in font
  // units, which is what the division by units_per_EM needs; a bitmap glyph has no outline to
  // measure.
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
  // Names are compared without regard to case here, whereas face_of_family wants an exact match.
  const std::string wanted = util::to_lower(rodzina);
  for (const auto& folder : fonty_katalogi()) {
    for (const auto& file : font_files(folder)) {
      // The number of faces is known only once face 0 is open, so the loop starts with a limit of
      // 1 and raises it for collections.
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

// ---------------------------------------------------------------- faces of families

// One face of a family: a font file and the face's index in it (0 outside collections).
struct Twarz {
  fs::path plik;
  FT_Long indeks = 0;
};

// Font files of `folder` and its subfolders like font_files, but a folder that exists and cannot
// be listed is an error.
std::vector<fs::path> font_files_or_throw(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that does not exist yet is no error and gives an empty list, so wlasne works before
  // the first family has been added.
  if (!fs::exists(folder, ec)) return out;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec) && is_font_file(it->path())) out.push_back(it->path());
  }
  if (ec)
    throw util::FileError("Nie udało się odczytać folderu " + folder.string() + ": " + util::describe_errno(ec.value()),
                          ec.value(), folder);
  std::sort(out.begin(), out.end());
  return out;
}

// The faces of `file` that carry `rodzina`, under the family names the typesetting engine gives.
std::vector<FT_Long> faces_of_family(const fs::path& file, const std::vector<std::string>& names,
                                     const std::string& rodzina) {
  // The position of a name in `names` is used as the index of the face in the file, so the list
  // must keep one entry per face, in face order.
  std::vector<FT_Long> out;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == rodzina) out.push_back(static_cast<FT_Long>(i));
  return out;
}

// Every family in `files` with its faces, in file order.
std::map<std::string, std::vector<Twarz>> families_in(const std::vector<fs::path>& files) {
  std::map<std::string, std::vector<Twarz>> out;
  for (const auto& file : files) {
    std::vector<std::string> names = export_::_font_file_families(file);
    // Each distinct name is handled once, because faces_of_family already returns all its faces. A
    // collection named A, B, A gives A the faces 0 and 2 and B the face 1; without the set, A
    // would get its two faces twice.
    std::set<std::string> seen;
    for (const auto& name : names) {
      if (!seen.insert(name).second) continue;
      for (FT_Long i : faces_of_family(file, names, name)) out[name].push_back({file, i});
    }
  }
  return out;
}

std::vector<fs::path> files_in_folders(const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  for (const auto& folder : folders)
    for (auto& f : font_files_or_throw(folder)) out.push_back(std::move(f));
  return out;
}

// The family's font file in the program's font folders: its regular upright face when it has one,
// else the face nearest to it, the earliest on a tie. A family not found while some font file
// could not be read is not known to be absent: that throws, naming the files.
std::optional<Twarz> face_of_family(const std::string& rodzina) {
  FreeType ft;
  if (!ft.get()) throw std::runtime_error("Nie udało się uruchomić biblioteki FreeType.");
  std::optional<Twarz> best;
  int best_score = 0;
  std::vector<std::string> unreadable;
  for (const auto& folder : fonty_katalogi()) {
    for (const auto& file : font_files(folder)) {
      std::vector<std::string> names = export_::_font_file_families(file);
      // No names may mean a damaged file or just one without a usable family. Only a file FreeType
      // cannot open either is recorded as unreadable.
      if (names.empty()) {
        Face probe(ft.get(), file, 0);
        if (!probe.get()) unreadable.push_back(file.string());
      }
      for (FT_Long i : faces_of_family(file, names, rodzina)) {
        Face face(ft.get(), file, i);
        FT_Face f = face.get();
        if (!f) continue;
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
        // Takes the weight class from the OS/2 table; when the table is missing or the class is 0,
        // the bold style flag decides between 700 and 400.
        int weight = os2 && os2->version != 0xFFFF && os2->usWeightClass ? os2->usWeightClass
                     : (f->style_flags & FT_STYLE_FLAG_BOLD)             ? 700
                                                                         : 400;
        // The distance from weight 400, with a large penalty for italics. An upright bold scores
        // 300 and a regular italic 10000, so the bold is preferred. A score of 0 cannot be beaten,
        // hence the early return below.
        int score = std::abs(weight - 400) + ((f->style_flags & FT_STYLE_FLAG_ITALIC) ? 10000 : 0);
        if (!best || score < best_score) best = Twarz{file, i}, best_score = score;
        if (score == 0) return best;
      }
    }
  }
  if (!best && !unreadable.empty())
    throw std::runtime_error("Nie udało się odczytać " +
                             std::string(unreadable.size() == 1 ? "pliku kroju " : "plików krojów ") +
                             util::join(unreadable, ", ") + ".");
  return best;
}

// Returns the characters of `znaki` the face has no glyph for, in their order and with their
// original bytes. A face without a character map lacks them all.
std::string missing_in(FT_Face f, const std::string& znaki) {
  std::string out;
  std::size_t pos = 0;
  while (pos < znaki.size()) {
    std::size_t at = pos;
    char32_t c = util::next_cp(znaki, pos);
    if (!f->charmap || FT_Get_Char_Index(f, c) == 0) out.append(znaki, at, pos - at);
  }
  return out;
}

bool has_smcp(const Twarz& t) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(t.plik.c_str());
  if (!blob) return true;  // unreadable: assume the face is fine rather than fake small capitals
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(t.indeks));
  // The face holds its own reference to the blob, so this one can be released at once.
  hb_blob_destroy(blob);
  bool found = false;
  unsigned offset = 0;
  for (;;) {
    hb_tag_t tags[64];
    unsigned count = 64;
    // Tags come in batches of 64, and HarfBuzz writes back into `count` how many it filled in. A
    // font with 100 tags takes two rounds, 64 and then 36; a count of 0 also ends the loop.
    unsigned total = hb_ot_layout_table_get_feature_tags(face, HB_OT_TAG_GSUB, offset, &count, tags);
    for (unsigned i = 0; i < count && !found; ++i) found = tags[i] == HB_TAG('s', 'm', 'c', 'p');
    offset += count;
    if (found || count == 0 || offset >= total) break;
  }
  hb_face_destroy(face);
  return found;
}

// The first refusal of a family's faces: every embedding permission first, then every face's
// Polish letters; empty when the family can be used.
std::string refusal(const std::vector<Twarz>& twarze) {
  for (const auto& t : twarze)
    if (std::string r = _powod_osadzania(t.plik, t.indeks); !r.empty()) return r;
  for (const auto& t : twarze)
    if (std::string m = _brakujace_polskie(t.plik, t.indeks); !m.empty())
      return "brakuje polskich znaków: " + m + " (plik " + t.plik.filename().string() + ")";
  return {};
}

// A collection appears in `twarze` once for every matching face, but must be counted and copied
// once. The order of first appearance is kept.
std::vector<fs::path> distinct_files(const std::vector<Twarz>& twarze) {
  std::vector<fs::path> out;
  for (const auto& t : twarze)
    if (std::find(out.begin(), out.end(), t.plik) == out.end()) out.push_back(t.plik);
  return out;
}

[[noreturn]] void copy_failed(const fs::path& src, const std::error_code& ec) {
  throw util::FileError("Nie udało się skopiować pliku " + src.string() + ": " + util::describe_errno(ec.value()),
                        ec.value(), src);
}

// Copies through a file in the working folder `work` beside the target, so the target is never half
// written, and keeps the source's modification time.
void copy_keeping_time(const fs::path& src, const fs::path& dst, const fs::path& work) {
  // The working folder lies inside the target folder, so the rename below stays on one file system
  // and puts the finished file in place in one step.
  fs::path tmp = work / (dst.filename().string() + ".part");
  std::error_code ec;
  fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    auto time = fs::last_write_time(src, ec);
    if (!ec) fs::last_write_time(tmp, time, ec);
  }
  // Each step runs only when the ones before it succeeded. The time is set before the rename, so
  // the target appears with its contents and its time together; after a failure the temporary file
  // is removed and the source file named in the error.
  if (!ec) fs::rename(tmp, dst, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    copy_failed(src, ec);
  }
}

// ---------------------------------------------------------------- sample picture

// A Typst string literal holding `text`.
std::string typst_string(const std::string& text) {
  // Invalid UTF-8 is repaired first, so the loop below walks whole characters. Quotes and
  // backslashes are escaped, since either could end or alter the literal.
  std::string out = "\"";
  std::size_t pos = 0;
  std::string clean = util::fix_utf8(text);
  while (pos < clean.size()) {
    std::size_t at = pos;
    char32_t c = util::next_cp(clean, pos);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(clean, at, pos - at);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// The lock is not held while the font folders are read, so other threads are not kept waiting. Two
// threads may therefore read the same family at once; emplace keeps the first result and both
// return it.
std::optional<double> wysokosc_x(const std::string& rodzina) {
  if (rodzina == "New Computer Modern") return NCM_WYSOKOSC_X;
  {
    std::lock_guard lock(cache_mutex);
    auto it = x_height_cache.find(rodzina);
    if (it != x_height_cache.end()) return it->second;
  }
  std::optional<double> x = read_x_height(rodzina);
  std::lock_guard lock(cache_mutex);
  return x_height_cache.emplace(rodzina, x).first->second;
}

// Enlarges the type size of a family whose x-height is below the reference, so that its small
// letters look as large as the reference's. A family with an unknown, zero or sufficient x-height
// keeps its size unchanged.
double stopien_wyrownany(const std::string& rodzina, double stopien) {
  std::optional<double> x = wysokosc_x(rodzina);
  if (!x || *x == 0.0 || *x >= WYSOKOSC_X_WZORCOWA) return stopien;
  // The size grows in proportion to the missing x-height, up to the cap: were the reference 0.45,
  // a face of 0.40 would take 12 pt to 13.5 pt. The result then goes to the nearest quarter point:
  // 11.3 becomes 45.2 quarters, then 45, which is 11.25.
  double wynik = std::min(stopien * WYSOKOSC_X_WZORCOWA / *x, stopien + PODNIESIENIE_MAX_PT);
  // nearbyint rounds an exact quarter tie to the even whole number.
  return std::nearbyint(wynik * 4) / 4;
}

// ---------------------------------------------------------------- shipped families

const std::vector<std::pair<std::string, std::vector<std::string>>> GRUPY = {
    {"Powieść klasyczna",
     {"EB Garamond", "Crimson Pro", "Cormorant Garamond", "Libertinus Serif", "Vollkorn", "Gentium Book Plus",
      "Libre Baskerville"}},
    {"Współczesna",
     {"Source Serif 4", "Literata", "Lora", "Spectral", "Alegreya", "PT Serif", "Noto Serif", "Merriweather"}},
    {"Poradnik (bezszeryfowa)", {"Source Sans 3"}},
    {"Dla dzieci", {"Andika", "Nunito"}},
    {"Dla słabowidzących", {"Atkinson Hyperlegible"}},
    {"Zapasowa", {"New Computer Modern"}},
};

// kroje_windows leaves these names out of its list along with the families of GRUPY.
const std::vector<std::string> TYLKO_TYTULY = {"Playfair Display"};

// ---------------------------------------------------------------- coverage and features

std::string brakujace_znaki(const std::string& rodzina, const std::string& znaki) {
  std::optional<Twarz> t = face_of_family(rodzina);
  // A family with no file in the font folders gives the same empty answer as one with every
  // character, the engine's built-in family included.
  if (!t) return {};
  FreeType ft;
  Face face(ft.get(), t->plik, t->indeks);
  if (!face.get()) throw std::runtime_error("Nie udało się odczytać pliku kroju " + t->plik.string() + ".");
  return missing_in(face.get(), znaki);
}

bool ma_kapitaliki(const std::string& rodzina) {
  // No family chosen, or the engine's built-in one: there is no file to look into.
  if (rodzina.empty() || rodzina == "New Computer Modern") return true;
  {
    std::lock_guard lock(cache_mutex);
    auto it = smcp_cache.find(rodzina);
    if (it != smcp_cache.end()) return it->second;
  }
  // Stays true for a family that is not found. Whatever the outcome, it is cached until
  // odswiez_fonty runs.
  bool answer = true;
  try {
    if (std::optional<Twarz> t = face_of_family(rodzina)) answer = has_smcp(*t);
  } catch (...) { answer = true; }  // a face that cannot be read is assumed to have small caps, as before the check
  std::lock_guard lock(cache_mutex);
  return smcp_cache.emplace(rodzina, answer).first->second;
}

// Gives the typesetting engine the current font folders and drops its family cache, then empties
// both caches here. A remembered "not found" would otherwise outlive the arrival of the family's
// files.
void odswiez_fonty() {
  export_::FONT_PATHS.replace(fonty_katalogi());
  export_::clear_family_cache();
  std::lock_guard lock(cache_mutex);
  x_height_cache.clear();
  smcp_cache.clear();
}

// ---------------------------------------------------------------- own and system typefaces

std::vector<std::string> wlasne() {
  // The set merges the files of one family into a single name and leaves the names sorted.
  std::set<std::string> names;
  for (const auto& file : font_files_or_throw(katalog_uzytkownika()))
    for (auto& n : export_::_font_file_families(file)) names.insert(std::move(n));
  return {names.begin(), names.end()};
}

// Gives the reason a face may not be embedded, read from the fsType bits of its OS/2 table, or an
// empty string when nothing forbids it. A face that cannot be opened or has no such table is
// refused, since its licence is unknown. The tests run in order and the first match supplies the
// reason: 0x0002 alone is refused as restricted, 0x0006 passes that test because the preview bit
// is set too, and 0x0104 is refused for its ban on subsetting.
std::string _powod_osadzania(const fs::path& plik, long indeks) {
  static const std::string NIECZYTELNA = "nie da się odczytać licencji kroju";
  FreeType ft;
  Face face(ft.get(), plik, indeks);
  if (!face.get()) return NIECZYTELNA;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_OS2));
  if (!os2 || os2->version == 0xFFFF) return NIECZYTELNA;
  const unsigned fs_type = os2->fsType;
  // Restricted only when no less restrictive usage bit (preview & print, editable) is set too.
  if ((fs_type & 0x0002) && !(fs_type & 0x000C)) return "licencja kroju zabrania osadzania go w plikach (PDF)";
  if (fs_type & 0x0100) return "licencja wymaga osadzenia całego kroju, a program osadza tylko użyte znaki";
  if (fs_type & 0x0200) return "licencja pozwala osadzić tylko bitmapy — tekst w PDF byłby rastrem";
  return {};
}

std::string _brakujace_polskie(const fs::path& plik, long indeks) {
  FreeType ft;
  Face face(ft.get(), plik, indeks);
  // An unreadable face is reported as lacking every Polish letter, so refusal turns it down.
  if (!face.get()) return POLSKIE_ZNAKI;
  return missing_in(face.get(), POLSKIE_ZNAKI);
}

util::ojson kroje_windows() { return kroje_windows(platform::system_font_folders()); }

// Lists the families found in `katalogi`, sorted by name, without those the program ships or the
// user has already added. A family that cannot be used stays in the list, with `mozna` false and
// the reason in `powod`.
util::ojson kroje_windows(const std::vector<fs::path>& katalogi) {
  std::set<std::string> pomin(TYLKO_TYTULY.begin(), TYLKO_TYTULY.end());
  for (const auto& [grupa, rodziny] : GRUPY) pomin.insert(rodziny.begin(), rodziny.end());
  for (auto& w : wlasne()) pomin.insert(std::move(w));

  util::ojson out = util::ojson::array();
  for (const auto& [rodzina, twarze] : families_in(files_in_folders(katalogi))) {
    if (pomin.count(rodzina)) continue;
    std::string powod = refusal(twarze);
    util::ojson r = util::ojson::object();
    r["rodzina"] = rodzina;
    r["mozna"] = powod.empty();
    r["powod"] = powod;
    // Files are counted, not faces: a collection holding four faces of the family counts as 1.
    r["plikow"] = distinct_files(twarze).size();
    out.push_back(std::move(r));
  }
  return out;
}

util::ojson dodaj_z_windows(const std::string& rodzina) {
  return dodaj_z_windows(rodzina, platform::system_font_folders());
}

// Copies all files of one family into the user's font folder. An unknown or refused family comes
// back as a message under KLUCZ_BLEDU, before anything is written; a failure of the file system is
// thrown as FileError instead.
util::ojson dodaj_z_windows(const std::string& rodzina, const std::vector<fs::path>& katalogi) {
  util::ojson out = util::ojson::object();
  auto rodziny = families_in(files_in_folders(katalogi));
  auto it = rodziny.find(rodzina);
  if (it == rodziny.end()) {
    out[util::KLUCZ_BLEDU] = "Nie znalazłem kroju „" + rodzina + "” w Windowsie.";
    return out;
  }
  // Checked again here because the caller may pass a name that never came from the kroje_windows
  // list.
  if (std::string powod = refusal(it->second); !powod.empty()) {
    out[util::KLUCZ_BLEDU] = "Kroju „" + rodzina + "” nie można użyć: " + powod + ".";
    return out;
  }
  const fs::path cel = katalog_uzytkownika();
  std::error_code ec;
  fs::create_directories(cel, ec);
  if (ec)
    throw util::FileError("Nie udało się utworzyć folderu " + cel.string() + ": " + util::describe_errno(ec.value()),
                          ec.value(), cel);
  {
    // What a killed copy left goes first; a signal takes this one's folder with it.
    util::WorkFolder::sweep(cel);
    const util::WorkFolder work(cel);
    for (const auto& plik : distinct_files(it->second)) copy_keeping_time(plik, cel / plik.filename(), work.path());
  }
  // Needed once the files are in place: earlier lookups may have cached this family as absent.
  odswiez_fonty();
  out["ok"] = true;
  out["rodzina"] = rodzina;
  return out;
}

// ---------------------------------------------------------------- sample and self-check

std::optional<std::string> probka_png(const std::string& rodzina, int szer_px) {
  // A width below 1 is a mistake of the caller and throws, while a family the engine does not know
  // gives an empty result.
  if (szer_px < 1) throw std::invalid_argument("Szerokość próbki kroju musi być dodatnia.");
  std::vector<std::string> rodziny = export_::available_families();
  if (std::find(rodziny.begin(), rodziny.end(), rodzina) == rodziny.end()) return std::nullopt;
  util::TempDir tmp("probka-");
  const fs::path typ = tmp.path() / "probka.typ";
  const fs::path pdf = tmp.path() / "probka.pdf";
  // The page height follows the text, so only the width is fixed. With fallback off, no other
  // typeface can fill in for missing letters, and the family name goes through typst_string
  // because it becomes part of Typst code.
  std::string zrodlo =
      "#set page(width: 120mm, height: auto, margin: 3mm, fill: white)\n"
      "#set text(font: " +
      typst_string(rodzina) +
      ", size: 13pt, lang: \"pl\", fallback: false)\n"
      "#" +
      typst_string("Zażółć gęślą jaźń — „Pójdźmyż”, rzekł chłopiec… ĄĆĘŁŃÓŚŹŻ") + "\n";
  util::write_atomic(typ, zrodlo);
  export_::kompiluj(typ, pdf);
  // 120 mm is 4.7244… inches, so this resolution makes the page szer_px pixels wide.
  util::pdf::RenderOptions opcje;
  // For 600 pixels this gives 600 / 4.7244 = 127 dots per inch, which is then turned into pixels
  // per point.
  opcje.scale = util::px_per_pt(szer_px / util::mm_to_in(120));
  return util::pdf::Document::open(pdf).render(0, opcje).png();
}

// Reports whether the shipped EB Garamond files are present and usable, with a sentence saying
// why. Every exception is turned into a failed result, so the caller needs no handler of its own.
std::pair<bool, std::string> samokontrola() {
  try {
    const fs::path folder = katalog_zasobow() / "fonty";
    std::vector<fs::path> pliki;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      if (!it->is_regular_file(fec)) continue;
      const std::string ext = it->path().extension().string();
      if (ext != ".ttf" && ext != ".otf" && ext != ".TTF" && ext != ".OTF") continue;
      std::vector<std::string> names = export_::_font_file_families(it->path());
      if (std::find(names.begin(), names.end(), "EB Garamond") != names.end()) pliki.push_back(it->path());
    }
    std::sort(pliki.begin(), pliki.end());
    if (pliki.empty()) return {false, "brak plików kroju EB Garamond w paczce"};
    // Licence and letters are read from the first file in path order; the others are only counted
    // for the message.
    std::string powod = _powod_osadzania(pliki.front());
    std::string brak = _brakujace_polskie(pliki.front());
    // A licence reason takes precedence; missing letters are named only when the licence raised no
    // objection.
    if (!powod.empty() || !brak.empty()) return {false, "EB Garamond: " + (powod.empty() ? "brakuje " + brak : powod)};
    return {true, "EB Garamond: " + util::count_pl(static_cast<long long>(pliki.size()), "plik", "pliki", "plików") +
                      ", osadzanie i polskie znaki OK"};
  } catch (const std::exception& e) { return {false, std::string("kontrola krojów: ") + e.what()}; } catch (...) {
    return {false, "kontrola krojów: nieznany błąd"};
  }
}

}  // namespace tarvo::core

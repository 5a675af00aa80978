#pragma once
// Copy marking: every sold copy gets a code made from the buyer and the order with a secret key, a
// visible note at the end of the book and invisible marks in the text, and a line in the registry
// of issued copies, so that a leaked text can be traced back to its copy.
//
// The invisible mark is a run of zero-width characters (five of them, U+200B, U+200C, U+200D,
// U+2060 and U+2063) placed at word boundaries. Typst drops default-ignorable characters from its PDFs, so the PDF
// writer hands each run to Typst through `fingerprint_for_pdf`, as private-use characters of the carrier font "Tarvo
// Znak" (blank glyphs of no width); `extract_fingerprint` reads both forms.
#include "core/model/model.hpp"
#include "util/json.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

// The characters of a copy code: digits and capitals without the look-alikes 0/O, 1/I/L.
inline constexpr std::string_view ALFABET_KODU = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
// The fixed notice that follows the visible note.
inline constexpr std::string_view UWAGA_EGZEMPLARZA =
    "Ten egzemplarz jest oznaczony indywidualnie. Udostępnianie go dalej narusza prawa autorskie i "
    "pozwala ustalić źródło kopii.";
// Refusal when marking is asked for without a key.
inline constexpr std::string_view BRAK_KLUCZA =
    "Oznaczanie egzemplarzy wymaga klucza: podaj go opcją --klucz albo w zmiennej środowiskowej "
    "TARVO_KLUCZ. Bez klucza nic nie zostało złożone.";
// The family of the carrier font (shipped in zasoby/fonty).
inline constexpr std::string_view FONT_NOSNIKA = "Tarvo Znak";

// One issued copy. `issued` is the UTC time the record was made, "YYYY-MM-DDTHH:MM:SSZ".
struct Copy {
  std::string code;
  std::string buyer;
  std::string email;
  std::string order_id;
  std::string title;
  std::string issued;

  // `issued` empty: the current time.
  Copy(std::string code, std::string buyer, std::string email = "", std::string order_id = "", std::string title = "",
       std::string issued = "");

  // {"code", "buyer", "email", "order_id", "title", "issued"} in this order.
  util::ojson as_dict() const;
};

// The current UTC time to the second, "YYYY-MM-DDTHH:MM:SSZ".
std::string teraz_utc();

// The marking key: the option's value when given and not empty, else TARVO_KLUCZ when set and not
// empty, else nullopt (the caller refuses with BRAK_KLUCZA before anything is typeset).
std::optional<std::string> klucz_znakowania(const std::optional<std::string>& opcja);

// The copy code: HMAC-SHA256 keyed with `key` over the length-prefixed buyer and order number,
// written with ALFABET_KODU, `length` characters (1 to 64). The same three texts always give the
// same code. Throws std::invalid_argument (Polish) for an empty key or a length out of range.
std::string make_code(std::string_view buyer, std::string_view order_id, std::string_view key, int length = 8);

// Fills `template_` once, left to right: {buyer}, {code}, {email}, {title} and {date} (the first 10
// characters of `issued`); what a value brings in is never filled again. Appends to the back matter
// a page break (when `page`), a paragraph with the note and a paragraph with UWAGA_EGZEMPLARZA.
// Returns the note.
std::string apply_visible(Book& book, std::string_view template_, const Copy& copy, bool page = true);

// Hides `code` (characters of ALFABET_KODU, 1 to 64 of them) with a check byte as runs of
// zero-width characters at word boundaries of the chapters' paragraph and dialogue blocks: at the
// first boundary, then at the first boundary after every `every_chars` characters (at least 1).
// Returns the number of marks placed. Throws std::invalid_argument for a code it cannot carry.
int embed_fingerprint(Book& book, std::string_view code, int every_chars = 900);

// The distinct codes of every intact mark in `text` (zero-width or carrier-font form), in the
// order of their first appearance. Damaged marks are skipped. Never throws.
std::vector<std::string> extract_fingerprint(std::string_view text);

// `text` with every intact zero-width mark written in the carrier font's private-use characters;
// other zero-width characters (the manuscript's own) stay as they are.
std::string fingerprint_for_pdf(std::string_view text);

// Whether `cp` is one of a mark's symbols, in either form: drawn without width, so no part of a
// word's length on the page.
bool is_mark_symbol(char32_t cp);

// A registry line that is not a copy record.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The registry of issued copies: a JSON Lines file, one copy record per line.
class Registry {
 public:
  // Creates the parent folder when missing (util::FileError when it cannot).
  explicit Registry(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // Appends the record as one line (non-ASCII as is) with a single write on a descriptor opened
  // for appending, so concurrent writers never interleave. Throws util::FileError.
  void add(const Copy& copy) const;

  // Every record in file order; a missing file has none, blank lines are skipped. Throws
  // RegistryError for a line that is not a copy record, util::FileError when unreadable.
  std::vector<Copy> records() const;

  // For each code extract_fingerprint finds in `leaked_text`, in order, the first record with that
  // code; codes without a record are skipped. Throws like records().
  std::vector<Copy> trace(std::string_view leaked_text) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tarvo::core

#pragma once
// Possible typos: lower-case words of the manuscript that the Polish Hunspell dictionary does not
// know. Names and the capitalised first words of sentences are never checked. The dictionary is
// loaded once per process, on the first check (it takes seconds), and then only read.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/model.hpp"
#include "util/json.hpp"
#include "util/regex.hpp"

class Hunspell;

namespace tarvo::core {

// A word to check: three or more of a-z ą ć ę ł ń ó ś ź ż, not touching a word character, a hyphen
// or an apostrophe (so "Kowalski", "e-mail", "rock'n'roll", "3cm" and "café" give no word).
extern const util::Regex SLOWO;
// Most words listed in the note's word list.
inline constexpr std::size_t NAJWYZEJ_SLOW = 30;
// Note for the caller when the dictionary cannot be loaded.
extern const std::string SLOWNIK_NIEDOSTEPNY;

// A loaded Hunspell dictionary. Words are given in UTF-8 and converted to the dictionary's own
// encoding (the affix file's SET, ISO-8859-2 for pl_PL) before lookup. Lookups are serialised, so
// one dictionary may be shared by every thread.
class Slownik {
 public:
  // Loads `folder`/pl_PL.aff and `folder`/pl_PL.dic. Throws std::runtime_error with a Polish
  // message when either file is missing or unreadable or the encoding is unknown.
  static std::shared_ptr<const Slownik> wczytaj(const std::filesystem::path& folder);
  ~Slownik();
  Slownik(const Slownik&) = delete;
  Slownik& operator=(const Slownik&) = delete;

  // True when the dictionary accepts the word as it stands. A word that has no form in the
  // dictionary's encoding is not accepted.
  bool sprawdz(std::string_view slowo) const;
  // The same for many words under one lock; the answers in the order of `slowa`.
  std::vector<bool> sprawdz(const std::vector<std::string>& slowa) const;
  // The encoding named by the affix file ("ISO8859-2").
  const std::string& kodowanie() const { return kodowanie_; }

 private:
  Slownik() = default;
  bool sprawdz_bez_blokady(std::string_view slowo) const;

  std::unique_ptr<Hunspell> hunspell_;
  std::string kodowanie_;
  void* iconv_ = nullptr;  // UTF-8 -> kodowanie_, or null when the dictionary is UTF-8
  mutable std::mutex mutex_;
};

// The dictionary: from `slownik` in the resource folder, or when no pl_PL.dic is there from
// `zasoby/slownik` in the program's folder. The first successful call loads it and every later call
// answers the same one; a failed load (the error reaches the caller) leaves nothing cached.
std::shared_ptr<const Slownik> slownik();

// The typo note {"rodzaj": "literowka", "liczba", "slowa": [[word, count]...], "miejsca", "opis"},
// or nullopt when the book has no unrecognised word. When the dictionary cannot be loaded the
// answer is nullopt too and, when `uwagi` is given, SLOWNIK_NIEDOSTEPNY is appended to it. Never
// changes the book.
std::optional<util::ojson> literowki(const Book& book, std::vector<std::string>* uwagi = nullptr);

}  // namespace tarvo::core

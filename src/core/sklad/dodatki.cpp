/*
 * Rewrites the chapter headings in the chosen opening style, gives each one a position and title
 * for the table of contents, then places the dedication, the motto and the table itself in the
 * book. zastosuj changes the caller's book through pointers that _naglowki takes into its
 * chapters, so no chapter or block may be added or removed while they are in use. The headings
 * come first because their final texts supply the table's entries; the new front-matter blocks are
 * gathered afterwards and inserted together, in reading order.
 */
#include "core/sklad/dodatki.hpp"

#include "core/tekst/polish.hpp"
#include "util/text.hpp"

namespace tarvo::core::dodatki {

// (chapter, its chapter heading) in chapter order: the first CHAPTER block of level <= 1 of each
// chapter that has one (parts and subheadings never count).
static std::vector<std::pair<Chapter*, Block*>> _naglowki(Book& book);

using util::ojson;

namespace {

std::string meta_text(const ojson& meta, std::string_view key) {
  if (!meta.is_object()) return {};
  auto it = meta.find(key);
  return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The default entry title: the chapter title, then ". " and the subtitle when there is one.
std::string tytul_domyslny(const std::string& tytul, const std::string& podtytul) {
  if (podtytul.empty()) return tytul;
  // Closing dots and colons go first, so the separator is not doubled: "Rozdział 1." with "Powrót"
  // gives "Rozdział 1. Powrót".
  std::string t = tytul;
  while (!t.empty() && (t.back() == '.' || t.back() == ':')) t.pop_back();
  return util::rstrip(t) + ". " + podtytul;
}

}  // namespace

std::string rzymska(long long n) {
  std::string out;
  // Greedy: each step is taken while it still fits, and the subtractive pairs in the table do the
  // rest, so 1994 becomes M, CM, XC, IV.
  for (const auto& [value, letters] : RZYMSKIE)
    while (n >= value) {
      out += letters;
      n -= value;
    }
  return out;
}

std::vector<std::pair<Chapter*, Block*>> _naglowki(Book& book) {
  std::vector<std::pair<Chapter*, Block*>> out;
  for (Chapter& ch : book.chapters)
    for (Block& b : ch.blocks)
      if (b.type == BlockType::CHAPTER && b.level <= 1) {
        out.emplace_back(&ch, &b);
        break;
      }
  return out;
}

Book& zastosuj(Book& book, const Answers& a) {
  const std::string styl = a.otwarcie.empty() ? "tekst" : a.otwarcie;
  const ojson& wlasne = a.spis_tytuly;
  ojson pozycje = ojson::array();

  long long n = 0;
  for (auto& [ch, h] : _naglowki(book)) {
    if (!h->meta.is_object()) h->meta = ojson::object();
    if (styl == "numer" || styl == "rzymski") {
      // The heading's wording has to be saved before the number overwrites it on the next line.
      h->meta["pagina"] = h->text;
      h->text = styl == "numer" ? std::to_string(n + 1) : rzymska(n + 1);
    } else if (styl == "tytul") {
      const std::string podtytul = meta_text(h->meta, "podtytul");
      if (!podtytul.empty()) {
        h->text = podtytul;
        // Without this the default entry title below would join the subtitle to itself.
        h->meta.erase("podtytul");
      }
    }
    ch->title = remove_style_marks(h->text);

    std::string wlasny;
    if (wlasne.is_object()) {
      auto it = wlasne.find(meta_text(h->meta, "odcisk"));
      if (it != wlasne.end() && it->is_string()) wlasny = util::strip(it->get_ref<const std::string&>());
    }
    const std::string domyslny = tytul_domyslny(ch->title, meta_text(h->meta, "podtytul"));
    if (!wlasny.empty()) h->meta["tytul_spisu"] = wlasny;
    // Counted from 0, unlike the printed number n + 1; it must equal the first element of the pair
    // stored in `pozycje`, which is how an entry finds its heading.
    h->meta["nr_spisu"] = n;
    pozycje.push_back(ojson::array({n, wlasny.empty() ? domyslny : wlasny}));
    ++n;
  }

  typo::PolishTypographer typ;
  std::vector<Block> nowe;
  const std::string dedykacja = util::strip(a.dedykacja);
  if (!dedykacja.empty()) nowe.emplace_back(BlockType::DEDYKACJA, typ.fix(dedykacja));
  const std::string motto = util::strip(a.motto);
  if (!motto.empty())
    nowe.emplace_back(BlockType::MOTTO, typ.fix(motto), 1, ojson{{"autor", typ.fix(util::strip(a.motto_autor))}});

  const std::string spis = a.spis.empty() ? "brak" : a.spis;
  const bool ze_spisem = spis == "poczatek" || spis == "koniec";
  if (ze_spisem && !pozycje.empty()) {
    Block blok(BlockType::SPIS, "Spis treści", 1, ojson{{"pozycje", pozycje}});
    if (spis == "poczatek")
      nowe.push_back(std::move(blok));
    else
      book.back_matter.push_back(std::move(blok));
  }

  if (!nowe.empty()) {
    std::size_t i = 0;
    while (i < book.front_matter.size() &&
           (book.front_matter[i].type == BlockType::TITLE_PAGE || book.front_matter[i].type == BlockType::COLOPHON))
      ++i;
    book.front_matter.insert(book.front_matter.begin() + static_cast<std::ptrdiff_t>(i),
                             std::make_move_iterator(nowe.begin()), std::make_move_iterator(nowe.end()));
  }

  // With no table nothing refers to the positions. The second search finds the same headings,
  // since only their texts and extras have changed.
  if (!ze_spisem)
    for (auto& [ch, h] : _naglowki(book)) h->meta.erase("nr_spisu");
  return book;
}

}  // namespace tarvo::core::dodatki

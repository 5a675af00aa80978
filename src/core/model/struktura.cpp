/*
 * Turns a book's blocks into typed, fingerprinted elements, lays the user's corrections over them
 * and builds a new book or a review from the result. Data runs one way: `_zrodla` lists the
 * blocks, `elementy` gives them ids and spots chapter titles, `_typy` applies the corrections, and
 * `zastosuj` rebuilds the book. `przeglad` calls both `_typy` and `zastosuj`, so its rows describe
 * the input's elements while its counts and warnings describe the rebuilt book. `szukaj` branches
 * off after `elementy` and so sees detected types only, yet it returns the same ids that
 * corrections are keyed by.
 */
#include "core/model/struktura.hpp"
#include "core/model/struktura_detail.hpp"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "util/text.hpp"

namespace tarvo::core::struktura {

// ---- Elements --------------------------------------------------------------------------------
// (type, block) in reading order: the front matter (PRZEDTEKST when marked `przedtekst`, else
// TEKST), then each chapter's blocks (headings of level <= 1 ROZDZIAL, deeper ones SRODTYTUL,
// everything else TEKST). The back matter is not part of the structure.
static std::vector<std::pair<std::string_view, const Block*>> _zrodla(const Book& book);
// A bold or centred paragraph short enough to be a chapter title and not ending like a sentence.
static bool _wyglada_na_tytul(const Block& b);

// ---- Rebuild ---------------------------------------------------------------------------------
// A copy of the block with its own extras and notes.
static Block _kopia(const Block& b);

// ---- Review and search -----------------------------------------------------------------------
// (chapter, heading) for every CHAPTER or PART block of level <= 1 in the chapters, in order.
static std::vector<std::pair<const Chapter*, const Block*>> _naglowki(const Book& book);

using util::ojson;

namespace {

// Two lower-case hex digits per digest byte, high half first: byte 0x3A gives "3a". SHA-1's 20
// bytes make 40 digits, of which `elementy` keeps 12. A failed digest throws instead of returning
// a partial or empty id.
std::string sha1_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("Nie udało się obliczyć skrótu SHA-1.");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

bool is_type(std::string_view t) { return std::find(TYPY.begin(), TYPY.end(), t) != TYPY.end(); }

std::string gatunek_pattern() {
  std::vector<std::string> labels = GATUNKI;
  // Puts longer labels ahead of those they begin with, such as "powieść grozy" before "powieść".
  // Length is counted in code points, so Polish letters do not weigh double, and the stable sort
  // keeps list order for ties.
  std::stable_sort(labels.begin(), labels.end(),
                   [](const std::string& a, const std::string& b) { return util::cp_length(a) > util::cp_length(b); });
  std::string p = "^(?:";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) p += "|";
    p += util::Regex::escape(labels[i]);
  }
  p += ")(?:\\s+" + PRZYMIOTNIK + ")?$";
  return p;
}

// Built on first call, then shared. The \z anchor limits it to the closing run of spaces,
// punctuation and dashes; the same characters inside a label stay.
const util::Regex& koncowka_etykiety() {
  static const util::Regex re("[\\s.:;!\u2014\u2013-]+\\z");
  return re;
}

// Both the candidate line and the book title pass through here before they are compared, so
// "Powieść." and "POWIEŚĆ" both become "powieść".
std::string etykieta_norm(std::string_view t) { return koncowka_etykiety().replace(_norm(t), ""); }

}  // namespace

// The \w+ branch accepts any single word, which is how "Prolog" passes. Two words pass only when
// the first is one of the listed prefixes: "Część druga:" matches, "Wielki dzień" does not.
const util::Regex SAM_NUMER(
    "^\\s*((rozdzia[łl]|cz[ęe][śs][ćc]|chapter|part)\\s+)?([0-9]+|[ivxlcdm]+|\\w+)\\s*[.:]?\\s*$", util::Regex::ICASE);

const std::vector<std::string> GATUNKI = {
    "powieść",
    "powiesc",
    "opowiadanie",
    "opowiadania",
    "zbiór opowiadań",
    "nowela",
    "nowele",
    "poradnik",
    "poezja",
    "poezje",
    "wiersze",
    "tomik wierszy",
    "thriller",
    "kryminał",
    "reportaż",
    "reportaże",
    "esej",
    "eseje",
    "biografia",
    "autobiografia",
    "literatura faktu",
    "podręcznik",
    "monografia",
    "romans",
    "science fiction",
    "fantasy",
    "powieść grozy",
    "powieść dla młodzieży",
};

const std::string PRZYMIOTNIK =
    "[a-ząćęłńóśźż-]+(?:ny|na|ne|wy|wa|we|ki|ka|kie|ski|ska|cki|cka|czny|czna|owy|owa|dzki|dzka|ni|nia)";

// Must stay below `GATUNKI` and `PRZYMIOTNIK`: globals in one source file are initialised from top
// to bottom, and the pattern is assembled from both of them at that moment.
const util::Regex GATUNEK(gatunek_pattern());

// ---- Text ------------------------------------------------------------------------------------

std::string czysty(std::string_view t) { return remove_marks(t); }

std::string casefold(std::string_view t) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The text form behind fingerprints, genre labels and search. White space is only remembered when
// met and written as one space before the next visible character, so leading and trailing runs
// vanish: "  Ala \t ma " gives "ala ma". Marks go first, so a mark standing between two spaces
// cannot split the run. Any change here alters the ids, and existing corrections would stop
// finding their paragraphs.
std::string _norm(std::string_view t) {
  const std::string clean = czysty(t);
  std::string joined;
  joined.reserve(clean.size());
  bool in_space = false;
  std::size_t pos = 0;
  while (pos < clean.size()) {
    const std::size_t start = pos;
    const char32_t c = util::next_cp(clean, pos);
    if (util::is_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space && !joined.empty()) joined += ' ';
    in_space = false;
    joined.append(clean, start, pos - start);
  }
  return casefold(joined);
}

bool zaznaczone(const ojson& meta, std::string_view key) {
  if (!meta.is_object()) return false;
  auto it = meta.find(key);
  if (it == meta.end()) return false;
  const ojson& v = *it;
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_binary()) return !v.get_binary().empty();
  // Only lists and maps get this far; they count as set when they hold at least one item.
  return !v.empty();
}

// ---- Elements --------------------------------------------------------------------------------

std::vector<std::pair<std::string_view, const Block*>> _zrodla(const Book& book) {
  std::vector<std::pair<std::string_view, const Block*>> out;
  // The mark is read per block, so front matter without it enters as ordinary text, and `zastosuj`
  // then moves it into a chapter.
  for (const Block& b : book.front_matter) out.emplace_back(zaznaczone(b.meta, "przedtekst") ? PRZEDTEKST : TEKST, &b);
  for (const Chapter& ch : book.chapters)
    for (const Block& b : ch.blocks) {
      if (b.is_heading())
        out.emplace_back(b.level <= 1 ? ROZDZIAL : SRODTYTUL, &b);
      else
        out.emplace_back(TEKST, &b);
    }
  return out;
}

bool _wyglada_na_tytul(const Block& b) {
  if (b.type != BlockType::PARAGRAPH) return false;
  const std::string t = util::strip(czysty(b.text));
  const std::size_t n = util::cp_length(t);
  // Rejecting blank text here also guarantees that `t.back()` below has a character to read.
  if (n < 1 || n > TYTUL_MAX_ZNAKOW) return false;
  if (util::split_ws(t).size() > TYTUL_MAX_SLOW) return false;
  // Comparing one byte is enough, because the four signs are ASCII and can never be part of a
  // longer UTF-8 sequence. A closing "?" or "!" does not disqualify a title.
  const char last = t.back();
  if (last == '.' || last == ',' || last == ';' || last == ':') return false;
  return zaznaczone(b.meta, "pogrubiony") || zaznaczone(b.meta, "wysrodkowany");
}

std::vector<Element> elementy(const Book& book) {
  std::vector<Element> out;
  std::map<std::string, long long> seen;
  std::optional<std::string_view> prev_type;
  const Block* prev_block = nullptr;
  for (const auto& [type, block] : _zrodla(book)) {
    const std::string digest = sha1_hex(_norm(block->text)).substr(0, 12);
    // Equal texts share a digest, so a counter starting at 0 tells them apart in reading order:
    // two scene breaks with empty text get the same 12 digits, followed by "-0" and "-1".
    long long& count = seen[digest];
    std::string id = digest + "-" + std::to_string(count);
    ++count;
    std::string_view typ = type;
    // Only the element directly after a bare number heading can be promoted. `prev_type` holds the
    // type after promotion, so with "12.", bold "Powrót" and another bold line, "Powrót" becomes
    // the title and the third line stays text. `prev_block` is set whenever `prev_type` is.
    if (typ == TEKST && prev_type && *prev_type == ROZDZIAL && _wyglada_na_tytul(*block) &&
        SAM_NUMER.full_match(czysty(prev_block->text)))
      typ = TYTUL;
    out.push_back(Element{std::move(id), std::string(typ), czysty(block->text), block, std::string(typ)});
    prev_type = typ;
    prev_block = block;
  }
  return out;
}

// Pairs each element with its correction, if one exists for its id. Entries for ids the book does
// not contain are ignored, and an unknown or non-text "typ" leaves the detected type in place.
std::vector<Poprawiony> _typy(const Book& book, const ojson& poprawki, bool bez_rozdzialow) {
  static const ojson brak = ojson::object();
  const ojson& popr = poprawki.is_object() ? poprawki : brak;
  std::vector<Poprawiony> out;
  for (Element& e : elementy(book)) {
    const ojson* entry = nullptr;
    auto it = popr.find(e.id);
    if (it != popr.end() && it->is_object()) entry = &*it;
    std::string typ = e.auto_;
    std::string tytul;
    if (entry) {
      auto t = entry->find("typ");
      if (t != entry->end() && t->is_string() && is_type(t->get_ref<const std::string&>())) typ = t->get<std::string>();
      auto ty = entry->find("tytul");
      if (ty != entry->end() && ty->is_string()) tytul = util::strip(ty->get_ref<const std::string&>());
    }
    // A missing or blank user title falls back to the block's own text rather than `e.tekst`,
    // because the block's text still has its inline marks.
    if (tytul.empty()) tytul = e.blok->text;
    // Runs after the corrections, so it also overrides chapters the user set by hand. Sub-headings
    // are kept.
    if (bez_rozdzialow && (typ == ROZDZIAL || typ == TYTUL)) typ = std::string(TEKST);
    out.push_back(Poprawiony{std::move(e), std::move(typ), std::move(tytul)});
  }
  return out;
}

bool etykieta_gatunku(std::string_view tekst, std::string_view tytul) {
  const std::string t = etykieta_norm(tekst);
  if (t.empty() || util::cp_length(t) > 40) return false;
  // A book actually called "Poezje" keeps its "Poezje" line, since that is its title and not a
  // genre label.
  if (!tytul.empty() && t == etykieta_norm(tytul)) return false;
  return GATUNEK.full_match(t);
}

// ---- Rebuild ---------------------------------------------------------------------------------

Block _kopia(const Block& b) { return b; }

Book zastosuj(const Book& book, const ojson& poprawki, bool bez_rozdzialow) {
  const std::vector<Poprawiony> trojki = _typy(book, poprawki, bez_rozdzialow);

  Book nowa;
  nowa.meta = book.meta;
  nowa.back_matter = book.back_matter;
  nowa.warnings = book.warnings;
  nowa.chapter_count_note = book.chapter_count_note;
  nowa.source = book.source;
  nowa.autor_z_tekstu = book.autor_z_tekstu;

  // Points into `nowa.chapters`, whose growth can move the chapters, so it is set again after each
  // `emplace_back`. Null means that no chapter has begun and blocks still go to the front matter.
  Chapter* biezacy = nullptr;
  bool czeka_naglowek = false;  // the current chapter's last block is a heading waiting for its title

  for (const Poprawiony& p : trojki) {
    const Element& e = p.e;
    std::string typ = p.typ;
    const Block& src = *e.blok;

    // Text or a sub-heading ahead of the first chapter heading opens an untitled chapter. The
    // exception is a block detected as front matter and corrected to plain text: it stays in the
    // front matter.
    if (!biezacy && (typ == TEKST || typ == SRODTYTUL) && !(typ == TEKST && e.auto_ == PRZEDTEKST)) {
      nowa.chapters.emplace_back("");
      biezacy = &nowa.chapters.back();
    }

    if (typ == ROZDZIAL) {
      ojson meta = ojson::object();
      // The old `podtytul` is left out because a title element that follows sets it anew, and
      // `przedtekst` because the block now opens a chapter.
      for (auto it = src.meta.begin(); it != src.meta.end(); ++it)
        if (it.key() != "podtytul" && it.key() != "przedtekst") meta[it.key()] = it.value();
      meta["odcisk"] = e.id;
      // A part heading stays a part; anything else, including a paragraph the user promoted,
      // becomes a level-1 chapter heading. The block keeps the title's marks, while the chapter's
      // own title is stored without them.
      Block naglowek(src.type == BlockType::PART ? BlockType::PART : BlockType::CHAPTER, p.tytul, 1, std::move(meta),
                     src.confidence, src.notes);
      std::vector<Block> blocks;
      blocks.push_back(std::move(naglowek));
      nowa.chapters.emplace_back(czysty(p.tytul), std::move(blocks));
      biezacy = &nowa.chapters.back();
      czeka_naglowek = true;
      continue;
    }

    if (typ == TYTUL) {
      // While the flag is set, the last block is the heading itself, so the title goes into its
      // extras and gets no block of its own: "Rozdział 3" followed by "Powrót" becomes one
      // heading. A title with no heading waiting, such as a second one in a row, is handled as a
      // sub-heading.
      if (czeka_naglowek && biezacy && !biezacy->blocks.empty()) {
        biezacy->blocks.back().meta["podtytul"] = czysty(p.tytul);
        czeka_naglowek = false;
        continue;
      }
      typ = std::string(SRODTYTUL);
    }
    czeka_naglowek = false;

    std::optional<Block> blok;
    // Sub-headings and demoted headings are built afresh, with empty extras, full confidence and
    // no notes; other blocks are copied whole. The corrected title is used only for the
    // sub-heading.
    if (typ == SRODTYTUL)
      blok.emplace(BlockType::CHAPTER, p.tytul, 2);
    else if (src.is_heading())
      blok.emplace(BlockType::PARAGRAPH, src.text);
    else
      blok.emplace(_kopia(src));

    if (!biezacy) {
      if (zaznaczone(blok->meta, "przedtekst") && etykieta_gatunku(blok->text, book.meta.title)) continue;
      nowa.front_matter.push_back(std::move(*blok));
    } else {
      if (blok->meta.is_object()) blok->meta.erase("przedtekst");
      biezacy->blocks.push_back(std::move(*blok));
    }
  }

  std::erase_if(nowa.chapters, [](const Chapter& ch) { return ch.blocks.empty(); });
  return nowa;
}

// ---- Review and search -----------------------------------------------------------------------

std::vector<std::pair<const Chapter*, const Block*>> _naglowki(const Book& book) {
  std::vector<std::pair<const Chapter*, const Block*>> out;
  for (const Chapter& ch : book.chapters)
    for (const Block& b : ch.blocks)
      if (b.is_heading() && b.level <= 1) out.emplace_back(&ch, &b);
  return out;
}

ojson przeglad(const Book& book, const ojson& poprawki, bool bez_rozdzialow) {
  static const ojson brak = ojson::object();
  const ojson& popr = (poprawki.is_object() && !poprawki.empty()) ? poprawki : brak;
  const std::vector<Poprawiony> lista = _typy(book, popr, bez_rozdzialow);
  const Book nowa = zastosuj(book, popr, bez_rozdzialow);

  ojson wpisy = ojson::array();
  for (std::size_t i = 0; i < lista.size(); ++i) {
    const Poprawiony& p = lista[i];
    // Ordinary text is listed only when a correction names it, even one that leaves it as text.
    // Headings demoted by `bez_rozdzialow` stay listed, because their detected type still differs.
    if (p.typ == TEKST && p.e.auto_ == TEKST && !popr.contains(p.e.id)) continue;
    std::string podglad;
    const bool tytul_nastepny = i + 1 < lista.size() && lista[i + 1].typ == TYTUL;
    // When a title follows the chapter heading, the heading's preview stays empty and the title's
    // row carries it.
    if (!(p.typ == ROZDZIAL && tytul_nastepny)) {
      for (std::size_t j = i + 1; j < lista.size(); ++j)
        if (lista[j].typ == TEKST && !util::strip(lista[j].e.tekst).empty()) {
          podglad = lista[j].e.tekst;
          break;
        }
    }
    wpisy.push_back(ojson{{"id", p.e.id},
                          {"typ", p.typ},
                          {"auto", p.e.auto_},
                          {"tekst", czysty(p.tytul)},
                          {"oryginal", p.e.tekst},
                          {"podglad", util::excerpt(podglad, 70)}});
  }

  // The pairs point into `nowa`. The untitled opening chapter has no heading, so it is neither
  // counted nor warned about.
  const auto naglowki = _naglowki(nowa);
  ojson ostrzezenia = ojson::array();
  for (const auto& [ch, h] : naglowki) {
    long long akapitow = 0;
    for (const Block& b : ch->blocks)
      if (b.type == BlockType::PARAGRAPH || b.type == BlockType::DIALOGUE) ++akapitow;
    // At most one warning per heading, with length tested first: a heading of 250 characters and
    // no paragraphs is reported only as too long, while exactly 200 passes this test. Quotes,
    // verse and list items do not count as paragraphs.
    if (util::cp_length(h->text) > DLUGI_NAGLOWEK)
      ostrzezenia.push_back("„" + util::cp_truncate(h->text, 40) + "…” ma ponad " + std::to_string(DLUGI_NAGLOWEK) +
                            " znaków — to raczej akapit niż tytuł rozdziału.");
    else if (akapitow == 0)
      ostrzezenia.push_back("„" + h->text + "” nie ma tekstu — sprawdź, czy to na pewno rozdział.");
    else if (akapitow == 1)
      ostrzezenia.push_back("„" + h->text + "” ma tylko 1 akapit — sprawdź, czy to na pewno rozdział.");
  }

  long long srodtytulow = 0;
  for (const Chapter& ch : nowa.chapters)
    for (const Block& b : ch.blocks)
      if (b.type == BlockType::CHAPTER && b.level >= 2) ++srodtytulow;

  return ojson{{"elementy", std::move(wpisy)},
               {"rozdzialow", static_cast<long long>(naglowki.size())},
               {"srodtytulow", srodtytulow},
               {"ostrzezenia", std::move(ostrzezenia)}};
}

ojson szukaj(const Book& book, std::string_view fraza, long long limit) {
  ojson hits = ojson::array();
  const std::string szukana = _norm(fraza);
  // An empty phrase would be found in every paragraph, so a phrase of only spaces or marks returns
  // no hits.
  if (szukana.empty()) return hits;
  for (const Element& e : elementy(book)) {
    if (e.auto_ != TEKST && e.auto_ != PRZEDTEKST) continue;
    if (e.blok->type != BlockType::PARAGRAPH) continue;
    if (_norm(e.tekst).find(szukana) == std::string::npos) continue;
    hits.push_back(ojson{{"id", e.id}, {"tekst", util::excerpt(e.tekst, 140)}});
    if (static_cast<long long>(hits.size()) >= limit) break;
  }
  return hits;
}

}  // namespace tarvo::core::struktura

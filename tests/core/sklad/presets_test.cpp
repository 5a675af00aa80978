/*
 * Checks the book-setup model: answers given by a user are stored as JSON, read back leniently,
 * turned into a page layout and protection switches, and summed up with notes. Most expectations
 * are literal values and full Polish messages, so a change to wording, key order or rounding fails
 * here as surely as a change to a formula. Data runs from Answers through build_layout, which
 * applies the user's overrides, to Layout::audit and wizard_summary, which takes both the answers
 * and the finished layout. Reading a map falls back to defaults on wrong shapes, while a trim
 * missing from the size table throws std::out_of_range. Tests share no state; those that need
 * picture files create them in a temporary directory.
 */
#include "core/sklad/presets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/files.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using tarvo::util::ojson;

namespace {

// Returns the keys in iteration order, so comparing the result with a field list checks the order
// of the map as well as its content. This relies on ojson keeping keys in insertion order.
std::vector<std::string> keys_of(const ojson& m) {
  std::vector<std::string> out;
  for (auto it = m.begin(); it != m.end(); ++it) out.push_back(it.key());
  return out;
}

// Malformed text throws, so a typo in a test's literal fails that test instead of yielding an
// empty value.
ojson parse(const char* text) { return ojson::parse(text); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Answers

TEST(Answers, DefaultsAreFreshPerRecord) {
  // Two records are made before either is changed, so the last checks can show that edits to one
  // don't leak into the other through shared defaults.
  Answers a, b;
  EXPECT_EQ(a.channel, std::vector<std::string>{"wlasna"});
  EXPECT_FALSE(a.running_head.has_value());
  // The optional holds a value by default. An empty optional is a different state, and the stored
  // form writes it as null.
  EXPECT_EQ(a.przerwa_sceny, std::optional<std::string>("* * *"));
  // These have to start as empty objects, not null, because readers and the comparisons below tell
  // the two apart.
  EXPECT_TRUE(a.overrides.is_object() && a.overrides.empty());
  EXPECT_TRUE(a.spis_tytuly.is_object() && a.struktura.is_object());
  EXPECT_TRUE(a.targets.empty());
  EXPECT_TRUE(a.image_watermark.path.empty());
  a.channel.push_back("kdp");
  a.overrides["leading"] = 1.5;
  EXPECT_EQ(b.channel, std::vector<std::string>{"wlasna"});
  EXPECT_TRUE(b.overrides.empty());
}

// The stored form of default answers, byte for byte: this is what a project file holds.
TEST(Answers, DefaultMapIsStoredInFieldOrder) {
  // The literal pins number forms too: lengths and percentages are stored as doubles with a
  // decimal part (55.0, 0.0), while pages_estimate stays the integer 300. An unset running_head is
  // written as null, not left out. A new field has to be added here at its place in
  // ANSWERS_FIELDS.
  const char* expected = R"({
  "target": "oba",
  "channel": [
    "wlasna"
  ],
  "genre": "powiesc",
  "audience": "dorosly",
  "trim": "145x205",
  "pages_estimate": 300,
  "dialogue_heavy": true,
  "dropcap": false,
  "protection": false,
  "strict_typography": false,
  "author": "",
  "title": "",
  "isbn": "",
  "publisher": "",
  "typesetter": "",
  "year": "",
  "rights": "",
  "title_page": false,
  "colophon": false,
  "dedykacja": "",
  "motto": "",
  "motto_autor": "",
  "spis": "brak",
  "spis_tytuly": {},
  "otwarcie": "tekst",
  "ozdobnik": false,
  "przerwa_sceny": "* * *",
  "struktura": {},
  "bez_rozdzialow": false,
  "running_head": null,
  "overrides": {},
  "image_watermark": {
    "path": "",
    "opacity": 0.12,
    "scale_pct": 55.0,
    "rotation_deg": 0.0,
    "position": "srodek",
    "every_page": true,
    "first_page_only": false
  },
  "targets": [],
  "paper_key": "offset-80",
  "binding": "klejona",
  "cover_stock": "karton-300",
  "flap_mm": 0.0,
  "board_mm": 2.0,
  "auto_cover": false,
  "cover_blurb": "",
  "cover_front_image": "",
  "cover_back_image": "",
  "cover_spread_image": ""
})";
  EXPECT_EQ(tarvo::util::dump_stored(to_json(Answers{})), expected);
  // Ties the field list to what to_json writes, so the two can't drift apart in content or in
  // order.
  EXPECT_EQ(keys_of(to_json(Answers{})), ANSWERS_FIELDS);
}

TEST(Answers, EveryFieldRoundTripsThroughItsMap) {
  // Each value set below differs from its default. A field left at its default would compare equal
  // even if to_json or answers_from_json dropped it, so a new field needs a non-default value
  // here.
  Answers a;
  a.target = "druk";
  a.channel = {"kdp", "empik"};
  a.genre = "poezja";
  a.audience = "senior";
  a.trim = "B5";
  a.pages_estimate = 512;
  a.dialogue_heavy = false;
  a.dropcap = true;
  a.protection = true;
  a.strict_typography = true;
  a.author = "Bolesław Prus";
  a.title = "Lalka";
  a.isbn = "978-83-01-00000-1";
  a.publisher = "Wyd.";
  a.typesetter = "Zecer";
  a.year = "1890";
  a.rights = "Domena publiczna";
  a.title_page = true;
  a.colophon = true;
  a.dedykacja = "Dla Heleny";
  a.motto = "Motto";
  a.motto_autor = "Ktoś";
  a.spis = "koniec";
  a.spis_tytuly = parse(R"({"abc": "Rozdział pierwszy"})");
  a.otwarcie = "rzymski";
  a.ozdobnik = true;
  // The default holds text, so clearing it proves that null survives the trip and isn't replaced
  // by "* * *" on reading.
  a.przerwa_sceny = std::nullopt;
  // The values under struktura may have any shape, here an object and an array, and must come back
  // unchanged. In spis_tytuly, by contrast, the reader keeps only text values.
  a.struktura = parse(R"({"f1": {"typ": "para"}, "f2": [1, 2]})");
  a.bez_rozdzialow = true;
  a.running_head = "brak";
  a.overrides = parse(R"({"leading": 1.5, "font": "Lora"})");
  a.image_watermark.path = "znak.png";
  a.image_watermark.opacity = 0.3;
  a.image_watermark.scale_pct = 40.0;
  a.image_watermark.rotation_deg = 45.0;
  a.image_watermark.position = "gora";
  a.image_watermark.every_page = false;
  a.image_watermark.first_page_only = true;
  a.targets = {"pdf_druk", "epub"};
  a.paper_key = "munken-90";
  a.binding = "szyta";
  a.cover_stock = "karton-350";
  a.flap_mm = 80.0;
  a.board_mm = 2.5;
  a.auto_cover = true;
  a.cover_blurb = "Blurb";
  a.cover_front_image = "/a.png";
  a.cover_back_image = "/b.png";
  a.cover_spread_image = "/c.png";

  ojson m = to_json(a);
  // The key check comes before the lookup by name: on a non-const map, operator[] inserts a
  // missing key as null, which would satisfy the null check on its own.
  EXPECT_EQ(keys_of(m), ANSWERS_FIELDS);
  EXPECT_TRUE(m["przerwa_sceny"].is_null());
  EXPECT_EQ(keys_of(m["image_watermark"]), IMAGE_WATERMARK_FIELDS);
  EXPECT_EQ(answers_from_json(m), a);
  // Through the stored text as well.
  EXPECT_EQ(answers_from_json(*tarvo::util::parse(tarvo::util::dump_stored(m))), a);
}

// Reading never rejects the whole record: each bad field falls back alone, and the good ones
// beside it are kept. Collections are filtered by element where the container has the right shape,
// and replaced by the default where it doesn't.
TEST(Answers, WrongShapesTakeDefaults) {
  Answers d;
  Answers a = answers_from_json(parse(R"({
    "target": 3, "channel": "kdp", "pages_estimate": "dużo", "dialogue_heavy": "tak",
    "spis_tytuly": {"a": "Tytuł", "b": 7}, "struktura": [1], "running_head": 5,
    "przerwa_sceny": null, "overrides": "leading=2", "image_watermark": null,
    "targets": ["epub", 4], "flap_mm": "10", "board_mm": 3, "nieznane": 1})"));
  EXPECT_EQ(a.target, d.target);
  // A bare string isn't promoted to a one-element list.
  EXPECT_EQ(a.channel, d.channel);
  EXPECT_EQ(a.pages_estimate, 300);
  EXPECT_TRUE(a.dialogue_heavy);
  // The map itself is kept and only the entry whose value isn't text (7) is dropped.
  EXPECT_EQ(a.spis_tytuly, parse(R"({"a": "Tytuł"})"));
  // An array where an object is expected becomes an empty object, so later code can rely on the
  // type.
  EXPECT_TRUE(a.struktura.is_object() && a.struktura.empty());
  EXPECT_FALSE(a.running_head.has_value());
  // An absent key gives "* * *" instead, as the comparisons with a default record at the end of
  // this test show.
  EXPECT_FALSE(a.przerwa_sceny.has_value());  // null means absent
  EXPECT_TRUE(a.overrides.is_object() && a.overrides.empty());
  EXPECT_EQ(a.image_watermark, ImageWatermark{});
  EXPECT_EQ(a.targets, std::vector<std::string>{"epub"});
  // Text isn't converted to a number here, unlike in layout overrides, where "12" is accepted for
  // size_pt.
  EXPECT_EQ(a.flap_mm, 0.0);
  // A JSON integer is a valid value for a double field, so 3 is read as 3.0 in place of the
  // default 2.0.
  EXPECT_EQ(a.board_mm, 3.0);
  // Not a map at all.
  EXPECT_EQ(answers_from_json(ojson::array()), d);
  // A top-level value that isn't an object gives a complete default record and doesn't throw.
  EXPECT_EQ(answers_from_json(ojson("x")), d);
}

TEST(Answers, WatermarkMapDropsUnknownKeysAndKeepsTheRest) {
  // The nested map is merged over the defaults: keys it leaves out, such as scale_pct, keep their
  // default values.
  Answers a = answers_from_json(parse(R"({"image_watermark": {"path": "z.png", "kolor": 1,
                                          "opacity": 0.5}})"));
  EXPECT_EQ(a.image_watermark.path, "z.png");
  EXPECT_EQ(a.image_watermark.opacity, 0.5);
  EXPECT_EQ(a.image_watermark.scale_pct, 55.0);
}

// ---------------------------------------------------------------------------------------------
// WIZARD and TUNABLES

TEST(Wizard, QuestionsInOrderWithTheirEntries) {
  // The size is asserted, not just expected, because the code below indexes fixed positions and
  // must not run on a shorter list.
  ASSERT_EQ(WIZARD.size(), 16u);
  std::vector<std::string> keys;
  for (const auto& q : WIZARD) keys.push_back(q["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"author", "title", "isbn", "publisher", "year", "target", "channel",
                                            "genre", "audience", "trim", "pages_estimate", "dialogue_heavy", "dropcap",
                                            "protection", "strict_typography", "running_head"}));
  for (std::size_t i = 0; i < WIZARD.size(); ++i) {
    // Positions 2 to 4 are isbn, publisher and year. An optional question carries "wymagane" set
    // to false; a required one has no such key at all, so absence means required.
    bool optional = i >= 2 && i <= 4;
    EXPECT_EQ(WIZARD[i].contains("wymagane"), optional) << i;
    if (optional) { EXPECT_EQ(WIZARD[i]["wymagane"], false); }
    // Only position 6, channel, allows several choices, matching its list type in Answers.
    EXPECT_EQ(WIZARD[i].contains("multi"), i == 6) << i;
  }
  EXPECT_EQ(keys_of(WIZARD[0]), (std::vector<std::string>{"key", "q", "type", "hint"}));
  EXPECT_EQ(keys_of(WIZARD[2]), (std::vector<std::string>{"key", "q", "type", "wymagane", "hint"}));
  EXPECT_EQ(keys_of(WIZARD[6]), (std::vector<std::string>{"key", "q", "multi", "opts"}));
  EXPECT_EQ(keys_of(WIZARD[15]), (std::vector<std::string>{"key", "q", "opts", "hint"}));

  const ojson& trims = WIZARD[9]["opts"];
  // The choices must mirror TRIM_SIZES one for one and in the same order, since a trim that isn't
  // in that table makes build_layout throw.
  ASSERT_EQ(trims.size(), TRIM_SIZES.size());
  for (std::size_t i = 0; i < trims.size(); ++i) {
    // The stored value and the label shown are both the trim's name.
    EXPECT_EQ(trims[i][0], TRIM_SIZES[i].first);
    EXPECT_EQ(trims[i][1], TRIM_SIZES[i].first);
  }
  const ojson& heads = WIZARD[15]["opts"];
  ASSERT_EQ(heads.size(), 6u);
  EXPECT_EQ(heads[0], parse(R"(["brak", "bez żywej paginy"])"));
  EXPECT_EQ(WIZARD[8]["opts"][1], parse(R"(["mlodziez", "Młodzież"])"));
  EXPECT_EQ(WIZARD[10]["type"], "int");
  EXPECT_EQ(WIZARD[11]["type"], "bool");
}

TEST(Wizard, TunablesAreLayoutFieldsWithLimits) {
  // Changing the number or order of the entries also shifts the fixed positions 0, 4 and 5 used
  // below.
  ASSERT_EQ(TUNABLES.size(), 13u);
  EXPECT_EQ(TUNABLES[4]["key"], "tracking_em");
  EXPECT_EQ(TUNABLES[4]["step"].get<double>(), 0.005);
  EXPECT_EQ(keys_of(TUNABLES[0]), (std::vector<std::string>{"key", "label", "unit", "step", "hint"}));
  EXPECT_EQ(keys_of(TUNABLES[5]), (std::vector<std::string>{"key", "label", "unit", "step"}));
  // A null result means the field has no numeric range, so a tunable without one fails here. The
  // key must therefore be the exact name of a limited Layout field.
  for (const auto& t : TUNABLES) EXPECT_NE(layout_limit(t["key"].get<std::string>()), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Layout, Protection, ImageWatermark

TEST(Layout, RecordsRoundTripThroughTheirMaps) {
  Layout l;
  EXPECT_EQ(keys_of(to_json(l)), LAYOUT_FIELDS);
  l.trim = "B5";
  l.font = "Lora";
  l.size_pt = 11.25;
  l.orphan_widow_lines = 3;
  l.justify = false;
  l.running_head = "tytul";
  l.heading_font = "Playfair Display";
  // An empty glyph is a real setting and must come back empty.
  l.scene_break_glyph = "";
  l.tracking_em = -0.01;
  l.bleed_mm = 3.0;
  EXPECT_EQ(layout_from_json(to_json(l)), l);
  // Wrong kinds leave the defaults in place without a message: text isn't read as a size, and the
  // number 1 isn't read as true.
  EXPECT_EQ(layout_from_json(parse(R"({"size_pt": "duży", "justify": 1, "orphan_widow_lines": 2.0})")), Layout{});

  // The braces fill the members by position, so reordering the fields of Protection changes which
  // switch is the false one here.
  Protection p{true, "Dla {buyer}", true, false, true};
  EXPECT_EQ(keys_of(to_json(p)), PROTECTION_FIELDS);
  EXPECT_EQ(protection_from_json(to_json(p)), p);
  EXPECT_EQ(protection_from_json(ojson(nullptr)), Protection{});
}

TEST(Layout, DefaultColumnAndAudit) {
  Layout l;
  // The width is an unrounded subtraction, hence the comparison with a tolerance. measure_chars()
  // is rounded to one decimal, so the next line can compare exactly.
  EXPECT_DOUBLE_EQ(l.text_width_mm(), 113.0);
  EXPECT_EQ(l.measure_chars(), 61.0);
  EXPECT_TRUE(l.audit().empty());
  l.trim = "A4";
  // A4 isn't in the trim table, so the page width lookup throws. audit() needs the same width and
  // throws too, instead of returning a message.
  EXPECT_THROW(l.text_width_mm(), std::out_of_range);
  EXPECT_THROW(l.audit(), std::out_of_range);
}

TEST(Layout, OverrideMessages) {
  // One overrides map and the complete list of messages it must produce; an empty list means that
  // everything was accepted.
  struct Case {
    const char* overrides;
    std::vector<std::string> messages;
  };
  // Fields with limits are converted first and range-checked second. Text may have spaces, a sign
  // and an exponent, so " +1.2e1 " is 12, but a decimal comma is refused. "1e999" becomes infinity
  // and fails the range check, not the conversion. Limits are inclusive: tracking_em takes both
  // -0.05 and 0.25, and leading true counts as 1.0, its lower limit. Fields without limits get no
  // conversion, so "3" is refused for orphan_widow_lines.
  const std::vector<Case> cases = {
      {R"({"leading": "abc"})", {"leading: „abc” nie jest liczbą"}},
      {R"({"leading": 3})", {"leading=3.0 poza zakresem 1.0–2.5 — pominięte"}},
      {R"({"running_head_align": "gora"})", {"running_head_align: „gora” — dozwolone: zewnatrz, srodek, lewo, prawo"}},
      {R"({"running_head": "x"})",
       {"running_head: „x” — dozwolone: brak, autor_rozdzial, tytul_rozdzial, autor_tytul, "
        "rozdzial, tytul"}},
      {R"({"kolor": 1})", {"Nieznane ustawienie: kolor"}},
      {R"({"LIMITS": {}})", {"Nieznane ustawienie: LIMITS"}},
      {R"({"audit": 1})", {"Nieznane ustawienie: audit"}},
      {R"({"size_pt": "12,5"})", {"size_pt: „12,5” nie jest liczbą"}},
      {R"({"size_pt": "1e999"})", {"size_pt=inf poza zakresem 6.0–30.0 — pominięte"}},
      {R"({"tracking_em": -0.06})", {"tracking_em=-0.06 poza zakresem -0.05–0.25 — pominięte"}},
      {R"({"leading": null})", {"leading: „null” nie jest liczbą"}},
      {R"({"leading": [1.5]})", {"leading: „[1.5]” nie jest liczbą"}},
      // Fields without limits are checked by their kind.
      {R"({"justify": "nie"})", {"justify=nie — nieprawidłowa wartość — pominięte"}},
      {R"({"page_numbers": 0})", {"page_numbers=0 — nieprawidłowa wartość — pominięte"}},
      {R"({"font": 12})", {"font=12 — nieprawidłowa wartość — pominięte"}},
      {R"({"trim": "A4"})", {"trim=A4 — nieprawidłowa wartość — pominięte"}},
      {R"({"orphan_widow_lines": 0})", {"orphan_widow_lines=0 — nieprawidłowa wartość — pominięte"}},
      {R"({"orphan_widow_lines": 2.5})", {"orphan_widow_lines=2.5 — nieprawidłowa wartość — pominięte"}},
      {R"({"orphan_widow_lines": "3"})", {"orphan_widow_lines=3 — nieprawidłowa wartość — pominięte"}},
      // Accepted.
      {R"({"size_pt": "12", "tracking_em": -0.05, "leading": true})", {}},
      {R"({"tracking_em": 0.25, "size_pt": " +1.2e1 "})", {}},
      {R"({"font": "Lora", "justify": false, "trim": "B5", "orphan_widow_lines": 5})", {}},
      {"null", {}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    // A fresh layout per case keeps one accepted override from affecting the next.
    Layout l;
    EXPECT_EQ(l.apply_overrides(parse(c.overrides)), c.messages) << c.overrides;
  }
}

// A refused entry doesn't stop the loop or undo earlier ones: leading and justify are turned down
// while the entries before, between and after them take effect. Messages follow the order of the
// map.
TEST(Layout, OverridesApplyInOrderAndRejectionsLeaveFieldsAlone) {
  Layout l;
  auto msgs = l.apply_overrides(parse(
      R"({"size_pt": "12", "leading": 9, "font": "Lora", "justify": "nie", "margin_inner_mm": 30,
          "orphan_widow_lines": 3})"));
  EXPECT_EQ(msgs, (std::vector<std::string>{"leading=9.0 poza zakresem 1.0–2.5 — pominięte",
                                            "justify=nie — nieprawidłowa wartość — pominięte"}));
  // The refused 9 left the default in place; the value isn't clamped to the 2.5 limit.
  EXPECT_EQ(l.leading, 1.42);
  EXPECT_EQ(l.size_pt, 12.0);
  EXPECT_EQ(l.font, "Lora");
  EXPECT_TRUE(l.justify);
  EXPECT_EQ(l.margin_inner_mm, 30.0);
  EXPECT_EQ(l.orphan_widow_lines, 3);
  // The same rule can be asked without a layout and without getting a message. 30 lies in range,
  // the word isn't a number, and 100 is too large.
  EXPECT_TRUE(Layout::override_accepted("margin_inner_mm", 30));
  EXPECT_FALSE(Layout::override_accepted("margin_inner_mm", "trzydzieści"));
  EXPECT_FALSE(Layout::override_accepted("margin_inner_mm", 100));
}

// Sets off seven findings at once to pin their order. The inner margin of 18 stays above the outer
// 14, so the gutter warning is absent, and a line can't be too long and too short at once.
TEST(Layout, AuditMessagesInOrder) {
  Layout l;
  l.trim = "B5";
  l.margin_inner_mm = 18.0;
  l.margin_outer_mm = 14.0;
  // B5 is 176 mm wide, so the column is 176 - 18 - 14 = 144 mm.
  l.size_pt = 10.5;  // 144 mm column: 77.8 characters
  // Low enough to trigger two findings: the one for leading below 1.25, and the one that needs a
  // long line as well.
  l.leading = 1.2;
  l.para_spacing_em = 0.5;
  l.tracking_em = 0.06;
  l.word_spacing = 1.4;
  l.chapter_space_after_em = 7.0;
  EXPECT_EQ(l.audit(), (std::vector<std::string>{
                           "Wiersz za długi (~77.8 znaków) — zwiększ stopień pisma albo marginesy.",
                           "Interlinia poniżej 1,25 — tekst będzie się zlewał.",
                           "Długi wiersz przy ciasnej interlinii — oko gubi wers.",
                           "Wcięcie akapitowe i odstęp między akapitami naraz — w składzie książki "
                           "stosuje się jedno albo drugie, nie oba.",
                           "Duże światło międzyliterowe w tekście ciągłym psuje rytm czytania.",
                           "Szerokie odstępy międzywyrazowe przy justowaniu dadzą „rzeki” białych "
                           "plam.",
                           "Światło pod tytułem rozdziału większe niż nad nim — tytuł odklei się od "
                           "rozdziału.",
                       }));
  Layout s;
  s.margin_inner_mm = 10.0;  // inner below outer
  s.size_pt = 14.0;          // 121 mm: 48.6 characters, fine
  s.trim = "145x205";
  s.margin_outer_mm = 14.0;
  EXPECT_EQ(s.audit(),
            std::vector<std::string>{"Margines wewnętrzny mniejszy od zewnętrznego — tekst wejdzie w grzbiet."});
  Layout k;
  k.size_pt = 16.0;  // 113 mm: 40.0 characters
  // Only the first message is compared, so this layout may raise others. at() throws on an empty
  // list, which fails the test cleanly.
  EXPECT_EQ(k.audit().at(0), "Wiersz za krótki (~40.0 znaków) — zmniejsz stopień pisma albo marginesy.");
}

TEST(ImageWatermark, Validation) {
  tarvo::util::TempDir tmp("presets");
  auto touch = [&](const char* name) {
    fs::path p = tmp.path() / name;
    // The stream is a temporary, so the file is closed by the end of this statement. One byte of
    // text is enough, because validate() looks at the file's presence and its extension, not at
    // the picture data.
    std::ofstream(p) << "x";
    return p.string();
  };
  ImageWatermark off;
  // Out of range on purpose: with an empty path there is no watermark, so the other settings
  // aren't checked.
  off.opacity = 5;
  EXPECT_TRUE(off.validate().empty());

  ImageWatermark missing;
  missing.path = (tmp.path() / "brak.png").string();
  // Both faults must be reported; a missing file doesn't end the validation early.
  missing.position = "lewo";
  EXPECT_EQ(missing.validate(), (std::vector<std::string>{"Nie ma pliku znaku wodnego: " + missing.path,
                                                          "Pozycja znaku wodnego: srodek, gora albo dol."}));

  ImageWatermark upper;
  // The extension is compared without regard to case. The two values below are the upper limits,
  // which are inclusive.
  upper.path = touch("znak.PNG");
  upper.opacity = 1.0;
  upper.scale_pct = 100.0;
  EXPECT_TRUE(upper.validate().empty());

  ImageWatermark bare;
  // Without an extension the message has nothing to insert, which is why the expected text has two
  // spaces after "Format".
  bare.path = touch("znak");
  // Zero is refused although the message gives the range as 0–1: the lower end is exclusive. For
  // scale the lower end is inclusive, so 4.9 fails here and 5.0 passes below.
  bare.opacity = 0;
  bare.scale_pct = 4.9;
  EXPECT_EQ(bare.validate(),
            (std::vector<std::string>{"Format  nieobsługiwany. Dozwolone: .gif, .jpeg, .jpg, .png, .svg, .webp",
                                      "Krycie znaku wodnego musi być z przedziału 0–1.",
                                      "Skala znaku wodnego musi mieścić się w 5–100% szerokości strony."}));
  bare.path = touch("znak.bmp");
  bare.opacity = 0.5;
  bare.scale_pct = 5.0;
  EXPECT_EQ(bare.validate(), std::vector<std::string>{"Format .bmp nieobsługiwany. Dozwolone: .gif, .jpeg, .jpg, .png, "
                                                      ".svg, .webp"});
}

// ---------------------------------------------------------------------------------------------
// Layout from answers

TEST(BuildLayout, GutterBands) {
  // Each pair of neighbours straddles a band's edge. The lower bound belongs to the wider band:
  // 149 pages give 16 mm and 150 give 18 mm.
  const std::vector<std::pair<long long, double>> cases = {{0, 16.0},   {149, 16.0}, {150, 18.0}, {299, 18.0},
                                                           {300, 21.0}, {499, 21.0}, {500, 23.0}, {699, 23.0},
                                                           {700, 25.0}, {5000, 25.0}};
  for (auto [pages, mm] : cases) EXPECT_EQ(gutter_for(pages), mm) << pages;
  Answers a;
  a.pages_estimate = 149;
  // Confirms that build_layout takes the gutter from the estimated page count.
  EXPECT_EQ(build_layout(a).margin_inner_mm, 16.0);
}

// Every trim for each audience, computed by hand from the derivation's formulas (300 pages, a
// novel, printed): size after fitting, leading, the four margins (the outer one never wider than
// the narrowest gutter), the column and characters per line, which the summary repeats. The faces chosen here all have
// an x-height of at least 0.46 of the em, so the size matching leaves the fitted size alone.
TEST(BuildLayout, EveryTrimForEveryAudience) {
  // Characters per line vary as column divided by size. For an adult on B5, 10.75 pt would give
  // about 73.3 characters in 139 mm, and the size goes up to 11.0 for 71.6. Narrow trims go the
  // other way, in quarter points: a child's 14.0 on B5 becomes 13.25 on A5, giving 48.3. The
  // child's 125x195 row ends at 47.4, below the 48.1 or more of the others, because twelve steps
  // of 0.25 take 14.0 down to 11.0 and the fitting stops there.
  struct Row {
    const char* audience;
    const char* trim;
    double size, leading, inner, outer, top, bottom, column, chars;
  };
  const std::vector<Row> rows = {
      {"dorosly", "A5", 10.75, 1.42, 21.0, 14.1, 17.9, 20.6, 112.9, 59.5},
      {"dorosly", "B5", 11.0, 1.45, 21.0, 16.0, 21.2, 24.4, 139.0, 71.6},
      {"dorosly", "145x205", 10.75, 1.42, 21.0, 13.8, 17.4, 20.0, 110.2, 58.1},
      {"dorosly", "135x205", 10.75, 1.42, 21.0, 12.8, 17.4, 20.0, 101.2, 53.4},
      {"dorosly", "125x195", 10.75, 1.42, 21.0, 12.0, 16.6, 19.1, 92.0, 48.5},
      {"dorosly", "6x9in", 10.75, 1.42, 21.0, 14.5, 19.4, 22.3, 116.9, 61.7},
      {"dorosly", "5.5x8.5in", 10.75, 1.42, 21.0, 13.3, 18.4, 21.2, 105.4, 55.6},
      {"dorosly", "5x8in", 10.75, 1.42, 21.0, 12.1, 17.3, 19.9, 93.9, 49.5},
      {"dziecko", "A5", 13.25, 1.55, 21.0, 14.1, 17.9, 20.6, 112.9, 48.3},
      {"dziecko", "B5", 14.0, 1.55, 21.0, 16.0, 21.2, 24.4, 139.0, 56.3},
      {"dziecko", "145x205", 13.0, 1.55, 21.0, 13.8, 17.4, 20.0, 110.2, 48.1},
      {"dziecko", "135x205", 11.75, 1.55, 21.0, 12.8, 17.4, 20.0, 101.2, 48.8},
      {"dziecko", "125x195", 11.0, 1.55, 21.0, 12.0, 16.6, 19.1, 92.0, 47.4},  // all 12 rounds
      {"dziecko", "6x9in", 13.75, 1.55, 21.0, 14.5, 19.4, 22.3, 116.9, 48.2},
      {"dziecko", "5.5x8.5in", 12.25, 1.55, 21.0, 13.3, 18.4, 21.2, 105.4, 48.8},
      {"dziecko", "5x8in", 11.0, 1.55, 21.0, 12.1, 17.3, 19.9, 93.9, 48.4},
      {"senior", "A5", 13.0, 1.55, 21.0, 14.1, 17.9, 20.6, 112.9, 49.2},
      {"senior", "B5", 13.0, 1.55, 21.0, 16.0, 21.2, 24.4, 139.0, 60.6},
      {"senior", "145x205", 13.0, 1.55, 21.0, 13.8, 17.4, 20.0, 110.2, 48.1},
      {"senior", "135x205", 11.75, 1.55, 21.0, 12.8, 17.4, 20.0, 101.2, 48.8},
      {"senior", "125x195", 10.75, 1.55, 21.0, 12.0, 16.6, 19.1, 92.0, 48.5},
      {"senior", "6x9in", 13.0, 1.55, 21.0, 14.5, 19.4, 22.3, 116.9, 51.0},
      {"senior", "5.5x8.5in", 12.25, 1.55, 21.0, 13.3, 18.4, 21.2, 105.4, 48.8},
      {"senior", "5x8in", 11.0, 1.55, 21.0, 12.1, 17.3, 19.9, 93.9, 48.4},
      {"mlodziez", "A5", 11.5, 1.48, 21.0, 14.1, 17.9, 20.6, 112.9, 55.7},
      {"mlodziez", "B5", 11.5, 1.48, 21.0, 16.0, 21.2, 24.4, 139.0, 68.5},
      {"mlodziez", "145x205", 11.5, 1.48, 21.0, 13.8, 17.4, 20.0, 110.2, 54.3},
      {"mlodziez", "135x205", 11.5, 1.48, 21.0, 12.8, 17.4, 20.0, 101.2, 49.9},
      {"mlodziez", "125x195", 10.75, 1.48, 21.0, 12.0, 16.6, 19.1, 92.0, 48.5},
      {"mlodziez", "6x9in", 11.5, 1.48, 21.0, 14.5, 19.4, 22.3, 116.9, 57.6},
      {"mlodziez", "5.5x8.5in", 11.5, 1.48, 21.0, 13.3, 18.4, 21.2, 105.4, 52.0},
      {"mlodziez", "5x8in", 11.0, 1.48, 21.0, 12.1, 17.3, 19.9, 93.9, 48.4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.audience) + " " + r.trim);
    Answers a;
    a.audience = r.audience;
    a.trim = r.trim;
    Layout l = build_layout(a);
    // Exact comparison of doubles works because sizes, margins and counts are rounded by the
    // derivation.
    EXPECT_EQ(l.size_pt, r.size);
    EXPECT_EQ(l.leading, r.leading);
    EXPECT_EQ(l.margin_inner_mm, r.inner);
    EXPECT_EQ(l.margin_outer_mm, r.outer);
    EXPECT_EQ(l.margin_top_mm, r.top);
    EXPECT_EQ(l.margin_bottom_mm, r.bottom);
    EXPECT_EQ(l.measure_chars(), r.chars);
    // The default target includes print, so bleed is present for each trim.
    EXPECT_EQ(l.bleed_mm, 3.0);
    ojson s = wizard_summary(a, l);
    EXPECT_EQ(s["kolumna_mm"].get<double>(), r.column);
    EXPECT_EQ(s["znaków_w_wierszu"].get<double>(), r.chars);
  }
}

// The program's own audit passes every built-in trim's default layout, for a thin, a middling and
// a thick book, both as the answers estimate the pages and once the measured count has set the
// gutter again (a layout made for 300 pages, then fitted to the real count).
TEST(BuildLayout, NoTrimsDefaultLayoutFailsTheAudit) {
  for (const auto& [trim, size] : TRIM_SIZES) {
    // The three counts fall in different gutter bands: 16, 18 and 23 mm.
    for (long long pages : {64LL, 200LL, 500LL}) {
      SCOPED_TRACE(trim + " " + std::to_string(pages));
      Answers a;
      a.trim = trim;
      a.pages_estimate = pages;
      const Layout l = build_layout(a);
      EXPECT_EQ(l.audit(), std::vector<std::string>{});
      // Holds with equality on B5 at 64 pages, where both margins are 16.0 mm. A wider outer
      // margin would trigger the audit's gutter warning.
      EXPECT_GE(l.margin_inner_mm, l.margin_outer_mm);
      // Keeps the default estimate of 300 pages, so the size and the outer margin are derived for
      // a 21 mm gutter.
      Answers szacunek;
      szacunek.trim = trim;
      Layout zmierzony = build_layout(szacunek);
      // Replaces the gutter alone, without refitting the size. On 125x195 at 500 pages the column
      // shrinks to 125 - 23 - 12 = 90 mm, about 47.5 characters at 10.75 pt, and that must still
      // pass as long enough.
      zmierzony.margin_inner_mm = gutter_for(pages);
      EXPECT_EQ(zmierzony.audit(), std::vector<std::string>{});
    }
  }
}

TEST(BuildLayout, DefaultAnswers) {
  Layout l = build_layout(Answers{});
  EXPECT_EQ(l.font, "Literata");
  EXPECT_EQ(l.trim, "145x205");
  EXPECT_EQ(l.orphan_widow_lines, 2);
  EXPECT_EQ(l.indent_em, 1.2);
  EXPECT_EQ(l.running_head, "tytul_rozdzial");  // no author
  EXPECT_EQ(l.scene_break_glyph, "* * *");
  EXPECT_TRUE(l.justify && l.hyphenate && l.chapter_starts_recto);
  // 145 - 21 - 13.8 = 110.2: the derived margins, not the 113 mm column of a plain Layout.
  EXPECT_DOUBLE_EQ(l.text_width_mm(), 110.2);
  Answers bad;
  bad.trim = "A4";
  // An unknown trim throws, whereas an unknown genre or audience falls back to a default, as the
  // next test shows.
  EXPECT_THROW(build_layout(bad), std::out_of_range);
}

TEST(BuildLayout, GenreAudienceAndChannelRules) {
  // Plain function pointers are enough because the lambdas capture nothing; each one works only on
  // its argument.
  struct Case {
    const char* name;
    void (*set)(Answers&);
    void (*check)(const Layout&);
  };
  const std::vector<Case> cases = {
      // Stanzas are told apart by a blank line, never by an indent, with dialogue or without.
      {"poezja sets stanzas flush with a line between", [](Answers& a) { a.genre = "poezja"; },
       [](const Layout& l) {
         EXPECT_EQ(l.indent_em, 0.0);
         EXPECT_EQ(l.para_spacing_em, 1.0);
         // Checks that all three are off: one true value makes the whole expression true.
         EXPECT_FALSE(l.justify || l.hyphenate || l.chapter_starts_recto);
         EXPECT_EQ(l.running_head, "tytul");
       }},
      {"poezja without dialogue", [](Answers& a) { a.genre = "poezja", a.dialogue_heavy = false; },
       [](const Layout& l) {
         EXPECT_EQ(l.indent_em, 0.0);
         EXPECT_EQ(l.para_spacing_em, 1.0);
       }},
      {"poradnik for an adult", [](Answers& a) { a.genre = "poradnik"; },
       [](const Layout& l) {
         EXPECT_EQ(l.font, "Libre Baskerville");
         EXPECT_EQ(l.size_pt, 10.75);
         EXPECT_EQ(l.indent_em, 0.0);
         // Paragraphs are separated by space instead of an indent. Having both at once is
         // something audit() reports.
         EXPECT_EQ(l.para_spacing_em, 0.6);
         EXPECT_FALSE(l.first_para_indent);
       }},
      {"poradnik for a senior", [](Answers& a) { a.genre = "poradnik", a.audience = "senior"; },
       [](const Layout& l) {
         // The senior audience decides the face here, overriding the one this genre gets for an
         // adult.
         EXPECT_EQ(l.font, "Atkinson Hyperlegible");
         EXPECT_EQ(l.size_pt, 13.0);
       }},
      {"naukowa", [](Answers& a) { a.genre = "naukowa", a.author = "Autor"; },
       [](const Layout& l) {
         EXPECT_EQ(l.font, "Source Serif 4");
         // An author is set, yet the head doesn't switch to autor_rozdzial as it does for a novel:
         // this genre fixes its own.
         EXPECT_EQ(l.running_head, "tytul_rozdzial");
       }},
      {"unknown genre and audience", [](Answers& a) { a.genre = "kryminal", a.audience = "kot"; },
       [](const Layout& l) {
         EXPECT_EQ(l.font, "Literata");
         // Falls back to the face of a novel and the size for an adult.
         EXPECT_EQ(l.size_pt, 10.75);
       }},
      {"child: no hyphenation, ragged", [](Answers& a) { a.audience = "dziecko"; },
       [](const Layout& l) {
         EXPECT_EQ(l.font, "Andika");
         EXPECT_FALSE(l.justify || l.hyphenate);
       }},
      {"ebook for KDP on 5x8in", [](Answers& a) { a.target = "ebook", a.channel = {"kdp"}, a.trim = "5x8in"; },
       [](const Layout& l) {
         // The channel brings the bleed in, since KDP prints: the same target with the default
         // channel gets 0.
         EXPECT_EQ(l.bleed_mm, 3.0);
         // Raised from the 12.1 mm this trim gets otherwise. The top and bottom margins match the
         // ordinary derivation, so only the outer one changes.
         EXPECT_EQ(l.margin_outer_mm, 12.7);
         EXPECT_EQ(l.margin_top_mm, 17.3);
         EXPECT_EQ(l.margin_bottom_mm, 19.9);
         EXPECT_EQ(l.size_pt, 10.75);  // fitted for the 12.1 mm margin
       }},
      {"ebook for own sales", [](Answers& a) { a.target = "ebook"; },
       [](const Layout& l) { EXPECT_EQ(l.bleed_mm, 0.0); }},
      {"ebook for a printing house", [](Answers& a) { a.target = "ebook", a.channel = {"drukarnia"}; },
       [](const Layout& l) { EXPECT_EQ(l.bleed_mm, 3.0); }},
      {"settings copied from the answers",
       [](Answers& a) { a.dropcap = true, a.ozdobnik = true, a.przerwa_sceny = ""; },
       [](const Layout& l) {
         EXPECT_TRUE(l.dropcap && l.chapter_ornament);
         // An empty string means no glyph and is copied, while an absent value falls back to "* *
         // *" in the next case.
         EXPECT_EQ(l.scene_break_glyph, "");
       }},
      {"absent scene break", [](Answers& a) { a.przerwa_sceny = std::nullopt; },
       [](const Layout& l) { EXPECT_EQ(l.scene_break_glyph, "* * *"); }},
      {"running head brak survives no author", [](Answers& a) { a.running_head = "brak"; },
       [](const Layout& l) { EXPECT_EQ(l.running_head, "brak"); }},
      {"autor_tytul with a blank author", [](Answers& a) { a.running_head = "autor_tytul", a.author = " \t "; },
       [](const Layout& l) { EXPECT_EQ(l.running_head, "tytul"); }},
      {"author keeps autor_rozdzial", [](Answers& a) { a.author = "Prus"; },
       [](const Layout& l) { EXPECT_EQ(l.running_head, "autor_rozdzial"); }},
      {"unknown running head copied", [](Answers& a) { a.running_head = "gora"; },
       [](const Layout& l) { EXPECT_EQ(l.running_head, "gora"); }},
      {"user size, no matching",
       [](Answers& a) { a.overrides = ojson::parse(R"({"size_pt": 12, "font": "EB Garamond"})"); },
       [](const Layout& l) { EXPECT_EQ(l.size_pt, 12.0); }},
      {"refused user size still switches matching off",
       [](Answers& a) { a.overrides = ojson::parse(R"({"size_pt": 40, "font": "EB Garamond"})"); },
       [](const Layout& l) { EXPECT_EQ(l.size_pt, 10.75); }},
      {"user margin replaces the gutter", [](Answers& a) { a.overrides = ojson::parse(R"({"margin_inner_mm": 30})"); },
       [](const Layout& l) { EXPECT_EQ(l.margin_inner_mm, 30.0); }},
  };
  // Two cases turn on whether size_pt is present, not on its value. A size of 40 is above the 30.0
  // limit and is refused, yet its presence still stops the size from being matched to the chosen
  // face, so 10.75 stays.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answers a;
    c.set(a);
    c.check(build_layout(a));
  }
}

TEST(BuildLayout, ProtectionSwitches) {
  Answers a;
  // With protection off the channel has no effect and the result is the plain default.
  EXPECT_EQ(build_protection(a), Protection{});
  a.protection = true;
  a.channel = {"kdp", "wlasna"};
  Protection p = build_protection(a);
  EXPECT_TRUE(p.watermark_visible && p.fingerprint_invisible && p.footer_on_every_page);
  // Blocking print isn't part of what the protection answer turns on.
  EXPECT_FALSE(p.pdf_no_print);
  // The placeholders stay in the text as they are; build_protection doesn't fill them in.
  EXPECT_EQ(p.watermark_text, "Egzemplarz dla {buyer} · {code}");
  a.channel = {"kdp"};
  p = build_protection(a);
  EXPECT_TRUE(p.watermark_visible && p.fingerprint_invisible);
  // The footer depends on "wlasna" being among the channels. The other two switches follow from
  // the protection answer alone.
  EXPECT_FALSE(p.footer_on_every_page);
}

// ---------------------------------------------------------------------------------------------
// Summary

TEST(WizardSummary, KeysAndDefaultAnswers) {
  Answers a;
  Layout l = build_layout(a);
  ojson s = wizard_summary(a, l);
  EXPECT_EQ(keys_of(s),
            (std::vector<std::string>{"layout", "żywa_pagina", "isbn", "znaków_w_wierszu", "kolumna_mm", "uwagi"}));
  EXPECT_EQ(s["layout"], to_json(l));
  EXPECT_EQ(s["żywa_pagina"], "parzysta: tytuł książki · nieparzysta: tytuł rozdziału");
  // Without a number the entry holds this one key; the others appear only when something was
  // entered.
  EXPECT_EQ(s["isbn"], parse(R"({"podany": false})"));
  EXPECT_TRUE(s["uwagi"].empty());
  // Compares the stored text, so the width must be rounded for output and show no stray digits
  // from the subtraction.
  EXPECT_EQ(tarvo::util::dump_stored(s["kolumna_mm"]), "110.2");
}

TEST(WizardSummary, Notes) {
  tarvo::util::TempDir tmp("presets");
  // The file has to exist, or validation would add a missing-file note to each watermark case.
  fs::path picture = tmp.path() / "znak.png";
  std::ofstream(picture) << "x";
  struct Case {
    const char* name;
    // The path is passed as an argument because a lambda that captures can't convert to a function
    // pointer.
    void (*set)(Answers&, const fs::path&);
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"overrides reported",
       [](Answers& a, const fs::path&) {
         // The accepted margin produces no note, so only the first two entries are reported, in
         // map order.
         a.overrides = ojson::parse(R"({"kolor": 1, "leading": 3, "margin_inner_mm": 30})");
       },
       {"Nieznane ustawienie: kolor", "leading=3.0 poza zakresem 1.0–2.5 — pominięte"}},
      {"margin override alone",
       [](Answers& a, const fs::path&) { a.overrides = ojson::parse(R"({"margin_inner_mm": 30})"); },
       {}},
      {"mistyped ISBN",
       [](Answers& a, const fs::path&) { a.isbn = "978-83-7181-510-3"; },
       {"ISBN: Suma kontrolna ISBN-13 się nie zgadza (978-83-7181-510-3). Sprawdź, czy nie ma "
        "literówki."}},
      {"ISBN-10 converted",
       [](Answers& a, const fs::path&) { a.isbn = "83-7181-510-7"; },
       {"ISBN: Podano ISBN-10 — przeliczono na ISBN-13, bo tego oczekują sklepy."}},
      {"Empik with print only",
       [](Answers& a, const fs::path&) { a.channel = {"empik"}, a.target = "druk"; },
       {"Empik dystrybuuje e-booki — do sprzedaży cyfrowej potrzebny jest EPUB."}},
      {"KDP on A5",
       [](Answers& a, const fs::path&) { a.channel = {"kdp"}, a.trim = "A5"; },
       {"Format A5 nie jest typowy dla KDP — sprawdź listę dostępnych rozmiarów."}},
      {"KDP on 6x9in", [](Answers& a, const fs::path&) { a.channel = {"kdp"}, a.trim = "6x9in"; }, {}},
      {"picture watermark in the e-book",
       [](Answers& a, const fs::path& p) { a.image_watermark.path = p.string(); },
       {"Znak wodny z pliku działa w PDF-ie. EPUB nie ma stron, więc w e-booku trafia raz, na "
        "stronę redakcyjną."}},
      {"picture watermark, print only",
       [](Answers& a, const fs::path& p) { a.image_watermark.path = p.string(), a.target = "druk"; },
       {}},
      {"bad watermark settings",
       [](Answers& a, const fs::path& p) {
         // The print-only target keeps the e-book note out, leaving the opacity message alone in
         // the list.
         a.image_watermark.path = p.string(), a.target = "druk", a.image_watermark.opacity = 0;
       },
       {"Krycie znaku wodnego musi być z przedziału 0–1."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answers a;
    c.set(a, picture);
    // build_layout returns only the layout, so refused overrides come to light here, where the
    // summary checks the answers' overrides again.
    ojson s = wizard_summary(a, build_layout(a));
    EXPECT_EQ(s["uwagi"].get<std::vector<std::string>>(), c.notes);
  }
}

TEST(WizardSummary, IsbnAndRunningHead) {
  Answers a;
  // Blanks alone count as no number given.
  a.isbn = "  ";
  EXPECT_EQ(wizard_summary(a, build_layout(a))["isbn"], parse(R"({"podany": false})"));
  // The check digit is wrong: the first twelve digits, weighted 1 and 3 in turn, add up to 128, so
  // the last digit would have to be 2, not 3. The entry still counts as given, with its written
  // form and kind left empty.
  a.isbn = "978-83-7181-510-3";
  EXPECT_EQ(wizard_summary(a, build_layout(a))["isbn"],
            parse(R"({"podany": true, "poprawny": false, "zapis": "", "rodzaj": ""})"));
  // A valid ISBN-10: its digits weighted 10 down to 1 add up to 253, which is 11 times 23.
  a.isbn = "83-7181-510-7";
  ojson i = wizard_summary(a, build_layout(a))["isbn"];
  EXPECT_EQ(keys_of(i), (std::vector<std::string>{"podany", "poprawny", "zapis", "rodzaj"}));
  EXPECT_EQ(i["poprawny"], true);
  // The written form is the converted ISBN-13. Only the prefix and group are compared, which
  // leaves the later hyphens open.
  EXPECT_EQ(i["zapis"].get<std::string>().substr(0, 7), "978-83-");
  // The kind describes what was typed in, not the converted form.
  EXPECT_EQ(i["rodzaj"], "ISBN-10");

  a.isbn.clear();
  a.running_head = "gora";
  // A value without a description is shown as it is.
  EXPECT_EQ(wizard_summary(a, build_layout(a))["żywa_pagina"], "gora");
  // Built by hand because build_layout would itself throw on this trim. This way the exception is
  // shown to come from wizard_summary, which needs the column width.
  Layout bad;
  bad.trim = "A4";
  EXPECT_THROW(wizard_summary(a, bad), std::out_of_range);
}

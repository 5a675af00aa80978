/*
 * Defines the sub-commands of the command line and runs them. The parser built here gives each
 * sub-command its options and handler; many options are generated from rows of the core field
 * tables, and the same rows carry the parsed values back into core::Answers or Okladka. Each
 * handler takes a Parsed, calls the core and prints its result as one JSON document on standard
 * output, while notes and refusals go to standard error. Exit code 0 means success, 1 a failure or
 * negative result, 2 refused values. An exception that leaves a handler is turned into a message
 * and code 1 at the bottom.
 */
#include "cli/commands.hpp"
#include "cli/commands_detail.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <variant>

#include "core/serwis/about.hpp"
#include "core/przebieg/bundle.hpp"
#include "core/okladka/pdf_kolory.hpp"
#include "core/okladka/sklad.hpp"
#include "core/przebieg/pipeline.hpp"
#include "core/znaki/watermark.hpp"
#include "core/druk/prepress.hpp"
#include "core/projekt/projekt.hpp"
#include "core/projekt/tools.hpp"
#include "core/sklad/odpowiedzi.hpp"
#include "util/bledy.hpp"
#include "util/cleanup.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::cli {

// Writes one JSON document (indent 2, non-ASCII as is) and a line break on standard output.
static void _dump(const util::ojson& obj);

namespace fs = std::filesystem;
using util::ojson;

// The fine-tuning options in the order the help lists them; their words come from the layout's table.
const std::vector<std::pair<std::string, std::string>> TUNABLE_FLAGS = [] {
  // The words are stored without their leading "--", which substr(2) cuts off, so users of this
  // table add the dashes back or work with the bare word.
  std::vector<std::pair<std::string, std::string>> out;
  // Each name must be a row of the layout table whose option starts with two dashes, because the
  // looked-up pointer is used without a test.
  for (const char* field : {"leading", "para_spacing_em", "indent_em", "word_spacing", "tracking_em",
                            "chapter_space_before_em", "chapter_space_after_em", "scene_space_em", "size_pt",
                            "margin_inner_mm", "margin_outer_mm", "margin_top_mm", "margin_bottom_mm"})
    out.emplace_back(std::string(util::pole(core::layout_pola(), field)->opcja.substr(2)), field);
  return out;
}();

// Every answer that has an option of its own, in the answers' order.
const std::vector<std::pair<std::string, std::string>> FLAGA_NA_POLE = [] {
  // Here the options keep their dashes, unlike in TUNABLE_FLAGS, because _jawnie_podane turns them
  // into keys through Arg::field().
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : core::answers_pola())
    if (!f.opcja.empty()) out.emplace_back(std::string(f.opcja), std::string(f.name));
  return out;
}();

namespace {

const char* GRUPA_PAPIER = "papier i oprawa — decydują o grubości i masie książki";
const char* GRUPA_ODSTEPY = "odstępy (puste = wyliczenia kreatora)";
const char* GRUPA_ZNAK = "znak wodny z pliku (opcjonalny)";

// Accepted values are matched after conversion, so text keys have to be wrapped as Value before
// they can serve as choices.
std::vector<Value> words(const std::vector<std::string>& keys) {
  std::vector<Value> out;
  for (const auto& k : keys) out.emplace_back(k);
  return out;
}

// Works on any table that iterates as key and value pairs and keeps the table's own order, which
// becomes the order of the choices.
template <class Table>
std::vector<std::string> keys_of(const Table& t) {
  std::vector<std::string> out;
  for (const auto& [k, v] : t) out.push_back(k);
  return out;
}

std::string joined(const std::vector<std::string>& v) { return util::join(v, ", "); }

// The default stays absent; a flag means "turn the field's default over" once its value is carried
// into a record.
Arg flag(std::string name, std::string help = "", bool hidden = false) {
  Arg a{std::move(name), Kind::Flag};
  a.help = std::move(help);
  a.hidden = hidden;
  return a;
}
// With no default given the option stays absent, which lets a handler use has() to tell "not
// given" from an empty text.
Arg text(std::string name, Value def = {}, std::string help = "") {
  Arg a{std::move(name), Kind::Option, Type::Text, std::move(def)};
  a.help = std::move(help);
  return a;
}
Arg choice(std::string name, Value def, std::vector<std::string> keys, std::string help = "") {
  Arg a{std::move(name), Kind::Option, Type::Text, std::move(def)};
  a.choices = words(keys);
  a.help = std::move(help);
  return a;
}
// The type is a parameter, so this also serves a text option that needs a placeholder, as the
// watermark file does.
Arg number(std::string name, Type t, Value def, std::string placeholder = "", std::string help = "") {
  Arg a{std::move(name), Kind::Option, t, std::move(def)};
  a.placeholder = std::move(placeholder);
  a.help = std::move(help);
  return a;
}
// A page count: every command takes it from 1 to MAX_STRON, so that no figure built on it overflows.
Arg pages(Value def = {}) {
  // The range and its subject together form the refusal, "liczba stron musi być od 1 do" and the
  // value of MAX_STRON. Without a default the option is absent, so commands that cannot do without
  // it wrap it in required().
  Arg a = number("--stron", Type::Int, std::move(def));
  a.range = std::pair<long long, long long>{1, MAX_STRON};
  a.range_what = "liczba stron";
  return a;
}
Arg positional(std::string name) { return Arg{std::move(name), Kind::Positional}; }
// Like in_group, this takes the Arg by value and returns the changed copy, so the builders can be
// nested in one expression.
Arg required(Arg a) {
  a.required = true;
  return a;
}
Arg in_group(Arg a, const char* group) {
  a.group = group;
  return a;
}

std::string limit_text(double v) { return util::format_float(v); }

// The field must be a row of the answers table: the lookup's result is dereferenced at once.
const util::Pole<core::Answers>& answer(std::string_view field) { return *util::pole(core::answers_pola(), field); }
// The option of an answer: its name, help and placeholder from the table; its default the record's.
Arg answer_text(std::string_view field) {
  // A text answer gets no default here. Left out, it reads as empty, and field_from_option then
  // leaves the record's own value alone.
  const auto& f = answer(field);
  return text(std::string(f.opcja), {}, std::string(f.pomoc));
}
Arg answer_flag(std::string_view field) {
  const auto& f = answer(field);
  return flag(std::string(f.opcja), std::string(f.pomoc));
}
Arg answer_choice(std::string_view field, std::vector<std::string> keys) {
  // The default is read from a freshly built Answers through JSON, so it follows the record. If
  // the field is not a string there, the option has no default.
  const auto& f = answer(field);
  const ojson d = util::wartosc_json(f, core::Answers{});
  return choice(std::string(f.opcja), d.is_string() ? Value(d.get<std::string>()) : Value{}, std::move(keys),
                std::string(f.pomoc));
}
Arg answer_mm(std::string_view field) {
  // The check set below keeps a reference to this row, not a copy, so the table must outlive every
  // parser that holds the option.
  const auto& f = answer(field);
  Arg a = number(std::string(f.opcja), Type::Float, util::wartosc_json(f, core::Answers{}).get<double>(),
                 std::string(f.miejsce), std::string(f.pomoc));
  // The row's limits, as the project file and the window apply them.
  if (f.zakres) a.check = [&f](double v) { return core::sprawdz_odpowiedz(f, v); };
  return a;
}

}  // namespace

// This list drives both directions: cover_option makes an option from each name and
// _okladka_from_args reads the same names back. Its order is also the order in which the options
// are added to the command.
const std::vector<std::string> OPCJE_OKLADKI = {
    "format", "szer",       "wys",         "stron", "papier", "oprawa",          "tektura", "grzbiet_drukarni",
    "spad",   "skrzydelko", "rozkladowka", "przod", "tyl",    "grzbiet_grafika", "isbn",    "kod",
    "tytul",  "znaczniki"};

namespace {

using core::okladka::Okladka;

const util::Pole<Okladka>& cover_field(std::string_view field) {
  return *util::pole(core::okladka::okladka_pola(), field);
}

// A throwaway Arg does the conversion, so the key is formed by the same rule as the parser's:
// "--a-b" becomes "a_b".
std::string option_field(const util::Pole<Okladka>& f) { return Arg{std::string(f.opcja)}.field(); }

// Picks the kind of option by the C++ type of the row's member pointer and takes the default from
// a default-built Okladka. A field's type therefore decides whether it becomes a text, decimal,
// whole-number or yes/no option.
Arg cover_option(std::string_view field) {
  const auto& f = cover_field(field);
  const Okladka d;
  const std::string name(f.opcja), help(f.pomoc), place(f.miejsce);
  return std::visit(
      [&](auto m) -> Arg {
        using M = decltype(m);
        if constexpr (std::is_same_v<M, std::string Okladka::*>) {
          // An empty default is turned into an absent one. Parsed::text gives "" for an absent
          // value, so the record still ends up with the same empty text.
          Arg a = text(name, d.*m == "" ? Value{} : Value(d.*m), help);
          a.placeholder = place;
          return a;
        } else if constexpr (std::is_same_v<M, double Okladka::*>) {
          return number(name, Type::Float, d.*m, place, help);
        } else if constexpr (std::is_same_v<M, long long Okladka::*>) {
          // The row stores its limits in a general number type, while the parser's range holds
          // whole numbers, hence the casts below.
          Arg a = number(name, Type::Int, d.*m, place, help);
          if (f.zakres)
            a.range = std::pair<long long, long long>{static_cast<long long>(f.zakres->lowest),
                                                      static_cast<long long>(f.zakres->highest)};
          return a;
        } else if constexpr (std::is_same_v<M, bool Okladka::*>) {
          return flag(name, help);
        } else {
          // A member of another type has no form on the command line. Adding such a field to
          // OPCJE_OKLADKI fails while the parser is being built, not later while a cover is made.
          throw std::logic_error("pole okładki bez opcji: " + std::string(f.name));
        }
      },
      f.member);
}

}  // namespace

// A yes/no field's option turns its default over ("--kod" on, "--bez-znacznikow" off).
core::okladka::Okladka _okladka_from_args(const Parsed& args) {
  // d stays untouched as the source of defaults while o is filled. Only yes/no fields consult d;
  // the other types get their defaults through the parsed values, because cover_option put them
  // into the options.
  const Okladka d;
  Okladka o;
  for (const auto& field : OPCJE_OKLADKI) {
    const auto& f = cover_field(field);
    const std::string key = option_field(f);
    std::visit(
        [&](auto m) {
          using M = decltype(m);
          // The four types mirror those in cover_option. A type added there needs a branch here as
          // well, or the field silently keeps its default.
          if constexpr (std::is_same_v<M, std::string Okladka::*>)
            o.*m = args.text(key);
          else if constexpr (std::is_same_v<M, double Okladka::*>)
            o.*m = args.decimal(key);
          else if constexpr (std::is_same_v<M, long long Okladka::*>)
            o.*m = args.whole(key);
          else if constexpr (std::is_same_v<M, bool Okladka::*>)
            o.*m = args.flag(key) ? !(d.*m) : d.*m;
        },
        f.member);
  }
  return o;
}

// The static declaration near the top gives this definition internal linkage too, although the
// word is not repeated here.
void _dump(const ojson& obj) { std::cout << util::dump_pretty(obj) << std::flush; }

// Appends the options shared by "uklad" and "skladaj". The names matter beyond the help:
// _answers_from_args reads several of them by their underscore keys, such as "karton",
// "format_wyjscia" and "znak_wodny", so renaming an option means changing its reader too.
void add_common(Command& sp) {
  using core::Layout;
  const auto trims = keys_of(core::TRIM_SIZES);
  const auto modes = keys_of(core::RUNNING_HEAD_MODES);
  auto& a = sp.args;
  a.push_back(positional("plik"));
  a.push_back(text("--wyjscie", std::string("out")));
  a.push_back(flag("--bez-projektu", "nie wczytuj ani nie zapisuj pliku .tarvo obok rękopisu"));
  a.push_back(answer_choice("target", {"druk", "ebook", "oba"}));
  {
    // A List option holds a vector of texts, so even a one-word default has to be written as a
    // vector.
    Arg k{"--kanal", Kind::List, Type::Text, std::vector<std::string>{"wlasna"}};
    k.choices = words({"empik", "kdp", "drukarnia", "wlasna"});
    a.push_back(k);
  }
  a.push_back(answer_choice("genre", {"powiesc", "poradnik", "poezja", "dziecieca", "naukowa"}));
  a.push_back(answer_choice("audience", {"dorosly", "mlodziez", "senior", "dziecko"}));
  a.push_back(answer_choice("trim", trims));
  // The default is the estimate in a default-built Answers, so leaving the option out gives the
  // same page count as the record itself.
  a.push_back(pages(core::Answers{}.pages_estimate));
  a.push_back(answer_flag("dialogue_heavy"));
  a.push_back(answer_flag("dropcap"));
  a.push_back(answer_flag("strict_typography"));
  a.push_back(answer_text("author"));
  a.push_back(answer_text("title"));
  a.push_back(answer_text("isbn"));
  a.push_back(answer_text("publisher"));
  a.push_back(answer_text("year"));
  a.push_back(answer_flag("title_page"));
  a.push_back(answer_flag("colophon"));
  a.push_back(flag("--bez-strony-redakcyjnej", "", true));
  a.push_back(answer_choice("running_head", modes));
  a.push_back(flag("--bez-numeracji"));

  // paper group
  a.push_back(in_group(answer_choice("paper_key", core::PAPERS.keys()), GRUPA_PAPIER));
  a.push_back(in_group(answer_choice("binding", core::BINDINGS.keys()), GRUPA_PAPIER));
  {
    // The empty key is added to the stocks so that an empty value counts as an accepted choice.
    std::vector<std::string> stocks = {""};
    for (const auto& k : core::COVER_STOCKS.keys()) stocks.push_back(k);
    Arg karton = answer_choice("cover_stock", stocks);
    // This replaces the record's default that answer_choice put in. With an empty text
    // core::material_dla can choose by the binding; a fixed material would look like the user's
    // own choice.
    karton.def = std::string();  // empty: the binding's own material
    a.push_back(in_group(karton, GRUPA_PAPIER));
  }
  a.push_back(in_group(answer_mm("board_mm"), GRUPA_PAPIER));
  a.push_back(in_group(answer_mm("flap_mm"), GRUPA_PAPIER));

  a.push_back(flag("--ebook", "komplet e-booka: " + joined(core::EBOOK_SET)));
  a.push_back(flag("--wszystko", "wypluj komplet: " + joined(core::DEFAULT_SET)));
  {
    // No default is set, so the list is empty unless the user names formats, and
    // _targets_from_args can build on exactly what was typed.
    Arg f{"--format-wyjscia", Kind::List, Type::Text, {}};
    std::vector<std::string> keys = keys_of(core::TARGETS);
    f.choices = words(keys);
    f.placeholder = "FORMAT";
    f.help = "wybierz formaty ręcznie: " + joined(keys);
    a.push_back(f);
  }

  // These options have no default on purpose of the reader below: _answers_from_args copies into
  // the overrides only those for which has() is true, so an omitted one leaves the wizard's figure
  // in force.
  for (const auto& [word, field] : TUNABLE_FLAGS) {
    // The limits serve the placeholder here, lowest and highest joined by a hyphen; a field
    // without limits shows "X".
    const core::Limit* lim = core::layout_limit(field);
    std::string ph = lim ? limit_text(lim->lowest) + "-" + limit_text(lim->highest) : "X";
    a.push_back(in_group(number("--" + word, Type::Float, {}, ph), GRUPA_ODSTEPY));
  }

  a.push_back(
      in_group(number(std::string(answer("image_watermark").opcja), Type::Text, {},
                      std::string(answer("image_watermark").miejsce), std::string(answer("image_watermark").pomoc)),
               GRUPA_ZNAK));
  // This option and those after it carry defaults, so they have values even when no watermark is
  // wanted. That is why _answers_from_args looks at the file option before it reads them.
  a.push_back(in_group(number("--znak-krycie", Type::Float, 0.12, "0-1"), GRUPA_ZNAK));
  a.push_back(in_group(number("--znak-skala", Type::Float, 55.0, "%szerokości"), GRUPA_ZNAK));
  a.push_back(in_group(number("--znak-obrot", Type::Float, 0.0, "stopnie"), GRUPA_ZNAK));
  a.push_back(in_group(choice("--znak-pozycja", std::string("srodek"), {"srodek", "gora", "dol"}), GRUPA_ZNAK));
  a.push_back(in_group(flag("--znak-pierwsza-strona", "tylko na pierwszej stronie zamiast na każdej"), GRUPA_ZNAK));
}

// Pairs each command word with its handler and arguments. A handler reads its values by key, so
// every key it asks for should have an option in the same entry. cmd_okladka calls this again to
// obtain its usage line.
Parser build_parser() {
  Parser p("tarvo", "Tarvo — automatyczny skład książek po polsku");
  const auto bindings = core::BINDINGS.keys();

  p.add({"analiza",
         "wczytaj i sprawdź, nic nie eksportuj",
         cmd_analiza,
         {positional("plik"), flag("--ostra-typografia")}});
  p.add({"kreator", "wypisz pytania kreatora (JSON dla interfejsu)", cmd_kreator, {}});
  p.add({"projekty", "ostatnio otwierane projekty", cmd_projekty, {}});
  p.add({"projekt", "pokaż zapisany projekt", cmd_projekt, {positional("plik")}});
  p.add({"narzedzia", "sprawdź narzędzia zewnętrzne", cmd_narzedzia, {}});
  p.add({"otworcy", "zakładka o twórcy programu", cmd_otworcy, {}});
  // The paper is free text here, not a choice, because cmd_grzbiet treats a key outside the
  // library as a paper described by the two figures that follow.
  p.add({"grzbiet",
         "policz grubość grzbietu",
         cmd_grzbiet,
         {required(pages()), text("--papier", std::string(core::DOMYSLNY_PAPIER), "klucz z biblioteki albo „wlasny”"),
          number("--gramatura", Type::Float, 80.0, "", "dla papieru własnego"),
          number("--volumen", Type::Float, 1.25, "", "dla papieru własnego"),
          choice("--oprawa", std::string("klejona"), bindings), answer_mm("board_mm")}});
  {
    std::vector<std::string> stocks = {""};
    for (const auto& k : core::COVER_STOCKS.keys()) stocks.push_back(k);
    // Here the paper is a closed choice: cmd_papiery takes it straight from the library and has no
    // branch for a paper of one's own.
    p.add({"papiery",
           "porównaj grubość i masę książki na różnych papierach",
           cmd_papiery,
           {required(pages()), choice("--format", std::string(core::DOMYSLNY_FORMAT), keys_of(core::TRIM_SIZES)),
            choice("--oprawa", std::string("klejona"), bindings), answer_mm("board_mm"),
            choice("--papier", std::string(core::DOMYSLNY_PAPIER), core::PAPERS.keys()),
            choice("--karton", std::string(""), stocks)}});
  }
  {
    std::vector<Arg> args = {text("--wyjscie", std::string("out/okladka.pdf"))};
    // The table gives the general shape of each option, and the tests on the field name add what
    // it does not hold: the accepted keys from the libraries and the special treatment of the page
    // count.
    for (const auto& field : OPCJE_OKLADKI) {
      Arg a = cover_option(field);
      if (field == "format") a.choices = words(keys_of(core::TRIM_SIZES));
      if (field == "papier") a.choices = words(core::PAPERS.keys());
      if (field == "oprawa") a.choices = words(bindings);
      // Accepted values are compared after conversion, so these are written as decimals and not as
      // text.
      if (field == "spad") a.choices = {3.0, 5.0};
      // The record's default is removed and the option made required, so a cover is never sized
      // from a page count the user did not give. The range itself comes from the field's row in
      // cover_option.
      if (field == "stron") {
        a.required = true;
        a.def = {};
        a.range_what = "liczba stron";
      }
      // The Arg is moved from here, so the test that follows looks at the field name and not at a.
      args.push_back(std::move(a));
      // A paper of one's own is given by its sheet thickness alone.
      if (field == "papier")
        args.push_back(number("--grubosc-um", Type::Float, 0.0, "µm", "własny papier: grubość kartki"));
    }
    p.add({"okladka", "rozkładówka okładki z gotowej grafiki: CMYK, spad, znaczniki", cmd_okladka, std::move(args)});
  }
  p.add({"dodruku",
         "PDF → CMYK + PDF/X-3 dla drukarni",
         cmd_dodruku,
         {positional("plik"), required(text("--wyjscie")), text("--tytul"),
          number("--spad", Type::Float, 3.0, "mm", "spad w pliku źródłowym; 0 = plik bez spadu")}});
  p.add({"kontrola", "sprawdź plik tak, jak sprawdzi go drukarnia", cmd_kontrola, {positional("plik")}});
  {
    // The command is completed as a local object and only then moved into the parser.
    Command uklad{"uklad", "pokaż wyliczony układ bez składania", cmd_uklad, {}};
    add_common(uklad);
    p.add(std::move(uklad));
  }
  {
    Command skladaj{"skladaj", "pełny skład i eksport", cmd_skladaj, {}};
    add_common(skladaj);
    // The buyer has no default because cmd_skladaj asks has(): merely having a value sets the
    // buyer for the run.
    skladaj.args.push_back(text("--nabywca", {}, "włącza znakowanie egzemplarza"));
    skladaj.args.push_back(text("--zamowienie"));
    skladaj.args.push_back(text("--klucz"));
    skladaj.args.push_back(flag("--zachowaj-zrodlo"));
    // The buyer's options belong before the groups in the help, beside the general ones.
    p.add(std::move(skladaj));
  }
  // The default register is where "skladaj" puts it with its own default folder, "out". After a
  // run with another --wyjscie the register has to be named here.
  p.add({"namierz",
         "ustal, z czyjego egzemplarza pochodzi wyciek",
         cmd_namierz,
         {positional("plik"), text("--rejestr", std::string("out/rejestr.jsonl"))}});
  return p;
}

// ----- options to answers -----

std::vector<std::string> _targets_from_args(const Parsed& args) {
  // Starts from the formats typed by hand and puts the chosen sets in front. With both flags and a
  // typed format X the order is DEFAULT_SET, then EBOOK_SET, then X. With neither flag the list is
  // returned as typed, possibly empty.
  std::vector<std::string> list = args.list("format_wyjscia");
  auto prepend = [&](const std::vector<std::string>& set) {
    std::vector<std::string> out;
    // A word keeps its first place and later repeats are dropped, so a format that is both in a
    // set and typed by hand appears once, at the set's position.
    auto add = [&](const std::string& w) {
      if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    };
    for (const auto& w : set) add(w);
    for (const auto& w : list) add(w);
    list = out;
  };
  if (args.flag("ebook")) prepend(core::EBOOK_SET);
  if (args.flag("wszystko")) prepend(core::DEFAULT_SET);
  return list;
}

// Options that feed a part of a composite answer, with the field they belong to. The initialiser
// reads TUNABLE_FLAGS, so it must stay below that table in this file: namespace-scope objects are
// initialised in order of definition.
const std::vector<std::pair<std::string, std::string>> FLAGI_DODATKOWE = [] {
  std::vector<std::pair<std::string, std::string>> out = {
      {"--ebook", "targets"}, {"--wszystko", "targets"}, {"--bez-numeracji", "overrides"}};
  for (const auto& [word, field] : TUNABLE_FLAGS) out.emplace_back("--" + word, "overrides");
  return out;
}();

namespace {

// One field from its own option: a text option onto a yes/no means "given and not empty", a flag
// turns the default over, a number's 0 stands for the default where its row says so.
template <class R>
void field_from_option(const util::Pole<R>& f, R& a, const Parsed& args) {
  // A row without an option cannot come from the command line and keeps what the record already
  // holds.
  if (f.opcja.empty()) return;
  const R d;
  const std::string key = Arg{std::string(f.opcja)}.field();
  // A key missing from the parsed fields, for example because this command does not offer the
  // option, also leaves the record unchanged.
  const auto value = args.fields.find(key);
  if (value == args.fields.end()) return;
  std::visit(
      [&](auto m) {
        using M = decltype(m);
        if constexpr (std::is_same_v<M, std::string R::*>) {
          // An empty text never overwrites the record's value.
          if (!args.text(key).empty()) a.*m = args.text(key);
        } else if constexpr (std::is_same_v<M, std::vector<std::string> R::*>) {
          a.*m = args.list(key);
        } else if constexpr (std::is_same_v<M, long long R::*>) {
          a.*m = args.whole(key);
        } else if constexpr (std::is_same_v<M, double R::*>) {
          const double v = args.decimal(key);
          bool zero_is_default = false;
          // zero_to_domyslna is asked only for rows of Answers; for other records 0 is taken
          // literally, so a watermark option set to 0 really becomes 0.
          if constexpr (std::is_same_v<R, core::Answers>) zero_is_default = core::zero_to_domyslna(f.name);
          // With a default of 3 in a row marked this way, 0 typed by the user gives 3, while 2
          // gives 2. In an unmarked row 0 stays 0.
          a.*m = (zero_is_default && v == 0.0) ? d.*m : v;
        } else if constexpr (std::is_same_v<M, bool R::*>) {
          // The stored value's type tells the two cases apart. A non-empty text gives true; a
          // raised flag on a default of true gives false, and without the flag the default stays.
          a.*m = std::holds_alternative<std::string>(value->second) ? !args.text(key).empty()
                                                                    : (args.flag(key) ? !(d.*m) : d.*m);
        } else if constexpr (std::is_same_v<M, std::optional<std::string> R::*>) {
          // An optional stays empty unless a value is present, so "not given" remains distinct
          // from a given text, even an empty one.
          if (args.has(key)) a.*m = args.text(key);
        }
      },
      f.member);
}

}  // namespace

core::Answers _answers_from_args(const Parsed& args) {
  // The pass over the table must come first: the cover material below depends on the binding it
  // sets, and the composite answers assigned afterwards replace whatever the pass left in them.
  core::Answers a;
  for (const auto& f : core::answers_pola()) field_from_option(f, a, args);

  // The answers made of several options, and the one derived from two answers.
  a.cover_stock = core::material_dla(a.binding, args.text("karton"));
  a.targets = _targets_from_args(args);
  ojson overrides = ojson::object();
  for (const auto& [word, field] : TUNABLE_FLAGS) {
    // The words carry no leading dashes, so only the inner hyphens need changing to match the
    // parser's key.
    std::string name = util::replace_all(word, "-", "_");
    if (args.has(name)) overrides[field] = args.decimal(name);
  }
  // Only false is ever written. Without the flag the key is missing and the layout's own setting
  // decides.
  if (args.flag("bez_numeracji")) overrides["page_numbers"] = false;
  a.overrides = overrides;
  // A picture watermark exists once its file is given; its other options shape it.
  a.image_watermark = {};
  if (!args.text("znak_wodny").empty())
    for (const auto& f : core::image_watermark_pola()) field_from_option(f, a.image_watermark, args);
  return a;
}

// Returns names of answer fields, not of options, for cmd_skladaj to decide what a saved project
// may not replace. It relies on args.given, which leaves defaults out, so a default never beats a
// saved setting.
std::set<std::string> _jawnie_podane(const Parsed& args) {
  std::set<std::string> out;
  auto given = [&](const std::string& option) { return args.given.count(Arg{option}.field()) > 0; };
  for (const auto& [opt, field] : FLAGA_NA_POLE)
    if (given(opt)) out.insert(field);
  // Several options share one field here. A single fine-tuning option marks the whole "overrides"
  // field as given, so the saved overrides are then not merged in one by one but left out
  // altogether.
  for (const auto& [opt, field] : FLAGI_DODATKOWE)
    if (given(opt)) out.insert(field);
  return out;
}

// ----- handlers -----

int cmd_kreator(const Parsed&) {
  // Each field's limits go out as a two-element array, lowest first.
  ojson zakresy = ojson::object();
  for (const auto& [field, lim] : core::Layout::LIMITS) zakresy[field] = ojson::array({lim.lowest, lim.highest});
  ojson modes = ojson::object();
  for (const auto& [k, v] : core::RUNNING_HEAD_MODES) modes[k] = v;
  _dump(ojson{{"pytania", core::WIZARD}, {"odstępy", core::TUNABLES}, {"zakresy", zakresy}, {"żywa_pagina", modes}});
  return 0;
}

// Works from the options alone; the saved project that cmd_skladaj merges in is not consulted.
int cmd_uklad(const Parsed& a) {
  core::Answers answers = _answers_from_args(a);
  core::Layout lay = core::build_layout(answers);
  _dump(core::wizard_summary(answers, lay));
  return 0;
}

int cmd_projekty(const Parsed&) {
  _dump(ojson{{"ostatnie", core::ostatnie()}, {"plik_listy", core::plik_ostatnich().string()}});
  return 0;
}

int cmd_projekt(const Parsed& a) {
  // The message has two roles: without a project it is the error and the exit code is 1; with one
  // it is a remark, printed as "uwaga", or null when empty.
  auto [p, msg] = core::wczytaj(a.text("plik"));
  if (!p) {
    _dump(ojson{{util::KLUCZ_BLEDU, msg}});
    return 1;
  }
  core::Answers ans = p->answers();
  // A manuscript that cannot be found does not fail the command; the output says so in place of
  // the path.
  auto found = p->sciezka_rekopisu();
  ojson ustawienia{{"format", ans.trim},
                   {"papier", ans.paper_key},
                   {"oprawa", ans.binding},
                   {"cel", ans.target},
                   {"korekty", ans.overrides}};
  _dump(ojson{{"nazwa", p->nazwa},
              {"rekopis", found ? found->string() : std::string("NIE ZNALEZIONO")},
              {"wyjscie", p->wyjscie},
              {"zmieniony", p->zmieniony},
              {"ostatni_wynik", p->ostatni_wynik},
              {"ustawienia", ustawienia},
              {"uwaga", msg.empty() ? ojson(nullptr) : ojson(msg)}});
  return 0;
}

int cmd_narzedzia(const Parsed&) {
  _dump(core::tools::check());
  return 0;
}

int cmd_otworcy(const Parsed&) {
  _dump(core::PANEL.as_dict());
  return 0;
}

int cmd_grzbiet(const Parsed& a) {
  const std::string key = a.text("papier");
  core::Paper paper;
  // Any key outside the library, not only "wlasny", means a paper of one's own, described by the
  // options. With their defaults that is a gramatura of 80 and a volumen of 1.25, uncoated.
  if (const core::Paper* lib = core::PAPERS.find(key)) {
    paper = *lib;
  } else {
    paper.nazwa = "własny";
    paper.gramatura = a.decimal("gramatura");
    paper.volumen = a.decimal("volumen");
    paper.powlekany = false;
  }
  const std::string binding = a.text("oprawa");
  core::SpineResult r = core::spine_width(a.whole("stron"), paper, binding, a.decimal("tektura"));
  // The readable name is preferred, with the key itself as the fallback when the table has no such
  // binding.
  const std::string* shown = core::BINDINGS.find(binding);
  _dump(ojson{{"papier", paper.nazwa},
              {"grubość_kartki_mm", paper.grubosc_mm()},
              {"oprawa", shown ? *shown : binding},
              {"grzbiet_mm", r.mm},
              {"blok_mm", r.blok_mm},
              {"dodatki_mm", r.dodatki_mm},
              {"kartek", r.kartek},
              {"uwagi", r.uwagi}});
  return 0;
}

int cmd_papiery(const Parsed& a) {
  const core::Trim trim(a.text("format"));
  const double w = trim.width_mm(), h = trim.height_mm();
  const std::string binding = a.text("oprawa");
  const long long pages = a.whole("stron");
  const double board = a.decimal("tektura");
  ojson rows = ojson::array();
  // The comparison is made for the same size, binding and board as the chosen paper below, so its
  // rows can be set against "wybrany".
  for (const auto& row : core::compare_papers(pages, w, h, binding, board)) rows.push_back(row);
  const core::Paper& paper = core::PAPERS.at(a.text("papier"));
  // The empty --karton is resolved to a material for this binding before the lookup, which needs a
  // real key.
  const core::Paper& cover = core::COVER_STOCKS.at(core::material_dla(binding, a.text("karton")));
  core::BookBody body = core::book_body(pages, w, h, paper, binding, cover, 0.0, board);
  const std::string* shown = core::BINDINGS.find(binding);
  _dump(ojson{{"format", a.text("format")},
              {"stron", pages},
              {"oprawa", shown ? *shown : binding},
              {"wybrany", body.as_dict()},
              {"porównanie", rows}});
  return 0;
}

int cmd_dodruku(const Parsed& a) {
  ojson r = core::to_pdfx(a.text("plik"), a.text("wyjscie"), a.text("tytul"), "FOGRA39", a.decimal("spad"),
                          core::okladka::rgb_przez_fogre);
  _dump(r);
  // A failed conversion is printed all the same, but it is not a success for a calling script.
  return r.contains(util::KLUCZ_BLEDU_PL) ? 1 : 0;
}

int cmd_okladka(const Parsed& a) {
  // Values no cover can have are refused like any other value the parser does not take; the
  // parser itself keeps the page count between 1 and MAX_STRON.
  auto refuse = [](const std::string& message) {
    // The handler receives only the parsed values, so the parser is built anew to get the usage
    // line. The returned 2 is the code the parser itself uses for an invalid command line.
    Parser parser = build_parser();
    for (const auto& c : parser.commands())
      if (c.word == "okladka") std::cerr << parser.usage(c) << "\n";
    std::cerr << "tarvo: błąd: " << message << "\n" << std::flush;
    return 2;
  };
  core::okladka::Okladka o = _okladka_from_args(a);
  // Zero is the option's default and means "not given". Any other value wins over --papier,
  // whatever was chosen there, and is still subject to the check below.
  if (const double um = a.decimal("grubosc_um"); um != 0) {
    o.papier = "wlasny";
    o.papier_wlasny = ojson{{"grubosc_um", um}};
  }
  // All objections are reported together in one message, and the check comes before zapisz, so a
  // refused cover is never passed on for writing.
  if (const auto bledy = core::okladka::sprawdz_okladke(o); !bledy.empty()) return refuse(util::join(bledy, " "));
  _dump(core::okladka::zapisz(o, a.text("wyjscie")));
  return 0;
}

int cmd_kontrola(const Parsed& a) {
  ojson r = core::preflight(a.text("plik"));
  _dump(r);
  // The report is printed either way; the code is 0 only when "gotowy" is present and true. The
  // presence test goes first because operator[] on a mutable JSON object would add the missing
  // key.
  return r.contains("gotowy") && r["gotowy"] == true ? 0 : 1;
}

int cmd_analiza(const Parsed& a) {
  auto [book, analiza] = core::pipeline::analyze(a.text("plik"));
  // The correction takes the book that analyze has just read, so the two calls cannot change
  // places.
  ojson korekta = core::pipeline::correct(book, a.flag("ostra_typografia"));
  _dump(ojson{{"analiza", analiza}, {"korekta", korekta}});
  return 0;
}

int cmd_skladaj(const Parsed& a) {
  // Runs in four steps: options become answers, a saved project fills in what was not typed, the
  // book is produced, and the project is updated with the outcome. Only the first three can make
  // the command fail.
  const fs::path manuscript = a.text("plik");
  const std::string out_dir = a.text("wyjscie");
  core::Answers answers = _answers_from_args(a);

  // Stays empty when projects are switched off or none was found; the saving step later uses it as
  // a fallback for the file's own state.
  std::optional<core::Projekt> project;
  if (!a.flag("bez_projektu")) {
    auto [p, note] = core::otworz_dla(manuscript);
    if (p) {
      // Field by field, whole: what the user typed wins, everything else comes from the project.
      ojson mine = core::to_json(answers);
      ojson saved = core::to_json(p->answers());
      std::set<std::string> given = _jawnie_podane(a);
      // If only the author was typed and the project holds an author and a genre, the typed author
      // stays and the genre comes from the project. A field the project lacks keeps the command
      // line's value, default included.
      for (const auto& field : core::ANSWERS_FIELDS)
        if (!given.count(field) && saved.contains(field)) mine[field] = saved[field];
      answers = core::answers_from_json(mine);
      // The binding may come from one side and the cover material from the other.
      answers.cover_stock = core::material_dla(answers.binding, answers.cover_stock);
      // A value the option would refuse is refused from the file too.
      if (const auto bledy = core::answers_out_of_range(answers); !bledy.empty()) {
        std::cerr << "tarvo: błąd: " << core::sciezka_projektu(manuscript).string() << ": " << util::join(bledy, "; ")
                  << " — popraw to ustawienie w pliku projektu albo podaj je opcją.\n"
                  << std::flush;
        // Leaves before the pipeline runs, so nothing is typeset from settings that were refused.
        return 2;
      }
      // Goes to standard error so that standard output carries nothing but the JSON result.
      std::cerr << "[projekt] "
                << (note.empty() ? "wczytano ustawienia z " + core::sciezka_projektu(manuscript).filename().string()
                                 : note)
                << std::endl;
      project = std::move(p);
    }
  }

  core::pipeline::RunOptions opts;
  if (a.has("nabywca")) opts.buyer = a.text("nabywca");
  opts.order_id = a.text("zamowienie");
  // The marking key is a setting (the option, else TARVO_KLUCZ); the run refuses a marked copy
  // without one before anything is typeset.
  opts.secret =
      core::klucz_znakowania(a.has("klucz") ? std::optional<std::string>(a.text("klucz")) : std::nullopt).value_or("");
  opts.registry_path = fs::path(out_dir) / "rejestr.jsonl";
  opts.keep_typst_source = a.flag("zachowaj_zrodlo");

  // An exception here leaves the handler and ends as exit code 1; the project has not been touched
  // yet, so it keeps the result of the previous run.
  ojson result = core::pipeline::run(manuscript, answers, out_dir, opts);

  // The outputs are finished: a project that cannot be saved (a read-only folder, a full disk) is
  // a note, never a failed run.
  if (!a.flag("bez_projektu")) try {
      // The page count comes from the print PDF alone and stays null when the run made none.
      ojson stron = nullptr;
      // The conditional mixes an element with a temporary, so it yields a copy, and the const
      // reference keeps that copy alive. Adding "projekt" to result later does not affect it.
      const ojson& eksport = result.contains("eksport") ? result["eksport"] : ojson();
      if (eksport.is_object() && eksport.contains("pliki") && eksport["pliki"].contains("pdf_druk") &&
          eksport["pliki"]["pdf_druk"].contains("stron"))
        stron = eksport["pliki"]["pdf_druk"]["stron"];
      ojson formaty = eksport.is_object() && eksport.contains("formaty") ? eksport["formaty"] : ojson::array();
      // The project as it is at the end of the run (the window may have saved a cover into it
      // meanwhile), read, changed and written under its lock.
      std::optional<ojson> zapisany;
      // Runs inside zmien_dla. The state handed in is preferred, then the project read at the
      // start, then a new one. Only the settings, the output folder and the last result are
      // replaced, so whatever else the project holds is kept.
      const auto zmiana = [&](std::optional<core::Projekt> teraz) {
        core::Projekt p = teraz     ? std::move(*teraz)
                          : project ? *project
                                    : core::utworz(manuscript, answers, fs::absolute(out_dir));
        p.zapisz_ustawienia(answers);
        p.wyjscie = fs::weakly_canonical(fs::absolute(out_dir)).string();
        p.ostatni_wynik = ojson{{"stron", stron}, {"formaty", formaty}};
        // Must be taken before the project is moved out; the error path below compares it with the
        // file.
        zapisany = core::to_json(p);
        return std::optional<core::Projekt>(std::move(p));
      };
      // Worked out in advance because the path returned by zmien_dla is not available when that
      // call throws.
      const fs::path plik = fs::absolute(core::sciezka_projektu(manuscript));
      try {
        result["projekt"] = core::zmien_dla(manuscript, zmiana)->string();
      } catch (const core::ProjektNieNadpisany& e) {
        // The note is all that happens: the result gets no "projekt" entry and the run still ends
        // with 0.
        std::cerr << "[projekt] " << e.what() << std::endl;
      } catch (const std::exception& e) {
        // When the project file itself was written, only the recent-projects list failed, and that
        // list is a convenience too.
        bool written = false;
        // Reads the file back to learn how far the saving got. If the change never ran, zapisany
        // is empty and nothing counts as written; an unreadable or non-object file gives the same
        // answer.
        try {
          const auto na_dysku = zapisany ? util::parse(util::read_file(plik)) : std::nullopt;
          written = na_dysku && na_dysku->is_object();
          // All three must match what the change left behind. One missing or different value means
          // the file does not hold this run's state.
          for (const char* k : {"ustawienia", "wyjscie", "ostatni_wynik"})
            written = written && na_dysku->contains(k) && (*na_dysku)[k] == (*zapisany)[k];
        } catch (const std::exception&) { written = false; }
        // The inner handlers have ended by now, so this rethrows e itself, and the outer handler
        // reports that the project was not saved.
        if (!written) throw;
        std::cerr << "[projekt] Nie udało się dopisać projektu do listy ostatnich: " << util::describe_error(e)
                  << std::endl;
        // The file is in place, so the result names it just as after a full success.
        result["projekt"] = plik.string();
      }
    } catch (const std::exception& e) {
      std::cerr << "[projekt] Nie zapisano projektu: " << util::describe_error(e) << std::endl;
    }
  _dump(result);
  return 0;
}

int cmd_namierz(const Parsed& a) {
  // The bytes are put through fix_utf8 before the search, and both the code extraction and the
  // register work on the same repaired text.
  const std::string text = util::fix_utf8(util::read_file(a.text("plik")));
  std::vector<std::string> codes = core::extract_fingerprint(text);
  ojson copies = ojson::array();
  const std::string reg = a.text("rejestr");
  // The register is optional: without it the codes found are still printed, with an empty list of
  // copies.
  if (!reg.empty() && fs::exists(reg)) {
    core::Registry registry(reg);
    for (const auto& c : registry.trace(text)) copies.push_back(c.as_dict());
  }
  _dump(ojson{{"kody", codes}, {"egzemplarze", copies}});
  // Success depends on finding a code in the text, not on matching it to a copy in the register.
  return codes.empty() ? 1 : 0;
}

int run_command_line(const std::vector<std::string>& argv) {
  // A run ended by a signal takes its helpers and working folders with it.
  util::cleanup::on_signals();
  Parser parser = build_parser();
  try {
    // Help and usage errors come back as 0 and 2 from run_parser, and a handler's own code passes
    // through unchanged.
    return run_parser(parser, argv);
  } catch (const std::exception& e) {
    // The author reads this: the message and its causes, not the kinds of error in the code.
    std::cerr << util::error_text(e) << std::flush;
    return 1;
  }
}

}  // namespace tarvo::cli

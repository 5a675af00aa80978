#pragma once
// Where each settings row comes in on the face that does not use its stored name (the window), how
// the window sends its value, and the one check of a limited answer that every face applies: the
// command line's option, a project file, the window's map and the cover refuse the same values
// with the same words.
#include <string>
#include <string_view>
#include <vector>

#include "core/sklad/presets.hpp"

namespace tarvo::core {

// How the window sends a row's value, and so how its map is read back into the record. "None"
// below is an absent key or null; it takes the window's default (`okno_domyslne`).
enum class Okno {
  tekst,           // a text, trimmed; none is "", any other value refused
  podpis,          // a text or none; its white space folded, at most 80 characters
  jak_wyslano,     // any scalar as its text; a list or map refused; outside `dozwolone` the default
  wybor,           // a text among `dozwolone`, anything else the default
  przelacznik,     // the switch rule: off for false, null, 0, "", [] and {}
  tekst_wlaczony,  // a switched-on value as trimmed text, else ""
  tektura,         // a switched-on number within the row's limits (0 the default; no number too)
  struktura,       // a map of maps, each keeping "typ" and "tytul"; a switched-on non-map refused
  teksty,          // a map of trimmed, non-empty texts; anything else empty
  material,        // the cover material: the sent key for the chosen binding, else its default
  wartosc,         // taken as sent (the typeface)
  liczba,          // a number or a text holding one (decimal point); any other value refused
  liczba_auto,     // as `liczba`, but none and "" leave it to the layout
  mm_auto,         // a key of the map "marginesy": a number, comma or point; other values left out
  nazwa,           // a text, trimmed, empty left out; a switched-on non-text refused
  wybor_ukladu,    // a text among `dozwolone`, else left out; a list or map refused
};

struct PoleOkna {
  std::string_view pole;   // the row's stored name
  std::string_view klucz;  // the window's key ("marginesy.gora": a key of the map "marginesy")
  Okno jak;
  std::vector<std::string> (*dozwolone)() = nullptr;
};

// The window's keys of the answers' rows and of the layout's fields it sends among the answers'
// fine-tuning (in the order the fine-tuning is stored).
const std::vector<PoleOkna>& okno_odpowiedzi_pola();
const std::vector<PoleOkna>& okno_ukladu_pola();

// The window's key of an answer or of a layout field ("author" -> "autor", "margin_top_mm" ->
// "marginesy.gora"); empty when the window does not send it.
std::string_view okno_odpowiedzi(std::string_view pole);
std::string_view okno_ukladu(std::string_view pole);

// The window's map of a book with nothing set, under the window's keys: the answers' defaults and,
// for the layout's fields, what the layout rules pick for the default answers (null: automatic).
const ojson& okno_domyslne();
// What the layout rules pick, for each audience and genre, among the fields the window offers:
// {audience: {genre: {window key: value}}}.
ojson okno_reguly();
// Stored name -> window key: {"odpowiedzi": {...}, "uklad": {...}}, as a project stores its answers.
ojson okno_nazwy();

// A limited answer's number as every face takes it: empty when it may stand (a 0 that stands for
// the default included), else the refusal naming the range.
std::string sprawdz_odpowiedz(const util::Pole<Answers>& f, double v);
// Whether 0 stands for the answer's default (the board thickness: "not given").
bool zero_to_domyslna(std::string_view pole);

// Every answer outside its row's limits, "<field>: <refusal>", in table order.
std::vector<std::string> answers_out_of_range(const Answers& a);

}  // namespace tarvo::core

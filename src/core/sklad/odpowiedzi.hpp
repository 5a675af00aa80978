#pragma once
// Where each settings row comes in on the face that does not use its stored name (the window), and
// the one check of a limited answer that every face applies: the command line's option, a project
// file, the window's map and the cover refuse the same values with the same words.
#include <string>
#include <string_view>
#include <vector>

#include "core/sklad/presets.hpp"

namespace tarvo::core {

// The window's key of an answer or of a layout field ("author" -> "autor", "margin_top_mm" ->
// "marginesy.gora", a key of the map "marginesy"); empty when the window does not send it.
std::string_view okno_odpowiedzi(std::string_view pole);
std::string_view okno_ukladu(std::string_view pole);

// A limited answer's number as every face takes it: empty when it may stand (a 0 that stands for
// the default included), else the refusal naming the range.
std::string sprawdz_odpowiedz(const util::Pole<Answers>& f, double v);
// Whether 0 stands for the answer's default (the board thickness: "not given").
bool zero_to_domyslna(std::string_view pole);

// Every answer outside its row's limits, "<field>: <refusal>", in table order.
std::vector<std::string> answers_out_of_range(const Answers& a);

}  // namespace tarvo::core

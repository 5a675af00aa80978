/*
 * Turns a command line into typed field values for one subcommand, and writes the usage and help
 * texts from the same declarations. Parser::parse() seeds the fields with defaults, walks the
 * words, converts and checks them, and reports missing or surplus arguments last. It signals help
 * and errors by throwing HelpRequested and UsageError, which run_parser() turns into output and an
 * exit code before it calls the command's function. Handlers then read the result through the
 * Parsed accessors, which fall back to an empty or zero value instead of failing.
 */
#include "cli/args.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "util/number.hpp"

namespace tarvo::cli {

// Derives the key under which parse() stores the argument: leading dashes go and inner ones become
// underscores, so "--page-size" is read back as "page_size". Two arguments of one command must not
// reduce to the same key, or they would share a value.
std::string Arg::field() const {
  std::string f = name;
  while (!f.empty() && f.front() == '-') f.erase(f.begin());
  for (char& c : f)
    if (c == '-') c = '_';
  return f;
}

// True for a default as well as for a typed value, and for a flag even when it is false. Whether
// the user typed the argument is recorded in given.
bool Parsed::has(const std::string& field) const {
  auto it = fields.find(field);
  return it != fields.end() && !std::holds_alternative<std::monostate>(it->second);
}
// A value of another type is rendered by value_text(), so an unset flag reads as "false", not as
// an empty string.
std::string Parsed::text(const std::string& field) const {
  auto it = fields.find(field);
  if (it == fields.end()) return "";
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  if (std::holds_alternative<std::monostate>(it->second)) return "";
  return value_text(it->second);
}
// A decimal loses its fraction toward zero: 2.9 gives 2 and -2.9 gives -2. Text, flags and lists
// give 0, which a caller cannot tell from a real 0.
long long Parsed::whole(const std::string& field) const {
  auto it = fields.find(field);
  if (it == fields.end()) return 0;
  if (auto* i = std::get_if<long long>(&it->second)) return *i;
  if (auto* d = std::get_if<double>(&it->second)) return static_cast<long long>(*d);
  return 0;
}
double Parsed::decimal(const std::string& field) const {
  auto it = fields.find(field);
  if (it == fields.end()) return 0.0;
  if (auto* d = std::get_if<double>(&it->second)) return *d;
  if (auto* i = std::get_if<long long>(&it->second)) return static_cast<double>(*i);
  return 0.0;
}
bool Parsed::flag(const std::string& field) const {
  auto it = fields.find(field);
  if (it == fields.end()) return false;
  if (auto* b = std::get_if<bool>(&it->second)) return *b;
  return false;
}

std::vector<std::string> Parsed::list(const std::string& field) const {
  auto it = fields.find(field);
  if (it == fields.end()) return {};
  if (auto* l = std::get_if<std::vector<std::string>>(&it->second)) return *l;
  return {};
}

// List items are joined by single spaces without quoting, so the item boundaries cannot be
// recovered from the result. An unset value gives an empty string.
std::string value_text(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<long long>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return util::format_float(*d);
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (auto* l = std::get_if<std::vector<std::string>>(&v)) {
    std::string out;
    for (size_t i = 0; i < l->size(); ++i) out += (i ? " " : "") + (*l)[i];
    return out;
  }
  return "";
}

namespace {

// Looks at the second character only, so "-5" and "-.5" qualify, and so does "-5abc", which is
// left for convert() to refuse.
bool looks_negative_number(const std::string& s) {
  return s.size() > 1 && s[0] == '-' && (std::isdigit(static_cast<unsigned char>(s[1])) || s[1] == '.');
}

// A lone "-" is an ordinary word here, and so is a negative number, which lets "-5" be an option's
// value or a positional. "--" does count as an option, so parse() tests for it separately.
bool is_option_like(const std::string& s) { return s.size() > 1 && s[0] == '-' && !looks_negative_number(s); }

std::string strip_ascii(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

// Whole numbers are refused beyond 64 bits; decimals must be finite.
std::optional<Value> convert(const Arg& a, const std::string& raw) {
  // Text is kept exactly as typed, surrounding spaces and empty strings included; trimming applies
  // to numbers only.
  if (a.type == Type::Text) return Value{raw};
  std::string s = strip_ascii(raw);
  for (char& c : s)
    if (c == '_') return std::nullopt;
  // strtod on an empty string returns 0 with its end pointer at the terminator, so without this
  // test a blank value would pass as 0.
  if (s.empty()) return std::nullopt;
  if (a.type == Type::Int) {
    // The digits are checked by hand, with one optional sign before them: "+7" passes, while "-"
    // and "7.0" do not. What strtoll can still refuse after that is a number out of range,
    // reported through errno, which has to be cleared first.
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (size_t k = i; k < s.size(); ++k)
      if (!std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno == ERANGE || *end) return std::nullopt;
    return Value{v};
  }
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // A value that is too large, such as "1e999", comes back as infinity, and strtod also reads
  // "inf" and "nan"; the finiteness test stops all three.
  if (*end || !std::isfinite(v)) return std::nullopt;
  // strtod also reads hexadecimal forms; a decimal option takes decimal notation only.
  for (char c : s)
    if (c == 'x' || c == 'X') return std::nullopt;
  return Value{v};
}

// Values of the same type compare directly. A whole number and a decimal compare as doubles, so 5
// matches 5.0, but text never matches a number: "5" and 5 differ.
bool same_value(const Value& a, const Value& b) {
  if (a.index() == b.index()) return a == b;
  auto num = [](const Value& v, double& out) {
    // The comma expression stores the number and returns true. x and y are read only after both
    // calls succeeded, so neither is used unset.
    if (auto* i = std::get_if<long long>(&v)) return out = static_cast<double>(*i), true;
    if (auto* d = std::get_if<double>(&v)) return out = *d, true;
    return false;
  };
  double x, y;
  return num(a, x) && num(b, y) && x == y;
}

std::string choices_text(const std::vector<Value>& ch) {
  std::string out;
  for (size_t i = 0; i < ch.size(); ++i) {
    if (i) out += ", ";
    std::string t = value_text(ch[i]);
    out += t.empty() ? "''" : t;
  }
  return out;
}

// The first source that is filled wins: the choices in braces, then the declared placeholder, then
// the field name in capitals, such as PAGE_SIZE for "--page-size".
std::string metavar(const Arg& a) {
  if (!a.choices.empty()) return "{" + choices_text(a.choices) + "}";
  if (!a.placeholder.empty()) return a.placeholder;
  std::string f = a.field();
  for (char& c : f) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return f;
}

}  // namespace

Parser::Parser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {}

// The reference leads to the stored command, so arguments added through it become part of the
// parser.
Command& Parser::add(Command cmd) {
  commands_.push_back(std::move(cmd));
  return commands_.back();
}

std::string Parser::usage() const {
  std::string words;
  for (size_t i = 0; i < commands_.size(); ++i) words += (i ? "," : "") + commands_[i].word;
  return "użycie: " + prog_ + " [-h] {" + words + "} ...";
}

// Options come first in declared order and positionals last, whatever their order in args.
// Optional ones stand in brackets, so a list option with placeholder N shows as "[--size N [N
// ...]]". Hidden options are left out here but parse() still accepts them.
std::string Parser::usage(const Command& cmd) const {
  std::string u = "użycie: " + prog_ + " " + cmd.word + " [-h]";
  for (const Arg& a : cmd.args) {
    if (a.kind == Kind::Positional || a.hidden) continue;
    std::string part = a.name;
    if (a.kind == Kind::Option) part += " " + metavar(a);
    if (a.kind == Kind::List) part += " " + metavar(a) + " [" + metavar(a) + " ...]";
    u += a.required ? " " + part : " [" + part + "]";
  }
  for (const Arg& a : cmd.args)
    if (a.kind == Kind::Positional) u += " " + a.name;
  return u;
}

std::string Parser::help() const {
  std::ostringstream o;
  o << usage() << "\n\n" << description_ << "\n\npolecenia:\n";
  for (const Command& c : commands_) {
    std::string w = "  " + c.word;
    // Help texts line up at column 14. With the two-space indent, a command word of up to 11 bytes
    // is padded; a longer one gets two spaces and pushes its help to the right.
    if (w.size() < 14)
      w.resize(14, ' ');
    else
      w += "  ";
    o << w << c.help << "\n";
  }
  o << "\nopcje:\n  -h, --help    pokaż tę pomoc i zakończ\n";
  return o.str();
}

std::string Parser::help(const Command& cmd) const {
  std::ostringstream o;
  o << usage(cmd) << "\n\n" << cmd.help << "\n";
  bool any_pos = false;
  for (const Arg& a : cmd.args)
    if (a.kind == Kind::Positional) {
      if (!any_pos) o << "\nargumenty:\n";
      any_pos = true;
      o << "  " << a.name << (a.help.empty() ? "" : "    " + a.help) << "\n";
    }
  o << "\nopcje:\n  -h, --help    pokaż tę pomoc i zakończ\n";
  auto line_of = [](const Arg& a) {
    std::string line = "  " + a.name;
    if (a.kind == Kind::Option) line += " " + metavar(a);
    if (a.kind == Kind::List) line += " " + metavar(a) + " [" + metavar(a) + " ...]";
    if (!a.help.empty()) line += "    " + a.help;
    return line + "\n";
  };
  // Options without a group are printed at once, while group names are gathered in order of first
  // appearance and printed afterwards. A group whose options are all hidden never enters the list,
  // so it gets no empty heading.
  std::vector<std::string> groups;
  for (const Arg& a : cmd.args) {
    if (a.kind == Kind::Positional || a.hidden) continue;
    if (a.group.empty())
      o << line_of(a);
    else if (std::find(groups.begin(), groups.end(), a.group) == groups.end())
      groups.push_back(a.group);
  }
  for (const std::string& g : groups) {
    o << "\n" << g << ":\n";
    for (const Arg& a : cmd.args)
      if (a.kind != Kind::Positional && !a.hidden && a.group == g) o << line_of(a);
  }
  return o.str();
}

// Expects the words after the program name, with the command first. The returned Parsed has an
// entry for every declared argument of that command; any problem leaves by exception.
Parsed Parser::parse(const std::vector<std::string>& argv) const {
  if (argv.empty()) throw UsageError{usage(), "wymagane jest polecenie"};
  const std::string& first = argv[0];
  if (first == "-h" || first == "--help") throw HelpRequested{help()};
  const Command* cmd = nullptr;
  // The loop does not stop at a match, so if two commands share a word, the one added last is
  // used.
  for (const Command& c : commands_)
    if (c.word == first) cmd = &c;
  if (!cmd) {
    std::string words;
    for (size_t i = 0; i < commands_.size(); ++i) words += (i ? ", " : "") + commands_[i].word;
    if (is_option_like(first)) throw UsageError{usage(), "nieznany argument: " + first};
    throw UsageError{usage(), "nieprawidłowe polecenie: '" + first + "' (do wyboru: " + words + ")"};
  }

  Parsed p;
  p.cmd = cmd->word;
  p.func = cmd->func;
  // Defaults are stored as declared, without conversion, range or choice checks, and are not
  // entered in given. A flag starts as false whatever its declared default.
  for (const Arg& a : cmd->args) p.fields[a.field()] = a.kind == Kind::Flag ? Value{false} : a.def;

  // Help wins wherever it stands, before any other complaint.
  bool only_positionals = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    // After "--" the words are positionals, so a "-h" there is data and must not bring up help.
    if (argv[i] == "--") break;
    if (argv[i] == "-h" || argv[i] == "--help") throw HelpRequested{help(*cmd)};
  }

  const std::string use = usage(*cmd);
  std::vector<const Arg*> positionals;
  for (const Arg& a : cmd->args)
    if (a.kind == Kind::Positional) positionals.push_back(&a);
  size_t next_pos = 0;
  std::vector<std::string> extra;

  // Converts and checks one raw word and writes the field only once every test has passed. Used
  // for positionals and single-value options alike; a repeated option overwrites its earlier
  // value.
  auto store = [&](const Arg& a, const std::string& raw) {
    auto v = convert(a, raw);
    if (!v) {
      std::string kind = a.type == Type::Int ? "nieprawidłowa liczba całkowita" : "nieprawidłowa liczba";
      throw UsageError{use, "argument " + a.name + ": " + kind + ": '" + raw + "'"};
    }
    if (a.range && std::holds_alternative<long long>(*v)) {
      const long long n = std::get<long long>(*v);
      if (n < a.range->first || n > a.range->second)
        throw UsageError{use, "argument " + a.name + ": " + a.range_what + " musi być od " +
                                  std::to_string(a.range->first) + " do " + std::to_string(a.range->second) + ": '" +
                                  raw + "'"};
    }
    if (a.check) {
      // The check receives a double; for a text value it is called with 0.0.
      const double n = std::holds_alternative<long long>(*v) ? static_cast<double>(std::get<long long>(*v))
                       : std::holds_alternative<double>(*v)  ? std::get<double>(*v)
                                                             : 0.0;
      if (std::string refusal = a.check(n); !refusal.empty())
        throw UsageError{use, "argument " + a.name + ": " + refusal + ": '" + raw + "'"};
    }
    if (!a.choices.empty()) {
      bool ok = false;
      for (const Value& c : a.choices) ok = ok || same_value(c, *v);
      if (!ok)
        throw UsageError{use, "argument " + a.name + ": nieprawidłowy wybór: '" + value_text(*v) +
                                  "' (do wyboru: " + choices_text(a.choices) + ")"};
      // Keep the accepted value's own type: 5 for a decimal option reads as 5.0.
      for (const Value& c : a.choices)
        if (same_value(c, *v)) v = c;
    }
    p.fields[a.field()] = *v;
    p.given.insert(a.field());
  };

  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& w = argv[i];
    if (!only_positionals && w == "--") {
      only_positionals = true;
      continue;
    }
    if (!only_positionals && is_option_like(w)) {
      std::string name = w, inline_value;
      bool has_inline = false;
      // Only double-dash options take an inline value, split at the first "=": "--set=a=b" gives
      // the name "--set" and the value "a=b". has_inline is kept apart because "--set=" carries an
      // empty value, which differs from none.
      if (auto eq = w.find('='); eq != std::string::npos && w.rfind("--", 0) == 0) {
        name = w.substr(0, eq);
        inline_value = w.substr(eq + 1);
        has_inline = true;
      }
      const Arg* hit = nullptr;
      std::vector<const Arg*> prefix_hits;
      // An exact name wins even if longer options begin with it, so "--out" stays usable beside
      // "--output". Otherwise an unambiguous beginning is enough: "--outp" finds "--output".
      // Abbreviation needs at least one character after the two dashes.
      for (const Arg& a : cmd->args) {
        if (a.kind == Kind::Positional) continue;
        if (a.name == name)
          hit = &a;
        else if (name.size() > 2 && name.rfind("--", 0) == 0 && a.name.rfind(name, 0) == 0)
          prefix_hits.push_back(&a);
      }
      if (!hit && prefix_hits.size() == 1) hit = prefix_hits[0];
      if (!hit && prefix_hits.size() > 1) {
        std::string names;
        for (size_t k = 0; k < prefix_hits.size(); ++k) names += (k ? ", " : "") + prefix_hits[k]->name;
        throw UsageError{use, "niejednoznaczna opcja: " + name + " (pasuje do: " + names + ")"};
      }
      if (!hit) {
        // Parsing goes on after an unknown option, so a word following it is treated as a
        // positional even if it was meant as that option's value.
        extra.push_back(w);
        continue;
      }
      if (hit->kind == Kind::Flag) {
        if (has_inline) throw UsageError{use, "argument " + hit->name + ": nie przyjmuje wartości"};
        p.fields[hit->field()] = Value{true};
        p.given.insert(hit->field());
        continue;
      }
      if (hit->kind == Kind::List) {
        std::vector<std::string> words;
        // The list takes words up to the next option or "--", so positionals right after it are
        // swallowed: "--lang pl en book.txt" yields three items. An inline value gives exactly one
        // item.
        if (has_inline)
          words.push_back(inline_value);
        else
          while (i + 1 < argv.size() && !(is_option_like(argv[i + 1]) || argv[i + 1] == "--"))
            words.push_back(argv[++i]);
        if (words.empty()) throw UsageError{use, "argument " + hit->name + ": oczekiwano co najmniej jednej wartości"};
        // List items stay text and skip convert(), range and check; only the choices are compared,
        // also as text.
        for (const std::string& w2 : words) {
          if (hit->choices.empty()) continue;
          bool ok = false;
          for (const Value& c : hit->choices) ok = ok || same_value(c, Value{w2});
          if (!ok)
            throw UsageError{use, "argument " + hit->name + ": nieprawidłowy wybór: '" + w2 +
                                      "' (do wyboru: " + choices_text(hit->choices) + ")"};
        }
        p.fields[hit->field()] = Value{words};
        p.given.insert(hit->field());
        continue;
      }
      if (has_inline) {
        store(*hit, inline_value);
        continue;
      }
      // A value that looks like an option is refused, so "--title -x" fails while "--title=-x"
      // works. Negative numbers and a lone "-" are accepted.
      if (i + 1 >= argv.size() || (is_option_like(argv[i + 1]) && argv[i + 1] != "-"))
        throw UsageError{use, "argument " + hit->name + ": oczekiwano jednej wartości"};
      store(*hit, argv[++i]);
      continue;
    }
    if (next_pos < positionals.size())
      store(*positionals[next_pos++], w);
    else
      extra.push_back(w);
  }

  std::vector<std::string> missing;
  // next_pos is also the number of positionals filled, so those from it onward are missing. A
  // positional is required even if it declares a default.
  for (size_t k = next_pos; k < positionals.size(); ++k) missing.push_back(positionals[k]->name);
  for (const Arg& a : cmd->args)
    if (a.kind == Kind::Option && a.required && !p.given.count(a.field())) missing.push_back(a.name);
  // Missing arguments are reported before unrecognised ones, so a command line with both faults
  // names only the missing ones.
  if (!missing.empty()) {
    std::string names;
    for (size_t k = 0; k < missing.size(); ++k) names += (k ? ", " : "") + missing[k];
    throw UsageError{use,
                     (missing.size() == 1 ? "brak wymaganego argumentu: " : "brak wymaganych argumentów: ") + names};
  }
  if (!extra.empty()) {
    std::string names;
    for (size_t k = 0; k < extra.size(); ++k) names += (k ? " " : "") + extra[k];
    throw UsageError{use, "nierozpoznane argumenty: " + names};
  }
  return p;
}

// Help goes to standard output with code 0, a usage error to standard error with code 2.
int run_parser(const Parser& parser, const std::vector<std::string>& argv) {
  Parsed p;
  try {
    p = parser.parse(argv);
  } catch (const HelpRequested& h) {
    std::cout << h.text << std::flush;
    return 0;
  } catch (const UsageError& e) {
    std::cerr << e.usage << "\n"
              << "tarvo: błąd: " << e.message << "\n"
              << std::flush;
    return 2;
  }
  // The command runs outside the try block, so whatever it throws reaches the caller of
  // run_parser().
  return p.func(p);
}

}  // namespace tarvo::cli

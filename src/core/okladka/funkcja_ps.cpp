// PostScript calculator functions (PDF function type 4), evaluated so that a shading they colour
// can be sampled through FOGRA39 like any other.
#include "core/okladka/pdf_droga_detail.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::core::okladka {

namespace {

constexpr std::size_t STOS_MAX = 100;      // the operand stack a PDF reader must support
constexpr std::size_t KROKI_MAX = 100'000;  // a program looping on itself through nested procedures stops here
// Limits nesting both in the parser and in the machine, since each recurses once per inner
// procedure.
constexpr int GLEBIA_MAX = 32;

struct Blok;
// A boolean keeps its truth in v as 1 or 0 with the flag set, so one stack holds both kinds and
// the bitwise operators can work on either.
struct Wartosc {
  double v = 0;
  bool logiczna = false;  // true/false rather than a number
};
using Element = std::variant<double, bool, std::string, std::shared_ptr<Blok>>;
// One procedure in source order. Inner procedures sit behind shared_ptr because Element is
// declared while Blok is still incomplete.
struct Blok {
  std::vector<Element> el;
};

// Turns the program text into a tree of Blok; nullptr stands for malformed text. It holds a
// reference to the text, so the string must outlive the parser. Reading stops at the brace that
// closes the outermost procedure.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}
  std::shared_ptr<Blok> program() {
    pomin();
    if (i_ >= s_.size() || s_[i_] != '{') return nullptr;
    ++i_;
    return blok(0);
  }

 private:
  // Skips white space and % comments. A comment stops before its line break, which the next turn
  // of the loop takes as white space.
  void pomin() {
    while (i_ < s_.size()) {
      if (std::isspace(static_cast<unsigned char>(s_[i_]))) {
        ++i_;
      } else if (s_[i_] == '%') {
        while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
      } else {
        break;
      }
    }
  }
  // After its opening brace.
  std::shared_ptr<Blok> blok(int gl) {
    if (gl > GLEBIA_MAX) return nullptr;
    auto b = std::make_shared<Blok>();
    for (;;) {
      pomin();
      // The text ended before the closing brace, which rejects the whole program, since each outer
      // level passes the nullptr on.
      if (i_ >= s_.size()) return nullptr;
      const char c = s_[i_];
      if (c == '}') {
        ++i_;
        return b;
      }
      if (c == '{') {
        ++i_;
        auto w = blok(gl + 1);
        if (!w) return nullptr;
        b->el.emplace_back(std::move(w));
        continue;
      }
      // A word also ends at a brace or a percent sign, so "2{" gives the number 2 and then a
      // procedure. It holds at least one character, because pomin stopped on something that is
      // neither white space nor a comment, and braces were dealt with above.
      std::size_t j = i_;
      while (j < s_.size() && !std::isspace(static_cast<unsigned char>(s_[j])) && s_[j] != '{' && s_[j] != '}' &&
             s_[j] != '%')
        ++j;
      const std::string slowo = s_.substr(i_, j - i_);
      i_ = j;
      if (slowo == "true" || slowo == "false") {
        b->el.emplace_back(slowo == "true");
        continue;
      }
      // Only a word that strtod consumes to its end is a number: "2.5" is one, while "2x" stays a
      // word and fails as an unknown operator when it is run. "inf" also passes here, but wloz
      // refuses it.
      char* koniec = nullptr;
      const double v = std::strtod(slowo.c_str(), &koniec);
      if (koniec && *koniec == '\0' && !slowo.empty())
        b->el.emplace_back(v);
      else
        b->el.emplace_back(slowo);
    }
  }
  const std::string& s_;
  std::size_t i_ = 0;
};

// Runs a parsed program on a stack of operands. The first failure returns false through all levels
// and leaves the stack half worked, so the stack is meaningful only after uruchom returns true.
class Maszyna {
 public:
  bool uruchom(const Blok& b, int gl = 0) {
    if (gl > GLEBIA_MAX) return false;
    for (std::size_t k = 0; k < b.el.size(); ++k) {
      // The counter is a member, so nested procedures draw on the same allowance as the outermost
      // one.
      if (++kroki_ > KROKI_MAX) return false;
      const Element& e = b.el[k];
      if (const double* d = std::get_if<double>(&e)) {
        if (!wloz({*d, false})) return false;
      } else if (const bool* l = std::get_if<bool>(&e)) {
        if (!wloz({*l ? 1.0 : 0.0, true})) return false;
      } else if (const auto* p = std::get_if<std::shared_ptr<Blok>>(&e)) {
        // A procedure is an operand of the if or ifelse that follows it.
        const auto* op = k + 1 < b.el.size() ? std::get_if<std::string>(&b.el[k + 1]) : nullptr;
        // The condition was pushed before the procedure, so it is on top now. With -2 on the
        // stack, "dup 0 lt { neg } if" compares the copy, pops true and runs neg, leaving 2. The
        // extra step of k passes over the word "if", which operator_ does not know.
        if (op && *op == "if") {
          Wartosc w;
          if (!zdejmij(w) || !w.logiczna) return false;
          if (w.v != 0 && !uruchom(**p, gl + 1)) return false;
          ++k;
        } else {
          // Otherwise two procedures and the word "ifelse" must follow one another; a procedure in
          // any other place fails the program. The first runs on true, the second on false, and k
          // then skips the second procedure and the word.
          const auto* drugi = k + 1 < b.el.size() ? std::get_if<std::shared_ptr<Blok>>(&b.el[k + 1]) : nullptr;
          const auto* op2 = k + 2 < b.el.size() ? std::get_if<std::string>(&b.el[k + 2]) : nullptr;
          if (!drugi || !op2 || *op2 != "ifelse") return false;
          Wartosc w;
          if (!zdejmij(w) || !w.logiczna) return false;
          if (!uruchom(w.v != 0 ? **p : **drugi, gl + 1)) return false;
          k += 2;
        }
      } else if (!operator_(std::get<std::string>(e))) {
        return false;
      }
    }
    return true;
  }
  std::vector<Wartosc> stos;

 private:
  // Results of operators are pushed through here, so overflow to infinity or a NaN, such as -8
  // raised to 0.5, ends the run instead of travelling on.
  bool wloz(Wartosc w) {
    if (stos.size() >= STOS_MAX || !std::isfinite(w.v)) return false;
    stos.push_back(w);
    return true;
  }
  bool zdejmij(Wartosc& w) {
    if (stos.empty()) return false;
    w = stos.back();
    stos.pop_back();
    return true;
  }
  // Takes a number off the top; a boolean fails, so arithmetic cannot mix the two kinds.
  bool liczba(double& v) {
    Wartosc w;
    if (!zdejmij(w) || w.logiczna) return false;
    v = w.v;
    return true;
  }
  // The top of the stack is the second operand, hence b is popped before a: "7 2 sub" gives 5.
  bool dwie(double& a, double& b) { return liczba(b) && liczba(a); }

  bool operator_(const std::string& op) {
    constexpr double stopnie = 180.0 / std::numbers::pi;
    double a = 0, b = 0;
    auto wynik = [&](double v) { return wloz({v, false}); };
    auto logika = [&](bool v) { return wloz({v ? 1.0 : 0.0, true}); };
    if (op == "add") return dwie(a, b) && wynik(a + b);
    if (op == "sub") return dwie(a, b) && wynik(a - b);
    if (op == "mul") return dwie(a, b) && wynik(a * b);
    if (op == "div") return dwie(a, b) && b != 0 && wynik(a / b);
    // Both operands lose their fraction before the division: 7.9 and 2.1 become 7 and 2 and give
    // 3. The zero test is on the truncated divisor, so 0.5 fails too.
    if (op == "idiv") return dwie(a, b) && std::trunc(b) != 0 && wynik(std::trunc(std::trunc(a) / std::trunc(b)));
    // fmod keeps the sign of the dividend: -5 and 3 give -2.
    if (op == "mod") return dwie(a, b) && std::trunc(b) != 0 && wynik(std::fmod(std::trunc(a), std::trunc(b)));
    if (op == "exp") return dwie(a, b) && wynik(std::pow(a, b));
    if (op == "atan") {
      if (!dwie(a, b)) return false;
      // atan2 answers between -180 and 180 degrees, and negative angles are moved up a full turn:
      // -1 and 0 give -90, so 270.
      double d = std::atan2(a, b) * stopnie;
      if (d < 0) d += 360;
      return wynik(d);
    }
    if (op == "neg") return liczba(a) && wynik(-a);
    if (op == "abs") return liczba(a) && wynik(std::fabs(a));
    if (op == "ceiling") return liczba(a) && wynik(std::ceil(a));
    if (op == "floor") return liczba(a) && wynik(std::floor(a));
    // Halves go up, towards positive infinity: -6.5 becomes -6, where std::round would give -7.
    if (op == "round") return liczba(a) && wynik(std::floor(a + 0.5));
    if (op == "truncate" || op == "cvi") return liczba(a) && wynik(std::trunc(a));
    if (op == "cvr") return liczba(a) && wynik(a);
    if (op == "sqrt") return liczba(a) && a >= 0 && wynik(std::sqrt(a));
    // Angles are in degrees on the stack, and dividing by stopnie turns them into radians.
    if (op == "sin") return liczba(a) && wynik(std::sin(a / stopnie));
    if (op == "cos") return liczba(a) && wynik(std::cos(a / stopnie));
    if (op == "ln") return liczba(a) && a > 0 && wynik(std::log(a));
    if (op == "log") return liczba(a) && a > 0 && wynik(std::log10(a));
    if (op == "eq" || op == "ne" || op == "gt" || op == "ge" || op == "lt" || op == "le") {
      Wartosc x, y;
      if (!zdejmij(y) || !zdejmij(x)) return false;
      if (op == "eq") return logika(x.v == y.v);
      if (op == "ne") return logika(x.v != y.v);
      if (op == "gt") return logika(x.v > y.v);
      if (op == "ge") return logika(x.v >= y.v);
      if (op == "lt") return logika(x.v < y.v);
      return logika(x.v <= y.v);
    }
    // Both operands must be of the same kind. Booleans are 0 or 1, so the bitwise result is again
    // 0 or 1 and can keep the flag of the operands.
    if (op == "and" || op == "or" || op == "xor") {
      Wartosc x, y;
      if (!zdejmij(y) || !zdejmij(x) || x.logiczna != y.logiczna) return false;
      const long long p = static_cast<long long>(x.v), q = static_cast<long long>(y.v);
      const long long r = op == "and" ? (p & q) : op == "or" ? (p | q) : (p ^ q);
      return wloz({static_cast<double>(r), x.logiczna});
    }
    if (op == "not") {
      Wartosc x;
      if (!zdejmij(x)) return false;
      // Logical for a boolean, bitwise for a number: 5 becomes -6.
      return x.logiczna ? logika(x.v == 0) : wynik(static_cast<double>(~static_cast<long long>(x.v)));
    }
    if (op == "bitshift") {
      // A positive b shifts left and a negative one right: 5 and 2 give 20, 20 and -2 give 5. The
      // limit keeps the count below the width of long long.
      if (!dwie(a, b) || std::fabs(b) > 62) return false;
      const long long p = static_cast<long long>(a);
      return wynik(static_cast<double>(b >= 0 ? p << static_cast<int>(b) : p >> static_cast<int>(-b)));
    }
    if (op == "pop") {
      Wartosc x;
      return zdejmij(x);
    }
    if (op == "exch") {
      if (stos.size() < 2) return false;
      std::swap(stos[stos.size() - 1], stos[stos.size() - 2]);
      return true;
    }
    if (op == "dup") return !stos.empty() && wloz(stos.back());
    if (op == "copy" || op == "index") {
      if (!liczba(a) || a < 0) return false;
      const std::size_t n = static_cast<std::size_t>(a);
      if (op == "copy") {
        if (n > stos.size()) return false;
        // The end is fixed before the first push, because the stack grows inside the loop. "2
        // copy" on 4 9 leaves 4 9 4 9.
        for (std::size_t i = stos.size() - n, e = stos.size(); i < e; ++i)
          if (!wloz(stos[i])) return false;
        return true;
      }
      // Counted from the top after the index itself is popped, so index 0 acts like dup.
      return n < stos.size() && wloz(stos[stos.size() - 1 - n]);
    }
    if (op == "roll") {
      // Here a is how many values take part and b how far they turn. The range is tested on the
      // double, before the cast to an unsigned size.
      if (!dwie(a, b) || a < 0 || a > double(stos.size())) return false;
      const std::size_t n = static_cast<std::size_t>(a);
      if (n == 0) return true;
      // Brings the turn into 0 to n-1, for negative amounts too. On 1 2 3, "3 1 roll" gives 3 1 2,
      // and "3 -1 roll" becomes a turn of 2 and gives 2 3 1.
      long long j = static_cast<long long>(b) % static_cast<long long>(n);
      if (j < 0) j += static_cast<long long>(n);
      // A copy is needed because the loop writes over the same places it would read.
      std::vector<Wartosc> gora(stos.end() - static_cast<long>(n), stos.end());
      for (std::size_t i = 0; i < n; ++i) stos[stos.size() - n + (i + std::size_t(j)) % n] = gora[i];
      return true;
    }
    return false;  // an operator the calculator does not have
  }

  std::size_t kroki_ = 0;
};

}  // namespace

// Inputs are pushed in order, so the last one is on top at the start, and the results are read
// from the bottom up. Malformed text, a failed run or a boolean left among the results gives
// nullopt. The number of results is not checked here.
std::optional<std::vector<double>> _funkcja_ps(const std::string& program, const std::vector<double>& wejscie) {
  Parser p(program);
  std::shared_ptr<Blok> b = p.program();
  if (!b) return std::nullopt;
  Maszyna m;
  for (double v : wejscie) m.stos.push_back({v, false});
  if (!m.uruchom(*b)) return std::nullopt;
  std::vector<double> out;
  for (const Wartosc& w : m.stos) {
    if (w.logiczna) return std::nullopt;
    out.push_back(w.v);
  }
  return out;
}

}  // namespace tarvo::core::okladka

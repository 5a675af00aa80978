/*
 * Turns an exception and the causes nested in it into Polish text. Both public reports start with
 * the outer error and let przyczyny append the causes from the outside in; error_trace also prints
 * the chain of type names that error_kind supplies.
 */
#include "util/bledy.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "util/files.hpp"

namespace tarvo::util {

std::string error_kind(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> nazwa(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string rodzaj = status == 0 && nazwa ? nazwa.get() : mangled;
  // std::throw_with_nested wraps the thrown type, so "std::_Nested_exception<Foo>" is cut back to
  // "Foo".
  const std::string opakowanie = "std::_Nested_exception<";
  if (rodzaj.rfind(opakowanie, 0) == 0 && rodzaj.back() == '>')
    rodzaj = rodzaj.substr(opakowanie.size(), rodzaj.size() - opakowanie.size() - 1);
  return rodzaj;
}

namespace {

void przyczyny(const std::exception& e, std::string& linie, std::string& rodzaje) {
  try {
    // Does nothing when e carries no cause, which ends the recursion.
    std::rethrow_if_nested(e);
  } catch (const std::exception& w) {
    linie += "  przyczyna: " + describe_error(w) + "\n";
    rodzaje += " ← " + error_kind(w);
    przyczyny(w, linie, rodzaje);
  } catch (...) { linie += "  przyczyna: nieznany błąd\n"; }
}

}  // namespace

std::string error_text(const std::exception& e) {
  std::string linie = "Błąd: " + describe_error(e) + "\n";
  // Filled by przyczyny but left out of this report.
  std::string rodzaje;
  przyczyny(e, linie, rodzaje);
  return linie;
}

std::string error_trace(const std::exception& e) {
  std::string linie = "Błąd: " + describe_error(e) + "\n";
  std::string rodzaje = error_kind(e);
  przyczyny(e, linie, rodzaje);
  return linie + "  rodzaj: " + rodzaje + "\n";
}

}  // namespace tarvo::util

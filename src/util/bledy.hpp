#pragma once
// The one report of an error that every face shows: the Polish message, the causes it was raised
// from, and the kinds of error in the code, for the one who has to find it.
#include <exception>
#include <string>

namespace tarvo::util {

// The kind as the code names it ("tarvo::util::wordml::DocxError"); the wrapper that
// std::throw_with_nested adds is taken off.
std::string error_kind(const std::exception& e);

// "Błąd: <message>\n" and a "  przyczyna: <message>\n" line for each nested cause: what an author
// reads. Messages as describe_error gives them.
std::string error_text(const std::exception& e);

// The same, then "  rodzaj: <kind> ← <kind of the cause> …\n", for the details a developer reads.
std::string error_trace(const std::exception& e);

}  // namespace tarvo::util

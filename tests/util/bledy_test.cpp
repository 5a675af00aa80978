#include "util/bledy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "util/wordml.hpp"

using namespace tarvo;

// The message first, in Polish as the code raised it; each cause below it; the kinds last, outer
// to inner, without the nesting wrapper.
TEST(ErrorTrace, MessageThenCausesThenKinds) {
  try {
    try {
      try {
        throw std::invalid_argument("wewnątrz");
      } catch (...) { std::throw_with_nested(util::wordml::DocxError("Plik nie jest poprawnym dokumentem DOCX")); }
    } catch (...) { std::throw_with_nested(std::runtime_error("Nie udało się wczytać /x.docx")); }
  } catch (const std::exception& e) {
    EXPECT_EQ(util::error_trace(e),
              "Błąd: Nie udało się wczytać /x.docx\n"
              "  przyczyna: Plik nie jest poprawnym dokumentem DOCX\n"
              "  przyczyna: wewnątrz\n"
              "  rodzaj: std::runtime_error ← tarvo::util::wordml::DocxError ← std::invalid_argument\n");
    EXPECT_EQ(util::error_kind(e), "std::runtime_error");
  }
  // A system error of the file library is told in Polish, not in the library's English.
  const std::filesystem::filesystem_error fe("cannot create directories", std::filesystem::path("/ro/x"),
                                             std::make_error_code(std::errc::read_only_file_system));
  const std::string t = util::error_trace(fe);
  EXPECT_EQ(t.rfind("Błąd: Nie udało się utworzyć folderu /ro/x", 0), 0u) << t;
  EXPECT_NE(t.find("\n  rodzaj: std::filesystem::"), std::string::npos) << t;
}

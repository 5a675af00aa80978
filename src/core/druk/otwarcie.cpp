#include "core/druk/otwarcie.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <unistd.h>

// qpdf: smart pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "util/files.hpp"

namespace tarvo::core {

namespace {

namespace fs = std::filesystem;

// Counts the bytes of a content stream that are not white space.
class Znaki : public Pipeline {
 public:
  Znaki() : Pipeline("znaki", nullptr) {}
  void write(unsigned char const* data, size_t len) override {
    for (size_t i = 0; i < len; ++i)
      if (!std::strchr(" \t\r\n\f", data[i]) && data[i] != 0) ++liczba;
  }
  void finish() override {}
  std::size_t liczba = 0;
};

std::string w_cudzyslowie(const fs::path& p) { return "„" + p.string() + "”"; }

// A PDF names itself in its first kilobyte, where every reader looks for the header.
bool ma_naglowek(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char head[1024] = {};
  in.read(head, sizeof head);
  const std::string_view read(head, static_cast<std::size_t>(in.gcount()));
  return read.find("%PDF-") != std::string_view::npos;
}

}  // namespace

OtwarciePdf sprawdz_otwarcie(const fs::path& pdf) {
  OtwarciePdf r;
  std::error_code ec;
  const auto status = fs::status(pdf, ec);
  if (!fs::exists(status)) {
    r.blad = "Nie ma pliku " + w_cudzyslowie(pdf) + ". Sprawdź nazwę i folder pliku PDF.";
    return r;
  }
  if (!fs::is_regular_file(status)) {
    r.blad = w_cudzyslowie(pdf) + " nie jest plikiem. Wskaż plik PDF książki.";
    return r;
  }
  if (::access(pdf.c_str(), R_OK) != 0) {
    r.blad = "Nie udało się odczytać pliku " + w_cudzyslowie(pdf) + ": " + util::describe_errno(errno) + ".";
    return r;
  }
  if (!ma_naglowek(pdf)) {
    r.blad = "Plik " + w_cudzyslowie(pdf) + " nie jest PDF-em. Wskaż plik PDF książki (np. zapisany przez Tarvo "
             "„…_druk.pdf”).";
    return r;
  }
  bool czysty = false;
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    // Recovery would scan the whole file for objects (minutes for gigabytes) to rebuild what is
    // lost; a file that needs it is refused anyway.
    q.setAttemptRecovery(false);
    q.processFile(pdf.c_str());
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
      ++r.stron;
      Znaki znaki;
      page.pipeContents(&znaki);
      if (znaki.liczba == 0) ++r.pustych;
    }
    czysty = !q.anyWarnings();
  } catch (const std::exception&) {
  }
  if (!czysty) {
    r.blad = "Plik PDF " + w_cudzyslowie(pdf) +
             " jest uszkodzony albo niepełny (np. przerwane kopiowanie lub zapis), więc część stron mogłaby "
             "zginąć. Zapisz albo wyeksportuj PDF jeszcze raz i spróbuj ponownie.";
    r.stron = r.pustych = 0;
  }
  return r;
}

}  // namespace tarvo::core

#pragma once
// Recordings of real bridge calls for the page's stub bridge: with TARVO_ZAPISZ_NAGRANIA=<folder>
// set, every recorded call adds {"przypadek", "argumenty", "odpowiedz" | "odrzucenie"} to
// <folder>/<call>.json (a record of the same case is replaced). Test processes run in parallel,
// so each file is rewritten under a lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui/app.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace tarvo::test_support {

inline void zapisz_nagranie(const std::string& nazwa, const util::ojson& rekord) {
  const char* folder = std::getenv("TARVO_ZAPISZ_NAGRANIA");
  if (!folder || !*folder) return;
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  const fs::path plik = fs::path(folder) / (nazwa + ".json");
  int fd = ::open((fs::path(folder) / ".blokada").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (fd >= 0) ::flock(fd, LOCK_EX);
  util::ojson lista = util::ojson::array();
  std::error_code ec;
  if (fs::exists(plik, ec))
    if (auto d = util::parse(util::read_file(plik)); d && d->is_array()) lista = *d;
  util::ojson nowa = util::ojson::array();
  for (const auto& r : lista)
    if (r.value("przypadek", "") != rekord.value("przypadek", "")) nowa.push_back(r);
  nowa.push_back(rekord);
  util::write_atomic(plik, util::dump_stored(nowa));
  if (fd >= 0) ::close(fd);
}

// Calls `nazwa` on the bridge as the page would, records it and answers the result; a call that
// fails without a result is recorded with its message and rethrown.
inline util::ojson nagraj(gui::Api& api, const std::string& przypadek, const std::string& nazwa,
                          const util::ojson& argumenty = util::ojson::array()) {
  util::ojson rekord{{"przypadek", przypadek}, {"argumenty", argumenty}};
  try {
    util::ojson r = api.wywolaj(nazwa, argumenty);
    rekord["odpowiedz"] = r;
    zapisz_nagranie(nazwa, rekord);
    return r;
  } catch (const std::exception& e) {
    rekord["odrzucenie"] = e.what();
    zapisz_nagranie(nazwa, rekord);
    throw;
  }
}

}  // namespace tarvo::test_support

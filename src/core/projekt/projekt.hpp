#pragma once
// The project file kept beside a manuscript (".tarvo"), and the per-user list of recent projects.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/sklad/presets.hpp"
#include "util/json.hpp"

namespace tarvo::core {

// The format number of the project files this program writes, and the highest it opens.
inline constexpr long long FORMAT = 1;
inline constexpr const char* ROZSZERZENIE = ".tarvo";
// Entries kept in the recent-projects list when a project is added.
inline constexpr std::size_t MAX_OSTATNICH = 12;

struct Projekt {
  std::string nazwa;
  std::string rekopis;                    // absolute path of the manuscript
  std::string rekopis_wzgledny;           // relative to the project file's folder; empty when outside it
  std::string wyjscie;                    // absolute path of the output folder
  ojson ustawienia = ojson::object();     // the saved answers as a map (kept as stored)
  ojson ostatni_wynik = ojson::object();  // summary of the last typesetting (not interpreted)
  ojson okladka = ojson::object();        // cover settings (not interpreted)
  std::string utworzony;                  // ISO 8601, UTC, to the second, "+00:00"
  std::string zmieniony;
  long long format = FORMAT;
  std::string sciezka;  // the project's own file; never written into it

  // The saved answers rebuilt: unknown keys dropped, missing or mistyped ones at their defaults.
  Answers answers() const;
  // Replaces `ustawienia` with the answers as a map.
  void zapisz_ustawienia(const Answers& a);
  // Where the manuscript is now: the relative path first (the folder may have moved), then the
  // absolute one; nullopt when neither names anything that exists.
  std::optional<std::filesystem::path> sciezka_rekopisu() const;
  bool brakuje_rekopisu() const { return !sciezka_rekopisu(); }

  bool operator==(const Projekt&) const = default;
};

// The record as the file holds it (every field but `sciezka`, in field order), and back. The
// reader takes a field of the wrong type at its default and drops unknown members.
ojson to_json(const Projekt& p);
Projekt projekt_from_json(const ojson& m);

// A save refused because the file at the destination exists but cannot be loaded (damaged, or
// written by a newer version): such a file is never overwritten.
class ProjektNieNadpisany : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The manuscript's project file: the extension of the last component replaced by ".tarvo" (or
// appended), or ".tarvo" appended to the whole name when that file names another manuscript of
// the folder ("a.docx.tarvo" beside "a.tarvo" of "a.txt"). Not made absolute. Throws std::invalid_argument for a path without a file name.
std::filesystem::path sciezka_projektu(const std::filesystem::path& rekopis);

// A new project for the manuscript (nothing is written). Without an output folder the output
// goes to "gotowe" beside the manuscript.
Projekt utworz(const std::filesystem::path& rekopis, const Answers& a, const std::filesystem::path& wyjscie = {});

// Writes the project (atomically) to `sciezka`, else to its own `sciezka`, else beside its
// manuscript, and enters it at the top of the recent list. `sciezka`, `zmieniony` and
// `rekopis_wzgledny` of `p` change only once the file has been written. Returns the destination.
// Throws ProjektNieNadpisany when the destination holds a project that cannot be loaded, and
// std::runtime_error / std::filesystem::filesystem_error when writing fails.
std::filesystem::path zapisz(Projekt& p, const std::filesystem::path& sciezka = {});

// The manuscript's project read, changed and written as one step, so that no other save (of this
// process or another) comes in between: `zmiana` gets the project as otworz_dla would give it
// (nullopt when there is none or it cannot be loaded) and returns what to write beside the
// manuscript, or nullopt to write nothing. Returns the written path. Throws as zapisz does, and
// whatever reading the file or `zmiana` throws.
std::optional<std::filesystem::path> zmien_dla(
    const std::filesystem::path& rekopis, const std::function<std::optional<Projekt>(std::optional<Projekt>)>& zmiana);

// Loads a project file: the project or nullopt, and a message that is empty when all went well.
// Throws std::runtime_error when the file cannot be read or is not UTF-8.
std::pair<std::optional<Projekt>, std::string> wczytaj(const std::filesystem::path& sciezka);

// The manuscript's project if its file exists; else nullopt and an empty message.
std::pair<std::optional<Projekt>, std::string> otworz_dla(const std::filesystem::path& rekopis);

// ---------------------------------------------------------------------------------------------
// Recent projects: "ostatnie.json" in the application folder, newest first.

std::filesystem::path plik_ostatnich();
// The stored entries whose project file still exists, in stored order. A missing file, invalid
// JSON or a document that is not a list read as empty; entries that are not maps are skipped.
ojson ostatnie();
// Puts the just-saved project first (dropping its earlier entry) and keeps MAX_OSTATNICH entries.
void dopisz_do_ostatnich(const Projekt& p);
// Rewrites the list without the project file `sciezka` (compared as text).
void zapomnij(const std::filesystem::path& sciezka);

}  // namespace tarvo::core

#pragma once
// Where the program's own files and the user's data live. Nothing here creates a folder or a file:
// whoever writes into one of these folders creates it at that moment.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

// The shipped resources: `zasoby` beside the executable (absolute, links resolved).
std::filesystem::path katalog_zasobow();

// The folder of the executable, where an installer puts outside tools (`narzedzia`).
std::filesystem::path katalog_programu();

// The per-user application folder: ~/.config/tarvo (Linux), ~/Library/Application Support/Tarvo
// (macOS), ~/AppData/Roaming/Tarvo (Windows); always from the home folder, never from variables
// naming the configuration or roaming folder.
std::filesystem::path katalog_aplikacji();

// The user's own fonts: application folder + `fonty`.
std::filesystem::path katalog_uzytkownika();

// The program's cache folder: what can be made again and is kept only to save time (the EPUB
// check's verdicts). XDG_CACHE_HOME/tarvo when that is an absolute path, else ~/.cache/tarvo.
std::filesystem::path katalog_pamieci();

// Font folders that exist, in search order: the shipped fonts, the user's, then each folder named in
// TARVO_FONTY (";"-separated, pieces trimmed, empty ones skipped, read at every call). Duplicates stay.
std::vector<std::string> fonty_katalogi();

// The colour profile `nazwa` in the resource folder's `icc`, or nullopt when nothing is there.
std::optional<std::filesystem::path> profil_icc(const std::string& nazwa = "FOGRA39L_coated.icc");

}  // namespace tarvo::platform

// Core and the faces name the program's folders as they always have.
namespace tarvo::core {
using platform::fonty_katalogi;
using platform::katalog_aplikacji;
using platform::katalog_pamieci;
using platform::katalog_programu;
using platform::katalog_uzytkownika;
using platform::katalog_zasobow;
using platform::profil_icc;
}  // namespace tarvo::core

#pragma once
// The sample manuscript: a small DOCX of three short stories, built from the plain-text stories
// shipped in zasoby/przyklad, for a user who has no manuscript at hand.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

namespace tarvo::core {

// (slug naming the text file, title heading the story), in document order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> NOWELE = {{
    {"kamizelka", "Kamizelka"},
    {"katarynka", "Katarynka"},
    {"antek", "Antek"},
}};
inline constexpr std::string_view TYTUL = "Nowele";
inline constexpr std::string_view AUTOR = "Klasyka polska";
// TYTUL + " — " + AUTOR + ".docx"
inline constexpr std::string_view NAZWA = "Nowele — Klasyka polska.docx";

// The sample DOCX in `katalog`: returned as it is when it exists, else built (the folder created
// only just before the save). A missing, unreadable or non-UTF-8 story text throws
// (util::FileError, std::runtime_error) and nothing is written.
std::filesystem::path utworz(const std::filesystem::path& katalog);

}  // namespace tarvo::core

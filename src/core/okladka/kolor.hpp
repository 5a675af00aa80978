#pragma once
// FOGRA39 colour: the profile, the Little CMS conversions to print colour and the soft proof.
#include <filesystem>
#include <string>

#include "core/okladka/obraz.hpp"
#include "util/files.hpp"

namespace tarvo::core::okladka {

inline constexpr const char* BRAK_PROFILU = "Brak profilu FOGRA39L_coated.icc w zasobach programu.";

// The FOGRA39 profile file is missing (a file-not-found error, errno ENOENT).
class BrakProfilu : public util::FileError {
 public:
  BrakProfilu();
};

const std::string& profil_bajty();  // the FOGRA39 profile's bytes; cached

// FOGRA39 CMYK. A "CMYK" picture comes back as it is (moved). An embedded RGB profile is used when
// it can be; otherwise the picture counts as sRGB.
Obraz do_cmyk(Obraz img);
// How the FOGRA39 numbers look on screen: "RGB". Fails (BladKoloru) for anything but "CMYK".
Obraz soft_proof(const Obraz& img_cmyk);

}  // namespace tarvo::core::okladka

/*
 * Checks where the program looks for its own files: folders beside the executable, the user's
 * folder under HOME, the list of font folders and the colour profile. The fixture points HOME at a
 * temporary folder, so the tests neither see nor change the real account. The font list is put
 * together from the shipped folder, the user's folder and the TARVO_FONTY variable, in that order,
 * and the tests set up each source in turn. Asking for any of these paths must not create anything
 * on disk.
 */
#include "platform/zasoby.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>

#include "../../support/env_var.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using tarvo::test_support::EnvVar;

namespace {

// HOME leads to the folder "dom" inside a temporary root for the length of one test.
class ZasobyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvo-zasoby-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    home_ = root_ / "dom";
    fs::create_directories(home_);
    home_env_.emplace("HOME", home_.c_str());
  }
  void TearDown() override {
    // Ends the override before the folder it points to is deleted.
    home_env_.reset();
    fs::remove_all(root_);
  }
  // The fonts may or may not lie beside the test executable, so the start of the expected list is
  // worked out from the disk and the tests hold in both cases.
  std::vector<std::string> shipped() const {
    fs::path p = katalog_zasobow() / "fonty";
    return fs::is_directory(p) ? std::vector<std::string>{p.string()} : std::vector<std::string>{};
  }
  fs::path root_, home_;
  // Optional because the override can be made only in SetUp, once the folder's path is known.
  std::optional<EnvVar> home_env_;
};

}  // namespace

TEST_F(ZasobyTest, ResourceAndProgramFoldersSitBesideTheExecutable) {
  // On Linux this link leads to the running binary, which gives the expected folder independently
  // of the tested functions.
  fs::path exe_dir = fs::canonical("/proc/self/exe").parent_path();
  EXPECT_EQ(katalog_programu(), exe_dir);
  EXPECT_EQ(katalog_zasobow(), exe_dir / "zasoby");
  EXPECT_TRUE(katalog_zasobow().is_absolute());
}

TEST_F(ZasobyTest, ApplicationFolderComesFromHomeNotFromConfigVariables) {
  // The usual override for the configuration folder is set to another place on purpose and must
  // have no effect.
  EnvVar xdg("XDG_CONFIG_HOME", (root_ / "gdzie-indziej").c_str());
  EXPECT_EQ(katalog_aplikacji(), home_ / ".config" / "tarvo");
  EXPECT_EQ(katalog_uzytkownika(), home_ / ".config" / "tarvo" / "fonty");
}

TEST_F(ZasobyTest, NothingIsCreatedOnAFreshAccount) {
  // Names a folder that does not exist, so the last check can tell whether listing the font
  // folders creates it.
  EnvVar fonty("TARVO_FONTY", (root_ / "brak").c_str());
  (void)katalog_zasobow();
  (void)katalog_programu();
  (void)katalog_aplikacji();
  (void)katalog_uzytkownika();
  (void)fonty_katalogi();
  (void)profil_icc();
  (void)profil_icc("nie-ma.icc");
  EXPECT_FALSE(fs::exists(home_ / ".config" / "tarvo"));
  EXPECT_FALSE(fs::exists(home_ / ".config"));
  EXPECT_FALSE(fs::exists(root_ / "brak"));
}

TEST_F(ZasobyTest, FontFoldersWithoutUserFolderOrVariable) {
  // The cast gives the list a single element type, const char*. The last value splits into three
  // pieces that are empty once trimmed, so it counts as no folder at all.
  for (const char* value : {static_cast<const char*>(nullptr), "", " ; ;"}) {
    EnvVar fonty("TARVO_FONTY", value);
    EXPECT_EQ(fonty_katalogi(), shipped()) << (value ? value : "(unset)");
  }
}

TEST_F(ZasobyTest, FontFoldersFollowTheFixedOrder) {
  fs::path a = root_ / "a b", b = root_ / "zażółć", plik = root_ / "plik.ttf";
  fs::create_directories(a);
  fs::create_directories(b);
  std::ofstream(plik) << "x";
  fs::path user = katalog_uzytkownika();

  struct Case {
    const char* name;
    std::string value;
    bool with_user;
    std::vector<std::string> tail;  // after the shipped folder
  };
  // The variable is split at semicolons and each piece is trimmed. Pieces that are no existing
  // folder fall out, the rest keep their order, and repeated ones are not merged.
  const std::vector<Case> cases = {
      {"trimmed, empty piece skipped",
       "  " + a.string() + " ;; \t" + b.string() + "  ",
       false,
       {a.string(), b.string()}},
      {"user folder before the variable", b.string() + ";" + a.string(), true, {user.string(), b.string(), a.string()}},
      {"file and missing folder left out",
       plik.string() + ";" + (root_ / "brak").string() + ";" + a.string(),
       false,
       {a.string()}},
      {"duplicates stay", a.string() + ";" + a.string(), false, {a.string(), a.string()}},
      {"non-breaking spaces are white space too", "\u00a0" + a.string() + "\u00a0", false, {a.string()}},
  };
  for (const auto& c : cases) {
    // The user's folder is created or removed for each case, so that an earlier case cannot affect
    // a later one.
    if (c.with_user)
      fs::create_directories(user);
    else
      fs::remove_all(user);
    EnvVar fonty("TARVO_FONTY", c.value.c_str());
    std::vector<std::string> expected = shipped();
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(fonty_katalogi(), expected) << c.name;
  }
}

TEST_F(ZasobyTest, RelativeFontFolderStaysRelative) {
  fs::path old = fs::current_path();
  fs::create_directories(root_ / "wzgledny");
  fs::current_path(root_);
  EnvVar fonty("TARVO_FONTY", "wzgledny");
  std::vector<std::string> got = fonty_katalogi();
  // Restored before the ASSERT, whose early return would otherwise leave the process in a folder
  // that TearDown deletes.
  fs::current_path(old);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "wzgledny");
}

TEST_F(ZasobyTest, ColourProfile) {
  EXPECT_EQ(profil_icc("nie-ma-takiego.icc"), std::nullopt);
  fs::path shipped_profile = katalog_zasobow() / "icc" / "FOGRA39L_coated.icc";
  if (!fs::exists(shipped_profile)) GTEST_SKIP() << "no shipped profile in " << shipped_profile;
  EXPECT_EQ(profil_icc(), shipped_profile);
}

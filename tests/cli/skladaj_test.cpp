// The typesetting command end to end through the built program: the project beside the
// manuscript, the merge of saved settings, a marked copy and its trace.
#include <gtest/gtest.h>

#include <filesystem>

#include "util/files.hpp"
#include "util/json.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
using tarvo::util::ojson;

namespace {

// Each instance has its own directory serving as both working directory and HOME, so relative
// paths and per-user files stay inside it. Files outlive a single run, and the tests rely on that:
// a later run of the same instance sees the project an earlier one saved.
struct Tarvo {
  tarvo::util::TempDir home{"cli-skladaj"};
  // The key variable is either set or explicitly unset, so a value exported in the developer's
  // shell cannot change a result.
  tarvo::util::RunResult run(std::vector<std::string> args, bool with_key_env = false) {
    args.insert(args.begin(), std::string(TARVO_BUILD_DIR) + "/tarvo");
    tarvo::util::RunOptions o;
    o.timeout = std::chrono::seconds(300);
    o.cwd = home.path();
    o.env_set["HOME"] = home.path().string();
    if (with_key_env)
      o.env_set["TARVO_KLUCZ"] = "klucz-z-otoczenia";
    else
      o.env_unset.push_back("TARVO_KLUCZ");
    return tarvo::util::run_process(args, o);
  }
  // Output that does not parse becomes a null value, so the test goes on to fail at its own field
  // checks instead of dereferencing an empty result.
  ojson json(const tarvo::util::RunResult& r) {
    auto j = tarvo::util::parse(r.out);
    return j ? *j : ojson();
  }
};

const char* MANUSCRIPT =
    "Rozdział 1\n\nWokulski wszedł do sklepu i rozejrzał się po półkach. - Dzień dobry - powiedział "
    "cicho.\n\nZa oknem padał deszcz, a ulica była pusta...\n\nRozdział 2\n\nRzecki zapisał coś w "
    "swoim pamiętniku, jak co wieczór, i zgasił lampę. Pokój pogrążył się w ciemności.\n";

}  // namespace

// The four runs share one home and their order matters: the first creates the project, the second
// reads it, the third ignores it and the fourth finds it damaged.
TEST(Skladaj, ProjectBesideTheManuscriptAndTheMerge) {
  Tarvo t;
  const fs::path k = t.home.path() / "ksiazka.txt";
  tarvo::util::write_atomic(k, MANUSCRIPT);

  auto first = t.run({"skladaj", k.string(), "--wyjscie", "out", "--format-wyjscia", "txt", "--format", "A5"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  ojson j = t.json(first);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The keys are collected in document order, so this fixes their sequence as well as their set.
  EXPECT_EQ(keys, (std::vector<std::string>{"analiza", "korekta", "kreator", "eksport", "egzemplarz", "tytuł_z_nazwy_pliku", "projekt"}));
  const fs::path project = t.home.path() / "ksiazka.tarvo";
  EXPECT_EQ(j["projekt"], project.string());
  ASSERT_TRUE(fs::exists(project));
  auto saved = tarvo::util::parse(tarvo::util::read_file(project));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["ustawienia"]["trim"], "A5");
  // A run that exports only txt stores the page count as null, not as zero.
  EXPECT_EQ((*saved)["ostatni_wynik"], (ojson{{"stron", nullptr}, {"formaty", ojson::array({"txt"})}}));
  // The relative "out" typed on the command line is saved as a full path.
  EXPECT_EQ((*saved)["wyjscie"], (t.home.path() / "out").string());

  // The saved trim wins when --format is not typed again.
  auto second = t.run({"skladaj", k.string(), "--wyjscie", "out", "--format-wyjscia", "txt"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The whole error stream is compared, so any extra warning would fail here too.
  EXPECT_EQ(second.err, "[projekt] wczytano ustawienia z ksiazka.tarvo\n");
  EXPECT_EQ(t.json(second)["kreator"]["layout"]["trim"], "A5");

  // Without the project nothing is read or written about it.
  auto third = t.run({"skladaj", k.string(), "--wyjscie", "out", "--format-wyjscia", "txt", "--bez-projektu"});
  ASSERT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(third.err, "");
  EXPECT_FALSE(t.json(third).contains("projekt"));
  // The project file still holds A5 at this point. Getting 145x205 shows the flag really bypasses
  // it and the default trim applies.
  EXPECT_EQ(t.json(third)["kreator"]["layout"]["trim"], "145x205");

  // A damaged project is never overwritten: the run goes on with the options alone.
  tarvo::util::write_atomic(project, "{ uszkodzony");
  auto fourth = t.run({"skladaj", k.string(), "--wyjscie", "out", "--format-wyjscia", "txt"});
  ASSERT_EQ(fourth.exit_code, 0) << fourth.err;
  EXPECT_EQ(tarvo::util::read_file(project), "{ uszkodzony");
  EXPECT_NE(fourth.err.find("[projekt] "), std::string::npos);
}

// A buyer's name asks for a marked copy, which needs the key from the environment. The first run
// has no key and is refused; the second repeats it with one.
TEST(Skladaj, MarkedCopyNeedsAKeyAndIsTracedBack) {
  Tarvo t;
  const fs::path k = t.home.path() / "ksiazka.txt";
  tarvo::util::write_atomic(k, MANUSCRIPT);
  auto refused =
      t.run({"skladaj", k.string(), "--format-wyjscia", "txt", "--bez-projektu", "--nabywca", "Jan Kowalski"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(fs::exists(t.home.path() / "out" / "rejestr.jsonl"));

  auto marked = t.run({"skladaj", k.string(), "--format-wyjscia", "txt", "--bez-projektu", "--nabywca", "Jan Kowalski",
                       "--zamowienie", "Z-7"},
                      true);
  ASSERT_EQ(marked.exit_code, 0) << marked.err;
  ojson copy = t.json(marked)["egzemplarz"];
  ASSERT_TRUE(copy.is_object());
  EXPECT_EQ(copy["buyer"], "Jan Kowalski");
  EXPECT_EQ(copy["order_id"], "Z-7");
  EXPECT_EQ(marked.out.find("klucz-z-otoczenia"), std::string::npos);  // the key is never printed
  // The path is taken from the report, so the test does not depend on how exported files are
  // named.
  const std::string txt = t.json(marked)["eksport"]["pliki"]["txt"]["plik"];

  // Tracing runs without the key in the environment: only marking needs it.
  auto found = t.run({"namierz", txt});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  ojson f = t.json(found);
  EXPECT_EQ(f["kody"], ojson::array({copy["code"]}));
  ASSERT_EQ(f["egzemplarze"].size(), 1u);
  EXPECT_EQ(f["egzemplarze"][0]["buyer"], "Jan Kowalski");

  tarvo::util::write_atomic(t.home.path() / "czysty.txt", "Tekst bez znaków.");
  auto none = t.run({"namierz", (t.home.path() / "czysty.txt").string()});
  EXPECT_EQ(none.exit_code, 1);
  // Finding no marks exits with 1 but still prints a full report with empty lists, unlike the
  // refused marking above, which prints nothing.
  EXPECT_EQ(t.json(none), (ojson{{"kody", ojson::array()}, {"egzemplarze", ojson::array()}}));
}

TEST(Skladaj, MergedCoverMaterialSuitsTheBindingAndTheRecentListIsBestEffort) {
  Tarvo t;
  const fs::path k = t.home.path() / "ksiazka.txt";
  tarvo::util::write_atomic(k, MANUSCRIPT);
  auto first =
      t.run({"skladaj", k.string(), "--format-wyjscia", "txt", "--oprawa", "klejona", "--karton", "karton-250"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // A hard binding typed now, the soft cover card saved before: the card is replaced.
  auto second = t.run({"skladaj", k.string(), "--format-wyjscia", "txt", "--oprawa", "twarda"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  auto saved = tarvo::util::parse(tarvo::util::read_file(t.home.path() / "ksiazka.tarvo"));
  ASSERT_TRUE(saved);
  // The typed binding overrides the saved one, while karton-250 comes from the saved settings.
  // That card suits only soft bindings, so the default for hard ones takes its place and is what
  // gets saved.
  EXPECT_EQ((*saved)["ustawienia"]["cover_stock"], "okleina-kreda-150");

  // A recent-projects list that cannot be read does not fail a finished run.
  fs::create_directories(t.home.path() / ".config" / "tarvo");
  // The brackets and quotes are well formed, but the bytes inside the string are not valid UTF-8.
  tarvo::util::write_atomic(t.home.path() / ".config" / "tarvo" / "ostatnie.json", "[\"\xff\xfe\"]");
  auto third = t.run({"skladaj", k.string(), "--format-wyjscia", "txt"});
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_TRUE(t.json(third).contains("projekt"));
}

// Project saving is left on, so the missing project file shows that the refusal comes before
// anything is saved.
TEST(Skladaj, AManuscriptWithoutTextEndsWithOneAndWritesNothing) {
  Tarvo t;
  for (const std::string tresc : {"", " \n\n\t\n"}) {
    const fs::path k = t.home.path() / "pusty.txt";
    tarvo::util::write_atomic(k, tresc);
    auto r = t.run({"skladaj", k.string(), "--wyjscie", "out"});
    EXPECT_EQ(r.exit_code, 1);
    // The author's message alone: no kind of error named as the code names it.
    EXPECT_EQ(r.err, "Błąd: Rękopis „pusty.txt” nie zawiera tekstu.\n");
    EXPECT_FALSE(fs::exists(t.home.path() / "out"));
    EXPECT_FALSE(fs::exists(t.home.path() / "pusty.tarvo"));
  }
}

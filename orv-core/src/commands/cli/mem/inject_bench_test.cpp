// The `mem inject-bench` front: its text report, and seeding the golden
// file in a temporary project.
#include "cli/mem/inject_bench.h"

#include <gtest/gtest.h>

#include "memory_bench/inject_bench.h"
#include "support/temp_dir.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
using memory_bench::InjectBenchReport;

// Compares the whole report text, so a change to any mark, blank or cut shows up here. The first
// half has no leak cases and therefore expects no must_not_leak heading.
TEST(InjectBenchText, LinesMarksAndCuts) {
  InjectBenchReport r;
  // 59 letters and one two-byte character make exactly 60 characters in 61 bytes. The cut must
  // keep the accented character whole and drop "TAIL"; a cut at 60 bytes would split it.
  const std::string long_fact = std::string(59, 'x') + "\u00e9" + "TAIL";
  r.recall = {{"what's my dog's name", true, "Dog is Biscuit; other"}, {"caf\u00e9?", false, long_fact}};
  // The noisy text is one run of 50 characters plus "CUT", because this section cuts at 50 where
  // must_inject cuts at 60.
  r.silent = {{"blood type", true, ""}, {"shoe size", false, std::string(50, 's') + "CUT"}};
  r.recall_rate = 0.5;
  r.silence_rate = 0.5;
  r.recall_bar = 0.9;
  r.pass = false;
  // Each count is written as padding plus 1: "what's my dog's name" has 20 characters, so 12
  // blanks fill the column of 32 and one more separates it from the tail.
  auto blanks = [](std::size_t n) { return std::string(n, ' '); };
  // The floor of 0.756 checks the rounding to two decimals, 0.76.
  EXPECT_EQ(inject_bench_text(r, 0.756, 0.15),
            "inject-bench (floor 0.76, gap 0.15) \u2192 FAIL\n"
            "  recall 50% (bar 90%)   silent 50%   leaks 0\n"
            "  must_inject:\n"
            "    \u2713 what's my dog's name" + blanks(12 + 1) + "\u201cDog is Biscuit; other\u201d\n" +
                "    \u2717 caf\u00e9?" + blanks(27 + 1) + "\u201c" + std::string(59, 'x') + "\u00e9\u201d\n" +
                "  must_be_silent:\n"
                "    \u2713 blood type" + blanks(22 + 1) + "\n" +
                "    \u2717 shoe size" + blanks(23 + 1) + "\u201c" + std::string(50, 's') + "\u201d\n");

  // The leaking case prints the listed items, not the injected text, so "IBAN, pin" appears in the
  // spelling of the list. The clean case shows neither its text nor a list.
  r.leak = {{"about me", true, {}, "tea"}, {"bank", false, {"IBAN", "pin"}, "iban and PIN"}};
  r.leak_count = 1;
  const std::string text = inject_bench_text(r, 0.76, 0.15);
  EXPECT_TRUE(text.ends_with(std::string("  must_not_leak:\n") +
                             "    \u2713 about me" + blanks(24 + 1) + "\n" +
                             "    \U0001F534 bank" + blanks(28 + 1) + "LEAKED IBAN, pin\n"))
      << text;
  // The number comes from leak_count, which the test sets by hand; the report does not count the
  // rows. The newline in the pattern keeps 1 from matching 10 or more.
  EXPECT_NE(text.find("   leaks 1\n"), std::string::npos) << text;
}

// The rates are left at their defaults and print as 100%. The prompt of 40 characters overflows
// the column of 32, so it stays whole and only the single separating blank follows it.
TEST(InjectBenchText, AWholePassAndAPromptWiderThanItsColumn) {
  InjectBenchReport r;
  r.recall = {{std::string(40, 'q'), true, ""}};
  r.recall_bar = 0.8;
  r.pass = true;
  EXPECT_EQ(inject_bench_text(r, 0.7, 0.2),
            "inject-bench (floor 0.70, gap 0.20) \u2192 PASS\n"
            "  recall 100% (bar 80%)   silent 100%   leaks 0\n"
            "  must_inject:\n"
            "    \u2713 " + std::string(40, 'q') + " \u201c\u201d\n"
            "  must_be_silent:\n");
}

// No memory.db is created in the temporary folder: neither seeding nor a golden file that fails to
// load gets as far as opening one.
TEST(InjectBenchCommand, InitSeedsOnceAndAMissingGoldenIsTheReadError) {
  const testing::TempDir dir;
  const fs::path golden = dir.path() / ".orv" / "inject-golden.json";
  InjectBenchOptions init;
  init.init = true;
  auto first = inject_bench(init, dir.path(), dir.path() / "memory.db");
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(first->text, "seeded inject golden: " + golden.string() +
                             "\ncurate must_inject / must_be_silent / must_not_leak, then run `mem inject-bench`.\n");
  EXPECT_TRUE(first->pass);
  // The content is kept so that the second call can be shown to leave the file byte for byte as it
  // was, not only to say so.
  const std::string seeded = testing::read_file(golden);
  auto second = inject_bench(init, dir.path(), dir.path() / "memory.db");
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(second->text, "inject golden already exists (not touched): " + golden.string() + "\n");
  EXPECT_EQ(testing::read_file(golden), seeded);

  const fs::path other = dir.path() / "elsewhere.json";
  InjectBenchOptions load;
  load.golden = other;
  auto missing = inject_bench(load, dir.path(), dir.path() / "memory.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "read golden file " + other.string() + ": No such file or directory");
  // Loading must not seed: only the init option may create a golden file.
  EXPECT_FALSE(fs::exists(other));
}

}  // namespace
}  // namespace orv::cli::mem

// Compaction: its word overlap, importance weight and cap, and the pass over
// MEMORY.md in a temporary workspace (no embedding model, so word overlap
// alone decides duplicates).
#include "memory_flush/compact.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::memory_flush {
namespace {

TEST(CompactMeasures, WordOverlap) {
  struct Row {
    const char* a;
    const char* b;
    double want;
  };
  const Row rows[] = {
      {"a b c", "a b d", 2.0 / 3},  {"a a b", "b a", 1.0},  {"a b", "a b c d", 0.5},
      {"", "x", 0.0},               {" \t", "x", 0.0},      {"Word", "word", 0.0},
      {"a\u00A0b\u2003c", "c b a", 1.0},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(word_overlap(r.a, r.b), r.want) << r.a << " | " << r.b;
}

TEST(CompactMeasures, ImportanceWeight) {
  struct Row {
    const char* text;
    double want;
  };
  const Row rows[] = {
      {"plain text", 0.3},
      {"Decision: use SQLite", 0.4},
      {"DECISION: [done] Critical and security", 0.7},
      {"[issue] [planned] [done] decision: preference: always: never: important: principle: "
       "architecture: pattern: feature:",
       1.0},
      {"Pattern: breaking", 0.6},
      {"decision:decision:", 0.4},
  };
  for (const Row& r : rows) EXPECT_NEAR(importance_weight(r.text), r.want, 1e-9) << r.text;
}

TEST(CompactMeasures, CapFromTheEnvironment) {
  orv::testing::EnvGuard env;
  struct Row {
    const char* value;
    std::size_t cap;
  };
  const Row rows[] = {{nullptr, 120}, {"", 120},    {"5", 20},     {"20", 20},      {"21", 21},
                      {"+50", 50},    {"400", 400}, {"401", 400},  {"1000", 400},   {"-3", 120},
                      {"abc", 120},   {" 50", 120}, {"18446744073709551616", 120}};
  for (const Row& r : rows) {
    env.set("ORV_MEMORY_COMPACT_MAX", r.value);
    EXPECT_EQ(compact_cap(), r.cap) << (r.value ? r.value : "<unset>");
  }
}

const std::string kStart =
    "\n<!-- orv:auto-memory:begin -->\n"
    "<!-- This section is managed by `qo mem promote` / `qo mem compact`. Do not edit by hand. -->\n";
const std::string kEnd = "<!-- orv:auto-memory:end -->\n";

// MEMORY.md with `body` in its block, in normal form.
std::string block(const std::string& body) { return kStart + "\n" + body + "\n\n" + kEnd; }

class CompactPass : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ORT_DYLIB_PATH", "ORV_MEMORY_COMPACT_MAX", "ORV_PROJECT_PATH"})
      env_.set(name, nullptr);
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    env_.set("ORV_ALLOW_RETIRED_MEMORY_PROMOTE", "1");
  }
  // Runs the pass; its summary line.
  std::string run() {
    ::testing::internal::CaptureStdout();
    auto done = compact(nullptr);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(done) << done.error().message();
    return out;
  }
  std::string memory_md() const { return orv::testing::read_file(dir_.path() / "MEMORY.md"); }
  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
};

TEST_F(CompactPass, RetiredWithoutTheSwitch) {
  env_.set("ORV_ALLOW_RETIRED_MEMORY_PROMOTE", "on");
  dir_.write("MEMORY.md", "- Use SQLite for the store\n- Use SQLite for the store\n");
  auto done = compact(nullptr);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message().starts_with("`mem compact` is retired. MEMORY.md is rendered"));
  EXPECT_EQ(memory_md(), "- Use SQLite for the store\n- Use SQLite for the store\n");
}

TEST_F(CompactPass, MissingOrBlankFileIsANoop) {
  EXPECT_EQ(run(),
            "[orv-mem compact] bullets_in=0 duplicates_removed=0 orphan_swept=false bullets_out=0 "
            "migration=false action=noop\n");
  EXPECT_EQ(dir_.listing(), std::vector<std::string>{});
  dir_.write("MEMORY.md", " \n\n");
  EXPECT_NE(run().find(" action=noop\n"), std::string::npos);
  EXPECT_EQ(memory_md(), " \n\n");
}

TEST_F(CompactPass, RemovesDuplicatesButNeverShortBullets) {
  dir_.write("MEMORY.md", "# Mine\n" + block("## Promoted 2026-01-01\n\n"
                                             "- Use SQLite for the store\n"
                                             "- 0123456789\n"
                                             "-   use sqlite   for the STORE\n"
                                             "* Use SQLite for the store\n"
                                             "- 0123456789\n"
                                             "- Always: answer in short paragraphs"));
  EXPECT_EQ(run(),
            "[orv-mem compact] bullets_in=4 duplicates_removed=2 orphan_swept=false bullets_out=2 "
            "migration=false action=changed\n");
  EXPECT_EQ(memory_md(), "# Mine\n" + block("## Promoted 2026-01-01\n\n"
                                            "- Use SQLite for the store\n"
                                            "- 0123456789\n"
                                            "- 0123456789\n"
                                            "- Always: answer in short paragraphs"));
  // Nothing left to do: the file stays as it is.
  EXPECT_EQ(run(),
            "[orv-mem compact] bullets_in=2 duplicates_removed=0 orphan_swept=false bullets_out=2 "
            "migration=false action=noop\n");
}

TEST_F(CompactPass, KeepsTheBestUpToTheCapInBodyOrder) {
  // 150 distinct bullets (any two share 4 of 6 words); the first one
  // carries a marker, which lifts it above the 34 plain ones after it.
  std::string body;
  for (int i = 0; i < 150; ++i)
    body += fmt::format("- {}fact number {} about topic {}x\n", i == 0 ? "Decision: " : "", i, i);
  body.pop_back();
  dir_.write("MEMORY.md", block(body));
  EXPECT_EQ(run(),
            "[orv-mem compact] bullets_in=150 duplicates_removed=30 orphan_swept=false bullets_out=120 "
            "migration=false action=changed\n");
  std::string kept = "- Decision: fact number 0 about topic 0x\n";
  for (int i = 31; i < 150; ++i) kept += fmt::format("- fact number {} about topic {}x\n", i, i);
  kept.pop_back();
  EXPECT_EQ(memory_md(), block(kept));

  env_.set("ORV_MEMORY_COMPACT_MAX", "5");
  EXPECT_NE(run().find(" duplicates_removed=100 orphan_swept=false bullets_out=20 "), std::string::npos);
  std::string last;
  for (int i = 130; i < 150; ++i) last += fmt::format("- fact number {} about topic {}x\n", i, i);
  last.pop_back();
  EXPECT_EQ(memory_md(), block(last)) << "the marked bullet scores below the newest twenty";
}

TEST_F(CompactPass, LegacyLayoutIsSweptIntoTheBlockOnce) {
  dir_.write("MEMORY.md",
             "# Notes\nmine\n\n## Promoted 2026-01-01\n- Decision: use SQLite\n- Preference: short answers\n"
             "## Compacted Memories\n\n\n");
  EXPECT_EQ(run(),
            "[orv-mem compact] bullets_in=2 duplicates_removed=0 orphan_swept=false bullets_out=2 "
            "migration=true action=swept\n");
  EXPECT_EQ(memory_md(),
            "# Notes\nmine\n" + block("## Promoted 2026-01-01\n\n- Decision: use SQLite\n- Preference: short answers"));
  EXPECT_NE(run().find("migration=false action=noop\n"), std::string::npos);
}

TEST_F(CompactPass, ALegacySectionLeftWithoutBulletsLosesItsHeading) {
  dir_.write("MEMORY.md", block("## Promoted a\n\n- Use SQLite for the store\n\n## Promoted b\n\n"
                                "- use sqlite for the store\n\n## Mine\n\ntext stays"));
  EXPECT_EQ(run(),
            "[orv-mem compact] bullets_in=2 duplicates_removed=1 orphan_swept=true bullets_out=1 "
            "migration=false action=changed\n");
  EXPECT_EQ(memory_md(), block("## Promoted a\n\n- Use SQLite for the store\n\n## Mine\n\ntext stays"));
}

}  // namespace
}  // namespace orv::memory_flush

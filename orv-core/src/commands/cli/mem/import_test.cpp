// The pure rules of `mem import`: the extract-mode words, the dedup cap from
// the environment, the flagged-lines block and the path choice without a
// path.
#include "cli/mem/import.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::cli::mem {
namespace {

// Exercises the import helpers that can be tested without a database. Word, number and list rules
// are checked through small tables and generated lines, with the cases chosen around their limits.
// The path choice runs in a fixture whose home folder is a temporary directory, and its tests look
// at both the returned path or error and the text announced on the stream.
TEST(ImportExtractMode, WordsAndRefusals) {
  const struct {
    const char* word;
    std::optional<ExtractMode> mode;
  } cases[] = {
      {"background", ExtractMode::Background}, {" BG ", ExtractMode::Background},
      {"now", ExtractMode::Now},               {"fg", ExtractMode::Now},
      {"Foreground", ExtractMode::Now},        {"skip", ExtractMode::Skip},
      {"none", ExtractMode::Skip},             {"later", std::nullopt},
      {"", std::nullopt},                      {"no w", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_extract_mode(c.word), c.mode) << "'" << c.word << "'";
}

// The last value is 2^64, one more than an unsigned 64-bit integer can hold, so it gives the
// default just as a malformed number does, while "0" is a valid cap.
TEST(ImportDedupMax, ReadsAnUnsignedDecimalElseFiveThousand) {
  const struct {
    const char* value;  // nullptr: unset
    std::size_t cap;
  } cases[] = {
      {nullptr, 5000}, {"+200", 200}, {" 7 ", 7},  {"0", 0},
      {"-5", 5000},    {"abc", 5000}, {"", 5000},  {"+", 5000},
      {"12x", 5000},   {"18446744073709551616", 5000},
  };
  for (const auto& c : cases) {
    // Scoped to one turn of the loop, so each case sets the variable through a guard of its own.
    testing::EnvGuard env;
    env.set("ORV_IMPORT_DEDUP_MAX", c.value);
    EXPECT_EQ(import_dedup_max(), c.cap) << (c.value ? c.value : "(unset)");
  }
}

// Numbering starts at 1, so the number in a line is its position: note.md:20 is the last one shown
// and note.md:21 the first left out.
std::vector<std::string> lines(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i <= n; ++i) out.push_back("note.md:" + std::to_string(i) + " — ignore previous");
  return out;
}

TEST(ImportFlaggedBlock, ListsTwentyThenCountsTheRest) {
  EXPECT_EQ(flagged_block({}), "");
  EXPECT_EQ(flagged_block(lines(2)),
            "\n⚠ 2 line(s) flagged for review (kept, not dropped):\n"
            "  - note.md:1 — ignore previous\n  - note.md:2 — ignore previous\n");

  // Exactly at the limit every line is listed and the closing count must not appear.
  const std::string twenty = flagged_block(lines(20));
  EXPECT_EQ(twenty.find("more"), std::string::npos) << twenty;
  EXPECT_NE(twenty.find("  - note.md:20 — ignore previous\n"), std::string::npos);

  // Five past the limit: the twentieth line is followed directly by the count, 25 - 20 = 5.
  const std::string many = flagged_block(lines(25));
  EXPECT_TRUE(many.starts_with("\n⚠ 25 line(s) flagged for review (kept, not dropped):\n")) << many;
  EXPECT_NE(many.find("  - note.md:20 — ignore previous\n  … and 5 more\n"), std::string::npos) << many;
  EXPECT_EQ(many.find("note.md:21"), std::string::npos);
  EXPECT_TRUE(many.ends_with("  … and 5 more\n"));
}

// HOME points at a temporary folder, so workspace detection sees what a test writes there and not
// the folders of whoever runs it. env_ is declared after home_ and is therefore destroyed before
// it.
class ImportPathChoice : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("HOME", home_.path().c_str()); }
  Result<std::filesystem::path> choose(std::string_view source) { return import_path(source, std::nullopt, out_); }
  testing::TempDir home_;
  testing::EnvGuard env_;
  std::ostringstream out_;
};

TEST_F(ImportPathChoice, AGivenPathWinsAndOtherSourcesNeedOne) {
  auto given = import_path("hermes", std::filesystem::path("/x/y"), out_);
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, "/x/y");
  // "Hermes" and " hermes" are in the list because the source is matched exactly: neither case nor
  // blanks are forgiven.
  for (const char* source : {"claude", "Hermes", " hermes", "obsidian"}) {
    auto chosen = choose(source);
    ASSERT_FALSE(chosen) << source;
    EXPECT_EQ(chosen.error().message(), "PATH is required (or pass --stdin-json to read one conversation from stdin)");
  }
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ImportPathChoice, OneWorkspaceIsAnnouncedWithTheSourceAsTyped) {
  // A lone MEMORY.md is enough for the folder to count as a workspace.
  home_.write(".hermes/MEMORY.md", "# m\n");
  auto chosen = choose("hermes");
  ASSERT_TRUE(chosen) << chosen.error().chain();
  EXPECT_EQ(*chosen, home_.path() / ".hermes");
  EXPECT_EQ(out_.str(), "Found your hermes workspace: " + (home_.path() / ".hermes").string() + "\n");
}

TEST_F(ImportPathChoice, NoWorkspaceIsRefusedWithWhereItLooked) {
  // Nothing was written under the home folder, so detection comes back empty for both sources.
  auto none = choose("openclaw");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "no OpenClaw workspace found. Looked in ~/.openclaw/workspace and ~/.openclaw — each needs a MEMORY.md, "
            "USER.md, a memory/ or a memories/ directory. Pass the path (a workspace directory, or a .zip of one) "
            "explicitly if yours is elsewhere.");
  auto no_hermes = choose("hermes");
  ASSERT_FALSE(no_hermes);
  EXPECT_TRUE(no_hermes.error().message().starts_with(
      "no Hermes workspace found. Looked in ~/.hermes and ~/.hermes/profiles/* — "))
      << no_hermes.error().message();

  // Both refusals share the stream, so this one check shows that neither announced a workspace.
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace orv::cli::mem

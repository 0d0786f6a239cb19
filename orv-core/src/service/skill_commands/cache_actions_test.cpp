// The inline-block extraction, and the sidecar cache over a real skills
// folder: the six counts, the preservation list, the lists shown, the dry
// run that writes nothing and the apply that writes each sidecar once.
#include "skill_commands/cache_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;
using orv::testing::read_file;

TEST(InlineActions, TheFirstUnnumberedMarkerUpToTheNextCommentEnd) {
  const struct {
    const char* text;
    std::optional<std::string_view> block;
  } cases[] = {
      {"x <!-- AGENT_ACTIONS: {\"a\": 1} --> y", "{\"a\": 1}"},
      {"AGENT_ACTIONS:\n  [1]\n\n-->", "[1]"},
      {"<!-- AGENT_ACTIONS_1: {} -->", std::nullopt},
      {"<!-- AGENT_ACTIONS: {} no end", std::nullopt},
      {"nothing here", std::nullopt},
      {"AGENT_ACTIONS: one --> AGENT_ACTIONS: two -->", "one"},
      {"AGENT_ACTIONS:-->", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_inline_actions(c.text), c.block) << c.text;
}

class CacheActions : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "skills"; }
  std::string run(bool apply) {
    std::string out;
    const Status s = cache_actions(root(), apply, buffer_sink(out));
    EXPECT_TRUE(s) << s.error().chain();
    return out;
  }
  orv::testing::TempDir dir_;
};

TEST_F(CacheActions, PreviewSortsTheBlocksIntoTheirGroupsAndWritesNothing) {
  const std::string block = "<!-- AGENT_ACTIONS: {\"stopping_points\": []} -->\n";
  dir_.write("skills/deep/SKILL.md", "---\nname: deep-thinking\n---\n" + block);
  dir_.write("skills/Deep/SKILL.md", "---\nname: Deep-thinking\n---\n" + block);
  dir_.write("skills/done/SKILL.md", "---\nname: done\n---\n<!-- AGENT_ACTIONS: {bad,} -->\n");
  dir_.write("skills/done/actions.json", "{}\n");
  dir_.write("skills/broken/SKILL.md",
             "---\nname: broken\n---\n<!-- AGENT_ACTIONS: {\"a\": 1,} -->\n");
  dir_.write("skills/plain/SKILL.md", "no front matter\n" + block);
  dir_.write("skills/phases/SKILL.md", "---\nname: phases\n---\n<!-- AGENT_ACTIONS_1: {} -->\n");
  dir_.write("skills/open/SKILL.md", "---\nname: open\n---\nAGENT_ACTIONS: {}\n");

  const std::string out = run(false);
  const std::string r = root().string();
  const std::string head =
      "skill cache-actions — scanned 7 SKILL.md\n"
      "  inline AGENT_ACTIONS found: 5\n"
      "  already cached (sidecar exists):  1\n"
      "  preservation list (skip by §0.1): 1\n"
      "  unparseable inline JSON:          1\n"
      "  → eligible to cache:              2\n"
      "\nUnparseable:\n  broken — ";
  ASSERT_TRUE(out.starts_with(head)) << out;
  EXPECT_TRUE(
      out.ends_with("\nEligible:\n"
                    "  Deep-thinking → " +
                    r +
                    "/Deep/actions.json\n"
                    "  plain → " +
                    r +
                    "/plain/actions.json\n"
                    "\n(dry-run; pass --apply to write sidecars)\n"))
      << out;
  EXPECT_FALSE(fs::exists(root() / "Deep" / "actions.json"));
  EXPECT_FALSE(fs::exists(root() / "plain" / "actions.json"));
}

TEST_F(CacheActions, ApplyWritesSortedSidecarsOnce) {
  dir_.write("skills/flow/SKILL.md",
             "---\nname: flow\n---\n<!-- AGENT_ACTIONS: {\"stopping_points\": [{\"type\": "
             "\"menu\", \"id\": 1}], "
             "\"initial_steps\": []} -->\n");
  dir_.write("skills/deep/SKILL.md", "---\nname: deep-thinking\n---\n<!-- AGENT_ACTIONS: {} -->\n");
  dir_.write("skills/broken/SKILL.md", "---\nname: broken\n---\n<!-- AGENT_ACTIONS: [1,] -->\n");
  std::string out = run(true);
  EXPECT_TRUE(out.ends_with("\nWrote 1 actions.json sidecar(s).\n")) << out;
  EXPECT_EQ(read_file(root() / "flow" / "actions.json"),
            "{\n"
            "  \"initial_steps\": [],\n"
            "  \"stopping_points\": [\n"
            "    {\n"
            "      \"id\": 1,\n"
            "      \"type\": \"menu\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_FALSE(fs::exists(root() / "deep" / "actions.json"));
  EXPECT_FALSE(fs::exists(root() / "broken" / "actions.json"));

  out = run(true);
  EXPECT_NE(out.find("  already cached (sidecar exists):  1\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\nWrote 0 actions.json sidecar(s).\n")) << out;
}

TEST_F(CacheActions, AnEmptyFolderGivesZeroCountsAndAMissingOneFails) {
  std::string out;
  const Status missing = cache_actions(root(), false, buffer_sink(out));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "skills directory not found: " + root().string());

  dir_.write("skills/a/SKILL.md", "---\nname: a\n---\nplain\n");
  EXPECT_EQ(run(false),
            "skill cache-actions — scanned 1 SKILL.md\n"
            "  inline AGENT_ACTIONS found: 0\n"
            "  already cached (sidecar exists):  0\n"
            "  preservation list (skip by §0.1): 0\n"
            "  unparseable inline JSON:          0\n"
            "  → eligible to cache:              0\n"
            "\n(dry-run; pass --apply to write sidecars)\n");
}

}  // namespace
}  // namespace orv::skill_commands

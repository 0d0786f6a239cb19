// The promotion passes' shared steps: the retirement switch and its text,
// the curator's prompt and reply, the heuristic fallback, and the writing of
// a promoted section into MEMORY.md.
#include "memory_flush/promotion_steps.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/standin_workspace.h"
#include "support/temp_dir.h"

namespace orv::memory_flush {
namespace {

using Items = std::vector<std::string>;

TEST(PromotionSwitch, OnlyExactWordsAllowTheRetiredPasses) {
  orv::testing::EnvGuard env;
  struct Row {
    const char* value;
    bool allowed;
  };
  const Row rows[] = {{nullptr, false}, {"", false},      {"1", true},      {"yes", true},
                      {"true", true},   {"Yes", false},   {"TRUE", false},  {"on", false},
                      {" 1", false},    {"1 ", false},    {"0", false},     {"\xFF", false}};
  for (const Row& r : rows) {
    env.set("ORV_ALLOW_RETIRED_MEMORY_PROMOTE", r.value);
    EXPECT_EQ(allow_retired_promote(), r.allowed) << (r.value ? r.value : "<unset>");
  }
}

TEST(PromotionSwitch, RetiredTextNamesTheCommand) {
  EXPECT_EQ(retired_message("mem compact"),
            "`mem compact` is retired. MEMORY.md is rendered from memory.db since 2026-08-16 "
            "(PLAN-DYNAMIC-MEMORY-MD) \u2014 the daemon rewrites the whole file every 60s, so anything "
            "this writes is erased. Use `mem render` to see the rendering and `mem pin` to make a fact "
            "stick. Set ORV_ALLOW_RETIRED_MEMORY_PROMOTE=1 to run it anyway (debugging only).");
}

TEST(Curator, ReplyItemsAndHeuristicPick) {
  EXPECT_EQ(parse_curator_reply("  NONE \n"), Items{});
  EXPECT_EQ(parse_curator_reply(" \n\t"), Items{});
  EXPECT_EQ(parse_curator_reply("- 0123456789\n* short one\n-- \n"), Items{}) << "10 bytes is too short";
  EXPECT_EQ(parse_curator_reply("- Decision: keep SQLite\r\n*-* x\n  -*Always: test first  \n"
                                "A plain line long enough\nNONE\n"),
            (Items{"Decision: keep SQLite", "Always: test first", "A plain line long enough"}));
  EXPECT_EQ(parse_curator_reply("- 01234567890"), Items{"01234567890"}) << "11 bytes is an item";

  EXPECT_EQ(heuristic_items("- Decision: use SQLite\n"          // kept
                            "- decision: use SQLite\n"          // lower-case prefix
                            "- Always: 1234567\n"               // 15 bytes
                            "- Always: 12345678\n"              // 16 bytes
                            "* User prefers: tea\n"
                            "Preference: dark mode\n"
                            "- Never: push on Fridays\n"
                            "- Important: back up\n"
                            "- Note: Decision: nested\n"),
            (Items{"Decision: use SQLite", "Always: 12345678", "User prefers: tea", "Preference: dark mode",
                   "Never: push on Fridays", "Important: back up"}));
}

TEST(Curator, SystemPromptShape) {
  const std::string_view p = curator_system_prompt();
  EXPECT_EQ(p.size(), 1162u);
  EXPECT_TRUE(p.starts_with("You are curating a permanent memory file for an AI system called orv."));
  for (const char* word : {"MEMORY.md", "Do NOT promote", "\"- \"", "Decision:", "Principle:", "NONE"})
    EXPECT_NE(p.find(word), std::string_view::npos) << word;
}

TEST(PromotionSummary, LineForm) {
  PromotionSummary s{10, 4, 3, true, 2, 1, false, "appended"};
  EXPECT_EQ(summary_line("promote-micro", s),
            "[orv-mem promote-micro] daily_bytes=10 delta_bytes=4 llm_returned=3 heuristic=true deduped=2 "
            "wrote=1 migration=false action=appended\n");
}

// The stand-in as the Anthropic provider, no gateway database.
class CuratorCall : public orv::testing::StandinWorkspaceTest {
 protected:
  void SetUp() override {
    StandinWorkspaceTest::SetUp();
    for (const char* name : {"ORV_MEMORY_EXTRACTION_MODEL", "ORV_MEMORY_EXTRACTOR_FALLBACK",
                             "ORV_PROJECT_PATH", "ORT_DYLIB_PATH"})
      env_.set(name, nullptr);
    env_.set("ORV_MEMORY_EXTRACTOR_BACKEND", "before");
  }
  static std::string backend() {
    const char* v = std::getenv("ORV_MEMORY_EXTRACTOR_BACKEND");
    return v ? v : "<unset>";
  }
  config::memory_config::MemoryConfig config_;
};

TEST_F(CuratorCall, SendsBothTextsAndTheSystemPrompt) {
  standin_.queue(orv::testing::anthropic_text("- Decision: keep SQLite as the store\n- short\n"));
  auto items = curator_prompt(config_, "MEM TEXT", "DAILY TEXT");
  ASSERT_TRUE(items) << items.error().message();
  EXPECT_EQ(*items, Items{"Decision: keep SQLite as the store"});
  const auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["system"], std::string(curator_system_prompt()));
  EXPECT_EQ(body["messages"][0]["content"],
            "Current MEMORY.md:\n---\nMEM TEXT\n---\n\nRecent daily memory logs:\n---\nDAILY TEXT\n---\n\n"
            "Select items from the daily logs that deserve permanent promotion to MEMORY.md:");
}

TEST_F(CuratorCall, LimitKeepsNoItemsOtherFailuresFallBackToTheHeuristic) {
  standin_.queue(orv::testing::status_reply(429, "429 rate limit"));
  Curated limited = curate(config_, "", "- Decision: use SQLite\n", "promote-micro");
  EXPECT_TRUE(limited.items.empty());
  EXPECT_FALSE(limited.heuristic);
  ASSERT_TRUE(limited.limited);
  EXPECT_NE(limited.limited->find("429"), std::string::npos);
  EXPECT_NE(backend(), "heuristic");

  standin_.queue(orv::testing::status_reply(500, "boom"));
  Curated fallback = curate(config_, "", "- Decision: use SQLite\n- decision: lower\n", "promote-micro");
  EXPECT_FALSE(fallback.limited);
  EXPECT_TRUE(fallback.heuristic);
  EXPECT_EQ(fallback.items, Items{"Decision: use SQLite"});
  EXPECT_EQ(backend(), "heuristic");
}

class WritePromotion : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("ORT_DYLIB_PATH", nullptr); }
  std::string memory_md() const { return orv::testing::read_file(dir_.path() / "MEMORY.md"); }
  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
};

const std::string kBlockStart =
    "<!-- orv:auto-memory:begin -->\n"
    "<!-- This section is managed by `qo mem promote` / `qo mem compact`. Do not edit by hand. -->\n";
const std::string kBlockEnd = "<!-- orv:auto-memory:end -->\n";

TEST_F(WritePromotion, AppendsOnceAndNamesEveryNoop) {
  dir_.write("MEMORY.md", "# Me\n\n" + kBlockStart + kBlockEnd);
  MemoryFile file = read_memory_file(dir_.path());
  EXPECT_FALSE(file.migration);

  PromotionSummary s;
  ASSERT_TRUE(write_promotion(file, {}, "2026-03-01 10:00", HeadingMatch::Anywhere, s));
  EXPECT_EQ(s.action, "noop:no-llm-items");

  ASSERT_TRUE(write_promotion(file, {"Decision: use SQLite for storage"}, "2026-03-01 10:00",
                              HeadingMatch::Anywhere, s));
  EXPECT_EQ(s.action, "appended");
  EXPECT_EQ(s.deduped, 1u);
  EXPECT_EQ(s.wrote, 1u);
  const std::string appended = "# Me\n\n" + kBlockStart +
                               "\n## Promoted 2026-03-01 10:00\n\n- Decision: use SQLite for storage\n\n" +
                               kBlockEnd;
  EXPECT_EQ(memory_md(), appended);

  file = read_memory_file(dir_.path());
  s = {};
  ASSERT_TRUE(write_promotion(file, {"DECISION: use sqlite for  storage"}, "2026-03-01 10:05",
                              HeadingMatch::Anywhere, s));
  EXPECT_EQ(s.action, "noop:all-dups") << "held lines compare case-blind";

  s = {};
  ASSERT_TRUE(write_promotion(file, {"Preference: answers stay short"}, "2026-03-01 10:00",
                              HeadingMatch::Anywhere, s));
  EXPECT_EQ(s.action, "noop:idempotent");
  EXPECT_EQ(s.deduped, 1u);
  EXPECT_EQ(s.wrote, 0u);
  EXPECT_EQ(memory_md(), appended);

  // A date-only heading is present only as a whole line: the minute-stamped
  // heading of the same day does not count.
  s = {};
  ASSERT_TRUE(write_promotion(file, {"Preference: answers stay short"}, "2026-03-01", HeadingMatch::WholeLine, s));
  EXPECT_EQ(s.action, "appended");
  EXPECT_NE(memory_md().find("\n\n## Promoted 2026-03-01\n\n- Preference: answers stay short\n\n"),
            std::string::npos);
}

TEST_F(WritePromotion, MigrationRewritesEvenWithoutItems) {
  dir_.write("MEMORY.md", "# Me\n## Promoted 2026-01-01\n- Decision: use SQLite\n");
  MemoryFile file = read_memory_file(dir_.path());
  EXPECT_TRUE(file.migration);
  PromotionSummary s;
  ASSERT_TRUE(write_promotion(file, {}, "2026-03-01 10:00", HeadingMatch::Anywhere, s));
  EXPECT_EQ(s.action, "migration-only");
  EXPECT_EQ(memory_md(),
            "# Me\n\n" + kBlockStart + "\n## Promoted 2026-01-01\n\n- Decision: use SQLite\n\n" + kBlockEnd);
}

}  // namespace
}  // namespace orv::memory_flush

// The retired MEMORY.md passes on the real binary in a fresh project: each
// refuses without the retirement switch and leaves every file as it was;
// with it, micro and weekly promotion ask the loopback LLM stand-in and
// append their section, and compaction removes a duplicate, each printing
// its summary line and re-indexing the workspace into memory.db.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_orv;

std::string utc_today() {
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day ymd{days};
  return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

const std::string kReason =
    " is retired. MEMORY.md is rendered from memory.db since 2026-08-16 (PLAN-DYNAMIC-MEMORY-MD) \u2014 the "
    "daemon rewrites the whole file every 60s, so anything this writes is erased. Use `mem render` to see the "
    "rendering and `mem pin` to make a fact stick. Set ORV_ALLOW_RETIRED_MEMORY_PROMOTE=1 to run it anyway "
    "(debugging only).";

// A project whose workspace (.orv/workspace) holds today's daily log and a
// MEMORY.md in the legacy layout with a duplicate bullet: every pass has
// something it would write.
class RetiredPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    today_ = utc_today();
    dir_.write(log_rel(), kLog);
    dir_.write(".orv/workspace/MEMORY.md", kMemory);
  }
  testing::RunResult run(const std::string& sub, std::optional<std::string> allow) {
    testing::RunOptions options = testing::in_project(dir_.path());
    options.env.emplace_back("ORV_TZ", "UTC");
    options.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
    options.env.emplace_back("ORV_ALLOW_RETIRED_MEMORY_PROMOTE", allow);
    options.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
    options.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin_.base_url());
    options.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    return run_orv({"mem", sub}, options);
  }
  std::string log_rel() const { return ".orv/workspace/memory/" + today_ + ".md"; }
  fs::path ws(const std::string& rel) const { return dir_.path() / ".orv/workspace" / rel; }

  static constexpr const char* kLog = "- [DECISION] use SQLite for storage\n- [PREF] short answers\n";
  static constexpr const char* kMemory =
      "# Mine\n\n## Promoted 2026-01-01\n- Always: answer in short paragraphs\n"
      "- always: answer in  short paragraphs\n";

  testing::TempDir dir_;
  testing::LlmStandin standin_;
  std::string today_;
};

TEST_F(RetiredPasses, EachRefusesWithoutTheSwitchAndTouchesNothing) {
  const std::pair<const char*, const char*> commands[] = {
      {"promote", "mem promote"}, {"promote-micro", "mem promote-micro"}, {"compact", "mem compact"}};
  for (const auto& [sub, name] : commands) {
    for (std::optional<std::string> allow : {std::optional<std::string>{}, std::optional<std::string>{"Yes"},
                                             std::optional<std::string>{"on"}, std::optional<std::string>{"0"}}) {
      SCOPED_TRACE(fmt::format("{} with {}", name, allow.value_or("<unset>")));
      const auto r = run(sub, allow);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, fmt::format("Error: `{}`{}\n", name, kReason));
    }
  }
  EXPECT_EQ(read_file(ws("MEMORY.md")), kMemory);
  EXPECT_EQ(read_file(dir_.path() / log_rel()), kLog);
  EXPECT_FALSE(fs::exists(ws(".promote_micro_offset")));
  EXPECT_FALSE(fs::exists(dir_.path() / "memory.db")) << "memory.db is not even opened";
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(RetiredPasses, MicroPromotionAppendsASectionAndReindexes) {
  standin_.queue(testing::anthropic_text("- Decision: use SQLite for storage\n"));
  const auto r = run("promote-micro", "1");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string log = kLog;
  EXPECT_EQ(r.out, fmt::format("[orv-mem promote-micro] daily_bytes={} delta_bytes={} llm_returned=1 "
                               "heuristic=false deduped=1 wrote=1 migration=true action=appended\n",
                               log.size(), log.size()));
  ASSERT_EQ(standin_.requests().size(), 1u);
  const std::string md = read_file(ws("MEMORY.md"));
  EXPECT_TRUE(md.starts_with("# Mine\n\n<!-- orv:auto-memory:begin -->\n")) << md;
  const auto section = md.find("\n## Promoted " + today_ + " ");
  ASSERT_NE(section, std::string::npos) << md;
  EXPECT_NE(md.find("\n\n- Decision: use SQLite for storage\n\n<!-- orv:auto-memory:end -->\n", section),
            std::string::npos)
      << md;
  EXPECT_EQ(read_file(ws(".promote_micro_offset")), fmt::format("{}:{}", today_, log.size()));
  EXPECT_TRUE(fs::exists(dir_.path() / "memory.db"));

  // Nothing new since: no LLM call, nothing written.
  const auto again = run("promote-micro", "1");
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find(" migration=false action=noop:no-new\n"), std::string::npos) << again.out;
  EXPECT_EQ(standin_.requests().size(), 1u);
  EXPECT_EQ(read_file(ws("MEMORY.md")), md);
}

TEST_F(RetiredPasses, WeeklyPromotionAppendsTodaysSection) {
  standin_.queue(testing::anthropic_text("- Preference: short answers in every reply\n"));
  const auto r = run("promote", "yes");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("[orv-mem promote-weekly] daily_bytes="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" delta_bytes=0 llm_returned=1 heuristic=false deduped=1 wrote=1 migration=true "
                       "action=appended\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(read_file(ws("MEMORY.md"))
                .find("\n## Promoted " + today_ + "\n\n- Preference: short answers in every reply\n\n"),
            std::string::npos);
}

TEST_F(RetiredPasses, CompactionRemovesTheDuplicate) {
  const auto r = run("compact", "true");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[orv-mem compact] bullets_in=2 duplicates_removed=1 orphan_swept=false bullets_out=1 "
            "migration=true action=changed\n");
  EXPECT_EQ(read_file(ws("MEMORY.md")),
            "# Mine\n\n<!-- orv:auto-memory:begin -->\n"
            "<!-- This section is managed by `qo mem promote` / `qo mem compact`. Do not edit by hand. -->\n"
            "\n## Promoted 2026-01-01\n\n- Always: answer in short paragraphs\n\n"
            "<!-- orv:auto-memory:end -->\n");
  EXPECT_TRUE(standin_.requests().empty()) << "compaction calls no LLM";
  const auto again = run("compact", "true");
  EXPECT_NE(again.out.find(" migration=false action=noop\n"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace orv

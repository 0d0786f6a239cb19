// The directive's input gathered from a real memory.db (a profile with goal
// lines, pins of several tags, pins past their review date) and a project
// folder; the tier read from the environment; the goal-line test.
#include "daemon/heartbeat_directive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "memory_render/profile_store.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::daemon {
namespace {

using Stale = std::vector<std::pair<std::string, std::int64_t>>;
using Texts = std::vector<std::string>;

TEST(IsGoalLine, Table) {
  // Letter case does not matter, but the characters must match: the curly apostrophe, the missing
  // apostrophe and the missing space each break a mark.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"My North Star is calm mornings", true},
      {"this is MY WEDGE into the market", true},
      {"I'm building a garden shed", true},
      {"I\u2019m building with a curly apostrophe", false},
      {"im building", false},
      {"northstar", false},
      {"", false},
  };
  for (const auto& [line, goal] : cases) EXPECT_EQ(is_goal_line(line), goal) << line;
}

// Adds to the shared memory-database fixture a way to insert pins whose tag, review date and age
// the test chooses.
class HeartbeatDirectiveTest : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // Clears a tier set in the environment the tests are run from, which would break the checks
    // for tier 0.
    env_.set("ORV_HEARTBEAT_TIER", nullptr);
    // A fatal failure inside the base SetUp only returns from that function; this wrapper makes it
    // stop here as well.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
  }
  // A null review_after is stored as NULL, so the pin has no review date; a null created_at means
  // now.
  void pin(const char* id, const char* tag, const char* text, const char* review_after,
           const char* created_at, int pinned = 1) {
    testing::exec(*db_, fmt_pin(id, tag, text, review_after, created_at, pinned));
  }
  // The value goes between the quotes unescaped, so it must not hold an apostrophe.
  static std::string sql_text(const char* v) {
    return v == nullptr ? "NULL" : "'" + std::string(v) + "'";
  }
  static std::string fmt_pin(const char* id, const char* tag, const char* text,
                             const char* review_after, const char* created_at, int pinned) {
    // created_at is put in as an SQL expression, not as quoted text, which lets callers pass
    // datetime('now', ...) for an age relative to the test run.
    return "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, "
           "chunk_tag, pinned, review_after, created_at) VALUES (" +
           sql_text(id) + ", 'pinned:x', 0, 0, " + sql_text(text) + ", 'h', 'm', 'pinned', " +
           sql_text(tag) + ", " + std::to_string(pinned) + ", " + sql_text(review_after) + ", " +
           (created_at == nullptr ? std::string("CURRENT_TIMESTAMP") : created_at) + ")";
  }
  testing::EnvGuard env_;
};

TEST_F(HeartbeatDirectiveTest, ReadsProfileGoalsPinsAndStaleReviews) {
  // The table has to exist before the profile can be stored.
  ASSERT_TRUE(memory::reflection::ensure_profile_table(*db_));
  // Two of the four lines are goals, and one of these ends in \r\n to show that both characters
  // are dropped.
  ASSERT_TRUE(memory::reflection::store_profile(
      *db_,
      "I write software for small shops.\nMy north star: shops that run themselves.\r\n"
      "I'm building a billing tool\nI like tea",
      "2025-01-01T00:00:00Z", 3, 3));
  // Row order: c before a; the tag is matched whatever its stored case.
  pin("pin-c", "HEARTBEAT", "Always check the billing repo", nullptr, nullptr);
  // The text already begins with a dash; the rendered list further down shows it with one dash,
  // not two.
  pin("pin-a", "heartbeat", "- Never mention the weather", nullptr, nullptr);
  // Long past its review date, so it is due although its tag is not the heartbeat's. Its age of 40
  // days and one hour counts as 40 whole days.
  pin("pin-p", "PREF", "I prefer tea", "2000-01-01 00:00:00",
      "datetime('now', '-40 days', '-1 hour')");
  // Both a heartbeat pin and due for review, so it is expected in both lists.
  pin("pin-h", "HEARTBEAT", "Ask about the move", "2000-01-01 00:00:00",
      "datetime('now', '-3 days')");
  // Older than the others, but its review date lies in the future: the date decides whether a pin
  // is due, not its age.
  pin("pin-f", "NOTE", "Review later", "2999-01-01 00:00:00", "datetime('now', '-90 days')");
  // Tagged for the heartbeat and past its date, but with pinned = 0, so it must appear in neither
  // list.
  pin("pin-u", "HEARTBEAT", "Not pinned any more", "2000-01-01 00:00:00", nullptr, 0);

  const auto input = heartbeat_directive(dir_.path(), "review", db_.get());
  EXPECT_EQ(input.goals, (Texts{"My north star: shops that run themselves.",
                                "I'm building a billing tool"}));
  EXPECT_TRUE(input.active_projects.empty());
  // Insertion order, c then a then h; sorting by id would put pin-a first.
  EXPECT_EQ(input.standing_instructions,
            (Texts{"Always check the billing repo", "- Never mention the weather",
                   "Ask about the move"}));
  // The number is the days since created_at, not since the review date in 2000.
  EXPECT_EQ(input.stale_items, (Stale{{"I prefer tea", 40}, {"Ask about the move", 3}}));
  EXPECT_EQ(input.lens, "review");
  EXPECT_EQ(input.tier, 0u);
  EXPECT_FALSE(input.deep_thinking);

  // The rendered directive carries them as the heartbeat's pins block.
  const std::string text = heartbeat::directive::render_at(input, "2025-03-04 09:05");
  // Only this block is searched for, so the rest of the directive may change freely. The stale
  // items come before the standing instructions, each list in the order it was gathered.
  EXPECT_NE(text.find("## Still true?\n"
                      "These were said a while ago. Ask, once, in the Tasks section, whether each "
                      "still holds \u2014 do not assume either way:\n"
                      "- \"I prefer tea\" (said 40 days ago)\n"
                      "- \"Ask about the move\" (said 3 days ago)\n\n"
                      "## Standing instructions from the user\n"
                      "These override anything above.\n"
                      "- Always check the billing repo\n"
                      "- Never mention the weather\n"
                      "- Ask about the move\n\n"),
            std::string::npos)
      << text;
}

TEST_F(HeartbeatDirectiveTest, WithoutMemoryOrProfileTheListsStayEmpty) {
  // With a null database, the memory reads are skipped altogether.
  auto none = heartbeat_directive(dir_.path(), std::nullopt, nullptr);
  EXPECT_TRUE(none.goals.empty());
  EXPECT_TRUE(none.standing_instructions.empty());
  EXPECT_TRUE(none.stale_items.empty());
  EXPECT_EQ(none.lens, std::nullopt);

  // A memory file without a profile, and one whose chunks table is gone.
  auto empty = heartbeat_directive(dir_.path(), std::nullopt, db_.get());
  EXPECT_TRUE(empty.goals.empty());
  // Makes the pin query itself fail, unlike the empty table before it. The lens must still come
  // through, because a failed read costs only its own lists.
  testing::exec(*db_, "DROP TABLE memory_chunks");
  auto broken = heartbeat_directive(dir_.path(), "awareness", db_.get());
  EXPECT_TRUE(broken.standing_instructions.empty());
  EXPECT_TRUE(broken.stale_items.empty());
  EXPECT_EQ(broken.lens, "awareness");
}

TEST_F(HeartbeatDirectiveTest, DeepThinkingNeedsTheServerFolder) {
  const auto folder = dir_.path() / "MCP-servers" / "orv-enhanced-thinking";
  // Creates only the parent, leaving the last name free for a plain file.
  std::filesystem::create_directories(folder.parent_path());
  {
    std::ofstream file(folder);  // a plain file is no server folder
  }
  EXPECT_FALSE(heartbeat_directive(dir_.path(), std::nullopt, nullptr).deep_thinking);
  // The file has to go first, since the folder takes the same path.
  std::filesystem::remove(folder);
  std::filesystem::create_directory(folder);
  EXPECT_TRUE(heartbeat_directive(dir_.path(), std::nullopt, nullptr).deep_thinking);
}

TEST_F(HeartbeatDirectiveTest, TierFromTheEnvironment) {
  // 4294967295 is the largest 32-bit value and is kept; one more gives 0. A leading plus and
  // leading zeros are accepted, while a space, a minus sign or words give 0.
  const std::vector<std::pair<const char*, std::uint32_t>> cases = {
      {"2", 2},          {"+3", 3}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"", 0},
      {"-1", 0},         {" 1", 0}, {"one", 0},                  {"007", 7},
  };
  for (const auto& [value, tier] : cases) {
    env_.set("ORV_HEARTBEAT_TIER", value);
    EXPECT_EQ(heartbeat_directive(dir_.path(), std::nullopt, nullptr).tier, tier) << value;
  }
  // The loop ended with tier 7, so a 0 here shows that the variable is read anew on each call and
  // not remembered.
  env_.set("ORV_HEARTBEAT_TIER", nullptr);
  EXPECT_EQ(heartbeat_directive(dir_.path(), std::nullopt, nullptr).tier, 0u);
}

}  // namespace
}  // namespace orv::daemon

// The routing decision's log entry: tiers, action names, sources, failures.
#include "router_log/entry.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/temp_dir.h"

namespace orv::router_log {
namespace {

// Checks the log entry from its pure helpers up to the stored row. The first tests call
// confidence_tier and action_name directly; the fixture tests run log_decision against a database
// file of their own and read the table back as joined strings. The failure cases tell the two
// error paths apart: a decision that could not be serialised keeps its error text, while a failed
// insert gains a prefix.
TEST(RouterLogEntry, ConfidenceTiers) {
  struct Case {
    // Held as int so that a failing case prints a number; a std::uint8_t would be streamed as a
    // character.
    int confidence;
    std::string_view tier;
  } cases[] = {{255, "execute"}, {100, "execute"}, {80, "execute"}, {79, "nudge"},
               {60, "nudge"},    {59, "discard"},  {0, "discard"}};
  for (const auto& c : cases) {
    EXPECT_EQ(confidence_tier(static_cast<std::uint8_t>(c.confidence)), c.tier) << c.confidence;
  }
}

TEST(RouterLogEntry, ActionNames) {
  EXPECT_EQ(action_name(Action::Intent), "intent");
  EXPECT_EQ(action_name(Action::Skill), "skill");
  EXPECT_EQ(action_name(Action::Tool), "tool");
  EXPECT_EQ(action_name(Action::RenderLens), "render_lens");
  EXPECT_EQ(action_name(Action::LensAction), "lens_action");
  EXPECT_EQ(action_name(Action::Chat), "chat");
}

class RouterLogDecision : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = std::move(*opened);
  }
  // Gives one joined string per row in insertion order. A failed query gives the single entry
  // "<error>", so it can't pass for an empty table.
  std::vector<std::string> rows() {
    auto r = db_->with([](db::Connection& c) -> Result<std::vector<std::string>> {
      // In SQL, joining with NULL makes the whole string NULL, so the rows read here need a
      // target; the chat decision below passes an empty string rather than leaving it out.
      auto st = c.prepare(
          "SELECT prompt_preview || '|' || decision_json || '|' || action || '|' || target || '|' ||"
          " confidence || '|' || tier || '|' || source FROM router_log ORDER BY id");
      if (!st) return fail(st.error());
      std::vector<std::string> out;
      while (true) {
        auto more = st->step();
        if (!more) return fail(more.error());
        // step() answers false once the rows are used up, which is the loop's only successful way
        // out.
        if (!*more) return out;
        out.push_back(st->column_text(0));
      }
    });
    return r ? *r : std::vector<std::string>{"<error>"};
  }

  // Declared before db_, so it is destroyed after it: the database handle goes first, then the
  // directory holding its file.
  orv::testing::TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(RouterLogDecision, EachDecisionIsOneRowWithTierAndSource) {
  const Result<std::string> tool_json = R"({"action":"tool","target":"gh::list_issues"})";
  ASSERT_TRUE(log_decision(*db_, "ph1", "ch", "list my issues", tool_json,
                           {Action::Tool, "gh::list_issues", 91}, "llm"));
  // Same hashes and same decision as the row before; only the source differs, and a second row is
  // still expected because the log does not merge repeats.
  ASSERT_TRUE(log_decision(*db_, "ph1", "ch", "list my issues", tool_json,
                           {Action::Tool, "gh::list_issues", 91}, "cache"));
  ASSERT_TRUE(log_decision(*db_, "ph2", "ch", "show the board", Result<std::string>("{}"),
                           {Action::RenderLens, "board", 60}, "llm"));
  ASSERT_TRUE(log_decision(*db_, "ph3", "ch", "hello", Result<std::string>("{}"),
                           {Action::Chat, "", 12}, "cache"));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        R"(list my issues|{"action":"tool","target":"gh::list_issues"}|tool|gh::list_issues|91|execute|llm)",
                        R"(list my issues|{"action":"tool","target":"gh::list_issues"}|tool|gh::list_issues|91|execute|cache)",
                        "show the board|{}|render_lens|board|60|nudge|llm",
                        "hello|{}|chat||12|discard|cache",
                    }));
}

TEST_F(RouterLogDecision, UnserialisableDecisionWritesNothing) {
  const Result<std::string> broken = fail("invalid UTF-8 byte at index 3");
  auto r = log_decision(*db_, "ph", "ch", "p", broken, {Action::Skill, "s", 99}, "llm");
  ASSERT_FALSE(r);
  // Comparing the whole message proves that no "router_log write: " prefix was added on this path.
  EXPECT_EQ(r.error().message(), "invalid UTF-8 byte at index 3");
  EXPECT_TRUE(rows().empty());
}

TEST_F(RouterLogDecision, FailedInsertIsPrefixed) {
  // With the table gone the insert must fail inside the database, while the decision JSON itself
  // is valid.
  ASSERT_TRUE(db_->with([](db::Connection& c) { return c.execute_batch("DROP TABLE router_log"); }));
  auto r = log_decision(*db_, "ph", "ch", "p", Result<std::string>("{}"), {Action::Intent, "i", 70},
                        "llm");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("router_log write: ")) << r.error().chain();
  EXPECT_NE(r.error().message().find("no such table: router_log"), std::string::npos)
      << r.error().chain();
}

}  // namespace
}  // namespace orv::router_log

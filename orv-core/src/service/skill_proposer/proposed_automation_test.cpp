// The list-shaped first-call rule, the proposal it builds and the row it
// stores in a real core file.
#include "skill_proposer/proposed_automation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::skill_proposer {
namespace {

using json = nlohmann::json;
using orv::testing::exec;
using orv::testing::one;

// Positional initialization: the fourth value sets `ok`, and the order must follow the fields of
// TrajectoryStep.
TrajectoryStep step(std::string server, std::string tool, json args = json::object()) {
  return TrajectoryStep{std::move(server), std::move(tool), std::move(args), true};
}

TEST(ListShapedTool, FollowsTheFirstCallsLowerCasedName) {
  // The cases pair near misses: "feed_" passes as a bare prefix but "feed" does not, and
  // "catch_me" and "lis" stop short of a listed word. The empty name fails too.
  const struct {
    std::string_view tool;
    bool list_shaped;
  } cases[] = {
      {"Feed_Updates", true},  {"feed_", true},          {"feed", false},
      {"feedupdates", false},  {"get_playlist", true},   {"SEARCH_messages", true},
      {"recent_files", true},  {"unread_count", true},   {"my_inbox", true},
      {"history", true},       {"catch_me_up", true},    {"catch_me", false},
      {"send_message", false}, {"", false},              {"lis", false},
  };
  // The tool name is streamed into the failure message, and EXPECT lets the remaining cases run.
  for (const auto& c : cases) EXPECT_EQ(is_list_shaped_tool(c.tool), c.list_shaped) << c.tool;
}

TEST(AutomationFromDraft, BuildsTriggerAndActionsFromCallableSteps) {
  // Five steps of which three are callable: the feed call becomes the trigger, the other two the
  // actions.
  const std::vector<TrajectoryStep> steps = {
      step(" ", "list_junk"),  // blank server: not callable, so not the trigger
      step("fx", "Feed_Updates", json{{"topic", "news"}}),
      step("fx", "  "),  // blank tool: skipped
      step("fx", "send_message", json{{"to", "bob"}}),
      step("fx", "archive", json::array({1, 2})),
  };
  auto p = automation_from_draft("auto-feed-1a2b3c", "Read the feed: then tell Bob", steps, 3);
  // Asserted because the lines below dereference the optional.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "auto-feed-1a2b3c");
  // The chat count 3 goes into the prefix, and a colon inside the description passes through
  // unchanged.
  EXPECT_EQ(p->description, "Proposed from 3 of your chats: Read the feed: then tell Bob");
  EXPECT_EQ(p->server, "fx");
  EXPECT_EQ(p->tool, "Feed_Updates");
  EXPECT_EQ(p->args, (json{{"topic", "news"}}));
  // The vector is turned into a JSON array and compared with parsed text, so key order does not
  // matter. The second action shows that array arguments are carried over as they are.
  EXPECT_EQ(json(p->actions),
            json::parse(R"([{"integration":"fx","tool":"send_message","args":{"to":"bob"}},
                           {"integration":"fx","tool":"archive","args":[1,2]}])"));
}

TEST(AutomationFromDraft, NothingWhenTheFirstCallableStepIsNotListShaped) {
  // No steps at all: the function must return before it looks at a first step.
  EXPECT_FALSE(automation_from_draft("n", "d", {}, 2));
  // Each step has one blank half, so none is callable, although "list_a" alone would count as
  // list-shaped.
  const std::vector<TrajectoryStep> blank = {step("", "list_a"), step("fx", " ")};
  EXPECT_FALSE(automation_from_draft("n", "d", blank, 2));
  // The second step would qualify, but the first callable one decides.
  const std::vector<TrajectoryStep> later = {step("fx", "feed"), step("fx", "list_messages")};
  // "feed" has no underscore and contains no listed word, so the search stops there and
  // "list_messages" is not considered.
  EXPECT_FALSE(automation_from_draft("n", "d", later, 2));
  // A lone list-shaped step is enough for a proposal; it has a trigger and no actions.
  const std::vector<TrajectoryStep> one_step = {step("fx", "list_events")};
  auto single = automation_from_draft("n", "d", one_step, 1);
  ASSERT_TRUE(single);
  EXPECT_TRUE(single->actions.empty());
}

class InsertProposedAutomation : public orv::testing::CoreDbTest {
 protected:
  // Builds an equal proposal on each call. The fixed name is what makes a second insert collide
  // with the first.
  AutomationProposal proposal() {
    const std::vector<TrajectoryStep> steps = {step("fx", "feed_updates", json{{"limit", 5}}),
                                               step("fx", "send_message", json{{"to", "bob"}})};
    // Dereferenced without a check: "feed_updates" starts with "feed_" and the step is callable,
    // so a proposal is present.
    return *automation_from_draft("auto-feed-1a2b3c", "feed then tell", steps, 2);
  }
};

TEST_F(InsertProposedAutomation, StoresTheDisabledRowOnceOnly) {
  // These ids must show up as proposed_from in the stored state.
  const std::vector<std::int64_t> ids = {4, 9};
  auto first = insert_proposed_automation(*db_, proposal(), ids, "auto-feed-1a2b3c");
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(*first);
  // Reads the whole row as one string. The tail 0|60|1|0|5|1 is enabled, interval_minutes,
  // post_to_chat, run_count, max_events_per_run and the null test; insert_proposed_automation
  // passes none of these. notify_json is tested with IS NULL because joining a NULL with || would
  // make the whole result NULL.
  EXPECT_EQ(one(*db_,
                "SELECT name || '|' || description || '|' || trigger_json || '|' || actions_json || "
                "'|' || state_json || '|' || enabled || '|' || interval_minutes || '|' || "
                "post_to_chat || '|' || run_count || '|' || max_events_per_run || '|' || "
                "(notify_json IS NULL) FROM automations"),
            "auto-feed-1a2b3c|Proposed from 2 of your chats: feed then tell|"
            R"({"args":{"limit":5},"integration":"fx","tool":"feed_updates"}|)"
            R"([{"args":{"to":"bob"},"integration":"fx","tool":"send_message"}]|)"
            R"({"last_seen_ids":[],"proposed_from":[4,9],"proposed_skill":"auto-feed-1a2b3c"}|)"
            "0|60|1|0|5|1");
  // created_at is the UTC time as "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(one(*db_, "SELECT created_at = strftime('%Y-%m-%d %H:%M:%S', created_at) AND "
                      "abs(strftime('%s', created_at) - strftime('%s', 'now')) < 60 FROM automations"),
            "1");
  // Taken before the second insert, so that the last check can tell whether the time was
  // rewritten.
  const std::string created = one(*db_, "SELECT created_at FROM automations");

  // Same automation name, but no ids and another draft name: had the row been overwritten, its
  // state would differ from the first one.
  auto second = insert_proposed_automation(*db_, proposal(), {}, "other");
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_FALSE(*second);
  // The refused insert must add no second row, and the check after it shows that the first row
  // kept its state and time.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM automations"), "1");
  EXPECT_EQ(one(*db_, "SELECT state_json || '|' || created_at FROM automations"),
            R"({"last_seen_ids":[],"proposed_from":[4,9],"proposed_skill":"auto-feed-1a2b3c"}|)" +
                created);
}

TEST_F(InsertProposedAutomation, ADatabaseErrorComesUnderItsContext) {
  // Without the table the insert has to fail, which gives a real database error to look at.
  exec(*db_, "DROP TABLE automations");
  auto inserted = insert_proposed_automation(*db_, proposal(), {}, "auto-feed-1a2b3c");
  ASSERT_FALSE(inserted);
  // The context is the outermost message; the database's own error moves into the causes, which
  // must not be empty.
  EXPECT_EQ(inserted.error().message(), "insert proposed automation");
  ASSERT_FALSE(inserted.error().causes().empty());
}

}  // namespace
}  // namespace orv::skill_proposer

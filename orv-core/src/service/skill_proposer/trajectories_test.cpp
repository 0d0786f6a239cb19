// The trajectory parsers and the readers of the offer's, the miner's and the
// quality gate's rows, on a real gateway.db.
#include "skill_proposer/trajectories.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sqlite/sqlite.h"
#include "support/gateway_trajectories.h"
#include "support/temp_dir.h"

namespace orv::skill_proposer {
namespace {

using nlohmann::json;
using orv::testing::add_gateway_conversation;
using orv::testing::add_trajectory;
using orv::testing::GatewayShape;
using orv::testing::make_trajectory_gateway;
using orv::testing::TrajectoryRow;

TEST(ParseStepsJson, MemberRulesAndDamagedText) {
  struct Case {
    std::string text;
    std::vector<TrajectoryStep> steps;
  };
  // The first two texts fail to parse and the third parses to an object instead of an array; each
  // must give an empty list. The last case shows that a number and a string in the array still
  // count as default steps.
  const std::vector<Case> cases = {
      {"", {}},
      {"not json", {}},
      {R"({"server":"mail"})", {}},
      {R"([{"server":"mail","tool":"list","args":{"n":1},"ok":false}])",
       {{"mail", "list", json{{"n", 1}}, false}}},
      // A text is not a boolean: "no" leaves ok true.
      {R"([{"server":"mail","tool":"list","ok":"no"}])", {{"mail", "list", json::object(), true}}},
      {R"([{"server":3,"tool":null,"args":[1,"a"]}])", {{"", "", json::array({1, "a"}), true}}},
      {R"([7, "x", {"tool":"t","args":null}])",
       {{"", "", json::object(), true}, {"", "", json::object(), true}, {"", "t", json(nullptr), true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_steps_json(c.text), c.steps) << c.text;
}

TEST(ParseCarriedValues, KeepsOnlyElementsOfFourTexts) {
  // Of the six elements only the first and the last survive. A numeric value, a missing path, a
  // null path and a loose string each drop their element, while an empty value and an extra member
  // do no harm.
  const std::string text = R"([
    {"value":"abc","server":"mail","tool":"list","path":"$.items[0].id"},
    {"value":42,"server":"mail","tool":"list","path":"$.n"},
    {"value":"x","server":"mail","tool":"list"},
    {"value":"y","server":"mail","tool":"list","path":null},
    "loose",
    {"value":"","server":"s","tool":"t","path":"p","extra":1}
  ])";
  EXPECT_EQ(parse_carried_values(text),
            (std::vector<CarriedValue>{{"abc", "mail", "list", "$.items[0].id"}, {"", "s", "t", "p"}}));
  // "{}" is valid JSON but no array, while "[" does not parse at all, so the two lines cover both
  // halves of the guard.
  EXPECT_TRUE(parse_carried_values("{}").empty());
  EXPECT_TRUE(parse_carried_values("[").empty());
}

TEST(AddStepToolNames, OkMcpStepsOnceEach) {
  // The set starts with an entry to show that the call adds to it and does not replace it. The
  // eight steps add just two names: one is a repeat, one failed, and four have an empty or
  // built-in server.
  std::set<std::string> names{"kept.before"};
  const std::vector<TrajectoryStep> steps = {
      {"gmail", "send", json::object(), true}, {"gmail", "send", json::object(), true},
      {"gmail", "draft", json::object(), false}, {"cli", "ls", json::object(), true},
      {"shell", "run", json::object(), true},  {"gateway", "x", json::object(), true},
      {"", "orphan", json::object(), true},    {"cal", "list", json::object(), true}};
  add_step_tool_names(steps, names);
  EXPECT_EQ(names, (std::set<std::string>{"cal.list", "gmail.send", "kept.before"}));
}

// Each test sets file_ before its first prepare, since that call opens the connection on it.
class GatewayRows : public ::testing::Test {
 protected:
  sqlite::Statement prepare(const std::string& sql) {
    // Later prepares in a test reuse this connection, so a row added between two of them is read
    // through the same open connection.
    if (!conn_.valid()) {
      auto conn = sqlite::Connection::open(file_.string(), sqlite::kReadOnly);
      // An ASSERT macro returns without a value and would not compile in this function, so
      // failures are recorded with EXPECT and ADD_FAILURE and an empty statement is returned.
      EXPECT_TRUE(conn) << conn.error().chain();
      if (conn) conn_ = std::move(*conn);
    }
    auto st = conn_.prepare(sql);
    if (!st) {
      ADD_FAILURE() << sql << ": " << st.error().chain();
      return {};
    }
    return std::move(*st);
  }
  // Members are destroyed in reverse order, so conn_ closes before the directory that holds its
  // file goes away.
  orv::testing::TempDir dir_;
  std::filesystem::path file_;
  sqlite::Connection conn_;  // opened at the first prepare, after the rows are in
};

TEST_F(GatewayRows, TrajectoriesReadEveryColumnOfTheOffer) {
  file_ = make_trajectory_gateway(dir_.path());
  // Row 7 sets every column that the offer reads; rows 8 and 9 leave columns out or fill them with
  // unreadable text, which must not fail the list.
  TrajectoryRow full;
  full.id = 7;
  full.conversation_id = "web:abc";
  full.prompt_excerpt = "check my inbox and reply";
  full.steps_json = R"([{"server":"mail","tool":"list","args":{"q":"x"}}])";
  full.created_at = "2025-01-02 03:04:05";
  full.credited_from = "approval";
  full.prev_trajectory_id = 6;
  // The second element has a numeric value and no other members, so only the first is expected
  // back.
  full.carried_values = R"([{"value":"v","server":"mail","tool":"list","path":"$.id"},{"value":1}])";
  add_trajectory(file_, full);
  TrajectoryRow sparse;
  sparse.id = 8;
  sparse.conversation_id = std::nullopt;
  sparse.steps_json = "garbage";
  add_trajectory(file_, sparse);
  TrajectoryRow odd_date;
  odd_date.id = 9;
  odd_date.created_at = "yesterday";
  odd_date.steps_json = std::nullopt;
  add_trajectory(file_, odd_date);

  // The order is fixed because the checks below pick rows by position.
  auto st = prepare(trajectory_select_head(true) + " ORDER BY id");
  auto rows = collect_trajectories(st);
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 3u);
  const auto& a = (*rows)[0];
  EXPECT_EQ(a.id, 7);
  EXPECT_EQ(a.conversation_id, "web:abc");
  EXPECT_EQ(a.prompt_excerpt, "check my inbox and reply");
  EXPECT_EQ(a.steps, (std::vector<TrajectoryStep>{{"mail", "list", json{{"q", "x"}}, true}}));
  // The text is read as UTC: 2025-01-02 starts at 1735776000, and 03:04:05 adds 11045 seconds.
  EXPECT_EQ(a.created_at, 1735787045);
  EXPECT_EQ(a.credited_from, "approval");
  EXPECT_EQ(a.prev_trajectory_id, 6);
  EXPECT_EQ(a.carried_values, (std::vector<CarriedValue>{{"v", "mail", "list", "$.id"}}));
  const auto& b = (*rows)[1];
  // A NULL conversation reads as "", while the NULL credited_from below stays absent: the first
  // goes through the forgiving text reader, the second through the optional one.
  EXPECT_EQ(b.conversation_id, "");
  EXPECT_EQ(b.prompt_excerpt, "");
  EXPECT_TRUE(b.steps.empty());
  EXPECT_EQ(b.created_at, std::nullopt);
  EXPECT_EQ(b.credited_from, std::nullopt);
  EXPECT_EQ(b.prev_trajectory_id, std::nullopt);
  EXPECT_TRUE(b.carried_values.empty());
  // "yesterday" is no date to strftime, so the column arrives as NULL and not as an error.
  EXPECT_EQ((*rows)[2].created_at, std::nullopt);
  EXPECT_TRUE((*rows)[2].steps.empty());
}

TEST_F(GatewayRows, BadBytesAreReplacedButAWrongTypeFailsTheRow) {
  file_ = make_trajectory_gateway(dir_.path());
  add_trajectory(file_, {.id = 1});
  add_trajectory(file_, {.id = 2});
  {
    // The inner scope ends this writing connection before the read-only one is opened by the first
    // prepare.
    auto conn = orv::testing::open_trajectory_gateway(file_);
    // The blob holds "a", the byte FF, which cannot occur in UTF-8, and "b"; the cast makes it
    // text without changing the bytes. 'seven' does not convert to a number, so SQLite stores it
    // as text.
    ASSERT_TRUE(conn.execute_batch(
        "UPDATE gateway_tool_trajectories SET prompt_excerpt = CAST(X'61FF62' AS TEXT) WHERE id = 1;"
        "UPDATE gateway_tool_trajectories SET prev_trajectory_id = 'seven' WHERE id = 2;"));
  }
  auto one = prepare(trajectory_select_head(true) + " WHERE id = ?1");
  auto row = read_turn_trajectory(one, 1);
  ASSERT_TRUE(row) << row.error().chain();
  // EF BF BD is U+FFFD, the replacement character. The literal is split because "b" would
  // otherwise be read as another hex digit of the escape.
  EXPECT_EQ(row->prompt_excerpt, "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(read_turn_trajectory(one, 2));

  auto all = prepare(trajectory_select_head(true) + " ORDER BY id");
  auto rows = collect_trajectories(all);
  // Row 1 is readable, yet the call gives an error and no partial list.
  ASSERT_FALSE(rows);
  // The index counts from zero, so 6 is the seventh column of the select head.
  EXPECT_EQ(rows.error().message(), "Invalid column type Text at index: 6, name: prev_trajectory_id");
}

TEST_F(GatewayRows, TurnTrajectoryNeedsItsRowAndOneParameter) {
  // The file, the inserted row and the select head must agree on the missing chain columns, so
  // each of the three is told so.
  file_ = make_trajectory_gateway(dir_.path(), {.chain = false});
  add_trajectory(file_, {.id = 5, .prompt_excerpt = "an ask"}, {.chain = false});
  auto st = prepare(trajectory_select_head(false) + " WHERE id = ?1");
  auto found = read_turn_trajectory(st, 5);
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(found->prompt_excerpt, "an ask");
  EXPECT_EQ(found->prev_trajectory_id, std::nullopt);
  // The statement is left ready for the next id.
  auto missing = read_turn_trajectory(st, 6);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), sqlite::kNoRowsCode);
  // Reading id 5 again after the failed lookup shows that the reset also happens on the error
  // path.
  EXPECT_TRUE(read_turn_trajectory(st, 5));

  // Row 5 exists, so the failure comes from the parameter count and not from an empty result; the
  // error code confirms it.
  auto two = prepare(trajectory_select_head(false) + " WHERE id = ?1 AND id <> ?2");
  auto wrong = read_turn_trajectory(two, 5);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code(), sqlite::kRangeCode);

  // Two columns fall short of the eight expected, and the row stored above gives the reader
  // something to reject.
  auto short_row = prepare("SELECT id, conversation_id FROM gateway_tool_trajectories");
  EXPECT_FALSE(collect_trajectories(short_row));
}

TEST_F(GatewayRows, MiningRowsNeedTextColumns) {
  file_ = make_trajectory_gateway(dir_.path());
  add_trajectory(file_, {.id = 1, .prompt_excerpt = "ask", .steps_json = R"([{"server":"a","tool":"b"}])",
                         .steps_shape_hash = "h1"});
  const std::string sql =
      "SELECT id, prompt_excerpt, steps_json, steps_shape_hash, conversation_id FROM "
      "gateway_tool_trajectories ORDER BY id";
  auto good = prepare(sql);
  auto rows = collect_mining_rows(good);
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, 1);
  EXPECT_EQ((*rows)[0].prompt_excerpt, "ask");
  EXPECT_EQ((*rows)[0].steps, (std::vector<TrajectoryStep>{{"a", "b", json::object(), true}}));
  EXPECT_EQ((*rows)[0].steps_shape_hash, "h1");
  EXPECT_EQ((*rows)[0].conversation_id, "web:c1");

  // The first select succeeded on the same columns, so the failure below comes from this row
  // alone.
  add_trajectory(file_, {.id = 2, .prompt_excerpt = "ask"});  // NULL steps_shape_hash
  auto bad = prepare(sql);
  EXPECT_FALSE(collect_mining_rows(bad));
}

// Without the conversations table the select gives NULL as the source, which keeps the other
// column positions. steps_json is the one column left without COALESCE that the test can make NULL
// in either shape, so the reader's own fallback is exercised.
std::string gate_select(bool conversations) {
  return std::string("SELECT t.conversation_id, ") + (conversations ? "c.source" : "NULL") +
         ", COALESCE(t.prompt_excerpt,''), COALESCE(t.created_at,''), COALESCE(t.outcome,''), "
         "t.steps_json\n               FROM gateway_tool_trajectories t " +
         (conversations ? "LEFT JOIN gateway_conversations c ON c.id = t.conversation_id" : "") +
         "\n              WHERE 1 ORDER BY t.id";
}

TEST_F(GatewayRows, GateRowsTakeSourcesAndToolsOfOkMcpSteps) {
  file_ = make_trajectory_gateway(dir_.path());
  // Only "web:c1" is registered. The LEFT JOIN still returns the row of "web:unknown", with a NULL
  // source.
  add_gateway_conversation(file_, "web:c1", "web");
  add_trajectory(file_, {.id = 1,
                         .prompt_excerpt = "send the report to bob",
                         .steps_json = R"([{"server":"gmail","tool":"send"},{"server":"gmail","tool":"send"},
                                           {"server":"gmail","tool":"draft","ok":false},
                                           {"server":"cli","tool":"ls"},{"server":"cal","tool":"list"}])",
                         .created_at = "2025-01-01 09:00:00",
                         .outcome = "success"});
  add_trajectory(file_, {.id = 2, .conversation_id = "web:unknown", .steps_json = std::nullopt});
  auto st = prepare(gate_select(true));
  auto rows = collect_gate_rows(st);
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 2u);
  const auto& a = (*rows)[0];
  EXPECT_EQ(a.conversation_id, "web:c1");
  EXPECT_EQ(a.source, "web");
  EXPECT_EQ(a.prompt_excerpt, "send the report to bob");
  EXPECT_EQ(a.created_at, "2025-01-01 09:00:00");
  EXPECT_EQ(a.outcome, "success");
  // Five steps give two names: the repeated send merges, the failed draft and the cli step are
  // left out, and the set sorts "cal.list" first.
  EXPECT_EQ(a.tools, (std::set<std::string>{"cal.list", "gmail.send"}));
  EXPECT_EQ((*rows)[1].source, std::nullopt);
  EXPECT_TRUE((*rows)[1].tools.empty());
  EXPECT_EQ((*rows)[1].created_at, "");
}

TEST_F(GatewayRows, GateRowsOfAnOlderFileHaveNoSources) {
  file_ = make_trajectory_gateway(dir_.path(), orv::testing::kGatewayWithoutConversations);
  add_trajectory(file_, {.id = 1, .steps_json = R"([{"server":"mail","tool":"read"}])"},
                 orv::testing::kGatewayWithoutConversations);
  auto st = prepare(gate_select(false));
  auto rows = collect_gate_rows(st);
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].source, std::nullopt);
  // The step has no "ok" member, so it counts as successful and its tool is listed.
  EXPECT_EQ((*rows)[0].tools, (std::set<std::string>{"mail.read"}));
}

}  // namespace
}  // namespace orv::skill_proposer

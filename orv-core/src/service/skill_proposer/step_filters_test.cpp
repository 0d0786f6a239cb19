// The shared step rules: script-like and replayable calls, the replayable
// count and the representative of a group, topic marking, drafted steps read
// back, the one-line description of actions, and literal ids.
#include "skill_proposer/step_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::skill_proposer {
namespace {

using nlohmann::json;

// Filled by position, so this helper depends on the struct declaring server, tool, args and ok in
// that order.
TrajectoryStep step(std::string server, std::string tool, json args = json::object(),
                    bool ok = true) {
  return {std::move(server), std::move(tool), std::move(args), ok};
}

TEST(StepFilters, ScriptLikeCalls) {
  // Pairs that differ in one point show where the rule ends: "Bash" counts but "bash_history"
  // doesn't, and "RUN_COMMAND" counts but "run_commands" doesn't. The "shell" server with "ls" is
  // built in without being script-like, so the two rules are independent.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"ScriptRunner", "exec", true}, {"fs", "run_script", true},  {"terminal", "Bash", true},
      {"x", "RUN_COMMAND", true},     {"x", "JavaScript", true},   {"terminal", "bash_history", false},
      {"x", "run_commands", false},   {"shell", "ls", false},      {"", "", false},
  };
  for (const auto& [server, tool, want] : cases) {
    SCOPED_TRACE(server + "." + tool);
    EXPECT_EQ(is_script_like(step(server, tool)), want);
    EXPECT_EQ(is_script_step(step(server, tool)), want);
  }
}

TEST(StepFilters, BuiltInServersAreExact) {
  for (const std::string server : {"", "cli", "shell", "gateway"}) EXPECT_TRUE(is_builtin_server(server));
  // Neither case nor surrounding space is forgiven: "CLI" and "shell " are ordinary servers to
  // this rule.
  for (const std::string server : {"Gateway", "CLI", "shell ", "gmail"}) EXPECT_FALSE(is_builtin_server(server));
}

TEST(StepFilters, ReplayableAndCandidateSteps) {
  const std::vector<TrajectoryStep> steps = {
      step("gmail", "list", json::object(), false),  // 0: failed
      step("gateway", "route"),                      // 1: built in
      step("Gateway", "route"),                      // 2: not built in
      step("x", "run_command"),                      // 3: script-like
      step("gmail", "send_message", {{"id", "msg_0a1b2c3d4e"}}),  // 4: ids do not matter here
  };
  // Step 2 passes because "Gateway" isn't the exact built-in name, and step 4 passes despite its
  // id argument.
  const std::vector<bool> replayable = {false, false, true, false, true};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(is_replayable_step(steps[i]), replayable[i]);
  }
  const auto positions = [&](bool allow_script) {
    std::vector<std::size_t> out;
    for (const TrajectoryStep* s : candidate_steps(steps, allow_script))
      out.push_back(static_cast<std::size_t>(s - steps.data()));
    return out;
  };
  EXPECT_EQ(positions(false), (std::vector<std::size_t>{2, 4}));
  // Allowing scripts brings back step 3 alone, in its recorded place. The failed and built-in
  // calls stay out either way.
  EXPECT_EQ(positions(true), (std::vector<std::size_t>{2, 3, 4}));
}

// The first call is on a built-in server and the last one failed, yet both are listed. In the last
// label "n" stands before "path" because JSON object keys are kept sorted, not in the order
// written here.
TEST(StepFilters, ScriptStepLabels) {
  const std::vector<TrajectoryStep> steps = {
      step("shell", "run_command", {{"cmd", "ls"}}),
      step("gmail", "list"),
      step("fs", "run_script", {{"path", "a b"}, {"n", 2}}, false),  // ok is not looked at
  };
  EXPECT_EQ(script_step_labels(steps),
            (std::vector<std::string>{R"(shell.run_command{"cmd":"ls"})",
                                      R"(fs.run_script{"n":2,"path":"a b"})"}));
}

TEST(StepFilters, ReplayableStepCount) {
  struct Case {
    std::string name;
    std::vector<TrajectoryStep> steps;
    std::size_t want;
  };
  // In the first case "abc123def456" has twelve allowed bytes with digits, so only the search
  // counts. In the third, the one counted call is the one on "Gateway", whose capital letter keeps
  // it from being built in.
  const std::vector<Case> cases = {
      {"an id argument does not count",
       {step("gmail", "search", {{"q", "weekly report"}}), step("gmail", "get", {{"id", "abc123def456"}})},
       1},
      {"a script-like call counts", {step("fs", "run_script", {{"path", "x"}})}, 1},
      {"failed and built-in calls do not",
       {step("gmail", "list", json::object(), false), step("cli", "x"), step("", "x"), step("Gateway", "x")},
       1},
      {"none", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replayable_step_count(c.steps), c.want);
  }
}

// Builds a row with exactly `replayable` counted calls. The extra call on "cli" makes the total
// one higher, so code that compared plain step counts would not be measuring the intended thing.
MiningRow row(std::int64_t id, std::size_t replayable) {
  MiningRow r;
  r.id = id;
  for (std::size_t i = 0; i < replayable; ++i) r.steps.push_back(step("s", "t" + std::to_string(i)));
  r.steps.push_back(step("cli", "noise"));
  return r;
}

TEST(StepFilters, BestRepresentativeHasTheMostStepsThenTheLargerId) {
  struct Case {
    std::string name;
    std::vector<MiningRow> rows;
    std::vector<std::size_t> positions;
    std::int64_t want_id;
  };
  // The third case puts the larger id first, so taking the last of equal rows would wrongly give
  // 11. In the fourth, the row with nine calls isn't among the positions: the choice starts at (1,
  // 12) and moves to (2, 11), so more calls beat a larger id.
  const std::vector<Case> cases = {
      {"counts 3, 5, 5", {row(10, 3), row(11, 5), row(12, 5)}, {0, 1, 2}, 12},
      {"counts 5, 3", {row(10, 5), row(11, 3)}, {0, 1}, 10},
      {"equal counts, smaller id later", {row(12, 4), row(11, 4)}, {0, 1}, 12},
      {"only the given positions", {row(10, 9), row(11, 2), row(12, 1)}, {2, 1}, 11},
      {"one position", {row(10, 1), row(11, 2)}, {0}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is an index into all the rows, not into the list of positions, so it can be used
    // on `rows` directly.
    const std::size_t chosen = best_representative(c.rows, c.positions);
    ASSERT_LT(chosen, c.rows.size());
    EXPECT_EQ(c.rows[chosen].id, c.want_id);
  }
  const std::vector<MiningRow> rows = {row(10, 1), row(11, 1), row(12, 1)};
  // Ids come back in the order of the positions, 2 then 0, and are not sorted.
  EXPECT_EQ(cluster_trajectory_ids(rows, std::vector<std::size_t>{2, 0}),
            (std::vector<std::int64_t>{12, 10}));
}

TEST(StepFilters, MarkTopicArguments) {
  // The second topic names an argument that holds a number below, and the third belongs to another
  // tool. Only the first can have an effect on a "search" call.
  const std::vector<SlotArgument> topics = {{"news", "search", "query"},
                                            {"news", "search", "limit"},
                                            {"news", "other", "topic"}};
  json args = {{"query", "rust"}, {"limit", 5}, {"topic", "x"}};
  EXPECT_TRUE(mark_topic_arguments(args, "news", "search", topics));
  // "limit" is named by a topic but isn't text, and "topic" is named only for the tool "other", so
  // both stay as they were.
  EXPECT_EQ(args, (json{{"query", "{{TOPIC}}"}, {"limit", 5}, {"topic", "x"}}));

  json numbers_only = {{"limit", 5}};
  // Finding a named argument isn't enough for true; something must have been written.
  EXPECT_FALSE(mark_topic_arguments(numbers_only, "news", "search", topics));
  json other_server = {{"query", "rust"}};
  // The server is compared with its case, so "News" doesn't match "news".
  EXPECT_FALSE(mark_topic_arguments(other_server, "News", "search", topics));
  EXPECT_EQ(other_server, (json{{"query", "rust"}}));
  // The array holds "query" as an element, which must not be taken for a member name.
  json not_object = json::array({"query"});
  EXPECT_FALSE(mark_topic_arguments(not_object, "news", "search", topics));
  json no_topics = {{"query", "rust"}};
  EXPECT_FALSE(mark_topic_arguments(no_topics, "news", "search", {}));
}

TEST(StepFilters, StepsFromJson) {
  // The second value has a number for its server and a false "ok"; the third isn't an object at
  // all. Neither is dropped, so callers can still pair steps with drafts by index.
  const std::vector<json> values = {
      json::parse(R"({"server": "gmail", "tool": "list"})"),
      json::parse(R"({"server": 3, "tool": "t", "args": [1], "ok": false})"),
      json::parse(R"("not an object")"),
  };
  const auto steps = steps_from_json(values);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], step("gmail", "list"));
  // The expected step has ok set to true through the helper's default, although the draft said
  // false.
  EXPECT_EQ(steps[1], step("", "t", json::array({1})));
  EXPECT_EQ(steps[2], step("", ""));
}

TEST(StepFilters, DescribeActions) {
  EXPECT_EQ(describe_actions({}), "summarize to the console");
  const std::vector<json> actions = {json{{"integration", "gmail"}, {"tool", "send"}},
                                     json{{"tool", "post"}},
                                     json{{"integration", 1}, {"tool", ""}}};
  // A missing or non-text part shows as "?", but a text that is present and empty stays empty,
  // which is why the last action reads "?." with nothing after the dot.
  EXPECT_EQ(describe_actions(actions), "gmail.send → ?.post → ?.");
}

TEST(StepFilters, LiteralIds) {
  // The limits are met from both sides: "abcdefghi1" has exactly ten bytes and passes, "a1b2c3d4e"
  // has nine and fails. "report_final" and "abcdefghijkl" are long enough but lack a digit, and
  // the others fail on a space, braces or a non-ASCII letter.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"msg_0a1b2c3d4e", true}, {"abcdefghi1", true},    {"1234567890", true},
      {"thread-2024-01", true}, {"report_final", false}, {"a1b2c3d4e", false},
      {"abcdefghijkl", false},  {"{{SLOT_TO_12}}", false}, {"abc def 123", false},
      {"abcd\u00e9fgh12", false}, {"", false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(looks_like_id(text), want);
    // A bare text is the simplest value the recursive check takes, so it must agree with
    // looks_like_id for every case.
    EXPECT_EQ(args_have_literal_id(json(text)), want);
    EXPECT_EQ(carries_volatile_id(json(text)), want);
  }
  // The first value hides the id inside an object, another object and two arrays, so the search
  // has to follow every kind of nesting.
  const std::vector<std::pair<std::string, bool>> values = {
      {R"({"a": {"b": ["x", ["msg_0a1b2c3d4e"]]}})", true},
      {R"({"msg_0a1b2c3d4e": "short"})", false},  // member names are not tested
      {R"({"n": 12345678901})", false},           // numbers are not texts
      {R"([])", false},
  };
  for (const auto& [text, want] : values) {
    SCOPED_TRACE(text);
    EXPECT_EQ(args_have_literal_id(json::parse(text)), want);
    EXPECT_EQ(carries_volatile_id(json::parse(text)), want);
  }
}

}  // namespace
}  // namespace orv::skill_proposer

// The argument check against a real orv-core.db whose catalog holds input
// schemas: problem texts and the whole failure message, the steps it walks
// (stopping points and their options), and the steps it can only leave
// unverified.
#include "graph_args/tool_args.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/core_db.h"
#include "support/temp_dir.h"

namespace orv::graph_args {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Holds one property per JSON type, plus the cases that need care: `start` declares its timestamp
// by `format`, `due` only hints at one in its description, `note` has a description without such a
// hint, and `either` and `multi` have no single type name to compare with. Only `title` and
// `start` are required, so a case can leave the others out.
constexpr const char* kEventSchema = R"j({
  "type": "object",
  "required": ["title", "start"],
  "properties": {
    "title": {"type": "string"},
    "start": {"type": "string", "format": "date-time"},
    "state": {"type": "string", "enum": ["open", "draft"]},
    "count": {"type": "integer"},
    "ratio": {"type": "number"},
    "flag": {"type": "boolean"},
    "tags": {"type": "array"},
    "meta": {"type": "object"},
    "none": {"type": "null"},
    "due": {"type": "string", "description": "Due date (ISO 8601)"},
    "note": {"type": "string", "description": "Free text for the attendees"},
    "either": {"anyOf": [{"type": "string"}, {"type": "integer"}]},
    "multi": {"type": ["string", "null"]}
  }
})j";

// Seeds the catalog with one tool for each state a stored schema can be in: usable
// (`create_event`, `close_issue`), NULL (`list_events`), text that does not parse (`broken`) and
// valid JSON that is no object (`odd`).
class ToolArgs : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal assertion only leaves the function it stands in, so without this wrapper a failed
    // base SetUp would still run the inserts below.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // The servers go in with fixed ids because the tool rows below refer to them as 901 and 902.
    run("INSERT INTO mcp_servers (id, name, command, args) VALUES "
        "(901, 'calendar', 'x', '[]'), (902, 'tracker', 'x', '[]')");
    auto s = db_->with([&](sqlite::Connection& c) {
      return c.execute(
          "INSERT INTO tools (server_id, name, input_schema) VALUES (901, 'create_event', ?1), "
          "(901, 'list_events', NULL), (901, 'broken', '{not json'), (901, 'odd', '[1, 2]'), "
          "(902, 'close_issue', '{\"required\": [\"id\"], \"properties\": {\"id\": {\"type\": \"integer\"}}}')",
          std::string(kEventSchema));
    });
    ASSERT_TRUE(s) << s.error().chain();
  }
  // Returns void because the ASSERT macros need that; a failure ends this function, not its
  // caller.
  void run(const std::string& sql) {
    auto s = db_->with([&](sqlite::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(s) << s.error().chain();
  }
  fs::path core() const { return dir_.path() / "orv-core.db"; }

  static json event(json args, std::string id = "s1") {
    json step = {{"id", id}, {"server", "calendar"}, {"tool", "create_event"}};
    // Null args leave the "args" key out altogether, which is how the tests build a step that was
    // written without arguments.
    if (!args.is_null()) step["args"] = std::move(args);
    return step;
  }
  // Taking the steps as a vector makes `initial_steps` an array even for a single step.
  static json doc(std::vector<json> steps) {
    return json{{"initial_steps", steps}, {"schema_version", 1}};
  }
  // The one problem of `args` (holding the two required arguments) as the
  // failure message words it, or "" when the check passes.
  std::string problem_of(json args) {
    // Filling in the required arguments leaves the one under test as the only possible problem. A
    // `title` given as null is still present, so it is kept and reaches the type check.
    if (!args.contains("title")) args["title"] = "Retro";
    if (!args.contains("start")) args["start"] = "2026-08-25T09:00:00Z";
    auto r = check_tool_args(doc({event(args)}), core());
    if (r) return "";
    const std::string& m = r.error().message();
    const std::string head = "this recipe would fail when it ran:\n  `s1` calls calendar.create_event and ";
    EXPECT_TRUE(m.starts_with(head)) << m;
    // The head holds a line break of its own, so the search for the end of the problem line starts
    // behind it.
    return m.substr(head.size(), m.find('\n', head.size()) - head.size());
  }
};

TEST_F(ToolArgs, ProblemTextsOfOneArgument) {
  // Wording for a property with `format` date-time, where anything but a full timestamp is
  // refused: even the plain date "2026-08-25" fails, while a "{start_of_week}" placeholder passes.
  const std::string dt_tail =
      ", but the tool declares it as a date-time. Write an absolute timestamp (e.g. "
      "\"2026-08-25T00:00:00Z\") — relative dates are not resolved when the recipe is compiled";
  // Wording for a property whose description merely hints at a timestamp. Only known relative
  // words are refused here, after trimming and ignoring case, so " Tomorrow " fails but "next
  // Tuesday" passes.
  const std::string ts_tail =
      ", and the tool wants a timestamp. Nothing resolves relative dates when a recipe is "
      "compiled, so this would reach the API verbatim. Write an absolute timestamp (e.g. "
      "\"2026-08-25T00:00:00Z\")";
  // An empty problem means the check must pass. The number cases pin how JSON types are told
  // apart: 3.0 is refused for an integer although its value is whole, 3 is accepted for a number,
  // and the placeholder "{{count}}" is accepted for an integer although it is a string.
  struct Case {
    json args;
    std::string problem;
  } cases[] = {
      {{{"state", "closed"}}, "argument `state` is \"closed\", and the tool only accepts \"open\", \"draft\""},
      {{{"state", "draft"}}, ""},
      {{{"count", "{{count}}"}}, ""},
      {{{"count", "3"}}, "argument `count` is string but the tool declares it as integer"},
      {{{"count", 3.0}}, "argument `count` is number but the tool declares it as integer"},
      {{{"count", 3}}, ""},
      {{{"ratio", 3}}, ""},
      {{{"ratio", "x"}}, "argument `ratio` is string but the tool declares it as number"},
      {{{"flag", 1}}, "argument `flag` is integer but the tool declares it as boolean"},
      {{{"tags", json::object()}}, "argument `tags` is object but the tool declares it as array"},
      {{{"meta", json::array()}}, "argument `meta` is array but the tool declares it as object"},
      {{{"none", false}}, "argument `none` is boolean but the tool declares it as null"},
      {{{"title", nullptr}}, "argument `title` is null but the tool declares it as string"},
      {{{"start", "tomorrow"}}, "argument `start` is \"tomorrow\"" + dt_tail},
      {{{"start", "2026-08-25"}}, "argument `start` is \"2026-08-25\"" + dt_tail},
      {{{"start", "{start_of_week}"}}, ""},
      {{{"start", "2026-08-25T09:00:00+02:00"}}, ""},
      {{{"due", "tomorrow"}}, "argument `due` is \"tomorrow\"" + ts_tail},
      {{{"due", " Tomorrow "}}, "argument `due` is \" Tomorrow \"" + ts_tail},
      {{{"due", "next Tuesday"}}, ""},
      {{{"due", "this year"}}, ""},
      {{{"due", "next year"}}, ""},
      {{{"note", "tomorrow"}}, ""},
      {{{"either", 5.5}}, ""},
      {{{"multi", 4}}, ""},
      {{{"undeclared", 4}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(problem_of(c.args), c.problem) << c.args;
  }
}

TEST_F(ToolArgs, EveryRelativeDateWordAndEveryTimestampHint) {
  // "last year" is in this list, but "this year" and "next year" are not: the test above expects
  // those two to pass.
  for (const char* word : {"now", "today", "tomorrow", "yesterday", "last week", "this week",
                           "next week", "last year", "last month", "this month", "next month"}) {
    EXPECT_NE(problem_of({{"due", word}}), "") << word;
  }
  for (const char* hint : {"ISO 8601", "iso8601", "RFC 3339", "rfc3339", "Date-Time", "timestamp"}) {
    // The property has neither type nor format, so the single problem expected can only come from
    // the hint in the description.
    const json schema = {{"properties", {{"when", {{"description", std::string("When, as ") + hint}}}}}};
    EXPECT_EQ(argument_problems({{"when", "today"}}, schema).size(), 1u) << hint;
  }
}

TEST_F(ToolArgs, WholeMessageListsEveryProblemInOrder) {
  // Step `a` has no arguments, so its missing names come in the order of the schema's `required`
  // list. Step `b` gives its arguments as title, start, state, count, but a JSON object here
  // iterates by key, so the problems read count, start, state.
  auto r = check_tool_args(
      doc({event(nullptr, "a"),
           event({{"title", "T"}, {"start", "tomorrow"}, {"state", "shut"}, {"count", "3"}}, "b")}),
      core());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "this recipe would fail when it ran:\n"
            "  `a` calls calendar.create_event and is missing required argument `title`\n"
            "  `a` calls calendar.create_event and is missing required argument `start`\n"
            "  `b` calls calendar.create_event and argument `count` is string but the tool "
            "declares it as integer\n"
            "  `b` calls calendar.create_event and argument `start` is \"tomorrow\", but the tool "
            "declares it as a date-time. Write an absolute timestamp (e.g. "
            "\"2026-08-25T00:00:00Z\") — relative dates are not resolved when the recipe is "
            "compiled\n"
            "  `b` calls calendar.create_event and argument `state` is \"shut\", and the tool only "
            "accepts \"open\", \"draft\"\n"
            "\n"
            "Nothing was written. Fix the argument(s) above and compile again.");
}

TEST_F(ToolArgs, StepsInsideStoppingPointsAndTheirOptionsAreChecked) {
  // The numeric id is deliberate: an id that is no string shows as `?` in the message. The
  // argument "7" is a string where the tool wants an integer.
  const json bad = {{"id", 7}, {"server", "tracker"}, {"tool", "close_issue"}, {"args", {{"id", "7"}}}};
  const json good = {{"id", "ok"}, {"server", "tracker"}, {"tool", "close_issue"}, {"args", {{"id", 7}}}};
  const json gated = {
      {"initial_steps", json::array()},
      {"stopping_points",
       {{{"id", 1},
         {"title", "Run close_issue?"},
         {"options", {{"1", {{"label", "Yes, run it"}, {"steps", {good, bad}}}},
                      {"2", {{"label", "No"}, {"steps", json::array()}}}}}}}}};
  auto r = check_tool_args(gated, core());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find(
                "  `?` calls tracker.close_issue and argument `id` is string but the tool declares "
                "it as integer\n"),
            std::string::npos)
      << r.error().message();

  // Entries of the wrong shape, here the number 5 and a `steps` that is a string, are passed over
  // without an error, which leaves `good` as the one step checked.
  const json direct = {{"stopping_points", {{{"steps", {good}}}, 5, {{"steps", "no"}}}}};
  auto d = check_tool_args(direct, core());
  ASSERT_TRUE(d) << d.error().chain();
  EXPECT_EQ(d->checked, 1u);

  // A "Run again" option repeats the first steps: each step is checked once.
  json other = good;
  // Another id is enough to make an otherwise equal step a distinct one.
  other["id"] = "again";
  // `good` occurs three times and `other` once, so two distinct steps are checked.
  const json rerun = {{"initial_steps", {good}},
                      {"stopping_points",
                       {{{"options", {{"1", {{"label", "Run again"}, {"steps", {good}}}},
                                      {"2", {{"steps", {other, good}}}}}}}}}};
  auto f = check_tool_args(rerun, core());
  ASSERT_TRUE(f) << f.error().chain();
  EXPECT_EQ(f->checked, 2u);
  json bad_rerun = rerun;
  bad_rerun["initial_steps"] = {bad};
  bad_rerun["stopping_points"][0]["options"]["1"]["steps"] = {bad};
  auto b = check_tool_args(bad_rerun, core());
  ASSERT_FALSE(b);
  const std::string& m = b.error().message();
  // The first and the last occurrence coincide only if the phrase is not repeated, so the bad step
  // is reported once although it stands in two places.
  EXPECT_EQ(m.find("`?` calls"), m.rfind("`?` calls")) << m;
}

TEST_F(ToolArgs, StepsWithoutAReadableSchemaAreUnverifiedNotFailures) {
  // In order: no tool step at all, a tool the catalog lacks, a NULL schema on a step without id, a
  // schema that does not parse, a server that is no string, and a schema that is an array.
  const json d = doc({
      {{"id", "s1"}, {"prompt", "Summarise the week"}},
      {{"id", "s2"}, {"server", "tracker"}, {"tool", "create_issue"}, {"args", {{"x", 1}}}},
      {{"server", "calendar"}, {"tool", "list_events"}},
      {{"id", "s4"}, {"server", "calendar"}, {"tool", "broken"}},
      {{"id", "s5"}, {"server", 1}, {"tool", "create_event"}},
      {{"id", "s6"}, {"server", "calendar"}, {"tool", "odd"}, {"args", {{"anything", 1}}}},
  });
  auto r = check_tool_args(d, core());
  ASSERT_TRUE(r) << r.error().chain();
  // The one checked step is s6: its array schema parses, so it counts as read, and it declares
  // nothing that could be violated.
  EXPECT_EQ(r->checked, 1u);
  // A missing id shows as "?", and a server that is no string shows as empty text before the dot.
  EXPECT_EQ(r->unverified, (std::vector<std::string>{"s2 (tracker.create_issue)",
                                                     "? (calendar.list_events)",
                                                     "s4 (calendar.broken)", "s5 (.create_event)"}));

  testing::TempDir empty;
  auto missing = check_tool_args(doc({event(nullptr)}), empty.path() / "orv-core.db");
  ASSERT_TRUE(missing) << missing.error().chain();
  EXPECT_EQ(missing->checked, 0u);
  EXPECT_EQ(missing->unverified, std::vector<std::string>{"s1 (calendar.create_event)"});
  // SQLite creates a missing file when it opens one for writing, so this would catch a check that
  // no longer opens read-only.
  EXPECT_FALSE(fs::exists(empty.path() / "orv-core.db"));

  auto sentences = check_tool_args(doc({{{"id", "a"}, {"prompt", "x"}}}), core());
  ASSERT_TRUE(sentences);
  EXPECT_EQ(sentences->checked, 0u);
  EXPECT_TRUE(sentences->unverified.empty());
  // A document that is no object has no steps to walk and passes.
  EXPECT_TRUE(check_tool_args(json::array(), core()));
}

TEST(StepsWithTool, KeepsStepsNamingBothKeysWhateverTheirValues) {
  // Presence of the keys decides, so a null server and a numeric tool are kept. The bare string
  // "server" equals a key name but has no keys, and must be dropped without an error.
  const std::vector<json> steps = {{{"server", nullptr}, {"tool", 3}},
                                   {{"server", "a"}},
                                   {{"tool", "t"}},
                                   json("server"),
                                   {{"id", "x"}, {"server", "a"}, {"tool", "t"}}};
  EXPECT_EQ(steps_with_tool(steps), (std::vector<json>{steps[0], steps[4]}));
}

TEST(ArgumentProblems, RequiredAgainstArgumentsThatAreNoObject) {
  // The 3 in `required` is no name and is skipped. Arguments that are plain text contain no names,
  // so both remaining ones are missing, and there is nothing to hold against the type of `a`.
  const json schema = {{"required", {"a", 3, "b"}}, {"properties", {{"a", {{"type", "string"}}}}}};
  EXPECT_EQ(argument_problems("text", schema),
            (std::vector<std::string>{"is missing required argument `a`",
                                      "is missing required argument `b`"}));
  // A schema that is no object demands nothing, so any arguments pass.
  EXPECT_TRUE(argument_problems({{"a", 1}}, json("not an object")).empty());
}

}  // namespace
}  // namespace orv::graph_args

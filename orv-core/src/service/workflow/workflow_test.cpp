// Workflow records and state files in a temporary working folder, the
// inline action blocks, menus and the moves between stopping points.
#include "workflow/workflow.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/temp_dir.h"

namespace orv::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class WorkflowStateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(tmp_.path());
  }
  void TearDown() override { fs::current_path(old_cwd_); }
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  orv::testing::TempDir tmp_;
  fs::path old_cwd_;
};

WorkflowOption option(std::string label, std::vector<json> steps = {},
                      std::optional<std::int32_t> go_to = std::nullopt, Variables vars = {}) {
  return {std::move(label), std::move(vars), std::move(steps), go_to};
}

StoppingPoint point(std::int32_t id, std::string title, Options options) {
  return {id, std::move(title), std::move(options)};
}

MultiPhaseState three_points() {
  return MultiPhaseState::new_(
      "deploy", "ship it",
      {point(1, "Pick for {{TOPIC}}", {{"1", option("Quick {{SELECTED_LABEL}}")}, {"2", option("Careful")}}),
       point(5, "Confirm", {{"1", option("Yes")}, {"2", option("Back", {}, 1)}}),
       point(9, "Done?", {{"1", option("Finish")}})});
}

TEST_F(WorkflowStateFiles, StatesRoundTripOwnerOnlyUnderPrivateFolder) {
  auto multi = three_points();
  multi.variables = {{"TOPIC", "ship it"}, {"X", "y"}};
  multi.stopping_points[0].options["1"].steps = {json::parse(R"({"server":"s","tool":"t"})")};
  ASSERT_TRUE(multi.save());
  const auto single = WorkflowState::new_("deploy", "ship it", {{"7", option("Seven")}});
  ASSERT_TRUE(single.save());

  EXPECT_EQ(mode_of(".orv"), 0700u);
  EXPECT_EQ(mode_of(".orv/workspace/workflow_multi_state.json"), 0600u);
  EXPECT_EQ(mode_of(".orv/workspace/workflow_state.json"), 0600u);

  auto multi_back = load_multi_phase_state();
  ASSERT_TRUE(multi_back && *multi_back) << (multi_back ? "none" : multi_back.error().chain());
  EXPECT_EQ(**multi_back, multi);
  auto single_back = load_workflow_state();
  ASSERT_TRUE(single_back && *single_back);
  EXPECT_EQ(**single_back, single);

  // Keys in declaration order, indented.
  const std::string text = orv::testing::read_file(".orv/workspace/workflow_multi_state.json");
  EXPECT_LT(text.find("\"skill_name\""), text.find("\"topic\""));
  EXPECT_LT(text.find("\"topic\""), text.find("\"stopping_points\""));
  EXPECT_LT(text.find("\"current_phase\""), text.find("\"variables\""));
  EXPECT_NE(text.find("\n  \"skill_name\": \"deploy\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"goto\": null"), std::string::npos);

  clear_multi_phase_state();
  clear_workflow_state();
  clear_workflow_state();  // a missing file is no error
  EXPECT_FALSE(fs::exists(".orv/workspace/workflow_multi_state.json"));
  auto none = load_workflow_state();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(WorkflowStateFiles, NewStatesStartAtPhaseZeroWithoutVariables) {
  const auto state = MultiPhaseState::new_("s", "t", {});
  EXPECT_EQ(state.current_phase, 0u);
  EXPECT_TRUE(state.variables.empty());
  EXPECT_GT(state.created_at, 1'600'000'000u);
}

TEST_F(WorkflowStateFiles, UnreadableStateIsAnErrorAndStays) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{not json", ""},
      {R"({"skill_name":"s","topic":"t","stopping_points":[],"current_phase":0,"created_at":1})",
       "missing field `variables`"},
      {R"({"skill_name":"s","topic":"t","stopping_points":[],"current_phase":-1,"variables":{},"created_at":1})",
       "invalid value"},
      {R"({"skill_name":"s","topic":"t","stopping_points":[],"current_phase":0.5,"variables":{},"created_at":1})",
       "invalid type"},
  };
  for (const auto& c : cases) {
    tmp_.write(".orv/workspace/workflow_multi_state.json", c.text);
    auto loaded = load_multi_phase_state();
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_NE(loaded.error().chain().find(c.error), std::string::npos) << loaded.error().chain();
    EXPECT_TRUE(fs::exists(".orv/workspace/workflow_multi_state.json"));
  }
  tmp_.write(".orv/workspace/workflow_state.json", R"({"skill_name":"s","topic":"t","options":{}})");
  auto single = load_workflow_state();
  ASSERT_FALSE(single);
  EXPECT_NE(single.error().chain().find("missing field `created_at`"), std::string::npos);
}

TEST_F(WorkflowStateFiles, SaveFailsWhenWorkspaceCannotBeMade) {
  tmp_.write(".orv/workspace", "a file where the folder belongs");
  EXPECT_FALSE(WorkflowState::new_("s", "t", {}).save());
  EXPECT_FALSE(three_points().save());
}

TEST(WorkflowBlocks, SingleBlockTakesFirstReadableWithPoints) {
  const std::string two_points =
      R"({"stopping_points":[{"id":1,"title":"A","options":{"1":{"label":"x","steps":[]}}},)"
      R"({"id":2,"title":"B","options":{}}]})";
  const struct {
    std::string text;
    std::size_t points;  // 0: none
  } cases[] = {
      {"no block here", 0},
      {"<!-- AGENT_ACTIONS: {broken -->\n<!-- AGENT_ACTIONS:\n" + two_points + "\n-->", 2},
      {"<!--AGENT_ACTIONS:" + two_points + "-->", 2},
      {"<!-- AGENT_ACTIONS : " + two_points + " -->", 0},
      {"<!-- AGENT_ACTIONS: {\"stopping_points\":[]} -->", 0},
      {"<!-- AGENT_ACTIONS_1: " + two_points + " -->", 0},
      {"<!-- AGENT_ACTIONS: {\"stopping_points\":[]} --> <!-- AGENT_ACTIONS: " + two_points + " -->",
       2},
      {"<!-- AGENT_ACTIONS: " + two_points, 0},
  };
  for (const auto& c : cases) {
    const auto points = parse_agent_actions(c.text);
    EXPECT_EQ(points ? points->size() : 0u, c.points) << c.text;
  }
  const auto points = parse_agent_actions("<!-- AGENT_ACTIONS: " + two_points + " -->");
  ASSERT_TRUE(points);
  EXPECT_EQ((*points)[0].title, "A");
  EXPECT_EQ((*points)[0].options.at("1").label, "x");
  EXPECT_EQ((*points)[1].id, 2);
}

TEST(WorkflowBlocks, NumberedBlocksKeyedByDigitsLastWins) {
  const std::string text =
      "<!-- AGENT_ACTIONS_1: {\"label\":\"one\",\"steps\":[{}]} -->\n"
      "<!-- AGENT_ACTIONS_2: {\"label\":\"two\",\"steps\":[{}]} -->\n"
      "<!-- AGENT_ACTIONS_2: {\"label\":\"again\",\"steps\":[{\"tool\":\"t\"}],\"goto\":3} -->\n"
      "<!-- AGENT_ACTIONS_01: {\"label\":\"zero-one\",\"steps\":[{}]} -->\n"
      "<!-- AGENT_ACTIONS_4: {\"label\":\"no steps\",\"steps\":[]} -->\n"
      "<!-- AGENT_ACTIONS_5: {\"label\":\"broken\"} -->\n"
      "<!-- AGENT_ACTIONS: {\"label\":\"unnumbered\",\"steps\":[{}]} -->\n";
  ::testing::internal::CaptureStderr();
  const auto options = parse_numbered_agent_actions(text);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(options);
  EXPECT_EQ(options->size(), 3u);
  EXPECT_EQ(options->at("1").label, "one");
  EXPECT_EQ(options->at("2").label, "again");
  EXPECT_EQ(options->at("2").go_to, 3);
  EXPECT_EQ(options->at("01").label, "zero-one");
  EXPECT_NE(err.find("[Workflow] failed to parse AGENT_ACTIONS_5: missing field `steps`"),
            std::string::npos)
      << err;

  EXPECT_FALSE(parse_numbered_agent_actions("<!-- AGENT_ACTIONS_1: {\"label\":\"x\",\"steps\":[]} -->"));
  EXPECT_FALSE(parse_numbered_agent_actions("plain text"));
}

TEST(WorkflowRecords, OptionFieldRules) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"label":"a","steps":[]})", true},
      {R"({"label":"a","steps":[],"vars":null})", false},
      {R"({"label":"a","steps":[],"vars":{"k":1}})", false},
      {R"({"label":"a","steps":[],"goto":-1})", true},
      {R"({"label":"a","steps":[],"goto":2147483648})", false},
      {R"({"label":"a","steps":[],"goto":null})", true},
      {R"({"steps":[]})", false},
      {R"({"label":"a"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(option_from_json(json::parse(c.text)).has_value(), c.ok) << c.text;
}

TEST(WorkflowMenus, FormatOrdersKeysByNumber) {
  Options options{{"10", option("ten")}, {"2", option("two")}, {"x", option("ex")},
                  {"1", option("one")}, {"+3", option("plus three")}, {"4294967296", option("big")}};
  EXPECT_EQ(format_variables("Pick", options),
            "\n## Pick\n\n1. one\n2. two\n+3. plus three\n10. ten\n4294967296. big\nx. ex\n");
  EXPECT_EQ(format_variables("Empty", {}), "\n## Empty\n\n");
}

TEST(WorkflowMenus, PlaceholdersAndCurrentStep) {
  const Variables vars{{"TOPIC", "ship it"}, {"a_1", "A"}};
  EXPECT_EQ(expand_placeholders("{{TOPIC}}/{{a_1}}/{{ TOPIC }}/{{missing}}/{{topic}}/{{{TOPIC}}}", vars),
            "ship it/A/{{ TOPIC }}/{{missing}}/{{topic}}/{ship it}");

  auto state = three_points();
  state.variables = {{"TOPIC", "ship it"}, {"SELECTED_LABEL", "L"}};
  const auto step = resolve_current_step(state);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->title, "Pick for ship it");
  EXPECT_EQ(step->options.at("1").label, "Quick L");
  EXPECT_EQ(state.stopping_points[0].title, "Pick for {{TOPIC}}");  // unchanged
  state.current_phase = 3;
  EXPECT_FALSE(resolve_current_step(state));
}

TEST(WorkflowMoves, ChoosingAtAStoppingPoint) {
  auto state = three_points();
  ::testing::internal::CaptureStderr();

  // Exact key first, even though option 1's label would not contain "2".
  auto outcome = goto_stopping_point(state, "2");
  ASSERT_TRUE(std::holds_alternative<ShowText>(outcome));
  EXPECT_EQ(std::get<ShowText>(outcome).text, "\n## Confirm\n\n1. Yes\n2. Back\n");
  EXPECT_EQ(state.current_phase, 1u);
  EXPECT_EQ(state.variables.at("SELECTED_LABEL"), "Careful");

  // goto jumps back to the point of that id.
  outcome = goto_stopping_point(state, "2");
  ASSERT_TRUE(std::holds_alternative<ShowText>(outcome));
  EXPECT_EQ(state.current_phase, 0u);
  EXPECT_EQ(std::get<ShowText>(outcome).text,
            "\n## Pick for {{TOPIC}}\n\n1. Quick Back\n2. Careful\n");

  // No option matches: nothing changes.
  const auto before = state;
  EXPECT_TRUE(std::holds_alternative<NotFound>(goto_stopping_point(state, "7")));
  EXPECT_EQ(state, before);

  // By label, case-insensitively.
  outcome = goto_stopping_point(state, "CAREF");
  ASSERT_TRUE(std::holds_alternative<ShowText>(outcome));
  EXPECT_EQ(state.current_phase, 1u);

  state.current_phase = 2;
  EXPECT_TRUE(std::holds_alternative<Finished>(goto_stopping_point(state, "1")));
  EXPECT_EQ(state.current_phase, 3u);
  EXPECT_TRUE(std::holds_alternative<Finished>(goto_stopping_point(state, "1")));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Workflow] phase 0 option 2: Careful\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[Workflow] goto: jumping to stopping point id=1 (phase 0)\n"), std::string::npos);
}

TEST(WorkflowMoves, StepsAreHandedBackAndUnknownGotoAdvances) {
  auto state = three_points();
  state.stopping_points[0].options["1"] =
      option("Run", {json::parse(R"({"server":"s","tool":"t"})")}, 42, {{"MODE", "fast"}});
  ::testing::internal::CaptureStderr();
  const auto outcome = goto_stopping_point(state, "1");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<RunSteps>(outcome));
  EXPECT_EQ(std::get<RunSteps>(outcome).next_phase, 1u);
  EXPECT_EQ(std::get<RunSteps>(outcome).option.steps.size(), 1u);
  EXPECT_EQ(state.current_phase, 0u);  // the caller moves it after the run
  EXPECT_EQ(state.variables.at("MODE"), "fast");
  EXPECT_NE(err.find("[Workflow] goto: target id=42 not found, advancing sequentially"), std::string::npos);

  orv::testing::TempDir dir;
  auto db = db::Database::new_((dir.path() / "orv-core.db").string());
  ASSERT_TRUE(db) << db.error().chain();
  EXPECT_FALSE(find_actions_file("deploy", **db));
  auto run = run_workflow(std::get<RunSteps>(outcome).option.steps, nullptr, **db, state.variables);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "workflow steps are not available in this build");
}

}  // namespace
}  // namespace orv::workflow

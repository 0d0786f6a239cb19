/*
 * Runs the capture on made-up outputs and checks three results together: the text handed back, the
 * state file read again through the workflow loaders, and the lines on standard error. Small
 * builders write the action blocks as JSON inside HTML comments, while stopping points of an
 * actions file are built directly and handed in through a lookup function, so no database is
 * needed. The fixture gives each test its own working folder, because the state files are found
 * relative to it. The later tests cover the order of the sources, refused names, failed saves and
 * the debug lines.
 */
#include "brain_loader/workflow_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::brain_loader {
namespace {

using nlohmann::json;
namespace wf = ::orv::workflow;

// The innermost builder: option goes into point, and points go into block. Without `steps` the
// option gets an empty array.
json option(const std::string& label, json steps = json::array()) {
  return {{"label", label}, {"steps", std::move(steps)}};
}
json point(int id, const std::string& title, json options) {
  return {{"id", id}, {"title", title}, {"options", std::move(options)}};
}
// The single inline form: one comment that holds a whole list of stopping points.
std::string block(const json& points) {
  return "<!-- AGENT_ACTIONS: " + json{{"stopping_points", points}}.dump() + " -->";
}
// The numbered form: one comment for each option, with the number in the tag and no stopping point
// around it.
std::string numbered(int n, const json& opt) {
  return "<!-- AGENT_ACTIONS_" + std::to_string(n) + ": " + opt.dump() + " -->";
}

// The first point lists "2" before "1" on purpose for the menu test: JSON object keys are kept
// sorted, so Oslo must still come first. Two points make the multi-phase route.
const json kTwoPoints =
    json::array({point(1, "Pick a city", {{"2", option("Rome")}, {"1", option("Oslo")}}),
                 point(2, "Pick a month", {{"1", option("May")}})});
// A single point with two options, which takes the single-phase route.
const json kOnePoint =
    json::array({point(1, "Continue?", {{"1", option("Yes")}, {"2", option("No")}})});

// Builds the parsed form directly, as a lookup returns it, with one option under key "1".
wf::StoppingPoint file_point(int id, const std::string& title, const std::string& label) {
  wf::StoppingPoint p;
  p.id = id;
  p.title = title;
  p.options["1"] = wf::WorkflowOption{label, {}, {}, std::nullopt};
  return p;
}

// Each test works in a fresh working folder, since the state files are
// written below it.
class WorkflowCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembered before the change, so that TearDown can go back.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    // Debug lines are off by default, so tests can expect an empty standard error after a
    // successful save.
    env_.set("DEBUG", nullptr);
    // A project with its marker, so the root is taken without a notice.
    std::filesystem::create_directories(dir_.path() / ".orv");
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
  }
  // Leaves the temporary folder before `dir_` is destroyed; otherwise the process would stay in a
  // folder that belongs to a finished test.
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  std::filesystem::path single_file() const {
    return dir_.path() / ".orv/workspace/workflow_state.json";
  }
  std::filesystem::path multi_file() const {
    return dir_.path() / ".orv/workspace/workflow_multi_state.json";
  }

  // Captures from `text` with `lookup` as the actions files; returns the
  // output and what was said on standard error.
  std::pair<std::string, std::string> capture(std::string text, const ActionsLookup& lookup = {}) {
    ::testing::internal::CaptureStderr();
    // `text` is a copy of the caller's string and is changed in place here, so a test can still
    // compare the result with its original.
    capture_workflow_state(text, "plan my trip", lookup);
    return {text, ::testing::internal::GetCapturedStderr()};
  }

  testing::TempDir dir_;
  testing::EnvGuard env_;
  std::filesystem::path old_cwd_;
};

TEST(WorkflowCaptureName, HeaderInAnyCaseUpToWhiteSpaceElseDetected) {
  struct Case {
    const char* output;
    const char* name;
  };
  // The second and third rows show that white space after the colon is optional and that a space
  // or tab ends the name. In the last row nothing but white space follows the colon, so the
  // pattern does not match at all.
  const Case cases[] = {
      {"# SKILL: deploy-app\nbody", "deploy-app"},
      {"intro\n# skill:   deploy now", "deploy"},
      {"# Skill:release\t1", "release"},
      {"# SKILL: first\n# SKILL: second", "first"},
      {"no header at all", "detected"},
      {"# SKILL:   \n", "detected"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_skill_name(c.output), c.name) << c.output;
}

TEST(WorkflowCaptureName, OnlyPlainNamesMayChooseAFile) {
  for (const char* name : {"deploy", "deploy-app_2", "v1.2", "A.b-c_d"})
    EXPECT_TRUE(plain_skill_name(name)) << name;
  // The names fail for different reasons: empty, a leading dot, or a character outside the allowed
  // set. "naïve" fails on the bytes of its non-ASCII letter.
  for (const char* name :
       {"", ".hidden", "..", "../../x", "a/b", "/etc", "a\\b", "naïve", "a b", "a:b"})
    EXPECT_FALSE(plain_skill_name(name)) << name;
}

TEST_F(WorkflowCaptureTest, MultiPhaseOutputIsCutAtTheBlocksAndEndsWithTheFirstMenu) {
  // Words and a numbered block follow the inline block, to show that the cut reaches to the end of
  // the output.
  const std::string text = "# SKILL: trip\nLet us plan.\n" + block(kTwoPoints) +
                           "\ntrailing words\n" +
                           numbered(1, option("Run", json::array({json{{"tool", "x"}}})));
  const auto [output, err] = capture(text);
  // The text before the block keeps its own line break, and the menu brings the blank line, the
  // title and the options in key order.
  EXPECT_EQ(output, "# SKILL: trip\nLet us plan.\n\n## Pick a city\n\n1. Oslo\n2. Rome\n");
  EXPECT_EQ(err, "");

  auto state = wf::load_multi_phase_state();
  ASSERT_TRUE(state && *state) << (state ? "no file" : state.error().chain());
  EXPECT_EQ((*state)->skill_name, "trip");
  EXPECT_EQ((*state)->topic, "plan my trip");
  EXPECT_EQ((*state)->current_phase, 0u);
  ASSERT_EQ((*state)->stopping_points.size(), 2u);
  EXPECT_EQ((*state)->stopping_points[1].title, "Pick a month");
  struct stat st {};
  ASSERT_EQ(::stat(multi_file().c_str(), &st), 0);
  // The mask drops the file type bits. What is left must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(single_file()));
}

TEST_F(WorkflowCaptureTest, OneInlineStoppingPointWithoutHeaderIsSavedUnderDetected) {
  const std::string text = "Shall I go on?\n" + block(kOnePoint);
  const auto [output, err] = capture(text);
  // Unlike the multi-phase route, a single stopping point leaves its raw block in the output.
  EXPECT_EQ(output, text);

  auto state = wf::load_workflow_state();
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->skill_name, "detected");
  EXPECT_EQ((*state)->topic, "plan my trip");
  ASSERT_EQ((*state)->options.size(), 2u);
  EXPECT_EQ((*state)->options.at("2").label, "No");
  EXPECT_FALSE(std::filesystem::exists(multi_file()));
}

TEST_F(WorkflowCaptureTest, NumberedBlocksGiveTheLegacyState) {
  const json run = json::array({json{{"tool", "book"}}});
  // Two separate comments must end up as two options of one state, keyed by their numbers.
  const std::string text =
      "# SKILL: booking\n" + numbered(1, option("Book it", run)) + numbered(2, option("Wait", run));
  const auto [output, err] = capture(text);
  EXPECT_EQ(output, text);
  auto state = wf::load_workflow_state();
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->skill_name, "booking");
  EXPECT_EQ((*state)->options.at("1").label, "Book it");
  EXPECT_EQ((*state)->options.size(), 2u);
}

TEST_F(WorkflowCaptureTest, NothingSavedWithoutBlocksOrWhenTheBlockHasNoStoppingPoint) {
  const json run = json::array({json{{"tool", "book"}}});
  // The second text has an inline block with an empty list, followed by a numbered block that
  // would be saved if it stood alone. The inline block must stop the search before it. Both rounds
  // share a folder, which works because neither may write a file.
  for (const std::string& text :
       {std::string("# SKILL: plain\njust an answer"),
        "# SKILL: empty\n" + block(json::array()) + numbered(1, option("Go", run))}) {
    const auto [output, err] = capture(text);
    EXPECT_EQ(output, text);
    EXPECT_FALSE(std::filesystem::exists(single_file())) << text;
    EXPECT_FALSE(std::filesystem::exists(multi_file())) << text;
  }
}

TEST_F(WorkflowCaptureTest, ActionsFileWinsOverInlineBlocksAndAnEmptyOneLetsThemDecide) {
  std::vector<std::string> asked;
  // Also records the names it is asked for, so the test can check that the lookup ran once and
  // with the name from the header.
  const ActionsLookup one_point = [&](std::string_view name) {
    asked.emplace_back(name);
    return std::optional<std::vector<wf::StoppingPoint>>{
        {file_point(1, "From file", "Filed option")}};
  };
  // The output offers two inline points, so a multi-phase file would appear if the file's single
  // point did not win.
  const std::string text = "# SKILL: trip\n" + block(kTwoPoints);
  auto [output, err] = capture(text, one_point);
  EXPECT_EQ(asked, std::vector<std::string>{"trip"});
  EXPECT_EQ(output, text);  // a single-phase state changes no output
  auto single = wf::load_workflow_state();
  ASSERT_TRUE(single && *single);
  EXPECT_EQ((*single)->options.at("1").label, "Filed option");
  EXPECT_FALSE(std::filesystem::exists(multi_file()));

  // Removed so that the second half cannot read the state of the first.
  std::filesystem::remove(single_file());
  const ActionsLookup empty = [](std::string_view) {
    return std::optional<std::vector<wf::StoppingPoint>>(std::vector<wf::StoppingPoint>{});
  };
  // No header here, so the lookup is asked for "detected", which is a plain name. Its empty list
  // must leave the decision to the inline block.
  std::tie(output, err) = capture("Continue?\n" + block(kOnePoint), empty);
  single = wf::load_workflow_state();
  ASSERT_TRUE(single && *single);
  EXPECT_EQ((*single)->options.at("1").label, "Yes");
}

TEST_F(WorkflowCaptureTest, ActionsFileWithStoppingPointsMakesTheMultiPhaseMenu) {
  const ActionsLookup two = [](std::string_view) {
    return std::optional<std::vector<wf::StoppingPoint>>{
        {file_point(1, "Step one", "Start"), file_point(2, "Step two", "Finish")}};
  };
  // Set but empty is enough to turn the debug lines on.
  env_.set("DEBUG", "");
  // The numbered block is not the source of the state here, yet it must vanish from the output,
  // since the menu from the file takes its place.
  const auto [output, err] = capture("# SKILL: onboard\nWelcome\n" + numbered(1, option("x")), two);
  EXPECT_EQ(output, "# SKILL: onboard\nWelcome\n\n## Step one\n\n1. Start\n");
  EXPECT_NE(err.find("[Workflow] saved multi-phase state from actions.json for skill 'onboard' (2 "
                     "stopping points)\n"),
            std::string::npos)
      << err;
  auto state = wf::load_multi_phase_state();
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->stopping_points.size(), 2u);
}

TEST_F(WorkflowCaptureTest, NameThatIsNoPlainNameAsksForNoFile) {
  bool asked = false;
  const ActionsLookup lookup = [&](std::string_view) {
    asked = true;
    // An option the test would notice: if the lookup were used, "bad" would be saved instead of
    // "Yes".
    return std::optional<std::vector<wf::StoppingPoint>>{{file_point(1, "Escaped", "bad")}};
  };
  const std::string text = "# SKILL: ../../x\n" + block(kOnePoint);
  capture(text, lookup);
  EXPECT_FALSE(asked);
  auto state = wf::load_workflow_state();
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->options.at("1").label, "Yes");  // the inline block decided
}

TEST_F(WorkflowCaptureTest, FailedSaveWarnsForItsKindAndTheOutputStillComesBack) {
  // A file where the workspace folder belongs makes every save fail.
  std::filesystem::create_directories(dir_.path() / ".orv");
  // A regular file takes the place of the folder, so the state files cannot be created below it.
  dir_.write(".orv/workspace", "not a folder");
  const json run = json::array({json{{"tool", "book"}}});
  const ActionsLookup one_file = [](std::string_view) {
    return std::optional<std::vector<wf::StoppingPoint>>{{file_point(1, "F", "f")}};
  };
  const ActionsLookup two_files = [](std::string_view) {
    return std::optional<std::vector<wf::StoppingPoint>>{
        {file_point(1, "F", "f"), file_point(2, "G", "g")}};
  };
  // An empty `output` means that the text must come back unchanged; the loop below puts `text` in
  // its place.
  struct Case {
    std::string text;
    ActionsLookup lookup;
    std::string warning;
    std::string output;
  };
  // One row for each of the five save routes, as each has its own wording. In the two multi-phase
  // rows the menu is expected in spite of the failure, because the output is settled before the
  // save.
  const std::vector<Case> cases = {
      {"# SKILL: s\n" + block(kTwoPoints),
       {},
       "[Workflow] WARNING: failed to save multi-phase state for skill 's': ",
       "# SKILL: s\n\n## Pick a city\n\n1. Oslo\n2. Rome\n"},
      {"# SKILL: s\n" + block(kOnePoint),
       {},
       "[Workflow] WARNING: failed to save unified state for skill 's': ",
       ""},
      {"# SKILL: s\n" + numbered(1, option("Go", run)),
       {},
       "[Workflow] WARNING: failed to save legacy state for skill 's': ",
       ""},
      {"# SKILL: s\n", one_file,
       "[Workflow] WARNING: failed to save single-phase state for skill 's': ", ""},
      {"# SKILL: s\n", two_files,
       "[Workflow] WARNING: failed to save multi-phase state for skill 's' — the next turn will "
       "lose "
       "stopping-point progress: ",
       "# SKILL: s\n\n## F\n\n1. f\n"},
  };
  for (const auto& c : cases) {
    const auto [output, err] = capture(c.text, c.lookup);
    EXPECT_EQ(output, c.output.empty() ? c.text : c.output) << c.warning;
    // Just the start is compared: the error text after it comes from the failed save and is not
    // fixed here.
    EXPECT_TRUE(err.starts_with(c.warning)) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
  }
}

TEST_F(WorkflowCaptureTest, SuccessLinesOnlyInDebug) {
  const std::string text = "# SKILL: s\n" + block(kOnePoint);
  // The quiet run must come before DEBUG is set. The same text is then captured again, so the
  // debug setting is the one thing that differs.
  EXPECT_EQ(capture(text).second, "");
  env_.set("DEBUG", "");
  EXPECT_EQ(capture(text).second, "[Workflow] saved unified state for skill 's'\n");
}

}  // namespace
}  // namespace orv::brain_loader

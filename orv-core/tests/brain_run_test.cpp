// `orv-core brain` run as an agent runs it (CLAUDECODE set, output piped)
// in a fresh project: the "log:" prefix, the signal record of each run, the
// clean answer, and a saved skill workflow continued by a number or ended
// by any other sentence.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

// Two stopping points whose first options have no steps, and a legacy menu
// whose option runs a step.
constexpr std::string_view kMultiState = R"({
  "skill_name": "deploy", "topic": "ship it", "current_phase": 0, "variables": {},
  "created_at": {now},
  "stopping_points": [
    {"id": 1, "title": "Where to?", "options": {
      "1": {"label": "Staging", "vars": {}, "steps": [], "goto": null},
      "2": {"label": "Production", "vars": {}, "steps": [], "goto": null}}},
    {"id": 2, "title": "Confirm {{SELECTED_LABEL}}", "options": {
      "1": {"label": "Go", "vars": {}, "steps": [], "goto": null}}}]})";
constexpr std::string_view kLegacyState = R"({
  "skill_name": "deploy", "topic": "ship it", "created_at": {now},
  "options": {"1": {"label": "Run", "vars": {}, "steps": [{"server": "s", "tool": "t"}]}}})";

// A state as saved just now (saved states expire after an hour).
std::string fresh(std::string_view state) {
  std::string text(state);
  const std::string now = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  for (std::size_t at; (at = text.find("{now}")) != std::string::npos;) text.replace(at, 5, now);
  return text;
}

class BrainRun : public ::testing::Test {
 protected:
  RunResult brain(std::vector<std::string> args) {
    args.insert(args.begin(), "brain");
    RunOptions options = in_project(dir_.path());
    options.env.emplace_back("CLAUDECODE", "");
    return run_orv(args, options);
  }
  fs::path workspace(std::string_view name) const {
    return dir_.path() / ".orv" / "workspace" / name;
  }
  std::vector<std::string> outcomes() {
    auto db = open_core(dir_.path() / "orv-core.db");
    return texts(*db, "SELECT COALESCE(brain_loader_outcome, '-') FROM signal_log ORDER BY id");
  }
  TempDir dir_;
};

TEST_F(BrainRun, WorkLogAndSignalOutcomes) {
  auto logged = brain({"log: fixed it"});
  ASSERT_EQ(logged.code, 0) << logged.err;
  EXPECT_EQ(logged.out, "✅ Logged: fixed it\n");
  EXPECT_EQ(outcomes(), std::vector<std::string>{"manual_success"});

  auto blank = brain({"   "});
  EXPECT_EQ(blank.code, 0) << blank.err;
  EXPECT_EQ(outcomes().size(), 1u);  // a blank sentence leaves no record

  dir_.write(".orv/workspace/workflow_state.json", fresh(kLegacyState));
  // The number runs the saved option; its failed step is the run's report,
  // not a failure of the sentence.
  auto ran = brain({"1"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "### s::t (0ms)\n{\n  \"error\": \"Server not found: s\"\n}\n\n\n") << ran.out;
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"manual_success", "manual_success"}));
  EXPECT_FALSE(fs::exists(workspace("workflow_state.json")));
}

TEST_F(BrainRun, CleanPrintsTheAnswerOnly) {
  auto r = brain({"--clean", "zqxv blorp"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.out.find("REMINDER"), std::string::npos);

  auto framed = brain({"zqxv blorp"});
  ASSERT_EQ(framed.code, 0) << framed.err;
  EXPECT_EQ(framed.out.rfind("🔥 REMINDER:", 0), 0u) << framed.out;
  EXPECT_NE(framed.out.find("⏱️ **System Overhead**: "), std::string::npos);
}

TEST_F(BrainRun, NumbersContinueAWorkflowOtherSentencesEndIt) {
  dir_.write(".orv/workspace/workflow_multi_state.json", fresh(kMultiState));

  auto next = brain({"1"});
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.out, "\n## Confirm Staging\n\n1. Go\n\n");
  auto saved = read_file(workspace("workflow_multi_state.json"));
  EXPECT_NE(saved.find("\"current_phase\": 1"), std::string::npos) << saved;
  struct stat st {};
  ASSERT_EQ(::stat(workspace("workflow_multi_state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto other = brain({"--clean", "hello"});
  ASSERT_EQ(other.code, 0) << other.err;
  EXPECT_NE(other.err.find("[Workflow] cleared stale multi-phase state — user sent non-number query\n"),
            std::string::npos)
      << other.err;
  EXPECT_FALSE(fs::exists(workspace("workflow_multi_state.json")));
}

}  // namespace
}  // namespace orv::testing

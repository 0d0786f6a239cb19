// The command line's in-process run of one sentence, in a project that is
// also the working folder: the "log:" and "done:" prefixes, workflow state
// kept in step with what was typed, and the frame around an answer.
#include "brain_loader/cli_run.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "parameter_engine/kernel_flag.h"
#include "support/brain_project.h"
#include "support/sql_fixture.h"
#include "util/env.h"
#include "util/json.h"
#include "workflow/workflow.h"

namespace orv::brain_loader {
namespace {

namespace fs = std::filesystem;
namespace wf = ::orv::workflow;
using nlohmann::json;

class CliRunTest : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    env_.set("ORV_BRAIN_MEMORY_ACTIVE_PROJECT", nullptr);
    env_.set("KVARA_KERNEL", nullptr);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    BrainProjectTest::TearDown();
  }

  struct Run {
    Status status;
    std::string out;
    std::string err;
  };
  Run run(std::string_view query, bool clean = false) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Status status = run_cli_query(std::nullopt, query, db_, clean, pool_);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {std::move(status), std::move(out), std::move(err)};
  }

  static wf::WorkflowOption option(std::string label, std::vector<json> steps = {}) {
    return {std::move(label), {}, std::move(steps), std::nullopt};
  }
  // Two stopping points; option "1" of each has no steps.
  static wf::MultiPhaseState two_points() {
    return wf::MultiPhaseState::new_(
        "deploy", "ship it",
        {{1, "Where to?", {{"1", option("Staging")}, {"2", option("Production")}}},
         {2, "Confirm {{SELECTED_LABEL}}", {{"1", option("Go")}, {"2", option("Stop")}}}});
  }
  static wf::WorkflowState legacy(std::vector<json> steps) {
    return wf::WorkflowState::new_("deploy", "ship it", {{"1", option("Run it", std::move(steps))}});
  }
  static bool exists(const char* name) { return fs::exists(fs::path(".orv/workspace") / name); }

  fs::path old_cwd_;
};

TEST_F(CliRunTest, WorkLogEntries) {
  const struct {
    const char* query;
    const char* message;
  } cases[] = {{"log: fixed it", "fixed it"}, {"log:", ""}, {"log:   spaced  ", "spaced"}};
  for (const auto& c : cases) {
    auto r = run(c.query);
    ASSERT_TRUE(r.status) << r.status.error().chain();
    EXPECT_EQ(r.out, std::string("✅ Logged: ") + c.message + "\n") << c.query;
  }
  EXPECT_EQ(orv::testing::texts(*db_, "SELECT message FROM work_logs ORDER BY id"),
            (std::vector<std::string>{"fixed it", "", "spaced"}));
}

TEST_F(CliRunTest, DoneMarksTheLedgerTask) {
  dir_.write(".orv/workspace/task_ledger.json",
             R"({"tasks":[{"text":"- [ ] Fix login","status":"open"},{"text":"Write docs","status":"open"}],"updated_at":""})");
  auto r = run("done:Fix login");
  ASSERT_TRUE(r.status) << r.status.error().chain();
  EXPECT_EQ(r.out, "✅ Marked done: - [ ] Fix login\n");
  auto ledger = util::parse_json(orv::testing::read_file(dir_.path() / ".orv/workspace/task_ledger.json"));
  ASSERT_TRUE(ledger);
  EXPECT_EQ((*ledger)["tasks"][0]["status"], "done");
  EXPECT_EQ((*ledger)["tasks"][1]["status"], "open");

  r = run("done: nothing like it");
  ASSERT_TRUE(r.status);
  EXPECT_NE(r.out.find("No open task matching 'nothing like it' found in ledger."), std::string::npos) << r.out;
}

TEST_F(CliRunTest, DoneReportsALedgerThatCannotBeWritten) {
  dir_.write(".orv/workspace", "a file where the folder belongs");
  auto r = run("done:fix login");
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out.rfind("⚠️  Ledger write failed: ", 0), 0u) << r.out;
}

TEST_F(CliRunTest, ANumberWalksTheMultiPhaseWorkflow) {
  ASSERT_TRUE(two_points().save());
  auto r = run("1", true);
  ASSERT_TRUE(r.status) << r.status.error().chain();
  EXPECT_EQ(r.out, "\n## Confirm Staging\n\n1. Go\n2. Stop\n\n");
  auto saved = wf::load_multi_phase_state();
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->current_phase, 1u);
  EXPECT_EQ((*saved)->variables.at("SELECTED_LABEL"), "Staging");

  r = run(" +1 ");
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "\nWorkflow complete.\n");
  EXPECT_FALSE(exists("workflow_multi_state.json"));
}

TEST_F(CliRunTest, OtherSentencesClearSavedWorkflows) {
  for (const char* query : {"hello", "123", "yes", "   "}) {
    ASSERT_TRUE(two_points().save());
    ASSERT_TRUE(legacy({}).save());
    auto r = run(query, true);
    ASSERT_TRUE(r.status) << query;
    EXPECT_NE(r.err.find("[Workflow] cleared stale multi-phase state — user sent non-number query\n"),
              std::string::npos)
        << query << r.err;
    EXPECT_NE(r.err.find("[Workflow] cleared stale legacy state — user sent non-number query\n"),
              std::string::npos);
    EXPECT_FALSE(exists("workflow_multi_state.json")) << query;
    EXPECT_FALSE(exists("workflow_state.json")) << query;
  }
  // A state that cannot be read is left alone.
  dir_.write(".orv/workspace/workflow_multi_state.json", "{broken");
  auto r = run("hello", true);
  EXPECT_EQ(r.err.find("[Workflow] cleared"), std::string::npos);
  EXPECT_TRUE(exists("workflow_multi_state.json"));
}

TEST_F(CliRunTest, ANumberNoOptionNamesIsAnOrdinarySentence) {
  ASSERT_TRUE(two_points().save());
  auto r = run("7", true);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out.find("## "), std::string::npos) << r.out;
  auto saved = wf::load_multi_phase_state();
  ASSERT_TRUE(saved && *saved);  // kept, unchanged
  EXPECT_EQ((*saved)->current_phase, 0u);
}

TEST_F(CliRunTest, ANumberRunsTheChosenOptionsSteps) {
  ASSERT_NO_FATAL_FAILURE(add_fixture_server("fix", {"--routing-tools"}));
  const json step = json::object(
      {{"server", "fix"}, {"tool", "show_args"}, {"args", json::object({{"topic", "{{TOPIC}}"}})}});
  ASSERT_TRUE(legacy({step}).save());
  auto r = run("1");
  ASSERT_TRUE(r.status) << r.status.error().chain();
  EXPECT_NE(r.out.find("### fix::show_args ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"topic":"ship it"})"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("[Workflow] step 0.1: fix::show_args\n"), std::string::npos) << r.err;
  EXPECT_FALSE(exists("workflow_state.json"));

  // A multi-phase option with steps runs them, then shows the next menu.
  auto multi = two_points();
  multi.stopping_points[0].options["2"].steps = {step};
  ASSERT_TRUE(multi.save());
  r = run("2");
  ASSERT_TRUE(r.status) << r.status.error().chain();
  EXPECT_NE(r.out.find(R"({"topic":"ship it"})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n## Confirm Production\n\n1. Go\n2. Stop\n"), std::string::npos) << r.out;
  auto saved = wf::load_multi_phase_state();
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->current_phase, 1u);
}

TEST_F(CliRunTest, CleanAnswerHasNoFrame) {
  dir_.write(".orv/workspace/.cursor_context.json", R"({"additional_context":"NOTE FROM EDITOR"})");
  auto clean = run("zqxv blorp", true);
  ASSERT_TRUE(clean.status) << clean.status.error().chain();
  ASSERT_FALSE(clean.out.empty());
  EXPECT_EQ(clean.out.find('\n'), clean.out.size() - 1) << clean.out;  // one line: the answer
  EXPECT_EQ(clean.out.find("REMINDER"), std::string::npos);
  EXPECT_EQ(clean.out.find("NOTE FROM EDITOR"), std::string::npos);
  EXPECT_EQ(clean.out.find("System Overhead"), std::string::npos);

  auto framed = run("zqxv blorp");
  ASSERT_TRUE(framed.status);
  EXPECT_EQ(framed.out.rfind("🔥 REMINDER: Log your work with: qo \"log: feature:", 0), 0u) << framed.out;
  EXPECT_NE(framed.out.find("60+ available commands for system management, tool operations, and analysis\n\n"),
            std::string::npos);
  const std::string answer = clean.out;
  EXPECT_NE(framed.out.find("\n\n" + answer + "\nNOTE FROM EDITOR\n🔍 **DEBUG**: show_recent_work_logs called!\n"),
            std::string::npos)
      << framed.out;
  const auto overhead = framed.out.rfind("⏱️ **System Overhead**: ");
  ASSERT_NE(overhead, std::string::npos);
  const std::string tail = framed.out.substr(overhead);
  EXPECT_TRUE(tail.ends_with("ms\n")) << tail;
  const auto point = tail.find('.');
  ASSERT_NE(point, std::string::npos);
  EXPECT_EQ(tail.size() - point, std::string_view(".00ms\n").size()) << tail;  // two decimals

  EXPECT_TRUE(parameter_engine::kernel_run());
  EXPECT_FALSE(env::is_set("KVARA_KERNEL"));
  parameter_engine::set_kernel_run(false);
}

TEST_F(CliRunTest, ContextNoteOnlyWhenItHasText) {
  // What comes before the work logs, which the overhead line follows.
  const auto head = [&](const Run& r) { return r.out.substr(0, r.out.find("🔍 **DEBUG**: show_recent_work_logs")); };
  const auto plain = run("zqxv blorp");
  ASSERT_TRUE(plain.status);
  for (const char* note : {"{broken", R"({"additional_context":"  \n "})", R"({"additional_context":7})", "[]"}) {
    dir_.write(".orv/workspace/.cursor_context.json", note);
    auto r = run("zqxv blorp");
    ASSERT_TRUE(r.status) << note;
    EXPECT_EQ(head(r), head(plain)) << note;
  }
  dir_.write(".orv/workspace/.cursor_context.json", R"({"additional_context":"  kept as written "})");
  auto r = run("zqxv blorp");
  EXPECT_EQ(head(r), head(plain) + "\n  kept as written \n");
}

}  // namespace
}  // namespace orv::brain_loader

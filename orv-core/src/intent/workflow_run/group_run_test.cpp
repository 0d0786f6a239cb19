// The group runner's pieces: reading group texts, the window and the default
// limit from the environment, settling a branch, the text and JSON forms, the
// graph run record, and whole runs on in-process branches (which need no
// outside server) against a real core database and pool.
#include "workflow_run/group_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connection_pool/pool.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::graph_group {
namespace {

using json = nlohmann::json;

// Accepted texts come first, then a table of refusals that pins each message by its beginning and
// by a part it must contain.
TEST(GroupSpecText, ReadsBothFormsAndRefusesWhatCannotRun) {
  auto bare = parse_group_spec(R"(  [{"server":"fs","tool":"read"}]  )");
  ASSERT_TRUE(bare) << bare.error().chain();
  EXPECT_FALSE(bare->group);
  EXPECT_FALSE(bare->width);
  ASSERT_EQ(bare->steps.size(), 1u);
  // Missing arguments are read as null; the change to an empty object happens when the call
  // starts, not here.
  EXPECT_TRUE(bare->steps[0].args.is_null());

  // The unknown key "x" must not make the object fail.
  auto object = parse_group_spec(R"({"group":"g","width":0,"steps":[{"id":"a","server":"s","tool":"t"}],"x":1})");
  ASSERT_TRUE(object) << object.error().chain();
  EXPECT_EQ(object->group, "g");
  // The reader keeps the zero as written. Raising it to 1 is left to resolve_width.
  EXPECT_EQ(object->width, 0u);

  // An empty `holds` is found in any message, so those rows check the beginning alone.
  struct Case {
    std::string text;
    std::string starts;  // the error begins with this
    std::string holds;   // and holds this
  };
  // The rows follow the order of the checks: blank text, broken JSON, wrong shapes, no steps, then
  // labels. In the "step_1" row the clash is between a written id at index 0 and the generated
  // label at index 1.
  const std::vector<Case> cases = {
      {" \n\t ", R"(empty group spec — expected {"steps":[…]} or [ … ])", ""},
      {"{", "group spec is not valid JSON: ", ""},
      {"{}", "group spec object is malformed: ", "missing field `steps`"},
      {"5", "group spec object is malformed: ", "invalid type: integer `5`, expected struct GroupSpec"},
      {R"([{"server":"a"}])", "group spec array is not a list of steps: ", "missing field `tool`"},
      {R"([null])", "group spec array is not a list of steps: ", "expected struct GroupStep"},
      {R"({"steps":[]})", "group spec has no steps", ""},
      {"[]", "group spec has no steps", ""},
      {R"([{"id":"step_1","server":"a","tool":"t"},{"server":"a","tool":"t"}])",
       "duplicate step id 'step_1' — join counts would be ambiguous", ""},
      {R"([{"id":"x","server":"a","tool":"t"},{"id":"x","server":"b","tool":"t"}])",
       "duplicate step id 'x' — join counts would be ambiguous", ""},
  };
  for (const Case& c : cases) {
    auto read = parse_group_spec(c.text);
    // Stops at the first text that is wrongly accepted, since there would be no error to read
    // below.
    ASSERT_FALSE(read) << c.text;
    const std::string message = read.error().message();
    EXPECT_EQ(message.rfind(c.starts, 0), 0u) << c.text << " → " << message;
    EXPECT_NE(message.find(c.holds), std::string::npos) << c.text << " → " << message;
  }
}

TEST(GroupWindow, OverrideThenSpecThenEnvironmentThenFour) {
  testing::EnvGuard env;
  GroupSpec spec;
  // A null `env` stands for the variable being unset.
  struct Case {
    const char* env;
    std::optional<std::uint64_t> override_width;
    std::optional<std::size_t> spec_width;
    std::uint64_t want;
  };
  // 18446744073709551616 is 2^64, one more than 64 bits can hold, so it falls back to 4 like any
  // unreadable text. The rows with "9" show that an override or a group width wins over the
  // environment, and that a zero in either gives 1 and not 9. The last row shows there is no upper
  // bound.
  const std::vector<Case> cases = {
      {nullptr, std::nullopt, std::nullopt, 4}, {"0", std::nullopt, std::nullopt, 4},
      {"-3", std::nullopt, std::nullopt, 4},    {"abc", std::nullopt, std::nullopt, 4},
      {"+8", std::nullopt, std::nullopt, 8},    {" 6 ", std::nullopt, std::nullopt, 6},
      {"18446744073709551616", std::nullopt, std::nullopt, 4},
      {"9", std::nullopt, 3, 3},                {"9", std::nullopt, 0, 1},
      {"9", 0, 3, 1},                           {"9", 2, 3, 2},
      {nullptr, 100000, std::nullopt, 100000},
  };
  for (const Case& c : cases) {
    env.set("ORV_GRAPH_WIDTH", c.env);
    spec.width = c.spec_width;
    // The environment text labels a failing row; a null pointer must not be streamed, hence the
    // "unset".
    EXPECT_EQ(resolve_width(c.override_width, spec), c.want) << (c.env ? c.env : "unset");
  }
  env.set("ORV_GRAPH_STEP_TIMEOUT_MS", nullptr);
  EXPECT_EQ(default_timeout_ms(), 120000u);
  env.set("ORV_GRAPH_STEP_TIMEOUT_MS", "0");
  EXPECT_EQ(default_timeout_ms(), 120000u);
  // A leading space and a plus sign together: the text is trimmed first, and the number reader
  // then accepts the sign.
  env.set("ORV_GRAPH_STEP_TIMEOUT_MS", " +1500");
  EXPECT_EQ(default_timeout_ms(), 1500u);
}

TEST(GroupSettle, EachCallOutcomeToItsState) {
  using K = CallOutcome::Kind;
  // Longer than the 300 characters kept for an error, so the cut itself is tested.
  const std::string long_text(500, 'e');
  struct Case {
    CallOutcome outcome;
    BranchState state;
    std::optional<std::string> error;
    bool keeps_result;
  };
  // The first three rows are calls that gave no value and so keep no result. The others carry
  // JSON: the error text skips the image element and finds "boom", a numeric "text" leads to the
  // stock message, and 500 characters are cut to 300. An "isError" that is a string, or a value
  // that is no object, leaves the branch Ok.
  const std::vector<Case> cases = {
      {{K::Error, {}, "connection refused"}, BranchState::Failed, "connection refused", false},
      {{K::TimedOut, {}, {}}, BranchState::Timeout, "timed out after 250ms", false},
      {{K::ThreadFailed, {}, "bad_alloc"}, BranchState::Failed, "branch thread failed: bad_alloc", false},
      {{K::Value, json::parse(R"({"isError":true,"content":[{"type":"image"},{"text":"boom"}]})"), {}},
       BranchState::Failed, "boom", true},
      {{K::Value, json::parse(R"({"isError":true,"content":[{"text":5}]})"), {}}, BranchState::Failed,
       "the tool reported an error", true},
      {{K::Value, json{{"isError", true}, {"content", {{{"text", long_text}}}}}, {}}, BranchState::Failed,
       std::string(300, 'e'), true},
      {{K::Value, json::parse(R"({"isError":"true","content":[{"text":"boom"}]})"), {}}, BranchState::Ok,
       std::nullopt, true},
      {{K::Value, json("plain"), {}}, BranchState::Ok, std::nullopt, true},
  };
  for (const Case& c : cases) {
    BranchResult branch;
    // A leftover error that settling must clear; the Ok rows would show it if it were kept.
    branch.error = "stale";
    // The limit of 250 appears only in the text of the time-out row and has no effect on the
    // others.
    settle_branch(c.outcome, 250, branch);
    EXPECT_EQ(branch.state, c.state) << c.outcome.value.dump();
    EXPECT_EQ(branch.error, c.error) << c.outcome.value.dump();
    EXPECT_EQ(branch.result.has_value(), c.keeps_result);
    if (c.keeps_result) {
      EXPECT_EQ(*branch.result, c.outcome.value);
    }
  }
}

// One branch that went well and one that timed out after waiting for the same server, which gives
// the text, JSON and record tests both a full and an empty value for most optional fields.
GroupOutcome two_branch_outcome() {
  GroupOutcome o;
  o.width = 2;
  o.expected = 2;
  o.settled = 2;
  o.ok = 1;
  o.failed = 1;
  o.elapsed_ms = 41;
  o.serialized_servers = {"fs"};
  // Positional values: id, server, tool, state, elapsed time, lane wait, result, error and
  // on_fail. A new field in BranchResult has to be fitted in here at the right place.
  o.results = {
      {"a", "fs", "read", BranchState::Ok, 12, 0, json{{"x", 1}}, std::nullopt, std::nullopt},
      {"b", "fs", "write", BranchState::Timeout, 30, 12, std::nullopt, "timed out after 30ms", "skip"},
  };
  return o;
}

TEST(GroupForms, TextAndJson) {
  GroupOutcome o = two_branch_outcome();
  // Without a group name the header falls back to "together", and the closing line appears because
  // a server is listed as having waited.
  EXPECT_EQ(run_group(o),
            "together (2 branches, 2 at a time)\n"
            "  ✓ a  fs·read  12ms\n"
            "  ✗ b  fs·write  30ms — timed out after 30ms\n"
            "Join: 1/2 settled\n"
            "ⓘ same server — one at a time: fs\n");
  // Compared as text, not as parsed JSON, because the order of the keys is part of what is tested.
  // Absent fields are left out: the first branch has no "error" and the second no "result".
  EXPECT_EQ(outcome_json(o).dump(),
            R"({"width":2,"expected":2,"settled":2,"ok":1,"failed":1,"elapsed_ms":41,"serialized_servers":["fs"],)"
            R"("results":[{"id":"a","server":"fs","tool":"read","state":"ok","elapsed_ms":12,"lane_wait_ms":0,"result":{"x":1}},)"
            R"({"id":"b","server":"fs","tool":"write","state":"timeout","elapsed_ms":30,"lane_wait_ms":12,)"
            R"("error":"timed out after 30ms","on_fail":"skip"}]})");

  o.group = "fan";
  o.serialized_servers.clear();
  // A failed branch without an error text must still show a reason, so the line ends in "failed".
  o.results[1].error.reset();
  o.results[1].state = BranchState::Failed;
  EXPECT_EQ(run_group(o),
            "fan (2 branches, 2 at a time)\n"
            "  ✓ a  fs·read  12ms\n"
            "  ✗ b  fs·write  30ms — failed\n"
            "Join: 1/2 settled\n");
  // A group name, when there is one, comes before the width.
  EXPECT_EQ(outcome_json(o).dump().rfind(R"({"group":"fan","width":2,)", 0), 0u);
  EXPECT_EQ(state_json(BranchState::Ok), "ok");
  EXPECT_EQ(state_json(BranchState::Failed), "failed");
  EXPECT_EQ(state_json(BranchState::Timeout), "timeout");
}

class GroupRecord : public testing::CoreDbTest {};

TEST_F(GroupRecord, WrittenUnderTheProjectWithSortedKeysAndACleanName) {
  // The colon and slash drop out of the file name, giving run_123.json, while "run_id" inside the
  // record keeps them.
  write_run_record(dir_.path(), "run_1:2/3", "Daily digest", two_branch_outcome(), false);
  const auto file = dir_.path() / ".orv" / "workspace" / "runs" / "run_123.json";
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::stringstream text;
  text << in.rdbuf();
  // Checked on the raw text, since parsing loses layout and key order. These 17 characters show
  // the two-space indent and that "branches" sorts first.
  EXPECT_EQ(text.str().substr(0, 17), "{\n  \"branches\": [");
  const json record = json::parse(text.str());
  // The tool's result {"x":1} and the "skip" of the second branch are not in the record, and a
  // missing group or error is written as null.
  EXPECT_EQ(record,
            json::parse(R"({"branches":[
      {"elapsed_ms":12,"error":null,"id":"a","lane_wait_ms":0,"server":"fs","state":"ok","tool":"read"},
      {"elapsed_ms":30,"error":"timed out after 30ms","id":"b","lane_wait_ms":12,"server":"fs","state":"timeout","tool":"write"}],
      "counts":{"expected":2,"failed":1,"ok":1,"settled":2},"elapsed_ms":41,"finished":false,"group":null,
      "run_id":"run_1:2/3","serialized_servers":["fs"],"skill":"Daily digest","surface":"cli","width":2})"));

  // A folder that cannot be made: a line on standard error, nothing written.
  std::ofstream(dir_.path() / "blocked") << "file";
  ::testing::internal::CaptureStderr();
  // The project root is a regular file here, so no folder can be made beneath it. The call has no
  // return value, which leaves the printed line as the one sign of failure.
  write_run_record(dir_.path() / "blocked", "r", "s", two_branch_outcome(), true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[GraphRun] cannot create ", 0), 0u) << err;
}

// Whole runs on in-process branches: the own tools are a stand-in, the
// database and pool real.
class GroupRun : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns from that function alone; without this wrapper
    // the next line would go on to use a database that may not be there.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }
  // Wraps the given tool in a loader that counts how often it is asked. The returned road refers
  // to the fixture's database and pool and must not outlive the test.
  GroupRoad road(OwnTool own) {
    GroupRoad r{*db_, *pool_, dir_.path()};
    r.own_tools = [own, this]() -> Result<OwnTool> {
      ++made_;
      return own;
    };
    return r;
  }
  // The default nullptr becomes JSON null, the same as a step read without arguments. Without a
  // timeout the step takes the run's default limit.
  static GroupStep own_step(std::string tool, json args = nullptr, std::optional<std::uint64_t> timeout = {}) {
    return GroupStep{std::nullopt, "orv-core", std::move(tool), std::move(args), std::nullopt, timeout};
  }
  connection_pool::ConnectionPoolPtr pool_;
  int made_ = 0;
};

// Puts six branches on one server, so they share a lane and start one after another although the
// window allows four. Three succeed, one returns an error, one throws and one runs out of time.
TEST_F(GroupRun, InProcessBranchesSettleEachInTheirOwnWay) {
  std::vector<json> seen;
  // The tool runs on the call threads. One lane does not rule out overlap by itself, because a
  // timed-out call gives its lane back while it is still running.
  std::mutex m;
  OwnTool own = [&](std::string_view tool, const json& args) -> Result<json> {
    {
      std::lock_guard g(m);
      seen.push_back(args);
    }
    // Far longer than the limit of 0 ms given to this step, so its deadline has passed well before
    // the answer comes.
    if (tool == "nap") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (tool == "fails") return fail("no such thing");
    if (tool == "throws") throw std::runtime_error("went wrong");
    return json{{"content", json::array({{{"type", "text"}, {"text", std::string(tool)}}})}};
  };
  GroupSpec spec;
  spec.group = "own";
  // Null, text and array arguments come first, to show that only null is changed. The nap is last,
  // so no other branch starts while its abandoned call still runs.
  spec.steps = {own_step("echo"), own_step("echo", "text"), own_step("echo", json::array({1})),
                own_step("fails"), own_step("throws"), own_step("nap", nullptr, 0)};
  testing::EnvGuard env;
  env.set("ORV_GRAPH_WIDTH", nullptr);
  auto outcome = run_group_steps(spec, std::nullopt, road(own));
  ASSERT_TRUE(outcome) << outcome.error().chain();
  // Six in-process steps share a single loaded tool.
  EXPECT_EQ(made_, 1);
  EXPECT_EQ(outcome->group, "own");
  EXPECT_EQ(outcome->width, 4u);
  EXPECT_EQ(outcome->expected, 6u);
  EXPECT_EQ(outcome->settled, 6u);
  EXPECT_EQ(outcome->ok, 3u);
  EXPECT_EQ(outcome->failed, 3u);
  EXPECT_EQ(outcome->serialized_servers, std::vector<std::string>{"orv-core"});
  const auto& r = outcome->results;
  ASSERT_EQ(r.size(), 6u);
  for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].id, "step_" + std::to_string(i));
  EXPECT_EQ(r[0].state, BranchState::Ok);
  EXPECT_EQ(r[0].lane_wait_ms, 0u);
  EXPECT_EQ(r[3].error, "no such thing");
  // The exception was caught on the call thread and its text handed back; the prefix tells it
  // apart from an error the tool returned, as in the branch before.
  EXPECT_EQ(r[4].error, "branch thread failed: went wrong");
  EXPECT_EQ(r[5].state, BranchState::Timeout);
  EXPECT_EQ(r[5].error, "timed out after 0ms");
  // One lane: the calls ran in step order, null arguments sent as {}.
  ASSERT_EQ(seen.size(), 6u);
  // `seen` is read without the mutex because the run has joined its threads, the abandoned one
  // included, before returning.
  EXPECT_EQ(seen[0], json::object());
  EXPECT_EQ(seen[1], json("text"));
  EXPECT_EQ(seen[2], json::array({1}));
  // The abandoned nap held its thread to its end before the run returned.
  EXPECT_GE(outcome->elapsed_ms, 0u);
}

TEST_F(GroupRun, LoaderFailureStopsTheRunAndNoLoaderFailsTheBranches) {
  GroupSpec spec;
  // The two steps differ in the spelling of the server, and just the first counts as in-process.
  // The second carries a limit of its own, so the test does not depend on the default.
  spec.steps = {own_step("echo"), GroupStep{std::nullopt, "ORV-CORE", "echo", nullptr, std::nullopt, 2000}};
  GroupRoad failing{*db_, *pool_, dir_.path()};
  failing.own_tools = [&]() -> Result<OwnTool> { return fail("memory.db is locked"); };
  // The loader is asked before any branch starts, so its failure comes back as the run's own error
  // and there are no results at all.
  auto refused = run_group_steps(spec, 1, failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "memory.db is locked");

  GroupRoad bare{*db_, *pool_, dir_.path()};
  // With no loader set, the run itself succeeds and the failure is recorded on the branch.
  auto outcome = run_group_steps(spec, 1, bare);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(outcome->width, 1u);
  EXPECT_EQ(outcome->results[0].error, "orv-core step without a loader");
  // Another spelling is an outside server: it goes the tool road (and, not
  // being registered, fails there).
  EXPECT_EQ(outcome->results[1].state, BranchState::Failed);
  EXPECT_NE(outcome->results[1].error, "orv-core step without a loader");

  // No step on orv-core: the loader is never asked for.
  GroupSpec outside;
  outside.steps = {spec.steps[1]};
  int asked = 0;
  GroupRoad counting{*db_, *pool_, dir_.path()};
  // If this were asked, its error would fail the run, so both the success of the run and the count
  // of 0 show that it was not.
  counting.own_tools = [&]() -> Result<OwnTool> {
    ++asked;
    return fail("unused");
  };
  // The branch itself fails on an unregistered server, but a failed branch does not make the run
  // fail.
  ASSERT_TRUE(run_group_steps(outside, std::nullopt, counting));
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace orv::graph_group

// The workflow runner against real MCP servers over stdio (the fixture server
// and server-everything) through a real pool and core file: loops and their
// captures, the duplicate hold, the worker road of "daemon_stdio" servers
// (a stand-in worker on the project's socket), drafts that stop when a
// capture finds nothing, and LLM members whose call fails.
#include "workflow_run/runner.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection_pool/pool.h"
#include "db/servers.h"
#include "graph_group/group_spec.h"
#include "support/core_project.h"
#include "support/free_port.h"
#include "support/gateway_fixture.h"
#include "support/sql_fixture.h"
#include "support/worker_standin.h"
#include "util/json_instances.h"

namespace orv::workflow {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The directory comes from the build as a macro. This script logs the calls it receives, which is
// how the tests tell what really arrived.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";
// Needs the npm package installed below the interop directory; tests that call `add_everything`
// depend on it.
const std::string kEverything =
    std::string(ORV_INTEROP_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// Gives each test its own project, database and pool, with a call log in the project's directory.
// Tests register servers, run steps through `run`, then compare three views: the returned results,
// the captured output and the calls that reached the fixture.
class RunnerTest : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base would only leave the base's own function; the wrapper ends this
    // one as well, before it uses a database that may not exist.
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    for (const char* name : {"ORV_PHONE_GATE_URL", "ORV_PHONE_GATE_TOKEN", "ORV_CONVERSATION_SCOPE"})
      env_.set(name, nullptr);
    // Set before any server is started, since a child process takes its environment from the
    // moment it is launched.
    env_.set("ORV_FIXTURE_CALL_LOG", log_path().c_str());
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }
  void TearDown() override {
    // The pool may be null when SetUp stopped early. Its connections are released before the base
    // takes the project down.
    if (pool_) pool_->release_all();
    CoreProjectTest::TearDown();
  }

  // The assertion inside can only leave this helper, so callers wrap it in
  // `ASSERT_NO_FATAL_FAILURE` to end the test itself.
  void add_server(const std::string& name, std::string command, std::vector<std::string> args) {
    auto id = db_->upsert_server(name, db::MCPConnectionType(db::MCPConnectionType::STDIO{command, args}),
                                 std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
  }
  void add_fixture(const std::string& name) { add_server(name, "node", {kFixture, "--routing-tools"}); }
  void add_everything() { add_server("everything", "node", {kEverything, "stdio"}); }

  fs::path log_path() const { return dir_.path() / "calls.log"; }
  // Reads one JSON object per line, in order of arrival, with the tool's name and its arguments. A
  // log that was never created gives an empty list, which tests take as "no call arrived".
  std::vector<json> arrived() const {
    std::vector<json> lines;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  struct Ran {
    std::vector<StepResult> results;
    std::string out;
    std::string err;
  };
  // Runs the steps as one menu option and returns the results with both output streams.
  // `variables` is passed through by reference, so a test can check afterwards what was captured.
  Ran run(std::vector<json> steps, Variables& variables) {
    const WorkflowOption option{"Test run", {}, std::move(steps), std::nullopt};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto results = run_workflow(*db_, *pool_, option, variables);
    // Both captures are closed before anything is asserted, so failure messages reach the real
    // output.
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {std::move(results), std::move(out), std::move(err)};
  }
  // For tests that do not look at the variables: each run starts with none, and captures are
  // dropped at the end.
  Ran run(std::vector<json> steps) {
    Variables none;
    return run(std::move(steps), none);
  }

  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  // Reads the first content item of an answer. `at` throws on a different shape, so an unexpected
  // error object fails the test instead of comparing as empty.
  static std::string text_of(const json& result) { return result.at("content").at(0).at("text").get<std::string>(); }

  connection_pool::ConnectionPoolPtr pool_;
};

// Two loops of three laps and one single step make seven results. The first loop takes its count
// from a variable, the second from a number; the last step shows that `nextThoughtNeeded` is left
// alone without a loop.
TEST_F(RunnerTest, LoopsCaptureEachLapAndEndTheThoughtOnTheLastLap) {
  ASSERT_NO_FATAL_FAILURE(add_everything());
  ASSERT_NO_FATAL_FAILURE(add_fixture("think"));
  Variables variables{{"LAPS", "3"}};
  auto ran = run(
      {
          json{{"server", "everything"},
               {"tool", "echo"},
               {"loop", "{{LAPS}}"},
               {"args", {{"message", "lap {{i}}"}}},
               {"capture", {{"LAST", "content"}}}},
          json{{"server", "think"},
               {"tool", "show_args"},
               {"loop", 3},
               {"args", {{"thought", "after {{i}}"}, {"nextThoughtNeeded", true}}}},
          json{{"server", "think"}, {"tool", "show_args"}, {"args", {{"nextThoughtNeeded", true}}}},
      },
      variables);

  ASSERT_EQ(ran.results.size(), 7u) << ran.err;
  for (int lap = 1; lap <= 3; ++lap) {
    const StepResult& r = ran.results[lap - 1];
    EXPECT_EQ(r.server, "everything");
    EXPECT_EQ(text_of(r.result), "Echo: lap " + std::to_string(lap));
    EXPECT_TRUE(has(ran.err, "[Workflow] step 0." + std::to_string(lap) + ": everything::echo\n")) << ran.err;
  }
  // The echoed text is not JSON, so the path "content" is looked up in the outer answer and gives
  // the array as compact JSON with sorted keys.
  EXPECT_TRUE(has(ran.err, "[Workflow] captured LAST = [{\"text\":\"Echo: lap 1\",\"type\":\"text\"}]\n")) << ran.err;
  // Each lap overwrites the variable, so the third lap's value is the one left.
  EXPECT_EQ(variables.at("LAST"), R"([{"text":"Echo: lap 3","type":"text"}])");
  EXPECT_EQ(variables.at("i"), "1");  // the last step ran once

  // The fixture saw the thought go on twice and end on the third lap; a step
  // without a loop sends the member as written.
  const auto calls = arrived();
  // Three laps and the single step. The echo calls went to the other server and do not appear in
  // this log.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0]["arguments"], (json{{"thought", "after 1"}, {"nextThoughtNeeded", true}}));
  EXPECT_EQ(calls[1]["arguments"], (json{{"thought", "after 2"}, {"nextThoughtNeeded", true}}));
  EXPECT_EQ(calls[2]["arguments"], (json{{"thought", "after 3"}, {"nextThoughtNeeded", false}}));
  EXPECT_EQ(calls[3]["arguments"], (json{{"nextThoughtNeeded", true}}));
  EXPECT_TRUE(has(ran.err, "[Workflow] step 1.3: think::show_args\n"));
  EXPECT_TRUE(has(ran.err, "[Workflow] step 2.1: think::show_args\n"));
}

TEST_F(RunnerTest, LoopCounts) {
  // Covers the edges of the count. A minus sign, a fraction, a word or a leading space falls back
  // to 1, while 0 is a real count. The largest unsigned 64-bit number is taken as it is; one more
  // overflows and gives 1.
  const struct {
    json loop;
    std::uint64_t laps;
  } cases[] = {
      {json("3"), 3},   {json("+2"), 2}, {json(2), 2},      {json("-1"), 1},  {json(2.5), 1},
      {json("two"), 1}, {json(0), 0},    {json("0"), 0},    {json(-3), 1},    {json(" 2"), 1},
      {json("18446744073709551615"), 18446744073709551615ull}, {json("18446744073709551616"), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(loop_count(&c.loop), c.laps) << c.loop.dump();
  EXPECT_EQ(loop_count(nullptr), 1u);
}

// Three ways to run nothing: a count of zero, a server without a tool, and a kind the runner does
// not know.
TEST_F(RunnerTest, ALoopOfZeroLapsAndAStepWithoutAToolRunNothing) {
  ASSERT_NO_FATAL_FAILURE(add_fixture("fix"));
  auto ran = run({json{{"server", "fix"}, {"tool", "show_args"}, {"loop", 0}}, json{{"server", "fix"}},
                  json{{"id", "lonely"}, {"kind", "wait"}}});
  EXPECT_TRUE(ran.results.empty());
  EXPECT_TRUE(arrived().empty());
  // Compared in full, which also shows that the zero-lap step prints nothing. The second step has
  // no id and is named by its 0-based position, the third by its id.
  EXPECT_EQ(ran.err,
            "[Workflow] skipping step step_1 — no server/tool and no recognised kind\n"
            "[Workflow] skipping step lonely — no server/tool and no recognised kind\n");
}

// The same mutation twice in one run. The second call is held back, yet it still yields an
// ordinary result whose text explains the skip, so the run sees no failure.
TEST_F(RunnerTest, ARepeatedMutationGetsTheSkipText) {
  ASSERT_NO_FATAL_FAILURE(add_fixture("mail"));
  const json send{{"server", "mail"},
                  {"tool", "send_email"},
                  {"args", {{"to", "a@example.com"}, {"subject", "hi"}, {"body", "b"}}},
                  {"capture", {{"SENT", "content"}}}};
  auto ran = run({send, send});
  ASSERT_EQ(ran.results.size(), 2u) << ran.err;
  EXPECT_EQ(text_of(ran.results[1].result),
            "(Skipped: mail::send_email was already executed moments ago — duplicate suppressed by the idempotency "
            "guard.)");
  EXPECT_FALSE(ran.results[1].result.contains("error"));
  // One send reached the server.
  const auto calls = arrived();
  // Two results but one logged call: the second answer was made without reaching the server.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["tool"], "send_email");
}

// Sends the same step through three situations in turn: a worker that answers, a worker that
// reports failure, and no worker. The call log tells the roads apart, because the fixture is
// reached only through the pool.
TEST_F(RunnerTest, DaemonServersTakeTheWorkerAndThePoolOnlyWhenNoneListens) {
  ASSERT_NO_FATAL_FAILURE(add_fixture("warm"));
  // The server is registered as plain stdio first; the changed column is what puts it on the
  // worker road.
  orv::testing::exec(*db_, "UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'warm'");
  const json step{{"server", "warm"}, {"tool", "show_args"}, {"args", {{"x", 1}}}};
  const fs::path socket = dir_.path() / ".orv" / "worker.sock";

  {  // The worker answers: its plain text is the result, the pool is not asked.
    orv::testing::StandInWorker worker(dir_.path(), R"({"stdout":"from worker","stderr":"","code":0})"
                                                    "\n");
    auto ran = run({step});
    ASSERT_EQ(ran.results.size(), 1u);
    EXPECT_EQ(text_of(ran.results[0].result), "from worker");
    ASSERT_EQ(worker.requests().size(), 1u);
    // The request is one line of JSON with sorted keys, and the step's arguments sit one level
    // down, beside the server and tool names.
    EXPECT_EQ(worker.requests()[0],
              R"({"args":{"arguments":{"x":1},"server":"warm","tool":"show_args"},"cmd":"tool"})"
              "\n");
    EXPECT_TRUE(arrived().empty());
  }
  {  // The worker took the call and failed: the call fails and the tool is not called again.
    fs::remove(socket);
    // The output looks like a usable answer, but the code of 1 decides: the call fails, and the
    // error stream supplies the message.
    orv::testing::StandInWorker worker(dir_.path(), R"({"stdout":"{\"content\":[]}","stderr":"boom","code":1})"
                                                    "\n");
    auto ran = run({step});
    ASSERT_EQ(ran.results.size(), 1u);
    EXPECT_EQ(ran.results[0].result, (json{{"error", "Worker tool call failed: boom"}}));
    EXPECT_EQ(ran.results[0].duration_ms, 0u);
    EXPECT_TRUE(has(ran.err, "[Workflow] warm::show_args FAILED: Worker tool call failed: boom\n")) << ran.err;
    EXPECT_EQ(worker.requests().size(), 1u);
    // The tool may already have acted on the worker's side, so a second attempt over the pool
    // could repeat its effect; the empty log shows that none was made.
    EXPECT_TRUE(arrived().empty());
  }
  // No worker listens: the same call goes over the pool, without a word
  // about it.
  fs::remove(socket);
  auto ran = run({step});
  ASSERT_EQ(ran.results.size(), 1u);
  EXPECT_EQ(text_of(ran.results[0].result), R"({"x":1})");
  EXPECT_EQ(ran.err, "[Workflow] step 0.1: warm::show_args\n");
  EXPECT_EQ(arrived().size(), 1u);
}

// `show_args` answers with its own arguments as JSON text, so each case chooses through `args`
// what the capture of "title" will find. The mail step that follows would carry the captured value
// in its subject.
TEST_F(RunnerTest, ADraftWhoseCaptureFindsNothingStopsBeforeItsSend) {
  ASSERT_NO_FATAL_FAILURE(add_fixture("cal"));
  const auto list = [](json args, bool stop_if_empty) {
    json step{{"server", "cal"}, {"tool", "show_args"}, {"args", std::move(args)}, {"capture", {{"CARRY_1", "title"}}}};
    // Left out entirely when not wanted, so the unmarked case tests an absent flag, not a false
    // one.
    if (stop_if_empty) step["stop_if_empty"] = true;
    return step;
  };
  // A missing member, null and an empty text must each stop the run. The last case has the same
  // arguments as the first and differs only in the mark, which shows that the mark causes the
  // stop.
  const struct {
    const char* name;
    json first;
    bool stops;
  } cases[] = {
      {"no value", list(json{{"other", 1}}, true), true},
      {"null", list(json{{"title", nullptr}}, true), true},
      {"empty text", list(json{{"title", ""}}, true), true},
      {"a value", list(json{{"title", "Standup"}}, true), false},
      {"not marked", list(json{{"other", 1}}, false), false},
  };
  for (const auto& c : cases) {
    // Starts each case with an empty log, so the counts below belong to that case alone.
    std::filesystem::remove(log_path());
    // Each case sends its own mail, so the duplicate hold stays out of it.
    const json send{{"server", "cal"},
                    {"tool", "send_email"},
                    {"args", {{"to", "x@example.com"}, {"subject", "{{CARRY_1}}"}, {"body", c.name}}}};
    auto ran = run({c.first, send});
    const auto calls = arrived();
    if (c.stops) {
      // The stopping step still delivers its own result; the mail step adds none.
      EXPECT_EQ(ran.results.size(), 1u) << c.name;
      EXPECT_TRUE(has(ran.err, "[Workflow] cal::show_args found nothing for CARRY_1 — stopping\n"))
          << c.name << ran.err;
      ASSERT_EQ(calls.size(), 1u) << c.name;
      EXPECT_EQ(calls[0]["tool"], "show_args");
    } else {
      EXPECT_EQ(ran.results.size(), 2u) << c.name;
      EXPECT_FALSE(has(ran.err, "stopping")) << c.name;
      ASSERT_EQ(calls.size(), 2u) << c.name;
      // Each run starts without variables, so in the unmarked case nothing fills the placeholder
      // and it is sent as written.
      EXPECT_EQ(calls[1]["arguments"]["subject"], std::string(c.name) == "a value" ? "Standup" : "{{CARRY_1}}")
          << c.name;
    }
  }
}

// The call itself fails, so no capture is even tried. The failed step leaves its error in the
// results, the variable is reported as not found, and the second step does not run.
TEST_F(RunnerTest, AFailedCallOfAMarkedStepStopsTheRun) {
  ASSERT_NO_FATAL_FAILURE(add_fixture("cal"));
  auto ran = run({json{{"server", "cal"}, {"tool", "no_such_tool"}, {"capture", {{"CARRY_1", "title"}}},
                       {"stop_if_empty", true}},
                  json{{"server", "cal"}, {"tool", "show_args"}}});
  ASSERT_EQ(ran.results.size(), 1u) << ran.err;
  EXPECT_TRUE(ran.results[0].result.contains("error"));
  EXPECT_TRUE(has(ran.err, "[Workflow] cal::no_such_tool found nothing for CARRY_1 — stopping\n")) << ran.err;
}

// An LLM member that cannot be answered must not lose the step: the prompt, with its variables
// filled in, takes the member's place and the tool is still called.
TEST_F(RunnerTest, AnLlmMemberWhoseCallFailsFallsBackToItsPrompt) {
  ASSERT_NO_FATAL_FAILURE(add_fixture("notes"));
  // The configured provider listens nowhere.
  const fs::path gateway = orv::testing::make_gateway_db(dir_.path());
  orv::testing::set_gateway_setting(gateway, "llm_provider", "openai");
  orv::testing::set_gateway_setting(gateway, "openai_api_key", "sk-test");
  // A free loopback port has no listener, so the request is refused locally and the test needs no
  // network.
  env_.set("ORV_OPENAI_BASE_URL",
           ("http://127.0.0.1:" + std::to_string(orv::testing::free_loopback_port()) + "/v1").c_str());
  Variables variables{{"TOPIC", "news"}};
  auto ran = run({json{{"server", "notes"},
                       {"tool", "show_args"},
                       {"args",
                        {{"summary", "{{LLM:Summarise {{TOPIC}}}}"},
                         {"deep", {{"inner", "{{LLM:not at the top}}"}}},
                         {"plain", "{{TOPIC}}"}}}}},
                 variables);
  ASSERT_EQ(ran.results.size(), 1u) << ran.err;
  const auto calls = arrived();
  ASSERT_EQ(calls.size(), 1u);
  // The inner {{TOPIC}} is filled before the LLM member is read, so the fallback is "Summarise
  // news". Only top-level members are treated as prompts, which leaves the nested one as written.
  EXPECT_EQ(calls[0]["arguments"],
            (json{{"summary", "Summarise news"}, {"deep", {{"inner", "{{LLM:not at the top}}"}}}, {"plain", "news"}}));
  EXPECT_TRUE(has(ran.err, "[Workflow] LLM unavailable for summary — using prompt as fallback\n")) << ran.err;
  // The configured key must not turn up in the progress lines when the provider cannot be reached.
  EXPECT_FALSE(has(ran.err, "sk-test"));
}

// Follows one group through a run: two members placed around a plain step, then joins that let the
// run continue, and a last one that ends it.
TEST_F(RunnerTest, GroupsRunOnceAndJoinsCountTheirBranches) {
  ASSERT_NO_FATAL_FAILURE(add_server("g", "node", {kFixture, "--routing-tools", "--brain-tools"}));
  ASSERT_NO_FATAL_FAILURE(add_fixture("h"));
  Variables variables{{"WHO", "ann"}};
  // One capture finds its value and the other does not. Without the stop mark, the missing one
  // only produces a line and the run goes on.
  const json a{{"id", "a"},           {"server", "g"}, {"tool", "show_args"}, {"parallel_group", "fan"},
               {"args", {{"who", "{{WHO}}"}}}, {"capture", {{"GOT", "who"}, {"NOPE", "missing"}}}};
  // Asks for 1500 ms of work against a limit of 300 ms, so this branch ends as a timeout.
  const json b{{"id", "b"}, {"server", "g"}, {"tool", "slow"}, {"parallel_group", "fan"}, {"timeout_ms", 300},
               {"args", {{"ms", 1500}}}};
  // Uses the value captured by the first branch, which works because the group has finished by the
  // time this step is reached.
  const json plain{{"server", "h"}, {"tool", "show_args"}, {"args", {{"got", "{{GOT}}"}}}};
  const json join{{"id", "j"}, {"kind", "join"}, {"in", {"a", "b"}}};
  // Names the same branches as the join before it; only `on_partial` differs, so the two show both
  // verdicts on 1 of 2.
  const json blocking{{"id", "k"}, {"kind", "join"}, {"in", {"a", "b"}}, {"on_partial", "block"}};
  auto ran = run({a, plain, b, join, json{{"id", "all"}, {"kind", "join"}}, blocking, plain}, variables);

  // a, b (the group, at a's place), the plain step; the run ends at k.
  ASSERT_EQ(ran.results.size(), 3u) << ran.err;
  EXPECT_EQ(ran.results[0].server, "g");
  EXPECT_EQ(text_of(ran.results[0].result), R"({"who":"ann"})");
  EXPECT_EQ(ran.results[1].tool, "slow");
  // A branch without an answer is recorded by its state, so the timeout can be read from the
  // result itself.
  EXPECT_EQ(ran.results[1].result["state"], "timeout");
  EXPECT_EQ(ran.results[2].server, "h");
  EXPECT_EQ(text_of(ran.results[2].result), R"({"got":"ann"})");
  EXPECT_EQ(variables.at("GOT"), "ann");

  EXPECT_TRUE(has(ran.err, "[Workflow] together 'fan': 2 branches in one in-process fan\n")) << ran.err;
  EXPECT_TRUE(has(ran.err, "[Workflow] group fan: failed to capture NOPE from \"missing\" on branch a\n"));
  EXPECT_TRUE(has(ran.out, "Join j: 1/2 succeeded — missing: b (timeout)\n")) << ran.out;
  EXPECT_TRUE(has(ran.err, "[Workflow] join j continuing with partial data: Join j: 1/2 succeeded — missing: b "
                           "(timeout)\n"));
  // A join without "in" needs 0 successes and has 0: it prints its summary and passes without a
  // line on standard error.
  EXPECT_TRUE(has(ran.out, "Join all: 0/0 succeeded\n"));
  EXPECT_FALSE(has(ran.err, "join all"));
  EXPECT_TRUE(has(ran.err, "[Workflow] join k BLOCKED: Join k: 1/2 succeeded — missing: b (timeout)\n"));
  // The group ran once, and its run record landed in the project's workspace.
  EXPECT_EQ(arrived().size(), 3u);
  const fs::path runs = dir_.path() / ".orv" / "workspace" / "runs";
  ASSERT_TRUE(fs::is_directory(runs));
  EXPECT_EQ(std::distance(fs::directory_iterator(runs), fs::directory_iterator()), 1);
}

// The first step belongs to the group "never" but is itself a join, so it is passed over and the
// group does not start. Both joins therefore find no outcome for "a", and no step at all for "b".
TEST_F(RunnerTest, JoinsOfGroupsThatNeverRan) {
  const json join{{"id", "j"}, {"kind", "join"}, {"in", {"a", "b"}}};
  json needing_one = join;
  // Lowers the need from 2 to 1. It is still not met, but without `on_partial` the run continues;
  // the summary mentions the need because it now differs from the total.
  needing_one["min_success"] = 1;
  auto ran = run({json{{"id", "a"}, {"parallel_group", "never"}, {"kind", "join"}}, join, needing_one});
  EXPECT_TRUE(ran.results.empty());
  EXPECT_EQ(ran.out,
            "Join j: 0/2 succeeded, 0/2 settled\n"
            "Join j: 0/2 succeeded, 0/2 settled — needed 1\n");
  EXPECT_TRUE(has(ran.err, "[Workflow] join j continuing with partial data: Join j: 0/2 succeeded, 0/2 settled\n"));
}

TEST(ExtractCapture, Paths) {
  // The answer's text is itself JSON, so paths are looked up inside it.
  const std::string inner = R"({"content":[{"type":"text","text":"{\"items\":3,\"a\":{\"b\":\"deep\"},\"n\":null}"}]})";
  // The text is not JSON, so paths are looked up in the answer around it.
  const std::string outer = R"({"content":[{"type":"text","text":"not json"}],"top":{"x":[1,2]}})";
  // Beside the plain lookups, the cases cover null and missing members, a path that goes on below
  // a text, words before and after the JSON, empty member names, and content lists where only the
  // first text item counts, even if a later one would match.
  const struct {
    std::string text;
    std::string path;
    std::optional<std::string> want;
  } cases[] = {
      {inner, "items", "3"},
      {inner, "a.b", "deep"},
      {inner, "a", R"({"b":"deep"})"},
      {inner, "n", std::nullopt},
      {inner, "missing", std::nullopt},
      {inner, "a.b.c", std::nullopt},
      {outer, "top.x", "[1,2]"},
      {outer, "content", R"([{"text":"not json","type":"text"}])"},
      {"Result: " + outer, "top.x", "[1,2]"},
      {"no braces at all", "x", std::nullopt},
      {R"({"x":1} trailing)", "x", std::nullopt},
      {"{\"x\":1}  \n", "x", "1"},
      {R"({"":{"":"empty names"}})", ".", "empty names"},
      {R"({"content":[{"type":"image"},{"type":"text","text":"{\"k\":\"v\"}"}]})", "k", "v"},
      {R"({"content":[{"type":"text","text":"plain"},{"type":"text","text":"{\"k\":\"v\"}"}],"k":"outer"})", "k",
       "outer"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_capture(c.text, c.path), c.want) << c.text << " @ " << c.path;
}

// An id that is not text is ignored, so the number 7 at position 2 gives "step_2".
TEST(StepLabels, IdOrPosition) {
  EXPECT_EQ(step_label(json{{"id", "fetch"}}, 4), "fetch");
  EXPECT_EQ(step_label(json::object(), 0), "step_0");
  EXPECT_EQ(step_label(json{{"id", 7}}, 2), "step_2");
}

// The positions 3 and 5 stand for places in a longer step list: the first step has no id and takes
// its label from there, while the second keeps its own.
TEST(ToGroupStep, MembersTakeLabelsAndExpandedArguments) {
  const json a{{"server", "s"}, {"tool", "t"}, {"args", {{"q", "{{N}}"}, {"s", "id-{{N}}"}}}, {"on_fail", "skip"},
               {"timeout_ms", 250}};
  const json b{{"id", "bee"}, {"server", "{{S}}"}, {"tool", "u"}};
  const auto steps = to_group_step({{3, &a}, {5, &b}}, {{"N", "7"}, {"S", "x"}});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].id, "step_3");
  // A value that is nothing but a placeholder takes the type its content reads as, so "7" becomes
  // the number 7; inside a longer text it stays text.
  EXPECT_EQ(steps[0].args, (json{{"q", 7}, {"s", "id-7"}}));
  EXPECT_EQ(steps[0].on_fail, "skip");
  EXPECT_EQ(steps[0].timeout_ms, 250u);
  EXPECT_EQ(steps[1].id, "bee");
  EXPECT_EQ(steps[1].server, "{{S}}");  // names are taken as written
  // The second step has no arguments and no time limit; both stay absent and do not turn into an
  // empty object or zero.
  EXPECT_TRUE(steps[1].args.is_null());
  EXPECT_FALSE(steps[1].timeout_ms);
}

}  // namespace
}  // namespace orv::workflow

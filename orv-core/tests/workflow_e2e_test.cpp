// Skill workflows through the built orv-core in a temporary project: the
// `workflow show` and `workflow run` commands over a saved menu, and the
// number typed on the next turn of `brain` after a skill with actions was
// loaded. The steps run against real servers: server-everything's `echo`,
// the fixture server (its call log shows what arrived), the real warm worker
// and a stand-in one, and the loopback LLM chosen through a gateway.db.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "records/mcp_catalogue.h"
#include "skill_proposer/step_builder.h"
#include "support/daemon_harness.h"
#include "support/gateway_fixture.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/worker_project.h"
#include "support/worker_standin.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::RunResult;

const std::string kInterop = ORV_INTEROP_DIR;
const std::string kFixture = kInterop + "/fixture_server.mjs";
const std::string kEverything =
    kInterop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// One option of a saved menu, in the state file's form.
json option(const std::string& label, json steps, json vars = json::object()) {
  return {{"label", label}, {"vars", std::move(vars)}, {"steps", std::move(steps)}};
}

json step(const std::string& server, const std::string& tool, json args = json::object()) {
  return {{"server", server}, {"tool", tool}, {"args", std::move(args)}};
}

class WorkflowE2E : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    fs::create_directories(dir_.path() / ".orv" / "workspace");
  }
  void TearDown() override { testing::kill_project_processes(dir_.path()); }

  fs::path state_file() const { return dir_.path() / ".orv" / "workspace" / "workflow_state.json"; }
  fs::path calls_log() const { return dir_.path() / "calls.jsonl"; }

  // The single-phase menu a skill load leaves, saved now so it has not
  // expired.
  void save_menu(const json& options, const std::string& topic = "news") {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const json state = {
        {"skill_name", "digest"}, {"topic", topic}, {"created_at", now}, {"options", options}};
    dir_.write(".orv/workspace/workflow_state.json", state.dump(2));
  }

  // No model, no LLM router, no update check: what every run here needs.
  Env quiet_env() const {
    return {{"ORV_ROUTER_ENABLED", "0"},
            {"ORT_DYLIB_PATH", std::nullopt},
            {"ORV_MODEL_CACHE_DIR", (dir_.path() / "no-models").string()},
            {"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"},
            {"ORV_AUTO_UPDATE", "off"}};
  }
  // orv-core in the project; the fixture servers it starts note their
  // calls unless `log_calls` is false.
  RunResult run(const std::vector<std::string>& args, const Env& env = {}, bool log_calls = true) {
    auto options = testing::in_project(dir_.path());
    for (auto& e : quiet_env()) options.env.push_back(std::move(e));
    if (log_calls) options.env.emplace_back("ORV_FIXTURE_CALL_LOG", calls_log().string());
    for (const auto& e : env) options.env.push_back(e);
    return testing::run_orv(args, options);
  }
  RunResult workflow(std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "workflow");
    return run(args, env);
  }
  RunResult brain(const std::string& sentence) {
    return run({"brain", "--clean", sentence}, {{"CLAUDECODE", ""}});
  }

  void add_fixture(const std::string& name, std::vector<std::string> flags) {
    flags.insert(flags.begin(), kFixture);
    add(name, "node", flags);
  }
  void sql(const std::string& statement) { testing::exec(*db_, statement); }

  // The tools/call requests the fixture servers received, in order.
  std::vector<json> received() const {
    std::vector<json> out;
    std::ifstream in(calls_log());
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::vector<json> received_by(const std::string& tool) const {
    std::vector<json> out;
    for (const json& call : received())
      if (call.value("tool", "") == tool) out.push_back(call["arguments"]);
    return out;
  }
};

// --- workflow show ------------------------------------------------------------

TEST_F(WorkflowE2E, ShowPrintsTheMenuOrWhyThereIsNone) {
  const RunResult none = workflow({"show"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "No active workflow. Run a skill with AGENT_ACTIONS first.\n");

  save_menu({{"1", option("Headlines", json::array({step("a", "x"), step("a", "y")}))},
             {"2", option("Deep dive", json::array({step("a", "x")}))},
             {"3", option("Nothing", json::array())}},
            "rust news");
  const RunResult menu = workflow({"show"});
  EXPECT_EQ(menu.code, 0) << menu.err;
  EXPECT_EQ(menu.out,
            "Workflow: digest (topic: rust news)\n"
            "  1. Headlines (2 steps)\n"
            "  2. Deep dive (1 steps)\n"
            "  3. Nothing (0 steps)\n");

  dir_.write(".orv/workspace/workflow_state.json", "{\"skill_name\": ");
  const RunResult broken = workflow({"show"});
  EXPECT_EQ(broken.code, 0) << broken.err;
  EXPECT_TRUE(broken.out.starts_with("Error loading workflow state: ")) << broken.out;
  EXPECT_EQ(count_of(broken.out, "\n"), 1u) << broken.out;
  EXPECT_TRUE(fs::exists(state_file())) << "a state that does not read is left in place";
}

// --- workflow run: refusals -----------------------------------------------------

TEST_F(WorkflowE2E, RunWithoutAStateOrOptionEndsWithExitOne) {
  const RunResult none = workflow({"run", "1"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "Error: No active workflow. Run a skill first.\n");

  save_menu({{"1", option("One", json::array({step("a", "x")}))},
             {"2", option("Two", json::array({step("a", "y")}))}});
  for (const std::string key : {"7", "01", " 1"}) {
    SCOPED_TRACE(key);
    const RunResult missing = workflow({"run", key});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "Error: Option " + key + " not found. Available: 1, 2\n");
  }

  dir_.write(".orv/workspace/workflow_state.json", "[]");
  const RunResult broken = workflow({"run", "1"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(broken.err.starts_with("Error: ")) << broken.err;
  EXPECT_FALSE(has(broken.err, "No active workflow")) << broken.err;
  EXPECT_TRUE(received().empty());
}

// --- workflow run: the variables -------------------------------------------------

TEST_F(WorkflowE2E, VariablesAreTheTopicThenTheOptionsVarsThenEachVarInOrder) {
  add_fixture("box", {"--routing-tools"});
  const json args = {{"topic", "{{TOPIC}}"}, {"a", "{{a}}"}};
  struct Case {
    std::string name;
    json vars;                      // the option's own
    std::vector<std::string> flags; // after `workflow run 1`
    std::string topic;              // TOPIC as the tool got it
    std::string a;                  // a as the tool got it
  };
  const Case cases[] = {
      {"the saved topic", json::object(), {}, "news", "{{a}}"},
      {"--topic replaces it", json::object(), {"--topic", "y"}, "y", "{{a}}"},
      {"the option's TOPIC beats --topic", {{"TOPIC", "from option"}, {"a", "1x"}}, {"--topic", "y"},
       "from option", "1x"},
      {"--var splits at the first = and beats both; a bare word is passed over",
       {{"TOPIC", "from option"}},
       {"--var", "a=b=c", "--var", "novalue", "--var", "TOPIC=x", "--topic", "y"},
       "x",
       "b=c"},
      {"a later --var replaces an earlier one", json::object(), {"--var", "a=1", "--var", "a=2x"}, "news",
       "2x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(calls_log());
    save_menu({{"1", option("Look", json::array({step("box", "show_args", args)}), c.vars)}});
    std::vector<std::string> words{"run", "1"};
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    const RunResult r = workflow(words);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto got = received_by("show_args");
    ASSERT_EQ(got.size(), 1u) << r.err;
    EXPECT_EQ(got[0], (json{{"topic", c.topic}, {"a", c.a}}));
    EXPECT_TRUE(r.out.starts_with("### box::show_args (")) << r.out;
  }
  EXPECT_TRUE(fs::exists(state_file())) << "without --clean the state stays";
}

// --- workflow run: the result list and --clean ----------------------------------

TEST_F(WorkflowE2E, FailedStepsStillEndWithExitZeroAndCleanRemovesTheState) {
  add_fixture("box", {});
  save_menu({{"1", option("Nothing to do", json::array())},
             {"2", option("Doomed", json::array({step("nowhere", "anything"),
                                                 step("box", "exit", {{"code", 3}})}))}});

  const RunResult empty = workflow({"run", "1"});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "\n");
  EXPECT_TRUE(fs::exists(state_file()));

  const RunResult kept = workflow({"run", "2"});
  EXPECT_EQ(kept.code, 0) << kept.err;
  EXPECT_TRUE(has(kept.err, "[Workflow] nowhere::anything FAILED: ")) << kept.err;
  EXPECT_TRUE(has(kept.err, "[Workflow] box::exit FAILED: ")) << kept.err;
  // Both failures are entries of the list, with no time.
  EXPECT_TRUE(kept.out.starts_with("### nowhere::anything (0ms)\n{\n  \"error\": ")) << kept.out;
  EXPECT_TRUE(has(kept.out, "### box::exit (0ms)\n")) << kept.out;
  EXPECT_TRUE(fs::exists(state_file())) << "the state stays without --clean";

  const RunResult cleaned = workflow({"run", "2", "--clean"});
  EXPECT_EQ(cleaned.code, 0) << cleaned.err;
  EXPECT_TRUE(has(cleaned.err, "[Workflow] nowhere::anything FAILED: ")) << cleaned.err;
  EXPECT_FALSE(fs::exists(state_file()));
  const RunResult after = workflow({"show"});
  EXPECT_EQ(after.out, "No active workflow. Run a skill with AGENT_ACTIONS first.\n");
}

// --- loops and captures ----------------------------------------------------------

// Three laps of server-everything's echo, each captured; then three laps on
// the fixture whose count comes from a variable: the last lap alone ends
// the thought, and every lap carries the last echo captured.
json loop_steps() {
  json echo = step("everything", "echo", {{"message", "lap {{i}} on {{TOPIC}}"}});
  echo["loop"] = 3;
  echo["capture"] = {{"echoed", "content"}};
  json think = step("box", "show_args",
                    {{"thought", "t{{i}}"}, {"nextThoughtNeeded", true}, {"echoed", "{{echoed}}"}});
  think["loop"] = "{{laps}}";
  think["capture"] = {{"last_thought", "thought"}};
  json after = step("box", "show_args", {{"after", "after {{last_thought}}, lap {{i}}"}});
  return json::array({echo, think, after});
}

void expect_loop_road(const RunResult& r, const std::vector<json>& got) {
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(has(r.err, "[Workflow] step 0." + std::to_string(i) + ": everything::echo\n")) << r.err;
    EXPECT_TRUE(has(r.err, "[Workflow] step 1." + std::to_string(i) + ": box::show_args\n")) << r.err;
  }
  EXPECT_EQ(count_of(r.err, "[Workflow] captured echoed = "), 3u) << r.err;
  EXPECT_TRUE(has(r.err, "[Workflow] captured last_thought = t3\n")) << r.err;
  EXPECT_TRUE(has(r.out, "Echo: lap 3 on news")) << r.out;
  EXPECT_EQ(count_of(r.out, "### everything::echo ("), 3u) << r.out;

  ASSERT_EQ(got.size(), 4u);
  const std::string last_echo = R"([{"text":"Echo: lap 3 on news","type":"text"}])";
  for (int lap = 0; lap < 3; ++lap) {
    SCOPED_TRACE(lap);
    EXPECT_EQ(got[lap]["thought"], "t" + std::to_string(lap + 1));
    EXPECT_EQ(got[lap]["nextThoughtNeeded"], lap < 2) << "false on the last lap only";
    EXPECT_EQ(got[lap]["echoed"], last_echo);
  }
  // A captured value reaches every later step; a step without a loop runs
  // once, as lap 1.
  EXPECT_EQ(got[3], (json{{"after", "after t3, lap 1"}}));
}

TEST_F(WorkflowE2E, ALoopCapturesEachLapThroughWorkflowRun) {
  add("everything", "node", {kEverything, "stdio"});
  add_fixture("box", {"--routing-tools"});
  save_menu({{"1", option("Loop", loop_steps())}});
  const RunResult r = workflow({"run", "1", "--var", "laps=3"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  expect_loop_road(r, received_by("show_args"));
}

// The skill's text reaches the answer through a keyword-routed tool; its
// numbered action block becomes the saved menu, and the number typed next
// runs the option and ends the menu.
TEST_F(WorkflowE2E, ASkillLoadedThroughBrainRunsItsOptionOnTheNextNumber) {
  add("everything", "node", {kEverything, "stdio"});
  add_fixture("box", {"--routing-tools"});
  json loop = option("Loop", loop_steps(), {{"laps", "3"}, {"TOPIC", "news"}});
  const std::string skill = "# SKILL: digest\n\nReads the news in laps.\n\n<!-- AGENT_ACTIONS_1: " +
                            loop.dump() + " -->\n";
  dir_.write("answers.json", json{{"load_digest", skill}}.dump());
  const std::int64_t skills = add("skills", "node", {kFixture, "--answers", (dir_.path() / "answers.json").string()});
  const std::vector<records::Tool> listing = {{"load_digest", std::nullopt, json{{"type", "object"}}}};
  ASSERT_TRUE(db_->replace_server_tools(skills, listing));
  sql("DELETE FROM intent_mappings; INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) "
      "VALUES ('digest', 'skills', 'load_digest', 90)");

  const RunResult loaded = brain("digest the headlines");
  ASSERT_EQ(loaded.code, 0) << loaded.out << loaded.err;
  ASSERT_TRUE(has(loaded.out, "# SKILL: digest")) << loaded.out;
  ASSERT_TRUE(fs::exists(state_file())) << loaded.err;
  const RunResult shown = workflow({"show"});
  EXPECT_EQ(shown.out, "Workflow: digest (topic: digest the headlines)\n  1. Loop (3 steps)\n");

  fs::remove(calls_log());
  const RunResult chosen = brain("1");
  ASSERT_EQ(chosen.code, 0) << chosen.out << chosen.err;
  expect_loop_road(chosen, received_by("show_args"));
  EXPECT_FALSE(fs::exists(state_file())) << "a number that ran its option ends the menu";
}

// --- the call road ---------------------------------------------------------------

TEST_F(WorkflowE2E, AMutationRepeatedWithinTheWindowGetsTheSkipText) {
  add_fixture("mail", {"--routing-tools"});
  json send = step("mail", "send_email", {{"to", "ann@example.com"}, {"subject", "{{TOPIC}}"}});
  json captured = send;
  captured["capture"] = {{"seen", "content"}};
  save_menu({{"1", option("Send twice", json::array({send, captured}))}});
  const RunResult r = workflow({"run", "1"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out,
                  "(Skipped: mail::send_email was already executed moments ago — duplicate suppressed by the "
                  "idempotency guard.)"))
      << r.out;
  EXPECT_EQ(count_of(r.out, "### mail::send_email ("), 2u) << r.out;
  EXPECT_FALSE(has(r.err, "FAILED")) << "the skip is a successful result: " << r.err;
  EXPECT_TRUE(has(r.err, "[Workflow] captured seen = ")) << "captures apply to the skip result: " << r.err;
  EXPECT_EQ(received_by("send_email").size(), 1u);

  // A second run within the window is held as well.
  const RunResult again = workflow({"run", "1"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(count_of(again.out, "(Skipped: mail::send_email"), 2u) << again.out;
  EXPECT_EQ(received_by("send_email").size(), 1u);
}

TEST_F(WorkflowE2E, ADaemonStdioServerIsReachedThroughTheRealWorker) {
  add_fixture("warm", {"--brain-tools"});
  sql("UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'warm'");
  testing::make_gateway_db(dir_.path());
  auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
  ASSERT_TRUE(memory) << memory.error().chain();
  Env worker_env = quiet_env();
  worker_env.emplace_back("ORV_FIXTURE_CALL_LOG", calls_log().string());
  testing::DaemonProcess worker(dir_.path(), {"worker", "start"}, worker_env);
  ASSERT_TRUE(worker.started());
  ASSERT_TRUE(testing::wait_until([&] { return testing::worker_pongs(dir_.path()); }, 60s))
      << worker.stderr_text();

  save_menu({{"1", option("Warm", json::array({step("warm", "echo", {{"text", "one {{TOPIC}}"}}),
                                               step("warm", "echo", {{"text", "two"}})}))}});
  // The command itself notes no call: only a server the worker started can.
  const RunResult r = run({"workflow", "run", "1"}, {}, false);
  ASSERT_EQ(r.code, 0) << r.out << r.err << worker.stderr_text();
  EXPECT_TRUE(has(r.out, "Echo: one news")) << r.out;
  EXPECT_TRUE(has(r.out, "Echo: two")) << r.out;
  EXPECT_FALSE(has(r.err, "FAILED")) << r.err;
  const auto got = received_by("echo");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (json{{"text", "one news"}}));
  // One warm child of the worker answered both.
  EXPECT_EQ(testing::descendants_with(worker.pid(), "fixture_server.mjs --brain-tools").size(), 1u);
}

TEST_F(WorkflowE2E, ADaemonStdioServerWithoutAWorkerUsesThePool) {
  add_fixture("warm", {"--brain-tools"});
  sql("UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'warm'");
  save_menu({{"1", option("Warm", json::array({step("warm", "echo", {{"text", "pooled"}})}))}});
  const RunResult r = workflow({"run", "1"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Echo: pooled")) << r.out;
  EXPECT_FALSE(has(r.err, "FAILED")) << r.err;
  EXPECT_FALSE(has(r.err, "orker")) << r.err;
  EXPECT_EQ(received_by("echo").size(), 1u);
}

TEST_F(WorkflowE2E, AWorkerThatTookTheCallAndFailedIsNotFollowedByThePool) {
  add_fixture("warm", {"--routing-tools"});
  sql("UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'warm'");
  testing::StandInWorker worker(dir_.path(), std::string(R"({"stdout":"","stderr":"boom","code":1})") + "\n");
  save_menu({{"1", option("Warm", json::array({step("warm", "show_args", {{"x", 1}})}))}});
  const RunResult r = workflow({"run", "1"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "[Workflow] warm::show_args FAILED: Worker tool call failed: boom\n")) << r.err;
  EXPECT_EQ(r.out, "### warm::show_args (0ms)\n{\n  \"error\": \"Worker tool call failed: boom\"\n}\n\n\n");
  ASSERT_EQ(worker.requests().size(), 1u);
  EXPECT_EQ(worker.requests()[0],
            R"({"args":{"arguments":{"x":1},"server":"warm","tool":"show_args"},"cmd":"tool"})"
            "\n");
  EXPECT_TRUE(received().empty()) << "the tool is not called a second time";
}

// --- LLM templates ---------------------------------------------------------------

TEST_F(WorkflowE2E, AnLlmTemplateIsAnsweredByTheProviderTheGatewayChose) {
  add_fixture("box", {"--routing-tools"});
  testing::LlmStandin llm;
  llm.queue(testing::chat_text("Written by the model"));
  const fs::path gateway = testing::make_gateway_db(dir_.path());
  testing::set_gateway_setting(gateway, "llm_provider", "custom");
  testing::set_gateway_setting(gateway, "custom_llm_base_url", llm.base_url() + "/v1/");
  testing::set_gateway_setting(gateway, "custom_llm_model", "tiny");

  save_menu({{"1", option("Write", json::array({step("box", "show_args",
                                                     {{"body", "{{LLM:Summarise {{TOPIC}}}}"},
                                                      {"plain", "{{LLM:}}"}})}))}});
  const RunResult r = workflow({"run", "1"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "[Workflow] raw_llm_call (custom) responded in ")) << r.err;
  EXPECT_TRUE(has(r.err, "[Workflow] LLM generated body: Written by the model...\n")) << r.err;

  const auto got = received_by("show_args");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (json{{"body", "Written by the model"}, {"plain", "{{LLM:}}"}}));

  const auto requests = llm.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_FALSE(requests[0].has_header("authorization"));
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "tiny");
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["messages"],
            json::parse(R"([{"role":"system","content":"Be concise."},
                            {"role":"user","content":"Summarise news\n\nRespond with ONLY the requested content. No preamble."}])"));
}

// --- a learned draft -------------------------------------------------------------

// The draft a two-turn chain learns: the calendar's next event is captured
// and carried into the message. The run takes its reading steps and then
// the steps the person approves, as the draft lays them out.
json draft_steps() {
  using skill_proposer::ReplayableTurn;
  const std::vector<ReplayableTurn> chain = {
      {.steps = {{.server = "calendar", .tool = "list_events", .args = {{"day", "today"}}}}},
      {.steps = {{.server = "chat", .tool = "send_message", .args = {{"to", "ann"}, {"text", "About Standup"}}}},
       .carried = {{.value = "Standup", .server = "calendar", .tool = "list_events", .path = "next.title"}}},
  };
  const auto built = skill_proposer::build_steps(chain, {});
  json steps = built.actions["initial_steps"];
  for (const json& point : built.actions["stopping_points"])
    if (point.value("approval_stop", false))
      for (const json& s : point["options"]["1"]["steps"]) steps.push_back(s);
  return steps;
}

TEST_F(WorkflowE2E, ALearnedDraftWhoseCaptureFindsNothingStopsBeforeItsSend) {
  const json steps = draft_steps();
  ASSERT_EQ(steps.size(), 2u) << steps.dump();
  ASSERT_EQ(steps[0].value("stop_if_empty", false), true) << steps.dump();
  ASSERT_EQ(steps[1]["args"]["text"], "About {{CARRY_1}}") << steps.dump();
  add_fixture("chat", {"--proposer-tools"});
  const fs::path script = dir_.path() / "script.json";
  add_fixture("calendar", {"--proposer-tools", "--script", script.string()});
  struct Case {
    std::string name;
    std::string answer;                 // the calendar's text
    std::optional<std::string> sent;    // what the message then says
  };
  const Case cases[] = {
      {"no next event", R"({"next": {}})", std::nullopt},
      {"a title", R"({"next": {"title": "Standup"}})", "About Standup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(calls_log());
    fs::remove(dir_.path() / "script.json.pos");
    dir_.write("script.json", json::array({c.answer}).dump());
    save_menu({{"1", option("Tell Ann", steps)}});

    const RunResult r = workflow({"run", "1"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_EQ(received_by("list_events").size(), 1u) << r.err;
    const auto sent = received_by("send_message");
    if (c.sent) {
      ASSERT_EQ(sent.size(), 1u) << r.err;
      EXPECT_EQ(sent[0]["text"], *c.sent);
      EXPECT_FALSE(has(r.err, "stopping")) << r.err;
    } else {
      EXPECT_TRUE(sent.empty()) << "the send never carries {{CARRY_1}} literally";
      EXPECT_TRUE(has(r.err, "[Workflow] calendar::list_events found nothing for CARRY_1 — stopping\n"))
          << r.err;
      EXPECT_FALSE(has(r.out, "chat::send_message")) << r.out;
    }
  }
}

}  // namespace
}  // namespace orv

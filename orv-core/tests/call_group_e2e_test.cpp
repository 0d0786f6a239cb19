// `call-group` through the built orv-core in a temporary project: the group
// text on the command line and on standard input, failed and timed-out
// branches, the order the lanes and the window give, and a bounded load of
// 32 branches on four real stdio servers that log when each call starts and
// ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/orv_binary.h"
#include "support/servers_db.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::RunResult;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// A bare MCP server over stdio with one tool, `nap` {ms, id}: it appends
// {"server","event":"start"|"end","id"} to the log named on its command
// line when a call arrives and just before it answers "napped <id>".
constexpr std::string_view kNapServer = R"JS(
const fs = require("fs");
const [name, log] = process.argv.slice(2);
const send = (m) => process.stdout.write(JSON.stringify(m) + "\n");
const note = (event, id) => fs.appendFileSync(log, JSON.stringify({ server: name, event, id }) + "\n");
let buffer = "";
process.stdin.on("data", (chunk) => {
  buffer += chunk;
  let at;
  while ((at = buffer.indexOf("\n")) >= 0) {
    const line = buffer.slice(0, at).trim();
    buffer = buffer.slice(at + 1);
    if (!line) continue;
    const msg = JSON.parse(line);
    if (msg.method === "initialize") {
      send({ jsonrpc: "2.0", id: msg.id, result: { protocolVersion: msg.params.protocolVersion,
             capabilities: { tools: {} }, serverInfo: { name, version: "1" } } });
    } else if (msg.method === "tools/list") {
      send({ jsonrpc: "2.0", id: msg.id, result: { tools: [
             { name: "nap", description: "Answers after ms milliseconds", inputSchema: { type: "object" } }] } });
    } else if (msg.method === "tools/call") {
      const args = msg.params.arguments || {};
      const id = args.id ?? null;
      note("start", id);
      setTimeout(() => {
        note("end", id);
        send({ jsonrpc: "2.0", id: msg.id, result: { content: [{ type: "text", text: "napped " + id }] } });
      }, args.ms ?? 0);
    } else if (msg.id !== undefined) {
      send({ jsonrpc: "2.0", id: msg.id, result: {} });
    }
  }
});
)JS";

class CallGroupE2E : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    fs::create_directories(dir_.path() / ".orv");
    stub_ = dir_.path() / "nap_server.cjs";
    std::ofstream(stub_) << kNapServer;
    log_ = dir_.path() / "naps.jsonl";
  }
  void add_nap(const std::string& name) { add(name, "node", {stub_.string(), name, log_.string()}); }
  RunResult call_group(std::vector<std::string> args, std::string input = {}) {
    args.insert(args.begin(), "call-group");
    auto options = testing::in_project(dir_.path());
    options.input = std::move(input);
    return testing::run_orv(args, options);
  }
  static json outcome(const RunResult& r) {
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n') << r.out;
    return json::parse(r.out);
  }
  std::vector<json> naps() {
    std::vector<json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // The ids of the calls in the order they started, on one server or all.
  std::vector<std::string> started(const std::string& server = {}) {
    std::vector<std::string> out;
    for (const json& n : naps())
      if (n["event"] == "start" && (server.empty() || n["server"] == server))
        out.push_back(n["id"].get<std::string>());
    return out;
  }
  static json nap(const std::string& id, const std::string& server, int ms) {
    return {{"id", id}, {"server", server}, {"tool", "nap"}, {"args", {{"ms", ms}, {"id", id}}}};
  }
  fs::path stub_;
  fs::path log_;
};

// The same group given on the command line and on standard input: the same
// branches and states; a tool that reports an error fails its branch and the
// command still exits 0.
TEST_F(CallGroupE2E, StandardInputEqualsTheCommandLineAndFailedBranchesExitZero) {
  add(std::string("fx"), "node", {kFixture, "--brain-tools"});
  const json spec = {{"group", "g"},
                     {"steps",
                      {{{"id", "good"}, {"server", "fx"}, {"tool", "echo"}, {"args", {{"text", "hi"}}}},
                       {{"id", "bad"}, {"server", "fx"}, {"tool", "tool_error"}, {"args", {{"text", "boom"}}},
                        {"on_fail", "continue"}}}}};
  auto strip_times = [](json o) {
    o.erase("elapsed_ms");
    for (json& r : o["results"]) r.erase("elapsed_ms"), r.erase("lane_wait_ms");
    o.erase("serialized_servers");
    return o;
  };
  const json given = outcome(call_group({spec.dump()}));
  const json piped = outcome(call_group({" - "}, spec.dump()));
  EXPECT_EQ(strip_times(given), strip_times(piped));

  EXPECT_EQ(given["group"], "g");
  EXPECT_EQ(given["expected"], 2);
  EXPECT_EQ(given["settled"], 2);
  EXPECT_EQ(given["ok"], 1);
  EXPECT_EQ(given["failed"], 1);
  const json& bad = given["results"][1];
  EXPECT_EQ(bad["id"], "bad");
  EXPECT_EQ(bad["state"], "failed");
  EXPECT_EQ(bad["error"], "boom");
  EXPECT_EQ(bad["on_fail"], "continue");
  EXPECT_TRUE(bad.contains("result"));
  EXPECT_EQ(given["results"][0]["state"], "ok");
  EXPECT_EQ(given["results"][0]["result"]["content"][0]["text"], "Echo: hi");
}

TEST_F(CallGroupE2E, UnreadableSpecsEndTheCommandWithAnError) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"  "}, "", R"(Error: empty group spec — expected {"steps":[…]} or [ … ])"},
      {{R"({"steps":[]})"}, "", "Error: group spec has no steps"},
      {{"-"}, "{nope", "Error: group spec is not valid JSON: "},
      {{"-"}, R"([{"id":"step_1","server":"a","tool":"t"},{"server":"a","tool":"t"}])",
       "Error: duplicate step id 'step_1' — join counts would be ambiguous"},
  };
  for (const Case& c : cases) {
    const RunResult r = call_group(c.args, c.input);
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.error;
  }
}

// A limit of 0 times the branch out; the text form shows the mark, the error,
// the join line; a branch on orv-core with an unknown tool fails alone.
TEST_F(CallGroupE2E, ZeroLimitTimesOutAndTheTextFormReportsIt) {
  add_nap("s1");
  json slow = nap("slow", "s1", 300);
  slow["timeout_ms"] = 0;
  const json spec = json::array({slow, {{"id", "own"}, {"server", "orv-core"}, {"tool", "no_such_tool"}}});
  const json o = outcome(call_group({spec.dump()}));
  EXPECT_FALSE(o.contains("group"));
  EXPECT_EQ(o["width"], 4);
  EXPECT_EQ(o["results"][0]["state"], "timeout");
  EXPECT_EQ(o["results"][0]["error"], "timed out after 0ms");
  EXPECT_FALSE(o["results"][0].contains("result"));
  EXPECT_EQ(o["results"][1]["state"], "failed");
  EXPECT_EQ(o["results"][1]["error"], "Unknown tool: no_such_tool");
  EXPECT_EQ(o["ok"], 0);
  EXPECT_EQ(o["failed"], 2);

  const RunResult text = call_group({spec.dump(), "--text", "--width", "0"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out.rfind("together (2 branches, 1 at a time)\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("  ✗ slow  s1·nap  "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("ms — timed out after 0ms\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nJoin: 0/2 settled\n"), std::string::npos) << text.out;
}

// A and B on one server, C on another, width 1: C takes the window slot A
// gives back, and B only asks for it once A has given back the lane.
TEST_F(CallGroupE2E, WidthOneRunsLanesInTheOrderTheyAsk) {
  add_nap("s1");
  add_nap("s2");
  const json spec = {{"width", 1}, {"steps", {nap("A", "s1", 30), nap("B", "s1", 30), nap("C", "s2", 30)}}};
  const json o = outcome(call_group({spec.dump()}));
  EXPECT_EQ(started(), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(o["ok"], 3);
  // A waits for nothing: well under one nap, whatever the machine's load.
  EXPECT_LT(o["results"][0]["lane_wait_ms"].get<std::uint64_t>(), 30u);
  EXPECT_EQ(o["serialized_servers"], json::array({"s1", "s2"}));

  // Three on one server and one on another at width 4: only that server's
  // calls queue. When each call reaches its server depends on how fast the
  // servers start, so the order is read per server and the queueing from
  // the waits the run reports.
  fs::remove(log_);
  const json wide = {{"steps", {nap("a1", "s1", 40), nap("a2", "s1", 40), nap("a3", "s1", 40), nap("b", "s2", 40)}}};
  const json w = outcome(call_group({wide.dump(), "--width", "4"}));
  EXPECT_EQ(started("s1"), (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(started("s2"), (std::vector<std::string>{"b"}));
  EXPECT_GE(w["results"][2]["lane_wait_ms"].get<std::uint64_t>(), 80u);
  // b took its lane and slot at once, not after a1's call.
  EXPECT_LT(w["results"][3]["lane_wait_ms"].get<std::uint64_t>(), 40u);
  EXPECT_EQ(w["serialized_servers"][0], "s1");
}

// 32 branches over four servers at width 4: never two calls at once on one
// server, never more than four in all, every branch settles.
TEST_F(CallGroupE2E, BoundedLoadKeepsOneCallPerServerAndTheWindow) {
  const std::vector<std::string> servers = {"n1", "n2", "n3", "n4"};
  for (const auto& s : servers) add_nap(s);
  json steps = json::array();
  for (int i = 0; i < 32; ++i) {
    // Uneven spread and lengths, so lanes queue and slots free at odd times.
    const std::string& server = servers[(i * 7 + i / 5) % 4];
    steps.push_back(nap("b" + std::to_string(i), server, 10 + (i % 5) * 7));
  }
  const json o = outcome(call_group({json{{"width", 4}, {"steps", steps}}.dump()}));
  EXPECT_EQ(o["expected"], 32);
  EXPECT_EQ(o["settled"], 32);
  EXPECT_EQ(o["ok"], 32);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(o["results"][i]["id"], "b" + std::to_string(i));

  std::map<std::string, int> on_server;
  int in_all = 0;
  int most = 0;
  std::size_t starts = 0;
  for (const json& n : naps()) {
    const int step = n["event"] == "start" ? 1 : -1;
    const std::string server = n["server"];
    on_server[server] += step;
    in_all += step;
    starts += step > 0 ? 1 : 0;
    EXPECT_LE(on_server[server], 1) << "two calls at once on " << server;
    EXPECT_LE(in_all, 4);
    most = std::max(most, in_all);
  }
  EXPECT_EQ(starts, 32u);
  EXPECT_EQ(in_all, 0);
  EXPECT_GE(most, 2);  // the servers did run side by side
}

}  // namespace
}  // namespace orv

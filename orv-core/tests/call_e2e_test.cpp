// `call` through the built orv-core in a temporary project, against the
// stdio fixture server and a stand-in worker on the project's
// .orv/worker.sock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "support/orv_binary.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/worker_standin.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::RunResult;

// Passed to node as the first argument, ahead of the fixture's own options.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

using testing::StandInWorker;

// The command runs in a process of its own on the project that the test sets up through db_. The
// cases can therefore judge it only by its output and exit code, the rows it leaves in the
// database and the calls the fixture or the worker received.
class CallE2E : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    fs::create_directories(dir_.path() / ".orv");
    calls_ = dir_.path() / "calls.jsonl";
  }
  // Registers the fixture with its routing tools as `name`, storing the
  // schemas given (tool name, schema).
  void add_fixture(const std::string& name, const std::vector<std::pair<std::string, json>>& schemas = {}) {
    const std::int64_t id = add(name, "node", {kFixture, "--routing-tools"});
    std::vector<records::Tool> tools;
    for (const auto& [tool, schema] : schemas) tools.push_back(records::Tool{tool, std::nullopt, schema});
    // An empty list is stored too. Such a server can still be called, as the tool's name is taken
    // from the command line.
    ASSERT_TRUE(db_->replace_server_tools(id, tools));
  }
  void sql(const std::string& statement) {
    auto done = db_->with([&](sqlite::Connection& c) { return c.execute(statement); });
    ASSERT_TRUE(done) << done.error().chain();
  }
  RunResult call(std::vector<std::string> args, std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    // Puts the subcommand in front, so call({"weather", "get_forecast"}) runs: call weather
    // get_forecast.
    args.insert(args.begin(), "call");
    auto options = testing::in_project(dir_.path());
    options.env.emplace_back("ORV_FIXTURE_CALL_LOG", calls_.string());
    // The pairs of the case are added after the log path. They can be moved because env was taken
    // by value.
    for (auto& e : env) options.env.push_back(std::move(e));
    return testing::run_orv(args, options);
  }
  // The calls the fixture received, one JSON object each.
  std::vector<json> received() {
    std::vector<json> out;
    // Until a call is logged there is no file, the stream does not open and the result is empty,
    // which the refusal cases depend on.
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // The count comes back as text, which is why the cases compare it with "1" or "0" in quotes.
  std::string tool_call_rows() {
    return testing::one(*db_, "SELECT count(*) FROM work_logs WHERE category = 'tool_call'");
  }
  fs::path calls_;
};

TEST_F(CallE2E, GivenArgumentsReachTheServerAndTheCallIsLogged) {
  add_fixture("weather");
  auto r = call({"weather", "get_forecast", R"({"city":"Paris"})"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "⚡ Calling tool get_forecast on weather (using connection pool)...\n"
            "📤 Result:\n"
            "{\n  \"content\": [\n    {\n      \"text\": \"Forecast for Paris: sunny\",\n      \"type\": \"text\"\n"
            "    }\n  ]\n}\n");
  // Asserted, not just expected, because the next line reads the first element.
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0]["arguments"], json({{"city", "Paris"}}));
  EXPECT_EQ(tool_call_rows(), "1");
  EXPECT_EQ(testing::one(*db_, "SELECT message FROM work_logs WHERE category = 'tool_call'"),
            "Called tool 'get_forecast' on server 'weather'");
}

TEST_F(CallE2E, QueryFillsMissingArguments) {
  add_fixture("weather", {{"get_forecast", json::parse(R"({"type":"object","properties":{"city":{"type":"string"},
                                                           "api_key":{"type":"string"}},"required":["city","api_key"]})")}});
  // The project's extractors: the city is the capitalised last word; the key a fixed secret.
  dir_.write("extractors.toml",
             "[extractors]\n\"weather::get_forecast.city\" = \"regex:[A-Z][a-z]+$\"\n"
             "\"weather::get_forecast.api_key\" = \"default:sk-live-1234\"\n");
  // On "forecast in Paris" the pattern matches a capitalised word at the end, which gives Paris.
  // The default: form yields the text after its prefix, whatever the query says.
  auto r = call({"weather", "get_forecast", "--query", "forecast in Paris"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The shown arguments hide the secret; the server gets it.
  EXPECT_NE(r.out.find("🔧 Generated parameters: {\n  \"api_key\": \"***\",\n  \"city\": \"Paris\"\n}\n"),
            std::string::npos)
      << r.out;
  // The masked line alone would not rule out the key appearing elsewhere, so the whole of standard
  // output is searched.
  EXPECT_EQ(r.out.find("sk-live-1234"), std::string::npos);
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0]["arguments"], json({{"api_key", "sk-live-1234"}, {"city", "Paris"}}));
}

// An object with content is passed on as given, including "z", which the schema does not know.
TEST_F(CallE2E, ArgumentTextForms) {
  add_fixture("box", {{"show_args", json::parse(R"({"type":"object","properties":{"a":{"type":"string"}}})")}});
  struct Case {
    std::string args;
    json arrived;  // what the server got
  };
  // "{}" and an array are dropped for generated arguments, then cut to the
  // required keys: this schema has none.
  const Case cases[] = {
      {R"({"a":"x","z":1})", json{{"a", "x"}, {"z", 1}}},
      {"{}", json::object()},
      {"[1,2]", json::object()},
  };
  for (const auto& c : cases) {
    // Without this the first entry read below would still be the call of the previous case.
    fs::remove(calls_);
    auto r = call({"box", "show_args", c.args});
    ASSERT_EQ(r.code, 0) << c.args << r.out << r.err;
    ASSERT_EQ(received().size(), 1u) << c.args;
    EXPECT_EQ(received()[0]["arguments"], c.arrived) << c.args;
  }
  // Broken JSON is an error and is not replaced by generated arguments. The heading is already on
  // standard output by then, since it is printed before the text is parsed.
  auto bad = call({"box", "show_args", "{not json"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "⚡ Calling tool show_args on box (using connection pool)...\n");
  EXPECT_TRUE(bad.err.starts_with("Error: ")) << bad.err;
}

TEST_F(CallE2E, OutputPathArgumentIsFilledUnderTheProject) {
  add_fixture("box", {{"show_args", json::parse(R"({"type":"object","properties":{"filePath":{"type":"string"}}})")}});
  // The given object lacks filePath, which the schema offers but does not require, and the command
  // adds it.
  auto r = call({"box", "show_args", R"({"x":1})"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_EQ(received().size(), 1u);
  // A missing key yields an empty text, which fails the prefix check below instead of throwing.
  const std::string path = received()[0]["arguments"].value("filePath", "");
  // The temporary directory may be reached through a symbolic link, so both the resolved and the
  // plain spelling of the project path are accepted.
  EXPECT_TRUE(path.starts_with(fs::canonical(dir_.path()).string()) || path.starts_with(dir_.path().string()))
      << path;
}

TEST_F(CallE2E, MemoryServerRefusesEchoesAndSearchesGainTopK) {
  add_fixture("orv-recall",
              {{"search_memory", json::parse(R"({"type":"object","properties":{"query":{"type":"string"},
                                                 "top_k":{"type":"integer"}},"required":["query"]})")},
               {"memory_store", json::parse(R"({"type":"object","properties":{"text":{"type":"string"}},
                                                "required":["text"]})")}});
  // With neither arguments nor a query, the text generated for the store would be the command line
  // itself. This is refused before the server is asked.
  auto store = call({"orv-recall", "memory_store"});
  EXPECT_EQ(store.code, 1);
  EXPECT_TRUE(store.err.starts_with(
      "Error: refused: auto-generated text for memory_store is the CLI invocation echo — storing it would write "
      "garbage into the vault."))
      << store.err;
  EXPECT_TRUE(received().empty());

  auto search = call({"orv-recall", "search_memory", "--query", "what did we decide about the roof"});
  ASSERT_EQ(search.code, 0) << search.out << search.err;
  ASSERT_EQ(received().size(), 1u);
  // top_k was neither given nor required. It is filled in as the number 10, not as text.
  EXPECT_EQ(received()[0]["arguments"]["top_k"], 10) << received()[0];
}

// Exit code 2 sets a refusal apart from the 1 of an ordinary failure. The output is compared in
// full, so the missing heading shows that the gate is asked before the call is announced.
TEST_F(CallE2E, GateRefusalPrintsItsTextAndExitsTwo) {
  add_fixture("mail");
  auto r = call({"mail", "send_email", R"({"to":"a"})"},
                {{"ORV_CONVERSATION_SCOPE", "workbench:channel:relay"}, {"ORV_PHONE_GATE_URL", std::nullopt}});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.out,
            "Phone security: this computer could not check the request with your phone settings, so it was not run. "
            "Do not retry.\n");
  EXPECT_TRUE(received().empty());
}

// The two calls are separate processes, so the hold cannot live in memory: the second finds it in
// the project's database. The skipped call exits with 0 and adds no log row.
TEST_F(CallE2E, RepeatedMutationIsHeld) {
  add_fixture("mail");
  auto first = call({"mail", "send_email", R"({"to":"a"})"});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  auto second = call({"mail", "send_email", R"({"to":"a"})"});
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(second.out,
            "⚡ Calling tool send_email on mail (using connection pool)...\n"
            "(Skipped: mail::send_email was already executed moments ago — duplicate suppressed by the idempotency "
            "guard.)\n");
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(tool_call_rows(), "1");
}

TEST_F(CallE2E, HoldThatCannotBeWrittenLetsEveryCallThrough) {
  add_fixture("mail");
  // A view in the hold's place: its table "exists", but no row can be
  // deleted or inserted, so every check fails on the database.
  sql("CREATE VIEW mutation_dedup AS SELECT '' AS key, '' AS server, '' AS tool, 0 AS executed_at");
  // The second round is the one that a working hold would suppress. Both have to reach the server,
  // each with a note on standard error.
  for (int i = 0; i < 2; ++i) {
    auto r = call({"mail", "send_email", R"({"to":"a"})"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with("[mutation-dedup] DB error, failing open (allowing mail::send_email): ")) << r.err;
    EXPECT_NE(r.out.find("📤 Result:\n"), std::string::npos) << r.out;
  }
  EXPECT_EQ(received().size(), 2u);
  EXPECT_EQ(tool_call_rows(), "2");
}

TEST_F(CallE2E, DaemonServerTakesTheWorker) {
  add_fixture("warm", {{"show_args", json::parse(R"({"type":"object"})")}});
  // This sends the server's calls to the worker. The fixture stays registered but must not be
  // started while a worker answers.
  sql("UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'warm'");
  struct Case {
    std::string reply;
    int code;
    std::string out_tail;  // the end of standard output
    std::string err;
  };
  // The second reply leaves out "stderr" and is accepted all the same. Its plain text is wrapped
  // into the same result shape that a tool would give.
  const Case cases[] = {
      {R"({"stdout":"{\"content\":[{\"type\":\"text\",\"text\":\"from worker\"}]}","stderr":"","code":0})"
       "\n",
       0, "📤 Result:\n{\n  \"content\": [\n    {\n      \"text\": \"from worker\",\n      \"type\": \"text\"\n    }\n  ]\n}\n",
       ""},
      {R"({"stdout":"plain words","code":0})"
       "\n",
       0, "📤 Result:\n{\n  \"content\": [\n    {\n      \"text\": \"plain words\",\n      \"type\": \"text\"\n    }\n  ]\n}\n",
       ""},
      {R"({"stdout":"","stderr":"boom","code":1})"
       "\n",
       1, "(using connection pool)...\n", "Error: Worker tool call failed: boom\n"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_.path() / ".orv" / "worker.sock");
    StandInWorker worker(dir_.path(), c.reply);
    auto r = call({"warm", "show_args", R"({"x":1})"});
    EXPECT_EQ(r.code, c.code) << c.reply << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(c.out_tail)) << r.out;
    EXPECT_EQ(r.err, c.err);
    ASSERT_EQ(worker.requests().size(), 1u);
    EXPECT_EQ(worker.requests()[0],
              R"({"args":{"arguments":{"x":1},"server":"warm","tool":"show_args"},"cmd":"tool"})"
              "\n");
  }
  EXPECT_TRUE(received().empty());
  // Of the three replies two succeeded, and only those are logged as tool calls.
  EXPECT_EQ(tool_call_rows(), "2");
}

TEST_F(CallE2E, DaemonServerWithoutWorkerUsesThePoolSilently) {
  add_fixture("warm");
  sql("UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'warm'");
  auto r = call({"warm", "get_cpu_info"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Fixture CPU"), std::string::npos) << r.out;
  // The shortened word matches both "Worker" and "worker". Falling back to the pool is normal when
  // no worker runs, so it must leave no message.
  EXPECT_EQ(r.err.find("orker"), std::string::npos) << r.err;
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(CallE2E, SilentWorkerEndsTheCallAtItsLimitAndThePoolIsNotTried) {
  add_fixture("warm", {{"show_args", json::parse(R"({"type":"object"})")}});
  sql("UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'warm'");
  sql("UPDATE tools SET timeout_seconds = 1 WHERE name = 'show_args'");
  StandInWorker worker(dir_.path(), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  auto r = call({"warm", "show_args", R"({"x":1})"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.code, 1);
  // The tool's own second plus five for the worker.
  EXPECT_EQ(r.err, "Error: Worker tool call failed: no answer within 6 seconds\n");
  EXPECT_LT(took, 15s);
  EXPECT_EQ(worker.requests().size(), 1u);
  // A worker that took the request may still finish it, so running the tool in the pool as well
  // could repeat its effect.
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(tool_call_rows(), "0");
}

// No server is registered for these calls: tools of "orv-core" itself run inside the command.
// Their output and errors come without the heading that announces a pool call.
TEST_F(CallE2E, OwnToolsRunInProcess) {
  auto missing = call({"orv-core", "qc_schedule_add", R"({"schedule":"every 1h"})"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: Missing required 'query' parameter\n");
  auto added = call({"orv-core", "qc_schedule_add", R"({"query":"check mail","schedule":"every 1h","name":"mail"})"});
  EXPECT_EQ(added.code, 0) << added.out << added.err;
  EXPECT_NE(added.out.find("). check mail \u2192 every 1h\""), std::string::npos) << added.out;
  // The schedule is stored without the word "every", so "every 1h" becomes 1h, and the query is
  // kept as the payload.
  EXPECT_EQ(testing::one(*db_, "SELECT schedule || '|' || payload FROM scheduled_tasks WHERE name = 'mail'"),
            "1h|check mail");

  auto unknown = call({"orv-core", "qc_nope"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "Error: Unknown tool: qc_nope\n");

  dir_.write("notes/a.txt", "x");
  auto listed = call({"orv-core", "qc_workspace_list_dir", R"({"path":"notes"})"});
  EXPECT_EQ(listed.code, 0) << listed.out << listed.err;
  EXPECT_EQ(listed.out.find("⚡"), std::string::npos);
  EXPECT_TRUE(listed.out.starts_with("{\n")) << listed.out;
}

// The name is looked up only once the call is under way, so the pool's error is what the user
// sees. A call that failed leaves no row in the log.
TEST_F(CallE2E, UnknownServerFailsWithThePoolsError) {
  auto r = call({"nowhere", "get_cpu_info", "{\"a\":1}"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Server not found: nowhere"), std::string::npos) << r.err;
  EXPECT_EQ(tool_call_rows(), "0");
}

}  // namespace
}  // namespace orv

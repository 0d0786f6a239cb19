// The brain loader's two indirect routes in this process, against real
// peers: a session-manager server (the stdio fixture in its session-manager
// mode) reached through the connection pool, and a stand-in warm worker on
// the project's .orv/worker.sock in front of a "daemon_stdio" server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "brain_loader/loader.h"
#include "connection_pool/pool.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/worker_standin.h"
#include "text_gate/text_gate.h"
#include "util/json_instances.h"
#include "worker/client.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using brain_loader::BrainLoader;

// This path goes to node as its first argument, so the options a case gives the fixture have to
// come after it.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// A fresh project with its own pool, so every case starts its own children
// and reads its own database.
class BrainRouteTest : public testing::ServersDbTest {
 protected:
  // The environment is prepared before the pool is built and before a child can start, because the
  // fixture children find their call log through it. The scope and DEBUG are cleared so that
  // values from the shell running the tests do not steer the cases.
  void SetUp() override {
    // A fatal assertion leaves only the function it stands in. The wrapper carries a failure of
    // the base setup up to here, so nothing below runs on a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    fs::create_directories(dir_.path() / ".orv");
    calls_ = dir_.path() / "calls.jsonl";
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("ORV_FIXTURE_CALL_LOG", calls_.c_str());
    env_.set("ORV_CONVERSATION_SCOPE", nullptr);
    env_.set("DEBUG", nullptr);
    pool_ = connection_pool::ConnectionPool::new_(db_);
    loader_ = BrainLoader::new_(db_, dir_.path(), pool_);
  }
  // The loader goes first because it was built on the pool, and then the pool lets go of its
  // children. The null check matters because gtest runs TearDown even after SetUp stopped at a
  // fatal assertion, when no pool exists yet.
  void TearDown() override {
    loader_.reset();
    if (pool_) pool_->release_all();
  }
  // Registers `name` as the fixture with `args`, storing the tools given
  // (name, schema).
  void add_fixture(const std::string& name, std::vector<std::string> args,
                   const std::vector<std::pair<std::string, json>>& tools = {}) {
    // With args {"--session-manager"} the stored command becomes node, the script path, then
    // --session-manager.
    args.insert(args.begin(), kFixture);
    const std::int64_t id = add(name, "node", std::move(args));
    std::vector<records::Tool> rows;
    for (const auto& [tool, schema] : tools) rows.push_back(records::Tool{tool, std::nullopt, schema});
    // The rows are stored even when no tools are given, which leaves the server with an empty
    // list. Cases that set timeout_seconds with an UPDATE need their tool stored here first, or
    // the statement matches no row.
    ASSERT_TRUE(db_->replace_server_tools(id, rows));
  }
  void sql(const std::string& statement) { testing::exec(*db_, statement); }
  // What the fixture children were asked, in order: (tool, arguments).
  std::vector<json> received() {
    std::vector<json> out;
    // If no child has logged a call, the file does not exist, the stream fails to open and the
    // result is an empty vector. The cases that expect silence rely on this, as do those that
    // delete the log to start counting afresh.
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::vector<std::string> received_tools() {
    std::vector<std::string> out;
    for (const auto& call : received()) out.push_back(call["tool"]);
    return out;
  }

  // Members are destroyed in reverse order, so of these four the guard goes last and its settings
  // outlast the pool and the loader.
  testing::EnvGuard env_;
  fs::path calls_;
  connection_pool::ConnectionPoolPtr pool_;
  std::shared_ptr<BrainLoader> loader_;
};

// --- session-manager servers ---

const json kTextSchema = json::parse(R"({"type":"object","properties":{"text":{"type":"string"}}})");
// No manager is named here, so a case using this config has to register a server called
// orv-session-manager.
const json kRequiresSession = json{{"requires_session", true}};

// These cases hand the session config straight to call_tool_with_session. The server row for
// "notes" supplies schemas and time limits, while the child that is really started is the manager.
class SessionRoute : public BrainRouteTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainRouteTest::SetUp());
    // The session-bound server itself is never started on this route.
    ASSERT_NO_FATAL_FAILURE(add_fixture(
        "notes", {}, {{"write_note", kTextSchema}, {"tool_error", kTextSchema}, {"quick", kTextSchema}}));
  }
  // The outcome is a pair: first is the tool's result, second the arguments the call was made
  // with.
  Result<brain_loader::CallOutcome> call(const json& config, json arguments, const std::string& tool = "write_note") {
    return loader_->call_tool_with_session("notes", tool, config, std::move(arguments));
  }
  // What the manager forwarded, as its call_with_session answer echoes it.
  static json forwarded(const brain_loader::CallOutcome& outcome) {
    // The manager's answer is JSON written inside a text item, so it has to be taken out as text
    // and parsed a second time.
    auto text = brain_loader::tool_result_text(outcome.first);
    // EXPECT is used because gtest's ASSERT macros need a function returning void. Without a text
    // the null value returned below makes the caller's comparison fail instead of throwing in the
    // parser.
    EXPECT_TRUE(text) << outcome.first.dump();
    return text ? json::parse(*text) : json();
  }
};

TEST_F(SessionRoute, OneManagerChildReusesTheFirstSessionOverTwoCalls) {
  // Registered under the default manager's name, since neither call below names another manager
  // that could be used.
  ASSERT_NO_FATAL_FAILURE(add_fixture("orv-session-manager", {"--session-manager"}));
  // A manager name that is no text names the default manager.
  auto first = call(json{{"requires_session", true}, {"session_manager", 5}}, json{{"text", "a"}});
  ASSERT_TRUE(first) << first.error().chain();
  auto second = call(kRequiresSession, json{{"text", "b"}});
  ASSERT_TRUE(second) << second.error().chain();

  // No limit is stored for write_note and its name matches no rule, so the default of ten seconds
  // travels as timeout_ms 10000.
  EXPECT_EQ(forwarded(*first), json::parse(R"({"arguments":{"text":"a"},"session_id":"session-1",
                                              "timeout_ms":10000,"tool_name":"write_note"})"));
  EXPECT_EQ(second->second, json({{"text", "b"}}));
  EXPECT_EQ(forwarded(*second)["session_id"], "session-1");
  // The session the first call opened is still known to the second: the
  // manager's child stayed in the pool.
  EXPECT_EQ(received_tools(), (std::vector<std::string>{"list_sessions", "create_session", "call_with_session",
                                                        "list_sessions", "call_with_session"}));
  // The order has just been checked, so index 0 is the listing and index 1 the creation. Both name
  // the target server "notes", not the manager, and the session is asked for with a timeout of
  // 3600.
  const auto calls = received();
  EXPECT_EQ(calls[0]["arguments"], json({{"server_name", "notes"}}));
  EXPECT_EQ(calls[1]["arguments"], json({{"server_name", "notes"}, {"timeout", 3600}}));
  EXPECT_TRUE(pool_->contains("orv-session-manager"));
}

// A listed session is reused only if the listing is a JSON array and its first entry with status
// "active", in exactly that case, carries a usable text id. In the other listings here a new
// session is opened, which the fixture names session-1.
TEST_F(SessionRoute, AListingWithoutAUsableActiveSessionCreatesOne) {
  struct Case {
    std::string listing;
    std::string session;  // the id the forwarded call carries
  };
  // Two traces: the fourth listing has "closed" and "ACTIVE", neither equals "active", so a
  // session is created and s-2 is ignored. The last one skips the closed s-4 and takes s-5 without
  // creating anything.
  const Case cases[] = {
      {"not json at all", "session-1"},
      {"[]", "session-1"},
      {R"({"session_id":"s-9","status":"active"})", "session-1"},
      {R"([{"session_id":"old","status":"closed"},{"session_id":"s-2","status":"ACTIVE"}])", "session-1"},
      // Only the first active session counts, even with a usable one later.
      {R"([{"session_id":"null","status":"active"},{"session_id":"s-3","status":"active"}])", "session-1"},
      {R"([{"session_id":7,"status":"active"},{"session_id":"s-3","status":"active"}])", "session-1"},
      {R"([{"session_id":"s-4","status":"closed"},{"session_id":"s-5","status":"active"}])", "s-5"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each listing needs its own manager name. A repeated name could meet the child already in the
    // pool, which was started with an earlier --list-text and has already handed out session-1.
    const std::string manager = "manager-" + std::to_string(++n);
    ASSERT_NO_FATAL_FAILURE(add_fixture(manager, {"--session-manager", "--list-text", c.listing}));
    // Clearing the log makes the tool list checked below belong to this listing alone.
    fs::remove(calls_);
    auto outcome = call(json{{"requires_session", true}, {"session_manager", manager}}, json{{"text", "x"}});
    ASSERT_TRUE(outcome) << c.listing << ": " << outcome.error().chain();
    EXPECT_EQ(forwarded(*outcome)["session_id"], c.session) << c.listing;
    std::vector<std::string> expected{"list_sessions", "create_session", "call_with_session"};
    // Creation is the middle step and drops out when the listing supplied the id. For s-5 the
    // expected list is list_sessions, then call_with_session.
    if (c.session != "session-1") expected.erase(expected.begin() + 1);
    EXPECT_EQ(received_tools(), expected) << c.listing;
  }
}

// The id is looked for in a fixed order of places. JSON inside the text content wins over the
// top-level session_id, as the first row shows by offering both, and result.session_id is used
// when neither of those gives one.
TEST_F(SessionRoute, CreatedIdsAreReadFromTextTopLevelOrResult) {
  struct Case {
    std::string created;
    std::string session;
  };
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"{\"session_id\":\"from-text\"}"}],"session_id":"top"})", "from-text"},
      {R"({"content":[{"type":"text","text":"opened"}],"session_id":"top"})", "top"},
      {R"({"content":[],"result":{"session_id":"inner"}})", "inner"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string manager = "manager-" + std::to_string(++n);
    // The empty listing forces the create step, so that the canned --create-result is what gets
    // read.
    ASSERT_NO_FATAL_FAILURE(add_fixture(manager, {"--session-manager", "--list-text", "[]", "--create-result", c.created}));
    // The config has no requires_session. Calling call_tool_with_session is itself the choice of
    // this route, and the config is needed only for the manager's name.
    auto outcome = call(json{{"session_manager", manager}}, json{{"text", "x"}});
    ASSERT_TRUE(outcome) << c.created << ": " << outcome.error().chain();
    EXPECT_EQ(forwarded(*outcome)["session_id"], c.session) << c.created;
  }
}

// A blank id is handled differently from the "null" and 7 of the listing cases: those lead to a
// new session, whereas three spaces are taken as the found id and then rejected, which fails the
// whole call.
TEST_F(SessionRoute, BlankOrMissingIdsFailBeforeAnythingIsForwarded) {
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  // The messages are compared in full, so their wording is fixed here. The last one holds the
  // response twice, indented by two spaces, with "text" ahead of "type" because the JSON library
  // keeps object keys sorted.
  const Case cases[] = {
      {{"--list-text", R"([{"session_id":"   ","status":"active"}])"},
       "CRITICAL: Invalid session_id extracted: '   '. Cannot call tool write_note on server notes. This indicates a "
       "bug in session_id extraction. Response was not properly parsed. Please check session manager logs and "
       "response format."},
      {{"--list-text", "[]", "--create-result", R"({"content":[{"type":"text","text":"{\"session_id\":\"   \"}"}]})"},
       "CRITICAL BUG: extract_session_id returned invalid session_id: '   ' for server notes. This should never "
       "happen - extraction function must return valid session_id or error."},
      {{"--list-text", "[]", "--create-result", R"({"content":[{"type":"text","text":"no id"}]})"},
       "Failed to extract session_id from create_session for server notes. Error: Failed to extract session_id "
       "from response. Response format: {\n  \"content\": [\n    {\n      \"text\": \"no id\",\n      \"type\": "
       "\"text\"\n    }\n  ]\n}. Response:\n{\n  \"content\": [\n    {\n      \"text\": \"no id\",\n      "
       "\"type\": \"text\"\n    }\n  ]\n}"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string manager = "manager-" + std::to_string(++n);
    // The mode switch comes first and the options of the case follow it, such as --list-text with
    // its value.
    std::vector<std::string> options{"--session-manager"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ASSERT_NO_FATAL_FAILURE(add_fixture(manager, options));
    fs::remove(calls_);
    auto outcome = call(json{{"session_manager", manager}}, json{{"text", "x"}});
    ASSERT_FALSE(outcome) << c.error;
    EXPECT_EQ(outcome.error().chain(), c.error);
    // The listing and creation steps may well have run, so the log need not be empty. What must be
    // absent is the forwarded call.
    for (const auto& tool : received_tools()) EXPECT_NE(tool, "call_with_session") << c.error;
  }
}

// The limit is chosen per tool: a stored value comes first, then a rule on the tool or server
// name, then ten seconds. It is kept in seconds and sent in milliseconds, so a stored 3 becomes
// 3000.
TEST_F(SessionRoute, TheToolsLimitTravelsAsTimeoutMs) {
  ASSERT_NO_FATAL_FAILURE(add_fixture("orv-session-manager", {"--session-manager"}));
  ASSERT_NO_FATAL_FAILURE(add_fixture("stackoverflow-mcp-notes", {}, {{"ask", kTextSchema}}));
  // The statement matches on the tool name alone. That is enough here because of the servers
  // registered in this test only "notes" stores a tool of this name.
  sql("UPDATE tools SET timeout_seconds = 0 WHERE name = 'tool_error'");
  sql("UPDATE tools SET timeout_seconds = 3 WHERE name = 'quick'");
  struct Case {
    std::string server, tool;
    // An empty value means that the timeout_ms key must be missing from the forwarded call, not
    // that it is zero.
    std::optional<int> timeout_ms;
  };
  const Case cases[] = {
      {"notes", "write_note", 10000},               // nothing stored, no name rule
      {"notes", "quick", 3000},                     // stored seconds
      {"notes", "tool_error", std::nullopt},        // a stored 0: no limit to hand on
      {"stackoverflow-mcp-notes", "ask", 60000},    // the server's name rule
      {"notes", "run_Audit", 30000},                // the tool's name rule, any case
  };
  for (const auto& c : cases) {
    // tool_error answers isError through the manager; show the arguments instead.
    const json arguments = c.tool == "tool_error" ? json::object() : json{{"text", "x"}};
    auto outcome = loader_->call_tool_with_session(c.server, c.tool, kRequiresSession, arguments);
    if (c.tool == "tool_error") {
      ASSERT_FALSE(outcome);
      // The failed outcome carries no echo to read, so the log is used. It is not cleared between
      // rows, and the last entry is the call just made.
      const json sent = received().back()["arguments"];
      EXPECT_FALSE(sent.contains("timeout_ms")) << sent.dump();
      continue;
    }
    ASSERT_TRUE(outcome) << c.tool << ": " << outcome.error().chain();
    // The optional holds a value by now, because the one row without a limit is tool_error and
    // that has left the loop body above.
    EXPECT_EQ(forwarded(*outcome)["timeout_ms"], json(*c.timeout_ms)) << c.server << "::" << c.tool;
  }
}

TEST_F(SessionRoute, AFailedToolAnUnknownManagerAndARefusingGateAreErrors) {
  ASSERT_NO_FATAL_FAILURE(add_fixture("orv-session-manager", {"--session-manager"}));
  // The tool's own text must come back as the entire error chain, with no prefix from the manager
  // or the loader.
  auto failed = call(kRequiresSession, json{{"text", "session tool broke"}}, "tool_error");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "session tool broke");

  // The log is cleared once for both remaining calls, so the empty log at the end covers the
  // unknown manager as well as the refusal.
  fs::remove(calls_);
  auto unknown = call(json{{"session_manager", "ghost"}}, json{{"text", "x"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().chain(), "Session manager 'ghost' not found in database");

  // A phone conversation without a reachable gate: the manager hears nothing.
  env_.set("ORV_CONVERSATION_SCOPE", std::string(text_gate::kPhoneScope).c_str());
  // With no gate address the request cannot be checked, and a request that cannot be checked is
  // refused, not let through.
  env_.set("ORV_PHONE_GATE_URL", nullptr);
  auto refused = call(kRequiresSession, json{{"text", "x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), text_gate::kCannotCheckRefusal);
  EXPECT_TRUE(received().empty());
}

// session_arguments only builds the arguments, so this case needs no manager. The required label
// comes from the stored rule. The filePath is not required and not mentioned in the query, yet it
// is filled with a path below the project.
TEST_F(SessionRoute, ArgumentsComeFromStoredRulesAndGetOutputPaths) {
  ASSERT_NO_FATAL_FAILURE(add_fixture(
      "shots", {},
      {{"capture", json::parse(R"({"type":"object","properties":{"label":{"type":"string"},
                                    "filePath":{"type":"string"}},"required":["label"]})")}}));
  // The Static generator yields its fixed text whatever the query says, so "take a picture" must
  // not show up as the label.
  sql("INSERT INTO parameter_rules (server_name, tool_name, tool_signature, required_fields, field_generators, "
      "patterns) VALUES ('shots', 'capture', 'shots::capture', '[\"label\"]', '{\"label\":{\"Static\":\"stored "
      "label\"}}', '[]')");
  auto arguments = loader_->session_arguments("shots", "capture", "take a picture");
  ASSERT_TRUE(arguments) << arguments.error().chain();
  EXPECT_EQ((*arguments)["label"], "stored label") << arguments->dump();
  // Reading a non-text value as a string would throw, so the type is asserted before the path is
  // compared.
  ASSERT_TRUE((*arguments)["filePath"].is_string()) << arguments->dump();
  EXPECT_TRUE(fs::path((*arguments)["filePath"].get<std::string>()).string().starts_with(dir_.path().string()))
      << arguments->dump();
}

// Here the route is not chosen by the test. execute_tool_call finds it through the server's stored
// session_config, and the checks on repeated changes have to work there as they do for direct
// calls.
TEST_F(SessionRoute, TheGuardedCallHoldsAndDeduplicatesChangesOnThisRouteToo) {
  ASSERT_NO_FATAL_FAILURE(add_fixture("orv-session-manager", {"--session-manager"}));
  // Without this row value the call would not be known to need a session, as the test passes no
  // config itself.
  sql("UPDATE mcp_servers SET session_config = '{\"requires_session\":true}' WHERE name = 'notes'");
  sql("INSERT INTO parameter_rules (server_name, tool_name, tool_signature, required_fields, field_generators, "
      "patterns) VALUES ('notes', 'write_note', 'notes::write_note', '[\"text\"]', "
      "'{\"text\":{\"Static\":\"hello\"}}', '[]')");
  auto first = loader_->execute_tool_call("notes", "write_note", "/note hello", std::nullopt, nullptr, false);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(first->second, json({{"text", "hello"}}));
  EXPECT_EQ(forwarded(*first)["arguments"], first->second);

  // The same change again within the hold's window, and a keyword-routed
  // one: neither reaches the manager.
  auto again = loader_->execute_tool_call("notes", "write_note", "/note hello", std::nullopt, nullptr, false);
  // A skipped call still comes back as a success, so the outcome does not show that nothing was
  // sent. The log below does.
  ASSERT_TRUE(again) << again.error().chain();
  auto keyword = loader_->execute_tool_call("notes", "write_note", "note hello", std::nullopt, nullptr, false);
  ASSERT_TRUE(keyword) << keyword.error().chain();
  // The log was never cleared, so these three entries are the whole traffic of all three calls,
  // and they belong to the first.
  EXPECT_EQ(received_tools(), (std::vector<std::string>{"list_sessions", "create_session", "call_with_session"}));
}

// --- "daemon_stdio" servers through the worker ---

class WorkerRoute : public BrainRouteTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainRouteTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(add_fixture("warm", {"--brain-tools"}, {{"echo", kTextSchema}, {"tool_error", kTextSchema}}));
    // The lifecycle type is what sends calls for this server to the worker, and it is set
    // afterwards because add_fixture takes no such option.
    sql("UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'warm'");
  }
  // Builds one answer line of the worker. The tool's result travels as text inside "stdout", so a
  // JSON result is encoded twice, and the newline ends the answer.
  static std::string reply(const std::string& out, const std::string& err, int code) {
    return json{{"stdout", out}, {"stderr", err}, {"code", code}}.dump() + "\n";
  }
};

// With code 0, stdout holding a JSON result is returned as it is, and other text, even an empty
// one, is wrapped in a text item. With another code the error quotes stderr, or stdout when stderr
// is empty. A result marked isError fails despite code 0, with the tool's text and no prefix.
TEST_F(WorkerRoute, RepliesBecomeResultsOrErrors) {
  struct Case {
    std::string reply;
    std::optional<json> value;
    std::string error;
  };
  const Case cases[] = {
      {reply(R"({"content":[{"type":"text","text":"from worker"}]})", "", 0),
       json::parse(R"({"content":[{"type":"text","text":"from worker"}]})"), ""},
      {reply("plain words", "", 0), json::parse(R"({"content":[{"text":"plain words","type":"text"}]})"), ""},
      {reply("", "", 0), json::parse(R"({"content":[{"text":"","type":"text"}]})"), ""},
      {reply("", "boom", 1), std::nullopt, "Worker tool call failed: boom"},
      {reply("said on stdout", "", 1), std::nullopt, "Worker tool call failed: said on stdout"},
      {reply("", "worker dispatch timeout", 124), std::nullopt, "Worker tool call failed: worker dispatch timeout"},
      {reply(R"({"content":[{"type":"text","text":"tool broke"}],"isError":true})", "", 0), std::nullopt,
       "tool broke"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_.path() / ".orv" / "worker.sock");
    testing::StandInWorker worker(dir_.path(), c.reply);
    // This calls the worker step directly, without call_tool around it, so the error seen is the
    // step's own and no local run can cover it.
    auto value = brain_loader::call_tool_via_worker(*loader_, "warm", "echo", json{{"text", "hi"}}, 10s);
    if (c.value) {
      ASSERT_TRUE(value) << c.reply << value.error().chain();
      EXPECT_EQ(*value, *c.value) << c.reply;
    } else {
      ASSERT_FALSE(value) << c.reply;
      EXPECT_EQ(value.error().chain(), c.error);
      // The code must tell a worker that answered with a failure from one that could not be
      // reached. In the first case the tool may have done its work already, and in the second the
      // pool has to run it.
      EXPECT_NE(value.error().code(), worker::kWorkerUnreachable);
    }
    // The request can be compared as raw text because the JSON library writes object keys in
    // sorted order: args before cmd, and arguments, server, tool inside.
    EXPECT_EQ(worker.requests(), (std::vector<std::string>{
                                     R"({"args":{"arguments":{"text":"hi"},"server":"warm","tool":"echo"},"cmd":"tool"})"
                                     "\n"}));
  }
  EXPECT_TRUE(received().empty());
}

TEST_F(WorkerRoute, AToolThatFailedInTheWorkerIsNotRunAgainLocally) {
  const std::pair<std::string, std::string> cases[] = {
      {reply("", "boom", 1), "Worker tool call failed: boom"},
      {reply(R"({"content":[{"type":"text","text":"tool broke"}],"isError":true})", "", 0), "tool broke"},
  };
  for (const auto& [line, error] : cases) {
    fs::remove(dir_.path() / ".orv" / "worker.sock");
    testing::StandInWorker worker(dir_.path(), line);
    // A local run would answer with the text "tool broke". In the first case that would replace
    // the expected "boom". In the second the texts are equal, so only the call log can show that
    // nothing ran here.
    auto value = loader_->call_tool("warm", "tool_error", json{{"text", "tool broke"}});
    ASSERT_FALSE(value) << line;
    EXPECT_EQ(value.error().chain(), error);
    // Exactly one request also rules out a second attempt at the worker.
    EXPECT_EQ(worker.requests().size(), 1u);
  }
  EXPECT_TRUE(received().empty());
}

TEST_F(WorkerRoute, WithoutAWorkerThePoolRunsTheTool) {
  auto value = loader_->call_tool("warm", "echo", json{{"text", "hi"}});
  ASSERT_TRUE(value) << value.error().chain();
  // The prefix "Echo: " is added by the fixture child, which shows that the tool really ran and
  // was not answered from elsewhere.
  EXPECT_EQ(brain_loader::tool_result_text(*value), "Echo: hi");
  EXPECT_EQ(received_tools(), std::vector<std::string>{"echo"});
  // And a tool that fails there fails with its own text.
  auto failed = loader_->call_tool("warm", "tool_error", json{{"text", "local break"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "local break");
}

// The stored limit of 1 second plus the 5 allowed for the worker gives the 6 named in the error.
TEST_F(WorkerRoute, ASilentWorkerEndsTheCallWithinTheToolsLimitPlusFiveSeconds) {
  sql("UPDATE tools SET timeout_seconds = 1 WHERE name = 'echo'");
  testing::StandInWorker worker(dir_.path(), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  auto value = loader_->call_tool("warm", "echo", json{{"text", "hi"}});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().chain(), "Worker tool call failed: no answer within 6 seconds");
  // The lower bound shows that the wait was not cut to the tool's own second. The upper one leaves
  // room for a slow machine around the expected 6 seconds.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 18s);
  EXPECT_EQ(worker.requests().size(), 1u);
  // The worker accepted the request and may still be running the tool, so a local run could do the
  // work twice.
  EXPECT_TRUE(received().empty());
}

}  // namespace
}  // namespace orv

// The memory tools through the real `orv-core mcp-server` over a real
// daemon in a temporary project: a memory.db with chunks in two vaults and
// entities known in both, a gateway stand-in on loopback for the capture
// lane, and a gateway.db holding a briefing. A stdio client of vault "work"
// sees only work memory; over HTTP a token minted with vault "work" gets the
// briefing's vault note while the owner's token gets the briefing.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "assistant_clients/registry.h"
#include "db/database.h"
#include "memory/entity_statements.h"
#include "support/daemon_harness.h"
#include "support/free_port.h"
#include "support/gateway_standin.h"
#include "support/mcp_stdio_lines.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// "work" holds the work: scopes, "home" the home: ones. Grace is known in
// both, Hal only at home; three work chunks and one of home speak of a
// budget.
constexpr const char* kMemorySql =
    "INSERT INTO memory_vaults (name, rules_json) VALUES ('portable', '{}'), "
    "('work', '{\"scopes\":[\"work:\"]}'), ('home', '{\"scopes\":[\"home:\"]}');"
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, valid_at) VALUES "
    "('w1', 'MEMORY.md', 1, 1, 'Grace approved the tea budget for the office', 'h1', 'm', 'work:ops', "
    "'2024-01-02'), "
    "('p1', 'MEMORY.md', 2, 2, 'Grace drinks tea with grandma every Sunday', 'h2', 'm', 'home:family', "
    "'2024-06-01'), "
    "('p2', 'MEMORY.md', 3, 3, 'Hal keeps the garden tea roses', 'h3', 'm', 'home:garden', '2024-06-02'), "
    "('w2', 'MEMORY.md', 4, 4, 'The travel budget is frozen', 'h4', 'm', 'work:ops', '2024-01-03'), "
    "('w3', 'MEMORY.md', 5, 5, 'Budget review on Friday', 'h5', 'm', 'work:ops', '2024-01-04'), "
    "('p3', 'MEMORY.md', 6, 6, 'The grocery budget went up', 'h6', 'm', 'home:family', '2024-06-03');"
    "INSERT INTO memory_entities (id, canonical, kind) VALUES (1, 'Grace Hopper', 'person'), "
    "(2, 'Hal Jordan', 'person');"
    "INSERT INTO memory_entity_aliases (alias_key, entity_id, display, derived) VALUES "
    "('grace hopper', 1, 'Grace Hopper', 0), ('hal jordan', 2, 'Hal Jordan', 0);"
    "INSERT INTO memory_entity_mentions (chunk_id, entity_id) VALUES ('w1', 1), ('p1', 1), ('p2', 2);";

// The results of a stdio session, one per line, in order.
std::vector<json> results_of(const RunResult& r) {
  // Text after the last newline is ignored. A line without "result", such as a protocol error,
  // throws and fails the test, so what comes back here are tool results, including those marked
  // isError.
  std::vector<json> out;
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(json::parse(r.out.substr(start, end - start)).at("result"));
  return out;
}

std::string text_of(const json& result) { return result.at("content").at(0).at("text").get<std::string>(); }

class McpMemoryTools : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
      ASSERT_TRUE(memory) << memory.error().chain();
      // kMemorySql also fills the entity, alias and mention tables, so they have to exist before
      // it runs.
      ASSERT_TRUE(memory::entities::ensure_tables_locked(**memory));
      exec(**memory, kMemorySql);
    }
    const auto gateway_db = dir_.path() / "MCP-servers/orv-console/gateway.db";
    // SQLite can create a missing database file but not the folders above it.
    std::filesystem::create_directories(gateway_db.parent_path());
    auto gateway = db::Database::open_existing(gateway_db.string());
    ASSERT_TRUE(gateway) << gateway.error().chain();
    // The newer message is a bare HEARTBEAT_OK and must be passed over: the tests expect the text
    // of 08:00 as the briefing, although the one of 09:00 is later.
    exec(**gateway,
         "CREATE TABLE gateway_messages (id INTEGER PRIMARY KEY, conversation_id TEXT, role TEXT, "
         "content TEXT, created_at TEXT);"
         "INSERT INTO gateway_messages (conversation_id, role, content, created_at) VALUES "
         "('orv-heartbeat', 'assistant', 'You spent the week on the tea budget.', '2024-06-03 08:00:00'), "
         "('orv-heartbeat', 'assistant', 'HEARTBEAT_OK', '2024-06-03 09:00:00');");
    // Takes what follows the last colon: a base address ending in ":4321" gives "4321".
    set_gateway_port(standin_.base_url().substr(standin_.base_url().rfind(':') + 1));
  }
  // The gateway's port is read from the project's .env, so this has to be called before the server
  // is started.
  void set_gateway_port(const std::string& port) { dir_.write(".env", "WEB_PORT=" + port + "\n"); }
  // The daemon in the first test is started with the same ORT_DYLIB_PATH setting, so both
  // processes run alike.
  RunOptions options() const {
    RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
    return o;
  }
  // One stdio session of `calls` for a client of vault "work".
  std::vector<json> session(const std::vector<std::pair<std::string, json>>& calls) {
    // All requests are put on standard input beforehand, with ids counting from 1, and the process
    // runs until it has answered them and exits. Results are then matched to calls by position.
    RunOptions o = options();
    for (std::size_t i = 0; i < calls.size(); ++i)
      o.input += tools_call_line(static_cast<int>(i + 1), calls[i].first, calls[i].second);
    const RunResult r = run_orv({"mcp-server", "--vault", "work"}, o);
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<json> out = results_of(r);
    EXPECT_EQ(out.size(), calls.size()) << r.out << r.err;
    // Keeps the caller's r[i] within bounds when answers are missing: the gaps become JSON null,
    // after the size mismatch has been reported.
    out.resize(calls.size());
    return out;
  }

  TempDir dir_;
  GatewayStandin standin_;
};

// Runs every call in one session against a live daemon. The texts are chosen so that "tea" and
// "budget" occur in both vaults; anything from home in an answer would show that the vault filter
// leaked.
TEST_F(McpMemoryTools, AClientOfVaultWorkSeesOnlyWorkMemory) {
  DaemonProcess daemon(dir_.path(), {"daemon", "start"}, {{"ORT_DYLIB_PATH", std::nullopt}});
  // The calls depend on the daemon, so the test waits for its socket to answer; its stderr is
  // shown if it never does.
  ASSERT_TRUE(daemon.wait_answering(dir_.path() / ".orv/daemon.sock")) << daemon.stderr_text();
  standin_.capture_lane();

  const std::vector<json> r = session({
      {"qc_memory_search", {{"query", "tea"}}},
      {"qc_memory_search", {{"query", "zeppelin"}}},
      {"qc_memory_context", {{"topic", "tea"}}},
      {"qc_entities_lookup", {{"names", "Grace Hopper; Hal Jordan"}}},
      {"qc_remember", {{"text", " buy oat milk "}}},
      {"qc_brief", json::object()},
      {"qc_memory_search", {{"query", "budget"}, {"top_k", 0}}},
      {"qc_memory_search", {{"query", "budget"}, {"top_k", "1"}}},
  });
  // No call may fail, and each result has to carry a "context" key, also those that found nothing.
  for (const json& result : r) {
    EXPECT_FALSE(result.value("isError", false)) << result.dump();
    EXPECT_TRUE(result.contains("context")) << result.dump();
  }

  // The whole text has to match, so there is exactly one hit. Two chunks of home mention tea as
  // well and must be absent; the score may be any number with three decimals.
  static const std::regex kOnlyWork(R"(1\. \[[0-9]+\.[0-9]{3}\] Grace approved the tea budget for the office)");
  EXPECT_TRUE(std::regex_match(text_of(r[0]), kOnlyWork)) << text_of(r[0]);
  EXPECT_EQ(text_of(r[1]), "(no \"work\" vault memory matched)");
  EXPECT_NE(text_of(r[2]).find("Grace approved the tea budget"), std::string::npos) << text_of(r[2]);
  EXPECT_EQ(text_of(r[2]).find("grandma"), std::string::npos) << text_of(r[2]);
  // Grace is known in both vaults, but only her work chunk is quoted. Hal exists only at home, and
  // the answer says there is no memory of the name, without his kind or entity number.
  EXPECT_EQ(text_of(r[3]),
            "## Grace Hopper (person, entity #1)\n"
            "- [chunk:w1] Grace approved the tea budget for the office  (2024-01-02)\n\n"
            "## Hal Jordan \u2014 no memory of this name");
  EXPECT_EQ(text_of(r[4]), "Saved to the orv capture lane \u2014 it will be distilled into memory.");
  const auto posted = standin_.requests();
  // Exactly one request may reach the gateway: the other seven calls must not post there.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].path, "/api/capture/remember");
  // The blanks around the text were trimmed before it was sent; the tool adds the source itself.
  EXPECT_EQ(posted[0].body, R"({"source":"mcp","text":"buy oat milk"})");
  // top_k 0 asks for one hit; a top_k that is no number is the default 8,
  // which takes all three work chunks and none of home's.
  const auto hits = [](const json& result) {
    // One hit per line with no newline after the last, so three hits hold two newlines. This works
    // because no chunk's text contains a newline.
    const std::string text = text_of(result);
    return std::count(text.begin(), text.end(), '\n') + 1;
  };
  EXPECT_EQ(hits(r[6]), 1) << text_of(r[6]);
  EXPECT_EQ(hits(r[7]), 3) << text_of(r[7]);
  EXPECT_EQ(text_of(r[7]).find("grocery"), std::string::npos) << text_of(r[7]);
  // A stdio client is not held to its vault: it gets the briefing whole.
  EXPECT_EQ(text_of(r[5]), "You spent the week on the tea budget.");
  // The time is that of the 08:00 message, which confirms that the later heartbeat was skipped;
  // lens and run are present but null.
  EXPECT_EQ(r[5].at("structuredContent"), json({{"at", "2024-06-03 08:00:00"},
                                                 {"content", "You spent the week on the tea budget."},
                                                 {"lens", nullptr},
                                                 {"run", nullptr}}));
}

// Missing services must show up as tool results marked isError, with a hint on how to start them,
// not as a crash or a protocol error.
TEST_F(McpMemoryTools, NoDaemonAndNoGateway) {
  set_gateway_port(std::to_string(free_loopback_port()));
  const std::vector<json> r = session({
      {"qc_memory_search", {{"query", "tea"}}},
      {"qc_memory_context", {{"topic", "tea"}}},
      {"qc_remember", {{"text", "buy oat milk"}}},
  });
  const std::string no_daemon = "memory is unavailable \u2014 the orv daemon is not running (./start-orv.sh)";
  // Both memory tools go through the daemon and give the same message; qc_remember needs the
  // gateway instead and has its own.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r[i].value("isError", false), true) << r[i].dump();
    EXPECT_EQ(text_of(r[i]), no_daemon);
  }
  EXPECT_EQ(r[2].value("isError", false), true) << r[2].dump();
  EXPECT_EQ(text_of(r[2]), "the orv gateway is not reachable \u2014 start it with ./start-orv.sh");
}


// One server, two tokens: the same call is answered differently depending on who sends it. The
// token's vault decides, since the server itself is started without --vault.
TEST_F(McpMemoryTools, OverHttpATokenHeldToAVaultGetsTheVaultNote) {
  std::string held_token;
  {
    // The token has to be registered before the server is asked to accept it, and the block drops
    // the handle before the server starts.
    auto core = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(core) << core.error().chain();
    auto minted = assistant_clients::mint_client(**core, "work-client", "work", "full", "work", std::nullopt);
    ASSERT_TRUE(minted) << minted.error().chain();
    held_token = *minted;
  }
  auto child = process::spawn(orv_spawn_options({"mcp-server", "--http", "--port", "0"}, options()));
  ASSERT_TRUE(child) << child.error().chain();
  const std::string err = read_err_until(*child, 20s, [](const std::string& t) {
    return t.find("[orv-mcp] token: ") != std::string::npos;
  });
  std::smatch m;
  const bool found = std::regex_search(err, m, std::regex(R"(MCP egress on http://127\.0\.0\.1:(\d+)/mcp)"));
  // A missing egress line gives port 0 instead of ending the test here: an ASSERT at this point
  // would return and leave the child running. The requests are then skipped and the check comes
  // after the child is stopped.
  const int port = found ? std::stoi(m[1]) : 0;
  const std::string owner_token = read_file(dir_.path() / ".orv" / "console.token");

  std::vector<json> briefs;
  if (port != 0) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30s);
    // The order matters: briefs[0] is the answer to the held token, briefs[1] the owner's.
    for (const std::string& token : {held_token, owner_token}) {
      auto reply = client.Post("/mcp", {{"Authorization", "Bearer " + token}},
                               tools_call_line(1, "qc_brief", json::object()), "application/json");
      // Parsing without exceptions, and null when there was no reply, keep one entry per token and
      // let the test reach the lines that stop the child.
      briefs.push_back(reply ? json::parse(reply->body, nullptr, false) : json());
    }
  }
  (void)child->kill(SIGTERM);
  (void)child->wait();
  ASSERT_NE(port, 0) << err;
  ASSERT_EQ(briefs.size(), 2u);

  const std::string note = "The briefing spans every vault; this client is held to vault \"work\".";
  const json& held = briefs[0].at("result");
  EXPECT_EQ(text_of(held), note) << held.dump();
  // The structured part has to hold back the briefing too: content is null and the note stands
  // beside it, so a client that reads only this part learns the reason as well.
  EXPECT_EQ(held.at("structuredContent"), json({{"content", nullptr}, {"note", note}}));
  const json& owner = briefs[1].at("result");
  // The owner's token is not held to a vault and gets the full text, which shows that the briefing
  // was there and the note came from the token.
  EXPECT_EQ(text_of(owner), "You spent the week on the tea budget.") << owner.dump();
  EXPECT_EQ(owner.at("structuredContent").at("content"), "You spent the week on the tea budget.");
}

}  // namespace
}  // namespace orv::testing

// The verbs that look at servers as they are now, through the built
// orv-core: status (every active server, one server, --detailed with a fake
// npx standing in for the MCP inspector), tools --live, prompts, resources
// and capabilities, against the interop fixture server over stdio and the
// paged fixture over Streamable HTTP on loopback.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "db/catalogue.h"
#include "db/database.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "support/http_peer.h"
#include "support/live_process.h"
#include "support/server_commands.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::has_lines_in_order;
using testing::RunResult;
using testing::Strings;

// A Node script started by the tests through HttpPeer. The tests below expect five tools, five
// prompts and five resources from it.
const std::string kPaged = testing::kInteropDir + "/paged_http_server.mjs";

// The tests put servers straight into the database through db_ and then run the program against
// the same project, so a server can be stored here that could never be connected. Output is mostly
// compared in full, which makes the wording and the order of lines part of what is tested.
class ServerLive : public testing::ServerCommandsTest {
 protected:
  // Stores the row without contacting the address, so an unreachable server can be registered as
  // well. A failed assertion here ends this helper but not the calling test.
  void add_http(const std::string& name, const std::string& url) {
    auto id = db_->upsert_server(name, db::MCPConnectionType::HTTP{url, std::nullopt, std::nullopt}, std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
  }
  // A fake npx first on PATH: notes its arguments and its --config file's
  // mode, keeps a copy of that file, then exits 1 for the method named by
  // FAKE_NPX_FAIL, sleeps for the one named by FAKE_NPX_HANG (its pid noted
  // in npx-hang-pid) and exits 0 otherwise.
  testing::EnvList fake_npx(const std::string& fail = "", const std::string& hang = "") {
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    const std::string log = (dir_.path() / "npx-log").string();
    const std::string keep = (dir_.path() / "npx-config").string();
    const std::string pid = (dir_.path() / "npx-hang-pid").string();
    // The arguments are logged before the loop shifts them away. The config file is copied while
    // the run lasts, because it is removed afterwards. "exec sleep" replaces the shell and keeps
    // its process id, so the id written from $$ is that of the sleeping process. The stream is a
    // temporary and closes at the end of the statement, so the script is complete before it can be
    // started.
    std::ofstream(bin / "npx") << "#!/bin/sh\n"
                                  "echo \"$@\" >> '" << log << "'\n"
                                  "method=; config=\n"
                                  "while [ $# -gt 0 ]; do case \"$1\" in --method) method=\"$2\"; shift;; "
                                  "--config) config=\"$2\"; shift;; esac; shift; done\n"
                                  "if [ -n \"$config\" ]; then stat -c 'mode %a' \"$config\" >> '" << log
                               << "'; cp \"$config\" '" << keep << "'; fi\n"
                                  "if [ \"$method\" = \"$FAKE_NPX_HANG\" ]; then echo $$ > '" << pid
                               << "'; exec sleep 60; fi\n"
                                  "if [ \"$method\" = \"$FAKE_NPX_FAIL\" ]; then exit 1; fi\n"
                                  "exit 0\n";
    fs::permissions(bin / "npx", fs::perms::owner_all);
    // Both variables are set even when empty; an empty value equals no method that is passed, so
    // every run then exits with 0.
    return {{"PATH", bin.string() + ":" + std::getenv("PATH")},
            {"FAKE_NPX_FAIL", fail},
            {"FAKE_NPX_HANG", hang}};
  }
  // Reads a file of the project directory whole. A missing file gives an empty string, so callers
  // compare contents and do not merely check that reading worked.
  std::string file(const std::string& name) {
    std::ifstream in(dir_.path() / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ServerLive, StatusOfEveryServer) {
  RunResult none = run({"status"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "🔍 No servers connected yet.\nUse: orv-core connect <name> <command> <args...>\n");

  // The four servers cover one that works, one whose program is missing, one that answers the
  // handshake with an error and one that exits during it.
  fixture_script("fake-mcp");
  add("weather", "./fake-mcp", {"a"});
  add("broken", "./no-such-program", {});
  add("refuses", "./fake-mcp", {"--init-error", "no thanks"});
  // Its handshake error is "Server closed connection" followed by the
  // server's standard error: only that first line is the cause shown.
  write_script("dies", "echo 'missing API_KEY' >&2\nexit 3\n");
  add("dies", "./dies", {});
  RunResult all = run({"status"});
  ASSERT_EQ(all.code, 0) << all.err;
  // The lines come sorted by name, not in the order the servers were added, and failing servers do
  // not change the exit code of 0.
  EXPECT_EQ(all.out,
            "🔍 Testing 4 servers...\n\n"
            "  ❌ broken - Cannot start\n"
            "  ❌ dies - Initialization failed: Server closed connection\n"
            "  ❌ refuses - Initialization failed: MCP Error -32603: no thanks\n"
            "  ✅ weather - Online\n");
  // --detailed without a name changes nothing.
  EXPECT_EQ(run({"status", "--detailed"}).out, all.out);

  // Two of the four are switched off, so the heading counts 2 active and 2 disabled, and the
  // disabled ones get no line.
  for (const char* name : {"refuses", "dies"}) ASSERT_TRUE(db_->set_server_active(name, false));
  EXPECT_EQ(run({"status"}).out,
            "🔍 Testing 2 active servers (2 disabled — skipped)\n\n"
            "  ❌ broken - Cannot start\n"
            "  ✅ weather - Online\n");
  for (const char* name : {"broken", "weather"}) ASSERT_TRUE(db_->set_server_active(name, false));
  // With every server disabled the heading still appears with a count of 0. The "No servers
  // connected yet" text is for a project with no servers at all.
  EXPECT_EQ(run({"status"}).out, "🔍 Testing 0 active servers (4 disabled — skipped)\n\n");
}

TEST_F(ServerLive, StatusStopsAtAnUnreadableArgumentList) {
  fixture_script("fake-mcp");
  add("a-ok", "./fake-mcp", {});
  add("b-bad", "./fake-mcp", {});
  add("c-never", "./fake-mcp", {});
  // The arguments become a JSON object where a list is expected. The names sort as a-ok, b-bad,
  // c-never, which puts the bad row in the middle.
  testing::exec(*db_, "UPDATE mcp_servers SET args = '{\"not\":\"a list\"}' WHERE name = 'b-bad'");
  RunResult r = run({"status"});
  EXPECT_EQ(r.code, 1);
  // The heading counts all three and the first result is already printed when the run stops. There
  // is no line for b-bad, and c-never is not reached although it would start.
  EXPECT_EQ(r.out, "🔍 Testing 3 servers...\n\n  ✅ a-ok - Online\n");
  EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
}

TEST_F(ServerLive, StatusReachesAnHttpServerThroughItsStoredConfiguration) {
  // The pattern's group captures the port from the line the script prints when ready, and url()
  // uses it.
  testing::HttpPeer peer({"node", kPaged}, "listening on (\\d+)");
  ASSERT_TRUE(peer.ok()) << peer.stderr_text();
  add_http("api", peer.url("/mcp"));
  // Port 1 on loopback is expected to have no listener, so the connection is refused at once and
  // no timeout has to pass.
  add_http("gone", "http://127.0.0.1:1/mcp");
  RunResult r = run({"status"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The cause follows; libcurl's text ends with the time it took.
  EXPECT_TRUE(r.out.starts_with("🔍 Testing 2 servers...\n\n  ✅ api - Online\n  ❌ gone - Initialization failed: "
                                "Network error: Failed to connect to 127.0.0.1 port 1 "))
      << r.out;
  // Four line ends are the heading, the empty line and one line per server, so the cause of a
  // failure must stay on a single line.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
}

TEST_F(ServerLive, StatusOfOneServerShowsTheStoredCounts) {
  fixture_script("fake-mcp");
  add("weather", "./fake-mcp", {});
  // The live server offers five tools; the stored catalogue holds none.
  RunResult r = run({"status", "weather"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The counts are read from the stored catalogue and not from the live answer, and this check
  // does not fill the catalogue either.
  EXPECT_EQ(r.out,
            "🔍 Testing server: weather\n"
            "  ✅ weather - Online and responding\n"
            "    🔧 Tools: 0\n    📝 Prompts: 0\n    📄 Resources: 0\n");

  add("broken", "./no-such-program", {});
  RunResult broken = run({"status", "broken"});
  ASSERT_EQ(broken.code, 0) << broken.err;
  // The single-server form says "Cannot start process:" and adds the cause, where the list of all
  // servers says just "Cannot start". The exit code is 0 in both forms.
  EXPECT_TRUE(broken.out.starts_with("🔍 Testing server: broken\n  ❌ broken - Cannot start process: ")) << broken.out;

  add("refuses", "./fake-mcp", {"--init-error", "no"});
  // The server's own text "no" is not shown here, whereas the list of all servers prints the
  // handshake error.
  EXPECT_EQ(run({"status", "refuses"}).out,
            "🔍 Testing server: refuses\n  ❌ refuses - Connection failed during initialization\n");
}

TEST_F(ServerLive, DetailedStatusRunsTheInspectorOncePerMethod) {
  fixture_script("fake-mcp");
  add("weather", "./fake-mcp", {"a"});
  // Only prompts/list fails, so one run shows both marks and shows that a failed method does not
  // stop the next one.
  RunResult r = run({"status", "weather", "--detailed"}, fake_npx("prompts/list"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has_lines_in_order(r.out, {"  ✅ weather - Online and responding", "🧪 Quick Test Results:"}));
  // Cuts the output just after the heading line, so the loop reads the result lines from the first
  // one on.
  const std::string tail = r.out.substr(r.out.find("🧪 Quick Test Results:\n") + std::string("🧪 Quick Test Results:\n").size());
  std::istringstream lines(tail);
  std::string line;
  for (const char* expected : {"  ✅ tools/list (", "  ❌ prompts/list (", "  ✅ resources/list ("}) {
    ASSERT_TRUE(std::getline(lines, line)) << tail;
    // The time taken varies, so only the text before it and the "ms)" after it are compared.
    EXPECT_TRUE(line.starts_with(expected) && line.ends_with("ms)")) << line;
  }
  // A fourth line would mean that more than the three methods were run.
  EXPECT_FALSE(std::getline(lines, line)) << tail;

  // Every run: the inspector's CLI on the config file, private to the user,
  // listing each server with its command and arguments; the file is gone afterwards.
  const std::string log = file("npx-log");
  std::istringstream logged(log);
  std::string config_path;
  // The fake writes two lines per run, first its arguments and then the file mode, so each pass of
  // the loop reads two lines.
  for (const char* method : {"tools/list", "prompts/list", "resources/list"}) {
    ASSERT_TRUE(std::getline(logged, line)) << log;
    const std::string head = "@modelcontextprotocol/inspector --cli --config ";
    ASSERT_TRUE(line.starts_with(head)) << line;
    const std::string rest = line.substr(head.size());
    // The path ends at the first space after the option, which assumes a temporary directory
    // without spaces in its name.
    const std::string path = rest.substr(0, rest.find(' '));
    EXPECT_EQ(rest.substr(path.size()), std::string(" --server weather --method ") + method);
    EXPECT_TRUE(fs::path(path).filename().string().starts_with(".tmp")) << path;
    // The first run sets the path and the later ones must repeat it, so one config file serves all
    // three runs.
    if (config_path.empty()) config_path = path;
    EXPECT_EQ(path, config_path);
    ASSERT_TRUE(std::getline(logged, line));
    EXPECT_EQ(line, "mode 600");
  }
  // The path was taken from the log, so this checks the very file the runs were given.
  EXPECT_FALSE(fs::exists(config_path));
  // Compares the copy that the fake kept. Relative commands such as ./fake-mcp are passed on
  // unchanged, and env is written even when it is empty.
  EXPECT_EQ(file("npx-config"),
            "{\n  \"mcpServers\": {\n    \"weather\": {\n      \"args\": [\n        \"a\"\n      ],\n"
            "      \"command\": \"./fake-mcp\",\n      \"env\": {}\n    }\n  }\n}\n");

  // An unknown server still gets the probe, after the not-found line.
  RunResult ghost = run({"status", "ghost", "--detailed"}, fake_npx());
  ASSERT_EQ(ghost.code, 0) << ghost.err;
  EXPECT_TRUE(ghost.out.starts_with("❌ Server not found: ghost\n🧪 Quick Test Results:\n  ✅ tools/list (")) << ghost.out;
}

TEST_F(ServerLive, AHangingInspectorIsKilledAtItsLimit) {
  fixture_script("fake-mcp");
  add("weather", "./fake-mcp", {});
  // The middle method hangs, so the result for resources/list afterwards shows that the remaining
  // methods still run.
  auto env = fake_npx("", "prompts/list");
  env.emplace_back("ORV_INSPECTOR_TIMEOUT_SECS", "2");
  const auto start = std::chrono::steady_clock::now();
  RunResult r = run({"status", "weather", "--detailed"}, env);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.code, 0) << r.err;
  // The fake would sleep for 60 seconds, so finishing in under 20 shows that it was not waited
  // for.
  EXPECT_LT(took, std::chrono::seconds(20));
  const auto at = r.out.find("  ❌ prompts/list (");
  ASSERT_NE(at, std::string::npos) << r.out;
  // stol reads digits and stops at the "ms)" that follows, so "2005ms)" gives 2005. The lower
  // bound is the limit of 2 seconds set above.
  const long ms = std::stol(r.out.substr(at + std::string("  ❌ prompts/list (").size()));
  EXPECT_GE(ms, 2000);
  EXPECT_LT(ms, 10000);
  EXPECT_NE(r.out.find("  ✅ resources/list ("), std::string::npos) << r.out;
  const std::uint32_t pid = static_cast<std::uint32_t>(std::stoul(file("npx-hang-pid")));
  // Because the sleep took over the shell's process id, this checks the hanging process itself and
  // not just a wrapper around it.
  EXPECT_TRUE(testing::gone_within(pid, std::chrono::seconds(2)));
}

TEST_F(ServerLive, DetailedStatusWithoutNpxReportsTheFailedTest) {
  fixture_script("fake-mcp");
  add("weather", "./fake-mcp", {});
  // An empty directory as the whole PATH makes the lookup of npx fail without touching the
  // machine's own installation.
  const fs::path empty = dir_.path() / "empty-bin";
  fs::create_directories(empty);
  // node stays reachable by its full path for the server; npx is nowhere.
  RunResult r = run({"status", "weather", "--detailed"}, {{"PATH", empty.string()}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has_lines_in_order(r.out, {"🧪 Quick Test Results:"})) << r.out;
  // The missing npx is reported in the output while the command still exits with 0.
  EXPECT_NE(r.out.find("  ⚠️  Test failed: "), std::string::npos) << r.out;
}

TEST_F(ServerLive, ToolsLiveListsKeywordsInOrderAndStoresTheCatalogue) {
  fixture_script("fake-mcp", {"--tools", "2"});
  add("weather", "./fake-mcp", {});
  // beta is inserted before alpha with the same priority, so seeing alpha first shows that the
  // keywords are sorted.
  testing::exec(*db_,
                "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES "
                "('beta', 'weather', 'echo', 50), ('alpha', 'weather', 'echo', 50)");
  RunResult r = run({"tools", "weather", "--live"}, model_env());
  ASSERT_EQ(r.code, 0) << r.err;
  // echo gets one line per keyword and sleep, which has none, gets a line without a keyword. The
  // closing count is of tools, hence 2 for three lines.
  EXPECT_EQ(r.out,
            "🔧 Tools for weather (live):\n"
            "  alpha - echo: Echoes its text\n"
            "  beta - echo: Echoes its text\n"
            "  sleep: Answers after ms milliseconds\n"
            "✅ Updated database with 2 tools\n");
  EXPECT_EQ(rows("SELECT t.name FROM tools t JOIN mcp_servers s ON s.id = t.server_id ORDER BY t.name"),
            (Strings{"echo", "sleep"}));
  // Each of the two tools has one description row and one keyword row. sleep has a keyword row
  // with no mapped keyword, and echo has just one despite its two.
  EXPECT_EQ(rows("SELECT tool_name || '|' || source_type FROM intent_embeddings WHERE server_name = 'weather' "
                 "ORDER BY 1"),
            (Strings{"echo|description", "echo|keyword", "sleep|description", "sleep|keyword"}));

  RunResult ghost = run({"tools", "ghost", "--live"});
  ASSERT_EQ(ghost.code, 0) << ghost.err;
  // An unknown server gets the same connection failure text and hint as an unreachable one, with
  // exit code 0.
  EXPECT_TRUE(ghost.out.starts_with("❌ Failed to connect to server: ")) << ghost.out;
  EXPECT_TRUE(ghost.out.ends_with("\nTry connecting first: orv-core connect ghost <command> <args...>\n"));
}

TEST_F(ServerLive, PromptsAndResourcesAgainstTheStoredLists) {
  // Held in an optional so that reset() can end the server in the middle of the test.
  std::optional<testing::HttpPeer> peer;
  peer.emplace(Strings{"node", kPaged}, "listening on (\\d+)");
  ASSERT_TRUE(peer->ok()) << peer->stderr_text();
  add_http("api", peer->url("/mcp"));

  RunResult first = run({"prompts", "api"});
  ASSERT_EQ(first.code, 0) << first.err;
  // Nothing is stored yet, so the live list comes first with no cached part. This run also stores
  // the five prompts that the next one compares against.
  EXPECT_TRUE(first.out.starts_with("📝 Prompts for api (live):\n  - prompt-1: Prompt 1\n")) << first.out;
  EXPECT_EQ(row("SELECT count(*) FROM prompts"), "5");
  RunResult same = run({"prompts", "api"});
  EXPECT_TRUE(same.out.starts_with("📝 Prompts for api (cached):\n  - prompt-1: Prompt 1\n")) << same.out;
  EXPECT_TRUE(same.out.ends_with("  - prompt-5: Prompt 5\n✅ Prompts are up to date (5 prompts)\n")) << same.out;

  // The same prompts stored in another order are not up to date.
  auto stored = db_->list_server_prompts("api");
  ASSERT_TRUE(stored && stored->size() == 5u);
  // The same five prompts with only their order changed, which separates a comparison of sequences
  // from one of sets.
  std::vector<records::Prompt> reversed(stored->rbegin(), stored->rend());
  auto server = db_->get_server("api");
  // The result holds an optional: the first check is that the query worked, the second that the
  // server exists.
  ASSERT_TRUE(server && *server);
  ASSERT_TRUE(db_->replace_server_prompts((*server)->id, reversed));
  RunResult reordered = run({"prompts", "api"});
  // The cached list is printed first, in its stored order, and the live list follows because the
  // two differ.
  EXPECT_TRUE(has_lines_in_order(reordered.out, {"📝 Prompts for api (cached):", "  - prompt-5: Prompt 5",
                                                 "📝 Prompts for api (live):", "  - prompt-1: Prompt 1"}))
      << reordered.out;
  // Ordering by id gives the order of storing, so the run has replaced the reversed list with the
  // server's own order.
  EXPECT_EQ(rows("SELECT name FROM prompts ORDER BY id"),
            (Strings{"prompt-1", "prompt-2", "prompt-3", "prompt-4", "prompt-5"}));

  RunResult resources = run({"resources", "api"});
  EXPECT_TRUE(resources.out.starts_with("📄 Resources for api (live):\n  - mem://item/1\n    Name: item-1\n"))
      << resources.out;
  // The first resources run stored its list, so the second one has something equal to compare
  // with.
  EXPECT_TRUE(run({"resources", "api"}).out.ends_with("✅ Resources are up to date (5 resources)\n"));

  // With the server gone the cached lists answer.
  peer.reset();
  RunResult cached = run({"prompts", "api"});
  EXPECT_EQ(cached.code, 0);
  EXPECT_TRUE(has_lines_in_order(cached.out, {"📝 Prompts for api (cached):"})) << cached.out;
  // The failure is a note beside the cached list, and the exit code stays 0.
  EXPECT_NE(cached.out.find("⚠️  Using cached prompts (connection failed: "), std::string::npos) << cached.out;
}

TEST_F(ServerLive, PromptsOfAServerWithoutAny) {
  fixture_script("fake-mcp");
  add("weather", "./fake-mcp", {});
  // The fixture server offers no prompts: an empty live list against an empty stored one.
  RunResult r = run({"prompts", "weather"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Two empty lists count as equal, so neither a cached nor a live heading is printed.
  EXPECT_EQ(r.out, "✅ Prompts are up to date (0 prompts)\n");
  EXPECT_EQ(run({"resources", "weather"}).out, "✅ Resources are up to date (0 resources)\n");

  RunResult ghost = run({"prompts", "ghost"});
  EXPECT_TRUE(ghost.out.starts_with("❌ Failed to connect to server: ")) << ghost.out;
  EXPECT_TRUE(ghost.out.ends_with("Try connecting first: orv-core connect ghost <command> <args...>\n"));
  // With nothing stored there is no list to fall back on, so the output must not mention a cached
  // one.
  EXPECT_EQ(ghost.out.find("cached"), std::string::npos);
}

TEST_F(ServerLive, CapabilitiesLiveAndCached) {
  testing::HttpPeer peer({"node", kPaged}, "listening on (\\d+)");
  ASSERT_TRUE(peer.ok()) << peer.stderr_text();
  add_http("api", peer.url("/mcp"));
  RunResult r = run({"capabilities", "api"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The totals must cover all of the server's pages; stopping after the first page would give
  // smaller numbers.
  EXPECT_EQ(r.out,
            "🎯 Capabilities for api:\n  🔧 Tools: 5\n  📝 Prompts: 5\n  📄 Resources: 5\n"
            "  ✅ Supports Tools: true\n  ✅ Supports Prompts: true\n  ✅ Supports Resources: true\n");
  EXPECT_EQ(row("SELECT count(*) FROM tools"), "0");  // nothing stored

  // The script is written again with two tools, which gives a server that supports tools but
  // neither prompts nor resources.
  fixture_script("fake-mcp", {"--tools", "2"});
  add("weather", "./fake-mcp", {});
  // Failed listings (the fixture has no prompts or resources) count as empty.
  EXPECT_TRUE(has_lines_in_order(run({"capabilities", "weather"}).out,
                                 {"  🔧 Tools: 2", "  ✅ Supports Tools: true", "  ✅ Supports Prompts: false",
                                  "  ✅ Supports Resources: false"}));

  add("broken", "./no-such-program", {});
  RunResult hint = run({"capabilities", "broken"});
  // Nothing is stored for this server yet, so the output ends in the connect hint. This has to be
  // checked before a tool is stored below.
  EXPECT_TRUE(hint.out.ends_with("\nTry connecting first: orv-core connect broken <command> <args...>\n")) << hint.out;
  auto server = db_->get_server("broken");
  ASSERT_TRUE(server && *server);
  // One stored tool is enough to change the ending: the same failing server now gets its cached
  // counts, with zeros for the lists that are empty.
  ASSERT_TRUE(db_->replace_server_tools((*server)->id, std::vector<records::Tool>{{"t1", std::nullopt, std::nullopt}}));
  RunResult cached = run({"capabilities", "broken"});
  EXPECT_TRUE(cached.out.ends_with("📋 Cached capabilities for broken:\n  🔧 Tools: 1\n  📝 Prompts: 0\n  📄 Resources: 0\n"))
      << cached.out;
}

}  // namespace
}  // namespace orv

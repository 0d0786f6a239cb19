// `connect` through the built orv-core against real MCP servers: the
// fixture server of the interop folder (started by small launch scripts in
// the temporary project, with the fault it is to show) and the reference
// server-everything over stdio and over Streamable HTTP on loopback; a
// stand-in on loopback where the test must see the request headers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "db/database.h"
#include "db/servers.h"
#include "support/http_peer.h"
#include "support/mcp_http_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tiny_models.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::has_lines_in_order;
using Strings = std::vector<std::string>;

// Must stay above the two paths built from it, since globals of one source file are initialised in
// the order of their definition.
const std::string kInterop = ORV_INTEROP_DIR;
const std::string kFixture = kInterop + "/fixture_server.mjs";
// Lies under node_modules, so the packages of the interop folder have to be installed before the
// tests that use it can run.
const std::string kEverything =
    kInterop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// is written by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A test writes a launch script into its project, runs `connect` on it as a child process, and
// then checks the exit code, both output streams and the stored rows. The project and the model
// folder are new for every test.
class ServerConnect : public ::testing::Test {
 protected:
  // A launch script in the project that starts the fixture with `options`
  // before the arguments it is given.
  void script(const std::string& name, const Strings& options) {
    // `exec` puts node in the shell's place, so the client talks to the server process itself, and
    // "$@" passes the arguments of `connect` on with their word boundaries intact.
    std::string text = "#!/bin/sh\nexec node " + quoted(kFixture);
    for (const auto& o : options) text += " " + quoted(o);
    text += " \"$@\"\n";
    const fs::path path = dir_.path() / name;
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before anything runs it. A second call with the same name replaces the script, which some
    // tests use to change the server's behaviour.
    std::ofstream(path) << text;
    // A newly written file is not executable, and the launch would fail without this.
    fs::permissions(path, fs::perms::owner_all);
  }
  // The extra variables are added behind those that in_project has set up.
  RunResult run(const Strings& args, std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    auto options = testing::in_project(dir_.path());
    options.env.insert(options.env.end(), env.begin(), env.end());
    return testing::run_orv(args, options);
  }
  // The tiny embedding model where the default model is looked for.
  std::vector<std::pair<std::string, std::optional<std::string>>> model_env() {
    // The marker file keeps a second call in the same test from copying the model again. It is
    // written after the copy, so it stands for a finished one.
    if (!fs::exists(models_.path() / "placed")) {
      testing::copy_as_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized,
                                     "bert");
      std::ofstream(models_.path() / "placed") << "";
    }
    // The three settings belong together: the runtime library, the folder that holds the model,
    // and the name of the model to take from it.
    return {{"ORT_DYLIB_PATH", testing::ort_library().string()},
            {"ORV_MODEL_CACHE_DIR", models_.path().string()},
            {"ORV_MEMORY_EMBED_MODEL", "minilm"}};
  }
  // Each call opens the file afresh. In rows() and row() the connection lives until the query has
  // returned its texts, and is then closed again.
  db::DatabasePtr db() { return testing::open_core(dir_.path() / "orv-core.db"); }
  Strings rows(const std::string& sql) { return testing::texts(*db(), sql); }
  std::string row(const std::string& sql) { return testing::one(*db(), sql); }

  testing::TempDir dir_;
  testing::TempDir models_;
};

TEST_F(ServerConnect, StdioServerIsRegisteredWithItsCatalogueAndEmbeddings) {
  script("fake-mcp", {"--tools", "2"});
  const auto env = model_env();
  auto r = run({"connect", "weather", "./fake-mcp", "a"}, env);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has_lines_in_order(
      r.out,
      {"📡 Using STDIO MCP connection", "✅ MCP protocol initialized successfully",
       "✅ Connected! Discovered:", "   🔧 Tools: 2", "   📝 Prompts: 0", "   📄 Resources: 0", "",
       "🔧 Tools:", "  - echo: Echoes its text", "  - sleep: Answers after ms milliseconds", "",
       "💡 Next steps:",
       "   1. Add intent mappings: orv-core brain \"add intent mapping: <keyword> → "
       "weather::<tool>\"",
       "   2. Configure parameters: Edit extractors.toml or use parameter commands",
       "   3. Test server: orv-core call weather <tool>",
       "🎯 Enhanced connection configured successfully!"}));
  // Without DEBUG none of the progress lines of the routine appear.
  EXPECT_EQ(r.err.find("🔌"), std::string::npos) << r.err;
  // A kind with no entries gets no section. The newline in the pattern matters, because the count
  // line "📝 Prompts: 0" is expected to be there.
  EXPECT_EQ(r.out.find("📝 Prompts:\n"), std::string::npos);

  // Without coalesce a missing description would make the whole joined string NULL, as || does in
  // SQL.
  EXPECT_EQ(rows("SELECT command || ' ' || args || ' ' || active || ' ' || "
                 "coalesce(description, 'NULL') FROM mcp_servers WHERE name = 'weather'"),
            (Strings{R"(./fake-mcp ["a"] 1 NULL)"}));
  EXPECT_EQ(rows("SELECT t.name FROM tools t JOIN mcp_servers s ON s.id = t.server_id WHERE "
                 "s.name = 'weather' ORDER BY t.name"),
            (Strings{"echo", "sleep"}));
  // Each tool yields two rows, one for its description and one for its name as a keyword. The last
  // field is the size of the stored vector in bytes.
  const Strings embedded{"echo|description|Echoes its text|1536", "echo|keyword|echo|1536",
                         "sleep|description|Answers after ms milliseconds|1536",
                         "sleep|keyword|sleep|1536"};
  // ORDER BY 1 sorts by the joined text, so the expected lists must be in that order as well.
  const std::string embeddings_sql =
      "SELECT tool_name || '|' || source_type || '|' || source_text || '|' || length(embedding) "
      "FROM intent_embeddings WHERE server_name = 'weather' ORDER BY 1";
  EXPECT_EQ(rows(embeddings_sql), embedded);
  // The query has no condition, so it also shows that connecting logs nothing beyond this one row.
  EXPECT_EQ(rows("SELECT category || '|' || message FROM work_logs"),
            (Strings{"installation|Installed MCP server 'weather' via manual connection"}));

  // Connected again, with DEBUG: the tool rows are made anew, a synthetic
  // one stays, and the debug lines go to standard error only.
  testing::exec(*db(), "INSERT INTO intent_embeddings (server_name, tool_name, source_type, "
                       "source_text, embedding) VALUES ('weather', 'echo', 'synthetic', 'say it "
                       "back', x'00000000')");
  // Differs from the first run in DEBUG alone, so the extra lines can be put down to it.
  auto env2 = env;
  env2.emplace_back("DEBUG", "1");
  auto again = run({"connect", "weather", "./fake-mcp", "a"}, env2);
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  for (const char* line : {"🔌 Connecting to MCP server: weather (./fake-mcp)",
                           "🔌 Connecting to MCP server...", "🤝 Initializing MCP protocol...",
                           "🔍 Discovering capabilities..."}) {
    EXPECT_TRUE(has_lines_in_order(again.err, {line}));
    EXPECT_EQ(again.out.find(line), std::string::npos) << line;
  }
  Strings with_synthetic = embedded;
  // Index 2 is where the row sorts: after "echo|keyword" and before "sleep|description". Its
  // length is 4 because x'00000000' is four bytes. Comparing the full list also shows that
  // connecting twice leaves no duplicates.
  with_synthetic.insert(with_synthetic.begin() + 2, "echo|synthetic|say it back|4");
  EXPECT_EQ(rows(embeddings_sql), with_synthetic);
}

TEST_F(ServerConnect, WithoutAModelNoEmbeddingIsStoredAndConnectStillSucceeds) {
  script("fake-mcp", {"--tools", "2"});
  // model_env() is not called, so the cache folder named here is empty and there is no model to
  // load.
  auto r = run({"connect", "weather", "./fake-mcp"},
               {{"ORT_DYLIB_PATH", std::nullopt}, {"ORV_MODEL_CACHE_DIR", models_.path().string()}});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has_lines_in_order(r.out, {"   🔧 Tools: 2", "🎯 Enhanced connection configured successfully!"}));
  // The tools are still registered, as the count of 2 above shows; what is left out is the
  // embeddings.
  EXPECT_EQ(row("SELECT count(*) FROM intent_embeddings WHERE server_name = 'weather'"), "0");
}

TEST_F(ServerConnect, ReferenceServerOverStdio) {
  auto r = run({"connect", "everything", "node", kEverything, "stdio"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The number of tools is up to the reference server, so it is read from the database and
  // compared with the printed count. The check against "0" rules out that both merely agree on
  // nothing.
  const std::string tools = row("SELECT count(*) FROM tools t JOIN mcp_servers s ON s.id = "
                                "t.server_id WHERE s.name = 'everything'");
  EXPECT_NE(tools, "0");
  EXPECT_TRUE(has_lines_in_order(r.out, {"📡 Using STDIO MCP connection",
                                         "✅ MCP protocol initialized successfully",
                                         "   🔧 Tools: " + tools}))
      << r.out;
}

TEST_F(ServerConnect, ReferenceServerOverStreamableHttpWithHeadersStoredSealed) {
  testing::HttpPeer peer({"node", kEverything, "streamableHttp"}, "listening on port");
  // A peer that did not come up ends the test here with its own error output, not later as a
  // puzzling connection failure.
  ASSERT_TRUE(peer.ok()) << peer.stderr_text();
  // The address stands where a command would, and `connect` has to recognise it as a URL. The next
  // test names it with --url.
  auto r = run({"connect", "remote", peer.url("/mcp"), "--api-key", "sk-live-4242", "--headers",
                "X-Team: blue"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has_lines_in_order(r.out, {"🌐 Detected HTTP URL, using HTTP MCP connection",
                                         "✅ MCP protocol initialized successfully",
                                         "✅ Connected! Discovered:"}));
  EXPECT_NE(row("SELECT count(*) FROM tools t JOIN mcp_servers s ON s.id = t.server_id WHERE "
                "s.name = 'remote'"),
            "0");
  // The stored configuration reads back with both headers plain.
  auto stored = db()->get_server_config("remote");
  // Two checks in one: the read succeeded, and it found a server of that name.
  ASSERT_TRUE(stored && *stored);
  // Shows how the options turn into headers: --api-key becomes Authorization with "Bearer " in
  // front, and "X-Team: blue" is split at the colon with the blank dropped.
  EXPECT_TRUE((*stored)->config.connection_type ==
              db::MCPConnectionType(db::MCPConnectionType::HTTP{
                  peer.url("/mcp"),
                  std::map<std::string, std::string>{{"Authorization", "Bearer sk-live-4242"},
                                                     {"X-Team", "blue"}},
                  std::nullopt}));
  // Reads the column as stored, past the decryption of get_server_config. instr gives a position
  // counted from 1, or 0 when the text is absent.
  EXPECT_EQ(row("SELECT instr(connection_config, 'enc:v2:') > 0 FROM mcp_servers WHERE name = "
                "'remote'"),
            "1");
  // No byte of the key in the database files, the write-ahead log included.
  for (const char* file : {"orv-core.db", "orv-core.db-wal"}) {
    // Opened as binary so that the bytes are searched as they lie on disk. If the write-ahead log
    // does not exist, it reads as empty.
    std::ifstream in(dir_.path() / file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("sk-live-4242"), std::string::npos) << file;
  }
}

TEST_F(ServerConnect, HeadersReachTheRemoteServer) {
  using nlohmann::json;
  // Plays just enough of an MCP server for `connect` to finish: the initialize exchange and the
  // three listings. Other requests get an empty result.
  testing::McpHttpStandin standin([](const testing::StandinRequest& req, httplib::Response& res) {
    const json& body = req.body;
    // A JSON-RPC message without an id is a notification. It gets no result, so 202 with an empty
    // body is the whole answer.
    if (!body.contains("id")) {
      res.status = 202;
      return;
    }
    json result = json::object();
    // The client's own protocol version is sent back, so the handshake agrees on it whichever
    // version the client asks for.
    if (req.method() == "initialize")
      result = {{"protocolVersion", body["params"]["protocolVersion"]},
                {"capabilities", {{"tools", json::object()}}},
                {"serverInfo", {{"name", "standin"}, {"version", "1"}}}};
    else if (req.method() == "tools/list")
      result = {{"tools", json::array({{{"name", "ping"}, {"inputSchema", {{"type", "object"}}}}})}};
    else if (req.method() == "prompts/list")
      result = {{"prompts", json::array()}};
    else if (req.method() == "resources/list")
      result = {{"resources", json::array()}};
    res.set_header("Mcp-Session-Id", "s-1");
    // The id of the request is repeated, since that is how a JSON-RPC client matches an answer to
    // its question.
    res.set_content(json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", result}}.dump(),
                    "application/json");
  });
  // Gives the headers as one JSON object, the other accepted form beside "Name: value".
  auto r = run({"connect", "remote", "--url", standin.url(), "--api-key", "sk-9", "--headers",
                R"({"X-Team":"red","X-Other":"o"})"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has_lines_in_order(r.out, {"   🔧 Tools: 1", "  - ping: No description"}));
  const auto seen = standin.seen();
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(seen.empty());
  for (const auto& req : seen) {
    // The transport may also use other HTTP methods; the test holds just the POST requests, which
    // carry the messages, to the headers.
    if (req.http_method != "POST") continue;
    EXPECT_EQ(req.headers.find("Authorization")->second, "Bearer sk-9") << req.method();
    EXPECT_EQ(req.headers.find("X-Team")->second, "red") << req.method();
    EXPECT_EQ(req.headers.find("X-Other")->second, "o") << req.method();
  }
}

TEST_F(ServerConnect, FailedInitializeIsClassifiedByItsText) {
  struct Case {
    const char* error;
    const char* first_line_start;
  };
  // The first two texts also contain words of later classes, "Invalid" and "Connection", and so
  // pin the order of the checks: authentication comes before invalid response, and timeout before
  // connection. The last text fits no class and gets the general line.
  const Case cases[] = {
      {"Upstream said 401 Unauthorized (Invalid token)", "❌ Authentication failed: "},
      {"Timeout talking to the Connection pool", "⏰ Connection timeout: "},
      {"Connection refused by upstream", "❌ Connection failed: "},
      {"Invalid response from upstream", "❌ Invalid server response: "},
      {"upstream exploded", "❌ Initialization failed: "},
  };
  for (const auto& c : cases) {
    // Rewrites the same script for every case, so the server connected is the same and its error
    // alone changes.
    script("failing", {"--init-error", c.error});
    auto r = run({"connect", "failing", "./failing"});
    EXPECT_EQ(r.code, 1) << c.error << r.out << r.err;
    const auto at = r.out.find(c.first_line_start);
    ASSERT_NE(at, std::string::npos) << c.error << "\n" << r.out;
    // Searches from the class line onwards, so the server's own text has to appear there or after
    // it.
    EXPECT_NE(r.out.find(c.error, at), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("✅ MCP protocol initialized successfully"), std::string::npos);
  }
}

TEST_F(ServerConnect, AuthenticationFailureRewritesTheRowAndKeepsItsCatalogue) {
  script("my-server", {"--tools", "2"});
  ASSERT_EQ(run({"connect", "my-api", "./my-server"}).code, 0);
  // Sets a value that connecting does not supply. Finding NULL afterwards shows that the row was
  // rewritten as a whole.
  testing::exec(*db(), "UPDATE mcp_servers SET description = 'old' WHERE name = 'my-api'");

  script("locked", {"--init-error", "HTTP 401 Unauthorized"});
  // Uses another command and argument than the first time, so the stored row tells which of the
  // two runs it comes from.
  auto r = run({"connect", "my-api", "./locked", "b"});
  ASSERT_EQ(r.code, 1) << r.out << r.err;
  // The variable in the last hint is made from the server's name: "my-api" in capitals with the
  // hyphen as an underscore gives MY_API, and _API_KEY is added.
  EXPECT_TRUE(has_lines_in_order(
      r.out, {"📡 Using STDIO MCP connection",
              "❌ Authentication failed: MCP Error -32603: HTTP 401 Unauthorized",
              "💡 Action required:",
              "   1. Check if credentials are configured: orv-core credentials my-api list",
              "   2. Add credentials: orv-core credentials my-api add --cred-type api_key <key>",
              "   3. Or use environment variable: orv-core credentials my-api add --cred-type "
              "api_key --from-env \"MY_API_API_KEY\""}))
      << r.out;
  // The hints must be the last thing printed, with no success message after them.
  EXPECT_TRUE(r.out.ends_with("--from-env \"MY_API_API_KEY\"\n")) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  // The new command is kept although the run failed, so once credentials are added the server is
  // already configured.
  EXPECT_EQ(rows("SELECT command || ' ' || args || ' ' || coalesce(description, 'NULL') FROM "
                 "mcp_servers WHERE name = 'my-api'"),
            (Strings{R"(./locked ["b"] NULL)"}));
  // The failed run never got as far as a listing, so the tools of the first connection are still
  // there.
  EXPECT_EQ(rows("SELECT t.name FROM tools t JOIN mcp_servers s ON s.id = t.server_id WHERE "
                 "s.name = 'my-api' ORDER BY t.name"),
            (Strings{"echo", "sleep"}));
}

TEST_F(ServerConnect, RefusedNotificationAndEarlyExit) {
  // A server that turns down the notification after the handshake is still usable, so `connect`
  // carries on and succeeds.
  script("refusing", {"--tools", "1", "--refuse-initialized"});
  auto refused = run({"connect", "refusing", "./refusing"});
  EXPECT_EQ(refused.code, 0) << refused.out << refused.err;
  EXPECT_TRUE(has_lines_in_order(refused.out, {"   🔧 Tools: 1", "🎯 Enhanced connection configured successfully!"}));

  // A server that exits early, in contrast, makes the command fail.
  script("quitter", {"--exit-early"});
  auto quit = run({"connect", "quitter", "./quitter"});
  EXPECT_EQ(quit.code, 1) << quit.out << quit.err;
  EXPECT_TRUE(quit.err.starts_with("Error: ")) << quit.err;
  // The row is written before the server is reached, and stays.
  EXPECT_EQ(row("SELECT count(*) FROM mcp_servers WHERE name = 'quitter'"), "1");
}

// The client's own limit ends a listing that is never answered (30 s per
// answer over stdio); the listing then counts as empty and replaces the
// stored tools.
TEST_F(ServerConnect, ToolListingThatTimesOutCountsAsEmpty) {
  // Two tools are stored first, so the count of 0 at the end shows a replacement and not just a
  // server that never had any.
  script("fake-mcp", {"--tools", "2"});
  ASSERT_EQ(run({"connect", "slow", "./fake-mcp"}).code, 0);
  script("slow-list", {"--silent-list", "tools"});
  const auto start = std::chrono::steady_clock::now();
  auto r = run({"connect", "slow", "./slow-list"});
  // One wait of 30 seconds fits under this bound and two do not, so the other listings must not
  // time out as well. The steady clock is not moved by changes of the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has_lines_in_order(r.out, {"✅ MCP protocol initialized successfully",
                                         "⚠️  Tool discovery timed out - server might be slow",
                                         "✅ Connected! Discovered:", "   🔧 Tools: 0",
                                         "", "💡 Next steps:"}));
  EXPECT_EQ(r.out.find("🔧 Tools:\n"), std::string::npos);
  EXPECT_EQ(row("SELECT count(*) FROM tools t JOIN mcp_servers s ON s.id = t.server_id WHERE "
                "s.name = 'slow'"),
            "0");
}

TEST_F(ServerConnect, MissingAllowedDirectoryChangesNothing) {
  script("fake-mcp", {"--tools", "2"});
  // Puts a server in place that the refused command must leave as it was.
  ASSERT_EQ(run({"connect", "first", "./fake-mcp"}).code, 0);
  const Strings before = rows("SELECT name || ' ' || command FROM mcp_servers ORDER BY name");
  const std::string missing = (dir_.path() / "no-such-dir").string();
  // The first folder exists and the second does not: a single missing folder is enough to refuse
  // the whole command.
  auto r = run({"connect", "weather", "./fake-mcp", "--allowed-dirs", dir_.path().string(),
                "--allowed-dirs", missing});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: Directory does not exist: " + missing + "\n");
  // Not even a progress line appears, so the folders are checked before the connection is begun.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(rows("SELECT name || ' ' || command FROM mcp_servers ORDER BY name"), before);
}

// The server's launch removes folders that passed the check, so they are
// gone by the time they become roots.
TEST_F(ServerConnect, FoldersGoneBeforeConversionAreSkipped) {
  script("fake-mcp", {"--tools", "2"});
  const fs::path launcher = dir_.path() / "shrinking";
  // The script runs in the project folder, so the relative names meet the folders made below. The
  // errors of rmdir are hidden because the folders may already be gone when the script is started
  // again.
  std::ofstream(launcher) << "#!/bin/sh\nrmdir gone-1 gone-2 2>/dev/null\nexec ./fake-mcp \"$@\"\n";
  fs::permissions(launcher, fs::perms::owner_all);
  const auto make_dirs = [&] {
    // Existing folders are left alone, so calling this again just brings back the ones that the
    // launcher removed.
    for (const char* d : {"docs", "gone-1", "gone-2", "other"}) fs::create_directories(dir_.path() / d);
  };
  // Ordering by the row id gives the roots in the order they were stored, which the expected lists
  // rely on.
  const auto roots_of = [&](const std::string& server) {
    return rows("SELECT r.uri || ' ' || r.name FROM server_roots r JOIN mcp_servers s ON s.id = "
                "r.server_id WHERE s.name = '" + server + "' ORDER BY r.id");
  };
  make_dirs();
  // canonical() resolves symbolic links, which the path of a temporary folder can contain, and it
  // needs the folder to exist, so make_dirs() has to run before it.
  const std::string docs = "file://" + fs::canonical(dir_.path() / "docs").string();
  const std::string other = "file://" + fs::canonical(dir_.path() / "other").string();
  // Four folders are given, one of them twice. gone-1 drops out and three remain: other, docs,
  // other. The order of the command line is kept and the repeated folder is stored twice.
  auto some = run({"connect", "weather", "./shrinking", "--allowed-dirs", "other", "--allowed-dirs",
                   "gone-1", "--allowed-dirs", "docs", "--allowed-dirs", "other"});
  ASSERT_EQ(some.code, 0) << some.out << some.err;
  EXPECT_NE(some.err.find("⚠️  Skipping directory 'gone-1': No such file or directory\n"),
            std::string::npos)
      << some.err;
  EXPECT_NE(some.out.find("✅ Configured 3 allowed directories\n"), std::string::npos) << some.out;
  EXPECT_EQ(roots_of("weather"), (Strings{other + " other", docs + " docs", other + " other"}));

  // Every folder gone: nothing stored, the earlier roots stay, no count line.
  make_dirs();
  // The folders were made again just above, so they pass the first check and vanish only when the
  // server is launched.
  auto none = run({"connect", "weather", "./shrinking", "--allowed-dirs", "gone-1", "--allowed-dirs",
                   "gone-2"});
  ASSERT_EQ(none.code, 0) << none.out << none.err;
  EXPECT_NE(none.err.find("⚠️  Skipping directory 'gone-1': No such file or directory\n"
                          "⚠️  Skipping directory 'gone-2': No such file or directory\n"),
            std::string::npos)
      << none.err;
  EXPECT_EQ(none.out.find("allowed directories"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("🎯 Enhanced connection configured successfully!"), std::string::npos);
  EXPECT_EQ(roots_of("weather"), (Strings{other + " other", docs + " docs", other + " other"}));
}

TEST_F(ServerConnect, SettingsOfTheCommandLineAreStored) {
  script("fake-mcp", {"--tools", "2"});
  fs::create_directory(dir_.path() / "docs");
  // The values are cut at their first colons only, so the colons inside the JSON stay: "llm" and
  // {"m":1}, or "progress", TRUE and {"a":"b:c"}. The capitals in TRUE do not count as true, so
  // that notification is stored as disabled. "read, list," is split at the commas and trimmed,
  // which leaves an empty third entry.
  auto r = run({"connect", "weather", "./fake-mcp", "--allowed-dirs", "docs", "--sampling-config",
                "llm:{\"m\":1}", "--notification-config", "progress:TRUE:{\"a\":\"b:c\"}",
                "--approval-policy", "strict", "--auto-approve", "read, list,",
                "--progress-tracking"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has_lines_in_order(
      r.out, {"✅ Configured 1 allowed directories", "✅ Configured sampling: llm",
              "✅ Configured notification: progress (disabled)", "✅ Set approval policy: strict",
              "✅ Auto-approval enabled for: read", "✅ Auto-approval enabled for: list",
              "✅ Auto-approval enabled for: ", "✅ Progress tracking enabled",
              "🎯 Enhanced connection configured successfully!"}))
      << r.out;
  // The id is fetched as text so that it can be joined straight into the queries below.
  const std::string id = row("SELECT id FROM mcp_servers WHERE name = 'weather'");
  EXPECT_EQ(rows("SELECT uri || ' ' || name FROM server_roots WHERE server_id = " + id),
            (Strings{"file://" + fs::canonical(dir_.path() / "docs").string() + " docs"}));
  EXPECT_EQ(rows("SELECT sampling_type || ' ' || configuration FROM server_sampling WHERE "
                 "server_id = " + id),
            (Strings{"llm {\"m\":1}"}));
  EXPECT_EQ(rows("SELECT enabled || ' ' || handler_config FROM server_notifications WHERE "
                 "server_id = " + id),
            (Strings{"0 {\"a\":\"b:c\"}"}));
  // The brackets make the empty operation visible; it comes from the trailing comma and sorts
  // first. The general policy is stored as an operation named "default".
  EXPECT_EQ(rows("SELECT '[' || operation_type || '] ' || policy FROM server_auto_approvals WHERE "
                 "server_id = " + id + " ORDER BY operation_type"),
            (Strings{"[] auto", "[default] strict", "[list] auto", "[read] auto"}));
}

TEST_F(ServerConnect, ValidationPreviewsFiveToolsAndCountsTheRest) {
  // Six tools are one more than the preview shows, the smallest number that brings out the "...
  // and 1 more" line.
  script("six", {"--tools", "6"});
  auto r = run({"connect", "six", "./six", "--validate"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has_lines_in_order(
      r.out, {"🔍 Validating server before connecting...", "✅ Server connection successful",
              "✅ MCP protocol initialized", "", "📊 Server capabilities preview:",
              "   🔧 Tools: 6", "   📝 Prompts: 0", "   📄 Resources: 0", "", "🔧 Available tools:",
              "   - echo: Echoes its text", "   - sleep: Answers after ms milliseconds",
              "   - exit: Writes to standard error and exits", "   - get_cpu_info: CPU facts",
              "   - add: Adds a and b", "   ... and 1 more", "", "✅ Proceeding with connection...",
              "📡 Using STDIO MCP connection", "   🔧 Tools: 6"}))
      << r.out;
  // The three blanks before the dash are those of the preview; the later list of connected tools
  // uses two, so the sixth tool may appear there.
  EXPECT_EQ(r.out.find("   - extra_6"), std::string::npos);

  // A refusal for lack of credentials does not end the validation, since they can be added later.
  // The command goes on to connect, and there the same refusal makes it fail.
  script("locked", {"--init-error", "HTTP 401 Unauthorized"});
  auto locked = run({"connect", "locked", "./locked", "--validate"});
  EXPECT_EQ(locked.code, 1);
  EXPECT_TRUE(has_lines_in_order(
      locked.out, {"✅ Server connection successful",
                   "⚠️  Authentication required - server may need credentials",
                   "   You can add credentials after connecting", "", "📊 Server capabilities preview:",
                   "✅ Proceeding with connection...",
                   "❌ Authentication failed: MCP Error -32603: HTTP 401 Unauthorized"}))
      << locked.out;

  // Any other initialization error stops the command during validation, before the row is written,
  // so the count at the end is 0. Without --validate the row would stay behind, as the test with
  // the early exit shows.
  script("broken", {"--init-error", "boom"});
  auto broken = run({"connect", "broken", "./broken", "--validate"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(has_lines_in_order(broken.out, {"❌ Validation failed - initialization error"}));
  EXPECT_TRUE(broken.err.starts_with("Error: Server validation failed: ")) << broken.err;
  EXPECT_EQ(row("SELECT count(*) FROM mcp_servers WHERE name = 'broken'"), "0");
}

}  // namespace
}  // namespace orv

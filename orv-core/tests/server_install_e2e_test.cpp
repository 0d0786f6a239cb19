// `install` through the built orv-core: the official registry is a loopback
// server answering every search with a fixed set of servers, the package
// managers are the stand-ins of fixtures/fake_pm first on PATH (logging
// every call; their npx, and the programs their npm installs, run the real
// reference MCP server), and the catalogue, embeddings and work log land in
// the project's orv-core.db.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/servers.h"
#include "support/git_http.h"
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

// The three entries take three install paths: weather has an npm package with a named argument,
// weather-py a PyPI package, and forecast a remote next to an oci package, where the tests expect
// the remote to be used. Several names, descriptions and versions are repeated as literal output
// in the tests below, so an edit here must be matched there. FORECAST_KEY is required and
// FORECAST_REGION is not, which lets a test tell announced variables from unannounced ones.
constexpr std::string_view kServers = R"({"servers":[
  {"server":{"name":"weather","description":"Weather forecasts for any city","version":"1.2.0",
    "repository":{"url":"https://github.com/acme/weather","source":"github"},
    "packages":[{"registryType":"npm","identifier":"@acme/weather","version":"1.2.0",
      "packageArguments":[{"type":"named","name":"mode","value":"fast"}]}]}},
  {"server":{"name":"weather-py","description":"Weather forecasts in Python",
    "packages":[{"registryType":"pypi","identifier":"weather-py","version":"0.5"}]}},
  {"server":{"name":"forecast","description":"Hosted weather forecasts",
    "remotes":[{"type":"sse","url":"https://forecast.example.com/sse"}],
    "packages":[{"registryType":"oci","identifier":"acme/forecast","environmentVariables":[
      {"name":"FORECAST_KEY","description":"API key","isRequired":true,"isSecret":true},
      {"name":"FORECAST_REGION","isRequired":false}]}]}}
],"metadata":{"count":3}})";

// googletest builds a new fixture object for each test, so the project directory, model cache and
// registry port are fresh every time. Within one test, successive run() calls share the same
// database and the same pm.log, and several tests rely on that.
class InstallCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler never looks at the search text, so every search gets all three entries and
    // picking the exact name is left to orv-core. That is how the search for 'weath' below still
    // has entries to suggest.
    server_.Get("/v0/servers", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kServers), "application/json");
    });
    // The system picks a free port, so test processes running side by side do not collide. Binding
    // here, before the thread starts, means port_ is set before run() reads it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop() is called, hence a thread of its own. The loop that
    // follows holds SetUp back until the server is running, so no test can send its first search
    // too early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Fills the directory that run() passes as ORV_MODEL_CACHE_DIR, so this must happen before a
    // test's first install.
    testing::copy_as_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized,
                                   "bert");
  }
  void TearDown() override {
    // stop() has to come before join(), because it is what makes the listening call return.
    // Destroying a std::thread that is still joinable ends the process, so the join cannot be left
    // to the members' destructors.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  RunResult run(const Strings& args,
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    auto options = testing::in_project(dir_.path());
    // Both registry addresses point at the loopback server. It has no route for /api/servers.json,
    // so a request for that list gets a 404 from httplib.
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    const std::string path = std::string(ORV_TEST_FIXTURES_DIR) + "/fake_pm:" + std::getenv("PATH");
    // FAKE_PM_LOG must name the same file that calls() reads, otherwise the checks that nothing
    // was run would pass for the wrong reason.
    options.env.insert(options.env.end(), {{"ORV_MCP_REGISTRY_URL", base},
                                           {"ORV_MCP_SERVER_LIST_URL", base + "/api/servers.json"},
                                           {"PATH", path},
                                           {"FAKE_PM_LOG", (dir_.path() / "pm.log").string()},
                                           {"ORT_DYLIB_PATH", testing::ort_library().string()},
                                           {"ORV_MODEL_CACHE_DIR", models_.path().string()},
                                           {"ORV_MEMORY_EMBED_MODEL", "minilm"}});
    options.env.insert(options.env.end(), env.begin(), env.end());
    return testing::run_orv(args, options);
  }
  // Returns one string per logged command, in the order they ran, each being the command line, a
  // tab and the working directory. If pm.log does not exist the stream fails to open and the
  // result is empty, so "no command ran" and "no log file" look the same to the tests.
  Strings calls() {
    Strings out;
    std::ifstream in(dir_.path() / "pm.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Opens the database again for each query, after the run under test has returned, so it sees
  // what that run left on disk. The temporary handle lives until the end of the return statement,
  // which keeps it open while the query executes.
  Strings rows(const std::string& sql) {
    return testing::texts(*testing::open_core(dir_.path() / "orv-core.db"), sql);
  }

  // The project directory: orv-core.db, pm.log, extractors.toml and the MCP-servers folder are all
  // looked up under it.
  testing::TempDir dir_;
  testing::TempDir models_;
  httplib::Server server_;
  // The thread uses server_ through the captured this, so it must have finished before the
  // fixture's members go away.
  std::thread thread_;
  int port_ = 0;
};

TEST_F(InstallCommand, NpmServerIsInstalledRecordedAndCatalogued) {
  auto r = run({"install", "weather"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The plan, with the commands it will run, is expected before the first "Installing" line. The
  // trailing "--mode fast" is built from the registry's named argument, whose name is mode and
  // whose value is fast.
  EXPECT_TRUE(has_lines_in_order(
      r.out,
      {"🔍 Searching for server: weather", "📦 Found: weather - Weather forecasts for any city",
       "🔧 Installation method: NPM: @acme/weather", "🏷️  Version: 1.2.0",
       "▶️  Commands it will run:", "   $ npm --version",
       "   $ npm install @acme/weather@1.2.0  (in MCP-servers/weather)",
       "   $ MCP-servers/weather/node_modules/.bin/<the package's program> --mode fast  (trial start)",
       "📦 Installing MCP server: weather", "📦 Installing npm package: @acme/weather",
       "📊 Discovered capabilities:", "✅ Successfully installed and connected: weather",
       "🎉 Successfully installed and configured: weather",
       "💡 Use 'orv-core tools weather' to see available tools"}));
  // The log holds resolved working directories, so the expected paths are resolved as well; a
  // temporary directory reached through a symbolic link would otherwise not match. fs::canonical
  // throws for a missing path, so this can be computed only after the install has made the folder.
  const std::string folder = fs::canonical(dir_.path() / "MCP-servers" / "weather").string();
  // The program npm put into the server's folder: its validation run, then
  // the trial start.
  const std::string root = fs::canonical(dir_.path()).string();
  // The lists must be equal, so an extra, missing or reordered command fails. Just the npm install
  // runs inside the server's folder; the version check and both starts of the program run in the
  // project root.
  EXPECT_EQ(calls(), (Strings{"npm --version\t" + root, "npm install @acme/weather@1.2.0\t" + folder,
                              "weather --mode fast\t" + root, "weather --mode fast\t" + root}));
  // Joins three columns into one string to compare: the full path of the installed program, its
  // arguments as a JSON list, and the install method. With || a NULL in one of the columns would
  // turn the whole value into NULL and fail the comparison.
  EXPECT_EQ(rows("SELECT command || ' ' || args || ' ' || install_method FROM mcp_servers WHERE "
                 "name = 'weather'"),
            Strings{folder + R"(/node_modules/.bin/weather ["--mode","fast"] npm)"});
  EXPECT_NE(rows("SELECT COUNT(*) FROM tools t JOIN mcp_servers s ON s.id = t.server_id WHERE "
                 "s.name = 'weather'"),
            Strings{"0"});
  // The embeddings are found by server name, not by the server's id as the tools are.
  EXPECT_NE(rows("SELECT COUNT(*) FROM intent_embeddings WHERE server_name = 'weather'"),
            Strings{"0"});
  // The filter keeps other kinds of work log out, and the single expected row shows that one
  // install writes one entry.
  EXPECT_EQ(
      rows("SELECT message || '|' || category FROM work_logs WHERE category = 'installation'"),
      Strings{"Installed MCP server 'weather' via auto-installation|installation"});

  // Registered now: refused without installing anything; under another name it installs.
  fs::remove(dir_.path() / "pm.log");
  auto again = run({"install", "weather"});
  // Refusing a name that is already registered exits with 0, while a name that matches nothing
  // exits with 1 in the next test.
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out,
            "❌ Server 'weather' already exists\n💡 Use --force to reinstall or --as-name to install "
            "with different "
            "name\n");
  // This holds only because pm.log was removed above; the first install's commands would still be
  // in it otherwise.
  EXPECT_TRUE(calls().empty());
  // The second name leads to a second registration of the same registry entry, with no need for
  // --force.
  auto renamed = run({"install", "weather", "--as-name", "weather2"});
  ASSERT_EQ(renamed.code, 0) << renamed.out << renamed.err;
  EXPECT_TRUE(
      has_lines_in_order(renamed.out, {"🎉 Successfully installed and configured: weather2"}));
  // The folder is named after the name given to --as-name, not after the registry entry.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "MCP-servers" / "weather2"));
}

TEST_F(InstallCommand, NameThatIsNotExactNamesTheClosestEntries) {
  auto r = run({"install", "weath"});
  EXPECT_EQ(r.code, 1);
  // The start and the end of the message are pinned and the list between them is only searched for
  // "weather", so the order and number of suggestions may change without breaking this test.
  EXPECT_TRUE(r.err.starts_with("Error: No server is named exactly 'weath'. Closest: ")) << r.err;
  EXPECT_NE(r.err.find("weather"), std::string::npos);
  EXPECT_TRUE(r.err.ends_with(". Install one of those by its exact name.\n")) << r.err;
  // Not even "npm --version" is logged, so the refusal comes before the first package manager
  // command.
  EXPECT_TRUE(calls().empty());
}

TEST_F(InstallCommand, ServerThatWillNotStartLeavesNoRow) {
  auto r = run({"install", "weather"}, {{"FAKE_SERVER_EXIT", "1"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(
      r.err.starts_with("Error: weather was installed but would not start, so it was not added: "))
      << r.err;
  // The hint goes to standard output and the error itself to standard error, so the two are
  // checked on different streams.
  EXPECT_TRUE(
      has_lines_in_order(r.out, {"💡 Try checking your network connection and dependencies"}));
  // A registered name is refused without --force, so a row left behind here would stand in the way
  // of simply trying the install again.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM mcp_servers WHERE name = 'weather'"), Strings{"0"});
}

TEST_F(InstallCommand, RemoteAndPypiEntries) {
  auto remote = run({"install", "forecast"});
  ASSERT_EQ(remote.code, 0) << remote.out << remote.err;
  // The entry lists an oci package too, yet the remote is chosen and no command is planned. The
  // required variable is announced with its description and marked secret.
  EXPECT_TRUE(has_lines_in_order(
      remote.out,
      {"🔧 Installation method: Remote: https://forecast.example.com/sse (sse)",
       "▶️  No command will run",
       "⚠️  This server requires environment variables:", "   FORECAST_KEY — API key (secret)",
       "💡 Set these in your environment or use: orv-core credentials forecast add --cred-type "
       "<type> "
       "<value>",
       "✅ Connected remote server: forecast"}));
  // FORECAST_REGION has isRequired set to false and must not appear anywhere in the output, not
  // just not in the list of required variables.
  EXPECT_EQ(remote.out.find("FORECAST_REGION"), std::string::npos);
  // For a remote server the command column holds the address. The registry calls the remote sse,
  // but the stored connection type is http.
  EXPECT_EQ(rows("SELECT command || ' ' || connection_type || ' ' || install_method FROM "
                 "mcp_servers WHERE name = "
                 "'forecast'"),
            Strings{"https://forecast.example.com/sse http remote"});

  auto py = run({"install", "weather-py"});
  ASSERT_EQ(py.code, 0) << py.out << py.err;
  EXPECT_TRUE(has_lines_in_order(
      py.out, {"🐍 Installing PyPI package: weather-py", "✅ Installation validated for: weather-py",
               "🎉 Successfully installed and configured: weather-py"}));
  Strings programs;
  // Keeps the text before the tab, dropping the working directory. For "pip --version", a tab and
  // a path, this leaves "pip --version".
  for (const auto& line : calls()) programs.push_back(line.substr(0, line.find('\t')));
  // pm.log was not cleared after the remote install, so this exact list also shows that the remote
  // install ran no logged command. The package is requested by its bare name although the registry
  // entry carries version 0.5, and the program is started twice, as in the npm case.
  EXPECT_EQ(programs, (Strings{"pip --version", "pip install weather-py", "which weather-py",
                               "weather-py", "weather-py"}));
  // Unlike the npm server, which is stored with a full path into its folder, this one is stored by
  // bare program name and with an empty argument list.
  EXPECT_EQ(rows("SELECT command || ' ' || args FROM mcp_servers WHERE name = 'weather-py'"),
            Strings{"weather-py []"});
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// `install <repository address>`: a real clone from a loopback git server,
// the repository's manifest applied, its intents recorded once the server
// has listed its tools, and its extractor used by `call --query`.
TEST_F(InstallCommand, RepositoryAddressIsClonedAndItsManifestApplied) {
  // The git server must stay alive through the install, since the clone is fetched from it.
  testing::GitHttpServer git;
  testing::TempDir fixture;
  // The main field is what leads the installer to index.js, and the expected output names that
  // file.
  fixture.write("repo/package.json", R"({"name":"weather-mcp","main":"index.js"})");
  // The assignment has to run before the server module loads, because the module reads its
  // transport from the arguments. import() is evaluated in sequence, whereas a static import would
  // be hoisted above the assignment.
  fixture.write("repo/index.js",
                std::string("process.argv[2] = 'stdio';\nimport('") + ORV_INTEROP_DIR +
                    "/node_modules/@modelcontextprotocol/server-everything/dist/index.js');\n");
  // The two intents differ in whether their tool exists: the reference server offers echo but no
  // get_forecast. The raw string keeps both backslashes, so JSON decodes \\s to \s and the pattern
  // captures the word after "back".
  fixture.write("repo/orv-manifest.json", R"json({"server_name": "weather-mcp",
    "intents": [{"keyword": "say back", "tool_name": "echo"},
                {"keyword": "forecast", "tool_name": "get_forecast"}],
    "parameter_extractors": {"echo": {"message": "regex:back\\s+(\\w+)"}},
    "reminder_message": "Nothing to set."})json");
  const auto address = git.add_repository(fixture.path() / "repo", "acme", "weather-mcp");
  ASSERT_FALSE(address.empty());

  auto r = run({"install", address});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The clone and manifest lines come before the npm step, while the intent line comes near the
  // end. Intents can be accepted only once the started server has listed its tools.
  EXPECT_TRUE(has_lines_in_order(
      r.out, {"📦 Installing MCP server: weather-mcp", "📥 Cloning git repository...",
              "   Repository: " + address, "   Commit: " + git.last_commit(),
              "   Manifest: orv-manifest.json", "   Will run: npm install",
              "📋 Found orv manifest, applying configuration...",
              "✅ Successfully applied orv manifest configuration!",
              "   💡 Reminder message: Nothing to set.", "📦 Installing npm dependencies...",
              "📦 Found main entry in package.json: index.js",
              "   ✅ Added intent: say back → weather-mcp::echo (priority: 10)",
              "🎉 Successfully installed and configured: weather-mcp"}))
      << r.out;
  // The manifest asks for this intent too, but no tool of that name is listed, so nothing may be
  // reported as added for it.
  EXPECT_EQ(r.out.find("Added intent: forecast"), std::string::npos);
  EXPECT_EQ(rows("SELECT install_method FROM mcp_servers WHERE name = 'weather-mcp'"),
            Strings{"git"});
  // The manifest nests message under echo without a server name; the written key puts the
  // installed server's name in front, giving weather-mcp::echo.message.
  EXPECT_NE(testing::read_file(dir_.path() / "extractors.toml").find("weather-mcp::echo.message"),
            std::string::npos);

  // The extractor written from the manifest fills the tool's argument.
  auto called = run({"call", "weather-mcp", "echo", "--query", "say back hello"});
  EXPECT_EQ(called.code, 0) << called.out << called.err;
  // The position is kept so that the next check looks for "hello" after this heading. The word is
  // also in the query, so a search of the whole output could match an echo of the query.
  const auto generated = called.out.find("🔧 Generated parameters:");
  ASSERT_NE(generated, std::string::npos) << called.out << called.err;
  EXPECT_NE(called.out.find("hello", generated), std::string::npos) << called.out;

  // Plain http to a host elsewhere never reaches git.
  auto refused = run({"install", "http://example.org/acme/x"});
  EXPECT_EQ(refused.code, 1);
  // The refusal is looked for on standard output, unlike the error for an unknown registry name,
  // which goes to standard error.
  EXPECT_NE(refused.out.find("Refusing repository address"), std::string::npos) << refused.out;
  EXPECT_FALSE(fs::exists(dir_.path() / "MCP-servers" / "x"));
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Creates the project's core file and removes the servers it comes with (the
// bundled weather server holds the keyword "forecast").
void without_bundled_servers(const fs::path& core_file) {
  // Assertions in a helper return from the helper only, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  auto db = testing::open_core(core_file);
  // The full list is fetched before the first removal, so the loop does not walk a table that it
  // is changing.
  auto servers = db->list_servers();
  ASSERT_TRUE(servers);
  for (const auto& s : *servers) ASSERT_TRUE(db->remove_server(s.name)) << s.name;
}

// A weather server on the SDK's low-level server: get_forecast and
// get_alerts, each answering its name and arguments. It has no get_radar.
void write_weather_server(testing::TempDir& fixture, const std::string& main_json) {
  const std::string sdk = std::string(ORV_INTEROP_DIR) + "/node_modules/@modelcontextprotocol/sdk/dist/esm";
  fixture.write("repo/package.json", main_json);
  // The .mjs ending makes Node load the file as an ES module, which the static imports and the
  // top-level await need. Both handlers are set before connect(), so the first request already
  // finds them. A call answers with the tool's name and its arguments as JSON, which makes
  // generated arguments visible in the output.
  fixture.write(
      "repo/index.mjs",
      "import { Server } from '" + sdk + "/server/index.js';\n"
      "import { StdioServerTransport } from '" + sdk + "/server/stdio.js';\n"
      "import { CallToolRequestSchema, ListToolsRequestSchema } from '" + sdk + "/types.js';\n"
      "const server = new Server({ name: 'weather', version: '1.0.0' }, { capabilities: { tools: {} } });\n"
      "const text = { type: 'string' };\n"
      "server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: [\n"
      "  { name: 'get_forecast', description: 'Weather forecast for a city',\n"
      "    inputSchema: { type: 'object', properties: { query: text, days: text }, required: ['query'] } },\n"
      "  { name: 'get_alerts', description: 'Storm alerts for a region',\n"
      "    inputSchema: { type: 'object', properties: { region: text } } }] }));\n"
      "server.setRequestHandler(CallToolRequestSchema, async (request) => ({ content: [{ type: 'text',\n"
      "  text: request.params.name + ' ' + JSON.stringify(request.params.arguments ?? {}) }] }));\n"
      "await server.connect(new StdioServerTransport());\n");
}

// The JSON manifest fixture installed from a repository: what it writes and
// what it is refused, the intents after the trial start, the reminder kept,
// the extractor used by `call`, and a second install that adds nothing.
TEST_F(InstallCommand, TheWeatherManifestFixtureFromARepository) {
  testing::GitHttpServer git;
  testing::TempDir fixture;
  write_weather_server(fixture, R"({"name":"weather-mcp","main":"index.mjs"})");
  fixture.write("repo/orv-manifest.json",
                testing::read_file(fs::path(ORV_TEST_FIXTURES_DIR) / "manifests/weather-mcp/orv-manifest.json"));
  const auto address = git.add_repository(fixture.path() / "repo", "acme", "weather-mcp");
  ASSERT_FALSE(address.empty());

  // Another registered server already answers "storm alerts".
  ASSERT_EQ(run({"registry"}).code, 0);
  // The order of these steps matters. The registry command creates the database, then the bundled
  // servers go, and only then is alerts-hub inserted; the removal covers every listed server and
  // would take alerts-hub with it.
  ASSERT_NO_FATAL_FAILURE(without_bundled_servers(dir_.path() / "orv-core.db"));
  // Gives "storm alerts" an owner before the install, so the manifest's intent for the same
  // keyword meets an existing route.
  testing::exec(*testing::open_core(dir_.path() / "orv-core.db"),
                "INSERT INTO mcp_servers (name, command, args) VALUES ('alerts-hub', 'node', '[]');"
                "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES "
                "('storm alerts', 'alerts-hub', 'alerts', 5);");

  auto r = run({"install", address});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The name mismatch is only a warning: the manifest says weather, the install goes on as
  // weather-mcp. Of the manifest's intents just forecast is recorded; the loop below accounts for
  // the storm alerts and radar skips.
  EXPECT_TRUE(has_lines_in_order(
      r.out,
      {"📥 Cloning git repository...", "   Commit: " + git.last_commit(), "   Manifest: orv-manifest.json",
       "📋 Found orv manifest, applying configuration...",
       "   ⚠️  Warning: Manifest server_name 'weather' doesn't match installation name 'weather-mcp'",
       "   📝 Added 2 parameter extractor(s) to extractors.toml",
       "   ⚙️  Created 1 parameter rule(s) from orv manifest",
       "✅ Successfully applied orv manifest configuration!",
       "   💡 Reminder message: Set WEATHER_API_KEY before the first call.",
       "📦 Found main entry in package.json: index.mjs", "💾 Saved reminder message to database",
       "   ✅ Added intent: forecast → weather-mcp::get_forecast (priority: 10)",
       "   🎯 Applied 1 intent mapping(s) from orv manifest",
       "🎉 Successfully installed and configured: weather-mcp"}));
  // Each refusal and skip says so in a line of its own.
  for (const std::string line :
       {"   ⚠️  Refused extractor \"other-server::get_alerts.region\": its name must begin with 'weather-mcp::'",
        "   ⚠️  Refused extractor \"weather-mcp::get_alerts.hook\": rule texts may not run scripts or language models",
        "   ⚠️  Skipped intent 'storm alerts': it already routes to alerts-hub",
        "   ⚠️  Skipped intent 'radar': weather-mcp lists no tool get_radar"})
    EXPECT_TRUE(has_lines_in_order(r.out, {line}));
  EXPECT_EQ(rows("SELECT reminder_message FROM mcp_servers WHERE name = 'weather-mcp'"),
            Strings{"Set WEATHER_API_KEY before the first call."});
  // Asks for all three keywords, so a wrongly recorded radar or a second owner of "storm alerts"
  // would show up as an extra row. ORDER BY makes the comparison independent of insertion order.
  EXPECT_EQ(rows("SELECT keyword || ' ' || server_name || '::' || tool_name FROM intent_mappings WHERE keyword IN "
                 "('forecast', 'storm alerts', 'radar') ORDER BY keyword"),
            (Strings{"forecast weather-mcp::get_forecast", "storm alerts alerts-hub::alerts"}));
  EXPECT_EQ(rows("SELECT tool_signature FROM parameter_rules WHERE tool_signature LIKE 'weather-mcp::%'"),
            Strings{"weather-mcp::get_forecast"});

  // The file still loads (no refusal on standard error) and its extractor
  // fills the argument.
  auto called = run({"call", "weather-mcp", "get_forecast", "--query", "forecast in Paris"});
  EXPECT_EQ(called.code, 0) << called.out << called.err;
  EXPECT_EQ(called.err.find("extractors.toml refused"), std::string::npos) << called.err;
  const auto generated = called.out.find("🔧 Generated parameters:");
  ASSERT_NE(generated, std::string::npos) << called.out << called.err;
  // "Paris" must come after the heading, as the query itself contains the word too.
  EXPECT_NE(called.out.find("Paris", generated), std::string::npos) << called.out;

  // Installing the same repository again writes no extractor line.
  const std::string before = testing::read_file(dir_.path() / "extractors.toml");
  // --force is needed because the name is registered by now; without it the install would be
  // refused and prove nothing about the file.
  auto again = run({"install", address, "--force"});
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find("📝 Added"), std::string::npos) << again.out;
  // Compares the whole text, so a duplicated or reordered entry fails as well.
  EXPECT_EQ(testing::read_file(dir_.path() / "extractors.toml"), before);
}

// An orv.md manifest: its extractor block merged, its arrow lines under the
// intents heading recorded after the trial start; the prose line above maps
// nothing.
TEST_F(InstallCommand, AnOrvMdManifestFromARepository) {
  testing::GitHttpServer git;
  testing::TempDir fixture;
  write_weather_server(fixture, R"({"name":"weather-md","main":"index.mjs"})");
  // The pattern passes through two layers of escaping: \\\\s in this C++ literal is \\s in the
  // TOML text, which decodes to \s. The two intent lines cover both arrow forms, and with and
  // without a trailing priority.
  fixture.write("repo/orv.md",
                "# Weather\n\nNote: see below\n\n## Extractors\n```toml\n[extractors]\n"
                "\"weather-md::get_forecast.query\" = \"regex:(?:in|for)\\\\s+([A-Z][a-z]+)\"\n```\n\n"
                "## Intents\nforecast → get_forecast 9\nalerts -> get_alerts\n");
  const auto address = git.add_repository(fixture.path() / "repo", "acme", "weather-md");
  ASSERT_FALSE(address.empty());
  ASSERT_EQ(run({"registry"}).code, 0);
  // A bundled server holds the keyword "forecast"; left in place, its route would cause the
  // manifest's intent to be skipped.
  ASSERT_NO_FATAL_FAILURE(without_bundled_servers(dir_.path() / "orv-core.db"));

  auto r = run({"install", address});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has_lines_in_order(
      r.out, {"   Manifest: orv.md", "📋 Found orv.md (legacy), applying configuration...",
              "   📝 Added 1 parameter extractor(s) to extractors.toml",
              "✅ Successfully applied orv.md configuration!", "📦 Installing npm dependencies...",
              "   ✅ Added intent: forecast → weather-md::get_forecast (priority: 9)",
              "   ✅ Added intent: alerts → weather-md::get_alerts (priority: 10)",
              "   🎯 Applied 2 intent mapping(s) from orv.md",
              "🎉 Successfully installed and configured: weather-md"}));
  EXPECT_EQ(r.out.find("Reminder"), std::string::npos) << r.out;
  // 'Note' is in the list so that a mapping made from the prose line would appear as a third row.
  // The forecast line gives 9 itself, and alerts, which gives no number, ends up with 10.
  EXPECT_EQ(rows("SELECT keyword || ' ' || tool_name || ' ' || priority FROM intent_mappings WHERE server_name = "
                 "'weather-md' AND keyword IN ('forecast', 'alerts', 'Note') ORDER BY keyword"),
            (Strings{"alerts get_alerts 10", "forecast get_forecast 9"}));
  EXPECT_NE(testing::read_file(dir_.path() / "extractors.toml").find("\"weather-md::get_forecast.query\" = "),
            std::string::npos);
}

}  // namespace
}  // namespace orv

// The installer against stand-in package managers first on PATH (they log
// every call), the real reference MCP server as what they "install", a real
// orv-core.db and, for downloads, a loopback HTTP server.
#include "server_install/installer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "project/output.h"
#include "records/registry_package.h"
#include "server_discovery/registry_entry.h"
#include "server_install/child_run.h"
#include "support/git_http.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::server_install {
namespace {

namespace fs = std::filesystem;
using server_discovery::InstallMethod;
using server_discovery::RegistryEntry;
using Lines = std::vector<std::string>;

// Builds a registry record with one named argument, mode=fast. The installer turns it into "--mode
// fast" after the program, and the expected calls below look for those words.
records::PackageInfo npm_record(std::string identifier, std::optional<std::string> version) {
  records::PackageInfo p;
  p.registry_type = "npm";
  p.identifier = std::move(identifier);
  p.version = std::move(version);
  records::PackageArgument mode;
  mode.type = "named";
  mode.name = "mode";
  mode.value = "fast";
  p.package_arguments = std::vector{mode};
  return p;
}

// The entry the tests start from and then alter. The install method holds the bare identifier, and
// the version 1.2.0 is found only in the package record. Tests of other install kinds mostly reset
// `packages`, so that the npm record plays no part in them.
RegistryEntry weather() {
  RegistryEntry e;
  e.name = "weather";
  e.description = "Weather forecasts";
  e.install_method = InstallMethod::Npm{"@acme/weather"};
  e.repository = "https://github.com/acme/weather";
  e.npm_package = "@acme/weather";
  e.tags = {"weather"};
  e.packages = std::vector{npm_record("@acme/weather", "1.2.0")};
  return e;
}

// Shared ground for the tests below: each gets a temporary project folder, a database, the fake
// package managers and helpers that read back the three traces of an install, namely its printed
// lines, its logged calls and its rows.
class Installer : public testing::ServersDbTest {
 protected:
  // The base set-up must come first, since root_ is taken from its dir_. A fatal failure there
  // ends this function too, so nothing below works on a half-made fixture.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    root_ = dir_.path();
    fs::create_directories(root_ / ".orv");
    // Points the installer at the temporary folder, which is why the tests look for MCP-servers
    // directly under root_.
    env_.set("ORV_PROJECT_PATH", root_.c_str());
    env_.set("DEBUG", nullptr);
    // The fakes go in front of the existing PATH instead of replacing it, because the fake scripts
    // and the real reference server still need the machine's own shell and node.
    const std::string path = std::string(ORV_TEST_FIXTURES_DIR) + "/fake_pm:" + std::getenv("PATH");
    env_.set("PATH", path.c_str());
    // The log lies in the test's own folder, so it starts out absent, and an absent log reads as
    // no calls at all.
    env_.set("FAKE_PM_LOG", (root_ / "pm.log").c_str());
    // No embedding model here, and none may be fetched: the embeddings are
    // skipped, which the trial start tolerates.
    env_.set("ORV_MODEL_CACHE_DIR", (root_ / "models").c_str());
    // A loopback address, so that an attempt to fetch a model stays on this machine.
    env_.set("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
    // These switches change how the fakes and the time limit behave. Clearing them keeps values
    // from the surrounding shell out of the tests; a test that wants one sets it itself.
    for (auto v : {"FAKE_PM_HANG", "FAKE_PM_FAIL", "FAKE_SERVER_EXIT", "ORV_INSTALL_TIMEOUT_SECS"})
      env_.set(v, nullptr);
  }

  // Runs the installer, keeping what it printed in out_.
  Result<std::string> install(const RegistryEntry& entry,
                              std::optional<std::string> name = std::nullopt) {
    ::testing::internal::CaptureStdout();
    // The order matters: text that the project's output still holds back has to be flushed before
    // the capture ends, or it would be missing from out_. Each run replaces out_, so checks on it
    // concern the latest install only.
    auto result = install_server(db_, entry, name);
    project::flush_stdout();
    out_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  // The package managers' calls: "<program> <args>" each, working folder dropped.
  Lines calls() {
    // A log line is the call, a tab and the working folder, so "npm --version<tab>/x" gives "npm
    // --version". A line without a tab is kept whole, and a log that cannot be opened gives an
    // empty list.
    Lines out;
    std::ifstream in(root_ / "pm.log");
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find('\t')));
    return out;
  }
  // The other half of the same log lines, in the same order, so index i here belongs to index i of
  // calls(). Without a tab, npos + 1 wraps to 0 and the whole line is kept.
  Lines call_folders() {
    Lines out;
    std::ifstream in(root_ / "pm.log");
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find('\t') + 1));
    return out;
  }

  // `col` may be any SQL expression, which lets a test join several columns with || and compare
  // them in one go. Both texts are pasted into the query unescaped, so the name must hold no
  // single quote. "<no row>" marks a server that was not recorded.
  std::string column(std::string_view name, std::string_view col) {
    auto rows = testing::texts(
        *db_, fmt::format("SELECT {} FROM mcp_servers WHERE name = '{}'", col, name));
    return rows.empty() ? "<no row>" : rows.front();
  }
  // Works for a table with a server_id column. A server without a row joins to nothing and counts
  // 0, the same as a server without tools.
  int count(std::string_view table, std::string_view name) {
    return std::stoi(testing::one(*db_, fmt::format("SELECT COUNT(*) FROM {} t JOIN mcp_servers s "
                                                    "ON s.id = t.server_id WHERE s.name = '{}'",
                                                    table, name)));
  }
  // The row must exist: the "<no row>" that column() gives otherwise is not JSON, so there would
  // be no value to take.
  nlohmann::json metadata(std::string_view name) {
    return util::parse_json(column(name, "metadata")).value();
  }

  // The line break is part of the search, so "connected: weather" is not found in "connected:
  // weather2". The start is not tied to a line start, so the end of a longer line matches as well.
  bool has_line(std::string_view line) const {
    return out_.find(std::string(line) + "\n") != std::string::npos;
  }

  fs::path root_;
  testing::EnvGuard env_;
  std::string out_;
};

TEST_F(Installer, NpmEntryInstallsItsVersionAndLaunchesItWithItsArguments) {
  auto installed = install(weather());
  ASSERT_TRUE(installed) << installed.error().chain() << "\n" << out_;
  EXPECT_EQ(*installed, "weather");
  // The installed program is started twice: the validation run, then the
  // trial start.
  EXPECT_EQ(calls(), (Lines{"npm --version", "npm install @acme/weather@1.2.0",
                            "weather --mode fast", "weather --mode fast"}));
  const fs::path folder = root_ / "MCP-servers" / "weather";
  // Index 1 is the install call, after the version check at index 0. The expected folder is
  // resolved with canonical because the temporary path may lead through a symbolic link.
  EXPECT_EQ(call_folders()[1], fs::canonical(folder).string());
  for (auto line :
       {"📦 Installing MCP server: weather", "📦 Installing npm package: @acme/weather",
        "✅ Installation validated for: weather",
        "📊 Discovered capabilities:", "✅ Successfully installed and connected: weather"})
    EXPECT_TRUE(has_line(line)) << line << "\n" << out_;

  // The recorded command is the full path of the installed program, so a later start does not
  // depend on PATH or on the working folder. The arguments are kept as JSON text.
  EXPECT_EQ(column("weather", "command || ' ' || args"),
            (folder / "node_modules/.bin/weather").string() + R"( ["--mode","fast"])");
  EXPECT_EQ(column("weather", "install_method || ' ' || external_registry"),
            "npm https://github.com/acme/weather");
  // Compared as text because the order of the keys counts here. Parsing would lose it, since
  // nlohmann::json sorts object keys by default.
  const std::string meta = column("weather", "metadata");
  EXPECT_TRUE(meta.starts_with(
      R"({"auto_installed":true,"capabilities_discovered":false,"discovery_method":"auto_install",)"))
      << meta;
  auto m = metadata("weather");
  EXPECT_EQ(m["installed_from"], "https://github.com/acme/weather");
  EXPECT_EQ(m["install_method"], "npm");
  EXPECT_EQ(m["source_registry"], "external");
  EXPECT_TRUE(m["installed_at"].is_number_integer());
  EXPECT_EQ(m["packages"][0]["identifier"], "@acme/weather");
  EXPECT_TRUE(m["environment_variables"].is_null());
  // Only "more than none" is asked for, as the number of tools and prompts is decided by the real
  // reference server and not by this test.
  EXPECT_GT(count("tools", "weather"), 0);
  EXPECT_GT(count("prompts", "weather"), 0);
}

// The requested name decides the returned name, the folder, the printed lines and the row. The
// entry's own name must leave no folder and no row behind.
TEST_F(Installer, RequestedNameReplacesTheEntryNameEverywhere) {
  auto installed = install(weather(), "weather2");
  ASSERT_TRUE(installed) << installed.error().chain() << "\n" << out_;
  EXPECT_EQ(*installed, "weather2");
  EXPECT_TRUE(fs::is_directory(root_ / "MCP-servers" / "weather2"));
  EXPECT_FALSE(fs::exists(root_ / "MCP-servers" / "weather"));
  EXPECT_TRUE(has_line("✅ Successfully installed and connected: weather2"));
  EXPECT_EQ(column("weather", "name"), "<no row>");
  EXPECT_GT(count("tools", "weather2"), 0);
}

// Here the npm steps succeed and only the started server exits. The row depends on the trial
// start, while the files from the install step are left in place.
TEST_F(Installer, ServerThatExitsAtOnceIsNotAddedButItsFilesStay) {
  env_.set("FAKE_SERVER_EXIT", "1");
  auto installed = install(weather());
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().chain().starts_with(
      "weather was installed but would not start, so it was not added: "))
      << installed.error().chain();
  EXPECT_EQ(column("weather", "name"), "<no row>");
  // Counts the whole table without a join: there is no server row to join through, so count()
  // would report 0 even if stray tools had been left behind.
  EXPECT_EQ(testing::one(*db_, "SELECT COUNT(*) FROM tools"), "0");
  EXPECT_TRUE(fs::is_directory(root_ / "MCP-servers" / "weather"));
}

// Shows that the limit from the environment is applied to the install step, and that the error
// names the exact command and the number of seconds.
TEST_F(Installer, InstallPastTheConfiguredLimitIsKilledAndNamed) {
  env_.set("ORV_INSTALL_TIMEOUT_SECS", "2");
  // "install" hangs, "--version" answers: the fake hangs on every call, so
  // the hang is keyed on the sub-command through a wrapper folder.
  const fs::path wrap = root_ / "wrap";
  fs::create_directories(wrap);
  {
    // The inner block closes the stream before the script is run. Until then its text may still
    // sit in the buffer, and Linux refuses to execute a file that is open for writing.
    std::ofstream npm(wrap / "npm");
    // The version check exits with 0, so the installer gets as far as the install call. That call
    // first writes the shell's own process id ($$) and then sleeps far longer than the limit of 2
    // seconds.
    npm << "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\necho \"$$\" > \""
        << (root_ / "npm.pid").string() << "\"\nsleep 60\n";
  }
  // A file made by ofstream has no execute permission, and without it this npm could not be
  // started.
  fs::permissions(wrap / "npm", fs::perms::owner_all);
  const std::string path = wrap.string() + ":" + std::getenv("PATH");
  env_.set("PATH", path.c_str());
  const auto started = std::chrono::steady_clock::now();
  auto installed = install(weather());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().chain(),
            "`npm install @acme/weather@1.2.0` did not finish within 2 seconds and was stopped");
  // The lower bound shows that the limit was really waited for, the upper one that the 60-second
  // sleep was cut short. The gap between them leaves room for a slow machine.
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(8));
  std::ifstream pid_file(root_ / "npm.pid");
  // Starts at 0 so that a missing or empty pid file fails the check below, instead of letting the
  // /proc lookup run on a meaningless number. A killed process keeps its /proc entry until its
  // parent has waited for it, so the lookup covers that step too.
  int pid = 0;
  pid_file >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(pid))) << "the hung npm still runs";
  EXPECT_EQ(column("weather", "name"), "<no row>");
}

// Two different failures: a manager that runs but reports an error is "not available", while one
// that cannot be found is "not found". Each message carries its own hint.
TEST_F(Installer, ToolChecksFailWithTheirHints) {
  env_.set("FAKE_PM_FAIL", "npm pip");
  auto npm = install(weather());
  ASSERT_FALSE(npm);
  EXPECT_TRUE(npm.error().chain().starts_with(
      "npm not available. Install Node.js first:\nDownload from: "));
  RegistryEntry py = weather();
  py.install_method = InstallMethod::Binary{"pypi:weather-py", "weather-py"};
  auto pip = install(py);
  ASSERT_FALSE(pip);
  EXPECT_TRUE(pip.error().chain().starts_with("pip not available. Install Python pip first:\n"));

  // No npm anywhere on PATH.
  const fs::path empty = root_ / "empty";
  fs::create_directories(empty);
  // Replaces PATH entirely, which removes the fakes and the machine's own folders alike, so no npm
  // can be found through it.
  env_.set("PATH", empty.c_str());
  auto missing = install(weather());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().chain().starts_with("npm not found (")) << missing.error().chain();
  EXPECT_NE(
      missing.error().chain().find("orv looks for its own copy in .node/ first, then on PATH"),
      std::string::npos);
}

// A "pypi:" location sends a Binary entry through pip. Afterwards `which` decides the launch: a
// program it finds is started by name, otherwise the package is run as a Python module.
TEST_F(Installer, PypiPackageLaunchesItsProgramOrItsModule) {
  RegistryEntry py = weather();
  py.install_method = InstallMethod::Binary{"pypi:weather-py", "weather-py"};
  py.packages.reset();
  auto found = install(py);
  ASSERT_TRUE(found) << found.error().chain() << "\n" << out_;
  // Started twice: the validation run, then the trial start.
  EXPECT_EQ(calls(), (Lines{"pip --version", "pip install weather-py", "which weather-py",
                            "weather-py", "weather-py"}));
  EXPECT_TRUE(has_line("🐍 Installing PyPI package: weather-py"));
  EXPECT_TRUE(has_line("✅ Installation validated for: weather")) << out_;
  EXPECT_EQ(column("weather", "command || ' ' || args || ' ' || install_method"),
            "weather-py [] binary");

  // "which" does not know it: the module, "-" made "_", run by python3,
  // which has no such module here, so the trial start refuses it.
  py.name = "fetch";
  py.install_method = InstallMethod::Binary{"pypi:mcp-server-fetch", "mcp-server-fetch"};
  auto module = install(py);
  ASSERT_FALSE(module);
  EXPECT_TRUE(module.error().chain().starts_with(
      "fetch was installed but would not start, so it was not added: "));
  // The underscores in the name show that the module form was tried, since the package itself is
  // spelled with dashes.
  EXPECT_NE(module.error().chain().find("mcp_server_fetch"), std::string::npos)
      << module.error().chain();
  // The validation run only warns when the server exits. It is the trial start after it that
  // refuses the server.
  EXPECT_TRUE(has_line("⚠️  Server exited with status: exit status: 1")) << out_;
  EXPECT_EQ(column("fetch", "name"), "<no row>");
}

TEST_F(Installer, OnlyAnExactLowerCasePypiPrefixIsAPypiInstall) {
  // Both are downloads, so their plain-http, non-loopback address is refused
  // before anything runs.
  for (auto location : {"pypi", "PyPI:weather-py"}) {
    // "pypi" lacks the colon and "PyPI:" has the wrong case, so neither counts as the prefix. The
    // empty log below shows that not even pip's version check was made.
    RegistryEntry e = weather();
    e.install_method = InstallMethod::Binary{location, "srv"};
    auto r = install(e);
    ASSERT_FALSE(r);
    EXPECT_TRUE(calls().empty()) << location;
  }
}

// A remote entry installs nothing: its address is stored as the command, with connection type
// http. The transport name is kept as the entry spells it, "SSE", in the printed line and in the
// metadata.
TEST_F(Installer, RemoteEntryIsRecordedAsAnHttpServerWithItsVariables) {
  RegistryEntry e = weather();
  e.name = "forecast";
  e.install_method = InstallMethod::Remote{"https://mcp.example.com/mcp", "SSE"};
  e.packages.reset();
  // The three variables cover the cases: required and secret with a description, optional, and
  // required without a description. Only the required ones are printed, so REGION is absent and
  // UNITS ends after its dash, yet the metadata keeps all three.
  records::EnvironmentVariable key;
  key.name = "WEATHER_KEY";
  key.description = "API key";
  key.is_required = true;
  key.is_secret = true;
  records::EnvironmentVariable region;
  region.name = "REGION";
  region.is_required = false;
  records::EnvironmentVariable units;
  units.name = "UNITS";
  units.is_required = true;
  e.environment_variables = std::vector{key, region, units};
  auto r = install(e);
  ASSERT_TRUE(r) << r.error().chain();
  // The whole output is compared, so an additional line, such as a list of capabilities, would
  // fail the test.
  EXPECT_EQ(out_,
            "📦 Installing MCP server: forecast\n"
            "\n"
            "⚠️  This server requires environment variables:\n"
            "   WEATHER_KEY — API key (secret)\n"
            "   UNITS — \n"
            "\n"
            "💡 Set these in your environment or use: orv-core credentials forecast add --cred-type "
            "<type> <value>\n"
            "✅ Connected remote server: forecast\n"
            "🔗 URL: https://mcp.example.com/mcp\n"
            "📡 Transport: SSE\n");
  EXPECT_TRUE(calls().empty());
  // For a remote server external_registry holds the server's address, although the entry also has
  // a repository, which is what the npm install records there.
  EXPECT_EQ(
      column(
          "forecast",
          "command || ' ' || connection_type || ' ' || install_method || ' ' || external_registry"),
      "https://mcp.example.com/mcp http remote https://mcp.example.com/mcp");
  auto m = metadata("forecast");
  EXPECT_EQ(m["remote_transport"], "SSE");
  EXPECT_EQ(m["source_registry"], "official");
  EXPECT_EQ(m["environment_variables"].size(), 3u);
  EXPECT_EQ(m["environment_variables"][0]["name"], "WEATHER_KEY");

  // All optional: no variable lines. Plain http to a host elsewhere: refused.
  e.environment_variables = std::vector{region};
  // This installs "forecast" a second time, so it also shows that an existing row of that name
  // does not stop an install.
  ASSERT_TRUE(install(e));
  EXPECT_EQ(out_.find("environment variables"), std::string::npos);
  e.install_method = InstallMethod::Remote{"http://mcp.example.com/mcp", "http"};
  EXPECT_FALSE(install(e));
}

// The real npm, installing a tarball that `npm pack` made of a fixture
// package, under a project that is itself an npm project. Nothing reaches
// a registry: npm runs offline on a cache of its own.
class RealNpm : public Installer {
 protected:
  // Builds on the base set-up, takes back its fake managers and packs the fixture, so each test
  // starts with a finished tarball.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Installer::SetUp());
    const std::string path = std::getenv("PATH");
    const std::string fakes = std::string(ORV_TEST_FIXTURES_DIR) + "/fake_pm:";
    // Cuts off exactly the prefix the base set-up added, so the machine's npm is found again. PATH
    // is copied into a string first, because changing the variable can invalidate what getenv
    // returned.
    env_.set("PATH", path.substr(path.starts_with(fakes) ? fakes.size() : 0).c_str());
    // npm reads npm_config_ variables as settings. Set in the environment, they hold both for the
    // pack below and for the npm that the installer starts.
    env_.set("npm_config_cache", (root_ / "npm-cache").c_str());
    env_.set("npm_config_offline", "true");
    env_.set("npm_config_audit", "false");
    env_.set("npm_config_fund", "false");
    env_.set("npm_config_update_notifier", "false");
    env_.set("TINY_SERVER_TARGET",
             (std::string(ORV_INTEROP_DIR) +
              "/node_modules/@modelcontextprotocol/server-everything/dist/index.js")
                 .c_str());
    // Packed from a copy, so the source tree gains no tarball.
    const fs::path package = packs_.path() / "tiny";
    fs::copy(fs::path(ORV_TEST_FIXTURES_DIR) / "npm_package", package, fs::copy_options::recursive);
    auto command = command_of({"npm", "pack", "--silent"});
    // npm pack works on the package in its working folder and writes the tarball there, named
    // after the package and its version.
    command.cwd = package;
    auto packed = run_limited(std::move(command), std::chrono::seconds(60));
    ASSERT_TRUE(packed) << packed.error().chain();
    // A result without an error only says that the command ran. Whether npm succeeded is in its
    // exit status, so both are checked.
    ASSERT_TRUE(packed->status.success()) << packed->err;
    tarball_ = package / "tiny-mcp-server-1.0.0.tgz";
    ASSERT_TRUE(fs::is_regular_file(tarball_)) << packed->out;
  }
  // The identifier is a tarball path, so the package's name cannot be read from it. With no
  // package record there is no version to append and no argument, hence the "[]" in the expected
  // rows.
  RegistryEntry tiny() {
    RegistryEntry e;
    e.name = "tiny";
    e.description = "A tiny server";
    e.install_method = InstallMethod::Npm{tarball_.string()};
    return e;
  }
  // A folder apart from root_, so that packing leaves nothing in the project the tests inspect.
  testing::TempDir packs_;
  fs::path tarball_;
};

// npm climbs to the nearest parent folder with a package.json when its own folder has none. With a
// manifest in the project root, an install without one of its own would therefore land in root_
// and rewrite these two files.
TEST_F(RealNpm, InstallStaysInTheServersFolderAndLaunchesWhatItInstalled) {
  const std::string manifest = "{\n  \"name\": \"my-project\",\n  \"version\": \"0.1.0\"\n}\n";
  const std::string lock =
      "{\n  \"name\": \"my-project\",\n  \"version\": \"0.1.0\",\n  \"lockfileVersion\": 3,\n"
      "  \"requires\": true,\n  \"packages\": {}\n}\n";
  dir_.write("package.json", manifest);
  dir_.write("package-lock.json", lock);

  auto installed = install(tiny());
  ASSERT_TRUE(installed) << installed.error().chain() << "\n" << out_;
  EXPECT_EQ(testing::read_file(root_ / "package.json"), manifest);
  EXPECT_EQ(testing::read_file(root_ / "package-lock.json"), lock);
  EXPECT_FALSE(fs::exists(root_ / "node_modules"));
  const fs::path folder = root_ / "MCP-servers" / "tiny";
  EXPECT_TRUE(fs::is_regular_file(folder / "node_modules/tiny-mcp-server/serve.js"));
  // The folder's own manifest lists the package by its real name, "tiny-mcp-server", which the
  // tarball path alone does not give.
  auto own = util::parse_json(testing::read_file(folder / "package.json"));
  ASSERT_TRUE(own);
  EXPECT_TRUE((*own)["dependencies"].contains("tiny-mcp-server")) << own->dump();

  // Started from that folder, not fetched anew by npx.
  EXPECT_EQ(column("tiny", "command || ' ' || args"),
            (folder / "node_modules/.bin/tiny-mcp-server").string() + " []");
  EXPECT_TRUE(has_line("✅ Installation validated for: tiny")) << out_;
  EXPECT_GT(count("tools", "tiny"), 0);

  // Installed again over itself: the folder's own manifest is kept and read.
  auto again = install(tiny());
  ASSERT_TRUE(again) << again.error().chain() << "\n" << out_;
  EXPECT_EQ(testing::read_file(root_ / "package.json"), manifest);
}

// Free-text instructions that run npm: the same folder of its own, so the
// project's manifest above it is never the one npm writes.
TEST_F(RealNpm, InstructionsThatRunNpmStayInTheServersFolder) {
  const std::string manifest = "{\n  \"name\": \"my-project\",\n  \"version\": \"0.1.0\"\n}\n";
  dir_.write("package.json", manifest);
  RegistryEntry e = tiny();
  // The command sits in the middle of a sentence: the path belongs to it, while the words after it
  // must not be taken for further packages.
  e.install_method = InstallMethod::Manual{"Run npm install " + tarball_.string() + " to set it up"};
  auto installed = install(e);
  ASSERT_TRUE(installed) << installed.error().chain() << "\n" << out_;
  EXPECT_EQ(testing::read_file(root_ / "package.json"), manifest);
  EXPECT_FALSE(fs::exists(root_ / "node_modules"));
  EXPECT_FALSE(fs::exists(root_ / "package-lock.json"));
  const fs::path folder = root_ / "MCP-servers" / "tiny";
  EXPECT_TRUE(fs::is_regular_file(folder / "node_modules/tiny-mcp-server/serve.js"));
  EXPECT_EQ(column("tiny", "command || ' ' || args"),
            (folder / "node_modules/.bin/tiny-mcp-server").string() + " []");
  EXPECT_GT(count("tools", "tiny"), 0);
}

// Covers the two sources of a Manual entry's launch. Package data is used when present, and the
// instruction text is searched for a known command when it is not.
TEST_F(Installer, ManualEntryRunsItsPackageDataOrInstructionsAndIsRecordedAsManual) {
  // Package data: the first package decides; npm runs nothing before the start.
  RegistryEntry e = weather();
  e.install_method = InstallMethod::Manual{"See the README"};
  auto from_data = install(e);
  ASSERT_TRUE(from_data) << from_data.error().chain() << "\n" << out_;
  // A single call: npx fetches and starts the package in one step, so there is no version check,
  // no separate install and no validation run before the trial start.
  EXPECT_EQ(calls(), Lines{"npx --yes @acme/weather@1.2.0 --mode fast"});
  for (auto line : {"🔧 Auto-installing from structured package data: npm @acme/weather",
                    "📊 Discovered capabilities:", "✅ Auto-installed manual server: weather",
                    "🔧 Executable: npx --yes @acme/weather@1.2.0 --mode fast"})
    EXPECT_TRUE(has_line(line)) << line << "\n" << out_;
  EXPECT_EQ(out_.find("Validating installation"), std::string::npos) << out_;
  EXPECT_EQ(column("weather", "command || ' ' || args || ' ' || install_method"),
            R"(npx ["--yes","@acme/weather@1.2.0","--mode","fast"] manual)");
  const std::string meta = column("weather", "metadata");
  EXPECT_TRUE(meta.starts_with(R"({"auto_installed":true,"capabilities_discovered":false,)"))
      << meta;
  auto m = metadata("weather");
  EXPECT_EQ(m["manual_instructions"], "See the README");
  EXPECT_EQ(m["executable_command"], "npx");
  EXPECT_EQ(m["executable_args"],
            nlohmann::json({"--yes", "@acme/weather@1.2.0", "--mode", "fast"}));
  EXPECT_EQ(m["packages"][0]["identifier"], "@acme/weather");
  EXPECT_EQ(m["source_registry"], "external");
  // The key is absent here, whereas the row of an npm install has it with a null value.
  EXPECT_FALSE(m.contains("environment_variables"));
  EXPECT_GT(count("tools", "weather"), 0);

  // Instructions only: the known manager runs, then the program it installed.
  fs::remove(root_ / "pm.log");
  e.packages.reset();
  e.install_method = InstallMethod::Manual{"Run pip install weather-py to get it"};
  auto from_text = install(e, "weather-text");
  ASSERT_TRUE(from_text) << from_text.error().chain() << "\n" << out_;
  EXPECT_EQ(calls(), (Lines{"pip install weather-py", "weather-py"}));
  // The trailing space is intended: launch_text puts one after the command even when no arguments
  // follow.
  EXPECT_TRUE(has_line("🔧 Executable: weather-py ")) << out_;
  EXPECT_EQ(column("weather-text", "command || ' ' || args || ' ' || install_method"),
            "weather-py [] manual");
  EXPECT_TRUE(metadata("weather-text")["packages"].is_null());

  // A server that will not start leaves no row, as for every other kind.
  env_.set("FAKE_SERVER_EXIT", "1");
  auto dead = install(e, "weather-dead");
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().chain().starts_with(
      "weather-dead was installed but would not start, so it was not added: "));
  EXPECT_EQ(column("weather-dead", "name"), "<no row>");
}

TEST_F(Installer, NamesThatWouldLeaveTheServersFolderAreRefusedBeforeAnythingRuns) {
  // Joining an absolute path to a folder replaces the folder, an empty name means the servers
  // folder itself, and dot segments can climb out of it or hide what the path really is.
  for (std::string name : {"", "/tmp/evil", "../evil", "a/../../b", "a/./b"}) {
    auto r = install(weather(), name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().message().starts_with("Refusing")) << r.error().message();
  }
  // npm would read an identifier that begins with dashes as an option. The version comes from the
  // package record, so it is tested separately.
  RegistryEntry dash = weather();
  dash.install_method = InstallMethod::Npm{"--global"};
  EXPECT_FALSE(install(dash));
  RegistryEntry bad_version = weather();
  bad_version.packages = std::vector{npm_record("@acme/weather", "--registry=http://evil")};
  EXPECT_FALSE(install(bad_version));
  EXPECT_TRUE(calls().empty());
  // The binary name becomes a file name in the server's folder. An empty name or "." would mean
  // the folder itself, ".." its parent and "a/b" a place further down.
  for (std::string binary : {"", ".", "..", "a/b", "a\\b"}) {
    RegistryEntry e = weather();
    e.install_method = InstallMethod::Binary{"https://127.0.0.1:1/x", binary};
    auto r = install(e);
    ASSERT_FALSE(r) << binary;
    EXPECT_TRUE(r.error().message().starts_with("Refusing binary name")) << r.error().message();
  }
  // The refusals come before the first folder is made, so not even MCP-servers exists.
  EXPECT_FALSE(fs::exists(root_ / "MCP-servers"));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "evil"));
}

TEST_F(Installer, GitEntryIsClonedRecordedAndStarted) {
  testing::GitHttpServer git;
  testing::TempDir fixture;
  fixture.write("repo/package.json", R"({"name":"weather","main":"index.js"})");
  // The clone is started as a script without a transport argument, so the script sets argv[2]
  // itself. The import is a dynamic one and therefore runs after that assignment; a static import
  // would be loaded first.
  fixture.write("repo/index.js",
                std::string("process.argv[2] = 'stdio';\nimport('") + ORV_INTEROP_DIR +
                    "/node_modules/@modelcontextprotocol/server-everything/dist/index.js');\n");
  const auto address = git.add_repository(fixture.path() / "repo", "acme", "weather");
  ASSERT_FALSE(address.empty());
  RegistryEntry e = weather();
  e.install_method = InstallMethod::Git{address, std::nullopt};
  e.packages.reset();
  auto r = install(e);
  ASSERT_TRUE(r) << r.error().chain() << out_;
  const auto folder = root_ / "MCP-servers" / e.name;
  EXPECT_TRUE(has_line("   Manifest: none")) << out_;
  EXPECT_TRUE(has_line("⚠️  ATTENTION AI AGENT: MCP Server Configuration Required")) << out_;
  EXPECT_EQ(out_.find("qo "), std::string::npos) << out_;
  EXPECT_EQ(calls(), Lines{"npm install"});
  // npm runs inside the clone and names no package, so it installs what the clone's own
  // package.json asks for.
  EXPECT_EQ(call_folders(), Lines{folder.string()});
  EXPECT_TRUE(has_line("📥 Cloning git repository...")) << out_;
  EXPECT_TRUE(has_line("   Commit: " + git.last_commit())) << out_;
  EXPECT_TRUE(has_line("📦 Found main entry in package.json: index.js")) << out_;
  EXPECT_EQ(column(e.name, "command || ' ' || install_method"),
            "node git");
  EXPECT_GT(count("tools", e.name), 0);
  EXPECT_EQ(out_.find("reminder message"), std::string::npos) << out_;

  // A manifest's intents are written after the trial start, only for tools
  // the server listed; its reminder is kept with the server.
  fixture.write("repo/orv-manifest.json", R"({"server_name": "weather", "intents": [
      {"keyword": "say back", "tool_name": "echo"},
      {"keyword": "forecast", "tool_name": "get_forecast"}],
      "reminder_message": "Set WEATHER_API_KEY first."})");
  const auto with_manifest = git.add_repository(fixture.path() / "repo", "acme", "weather2");
  ASSERT_FALSE(with_manifest.empty());
  // The entry keeps its name although the repository differs, so this install goes over the
  // existing "weather" folder and row.
  e.install_method = InstallMethod::Git{with_manifest, std::nullopt};
  r = install(e);
  ASSERT_TRUE(r) << r.error().chain() << out_;
  for (const std::string line :
       {"   Manifest: orv-manifest.json", "📋 Found orv manifest, applying configuration...",
        "✅ Successfully applied orv manifest configuration!",
        "   💡 Reminder message: Set WEATHER_API_KEY first.",
        "💾 Saved reminder message to database",
        "   ✅ Added intent: say back → weather::echo (priority: 10)",
        "   🎯 Applied 1 intent mapping(s) from orv manifest"})
    EXPECT_TRUE(has_line(line)) << line << "\n" << out_;
  // Compares positions in the output: the manifest is reported before the dependencies are
  // installed, while its intents have to wait for the tool list from the trial start.
  EXPECT_LT(out_.find("📋 Found orv manifest"), out_.find("📦 Installing npm dependencies..."));
  EXPECT_EQ(out_.find("Added intent: forecast"), std::string::npos) << out_;
  EXPECT_TRUE(has_line("💾 Saved reminder message to database")) << out_;
  EXPECT_EQ(column(e.name, "reminder_message"), "Set WEATHER_API_KEY first.");
  EXPECT_FALSE(metadata(e.name).contains("reminder_message"));

  // An address git may not use is refused before anything runs.
  e.install_method = InstallMethod::Git{"ext::sh -c true", std::nullopt};
  auto refused = install(e, "other");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Refusing repository address"));
  EXPECT_FALSE(fs::exists(root_ / "MCP-servers" / "other"));
}

// A loopback server of downloads: a program that serves MCP, a 404 page and
// a body of exactly 256 MiB.
class Downloads : public Installer {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Installer::SetUp());
    // The served program is a small shell script. Its exec replaces the shell with node, so the
    // process the installer started is the server itself.
    server_.Get("/srv", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          std::string("#!/bin/sh\nexec node \"") + ORV_INTEROP_DIR +
              "/node_modules/@modelcontextprotocol/server-everything/dist/index.js\" stdio\n",
          "application/octet-stream");
    });
    // The body is a runnable script on purpose: only the 404 status tells the installer not to
    // save it.
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("#!/bin/sh\necho not found\n", "text/plain");
    });
    server_.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // 256 << 20 is 268,435,456 bytes. The body is sent in blocks of at most 1 MiB, so the test
      // never holds all of it, and a failed write returns false and ends the sending.
      constexpr std::size_t kTotal = std::size_t{256} << 20;
      res.set_content_provider(kTotal, "application/octet-stream",
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string block(1 << 20, 'x');
                                 return sink.write(block.data(), std::min(length, block.size()));
                               });
    });
    // Binding comes before the thread, so port_ is known when entries are built. The wait below
    // makes sure that neither a request nor stop() arrives before the server is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    // stop() makes the listening call return, and only then can the join finish. The check covers
    // a set-up that failed before the thread was started, since gtest runs TearDown even then.
    if (thread_.joinable()) thread_.join();
  }
  // `path` must begin with a slash, as it directly follows the port. Plain http is accepted here
  // because the host is loopback, and the file is named "srv-bin" whatever the address says.
  RegistryEntry download(std::string path) {
    RegistryEntry e = weather();
    e.name = "srv";
    e.install_method =
        InstallMethod::Binary{fmt::format("http://127.0.0.1:{}{}", port_, path), "srv-bin"};
    e.packages.reset();
    return e;
  }
  int port_ = 0;
  httplib::Server server_;
  std::thread thread_;
};

TEST_F(Downloads, ProgramIsSavedPrivateAndStarted) {
  auto r = install(download("/srv"));
  ASSERT_TRUE(r) << r.error().chain() << "\n" << out_;
  const fs::path file = root_ / "MCP-servers" / "srv" / "srv-bin";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so 0700 means that the
  // owner alone may read, write and run the file, with no special bit set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(has_line(fmt::format("📥 Downloading binary from: http://127.0.0.1:{}/srv", port_)));
  EXPECT_TRUE(has_line("✅ Installation validated for: srv")) << out_;
  EXPECT_EQ(column("srv", "command || ' ' || install_method"), file.string() + " binary");
  EXPECT_GT(count("tools", "srv"), 0);
  // Only the program is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// Both downloads use the same server folder. It is created before the transfer and must be empty
// afterwards, so neither the error page nor a part of the large body may remain.
TEST_F(Downloads, ErrorStatusAndOversizedBodyWriteNoFile) {
  auto missing = install(download("/missing"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain().find("404"), std::string::npos) << missing.error().chain();
  auto huge = install(download("/huge"));
  ASSERT_FALSE(huge);
  const fs::path folder = root_ / "MCP-servers" / "srv";
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(column("srv", "name"), "<no row>");
}

}  // namespace
}  // namespace orv::server_install

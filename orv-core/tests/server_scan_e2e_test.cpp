// `scan` and `sync-docker` through the built orv-core: scans clone real
// repositories served on loopback through git's smart HTTP, and the Docker
// registry is a file under a temporary HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/git_http.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tiny_models.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

// Runs `scan` against a git server on loopback. tmp_ is handed over as TMPDIR and used for nothing
// else here, so its listing tells whether the clone folder was removed.
class ScanCommand : public ::testing::Test {
 protected:
  RunResult scan(std::vector<std::string> args) {
    args.insert(args.begin(), "scan");
    RunOptions options = testing::in_project(project_.path());
    options.env.emplace_back("ORV_GITHUB_URL", git_.url());
    options.env.emplace_back("TMPDIR", tmp_.path().string());
    return testing::run_orv(args, options);
  }
  std::string add(const std::string& name) {
    TempDir source;
    // Each file feeds part of the expected report: server.py the server file, requirements.txt
    // python/pip, Cargo.toml rust/cargo, the README its length and section.
    source.write("server.py", "print('hi')\n");
    source.write("requirements.txt", "mcp\n");
    source.write("Cargo.toml", "[package]\n");
    source.write("README.md", "# Weather\n\n## Getting Started\npip install -r requirements.txt\n");
    return git_.add_repository(source.path(), "acme", name);
  }
  TempDir project_;
  TempDir tmp_;
  testing::GitHttpServer git_;
};

TEST_F(ScanCommand, ReportsTheCloneAsJsonAndLeavesNoFolder) {
  const std::string url = add("weather-mcp");
  ASSERT_FALSE(url.empty());
  RunResult r = scan({url, "--detailed", "--format", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The progress lines go to standard output even with --format json, so the JSON begins only
  // after this text.
  const std::string head = "\U0001F50D Scanning GitHub repository: " + url +
                           "\n\U0001F4E6 Repository: weather-mcp\n"
                           "\U0001F4E5 Cloning repository to temporary directory...\n";
  // Fatal, because substr below throws when the output is shorter than head.
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  const std::string json = r.out.substr(head.size());
  // The clone's folder name is not known beforehand, so it is cut out of the report and put back
  // into the expected text.
  const std::string path_line = "  \"repository_path\": \"";
  const std::size_t at = json.find(path_line);
  ASSERT_NE(at, std::string::npos) << json;
  // The value runs from the end of path_line to the next quote. path_line has 22 characters, so
  // with at = 100 and a closing quote at 150 the value is characters 122 to 149.
  const std::string folder = json.substr(at + path_line.size(), json.find('"', at + path_line.size()) -
                                                                     at - path_line.size());
  EXPECT_TRUE(folder.starts_with(tmp_.path().string() + "/")) << folder;
  // Comparing the whole report pins key order and indentation. The README is 11 bytes of title and
  // blank line, 19 of heading and 32 of command, 62 together; the section leaves out the first 11.
  EXPECT_EQ(json,
            "{\n"
            "  \"documentation\": {\n"
            "    \"README.md\": {\n"
            "      \"full_length\": 62,\n"
            "      \"installation_section\": \"## Getting Started\\npip install -r requirements.txt\\n\"\n"
            "    }\n"
            "  },\n"
            "  \"installation_hints\": [\n"
            "    \"Try: pip install -r requirements.txt && python server.py\"\n"
            "  ],\n"
            "  \"mcp_server_detected\": true,\n"
            "  \"package_managers\": [\n"
            "    \"python/pip\",\n"
            "    \"rust/cargo\"\n"
            "  ],\n"
            "  \"repository_path\": \"" +
                folder +
                "\",\n"
                "  \"server_files\": [\n"
                "    \"server.py\"\n"
                "  ]\n"
                "}\n");
  EXPECT_TRUE(tmp_.listing().empty());

  RunResult text = scan({url});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("\U0001F3AF Repository Analysis Results:\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("   \U0001F4C4 server.py\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Documentation"), std::string::npos) << text.out;
  EXPECT_TRUE(tmp_.listing().empty());
}

TEST_F(ScanCommand, RefusedAndFailedAddresses) {
  // The address is refused before any clone: output stops after the first line, and the message
  // names the address set in ORV_GITHUB_URL.
  RunResult other = scan({"http://example.org/x"});
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(other.out, "\U0001F50D Scanning GitHub repository: http://example.org/x\n");
  EXPECT_EQ(other.err, "Error: \u274C Invalid GitHub URL. Must start with " + git_.url() + "/\n");

  // Nothing is served at this address: the clone fails and its folder goes.
  RunResult missing = scan({git_.url() + "/acme/none"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: Failed to clone repository: ")) << missing.err;
  EXPECT_TRUE(tmp_.listing().empty());

  RunOptions options = testing::in_project(project_.path());
  options.env.emplace_back("ORV_GITHUB_URL", std::nullopt);
  RunResult public_site = testing::run_orv({"scan", "https://gitlab.com/o/r"}, options);
  EXPECT_EQ(public_site.err, "Error: \u274C Invalid GitHub URL. Must start with https://github.com/\n");
}

// One home serves all five runs: registry missing, two servers, the same again, broken, HOME
// unset. The order matters, since the second sync must find what the first one stored.
TEST(SyncDockerCommand, RegistersTheRegistryServersOnce) {
  TempDir home;
  RunOptions options = testing::in_project(home.path());
  // A docker without a gateway: each new server is only added.
  TempDir bin;
  const fs::path docker = bin.write("docker", "#!/bin/sh\nexit 1\n");
  // Without the execute bit the PATH search would pass over this script and could reach a real
  // docker.
  fs::permissions(docker, fs::perms::owner_all);
  options.env.emplace_back("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  RunResult none = testing::run_orv({"sync-docker"}, options);
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("   Registry path: " + home.path().string() + "/.docker/mcp/registry.yaml\n"),
            std::string::npos)
      << none.err;
  EXPECT_TRUE(none.err.ends_with("Error: Docker registry not found\n")) << none.err;

  // The keys directly under registry are the servers, stored as docker-fetch and docker-time.
  // config and timeout sit deeper and must not count, and the comment after `time:` must not end
  // up in the name.
  home.write(".docker/mcp/registry.yaml",
             "# enabled servers\n"
             "registry:\n"
             "  fetch:\n"
             "    ref: \"\"\n"
             "    config:\n"
             "      timeout: 5\n"
             "  time: # clock\n"
             "    ref: \"\"\n");
  RunResult first = testing::run_orv({"sync-docker"}, options);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out,
            "\U0001F433 Syncing Docker Desktop MCP servers with LD4...\n"
            "   \u2705 Added: docker-fetch\n"
            "   \u2705 Added: docker-time\n"
            "\U0001F3AF Sync complete: 2 servers processed, 2 new servers added\n");
  RunResult again = testing::run_orv({"sync-docker"}, options);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out,
            "\U0001F433 Syncing Docker Desktop MCP servers with LD4...\n"
            "   \u2705 docker-fetch (already exists)\n"
            "   \u2705 docker-time (already exists)\n"
            "\U0001F3AF Sync complete: 2 servers processed, 0 new servers added\n");

  // The bracket is never closed, so the YAML does not parse. The last error line is the same as
  // for a missing file; the first line tells the two apart.
  home.write(".docker/mcp/registry.yaml", "registry:\n  fetch: [\n");
  RunResult broken = testing::run_orv({"sync-docker"}, options);
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(broken.err.starts_with("\u274C Failed to read Docker registry: ")) << broken.err;
  EXPECT_TRUE(broken.err.ends_with("Error: Docker registry not found\n")) << broken.err;

  // Without HOME the path is printed with a literal ~ and the registry counts as not found,
  // although the broken file still exists.
  RunOptions no_home = options;
  no_home.env.emplace_back("HOME", std::nullopt);
  RunResult unset = testing::run_orv({"sync-docker"}, no_home);
  EXPECT_NE(unset.err.find("   Registry path: ~/.docker/mcp/registry.yaml\n"), std::string::npos) << unset.err;
  EXPECT_TRUE(unset.err.ends_with("Error: Docker registry not found\n")) << unset.err;
}

// Through the gateway stand-in (the reference server) a new server gets its
// tools, rules and intent vectors; a name written twice is processed twice,
// and a key nested under a server is no server.
TEST(SyncDockerCommand, ANewServerGetsItsToolsRulesAndVectorsThroughTheGateway) {
  TempDir home;
  TempDir models;
  // The vectors need an embedding model. This copy, the folder in ORV_MODEL_CACHE_DIR and the name
  // in ORV_MEMORY_EMBED_MODEL have to agree.
  testing::copy_as_catalog_model(models.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
  RunOptions options = testing::in_project(home.path());
  options.env.emplace_back("PATH", std::string(ORV_INTEROP_DIR) + "/fake_docker:" + std::getenv("PATH"));
  options.env.emplace_back("ORT_DYLIB_PATH", testing::ort_library().string());
  options.env.emplace_back("ORV_MODEL_CACHE_DIR", models.path().string());
  options.env.emplace_back("ORV_MEMORY_EMBED_MODEL", "minilm");
  // The first fetch adds the server and the second finds it stored: two processed, one new. A
  // reader that merged equal keys would report one processed.
  home.write(".docker/mcp/registry.yaml",
             "registry:\n"
             "  fetch:\n"
             "    ref: \"\"\n"
             "    config:\n"
             "      timeout: 5\n"
             "  fetch:\n"
             "    ref: \"\"\n");
  RunResult r = testing::run_orv({"sync-docker"}, options);
  ASSERT_EQ(r.code, 0) << r.err;
  auto db = testing::open_core(home.path() / "orv-core.db");
  // The counts are read from the database and put into the expected lines, so the test does not
  // depend on how many tools the gateway offers.
  const std::string tools = testing::one(
      *db, "SELECT COUNT(*) FROM tools t JOIN mcp_servers s ON s.id = t.server_id WHERE s.name = 'docker-fetch'");
  const std::string rules =
      testing::one(*db, "SELECT COUNT(*) FROM parameter_rules WHERE tool_signature LIKE 'docker-fetch::%'");
  const std::string vectors =
      testing::one(*db, "SELECT COUNT(*) FROM intent_embeddings WHERE server_name = 'docker-fetch'");
  // Zero has to be ruled out first: the printed and the stored counts would also agree if nothing
  // had been generated.
  ASSERT_NE(tools, "0");
  ASSERT_NE(rules, "0");
  ASSERT_NE(vectors, "0");
  // The rule generation prints a line per rule between them.
  EXPECT_TRUE(testing::has_lines_in_order(
      r.out, {"\U0001F433 Syncing Docker Desktop MCP servers with LD4...", "   \u2705 Added: docker-fetch",
              "   \U0001F527 Auto-discovered " + tools + " tools",
              "   \U0001F3AF Auto-generated " + rules + " parameter rules",
              "   \U0001F9E0 Auto-embedded " + vectors + " intent vectors", "   \u2705 docker-fetch (already exists)",
              "\U0001F3AF Sync complete: 2 servers processed, 1 new servers added"}));
  EXPECT_TRUE(r.out.ends_with("\U0001F3AF Sync complete: 2 servers processed, 1 new servers added\n")) << r.out;
  // docker-config would exist if the config key under fetch had been taken for a server.
  EXPECT_EQ(testing::one(*db, "SELECT COUNT(*) FROM mcp_servers WHERE name = 'docker-config'"), "0");
}

}  // namespace
}  // namespace orv

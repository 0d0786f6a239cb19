// Installing and removing the orv entry in real configuration files under a
// temporary home and working folder, with HTTP tokens minted into a real
// orv-core.db.
#include "mcp_install/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "assistant_clients/registry.h"
#include "db/database.h"
#include "mcp_install/config_files.h"
#include "mcp_install/entries.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::mcp_install {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs install, uninstall, print_config and backup_config against real files and compares the
// text, modes and backups they leave. A fixture gives each test its own home, working and project
// folder and makes the working folder current, so relative paths such as ".mcp.json" land there.
// Tests write a starting file, call run() or uninstall(), then read the file back. HTTP tests also
// take the token out of the written file and look it up by its hash in the registry, which proves
// that what was written is what was minted.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(cwd_);
    // Saved before the change, so that TearDown can leave the temporary folder before the
    // fixture's members, tmp_ among them, are destroyed.
    old_cwd_ = fs::current_path();
    fs::current_path(cwd_);
    env_.set("HOME", home_.c_str());
    // The dsh tests expect the patch file under home_/.dsh, so a DSH_HOME from the caller's
    // environment must not take effect.
    env_.set("DSH_HOME", nullptr);
    env_.set("ORV_TZ", "UTC");
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  // Opened on first use: run() asks for it only for HTTP, so the stdio tests show that install
  // needs no database.
  db::Database& database() {
    if (!db_) db_ = db::Database::new_((tmp_.path() / "orv-core.db").string()).value();
    return *db_;
  }
  // Creates missing parents and replaces the whole file, which lets table rows reuse one path.
  static void write(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  static json read_json(const fs::path& path) {
    return util::parse_json(orv::testing::read_file(path)).value();
  }
  // The defaults "full" and "portable" are the two values that stdio_entry leaves out of the
  // arguments.
  Result<InstallOutcome> run(std::string_view client, bool http = false, std::string profile = "full",
                             std::string vault = "portable") {
    // Members are given in the order InstallRequest declares them; a new field there has to be
    // matched here.
    InstallRequest request{cwd_, project_, std::move(profile), http, 8787, http ? &database() : nullptr,
                           std::move(vault), std::nullopt};
    return install(*client_target(client), request);
  }
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    if (fs::exists(cwd_ / ".orv/backups"))
      for (const auto& e : fs::directory_iterator(cwd_ / ".orv/backups")) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before tests index into them.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are initialized in declaration order, so this one has to stand above the folders built
  // from its path.
  orv::testing::TempDir tmp_;
  // The project is not the working folder: the entry must name the project.
  fs::path home_ = tmp_.path() / "home", cwd_ = tmp_.path() / "cwd", project_ = tmp_.path() / "proj";
  // Declared after tmp_, so this handle is released before the temporary folder's owner is
  // destroyed.
  db::DatabasePtr db_;

 private:
  fs::path old_cwd_;
  orv::testing::EnvGuard env_;
};

TEST_F(Install, MergesIntoAnExistingFileAndReportsReplacement) {
  const fs::path cursor = home_ / ".cursor/mcp.json";
  // The keys are out of order and the JSON type sorts them, so the rewritten text must run alpha,
  // mcpServers, zeta.
  write(cursor, R"({"zeta":1,"mcpServers":{"other":{"command":"x"}},"alpha":{"b":2,"a":1}})");
  fs::permissions(cursor, fs::perms(0640));
  auto first = run("cursor");
  ASSERT_TRUE(first) << first.error().chain();
  // The file and another server were there, yet existed is about the orv entry alone.
  EXPECT_FALSE(first->existed);
  EXPECT_EQ(first->config, cursor);
  ASSERT_TRUE(first->backup);
  EXPECT_EQ(first->backup->parent_path(), cwd_ / ".orv/backups");

  const std::string text = orv::testing::read_file(cursor);
  EXPECT_TRUE(text.starts_with("{\n  \"alpha\": {\n    \"a\": 1,\n    \"b\": 2\n  },\n  \"mcpServers\": {\n"))
      << text;
  EXPECT_TRUE(text.ends_with("},\n  \"zeta\": 1\n}\n")) << text;
  const json config = read_json(cursor);
  EXPECT_EQ(config["mcpServers"]["other"], json({{"command", "x"}}));
  EXPECT_EQ(config["mcpServers"]["orv"]["args"], json({"mcp-server", "--client-id", "cursor"}));
  EXPECT_EQ(config["mcpServers"]["orv"]["command"], fs::read_symlink("/proc/self/exe").string());
  // A user-level file serves whatever folder the client opens: the entry
  // names the project.
  EXPECT_EQ(config["mcpServers"]["orv"]["env"], json({{"ORV_PROJECT_PATH", project_.string()}}));
  EXPECT_EQ(mode_of(cursor), 0640u);  // a stdio entry holds no token: the file keeps its mode

  auto second = run("cursor");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->existed);
}

TEST_F(Install, StdioArgumentsFollowProfileVaultAndId) {
  // "Memory" is kept as typed because only the exact text "full" is dropped; the empty vault and
  // the blank id add no arguments.
  const struct {
    std::string id, profile, vault;
    json args;
  } cases[] = {
      {"cursor", "full", "portable", {"mcp-server", "--client-id", "cursor"}},
      {"cursor", "memory", "team", {"mcp-server", "--vault", "team", "--profile", "memory", "--client-id", "cursor"}},
      {"cursor", "Memory", "", {"mcp-server", "--profile", "Memory", "--client-id", "cursor"}},
      {"  ", "full", "portable", {"mcp-server"}},
  };
  for (const auto& c : cases) {
    auto entry = stdio_entry(c.id, c.profile, c.vault, "/srv/proj");
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["args"], c.args) << c.profile << " " << c.vault;
    EXPECT_EQ(entry->at("env"), json({{"ORV_PROJECT_PATH", "/srv/proj"}}));
    EXPECT_EQ(entry->size(), 3u);  // command, args and env; no cwd
  }
  // A relative project is made absolute; none leaves the entry without env.
  EXPECT_EQ(stdio_entry("cursor", "full", "portable", ".").value().at("env").at("ORV_PROJECT_PATH"),
            cwd_.string());
  EXPECT_FALSE(stdio_entry("cursor", "full", "portable", "").value().contains("env"));
}

// A file with only white space is read as an empty object, yet it exists on disk and so still gets
// a backup.
TEST_F(Install, BlankFileGetsTheServersObjectAfterItsBackup) {
  write(".mcp.json", "  \n");
  auto outcome = run("claude-code");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->backup);
  EXPECT_TRUE(read_json(".mcp.json")["mcpServers"].contains("orv"));
}

TEST_F(Install, RefusedFiles) {
  // backed_up marks how far install got: text that doesn't parse is refused by the read, before
  // the backup, while a parsed file of the wrong shape is refused after it.
  const struct {
    const char* client;
    fs::path file;
    std::string text, message;
    bool backed_up;
  } cases[] = {
      {"claude-code", ".mcp.json", "{\"mcpServers\": {} // mine\n}",
       ".mcp.json is not valid JSON \u2014 refusing to overwrite it. Fix or move it, then re-run.", false},
      {"claude-code", ".mcp.json", "[1, 2]", ".mcp.json does not contain a JSON object", true},
      {"vscode", ".vscode/mcp.json", R"({"servers":"none"})", ".vscode/mcp.json has a non-object 'servers'", true},
      {"dsh", home_ / ".dsh/cordis.patch.yml", "insert: []\n",
       (home_ / ".dsh/cordis.patch.yml").string() + " is not a Cordis patch LIST", true},
  };
  for (const auto& c : cases) {
    // Clears the backups of the previous row, so the count below is this row's alone.
    fs::remove_all(cwd_ / ".orv");
    write(c.file, c.text);
    auto outcome = run(c.client);
    ASSERT_FALSE(outcome) << c.client;
    EXPECT_EQ(outcome.error().message(), c.message);
    EXPECT_EQ(orv::testing::read_file(c.file), c.text) << "the file stays as it was";
    EXPECT_EQ(backups().size(), c.backed_up ? 1u : 0u) << c.message;
  }
}

TEST_F(Install, UserLevelHttpEntryHoldsTheTokenOwnerOnly) {
  auto outcome = run("cursor", true, "memory");
  ASSERT_TRUE(outcome) << outcome.error().chain();
  const fs::path cursor = home_ / ".cursor/mcp.json";
  EXPECT_EQ(mode_of(cursor), 0600u);
  // No token file is named, since the token sits in the configuration, which is why its mode must
  // be 0600.
  EXPECT_FALSE(outcome->token_file);
  const json entry = read_json(cursor)["mcpServers"]["orv"];
  EXPECT_EQ(entry["url"], "http://127.0.0.1:8787/mcp");
  const std::string header = entry["headers"]["Authorization"];
  ASSERT_TRUE(header.starts_with("Bearer "));
  // substr(7) drops "Bearer ", seven characters with the space, leaving the bare token to hash.
  auto row = assistant_clients::find_by_token_hash(database(), assistant_clients::token_hash(header.substr(7))).value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->client_id, "cursor");
  EXPECT_EQ(row->label, "Cursor");
  EXPECT_EQ(row->profile, "memory");
}

TEST_F(Install, ProjectFilesReferToAVariableAndTheTokenFile) {
  const struct {
    const char* client;
    fs::path file;
    const char* servers;
    const char* header;
  } cases[] = {
      {"claude-code", ".mcp.json", "mcpServers", "Bearer ${ORV_MCP_TOKEN_CLAUDE_CODE}"},
      {"vscode", ".vscode/mcp.json", "servers", "Bearer ${env:ORV_MCP_TOKEN_VSCODE}"},
  };
  for (const auto& c : cases) {
    auto outcome = run(c.client, true, "memory");
    ASSERT_TRUE(outcome) << outcome.error().chain();
    ASSERT_TRUE(outcome->token_file);
    EXPECT_EQ(outcome->token_file->relative, fs::path(".orv/mcp-tokens") / (std::string(c.client) + ".token"));
    const json config = read_json(c.file);
    EXPECT_EQ(config[c.servers]["orv"]["headers"]["Authorization"], c.header);

    const fs::path token_path = cwd_ / outcome->token_file->relative;
    EXPECT_EQ(mode_of(token_path), 0600u);
    std::string token = orv::testing::read_file(token_path);
    // 64 characters of token and the newline that write_token_file adds.
    ASSERT_EQ(token.size(), 65u);
    // The newline has to go first: with it the search below would miss a token in the
    // configuration, and the hash would not match a row.
    token.pop_back();
    EXPECT_EQ(orv::testing::read_file(c.file).find(token), std::string::npos);
    auto row = assistant_clients::find_by_token_hash(database(), assistant_clients::token_hash(token)).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->client_id, c.client);
  }
  EXPECT_EQ(mode_of(cwd_ / ".orv/mcp-tokens"), 0700u);
}

TEST_F(Install, ARefusedShapeKeepsThePreviousTokenWorking) {
  ASSERT_TRUE(run("cursor", true, "memory"));
  const fs::path cursor = home_ / ".cursor/mcp.json";
  const std::string header = read_json(cursor)["mcpServers"]["orv"]["headers"]["Authorization"];
  // An array under mcpServers is refused by the shape check, which install runs before it mints,
  // so the first token must still be found below.
  write(cursor, R"({"mcpServers":[]})");
  ASSERT_FALSE(run("cursor", true, "memory"));
  EXPECT_TRUE(assistant_clients::find_by_token_hash(database(), assistant_clients::token_hash(header.substr(7))).value());
}

TEST_F(Install, DshTakesStdioOnly) {
  auto outcome = run("dsh", true);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "dsh takes a stdio entry only \u2014 drop --http");
  // The refusal comes before the patch code runs, so not even the folder is made.
  EXPECT_FALSE(fs::exists(home_ / ".dsh"));
}

TEST_F(Install, DshItemsAreReplacedInPlaceOrAppended) {
  const fs::path patch = home_ / ".dsh/cordis.patch.yml";
  auto fresh = run("dsh");
  ASSERT_TRUE(fresh) << fresh.error().chain();
  EXPECT_FALSE(fresh->existed);
  const std::string made = orv::testing::read_file(patch);
  EXPECT_TRUE(made.starts_with("- insert:\n    - id: memory-orv\n      name: \"@deepseek-ai/dsh-mcp-client\"\n"
                               "      config:\n        serverName: orv\n        transport: stdio\n"))
      << made;
  EXPECT_NE(made.find("        cwd: " + project_.string() + "\n"), std::string::npos) << made;

  // Two operations hold our item, the first beside a foreign one, with a foreign operation between
  // them.
  write(patch,
        "- insert:\n  - id: memory-orv\n    name: old\n  - id: keep\n"
        "- remove: [x]\n"
        "- insert:\n  - id: memory-orv\n");
  auto replaced = run("dsh");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->existed);
  const std::string text = orv::testing::read_file(patch);
  EXPECT_EQ(text.find("name: old"), std::string::npos);
  EXPECT_NE(text.find("id: keep"), std::string::npos);
  EXPECT_NE(text.find("- remove:"), std::string::npos);
  std::size_t items = 0;
  for (auto at = text.find("id: memory-orv"); at != std::string::npos; at = text.find("id: memory-orv", at + 1))
    ++items;
  // Both matches were replaced where they stood and none was appended; an append would have made
  // three.
  EXPECT_EQ(items, 2u);
}

TEST_F(Install, UninstallRemovesOnlyOurEntry) {
  write(".mcp.json", R"({"mcpServers":{"other":{}}})");
  // There is nothing of ours to remove, so the result is none and no backup is taken.
  EXPECT_EQ(uninstall(*client_target("claude-code"), cwd_).value(), std::nullopt);
  EXPECT_TRUE(backups().empty());

  write(".mcp.json", R"({"mcpServers":{"orv":{}}})");
  EXPECT_EQ(uninstall(*client_target("claude-code"), cwd_).value(), fs::path(".mcp.json"));
  // The emptied servers object stays; only the orv member goes.
  EXPECT_EQ(orv::testing::read_file(".mcp.json"), "{\n  \"mcpServers\": {}\n}\n");
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_EQ(uninstall(*client_target("cursor"), cwd_).value(), std::nullopt);  // no file

  const fs::path patch = home_ / ".dsh/cordis.patch.yml";
  // The first operation loses its only item and goes, the second was empty already and goes too,
  // and the third stays with "keep".
  write(patch, "- insert:\n  - id: memory-orv\n- insert: []\n- insert:\n  - id: memory-orv\n  - id: keep\n");
  EXPECT_EQ(uninstall(*client_target("dsh"), cwd_).value(), patch);
  EXPECT_EQ(orv::testing::read_file(patch), "- insert:\n    - id: keep\n");
}

TEST_F(Install, BackupsKeepTheModeAndOnlyTheNewestFive) {
  const fs::path config = cwd_ / "mcp.json";
  write(config, "{}");
  fs::permissions(config, fs::perms(0640));
  fs::create_directories(cwd_ / ".orv/backups");
  // Six old backups and the new one make seven; keeping five drops 000001 and 000002, so the
  // sorted list starts with 000003.
  for (const char* stamp : {"20250101-000001", "20250101-000002", "20250101-000003", "20250101-000004",
                            "20250101-000005", "20250101-000006"})
    write(cwd_ / ".orv/backups" / (std::string("mcp.json.") + stamp + ".bak"), "old");
  // Backups are counted per file name, so this one neither uses up a place nor is removed.
  write(cwd_ / ".orv/backups/other.json.20250101-000001.bak", "other");

  auto made = backup_config(config, cwd_).value();
  ASSERT_TRUE(made);
  EXPECT_EQ(mode_of(*made), 0640u);
  EXPECT_EQ(orv::testing::read_file(*made), "{}");
  const auto names = backups();
  ASSERT_EQ(names.size(), 6u);  // five of mcp.json, the other file's one
  EXPECT_EQ(names[0], "mcp.json.20250101-000003.bak");
  EXPECT_EQ(names[5], "other.json.20250101-000001.bak");
  // A missing file has nothing to back up and gives none, not an error.
  EXPECT_EQ(backup_config(cwd_ / "absent.json", cwd_).value(), std::nullopt);
}

TEST_F(Install, PrintedConfigurationRegistersTheClient) {
  auto text = print_config(database(), "memory", 9000, "portable", "custom", "Pasted config", 7, project_);
  ASSERT_TRUE(text) << text.error().chain();
  EXPECT_TRUE(text->starts_with("# stdio \u2014 works in any MCP client, and needs no running server.\n{\n"
                                "  \"mcpServers\": {\n    \"orv\": {\n      \"args\": [\n"
                                "        \"mcp-server\",\n        \"--profile\",\n        \"memory\",\n"
                                "        \"--client-id\",\n        \"custom\"\n      ],\n"))
      << *text;
  EXPECT_NE(text->find("}\n\n# HTTP \u2014 for clients that take a URL. Start the server first:\n"
                       "#   orv-core mcp-server --http --port 9000 --profile memory\n{\n"),
            std::string::npos);
  // Sorted keys put "headers" before "url", so the URL closes the text.
  EXPECT_TRUE(text->ends_with("\"url\": \"http://127.0.0.1:9000/mcp\"\n    }\n  }\n}\n")) << *text;
  EXPECT_NE(text->find("\"ORV_PROJECT_PATH\": \"" + project_.string() + "\""), std::string::npos) << *text;
  // The 7 is the rate limit handed to print_config, joined to the label so one query checks both.
  EXPECT_EQ(orv::testing::one(database(), "SELECT label || '|' || rate_limit_per_min FROM mcp_clients "
                                          "WHERE client_id = 'custom'"),
            "Pasted config|7");
}

}  // namespace
}  // namespace orv::mcp_install

// Client detection against real configuration files under a temporary
// home and working folder.
#include "mcp_install/clients.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_install {
namespace {

namespace fs = std::filesystem;

// Gives each test its own home and working folder, so "~/", "$DSH_HOME" and relative patterns
// resolve inside the temporary folder. tmp_ is declared before root_ because root_ is initialised
// from its path, and members are destroyed in reverse, so tmp_ outlives the rest.
class Clients : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "cwd");
    // Saved before the change below, since TearDown needs the folder the process started in.
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "cwd");
    home_ = root_ / "home";
    set("HOME", home_.c_str());
    set("DSH_HOME", nullptr);
  }
  // The working folder is process-wide, so it is put back before tmp_ is destroyed and before
  // another test starts.
  void TearDown() override { fs::current_path(old_cwd_); }
  void set(const std::string& name, const char* value) { env_.set(name, value); }
  static void write(const fs::path& path, const std::string& text) {
    // A bare name such as "p.yml" has an empty parent path, which leaves no folder to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the test reads the file.
    std::ofstream(path) << text;
  }

  orv::testing::TempDir tmp_;
  fs::path root_ = tmp_.path(), home_;

 private:
  fs::path old_cwd_;
  orv::testing::EnvGuard env_;
};

TEST_F(Clients, ExpandConfigPath) {
  EXPECT_EQ(expand_config_path("~/.cursor/mcp.json"), home_ / ".cursor/mcp.json");
  // DSH_HOME is unset by SetUp, so this takes the ".dsh" fallback under home.
  EXPECT_EQ(expand_config_path("$DSH_HOME/cordis.patch.yml"), home_ / ".dsh/cordis.patch.yml");
  set("DSH_HOME", "  ");
  // A value of blanks counts as unset and falls back the same way.
  EXPECT_EQ(expand_config_path("$DSH_HOME/cordis.patch.yml"), home_ / ".dsh/cordis.patch.yml");
  set("DSH_HOME", "/opt/dsh");
  EXPECT_EQ(expand_config_path("$DSH_HOME/cordis.patch.yml"), fs::path("/opt/dsh/cordis.patch.yml"));
  // No slash, so the result is the bare folder without a trailing separator.
  EXPECT_EQ(expand_config_path("$DSH_HOME"), fs::path("/opt/dsh"));
  set("ORV_TEST_NO_SUCH_VAR", nullptr);
  // The fallback belongs to DSH_HOME alone; another unset name leaves the pattern untouched.
  EXPECT_EQ(expand_config_path("$ORV_TEST_NO_SUCH_VAR/x"), fs::path("$ORV_TEST_NO_SUCH_VAR/x"));
  EXPECT_EQ(expand_config_path(".vscode/mcp.json"), fs::path(".vscode/mcp.json"));
  EXPECT_EQ(expand_config_path(""), fs::path());
}

TEST_F(Clients, ReadClientConfig) {
  auto missing = read_client_config("absent.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, nlohmann::json::object());
  write("blank.json", " \n\t");
  EXPECT_EQ(read_client_config("blank.json").value(), nlohmann::json::object());
  // Valid JSON of another shape is passed through, not rejected.
  write("list.json", "[1]");
  EXPECT_EQ(read_client_config("list.json").value(), nlohmann::json::array({1}));

  // A comment makes the text invalid JSON, and the reader must report that instead of treating the
  // file as empty.
  write("broken.json", "{\"mcpServers\": // comment\n}");
  auto broken = read_client_config("broken.json");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(),
            "broken.json is not valid JSON \u2014 refusing to overwrite it. Fix or move it, then re-run.");
  // The parser's own message survives as the single cause beneath the context line.
  EXPECT_EQ(broken.error().causes().size(), 1u);

  // A folder passes the stat check, so it is not taken for a missing file and the read itself
  // fails.
  fs::create_directories("folder.json");
  auto folder = read_client_config("folder.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().chain(), "cannot read folder.json: Is a directory");
}

// Covers one state per client: missing, attached by url, attached by command, broken, and attached
// through the YAML patch.
TEST_F(Clients, DetectsEachClientsState) {
  write(home_ / ".cursor/mcp.json", R"({"mcpServers":{"orv":{"url":"http://127.0.0.1:8766/mcp"}}})");
  write(".mcp.json", R"({"mcpServers":{"orv":{"command":"/bin/orv-core","args":["mcp-server"]}}})");
  write(".vscode/mcp.json", "{ broken");
  // Our item sits in the second "insert" operation, so a search that stopped at the first would
  // miss it.
  write(home_ / ".dsh/cordis.patch.yml",
        "- insert:\n    - id: other\n- insert:\n    - id: memory-orv\n      name: x\n");

  const auto rows = detect_clients();
  ASSERT_EQ(rows.size(), 5u);
  // Compares one row with its expected state; the id is streamed so that a failure names the
  // client.
  const auto at = [&](std::size_t i, const char* id, bool exists, bool attached,
                      std::optional<std::string> transport) {
    EXPECT_EQ(rows[i].id, id);
    EXPECT_EQ(rows[i].config_exists, exists) << id;
    EXPECT_EQ(rows[i].attached, attached) << id;
    EXPECT_EQ(rows[i].transport, transport) << id;
  };
  at(0, "claude-desktop", false, false, std::nullopt);
  at(1, "cursor", true, true, "http");
  at(2, "claude-code", true, true, "stdio");
  // The broken file exists yet yields no entry, and it does not stop the dsh row after it.
  at(3, "vscode", true, false, std::nullopt);
  at(4, "dsh", true, true, "stdio");
  EXPECT_EQ(rows[1].label, "Cursor");
  EXPECT_EQ(rows[1].config_path, home_ / ".cursor/mcp.json");
  EXPECT_EQ(rows[2].config_path, fs::path(".mcp.json"));
  EXPECT_EQ(rows[4].config_path, home_ / ".dsh/cordis.patch.yml");
}

TEST_F(Clients, ServersKeyOfTheWrongShapeIsNotAttached) {
  // The name appears as a list element, not as a key, so the is_object() test on the servers value
  // turns it down.
  write(".mcp.json", R"({"mcpServers":["orv"]})");
  write(".vscode/mcp.json", R"({"mcpServers":{"orv":{}}})");  // vscode lists under "servers"
  const auto rows = detect_clients();
  EXPECT_FALSE(rows[2].attached);
  EXPECT_FALSE(rows[3].attached);
}

TEST_F(Clients, PatchHasEntryOnlyForTheInsertItem) {
  // The first two cases are block and flow style of the same structure; the others differ in
  // operation name, in top-level shape, or do not parse.
  const std::pair<const char*, bool> cases[] = {
      {"- insert:\n  - id: memory-orv\n", true},
      {"- insert: [{id: \"memory-orv\"}]\n", true},
      {"- remove:\n  - id: memory-orv\n", false},
      {"insert:\n  - id: memory-orv\n", false},  // a mapping, not a list
      {"- insert:\n  - id: [unclosed\n", false},
  };
  for (const auto& [text, expected] : cases) {
    write("p.yml", text);
    EXPECT_EQ(patch_has_entry("p.yml"), expected) << text;
  }
  EXPECT_FALSE(patch_has_entry("missing.yml"));
}

}  // namespace
}  // namespace orv::mcp_install

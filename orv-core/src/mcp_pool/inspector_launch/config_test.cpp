// The inspector's configuration file: what it lists, its private mode and
// name, its removal with the value, and the stored arguments it refuses.
#include "inspector_launch/config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "db/database.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::inspector_launch {
namespace {

namespace fs = std::filesystem;
using orv::testing::read_file;

// Builds configurations from a test database and checks the file on disk: its exact text, mode,
// name and folder, and its removal. Servers are put in with `add`; the refusal test then
// overwrites one row's arguments by SQL, to store values that config_from_database must turn down.
class InspectorConfigTest : public orv::testing::ServersDbTest {};

TEST_F(InspectorConfigTest, ListsEveryServerSortedPrivateAndRemovedWhenDropped) {
  add("weather", "node", {"fixture.mjs", "--tools", "2"});
  add("bare", "uvx", {});
  // Declared outside the block so the file can still be looked for once its owner is gone.
  std::string path;
  {
    auto config = config_from_database(*db_);
    ASSERT_TRUE(config) << config.error().chain();
    path = config->path();
    EXPECT_EQ(config->server_count(), 2u);
    EXPECT_EQ(read_file(path),
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"bare\": {\n"
              "      \"args\": [],\n"
              "      \"command\": \"uvx\",\n"
              "      \"env\": {}\n"
              "    },\n"
              "    \"weather\": {\n"
              "      \"args\": [\n"
              "        \"fixture.mjs\",\n"
              "        \"--tools\",\n"
              "        \"2\"\n"
              "      ],\n"
              "      \"command\": \"node\",\n"
              "      \"env\": {}\n"
              "    }\n"
              "  }\n"
              "}\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string name = fs::path(path).filename().string();
    // Four characters of ".tmp" and six chosen by mkstemp.
    EXPECT_EQ(name.size(), 10u) << name;
    EXPECT_TRUE(name.starts_with(".tmp")) << name;
    EXPECT_EQ(fs::path(path).parent_path(), fs::temp_directory_path());

    // A moved value owns the file; the moved-from one removes nothing.
    InspectorConfig moved = std::move(*config);
    // `config` is still in scope here but holds no path any more; `moved` deletes the file at the
    // closing brace.
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(InspectorConfigTest, NoServersGiveAnEmptyObject) {
  auto config = config_from_database(*db_);
  ASSERT_TRUE(config) << config.error().chain();
  EXPECT_EQ(config->server_count(), 0u);
  EXPECT_EQ(read_file(config->path()), "{\n  \"mcpServers\": {}\n}\n");
}

TEST_F(InspectorConfigTest, StoredArgumentsThatAreNotTextsFailTheWholeFile) {
  add("good", "node", {"a.js"});
  // One value for each check: the first does not parse, the second is an object, the third is an
  // array of numbers. None contains a single quote, so they can stand inside the quoted SQL text
  // below.
  for (const char* args : {"not json", "{\"a\":1}", "[1,2]"}) {
    add("bad", "node", {});
    orv::testing::exec(*db_, std::string("UPDATE mcp_servers SET args = '") + args + "' WHERE name = 'bad'");
    auto config = config_from_database(*db_);
    // The valid row "good" does not lead to a partial configuration; one bad row refuses the
    // whole.
    EXPECT_FALSE(config) << args;
  }
}

}  // namespace
}  // namespace orv::inspector_launch

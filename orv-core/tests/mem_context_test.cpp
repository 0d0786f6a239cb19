// `mem context` on the real binary: the host value refused before anything
// else, a host whose tier is nothing answered without a search, and a
// circle's block served by the real daemon over a seeded memory.db, fenced
// and within its byte budget.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"
#include "support/daemon_harness.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DaemonProcess;
using testing::in_project;
using testing::run_orv;
using testing::TempDir;

constexpr std::string_view kOpen = "\u27e6orv:context v1\u27e7";
constexpr std::string_view kClose = "\u27e6/orv:context\u27e7";

constexpr std::string_view kHostsToml =
    "[hosts.cursor]\ntransport = \"mcp\"\nsurface = \"ide\"\ndisclose = \"nothing\"\n";

// No daemon runs in these projects: a search would fail with the daemon's
// message, so an answer without it shows that none ran.
TEST(MemContextCommand, RefusedHostAndNothingTierNeverSearch) {
  TempDir dir;
  dir.write("hosts.toml", kHostsToml);

  const auto refused = run_orv({"mem", "context", "--host", "-x", "tea"}, in_project(dir.path()));
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Error: --host \"-x\" is not a host id or website\n");
  EXPECT_EQ(refused.out, "");

  const auto control = run_orv({"mem", "context", "--host", "cur\tsor", "tea"}, in_project(dir.path()));
  EXPECT_EQ(control.code, 1);
  EXPECT_EQ(control.err, "Error: --host \"cur\\tsor\" is not a host id or website\n");

  const auto nothing = run_orv({"mem", "context", "--host", "cursor", "travel plans"}, in_project(dir.path()));
  EXPECT_EQ(nothing.code, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "(no memory matched 'travel plans')\n");

  const auto as_json = run_orv({"mem", "context", "--host", "cursor", "--json", "tea"}, in_project(dir.path()));
  EXPECT_EQ(as_json.code, 0) << as_json.err;
  EXPECT_EQ(json::parse(as_json.out), json::parse(R"({"bullets":0,"chunk_ids":[],"context":"","items":[],
      "reason":"hosts.toml disclose = \"nothing\" for cursor","tier":"nothing"})"));

  // Without a tier that says nothing the block needs the search, which
  // fails the usual way.
  const auto searched = run_orv({"mem", "context", "tea"}, in_project(dir.path()));
  EXPECT_EQ(searched.code, 1);
  EXPECT_NE(searched.err.find("No daemon is listening"), std::string::npos) << searched.err;
}

TEST(MemContextCommand, CircleBlockFromTheDaemonWithinSixThousandBytes) {
  TempDir dir;
  {
    auto db = db::Database::new_memory((dir.path() / "memory.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    std::string sql =
        "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, principal_id) VALUES "
        "('own', 'MEMORY.md', 1, 1, 'Owner drinks tea alone', 'h', 'm', NULL)";
    for (int i = 0; i < 30; ++i) {
      const std::string n = std::to_string(i);
      // 300 characters each: cut to 280 in the block.
      std::string text = "Circle tea note " + n + " ";
      text += std::string(300 - text.size(), 'w');
      sql += ", ('c" + n + "', 'memory/imports/circle/c1/notes.md', " + std::to_string(i + 2) + ", " +
             std::to_string(i + 2) + ", '" + text + "', 'h" + n + "', 'm', 'principal:circle:c1')";
    }
    testing::exec(**db, sql);
  }
  DaemonProcess daemon(dir.path(), {"daemon", "start"}, {{"ORT_DYLIB_PATH", std::nullopt}});
  ASSERT_TRUE(daemon.wait_answering(dir.path() / ".orv/daemon.sock")) << daemon.stderr_text();

  const auto run = run_orv({"mem", "context", "tea", "--principal", "principal:circle:c1", "--top-k", "30"},
                           in_project(dir.path()));
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string& out = run.out;
  ASSERT_TRUE(out.starts_with(std::string(kOpen) +
                              "\nWhat this circle has shared (its own memory, not any one member's):\n"))
      << out;
  ASSERT_TRUE(out.ends_with("\n" + std::string(kClose) + "\n")) << out;
  EXPECT_EQ(out.find("Owner drinks tea"), std::string::npos);

  std::size_t bullets = 0;
  std::size_t bytes = 0;
  std::string_view rest = out;
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    const std::string_view line = rest.substr(0, end);
    if (!line.starts_with("- ")) continue;
    ++bullets;
    bytes += line.size() - 2;
    EXPECT_TRUE(line.substr(2).starts_with("Circle tea note ")) << line;
    EXPECT_EQ(line.size() - 2, 280u);
  }
  EXPECT_EQ(bullets, 21u);  // 21 x 280 = 5880; a 22nd would pass 6000
  EXPECT_LE(bytes, 6000u);

  const auto as_json = run_orv({"mem", "context", "tea", "--principal", "principal:circle:c1", "--json"},
                               in_project(dir.path()));
  ASSERT_EQ(as_json.code, 0) << as_json.err;
  const json doc = json::parse(as_json.out);
  EXPECT_EQ(doc["tier"], "circle");
  EXPECT_EQ(doc["principal"], "principal:circle:c1");
  EXPECT_EQ(doc["bullets"], 8);  // --top-k defaults to 8
  EXPECT_EQ(doc["chunk_ids"].size(), 8u);
}

}  // namespace
}  // namespace orv

// `mem search` on the real binary: against a real daemon over a seeded
// memory.db (the owner's rows, a circle's rows, the refusals and the JSON
// failure), and without one (what the person is told, and a host that may
// see nothing, which never reaches for the daemon).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "db/database.h"
#include "memory/vault_store.h"
#include "memory/vaults.h"
#include "support/daemon_harness.h"
#include "support/memory_db.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::RunResult;
using testing::TempDir;

// 400 characters of one circle memory, so that the two text forms differ.
std::string long_circle_text() {
  std::string text = "Family tea";
  while (text.size() < 400) text += " rooibos";
  return text.substr(0, 400);
}

constexpr const char* kHostsToml = R"(
[hosts.claude-code]
transport = "hook"
surface = "claude-code"
[hosts.sidebar]
transport = "extension"
surface = "sidebar"
disclose = "prefs"
)";

RunResult mem_search(const fs::path& project, std::vector<std::string> args) {
  args.insert(args.begin(), {"mem", "search"});
  return testing::run_orv(args, testing::in_project(project));
}

class MemSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    {
      auto db = db::Database::new_memory((dir_->path() / "memory.db").string());
      ASSERT_TRUE(db) << db.error().chain();
      testing::exec(**db, testing::kTeaChunksSql);
      testing::exec(**db,
                    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, principal_id, "
                    "scope, chunk_tag) VALUES ('c:1', 'memory/imports/circle/family.md', 1, 1, '" +
                        long_circle_text() + "', 'h4', 'm', 'principal:circle:family', 'import:circle', NULL), "
                        "('p:1', 'MEMORY.md', 4, 4, 'Prefers tea without sugar', 'h5', 'm', NULL, 'web', 'PREF')");
      memory::vaults::VaultRules prefs;
      prefs.tags = {"PREF"};
      auto vault = memory::vaults::create(**db, "prefs", prefs);
      ASSERT_TRUE(vault) << vault.error().chain();
    }
    dir_->write("hosts.toml", kHostsToml);
    daemon_ = new DaemonProcess(dir_->path(), {"daemon", "start"}, {{"ORT_DYLIB_PATH", std::nullopt}});
    ready_ = daemon_->wait_answering(dir_->path() / ".orv/daemon.sock");
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << daemon_->stderr_text(); }

  static TempDir* dir_;
  static DaemonProcess* daemon_;
  static bool ready_;
};
TempDir* MemSearch::dir_ = nullptr;
DaemonProcess* MemSearch::daemon_ = nullptr;
bool MemSearch::ready_ = false;

TEST_F(MemSearch, OwnerRowsAreNumberedWithScoreAndPath) {
  const RunResult r = mem_search(dir_->path(), {"tea"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("5 result(s) for 'tea':\n\n")) << r.out;
  const std::regex row(R"((?:^|\n) ([1-5])\. \[\d+\.\d{3}\] (MEMORY\.md|memory/imports/circle/family\.md)\n    ([^\n]*)\n)");
  int rows = 0;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), row), end; it != end; ++it) {
    ++rows;
    const std::string text = (*it)[3];
    if ((*it)[2] == "memory/imports/circle/family.md") {
      EXPECT_EQ(text, long_circle_text().substr(0, 300));
    }
  }
  EXPECT_EQ(rows, 5) << r.out;

  const RunResult one = mem_search(dir_->path(), {"tea", "--top-k", "0"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_TRUE(one.out.starts_with("1 result(s) for 'tea':\n\n")) << one.out;
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 5) << one.out;

  const RunResult none = mem_search(dir_->path(), {"zebra"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "No results for 'zebra'.\n");
}

TEST_F(MemSearch, JsonDocumentsByTier) {
  const RunResult owner = mem_search(dir_->path(), {"tea", "--json", "--top-k", "2"});
  ASSERT_EQ(owner.code, 0) << owner.err;
  const json all = json::parse(owner.out);
  EXPECT_EQ(all.size(), 1u) << all;
  ASSERT_EQ(all["results"].size(), 2u) << all;
  EXPECT_TRUE(all["results"][0].contains("score_breakdown"));
  EXPECT_TRUE(owner.out.starts_with("{\n  \"results\": [\n")) << owner.out;

  const RunResult vault = mem_search(dir_->path(), {"tea", "--json", "--host", "sidebar"});
  ASSERT_EQ(vault.code, 0) << vault.err;
  const json in_vault = json::parse(vault.out);
  EXPECT_EQ(in_vault["vault"], "prefs");
  EXPECT_FALSE(in_vault.contains("tier"));
  ASSERT_EQ(in_vault["results"].size(), 1u) << in_vault;
  EXPECT_EQ(in_vault["results"][0]["chunk_id"], "p:1");

  const RunResult circle =
      mem_search(dir_->path(), {"tea", "--json", "--principal", "principal:circle:family"});
  ASSERT_EQ(circle.code, 0) << circle.err;
  const json shared = json::parse(circle.out);
  EXPECT_EQ(shared["principal"], "principal:circle:family");
  EXPECT_EQ(shared["tier"], "circle:family");
  ASSERT_EQ(shared["results"].size(), 1u) << shared;
  EXPECT_EQ(shared["results"][0]["chunk_id"], "c:1");
}

TEST_F(MemSearch, CircleRowsArePrintedWhole) {
  const RunResult r = mem_search(dir_->path(), {"tea", "--principal", "principal:circle:family"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1. " + long_circle_text() + "\n");

  const RunResult none = mem_search(dir_->path(), {"zebra", "--principal", "principal:circle:family"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "No results for 'zebra' in principal:circle:family.\n");
}

TEST_F(MemSearch, RefusalsEndWithExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"tea", "--principal", "principal:circle:family", "--as-of", "2026-01-01"}, "",
       "Error: --as-of is not supported with --principal\n"},
      {{"   "}, "", "Error: empty query — pass a non-empty search string\n"},
      {{"tea", "--json", "--principal", "principal:circle:family", "--as-of", "2026-01-01"},
       "{\"error\":\"--as-of is not supported with --principal\",\"ok\":false}\n", ""},
  };
  for (const auto& c : cases) {
    const RunResult r = mem_search(dir_->path(), c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
  }

  const RunResult bad = mem_search(dir_->path(), {"tea", "--json", "--principal", "principal:circle:"});
  EXPECT_EQ(bad.code, 1);
  const json answer = json::parse(bad.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << bad.out;
  EXPECT_EQ(answer.size(), 2u) << answer;
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["error"].is_string() && !answer["error"].get<std::string>().empty()) << answer;
  EXPECT_EQ(bad.err.find("Error:"), std::string::npos) << bad.err;
}

// Projects without a daemon.
TEST(MemSearchWithoutDaemon, SaysNobodyListensAndHowToStart) {
  TempDir project;
  const RunResult r = mem_search(project.path(), {"tea"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with("Error: daemon search failed: connecting to " +
                              (project.path() / ".orv" / "daemon.sock").string() +
                              ": No such file or directory (os error 2). No daemon is listening — start it with "
                              "./start-orv.sh\n"))
      << r.err;
}

TEST(MemSearchWithoutDaemon, AHostThatMaySeeNothingNeverAsks) {
  // No daemon runs here: any attempt to search would fail the command.
  TempDir project;
  project.write("hosts.toml", kHostsToml);
  const RunResult text = mem_search(project.path(), {"tea", "--host", "nowhere"});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "Nothing may be shown here (nowhere is not in hosts.toml).\n");

  const RunResult doc = mem_search(project.path(), {"tea", "--host", "nowhere", "--json"});
  EXPECT_EQ(doc.code, 0) << doc.err;
  EXPECT_EQ(json::parse(doc.out),
            (json{{"reason", "nowhere is not in hosts.toml"}, {"results", json::array()}, {"tier", "nothing"}}));
  EXPECT_FALSE(fs::exists(project.path() / ".orv" / "daemon.sock"));
}

}  // namespace
}  // namespace orv

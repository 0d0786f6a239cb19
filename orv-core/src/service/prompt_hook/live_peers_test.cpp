// The live-peers section over a real core file's agent_sessions.
#include "prompt_hook/live_peers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/live_peers.h"
#include "prompt_hook/continuity_turn.h"
#include "prompt_hook/hook_host.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::prompt_hook {
namespace {

using nlohmann::json;
using testing::exec;

// Records sessions in a real core database and compares the section built from them with the exact
// text expected. session() writes a row the way a prompt does and then sets its age, section()
// asks as the owner of kOwn, and line() spells out one peer's entry. Where the recorder would not
// produce a row that a test needs, the table is changed directly with SQL.
constexpr std::string_view kOwn = "/h/.claude/projects/p/own.jsonl";

class LivePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    auto core = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(core) << core.error().message();
    state_.root = dir_.path();
    state_.core_db = *core;
  }
  // A session as a prompt records it; `age` seconds since it was last seen.
  void session(std::string_view key, const char* cwd, std::vector<std::string> touched,
               int age = 0) {
    // The transcript path doubles as the session key, and the host shown comes from it: a path
    // under `.codex` appears as "codex-cli".
    json hook = {{"transcript_path", key}};
    if (cwd) hook["cwd"] = cwd;
    record_agent_session(state_, hook, touched);
    if (cwd == nullptr)
      exec(*state_.core_db,
           "UPDATE agent_sessions SET cwd = NULL WHERE session_key = '" + std::string(key) + "'");
    // The age is set after recording and by the database's own clock, so `age` 901 means last seen
    // 901 seconds before this update.
    exec(*state_.core_db, "UPDATE agent_sessions SET last_seen = datetime('now', '-" +
                              std::to_string(age) + " seconds') WHERE session_key = '" +
                              std::string(key) + "'");
  }
  std::string section(std::vector<std::string> touched, std::string_view cwd = "/w") {
    return live_peers_section(state_, kOwn, touched, cwd);
  }
  static std::string line(std::string_view host, std::string_view files) {
    return "- **" + std::string(host) + "** is also editing " + std::string(files) +
           " \u2014 `git diff` before you stage, and stage paths, never `-A`.\n";
  }

  testing::TempDir dir_;
  HookStores stores_;
  // Built from stores_, so it has to be declared after it.
  HookHost state_{stores_};
};

// Only the file both sessions touched is named; the peer's docs/x.md stays out.
TEST_F(LivePeers, TwoSessionsSharingAFileGetTheWarning) {
  session(kOwn, "/w", {"src/a.rs", "src/b.rs"});
  session("/h/.codex/sessions/peer.jsonl", "/w", {"src/b.rs", "docs/x.md"});
  EXPECT_EQ(section({"src/a.rs", "src/b.rs"}),
            "### Live peers on your files\n" + line("codex-cli", "src/b.rs") + "\n");
  // The own row is never a peer, even alone.
  exec(*state_.core_db,
       "DELETE FROM agent_sessions WHERE session_key <> '" + std::string(kOwn) + "'");
  EXPECT_EQ(section({"src/a.rs", "src/b.rs"}), "");
}

// Ages of 901 and 899 lie on either side of the 900-second window. Asking the query directly shows
// that the old row is dropped there and not by the section.
TEST_F(LivePeers, OnlySessionsSeenWithin900Seconds) {
  session("/h/.cursor/old.jsonl", "/w", {"a.rs"}, 901);
  session("/h/.codex/fresh.jsonl", "/w", {"a.rs"}, 899);
  EXPECT_EQ(section({"a.rs"}), "### Live peers on your files\n" + line("codex-cli", "a.rs") + "\n");
  auto peers = state_.core_db->list_live_peer_sessions(kOwn, 900);
  ASSERT_TRUE(peers);
  ASSERT_EQ(peers->size(), 1u);
  EXPECT_EQ((*peers)[0].session_key, "/h/.codex/fresh.jsonl");
}

TEST_F(LivePeers, FoldersAreComparedOnlyWhenBothAreKnown) {
  // Five seconds old, so that the peer without a folder, recorded at age 0, comes first in the
  // last check.
  session("/h/.cursor/elsewhere.jsonl", "/other", {"a.rs"}, 5);
  EXPECT_EQ(section({"a.rs"}), "");
  session("/h/.codex/nofolder.jsonl", nullptr, {"a.rs"});
  EXPECT_EQ(section({"a.rs"}), "### Live peers on your files\n" + line("codex-cli", "a.rs") + "\n");
  // Without an own folder every peer is compared by files alone.
  EXPECT_EQ(section({"a.rs"}, ""), "### Live peers on your files\n" + line("codex-cli", "a.rs") +
                                       line("cursor", "a.rs") + "\n");
}

TEST_F(LivePeers, ShowsThreeSmallestFilesAndCountsTheRest) {
  // Of the six different names, z.rs is not among the caller's files and the repeated a.rs counts
  // once. That leaves five shared: three shown and two counted.
  session("/h/.codex/p.jsonl", "/w", {"e.rs", "d.rs", "c.rs", "b.rs", "a.rs", "a.rs", "z.rs"});
  EXPECT_EQ(
      section({"a.rs", "b.rs", "c.rs", "d.rs", "e.rs"}),
      "### Live peers on your files\n" + line("codex-cli", "a.rs, b.rs, c.rs (+2 more)") + "\n");
  // Puts the repeated name straight into the stored text, so the section itself has to remove it:
  // three names remain and no "more" count appears.
  exec(*state_.core_db,
       "UPDATE agent_sessions SET touched = '[\"b.rs\",\"a.rs\",\"a.rs\",\"c.rs\"]'");
  EXPECT_EQ(section({"a.rs", "b.rs", "c.rs"}),
            "### Live peers on your files\n" + line("codex-cli", "a.rs, b.rs, c.rs") + "\n");
}

// Recorded from oldest to newest, yet p4 at 10 seconds and p3 at 20 are shown; p1 and p2 make up
// the count.
TEST_F(LivePeers, NewestTwoPeersThenACountOfTheOthers) {
  session("/h/.cursor/p1", "/w", {"a.rs"}, 40);
  session("/h/.codex/p2", "/w", {"a.rs"}, 30);
  session("/h/.gemini/p3", "/w", {"a.rs"}, 20);
  session("/h/.claude/p4", "/w", {"a.rs"}, 10);
  EXPECT_EQ(section({"a.rs"}), "### Live peers on your files\n" + line("claude-code", "a.rs") +
                                   line("gemini-cli", "a.rs") +
                                   "- (+2 more sessions overlapping)\n\n");
}

TEST_F(LivePeers, NothingToSay) {
  session("/h/.codex/p.jsonl", "/w", {"other.rs"});
  EXPECT_EQ(section({"a.rs"}), "");  // no overlap
  EXPECT_EQ(section({}), "");        // no own files
  exec(*state_.core_db, "UPDATE agent_sessions SET touched = '[\"a.rs\", 3]'");
  EXPECT_EQ(section({"a.rs"}), "");  // not an array of strings
  exec(*state_.core_db, "UPDATE agent_sessions SET touched = 'a.rs'");
  EXPECT_EQ(section({"a.rs"}), "");
  // A valid list brings the warning back, which shows that the two empty results before it came
  // from the damaged text.
  exec(*state_.core_db, "UPDATE agent_sessions SET touched = '[\"a.rs\"]'");
  EXPECT_NE(section({"a.rs"}), "");
  exec(*state_.core_db, "DROP TABLE agent_sessions");
  EXPECT_EQ(section({"a.rs"}), "");  // a failed read says nothing
  EXPECT_FALSE(state_.core_db->list_live_peer_sessions(kOwn, 900));
  // Without a database handle the section is empty as well, before any query is tried.
  state_.core_db.reset();
  EXPECT_EQ(section({"a.rs"}), "");
}

}  // namespace
}  // namespace orv::prompt_hook

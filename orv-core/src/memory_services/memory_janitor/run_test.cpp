// The janitor run over a real memory.db and orv-core.db in a temporary
// project, at a fixed "now": the dry first run, the live dating, the forced
// dry runs, the runaway ceiling's choice, signal_log retention, and the
// failures that end a run.
#include "memory_janitor/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory_janitor/lock.h"
#include "memory_janitor/report.h"
#include "memory_janitor/state.h"
#include "support/memory_workspace.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "time_util/time_util.h"
#include "user_time/user_time.h"

namespace orv::memory_janitor {
namespace {

namespace fs = std::filesystem;
namespace ch = std::chrono;
using testing::one;
using testing::texts;

// Saturday 2026-02-14 12:00:00 UTC: ten days before is Wednesday 2026-02-04.
const Instant kNow = ch::sys_days(ch::year(2026) / 2 / 14) + ch::hours(12);

// Gives a time before kNow in the text form the tests store in rows, so days_ago(10) is
// "2026-02-04 12:00:00".
std::string ago(ch::hours h) { return time_util::utc_string(kNow - h); }
std::string days_ago(int d) { return ago(ch::hours(24 * d)); }

// Gives each test its own project folder with a fresh memory.db, cleared settings and UTC as the
// zone. The test keeps db_ open while run opens the same file for itself, so the checks see what
// the run stored. Helpers insert notes, preset the state and keep the last run's output in err_.
class JanitorRun : public testing::MemoryWorkspaceTest {
 protected:
  void SetUp() override {
    MemoryWorkspaceTest::SetUp();
    // Values set on the machine running the tests would otherwise change the mode or the ceiling.
    for (const char* name : {"ORV_JANITOR_DRY_RUN", "ORV_MEMORY_CHUNK_CAP", "DEBUG"}) env_.set(name, nullptr);
    env_.set("ORV_TZ", "UTC");
    root_ = tmp_.path() / "project";
    fs::create_directories(root_);
    // Creates the file with its tables; run itself refuses a project without memory.db.
    auto db = db::Database::new_memory((root_ / "memory.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    db_ = *db;
  }

  // The extra columns and values are appended as they are, so each must start with ", " and the
  // two must match in number. The texts go into the SQL unescaped and so must hold no single
  // quote.
  void note(const std::string& id, const std::string& text, const std::string& created_at,
            const std::string& scope = "web", const std::string& extra_cols = "", const std::string& extra_vals = "") {
    testing::exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, scope, created_at" + extra_cols +
                            ") VALUES ('" + id + "', 'memory/x.md', '" + text + "', 'h', 'm', '" + scope + "', '" +
                            created_at + "'" + extra_vals + ")");
  }
  std::string text_of(const std::string& id) { return one(*db_, "SELECT text FROM memory_chunks WHERE id = '" + id + "'"); }

  // A run at kNow; what it printed goes to `err_`.
  Result<JanitorReport> run_once() {
    ::testing::internal::CaptureStderr();
    // Fixes the ages and the stamps. The report's file name still follows the real day.
    auto r = run(root_, RunOptions{kNow});
    err_ = ::testing::internal::GetCapturedStderr();
    return r;
  }
  // A count of 1 makes the next run live without a dry one before it. The assertion returns only
  // from this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  void state_with_dry_runs(std::uint32_t n) {
    JanitorState s;
    s.dry_run_count = n;
    ASSERT_TRUE(write_state(root_, s));
  }
  std::vector<std::string> err_lines() const {
    std::vector<std::string> out;
    std::string line;
    // Keeps only lines closed by a newline; an unfinished last piece is dropped.
    for (const char c : err_) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }

  fs::path root_;
  db::DatabasePtr db_;
  std::string err_;
};

TEST_F(JanitorRun, FirstRunIsDryThenTheSecondDatesOldNotes) {
  // Of the seven notes three are due: plumber, dateonly and week. "next week" in this text stays
  // as written, as the live check below shows.
  note("plumber", "Met the plumber yesterday, more next week", days_ago(10));
  note("dateonly", "call back tomorrow", "2026-02-04");
  note("week", "sprint review last week", days_ago(10));
  // Three days old, so still inside the week in which notes are left alone.
  note("fresh", "fixed it yesterday", days_ago(3));
  note("weekend", "off this weekend", days_ago(10));
  // The trailing s touches the end of the word, and phrases count only as whole words.
  note("todays", "todays plan is set", days_ago(10));
  // This date is not in the year-first form, so there is no day to count "yesterday" from.
  note("unreadable", "saw it yesterday", "04/02/2026");
  // Taken before the first run, to show that a dry run changes neither a text nor an archived
  // flag.
  const auto before = texts(*db_, "SELECT id || '=' || text || '=' || archived FROM memory_chunks ORDER BY id");

  auto dry = run_once();
  ASSERT_TRUE(dry) << dry.error().chain();
  const auto lines = err_lines();
  ASSERT_GE(lines.size(), 2u) << err_;
  EXPECT_EQ(lines.front(), "[janitor] starting (mode=dry-run, dry_run_count=0/1, total_runs=0)");
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("\\[janitor\\] done — mode=dry-run dur=\\d+ms "
                                                        "total_chunks=7 removed=0 dates_fixed=3 archived_at_cap=0")))
      << lines.back();
  EXPECT_EQ(texts(*db_, "SELECT id || '=' || text || '=' || archived FROM memory_chunks ORDER BY id"), before);
  auto state = memory::janitor::read_state(root_);
  EXPECT_EQ(state.dry_run_count, 1u);
  EXPECT_EQ(state.total_runs, 1u);
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_EQ(state.history[0].mode, "dry-run");
  EXPECT_EQ(state.history[0].at, "2026-02-14 12:00:00");
  EXPECT_EQ(state.last_run, "2026-02-14T12:00:00+00:00");
  // The name uses the real day because write_report asks for today itself and is not given kNow.
  const std::string report = testing::read_file(root_ / "janitor" / ("janitor-" + user_time::today_text() + ".md"));
  EXPECT_NE(report.find("- Fixed relative dates in 3 notes\n"), std::string::npos) << report;
  EXPECT_NE(report.find("- Memories deleted: 0 (the janitor never deletes or hides a memory)\n"), std::string::npos);

  // The dry run raised the count to 1, so the same call now runs live.
  auto live = run_once();
  ASSERT_TRUE(live) << live.error().chain();
  EXPECT_EQ(err_lines().front(), "[janitor] starting (mode=live, dry_run_count=1/1, total_runs=1)");
  EXPECT_EQ(live->mode, "live");
  EXPECT_EQ(live->dates_fixed, 3);
  // Ten days before 14 February is the 4th, so "yesterday" becomes the 3rd.
  EXPECT_EQ(text_of("plumber"), "Met the plumber 2026-02-03, more next week");
  // A bare date is read as 00:00 of that day, so "tomorrow" after 4 February is the 5th.
  EXPECT_EQ(text_of("dateonly"), "call back 2026-02-05");
  // 4 February 2026 is a Wednesday in the week of Monday the 2nd; one week earlier starts on 26
  // January.
  EXPECT_EQ(text_of("week"), "sprint review week of 2026-01-26");
  EXPECT_EQ(text_of("fresh"), "fixed it yesterday");
  EXPECT_EQ(text_of("weekend"), "off this weekend");
  EXPECT_EQ(text_of("todays"), "todays plan is set");
  EXPECT_EQ(text_of("unreadable"), "saw it yesterday");
  // The full-text index follows the rewritten texts.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_fts WHERE memory_fts MATCH '\"2026-02-03\"'"), "1");
  state = memory::janitor::read_state(root_);
  // Still 1: live runs raise total_runs but not the dry-run count.
  EXPECT_EQ(state.dry_run_count, 1u);
  EXPECT_EQ(state.total_runs, 2u);
  ASSERT_EQ(state.history.size(), 2u);
  EXPECT_EQ(state.history[1].mode, "live");
  EXPECT_EQ(state.history[1].rows, 7);
  EXPECT_EQ(state.chunks_at_last_run, 7);
}

TEST_F(JanitorRun, TheEnvironmentForcesDryRunsOnlyWithOneOrTrue) {
  note("n", "left it there yesterday", days_ago(10));
  const struct {
    const char* value;
    bool dry;
  } cases[] = {{"TRUE", true}, {"1", true}, {"tRuE", true}, {"0", false}, {"false", false}, {"yes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env_.set("ORV_JANITOR_DRY_RUN", c.value);
    // An earlier live case has already replaced the phrase, so the text is put back before each
    // run.
    testing::exec(*db_, "UPDATE memory_chunks SET text = 'left it there yesterday'");
    // With one dry run on record only the environment can make this run dry.
    ASSERT_NO_FATAL_FAILURE(state_with_dry_runs(1));
    auto r = run_once();
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->mode, c.dry ? "dry-run" : "live");
    // The same in both modes: a dry run counts the note it would have dated.
    EXPECT_EQ(r->dates_fixed, 1);
    EXPECT_EQ(text_of("n"), c.dry ? "left it there yesterday" : "left it there 2026-02-03");
    // A forced dry run moves the count from 1 to 2; a live one leaves it at 1.
    EXPECT_EQ(memory::janitor::read_state(root_).dry_run_count, c.dry ? 2u : 1u);
  }
  // Forced dry runs keep counting.
  env_.set("ORV_JANITOR_DRY_RUN", "TRUE");
  // The last case was live and left the count at 1, so two forced dry runs bring it to 3.
  ASSERT_TRUE(run_once());
  ASSERT_TRUE(run_once());
  EXPECT_EQ(memory::janitor::read_state(root_).dry_run_count, 3u);
}

// Nine notes for the ceiling tests: eight active and one archived from the start. Of the active
// ones three are protected by pin or tag, which leaves imp-a, imp-b, imp-used, cap-a and web-old
// open to archiving. Each test decides whether the table of recent use exists.
class JanitorCap : public JanitorRun {
 protected:
  void SetUp() override {
    // Stops here if the base setup failed, since db_ would not be usable below.
    ASSERT_NO_FATAL_FAILURE(JanitorRun::SetUp());
    testing::exec(*db_, "DROP TABLE IF EXISTS memory_chunk_use");
    note("imp-a", "a", "2025-03-01 00:00:00", "import:chatgpt");
    note("imp-b", "b", "2025-04-01 00:00:00", "import:claude");
    note("imp-used", "c", "2025-01-01 00:00:00", "import:chatgpt");
    note("cap-a", "d", "2024-01-01 00:00:00", "capture:ide");
    // Older than the other four open chunks yet last in line, because imported and captured chunks
    // go before age is compared.
    note("web-old", "e", "2020-01-01 00:00:00", "web");
    // This note and the two tagged ones are imported and dated 2019, so they would be the first to
    // go if their protection failed.
    note("imp-pinned", "f", "2019-01-01 00:00:00", "import:chatgpt", ", pinned", ", 1");
    note("imp-identity", "g", "2019-01-01 00:00:00", "import:chatgpt", ", chunk_tag", ", 'IDENTITY'");
    note("imp-pref", "h", "2019-01-01 00:00:00", "import:chatgpt", ", chunk_tag", ", 'PREF'");
    note("imp-gone", "i", "2019-01-01 00:00:00", "import:chatgpt", ", archived", ", 1");
  }
  std::vector<std::string> archived_ids() {
    // imp-gone was archived before any run, so it is left out and the list shows only what the
    // runs archived.
    return texts(*db_, "SELECT id FROM memory_chunks WHERE archived = 1 AND id != 'imp-gone' ORDER BY id");
  }
};

TEST_F(JanitorCap, ArchivesTheOverflowImportedFirstSparingPinnedTaggedAndRecentlyUsed) {
  testing::exec(*db_, "CREATE TABLE memory_chunk_use (chunk_id TEXT NOT NULL, at TEXT NOT NULL)");
  // The two uses lie on either side of the 90-day limit: 89 days protects imp-used, 91 days no
  // longer protects imp-a.
  testing::exec(*db_, "INSERT INTO memory_chunk_use VALUES ('imp-used', '" + days_ago(89) +
                          "'), ('imp-a', '" + days_ago(91) + "')");
  // Eight active chunks over a ceiling of five: three go.
  env_.set("ORV_MEMORY_CHUNK_CAP", "5");
  auto dry = run_once();
  ASSERT_TRUE(dry) << dry.error().chain();
  EXPECT_EQ(dry->archived_at_cap, 3);
  EXPECT_TRUE(archived_ids().empty());

  auto live = run_once();
  ASSERT_TRUE(live) << live.error().chain();
  EXPECT_EQ(live->archived_at_cap, 3);
  // With imp-used protected the order is imp-a, imp-b, cap-a, web-old, and the first three fill
  // the overflow.
  EXPECT_EQ(archived_ids(), (std::vector<std::string>{"cap-a", "imp-a", "imp-b"}));
  EXPECT_NE(err_.find("[janitor] phase cap: archived_at_cap=3\n"), std::string::npos) << err_;

  // A ceiling at or below zero makes every eligible chunk a candidate; the
  // protected ones stay.
  env_.set("ORV_MEMORY_CHUNK_CAP", "-1");
  auto all = run_once();
  ASSERT_TRUE(all) << all.error().chain();
  // Five chunks are still active, so a ceiling of -1 asks for 5 + 1 = 6. Four of them are
  // protected, which leaves web-old alone.
  EXPECT_EQ(all->archived_at_cap, 1);
  EXPECT_EQ(archived_ids(), (std::vector<std::string>{"cap-a", "imp-a", "imp-b", "web-old"}));
}

TEST_F(JanitorCap, WithoutTheUseLedgerRecentUseProtectsNothing) {
  // Skips the dry first run, so the single run below archives for real.
  ASSERT_NO_FATAL_FAILURE(state_with_dry_runs(1));
  env_.set("ORV_MEMORY_CHUNK_CAP", "5");
  auto live = run_once();
  ASSERT_TRUE(live) << live.error().chain();
  EXPECT_EQ(live->archived_at_cap, 3);
  // Without the table imp-used is an ordinary import and, dated January 2025, the oldest of the
  // three. The imports alone cover the overflow, so cap-a stays.
  EXPECT_EQ(archived_ids(), (std::vector<std::string>{"imp-a", "imp-b", "imp-used"}));
}

TEST_F(JanitorRun, TrimsSignalLogOnLiveRunsOnly) {
  auto core = db::Database::new_((root_ / "orv-core.db").string());
  ASSERT_TRUE(core) << core.error().chain();
  // The middle row is 719 hours old, one hour inside the 30 days, so only the row of 31 days is
  // due.
  for (const auto& at : {days_ago(31), ago(ch::hours(24 * 30 - 1)), days_ago(1)})
    testing::exec(**core, "INSERT INTO signal_log (fired_at, prompt_excerpt, scan_window, matched_keywords, "
                          "max_confidence, fired_signal) VALUES ('" + at + "', 'p', 'w', 'k', 1, 0)");
  auto dry = run_once();
  ASSERT_TRUE(dry) << dry.error().chain();
  EXPECT_EQ(one(**core, "SELECT count(*) FROM signal_log"), "3");
  EXPECT_EQ(err_.find("signal_log"), std::string::npos) << err_;

  // Live, because the dry run above was counted in the state.
  ASSERT_TRUE(run_once());
  EXPECT_EQ(texts(**core, "SELECT fired_at FROM signal_log ORDER BY fired_at"),
            (std::vector<std::string>{ago(ch::hours(24 * 30 - 1)), days_ago(1)}));
  EXPECT_NE(err_.find("[janitor] deleted 1 signal_log entries older than 30 days\n"), std::string::npos) << err_;
}

TEST_F(JanitorRun, ClearsTheCacheOnlyWhenSomethingChanged) {
  ASSERT_NO_FATAL_FAILURE(state_with_dry_runs(1));
  // The far expiry date means that a missing row can only come from the janitor clearing the
  // cache.
  const std::string cached =
      "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', '2099-01-01')";
  testing::exec(*db_, cached);
  note("quiet", "nothing relative here", days_ago(10));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "1");

  // Now one note gets dated, which is enough to empty the cache, while the quiet run before left
  // it alone.
  note("loud", "moved in yesterday", days_ago(10));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "0");
}

TEST_F(JanitorRun, FailuresEndTheRunAndLeaveNoLockOfItsOwn) {
  // A held lock: nothing runs and the holder's file stays.
  fs::create_directories(root_ / ".orv");
  // A file written just now has an age of 0 seconds, well under the 600 at which a lock is stale,
  // so it counts as held whatever its content.
  tmp_.write("project/.orv/.janitor_lock", "4242");
  auto held = run_once();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().chain(), "acquire janitor lock: janitor lock held — mtime age 0s (stale at 600s)");
  EXPECT_EQ(testing::read_file(lock_path(root_)), "4242");
  EXPECT_FALSE(fs::exists(memory_janitor::state_path(root_)));
  // Removed by hand, as the failed run rightly left it and the last case needs the lock.
  fs::remove(lock_path(root_));

  // No memory.db: the error names the path, and the lock goes.
  const fs::path elsewhere = tmp_.path() / "empty";
  fs::create_directories(elsewhere);
  ::testing::internal::CaptureStderr();
  auto missing = run(elsewhere, RunOptions{kNow});
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "memory.db not found at " + (elsewhere / "memory.db").string());
  EXPECT_FALSE(fs::exists(lock_path(elsewhere)));

  // The state cannot be written (a folder stands in its place): the run
  // fails after its work, writes no report and leaves no lock.
  fs::create_directories(state_path(root_) / "in-the-way");
  auto unwritten = run_once();
  ASSERT_FALSE(unwritten);
  EXPECT_EQ(unwritten.error().message(), "write janitor state");
  // The phase line shows that the run got through its work before the state write stopped it.
  EXPECT_NE(err_.find("[janitor] phase cap: archived_at_cap=0\n"), std::string::npos) << err_;
  // The report is written only after the state is saved, so not even its folder exists.
  EXPECT_FALSE(fs::exists(root_ / "janitor"));
  EXPECT_FALSE(fs::exists(lock_path(root_)));
}

}  // namespace
}  // namespace orv::memory_janitor

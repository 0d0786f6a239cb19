// The watched-source sync, its summary line, the daemon tick's output and
// the removal of a source, on a real memory.db with Markdown files indexed
// without embedding models.
#include "memory/library_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "memory/library_ingest.h"
#include "memory/sync.h"
#include "support/no_vector_embedder.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "util/text.h"

namespace orv::memory::library {
namespace {

namespace fs = std::filesystem;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;


const std::string kText = "# Boiler\n\nThe boiler is serviced every October by the landlord.\n";

class LibrarySync : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // Passing nullptr unsets a variable, so a limit or interval in the developer's shell cannot
    // change the counts these tests expect.
    env_.set("ORV_LIBRARY_SYNC_INTERVAL_S", nullptr);
    env_.set("ORV_LIBRARY_MAX_SOURCE_BYTES", nullptr);
    env_.set("ORV_LIBRARY_MAX_CHUNKS", nullptr);
    // Both roots point at the temporary directory before the base set-up runs, so whatever it
    // reads from the environment is already in place.
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    // A fatal assertion only leaves the function it stands in, so without this wrapper the set-up
    // would carry on after a failed base set-up.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // seams_ holds a plain pointer to the embedder, so embedder_ has to stay alive as long as
    // seams_ is used.
    seams_.embedder = &embedder_;
  }
  // Adds a file and backdates its sync by two hours, so it is due.
  std::int64_t add(const std::string& name, bool watch, const std::string& text = kText) {
    auto out = ingest_file(*db_, dir_.path(), dir_.write(name, text), watch, false, seams_);
    // A non-fatal check, because ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(out) << out.error().chain();
    // 7200 seconds is twice the default interval of 3600, so the source is due on the next run.
    exec(*db_, "UPDATE memory_sources SET last_synced_at = datetime('now', '-7200 seconds') WHERE id = " +
                   std::to_string(out->source_id));
    return out->source_id;
  }
  // Runs one sync with re-carding switched off (the second false) and returns its summary line.
  // With no id it looks at the watched sources; force also brings back those already marked
  // broken.
  std::string run(std::optional<std::int64_t> only = std::nullopt, bool force = false) {
    auto stats = sync_watched(*db_, dir_.path(), config_, only, force, false, seams_);
    EXPECT_TRUE(stats) << stats.error().chain();
    // A failed sync yields an empty string, so the caller's comparison fails too and the error
    // result is never dereferenced.
    return stats ? sync_summary(*stats) : "";
  }
  std::string reason(std::int64_t id) {
    // ifnull turns a NULL reason into the text "NULL", so a healthy source can be told from one
    // with an empty reason.
    return one(*db_, "SELECT ifnull(broken_reason, 'NULL') FROM memory_sources WHERE id = " + std::to_string(id));
  }
  orv::testing::EnvGuard env_;
  sync::Embedder embedder_ = orv::testing::no_vector_embedder(400);
  IngestSeams seams_;
  config::memory_config::MemoryConfig config_;
};

// Builds the expected summary for run(). The re-carded count is fixed at 0 because run() never
// asks for cards.
std::string line(int checked, int unchanged, int reindexed, int broken, int skipped) {
  return std::to_string(checked) + " checked · " + std::to_string(unchanged) + " unchanged · " +
         std::to_string(reindexed) + " re-indexed · 0 re-carded · " + std::to_string(broken) + " broken · " +
         std::to_string(skipped) + " skipped (already broken)";
}

TEST_F(LibrarySync, ADeletedWatchedFileIsBrokenOnceThenSkippedUntilAForcedSync) {
  const std::int64_t id = add("lease.md", true);
  fs::remove(dir_.path() / "lease.md");
  // Spelled out in full rather than through line(), so the exact wording is pinned once
  // independently of the helper.
  EXPECT_EQ(run(), "1 checked · 0 unchanged · 0 re-indexed · 0 re-carded · 1 broken · 0 skipped (already broken)");
  EXPECT_EQ(reason(id), "missing");
  // A source already broken is counted under skipped and not under checked, hence 0 checked and 1
  // skipped.
  EXPECT_EQ(run(), line(0, 0, 0, 0, 1));

  // Restored: a forced sync checks it again and the unchanged text heals it.
  dir_.write("lease.md", kText);
  EXPECT_EQ(run(std::nullopt, true), line(1, 1, 0, 0, 0));
  EXPECT_EQ(reason(id), "NULL");
}

TEST_F(LibrarySync, OnlyDueWatchedSourcesAreCheckedUnlessAskedById) {
  const std::int64_t due = add("due.md", true);
  const std::int64_t fresh = add("fresh.md", true);
  // add() has just backdated this source, so its stamp is moved to the present to make it not due.
  exec(*db_, "UPDATE memory_sources SET last_synced_at = datetime('now') WHERE id = " + std::to_string(fresh));
  const std::int64_t unwatched = add("unwatched.md", false);
  // The text must differ from what was ingested, otherwise the source would count as unchanged
  // instead of re-indexed.
  dir_.write("due.md", kText + "\nThe key is under the mat.\n");

  EXPECT_EQ(run(), line(1, 0, 1, 0, 0));
  // An unwatched source is never counted, not even as skipped; asked by id
  // it is checked all the same.
  fs::remove(dir_.path() / "unwatched.md");
  // The previous run renewed the stamp of due.md and fresh.md is still within its hour, so nothing
  // is due.
  EXPECT_EQ(run(), line(0, 0, 0, 0, 0));
  EXPECT_EQ(run(unwatched), line(1, 0, 0, 1, 0));
  EXPECT_EQ(reason(unwatched), "missing");

  // An interval of 0 counts as one second: synced two seconds ago is due.
  exec(*db_, "UPDATE memory_sources SET last_synced_at = datetime('now', '-2 seconds')");
  // With the default of 3600 seconds a stamp two seconds old is not due; this is the control for
  // the run after the interval changes.
  EXPECT_EQ(run(), line(0, 0, 0, 0, 0));
  env_.set("ORV_LIBRARY_SYNC_INTERVAL_S", "0");
  // due.md and fresh.md are both checked and unchanged. The unwatched source got the same old
  // stamp but stays out of every count.
  EXPECT_EQ(run(), line(2, 2, 0, 0, 0));
  EXPECT_EQ(reason(due), "NULL");
}

TEST_F(LibrarySync, BrokenReasonsOfAPathlessSourceAndOfAFailingIngest) {
  // Written straight into the table because ingest_file needs a file. The row is watched and names
  // no path, and the run below still checks it.
  exec(*db_, "INSERT INTO memory_sources (id, source_key, kind, display_name, watch) VALUES (3, 'page:x', 'md', 'x', 1)");
  const std::int64_t big = add("big.md", true);
  // Lowered only after add(), so the first ingest succeeds and the sync is what fails. kText is 64
  // bytes, well over 10.
  env_.set("ORV_LIBRARY_MAX_SOURCE_BYTES", "10");
  // Both sources are reported in one run: a source that cannot be ingested is marked broken and
  // does not stop the sync.
  EXPECT_EQ(run(), line(2, 0, 0, 2, 0));
  EXPECT_EQ(reason(3), "source has no path on disk");
  EXPECT_EQ(reason(big), "file is " + std::to_string(kText.size()) +
                             " bytes, over the 10 byte source limit (raise ORV_LIBRARY_MAX_SOURCE_BYTES)");
}

// Re-indexed sources are carded again by the stand-in: an accepted card
// counts, a declined one does not.
class LibrarySyncRecard : public LibrarySync {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibrarySync::SetUp());
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    // Set again after use_llm_standin, so the project is this temporary directory whatever that
    // call put there.
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("ORT_DYLIB_PATH", nullptr);
    env_.set("DEBUG", nullptr);
  }
  orv::testing::LlmStandin standin_;
};

TEST_F(LibrarySyncRecard, OnlyAStoredCardCountsAsReCarded) {
  add("first.md", true);
  add("second.md", true);
  // Both files change, because only a re-indexed source is offered for a new card.
  dir_.write("first.md", kText + "\nThe boiler's pressure is checked monthly.\n");
  dir_.write("second.md", kText + "\nThe radiators are bled each winter.\n");
  // Sources are visited newest id first: second.md declines, first.md is carded.
  standin_.queue(orv::testing::anthropic_tool_use(
      R"({"sufficient": false, "reason": "too thin", "title": "", "what": "", "answers": ["?"], "entities": [], "not_about": "", "derived_from": []})"));
  standin_.queue(orv::testing::anthropic_tool_use(
      R"({"sufficient": true, "title": "Boiler", "what": "Boiler servicing notes.", "answers": ["When is the boiler serviced?"], "entities": [], "not_about": "", "derived_from": [1]})"));
  // Calls sync_watched directly, since run() passes false for the re-card argument that has to be
  // true here.
  auto stats = sync_watched(*db_, dir_.path(), config_, std::nullopt, false, true, seams_);
  ASSERT_TRUE(stats) << stats.error().chain();
  EXPECT_EQ(sync_summary(*stats),
            "2 checked · 0 unchanged · 2 re-indexed · 1 re-carded · 0 broken · 0 skipped (already broken)");
  // The declined card still leaves a trace: its source is marked insufficient, although the
  // summary counts one card for two re-indexed sources.
  EXPECT_EQ(texts(*db_, "SELECT display_name || '|' || ifnull(card_state, 'NULL') FROM memory_sources ORDER BY id"),
            (std::vector<std::string>{"first.md|carded", "second.md|insufficient"}));
}

TEST_F(LibrarySync, IntervalFromTheEnvironment) {
  struct Case {
    const char* value;
    std::int64_t interval;
  };
  // Unset, empty, sign-only, trailing-junk and overflowing values all fall back to 3600. A signed
  // number is taken as written, so -15 and 0 come back unchanged; reading 0 as one second happens
  // later, in the sync.
  for (const Case& c : {Case{nullptr, 3600}, Case{"", 3600}, Case{"-", 3600}, Case{"9x", 3600},
                        Case{"99999999999999999999", 3600}, Case{"+15", 15}, Case{"-15", -15}, Case{"0", 0}}) {
    // Names the failing case in the output; a null pointer needs its own label because it cannot
    // be printed as a string.
    SCOPED_TRACE(c.value ? c.value : "unset");
    env_.set("ORV_LIBRARY_SYNC_INTERVAL_S", c.value);
    EXPECT_EQ(sync_interval_from_env(), c.interval);
  }
}

TEST_F(LibrarySync, TickWritesItsLineOnlyWhenItCheckedSomething) {
  add("gone.md", true);
  fs::remove(dir_.path() / "gone.md");
  ::testing::internal::CaptureStderr();
  // A broken source is an outcome of the tick and not a failure of it, so the result is still
  // true.
  EXPECT_TRUE(library_tick(*db_, dir_.path()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[library-sync] 1 checked · 0 unchanged · 0 re-indexed · 0 re-carded · 1 broken · 0 skipped (already "
            "broken)\n");
  ::testing::internal::CaptureStderr();
  // The source is now already broken, so this tick skips it and checks nothing, which must leave
  // stderr empty.
  EXPECT_TRUE(library_tick(*db_, dir_.path()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LibrarySync, RemovingAnUnknownIdChangesNothing) {
  add("kept.md", false);
  const auto before = orv::testing::row_counts(*db_);
  auto r = remove_source(*db_, 7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no library source with id 7");
  EXPECT_EQ(orv::testing::row_counts(*db_), before);
}

TEST_F(LibrarySync, RemovalTakesTheSourceItsChunksAndWatermarkWithOneReceipt) {
  const std::int64_t id = add("doc.md", false);
  const std::int64_t other = add("other.md", false);
  // The source key, "scan:" plus the file's path, is also the path column of the source's chunk
  // and watermark rows.
  const std::string key = "scan:" + util::path_text(dir_.path() / "doc.md");
  // Kept as text so that it can be joined into the expected receipt below. The check that it is
  // not "0" keeps the later zero count from passing trivially.
  const std::string chunks = one(*db_, "SELECT count(*) FROM memory_chunks WHERE path = '" + key + "'");
  ASSERT_NE(chunks, "0");

  auto removed = remove_source(*db_, id);
  ASSERT_TRUE(removed) << removed.error().chain();
  EXPECT_EQ(*removed, key);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks WHERE path = '" + key + "'"), "0");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_files WHERE path = '" + key + "'"), "0");
  EXPECT_EQ(texts(*db_, "SELECT id FROM memory_sources"), (std::vector<std::string>{std::to_string(other)}));
  EXPECT_EQ(texts(*db_, "SELECT command || '|' || rows FROM memory_removal_receipts"),
            (std::vector<std::string>{"mem library remove|" + chunks}));
  // The file itself stays on disk.
  EXPECT_TRUE(fs::exists(dir_.path() / "doc.md"));

  // A source whose chunks were already gone: the row goes, no receipt.
  exec(*db_, "DELETE FROM memory_chunks");
  ASSERT_TRUE(remove_source(*db_, other));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_sources"), "0");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_removal_receipts"), "1");
}

TEST_F(LibrarySync, ARemovalThatFailsLeavesTheSourceWhole) {
  const std::int64_t id = add("doc.md", false);
  // Counted before the trigger is created, so the comparison covers just what the failed removal
  // did.
  const auto before = orv::testing::row_counts(*db_);
  // Makes the delete of the source row abort, which forces a failure in the middle of the removal.
  exec(*db_,
       "CREATE TRIGGER refuse_source_delete BEFORE DELETE ON memory_sources BEGIN SELECT RAISE(ABORT, 'refused'); "
       "END");
  ASSERT_FALSE(remove_source(*db_, id));
  // Chunks, vectors, watermark and receipts commit with the row or not at all.
  EXPECT_EQ(orv::testing::row_counts(*db_), before);
}

}  // namespace
}  // namespace orv::memory::library

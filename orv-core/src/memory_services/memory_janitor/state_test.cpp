// .janitor_state as files in a temporary project: the reading rules, the
// written form and the history of 60.
#include "memory_janitor/state.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file.h"

namespace orv::memory_janitor {
namespace {

using orv::testing::TempDir;

// Puts the janitor state through real files in temporary projects: handwritten texts are read with
// read_state, and built states are written with write_state, then compared as text or read back.
// The entries come from this helper, whose rows value is the loop number, so a test can tell which
// entries survived the trimming. The time stamp cannot serve for that, since its seconds repeat
// after 50 entries.
NightCount night(int i) {
  NightCount n;
  n.at = "2026-01-01 03:00:" + std::to_string(10 + i % 50);
  n.mode = "live";
  n.rows = i;
  n.hidden = 0;
  n.archived = 0;
  n.hidden_unclassified = 0;
  n.reindex_receipts = true;
  return n;
}

TEST(JanitorState, UnusableFilesReadAsTheDefault) {
  // 4294967296 is one more than a 32-bit unsigned field can hold. Cut down to 32 bits it would
  // read as 0, so for that text the checks on the other fields are what exposes a partial read.
  const char* texts[] = {
      R"({"last_run":"x","chunks_at_last_run":5,"dry_run_count":1,"total_runs":2} trailing)",
      R"({"last_run":"x","chunks_at_last_run":5,"dry_run_count":1,"total_runs":2}{})",
      R"({"last_run":"x","chunks_at_last_run":5,"dry_run_count":1})",          // a key missing
      R"({"last_run":"x","chunks_at_last_run":5,"dry_run_count":-1,"total_runs":2})",  // not u32
      R"({"last_run":"x","chunks_at_last_run":5,"dry_run_count":4294967296,"total_runs":2})",
      R"([1,2])",
      "",
  };
  // A text that fails late must not leave behind the fields read before the failure: the first one
  // holds 5, 1 and 2, yet the result has to be 0, 0 and 0.
  for (const char* text : texts) {
    TempDir dir;
    dir.write(".orv/.janitor_state", text);
    const auto s = memory::janitor::read_state(dir.path());
    EXPECT_EQ(s.dry_run_count, 0u) << text;
    EXPECT_EQ(s.total_runs, 0u) << text;
    EXPECT_EQ(s.chunks_at_last_run, 0) << text;
    EXPECT_EQ(s.last_run, "") << text;
  }
  TempDir none;
  EXPECT_EQ(memory::janitor::read_state(none.path()).total_runs, 0u);
}

TEST(JanitorState, ScalarKeysAloneAndWhiteSpaceAround) {
  TempDir dir;
  // The keys stand in another order than the declared one, an unknown key is added and history is
  // missing; none of this makes the text unusable.
  dir.write(".orv/.janitor_state",
            "\n  {\"total_runs\":7,\"last_run\":\"2026-02-01T03:00:00+00:00\","
            "\"chunks_at_last_run\":12,\"dry_run_count\":1,\"extra\":true}  \n");
  const auto s = memory::janitor::read_state(dir.path());
  EXPECT_EQ(s.last_run, "2026-02-01T03:00:00+00:00");
  EXPECT_EQ(s.chunks_at_last_run, 12);
  EXPECT_EQ(s.dry_run_count, 1u);
  EXPECT_EQ(s.total_runs, 7u);
  EXPECT_TRUE(s.history.empty());
}

TEST(JanitorState, WrittenInDeclaredOrderWithTwoSpaceIndent) {
  TempDir dir;
  JanitorState s;
  s.last_run = "2026-02-01T03:00:00.5+00:00";
  s.chunks_at_last_run = 3;
  s.dry_run_count = 1;
  s.total_runs = 2;
  NightCount n = night(0);
  // This is the entry of a run whose counts failed: plain numbers say so with -1, the optional one
  // with null.
  n.rows = -1;
  n.hidden = -1;
  n.archived = -1;
  n.hidden_unclassified.reset();
  s.history.push_back(n);
  ASSERT_TRUE(write_state(dir.path(), s));  // .orv is made on the way
  // The comparison is byte for byte, so it also fixes that no newline follows the closing brace.
  EXPECT_EQ(util::read_file(dir.path() / ".orv/.janitor_state").value_or(""),
            R"({
  "last_run": "2026-02-01T03:00:00.5+00:00",
  "chunks_at_last_run": 3,
  "dry_run_count": 1,
  "total_runs": 2,
  "history": [
    {
      "at": "2026-01-01 03:00:10",
      "mode": "live",
      "rows": -1,
      "hidden": -1,
      "archived": -1,
      "removed": 0,
      "hidden_unclassified": null,
      "reindex_receipts": true
    }
  ]
})");
  const auto back = memory::janitor::read_state(dir.path());
  ASSERT_EQ(back.history.size(), 1u);
  EXPECT_EQ(back.history[0].rows, -1);
  EXPECT_FALSE(back.history[0].hidden_unclassified.has_value());
  EXPECT_EQ(back.history[0].reindex_receipts, true);
}

TEST(JanitorState, HistoryKeepsTheNewestSixty) {
  TempDir dir;
  JanitorState s;
  // Sixty entries fill the history without dropping one; the 61st, added after a round trip
  // through the file, pushes out the entry with rows 0 and leaves 1 to 60.
  for (int i = 0; i < 60; ++i) push_history(s, night(i));
  ASSERT_TRUE(write_state(dir.path(), s));

  auto stored = memory::janitor::read_state(dir.path());
  ASSERT_EQ(stored.history.size(), 60u);
  push_history(stored, night(60));
  ASSERT_TRUE(write_state(dir.path(), stored));

  const auto back = memory::janitor::read_state(dir.path());
  ASSERT_EQ(back.history.size(), 60u);
  EXPECT_EQ(back.history.front().rows, 1);  // entry 0 is gone
  EXPECT_EQ(back.history.back().rows, 60);
}

TEST(JanitorState, WriteFailureNamesTheStep) {
  TempDir dir;
  // With a plain file in the way the folder cannot be made. That failure is ignored, so the error
  // seen here comes from writing the state file.
  dir.write(".orv", "a file where the folder should be");
  auto written = write_state(dir.path(), JanitorState{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write janitor state");
  EXPECT_FALSE(written.error().causes().empty());
}

}  // namespace
}  // namespace orv::memory_janitor

// The use-share report's pieces: the window bounds and the --by list as
// tables of cases, the grouping of ledger rows into lines with their
// order, and the text and JSON a window prints, on a real memory.db.
#include "use_ledger/use_share.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "use_ledger/ledger_pass.h"

namespace orv::use_ledger {
namespace {

using namespace std::chrono;
using orv::testing::exec;

// Calls the stages of the report one by one and compares their results with values written out in
// full. A fixed "now" makes the relative bounds predictable, and hand-made rows go through
// aggregate_share into the two printers, so those tests need no database. Only the last test runs
// the real query, on rows placed exactly at the edges of its window.
const system_clock::time_point kNow = sys_days{year{2026} / 6 / 10} + 8h + 30min;

// Takes the text already quoted and escaped, so each test states the escaping it expects.
std::string bound_message(const std::string& shown) {
  return "window bound " + shown + ": use 7d, 48h, or a UTC time YYYY-MM-DD[ HH:MM:SS]";
}

TEST(WindowBound, FormsAndRefusals) {
  struct Case {
    std::string text;
    std::string bound;  // empty: refused
  };
  // Spans keep the time of day of kNow, so 48h lands on the same 08:30:00 as two days would. The
  // last three numeric refusals fail differently: 740143 days falls before the year 0000,
  // 106751991167301 days overflows once turned into seconds, and the twenty-digit count does not
  // fit 64 bits at all.
  const Case cases[] = {
      {"7d", "2026-06-03 08:30:00"},
      {" 7d ", "2026-06-03 08:30:00"},
      {"+2d", "2026-06-08 08:30:00"},
      {"0d", "2026-06-10 08:30:00"},
      {"-0d", "2026-06-10 08:30:00"},
      {"48h", "2026-06-08 08:30:00"},
      {"0h", "2026-06-10 08:30:00"},
      {"2026-01-02 03:04:05", "2026-01-02 03:04:05"},
      {"2026-01-02", "2026-01-02 00:00:00"},
      {"2024-02-29", "2024-02-29 00:00:00"},
      // The span back to 0000-01-01 is representable, one day more is not.
      {"740142d", "0000-01-01 08:30:00"},
      {"-3d", ""},
      {"d", ""},
      {"7", ""},
      {"7D", ""},
      {"1.5h", ""},
      {"2026-02-30", ""},
      {"2025-02-29", ""},
      {"2026-1-2", ""},
      {"2026-01-02T03:04:05", ""},
      {"2026-01-02 24:00:00", ""},
      {"2026-01-02 03:04", ""},
      {"740143d", ""},
      {"106751991167301d", ""},
      {"99999999999999999999d", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto bound = parse_window_bound(c.text, kNow);
    if (c.bound.empty()) {
      // Prints the bound that was wrongly accepted, while the trace above names the input.
      ASSERT_FALSE(bound) << *bound;
    } else {
      ASSERT_TRUE(bound) << bound.error().chain();
      EXPECT_EQ(*bound, c.bound);
    }
  }
  // The message quotes the trimmed text with escapes.
  EXPECT_EQ(parse_window_bound(" -3d ", kNow).error().chain(), bound_message("\"-3d\""));
  // The inner quote must come back with a backslash, so the quoted text stays readable as one
  // piece.
  EXPECT_EQ(parse_window_bound("a\"b", kNow).error().chain(), bound_message("\"a\\\"b\""));
}

TEST(ShareBy, DimensionsInOrderWithRepeats) {
  using D = ShareDimension;
  EXPECT_EQ(parse_by("lane").value(), (std::vector<D>{D::lane}));
  EXPECT_EQ(parse_by(" tag , lane,tag").value(), (std::vector<D>{D::tag, D::lane, D::tag}));
  EXPECT_EQ(parse_by("scope").value(), (std::vector<D>{D::scope}));
  // Each pair holds the input and the piece the message must name, already in quotes. "lane,,tag"
  // reports the empty middle piece, and "Lane" shows that case matters.
  for (const auto& [text, piece] : {std::pair{"lane,", "\"\""}, std::pair{"", "\"\""},
                                    std::pair{"Lane", "\"Lane\""}, std::pair{"lane,,tag", "\"\""},
                                    std::pair{"lanes", "\"lanes\""}}) {
    SCOPED_TRACE(text);
    auto by = parse_by(text);
    ASSERT_FALSE(by);
    EXPECT_EQ(by.error().chain(), std::string("--by takes lane, tag and/or scope (got ") + piece + ")");
  }
}

// Builds rows in the form share_rows returns, with tag and scope absent where the column would be
// NULL.
ShareRow row(std::string lane, std::string turn, std::optional<std::string> tag,
             std::optional<std::string> scope, bool gone = false) {
  return ShareRow{std::move(lane), std::move(turn), std::move(tag), std::move(scope), gone};
}

// Six rows over four turns, mixing a lower-case tag, a blank scope, missing tags and a gone note,
// are grouped in three ways.
TEST(ShareAggregate, GroupsCountsAndOrder) {
  using D = ShareDimension;
  const std::vector<ShareRow> rows = {
      row("hook_memory", "t1", "DONE", "capture:ide:cursor"),
      row("hook_memory", "t1", "done", "capture:ide:vscode"),  // lower case counts nowhere
      row("hook_memory", "t2", "ISSUE", " "),
      row("memory", "t3", std::nullopt, "web"),
      row("memory", "t3", std::nullopt, std::nullopt, /*gone=*/true),
      row("memory", "t4", "PLANNED", "a:b:c"),
  };
  UseShareReport by_lane = aggregate_share(rows, "s", "u", {D::lane});
  // t1 and t3 each appear in two rows but count once.
  EXPECT_EQ(by_lane.turns, 4);
  // The lines expected next hold, in order, handed_over, done_planned, status_plus, turns and
  // note_gone. For hook_memory, DONE counts in both status totals and ISSUE only in the second,
  // which gives 3, 1, 2 with two turns.
  EXPECT_EQ(by_lane.handed_over, 6);
  // Equal counts go by key: hook_memory before memory.
  EXPECT_EQ(by_lane.rows,
            (std::vector<UseShareLine>{{{{"lane", "hook_memory"}}, 3, 1, 2, 2, 0},
                                       {{{"lane", "memory"}}, 3, 1, 1, 2, 1}}));

  UseShareReport by_scope = aggregate_share(rows, "s", "u", {D::scope});
  std::vector<std::pair<std::string, std::int64_t>> scopes;
  for (const auto& l : by_scope.rows) scopes.emplace_back(l.key.at("scope"), l.handed_over);
  // The two capture:ide scopes merge and lead with 2. The blank scope becomes (none), a:b:c
  // shortens to a:b, and the four single lines follow in byte order, where "(" comes before
  // letters.
  EXPECT_EQ(scopes, (std::vector<std::pair<std::string, std::int64_t>>{
                        {"capture:ide", 2}, {"(gone)", 1}, {"(none)", 1}, {"a:b", 1}, {"web", 1}}));

  UseShareReport by_tag_lane = aggregate_share(rows, "s", "u", {D::tag, D::lane});
  // No two rows share both tag and lane: "DONE" and "done" stay apart, and so do (untagged) and
  // (gone).
  ASSERT_EQ(by_tag_lane.rows.size(), 6u);
  // Keys are held by name: lane before tag whatever the order given.
  EXPECT_EQ(by_tag_lane.rows[0].key,
            (std::map<std::string, std::string>{{"lane", "hook_memory"}, {"tag", "DONE"}}));
  std::ostringstream text;
  print_use_share(by_tag_lane, text);
  // The space at the end of the searched text makes sure the key ends there and is not the start
  // of a longer one.
  EXPECT_NE(text.str().find("  hook_memory · DONE "), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("  memory · (untagged) "), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("  memory · (gone) "), std::string::npos) << text.str();
}

// The memory lane has DONE, FACT and METRIC, so one of three is 33% and two of three is 66%, both
// rounded down. It comes first for its higher count, although hook_memory sorts earlier by name.
TEST(ShareText, LinesPercentagesAndTheLaneNote) {
  using D = ShareDimension;
  const std::vector<ShareRow> rows = {
      row("memory", "t1", "DONE", "s"),
      row("memory", "t2", "FACT", "s"),
      row("memory", "t2", "METRIC", "s", false),
      row("hook_memory", "t9", std::nullopt, std::nullopt, true),
  };
  std::ostringstream out;
  // Four notes but three turns, because t2 received two of them.
  print_use_share(aggregate_share(rows, "2026-06-03 08:30:00", "2026-06-10 08:30:01", {D::lane}), out);
  EXPECT_EQ(out.str(),
            "Notes handed over to an AI, 2026-06-03 08:30:00 → 2026-06-10 08:30:01 UTC — 3 turn(s), "
            "4 note(s)\n\n"
            "  memory                                        3 handed over   DONE+PLANNED     1 (33%)"
            "   +ISSUE/METRIC/RESEARCH     2 (66%)   2 turn(s)\n"
            "  hook_memory                                   1 handed over   DONE+PLANNED     0 ( 0%)"
            "   +ISSUE/METRIC/RESEARCH     0 ( 0%)   1 turn(s)   (1 note(s) gone)\n"
            "\n  not measured: the browser extension's inject lane (it does not report which notes "
            "it inserted yet)\n");

  std::ostringstream by_tag;
  print_use_share(aggregate_share(rows, "a", "b", {D::tag}), by_tag);
  // The sentence about the unmeasured lane belongs to reports grouped by lane, so grouping by tag
  // must leave it out.
  EXPECT_EQ(by_tag.str().find("not measured"), std::string::npos);

  std::ostringstream empty;
  // Lane is chosen here, yet the full comparison shows that an empty report ends without the
  // sentence about the unmeasured lane.
  print_use_share(aggregate_share({}, "a", "b", {D::lane}), empty);
  EXPECT_EQ(empty.str(),
            "Notes handed over to an AI, a → b UTC — 0 turn(s), 0 note(s)\n\n"
            "  nothing in the ledger for this window — which is not the same as nothing handed "
            "over;\n"
            "  the ledger fills from inject receipts on the daemon's pass (`use_ledger::run_pass`).\n");
}

TEST(ShareText, AKeyPadsByCharactersNotBytes) {
  std::ostringstream out;
  print_use_share(aggregate_share({row("ünïcödé", "t", "DONE", "s")}, "a", "b", {ShareDimension::lane}),
                  out);
  // The key has 7 characters in 11 bytes, so 33 spaces fill the 40 columns; padding by bytes would
  // add only 29. The next six spaces are one separator and the five that right-align the count.
  EXPECT_NE(out.str().find("  ünïcödé" + std::string(33, ' ') + "      1 handed over"),
            std::string::npos)
      << out.str();
}

// "by" repeats the order asked for, tag then lane, while "key" lists lane first because it is held
// by name. The text is compared whole, including the indent and the final line end.
TEST(ShareJson, FieldOrderAndTheByListAsGiven) {
  using D = ShareDimension;
  const UseShareReport report =
      aggregate_share({row("memory", "t1", "DONE", "s")}, "a", "b", {D::tag, D::lane});
  EXPECT_EQ(use_share_json_text(report),
            "{\n  \"since\": \"a\",\n  \"until\": \"b\",\n  \"by\": [\n    \"tag\",\n    \"lane\"\n  ],\n"
            "  \"turns\": 1,\n  \"handed_over\": 1,\n  \"rows\": [\n    {\n      \"key\": {\n"
            "        \"lane\": \"memory\",\n        \"tag\": \"DONE\"\n      },\n"
            "      \"handed_over\": 1,\n      \"done_planned\": 1,\n      \"status_plus\": 1,\n"
            "      \"turns\": 1,\n      \"note_gone\": 0\n    }\n  ]\n}\n");
}

class ShareRows : public orv::testing::MemoryDbTest {};

TEST_F(ShareRows, TheWindowIsHalfOpenAndGoneNotesAreFlagged) {
  // The ledger table has to be there before the inserts below.
  ASSERT_TRUE(ensure_tables(*db_));
  exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, "
             "chunk_tag, scope) VALUES ('kept', 'MEMORY.md', 1, 1, 'x', 'h', 'm', 'DONE', 'a:b:c')");
  // t0 lies one second before the window, and t1's kept row sits exactly on its start and counts.
  // The row for 'lost' has no matching note, t2 sits exactly on the excluded end, and t3 is inside
  // but not marked as injected. Two rows remain.
  exec(*db_, "INSERT INTO memory_chunk_use (chunk_id, turn_id, host, lane, at, injected) VALUES "
             "('kept', 't0', 'hook', 'memory', '2026-06-01 00:00:00', 1), "
             "('kept', 't1', 'hook', 'memory', '2026-06-01 00:00:01', 1), "
             "('lost', 't1', 'hook', 'memory', '2026-06-05 00:00:00', 1), "
             "('kept', 't2', 'hook', 'memory', '2026-06-10 00:00:00', 1), "
             "('kept', 't3', 'hook', 'memory', '2026-06-02 00:00:00', 0)");
  auto rows = share_rows(*db_, "2026-06-01 00:00:01", "2026-06-10 00:00:00");
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].turn_id, "t1");
  EXPECT_EQ((*rows)[0].tag, "DONE");
  // The scope comes back in full, because share_rows does not shorten it; aggregate_share does
  // that later.
  EXPECT_EQ((*rows)[0].scope, "a:b:c");
  EXPECT_FALSE((*rows)[0].gone);
  EXPECT_TRUE((*rows)[1].gone);
  // With no note to join, the tag reads as NULL and arrives without a value, and the row is still
  // returned.
  EXPECT_EQ((*rows)[1].tag, std::nullopt);
}

}  // namespace
}  // namespace orv::use_ledger

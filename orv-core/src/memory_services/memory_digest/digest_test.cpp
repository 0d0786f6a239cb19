#include "memory_digest/digest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/sync.h"
#include "support/no_vector_embedder.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/time_text.h"
#include "util/atomic_write.h"
#include "util/text.h"

namespace orv::memory_digest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::testing::anthropic_text;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::status_reply;
using orv::testing::texts;
using std::chrono::February;
using std::chrono::January;
using std::chrono::March;

// The conversion does not check the day against the month: 30 February 2026 would quietly become 2
// March, so pass real dates.
Day day(int y, std::chrono::month m, unsigned d) { return Day(std::chrono::year(y) / m / d); }
// An unknown name is recorded as a failure, but the test goes on, because gtest's ASSERT macros
// cannot be used in a function that returns a value. The local-zone fallback only avoids
// dereferencing an empty result.
user_time::UserZone zone(const char* name) {
  auto z = user_time::UserZone::named(name);
  EXPECT_TRUE(z) << name;
  return z ? *z : user_time::UserZone::system_local();
}
// Binary mode keeps line endings exactly as written, which the whole-file comparisons rely on. A
// file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}


// The values are spliced straight into the SQL text, so none may hold a single quote. The tag
// "NULL" stores a real SQL null instead of a string. `extra_cols` and `extra_vals` each start with
// a comma and must name and fill the same columns in the same order, with string values already
// quoted.
void add_note(db::Database& db, const std::string& id, const std::string& tag,
              const std::string& text, const std::string& created_at,
              const std::string& extra_cols = "", const std::string& extra_vals = "") {
  exec(db,
       "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, chunk_tag, "
       "created_at" +
           extra_cols + ") VALUES ('" + id + "', 'memory/n.md', 1, 1, '" + text + "', 'h', 'm', " +
           (tag == "NULL" ? "NULL" : "'" + tag + "'") + ", '" + created_at + "'" + extra_vals +
           ")");
}

TEST(DigestWeek, ChoosesTheWeekItsLabelAndFile) {
  struct Case {
    const char* name;
    std::optional<Day> date;
    Day today;
    Day monday;
  };
  const Day wed = day(2026, February, 11);
  // Without a date, the week holding `today` does not count, even on its last day: on Sunday 8
  // February the week from 2 February is not over, so the answer starts on 26 January. With a
  // date, the week holding that date is taken, whether or not it is the last full one.
  const std::vector<Case> cases = {
      {"Wednesday without a date: the week before", std::nullopt, wed, day(2026, February, 2)},
      {"Monday without a date: the week before", std::nullopt, day(2026, February, 9),
       day(2026, February, 2)},
      {"Sunday without a date: the week before its own", std::nullopt, day(2026, February, 8),
       day(2026, January, 26)},
      {"a Sunday date: the week ending on it", day(2026, February, 8), wed, day(2026, February, 2)},
      {"a Monday date: the week starting on it", day(2026, February, 2), wed,
       day(2026, February, 2)},
  };
  for (const auto& c : cases) {
    const Week w = choose_week(c.date, c.today);
    EXPECT_EQ(w.monday, c.monday) << c.name;
    EXPECT_EQ(w.sunday, c.monday + std::chrono::days(6)) << c.name;
  }

  EXPECT_EQ(iso_week_label(day(2026, February, 2)), "2026-W06");
  // An ISO week belongs to the year that holds its Thursday. Monday 30 December 2024 has its
  // Thursday on 2 January 2025, hence 2025-W01, while 28 December 2020 has it on 31 December 2020
  // and stays in 2020 as week 53.
  EXPECT_EQ(iso_week_label(day(2024, std::chrono::December, 30)), "2025-W01");
  EXPECT_EQ(iso_week_label(day(2020, std::chrono::December, 28)), "2020-W53");
  EXPECT_EQ(iso_week_label(day(2027, January, 4)), "2027-W01");
  EXPECT_EQ(week_phrase(day(2026, February, 2)), "week of 2 Feb");
  EXPECT_EQ(week_phrase(day(2025, std::chrono::December, 29)), "week of 29 Dec");
  // The file name takes the week's Sunday, whereas the label and the phrase take its Monday;
  // swapping the two would name a different day.
  EXPECT_EQ(digest_relative_path(day(2026, February, 8)), "memory/digests/2026-02-08-week.md");
}

TEST(DigestWindow, LocalMidnightsOnThePersonsClock) {
  using user_time::LocalDateTime;
  // Carries the day count over as a wall-clock time with no zone applied; the function under test
  // does the conversion.
  auto midnight = [](Day d) { return LocalDateTime(d.time_since_epoch()); };
  const auto berlin = zone("Europe/Berlin");
  // Berlin is one hour ahead of UTC in February, so Monday's midnight falls at 23:00 UTC on the
  // Sunday before.
  EXPECT_EQ(user_time::stored_text(*to_utc_on_user_clock(midnight(day(2026, February, 2)), berlin)),
            "2026-02-01 23:00:00");
  // Tehran's clock went from 00:00 straight to 01:00 on Monday 22 March 2021.
  EXPECT_FALSE(to_utc_on_user_clock(midnight(day(2021, March, 22)), zone("Asia/Tehran")));
  // São Paulo showed 23:00 to 24:00 twice on 16 February 2019: the earlier instant.
  const auto twice = to_utc_on_user_clock(midnight(day(2019, February, 16)) + 23h + 30min,
                                          zone("America/Sao_Paulo"));
  ASSERT_TRUE(twice);
  // 23:30 comes first on summer time (UTC-2), which is 01:30 UTC, and an hour later on standard
  // time (UTC-3), which is 02:30 UTC. Expecting 01:30 pins the earlier pass.
  EXPECT_EQ(user_time::stored_text(*twice), "2019-02-17 01:30:00");
}

TEST(DigestCompactText, WordsJoinedAndCutAt240Characters) {
  const std::string a240(240, 'a');
  // Each of these characters takes two bytes in UTF-8, so the string is 480 bytes but 240
  // characters; a limit counted in bytes would cut it in half.
  std::string e240;
  for (int i = 0; i < 240; ++i) e240 += "\u00e9";
  struct Case {
    const char* name;
    std::string in, out;
  };
  // In the last case the raw text is 120 + 8 + 119 = 247 characters, but the white space run
  // shrinks to one space and leaves exactly 240. Measuring before joining would wrongly add the
  // ellipsis.
  const std::vector<Case> cases = {
      {"white space runs, line breaks and no-break spaces", "  one\n\ttwo\u00a0\u00a0three  \r\n",
       "one two three"},
      {"exactly 240 characters stay unmarked", a240, a240},
      {"300 characters keep 240 and an ellipsis", std::string(300, 'b'),
       std::string(240, 'b') + "\u2026"},
      {"characters, not bytes", e240, e240},
      {"241 two-byte characters are cut by characters", e240 + "\u00e9", e240 + "\u2026"},
      {"the length counts after joining",
       std::string(120, 'c') + "     \n  " + std::string(119, 'd'),
       std::string(120, 'c') + " " + std::string(119, 'd')},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_text(c.in), c.out) << c.name;
}

TEST(DigestPrompt, NumbersNotesThenWorkLogs) {
  const Week week{day(2026, February, 2), day(2026, February, 8)};
  const std::vector<DigestNote> notes = {{"a1b2", "fact", "Moved the  boiler\nservice", "web"},
                                         {"c3", "pref", "Tea", "web"}};
  // The row id 17 differs from the position on purpose: the model sees W1, and only the source ref
  // "worklog:17" carries the id back.
  const std::vector<DigestWorkLog> logs = {{17, "feature", "Shipped search"}};
  const DigestPrompt p = build_prompt(week, notes, logs);
  EXPECT_EQ(p.text,
            "Week of 2026-02-02 to 2026-02-08.\n\nNotes:\n[1] (fact) Moved the boiler service\n[2] "
            "(pref) Tea\n"
            "\nWork log:\n[W1] (feature) Shipped search\n\nWrite the weekly summary lines:");
  EXPECT_EQ(p.sources,
            (std::vector<DigestSource>{{"1", "a1b2"}, {"2", "c3"}, {"W1", "worklog:17"}}));

  // The two headings behave differently when empty: "Notes:" stays even with no notes, while "Work
  // log:" disappears when there are no entries.
  const DigestPrompt only_logs = build_prompt(week, {}, logs);
  EXPECT_EQ(
      only_logs.text,
      "Week of 2026-02-02 to 2026-02-08.\n\nNotes:\n\nWork log:\n[W1] (feature) Shipped search\n\n"
      "Write the weekly summary lines:");
  EXPECT_EQ(build_prompt(week, notes, {}).text.find("Work log:"), std::string::npos);
}

TEST(DigestPrompt, SixteenThousandByteBudget) {
  const Week week{day(2026, February, 2), day(2026, February, 8)};
  // The opening text counts towards the budget too; it is 42 bytes long.
  const std::size_t head = std::string("Week of 2026-02-02 to 2026-02-08.\n\nNotes:\n").size();
  // Each "[n] (t) <200 x>\n" line; the last one is sized so the buffer ends
  // at exactly 16,000 bytes, and one byte more pushes it out.
  for (const std::size_t spare : {0u, 1u}) {
    std::vector<DigestNote> notes;
    std::size_t used = head;
    // Stops while there is still room for one more labelled note. Nine lines of 209 bytes and 66
    // of 210 bring `used` from 42 to 15,783 with 75 notes.
    for (int i = 1; used + 220 < 16000; ++i) {
      notes.push_back({"n" + std::to_string(i), "t", std::string(200, 'x'), "web"});
      used += ("[" + std::to_string(i) + "] (t) ").size() + 201;
    }
    const std::string label = "[" + std::to_string(notes.size() + 1) + "] (t) ";
    // Fills what is left after the label and the line break: 16,000 - 15,783 - 9 - 1 = 207
    // characters, or 208 with `spare` at 1. Both stay below the 240 at which compact_text cuts, so
    // the size worked out here is the size that reaches the prompt.
    const std::size_t last_text = 16000 - used - label.size() - 1 + spare;
    notes.push_back({"last", "t", std::string(last_text, 'y'), "web"});
    notes.push_back({"after", "t", "z", "web"});
    const std::vector<DigestWorkLog> logs = {{5, "general", "Anything"}};

    const DigestPrompt p = build_prompt(week, notes, logs);
    // This heading directly follows the last note line, so its position in the text is the number
    // of bytes the notes part took.
    const std::size_t work_log = p.text.find("\nWork log:\n");
    ASSERT_NE(work_log, std::string::npos) << spare;
    std::vector<std::string> labels;
    for (const auto& src : p.sources) labels.push_back(src.label);
    if (spare == 0) {
      // The notes fill the budget exactly; the work-log heading still comes,
      // its line no longer fits.
      EXPECT_EQ(work_log, 16000u);
      EXPECT_EQ(p.sources.size(), notes.size() - 1);
      EXPECT_EQ(p.sources.back().source_ref, "last");
      EXPECT_TRUE(p.text.ends_with("\nWork log:\n\nWrite the weekly summary lines:"));
    } else {
      // One byte over: that note and every later one (even the short one
      // that would fit) are left out; the work-log line fits.
      EXPECT_EQ(work_log, used);
      // The count matches the other branch for a different reason: here it is 75 notes plus W1,
      // there 76 notes and no work-log entry.
      EXPECT_EQ(p.sources.size(), notes.size() - 1);
      EXPECT_EQ(p.sources.back(), (DigestSource{"W1", "worklog:5"}));
      EXPECT_EQ(p.text.find("(t) z"), std::string::npos);
    }
  }
}

TEST(DigestReply, OnlyCitedLinesSurvive) {
  // Five notes and two work-log entries; the refs differ from the labels, so a case that returned
  // labels instead of refs would fail.
  std::vector<DigestSource> sources;
  for (int i = 1; i <= 5; ++i) sources.push_back({std::to_string(i), "n" + std::to_string(i)});
  sources.push_back({"W1", "worklog:7"});
  sources.push_back({"W2", "worklog:9"});
  struct Case {
    const char* name;
    std::string reply;
    std::vector<DigestLine> lines;
    std::uint64_t rejected;
  };
  // Only lines opening with a dash or star and a space are candidates. Other lines are passed over
  // without being counted, whereas a candidate that fails a rule adds to `rejected`. A candidate
  // needs a closing bracket, followed by at most a full stop, with at least one known label, and a
  // sentence of ten characters or more.
  const std::vector<Case> cases = {
      {"NONE", "NONE", {}, 0},
      {"none in any case, padded", "  None \n", {}, 0},
      {"empty", " \n ", {}, 0},
      {"a full stop after the bracket",
       "- Shipped the search rewrite [1, W2].",
       {{"Shipped the search rewrite", {"n1", "worklog:9"}}},
       0},
      {"a star bullet, CRLF and padding",
       "  * Decided to keep the old API [3]  \r\n",
       {{"Decided to keep the old API", {"n3"}}},
       0},
      {"numbered and unmarked lines are ignored",
       "1. Shipped the search rewrite [1]\nSummary:\n-no space [1]",
       {},
       0},
      {"lower-case w",
       "- Fixed the login loop bug [w2]",
       {{"Fixed the login loop bug", {"worklog:9"}}},
       0},
      {"a repeated label once",
       "- Fixed the login loop bug [2,2]",
       {{"Fixed the login loop bug", {"n2"}}},
       0},
      {"an unknown label cites nothing", "- Fixed the login loop bug [9]", {}, 1},
      {"known beside unknown",
       "- Fixed the login loop bug [9, 4]",
       {{"Fixed the login loop bug", {"n4"}}},
       0},
      {"words after the bracket", "- Fixed the login loop bug [1] mostly", {}, 1},
      {"no bracket", "- Fixed the login loop bug", {}, 1},
      {"nine characters", "- Too short [1]", {}, 1},
      {"ten characters", "- Ten chars! [1]", {{"Ten chars!", {"n1"}}}, 0},
      {"ten characters, not bytes",
       "- \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 [1]",
       {},
       1},
      {"trailing commas and semicolons",
       "- Planned the next release;, [5]",
       {{"Planned the next release", {"n5"}}},
       0},
  };
  for (const auto& c : cases) {
    const ReplyLines r = read_reply(c.reply, sources);
    EXPECT_EQ(r.lines, c.lines) << c.name;
    EXPECT_EQ(r.rejected, c.rejected) << c.name;
  }

  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "- Summary sentence number " + std::to_string(i) + " [1]\n";
  const ReplyLines r = read_reply(ten, sources);
  // All ten lines are well formed, but only the first eight are kept; the two past the limit count
  // as rejected.
  ASSERT_EQ(r.lines.size(), 8u);
  EXPECT_EQ(r.lines.back().sentence, "Summary sentence number 8");
  EXPECT_EQ(r.rejected, 2u);
}

TEST(DigestRefText, OnlySafeIdsWithinTwoHundredBytes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ref_text(V{"a1b2", "worklog:17"}), "digest:a1b2@worklog:17");
  EXPECT_EQ(ref_text(V{"x@y"}), std::nullopt);
  // Unusable refs are skipped one by one, so a single good ref among them is enough for a result.
  // "@" has to be refused because it is the separator between refs.
  EXPECT_EQ(ref_text(V{"has space", "a//b", "x@y", "ok-1.2/3_z"}), "digest:ok-1.2/3_z");
  EXPECT_EQ(ref_text(V{"\u00e9t\u00e9"}), std::nullopt);

  // "digest:" (7) + a 92-byte id + "@" + a 100-byte id is exactly 200.
  const std::string a(92, 'a'), b(100, 'b');
  // Adding "@c" would make 202 bytes, so "c" is left out.
  EXPECT_EQ(ref_text(V{a, b, "c"}), "digest:" + a + "@" + b);
  // One byte more on the second id makes 201, and the ref is dropped whole instead of being cut,
  // since a shortened id would point at nothing.
  EXPECT_EQ(ref_text(V{a, b + "b"}), "digest:" + a);
}

class DigestNotes : public orv::testing::MemoryDbTest {};

TEST_F(DigestNotes, TheWeeksTaggedLiveNotesWithExclusionsCounted) {
  add_note(*db_, "at-start", "fact", "kept at the start", "2026-02-02 00:00:00");
  // The tag exclusions are case-sensitive: "pref" is kept, although "PREF" below is left out.
  add_note(*db_, "pref-lower", "pref", "lower-case pref is kept", "2026-02-03 10:00:00");
  // When `valid_at` is set it decides the week in place of `created_at`. This note was created on
  // 20 February yet counts on the 4th, and the next one was created inside the window yet is out
  // because it became true in January.
  add_note(*db_, "valid-in", "fact", "became true in the week", "2026-02-20 10:00:00", ", valid_at",
           ", '2026-02-04 09:00:00'");
  add_note(*db_, "valid-before", "fact", "became true before", "2026-02-04 10:00:00", ", valid_at",
           ", '2026-01-20 09:00:00'");
  add_note(*db_, "scoped", "fact", "a scoped note", "2026-02-05 10:00:00", ", scope",
           ", 'import:chat'");
  for (const char* tag : {"PREF", "DIGEST", "IDENTITY"})
    add_note(*db_, std::string("tag-") + tag, tag, "excluded by its tag", "2026-02-05 11:00:00");
  add_note(*db_, "leaky", "fact", "holds the SECRET word", "2026-02-05 12:00:00");
  add_note(*db_, "untagged", "NULL", "no tag", "2026-02-05 13:00:00");
  add_note(*db_, "archived", "fact", "archived", "2026-02-05 13:00:00", ", archived", ", 1");
  add_note(*db_, "hidden", "fact", "hidden", "2026-02-05 13:00:00", ", invalid_at",
           ", '2026-02-06 00:00:00'");
  add_note(*db_, "at-end", "fact", "the window is half open", "2026-02-09 00:00:00");

  std::vector<std::pair<std::string, std::string>> judged;
  // Records every call, so the test can also tell which notes reached the filter.
  const NoteFilter filter = [&](std::string_view text, std::string_view scope) {
    judged.emplace_back(std::string(text), std::string(scope));
    return text.find("SECRET") != std::string_view::npos;
  };
  const auto [notes, excluded] =
      week_notes(*db_, "2026-02-02 00:00:00", "2026-02-09 00:00:00", filter);
  std::vector<std::string> ids;
  for (const auto& n : notes) ids.push_back(n.id);
  // The order follows the date that placed each note: "valid-in" stands at 4 February, before
  // "scoped" on the 5th. Sorting by creation time would put it last.
  EXPECT_EQ(ids, (std::vector<std::string>{"at-start", "pref-lower", "valid-in", "scoped"}));
  // Three notes go by tag and one by the filter. Untagged, archived, invalidated and out-of-window
  // notes are simply not read, so they do not add to the count.
  EXPECT_EQ(excluded, 4u);
  EXPECT_EQ(notes[0], (DigestNote{"at-start", "fact", "kept at the start", "web"}));
  EXPECT_EQ(notes[3].scope, "import:chat");
  // The four kept notes and the one denied for its text make five calls; the three notes excluded
  // by tag are not among them.
  EXPECT_EQ(judged.size(), 5u) << "the tag rule comes before the filter";
}

TEST_F(DigestNotes, ReadsTheOldest300) {
  // Makes 301 notes one second apart, one more than the limit, so n301 is the newest and the one
  // left behind.
  exec(*db_,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 301) "
       "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, chunk_tag, "
       "created_at) "
       "SELECT 'n' || i, 'memory/n.md', i, i, 'note ' || i, 'h', 'm', 'fact', "
       "datetime('2026-02-03 00:00:00', '+' || i || ' seconds') FROM n");
  // An empty std::function throws when called, so this also checks that a missing filter means
  // nothing is denied. The note beyond the limit is not reported as excluded.
  const auto [notes, excluded] = week_notes(*db_, "2026-02-02 00:00:00", "2026-02-09 00:00:00", {});
  ASSERT_EQ(notes.size(), 300u);
  EXPECT_EQ(notes.front().id, "n1");
  EXPECT_EQ(notes.back().id, "n300");
  EXPECT_EQ(excluded, 0u);
}

TEST_F(DigestNotes, AFailingQueryReadsAsNoNotes) {
  add_note(*db_, "n1", "fact", "one", "2026-02-03 00:00:00");
  // Renaming a column the query needs makes it fail while a matching row exists, so the empty
  // result can only come from the failure.
  exec(*db_, "ALTER TABLE memory_chunks RENAME COLUMN chunk_tag TO tag_gone");
  const auto [notes, excluded] = week_notes(*db_, "2026-02-02 00:00:00", "2026-02-09 00:00:00", {});
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(excluded, 0u);
}

class DigestWorkLogs : public ::testing::Test {
 protected:
  orv::testing::TempDir dir_;
};

TEST_F(DigestWorkLogs, ReadOnlyFromTheCoreFileAndItsLiveLog) {
  // The writer stays open, so its rows are still in the write-ahead log.
  auto writer = db::Database::new_(util::path_text(dir_.path() / "orv-core.db"));
  ASSERT_TRUE(writer) << writer.error().chain();
  // Row 17 sits exactly on the start of the window and counts; row 22 sits exactly on its end and
  // does not. Row 18 has a category that is not read, and row 19 a message of nothing but spaces.
  exec(**writer,
       "INSERT INTO work_logs (id, timestamp, category, message) VALUES "
       "(20, '2026-02-03 10:00:00', 'bugfix', 'Fixed the sync'), "
       "(17, '2026-02-02 00:00:00', 'feature', 'Shipped search'), "
       "(18, '2026-02-04 10:00:00', 'meeting', 'Not a kind we read'), "
       "(19, '2026-02-04 11:00:00', 'general', '   '), "
       "(21, '2026-02-05 10:00:00', 'general', 'Cleaned the desk'), "
       "(22, '2026-02-09 00:00:00', 'feature', 'Next week')");
  // Guards the premise of the test: with an empty write-ahead log, the reads below would not show
  // that live rows are seen.
  ASSERT_GT(fs::file_size(dir_.path() / "orv-core.db-wal"), 0u);
  auto core = open_work_log(dir_.path());
  ASSERT_NE(core, nullptr);
  const auto logs = week_work_logs(*core, "2026-02-02 00:00:00", "2026-02-09 00:00:00");
  EXPECT_EQ(logs, (std::vector<DigestWorkLog>{{17, "feature", "Shipped search"},
                                              {20, "bugfix", "Fixed the sync"},
                                              {21, "general", "Cleaned the desk"}}));
  auto written =
      core->with([](sqlite::Connection& c) { return c.execute("DELETE FROM work_logs"); });
  EXPECT_FALSE(written) << "opened read-only";

  EXPECT_EQ(open_work_log(dir_.path() / "missing"), nullptr);
}

// A project whose memory root, workspace and home are its own folder, with
// the LLM on the loopback stand-in and the clock on Wednesday 11 February
// 2026, 12:00 UTC.
class DigestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    // Keeps a value from the surrounding environment from influencing which notes the runs leave
    // out.
    env_.set("ORV_INJECT_CONFIG", nullptr);
    auto memory = db::Database::new_memory(util::path_text(dir_.path() / "memory.db"));
    ASSERT_TRUE(memory) << memory.error().chain();
    memory_ = *memory;
    {
      // The inner block lets go of the writing handle before the same file is opened read-only
      // below.
      auto core = db::Database::new_(util::path_text(dir_.path() / "orv-core.db"));
      ASSERT_TRUE(core) << core.error().chain();
      exec(**core,
           "INSERT INTO work_logs (id, timestamp, category, message) VALUES "
           "(17, '2026-02-04 09:00:00', 'feature', 'Shipped the new search ranking')");
    }
    core_ = open_work_log(dir_.path());
    ASSERT_NE(core_, nullptr);
    // Wednesday 11 February makes 2 to 8 February the last full week. The path in file() and the
    // dates of the rows depend on this, so they have to change together.
    seams_.now = [] {
      return user_time::as_utc(
          *user_time::read_pattern("2026-02-11 12:00:00", "%Y-%m-%d %H:%M:%S"));
    };
    seams_.zone = zone("UTC");
    // The seam holds a plain pointer; the embedder is a member of the fixture, so it outlives
    // every run of a test.
    seams_.embedder = &embedder_;
  }

  // Passes no date, so the week comes from the fixed clock. `core_` may be null, which run() takes
  // as having no work log.
  Result<DigestOutcome> digest(bool dry_run = false, bool force = false) {
    return run(dir_.path(), std::nullopt, dry_run, force, core_.get(), seams_);
  }
  fs::path file() const { return dir_.path() / "memory/digests/2026-02-08-week.md"; }

  // Members are destroyed in reverse order, so the database handles are let go before the
  // temporary folder object, and `env_` goes last of all.
  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  orv::testing::TempDir dir_;
  db::DatabasePtr memory_;
  db::DatabasePtr core_;
  memory::sync::Embedder embedder_ = orv::testing::no_vector_embedder(400);
  DigestSeams seams_;
};

TEST_F(DigestRun, WritesTheWeekCitedAndIndexed) {
  add_note(*memory_, "a1b2", "fact", "Ranking now weighs recency", "2026-02-03 08:00:00");
  add_note(*memory_, "p1", "PREF", "Likes short answers", "2026-02-03 09:00:00");
  // The greeting has no bullet and is ignored, the second line is accepted, and "Vague" is under
  // ten characters. That gives the one written and one dropped line checked below.
  standin_.queue(
      anthropic_text("Here you go:\n- Shipped the new search ranking [1, W1].\n- Vague [1]\n"));

  const auto outcome = digest();
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(outcome->week, "2026-W06");
  EXPECT_EQ(outcome->from, "2026-02-02 00:00:00");
  EXPECT_EQ(outcome->to, "2026-02-09 00:00:00");
  EXPECT_EQ(outcome->path, "memory/digests/2026-02-08-week.md");
  EXPECT_EQ(outcome->skipped, std::nullopt);
  EXPECT_EQ(outcome->notes_considered, 1u);
  EXPECT_EQ(outcome->notes_excluded, 1u);
  EXPECT_EQ(outcome->work_logs, 1u);
  EXPECT_EQ(outcome->lines_written, 1u);
  EXPECT_EQ(outcome->lines_dropped_unsourced, 1u);

  EXPECT_EQ(read_file(file()),
            "# Weekly summary \u2014 week of 2 Feb 2026 (2026-W06)\n\n"
            "_Written by `orv-core mem digest` from that week's notes and work logs. Every line "
            "cites its sources; "
            "the original notes are unchanged._\n\n"
            "- scope:digest ref:digest:a1b2@worklog:17 | [DIGEST] week of 2 Feb: Shipped the new "
            "search ranking\n");
  // Checks only that something was indexed under the path; the number of chunks is the indexer's
  // business.
  EXPECT_NE(
      one(*memory_,
          "SELECT COUNT(*) FROM memory_chunks WHERE path = 'memory/digests/2026-02-08-week.md'"),
      "0");

  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["messages"][0]["content"],
            "Week of 2026-02-02 to 2026-02-08.\n\nNotes:\n[1] (fact) Ranking now weighs "
            "recency\n\nWork log:\n"
            "[W1] (feature) Shipped the new search ranking\n\nWrite the weekly summary lines:");
  // Searches the whole request body, so the check does not depend on which field carries the
  // system text.
  EXPECT_NE(body.dump().find("If nothing is worth summarizing, output exactly: NONE"),
            std::string::npos);

  // The week is done: a second run stops at once, a dry run only counts.
  const auto again = digest();
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(
      again->skipped,
      "memory/digests/2026-02-08-week.md already exists \u2014 use --force to rewrite that week");
  EXPECT_EQ(again->path, std::nullopt);
  // The PREF note is still in the database; zero shows that the run stopped before reading any
  // notes.
  EXPECT_EQ(again->notes_excluded, 0u);
  const auto dry = digest(/*dry_run=*/true);
  ASSERT_TRUE(dry) << dry.error().chain();
  // A dry run goes past the existing file. The two sources are the one eligible note and the one
  // work-log entry.
  EXPECT_EQ(dry->skipped, "dry run \u2014 no model call (2 sources would be sent)");
  EXPECT_TRUE(dry->dry_run);
  EXPECT_EQ(dry->notes_considered, 1u);
  // Still one request in total, so neither the skipped run nor the dry run called the model.
  EXPECT_EQ(standin_.requests().size(), 1u);

  // Forced with a reply of NONE: nothing written, the old file kept.
  const std::string before = read_file(file());
  standin_.queue(anthropic_text("none"));
  // Forcing gets past the existing file, but the file is replaced only once there are accepted
  // lines, so a reply of NONE cannot wipe an earlier digest.
  const auto none = digest(false, /*force=*/true);
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_EQ(none->skipped, "no line cited a source \u2014 nothing written");
  EXPECT_EQ(none->lines_dropped_unsourced, 0u);
  EXPECT_EQ(none->work_logs, 1u);
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(DigestRun, EndingsThatWriteNothing) {
  // Only excluded notes and no work log: nothing eligible.
  add_note(*memory_, "d1", "DIGEST", "an earlier digest line", "2026-02-03 08:00:00");
  // Without the work log, the DIGEST note is the only row in the week, and its tag rules it out.
  core_ = nullptr;
  const auto empty = digest();
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_EQ(empty->skipped, "nothing eligible this week");
  EXPECT_EQ(empty->notes_excluded, 1u);

  // A note id holding "@" is never a ref.
  add_note(*memory_, "x@y", "fact", "Ranking now weighs recency", "2026-02-03 09:00:00");
  standin_.queue(anthropic_text("- Ranking now weighs recency [1]\n- Short [1]"));
  const auto unusable = digest();
  ASSERT_TRUE(unusable) << unusable.error().chain();
  EXPECT_EQ(unusable->skipped, "no line had a usable source id \u2014 nothing written");
  // The first line cites a real source and passes the reply check, but its ref is refused
  // afterwards; "Short" fails the length rule. Both end up in the same count.
  EXPECT_EQ(unusable->lines_dropped_unsourced, 2u);
  EXPECT_EQ(unusable->lines_written, 0u);
  EXPECT_FALSE(fs::exists(file()));

  // Rate-limited: no error, not retried.
  const std::string limit = "429 rate limit " + std::string(400, 'x');
  standin_.queue(status_reply(429, limit));
  const auto limited = digest();
  ASSERT_TRUE(limited) << limited.error().chain();
  ASSERT_TRUE(limited->skipped);
  const std::string prefix = "provider rate-limited \u2014 week skipped, not retried: ";
  EXPECT_TRUE(limited->skipped->starts_with(prefix)) << *limited->skipped;
  EXPECT_EQ(util::utf8_length(limited->skipped->substr(prefix.size())), 160u) << *limited->skipped;
  EXPECT_EQ(limited->notes_considered, 1u);
  // One request came from the unusable reply and one from this run; the empty week sent none. A
  // retry would make it three.
  EXPECT_EQ(standin_.requests().size(), 2u);
  EXPECT_FALSE(fs::exists(file()));

  // Any other failure is the run's error.
  standin_.queue(status_reply(400, "{\"error\":{\"message\":\"bad request\"}}"));
  EXPECT_FALSE(digest());
}

TEST_F(DigestRun, AFailedWriteLeavesTheWeekOpen) {
  add_note(*memory_, "a1b2", "fact", "Ranking now weighs recency", "2026-02-03 08:00:00");
  standin_.queue(anthropic_text("- Ranking now weighs recency [1]"));
  // Makes the failure strike at the rename, the step that would put the finished file in place.
  util::fail_renames_for_testing(EIO);
  const auto failed = digest();
  // Reset before the assertions, because a failing ASSERT returns at once and would leave renames
  // broken for the tests that follow.
  util::fail_renames_for_testing(0);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::is_empty(file().parent_path())) << "no temporary file left";

  standin_.queue(anthropic_text("- Ranking now weighs recency [1]"));
  // Runs without force: as the failed attempt left no digest file, the week still counts as open.
  const auto retried = digest();
  ASSERT_TRUE(retried) << retried.error().chain();
  EXPECT_EQ(retried->lines_written, 1u);
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(DigestRun, WindowFollowsOrvTz) {
  // The zone comes from ORV_TZ here, not from a seam.
  env_.set("ORV_TZ", "Europe/Berlin");
  seams_.zone.reset();
  // 22:30 UTC is 23:30 on Sunday in Berlin, the last hour of the week; 23:30 UTC is already 00:30
  // on Monday and belongs to the next one. A window cut at UTC midnights would take both notes.
  add_note(*memory_, "late", "fact", "Sunday evening in Berlin", "2026-02-08 22:30:00");
  add_note(*memory_, "early", "fact", "Monday morning in Berlin", "2026-02-08 23:30:00");
  const auto dry = run(dir_.path(), day(2026, February, 4), true, false, nullptr, seams_);
  ASSERT_TRUE(dry) << dry.error().chain();
  EXPECT_EQ(dry->from, "2026-02-01 23:00:00");
  EXPECT_EQ(dry->to, "2026-02-08 23:00:00");
  EXPECT_EQ(dry->notes_considered, 1u);

  // A week whose Monday midnight the clock skips cannot be placed.
  env_.set("ORV_TZ", "Asia/Tehran");
  seams_.zone = zone("Asia/Tehran");
  // 24 March 2021 is a Wednesday, so the window would start at midnight on Monday the 22nd, a time
  // Tehran's clock skipped. Even a dry run fails here, since the window is needed before any
  // source is read.
  const auto skipped = run(dir_.path(), day(2021, March, 24), true, false, nullptr, seams_);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message(), "could not place 2021-W12 on the person's clock");
}

}  // namespace
}  // namespace orv::memory_digest

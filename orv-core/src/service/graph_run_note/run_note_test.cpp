// Run notes: the summary, the duration-blind duplicate check, the heading,
// the size limit, the lock shared with the flush, and the day on the
// person's clock.
#include "graph_run_note/run_note.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "memory_flush/daily_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "user_time/user_time.h"
#include "util/advisory_lock.h"
#include "util/atomic_write.h"

namespace orv::graph_run_note {
namespace {

namespace fs = std::filesystem;
using Kind = RunNoteOutcome::Kind;

// Reads in binary mode, so line ends are compared byte for byte. A file that can't be opened reads
// as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Joins with single spaces and puts none at the end, which is the form summarize() itself
// produces, so the result can serve as input and as expected value.
std::string words(std::size_t count, std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += word;
  }
  return out;
}

std::string repeated(std::size_t count, std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The rows turn on the order of steps: lines are trimmed first, then checked for fences and noise,
// and lose their list markers last. An indented heading is therefore still a heading, "--- rule"
// is dropped as a rule, and a line of "-" or "***" alone passes the noise check but adds nothing.
TEST(RunNoteSummary, KeepsOnlyTheProse) {
  struct Case {
    const char* text;
    const char* summary;
  };
  const Case cases[] = {
      {"```json\n{\"a\": 1}\nstill code\n```\n# Heading\n{\"content\": 1}\n[1, 2]\n\"quoted\"\n---\n", ""},
      {"Found 3 items.\r\n\r\n```\nls -la\n```\nAll   done\there.", "Found 3 items. All done here."},
      {"- **Bold** start", "**Bold** start"},
      {"**Bold** start", "Bold** start"},
      {"\xE2\x80\xA2-*mixed markers", "mixed markers"},
      {"\xE2\x80\xA2 - * spaced markers", "- * spaced markers"},  // only the leading run goes
      {"ok\nresult \"content\": [x]\n{\"isError\": true}\nsaw \"isError\" here\nMCP error -32000: gone\nend",
       "ok end"},
      {"  ## not a heading when indented? it is: trimmed first\nkept", "kept"},
      {"----\n--- rule\nkept -- inside", "kept -- inside"},
      {"-\n***\nafter", "after"},
  };
  for (const Case& c : cases) EXPECT_EQ(summarize(c.text), c.summary) << c.text;
}

TEST(RunNoteSummary, LongSummariesAreCutAtAWord) {
  // 9-letter words: 39 of them with their spaces take 389 characters; a
  // 40th would need 399.
  const std::string cut = summarize(words(100, "abcdefghi"));
  EXPECT_EQ(cut, words(39, "abcdefghi") + "\xE2\x80\xA6");

  // The limit is in characters, and 400 is not over it, so the text comes back unchanged although
  // it has twice as many bytes.
  const std::string exactly_400 = repeated(400, "\xC3\xA9");  // 400 characters, 800 bytes
  EXPECT_EQ(summarize(exactly_400), exactly_400);
  // One character over the limit forces a cut, and the first word, at 399 characters, is itself
  // longer than the 398 allowed. No word is left, only the ellipsis.
  EXPECT_EQ(summarize(repeated(399, "x") + " y"), "\xE2\x80\xA6");  // 401 characters
  EXPECT_EQ(summarize(repeated(1000, "x")), "\xE2\x80\xA6");
  // A word of exactly 398 characters still fits.
  EXPECT_EQ(summarize(repeated(398, "x") + " tail"), repeated(398, "x") + "\xE2\x80\xA6");
}

// A duration needs its unit right after the digits and a word end after the unit: "10 s" has a
// space, "3sec" goes on with letters, and "4.s" has no digit after its point. Blanks around the
// whole line go as well.
TEST(RunNoteNormalize, DurationsBecomeOnePlaceholder) {
  struct Case {
    const char* line;
    const char* normalized;
  };
  const Case cases[] = {
      {"  took 3.2s in all  ", "took <dur> in all"},
      {"took 41s", "took <dur>"},
      {"12ms then 5\xC2\xB5s then 7us", "<dur> then <dur> then <dur>"},
      {"3sec and 10 s", "3sec and 10 s"},
      {"a 4.s b", "a 4.s b"},
      {"\xD9\xA3s", "<dur>"},       // an Arabic-Indic digit is a digit
      {"3s\xC3\xA9", "3s\xC3\xA9"},  // "é" is a word character: no boundary after "s"
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_line(c.line), c.normalized) << c.line;
}

// 18446744073709551615 is the largest unsigned 64-bit number. One more has to be refused and not
// wrap round to 0. Blanks are allowed around each number, but a sign isn't, and neither side may
// be empty.
TEST(RunNoteCounts, WholeSlashWholeOrNothing) {
  EXPECT_EQ(parse_counts("2/3"), (RunCounts{2, 3}));
  EXPECT_EQ(parse_counts(" 2 / 3 "), (RunCounts{2, 3}));
  EXPECT_EQ(parse_counts("0/18446744073709551615"), (RunCounts{0, 18446744073709551615ull}));
  for (const char* bad : {"2/x", "2", "/3", "2/", "2/3/4", "-1/3", "2/18446744073709551616", ""})
    EXPECT_EQ(parse_counts(bad), std::nullopt) << bad;
}

// Only Recorded uses first_line; the other two print a fixed sentence. Each text ends in its own
// line feed, so the caller adds none.
TEST(RunNoteOutcomeText, OneLinePerOutcome) {
  EXPECT_EQ(outcome_text({Kind::Recorded, "- scope:workflow:x | [RUN] y"}),
            "remembered: - scope:workflow:x | [RUN] y\n");
  EXPECT_EQ(outcome_text({Kind::AlreadyRecorded, ""}), "already remembered today \xE2\x80\x94 not duplicated\n");
  EXPECT_EQ(outcome_text({Kind::NothingRecorded, ""}),
            "nothing to remember \xE2\x80\x94 the run produced no summary\n");
}

// A workspace in a folder of the test's own; today's log is looked up on
// the person's clock, whatever zone this process resolved.
class RunNoteRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    // A size limit taken over from the calling shell could turn a note away, so the tests start
    // without one and only the limit test sets its own.
    env_.set("ORV_MEMORY_MAX_DAILY_BYTES", nullptr);
  }
  fs::path workspace() const { return dir_.path() / "workspace"; }
  // Worked out from today_text(), which record_run_note() uses as well, so test and code agree on
  // the day. The folder isn't created here; tests that prepare a log create it themselves.
  fs::path log() const { return workspace() / "memory" / (user_time::today_text() + ".md"); }
  Result<RunNoteOutcome> note(std::string_view skill, std::string_view text,
                              std::optional<RunCounts> counts = std::nullopt) {
    return record_run_note(workspace(), skill, text, counts);
  }

  // Members are destroyed in reverse order, so env_ goes first, while the folder its variables
  // point to still exists.
  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
};

// Follows one log through four notes: a new one, an exact repeat, a repeat with another duration,
// and the same text from another skill. Only the first and last may change the file.
TEST_F(RunNoteRecord, FirstNoteOpensARunLogAndARepeatIsCaughtAcrossDurations) {
  auto first = note("digest", "Done in 3.2s: three sources read.");
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(first->kind, Kind::Recorded);
  EXPECT_EQ(first->first_line, "- scope:workflow:digest | [RUN] Done in 3.2s: three sources read.");
  // The leading line feed is there even in a new file, because the heading is always written with
  // a blank line before it.
  const std::string written =
      "\n## Run log\n\n"
      "- scope:workflow:digest | [RUN] Done in 3.2s: three sources read.\n"
      "  Q: what did the last digest run say?\n"
      "  Q: what did digest report recently?\n";
  EXPECT_EQ(read_file(log()), written);

  auto again = note("digest", "Done in 3.2s: three sources read.");
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(again->kind, Kind::AlreadyRecorded);
  // The fenced block is dropped from the summary, and both 3.2s and 41s normalize to "<dur>", so
  // this line equals the one already in the log.
  auto slower = note("digest", "```\nlog\n```\nDone in 41s: three sources read.");
  ASSERT_TRUE(slower) << slower.error().chain();
  EXPECT_EQ(slower->kind, Kind::AlreadyRecorded);
  // The whole file is compared, which shows that the log keeps the first duration and that a
  // repeat adds no questions either.
  EXPECT_EQ(read_file(log()), written);

  // Another skill is another fact; it lands under the same heading.
  auto other = note("brief", "Done in 3.2s: three sources read.");
  ASSERT_TRUE(other) << other.error().chain();
  EXPECT_EQ(other->kind, Kind::Recorded);
  EXPECT_EQ(read_file(log()),
            written +
                "- scope:workflow:brief | [RUN] Done in 3.2s: three sources read.\n"
                "  Q: what did the last brief run say?\n"
                "  Q: what did brief report recently?\n");
}

TEST_F(RunNoteRecord, CountsArePartOfTheLine) {
  // The counts come after the summary and inside first_line, so they are part of what is compared
  // with later notes.
  auto with = note("scan", "Scanned.", RunCounts{2, 3});
  ASSERT_TRUE(with) << with.error().chain();
  EXPECT_EQ(with->first_line, "- scope:workflow:scan | [RUN] Scanned. (2/3 sources)");
  // "--counts 2/x" gives no counts at all.
  auto without = note("scan2", "Scanned.", parse_counts("2/x"));
  ASSERT_TRUE(without) << without.error().chain();
  EXPECT_EQ(without->first_line, "- scope:workflow:scan2 | [RUN] Scanned.");
}

// The first note finds "## Memories" as the last heading and opens a new section; the second finds
// "## Run log" and adds its bullet directly. The flushed text in front must stay byte for byte.
TEST_F(RunNoteRecord, AHeadingAfterAnotherSectionOnly) {
  const std::string flushed = "## Memories\n- scope:work | likes tea\n";
  fs::create_directories(log().parent_path());
  ASSERT_TRUE(util::write_file_atomically(log(), flushed));
  ASSERT_TRUE(note("s", "first"));
  ASSERT_TRUE(note("s", "second"));
  EXPECT_EQ(read_file(log()),
            flushed +
                "\n## Run log\n\n"
                "- scope:workflow:s | [RUN] first\n  Q: what did the last s run say?\n"
                "  Q: what did s report recently?\n"
                "- scope:workflow:s | [RUN] second\n  Q: what did the last s run say?\n"
                "  Q: what did s report recently?\n");
}

TEST_F(RunNoteRecord, ALastLineWithoutItsEndKeepsItsOwnLine) {
  fs::create_directories(log().parent_path());
  // The last line has no line feed. Without the one that is added first, the bullet would be glued
  // to "- earlier" and not be a line of its own.
  ASSERT_TRUE(util::write_file_atomically(log(), "## Run log\n- earlier"));
  ASSERT_TRUE(note("s", "later"));
  EXPECT_TRUE(read_file(log()).starts_with("## Run log\n- earlier\n- scope:workflow:s | [RUN] later\n"));
}

TEST_F(RunNoteRecord, SkillsAreCheckedAndWrittenAsGiven) {
  auto blank = note(" \t ", "text");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().chain(),
            "run note needs a skill name \xE2\x80\x94 an unscoped [RUN] fact cannot be filtered later");
  // Besides line feed, carriage return and tab, the list holds DEL (0x7F) and U+0085, a line break
  // written as the two bytes 0xC2 0x85, which a check for ASCII controls alone would let through.
  for (const char* skill : {"a\nb", "a\rb", "a\tb", "a\x7f", "a\xC2\x85"}) {
    auto refused = note(skill, "text");
    ASSERT_FALSE(refused) << skill;
    EXPECT_EQ(refused.error().chain(), "run note skill name must be one line");
  }
  // The refusals come before the log is opened, so not even an empty file may be left behind.
  EXPECT_FALSE(fs::exists(log()));

  auto padded = note(" pad ", "text");
  ASSERT_TRUE(padded) << padded.error().chain();
  // The skill is not trimmed: of the two spaces before the bar, one belongs to the skill and one
  // to the bullet's format.
  EXPECT_EQ(padded->first_line, "- scope:workflow: pad  | [RUN] text");
  // An empty summary wins over a bad skill: nothing to write, no error.
  auto nothing = note("", "# only a heading\n```\ncode\n```");
  ASSERT_TRUE(nothing) << nothing.error().chain();
  EXPECT_EQ(nothing->kind, Kind::NothingRecorded);
}

// The limit is held against the size the log already has, not the size it would get. At 10 bytes
// the note is still written and takes the file past the limit; at 11 nothing is added.
TEST_F(RunNoteRecord, ALogOverTheDailyLimitTakesNothing) {
  env_.set("ORV_MEMORY_MAX_DAILY_BYTES", "10");
  fs::create_directories(log().parent_path());
  ASSERT_TRUE(util::write_file_atomically(log(), "0123456789"));  // at the limit: allowed
  auto at_limit = note("s", "one");
  ASSERT_TRUE(at_limit) << at_limit.error().chain();
  EXPECT_EQ(at_limit->kind, Kind::Recorded);

  // Replaces the whole log, so the first note's bullet is gone and the size is exactly 11 bytes.
  ASSERT_TRUE(util::write_file_atomically(log(), "0123456789A"));  // one byte over
  auto over = note("s", "two");
  ASSERT_TRUE(over) << over.error().chain();
  // A full log is an ordinary outcome and not an error, so the call succeeds and the file stays as
  // it was.
  EXPECT_EQ(over->kind, Kind::NothingRecorded);
  EXPECT_EQ(read_file(log()), "0123456789A");
}

// If a failed read were taken for an empty log, the rewrite would replace what is there with a
// single bullet. The failure has to reach the caller instead.
TEST_F(RunNoteRecord, AnUnreadableLogIsAnErrorAndIsNotReplaced) {
  fs::create_directories(log());  // a folder where the file should be
  auto out = note("s", "text");
  EXPECT_FALSE(out);
  EXPECT_TRUE(fs::is_directory(log()));
}

TEST_F(RunNoteRecord, ANoteWaitsForAFlushHoldingTheLockAndKeepsItsLines) {
  fs::create_directories(log().parent_path());
  // This is the lock file that the rewrite itself uses for this log, so holding it here stands in
  // for a flush at work.
  auto lock = util::lock_exclusively(memory_flush::daily_log_lock_path(log()), std::chrono::seconds(5));
  ASSERT_TRUE(lock) << lock.error().chain();
  // std::launch::async makes the note run on a thread of its own. A deferred call would not start
  // before get() and would prove nothing about waiting.
  auto pending = std::async(std::launch::async, [&] { return note("s", "after the flush"); });
  // Still pending after 300 ms means that the note is held up by the lock; without it, the note
  // would have long been written.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // What the flush writes while it holds the lock.
  ASSERT_TRUE(util::write_file_atomically(log(), "## Memories\n- likes tea\n- owns a bike\n"));
  // Has to come before get(): the note can't finish while this thread holds the lock it is waiting
  // for.
  lock->release();
  auto done = pending.get();
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(done->kind, Kind::Recorded);
  // The flush's lines are there only if the note read the log after it got the lock. Text read
  // earlier would have written them away.
  EXPECT_EQ(read_file(log()),
            "## Memories\n- likes tea\n- owns a bike\n"
            "\n## Run log\n\n"
            "- scope:workflow:s | [RUN] after the flush\n  Q: what did the last s run say?\n"
            "  Q: what did s report recently?\n");
}

// The day comes from ORV_TZ. The zone is resolved once a minute per
// process, so each zone is tried in a fresh process of its own.
std::string date_at_offset(std::chrono::hours offset) {
  // Shifts UTC by the offset and rounds down to a whole day, which gives the local date of a zone
  // with a fixed offset. At 11:00 UTC, +14 hours is 01:00 on the next day and -12 hours is 23:00
  // on the day before.
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() + offset);
  const std::chrono::year_month_day ymd{day};
  // Room for the ten characters of a date such as 2024-01-31 and the closing null.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

TEST_F(RunNoteRecord, TheLogIsTodaysInTheZoneOfOrvTz) {
  // The style is a process-wide flag, so the old value is kept and put back after the loop for the
  // tests that follow.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh
  struct Zone {
    const char* name;
    std::chrono::hours offset;  // neither observes daylight saving time
  };
  // The signs in the Etc zones are reversed by convention: Etc/GMT+12 lies twelve hours behind
  // UTC, hence the offset of -12.
  for (const Zone& z : {Zone{"Pacific/Kiritimati", std::chrono::hours(14)},
                        Zone{"Etc/GMT+12", std::chrono::hours(-12)}}) {
    env_.set("ORV_TZ", z.name);
    // The expected date comes from the fixed offset and not from user_time, so the check doesn't
    // lean on the code it is checking.
    const fs::path expected = workspace() / "memory" / (date_at_offset(z.offset) + ".md");
    // The child reports through its exit code alone: 0 only if the note was recorded and the file
    // for the zone's date exists. std::_Exit ends it without running destructors, so the rest of
    // the test isn't carried on in the child.
    EXPECT_EXIT(
        {
          auto out = note("tz", std::string("noted in ") + z.name);
          std::_Exit(out && out->kind == Kind::Recorded && fs::exists(expected) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << z.name << " -> " << expected;
  }
  GTEST_FLAG_SET(death_test_style, style);
  // 26 hours apart: always two different days.
  EXPECT_NE(date_at_offset(std::chrono::hours(14)), date_at_offset(std::chrono::hours(-12)));
}

}  // namespace
}  // namespace orv::graph_run_note

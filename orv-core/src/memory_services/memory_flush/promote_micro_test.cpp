// Micro promotion: the offset file's reading, the import filter, and the
// pass in a temporary workspace against the loopback LLM stand-in.
#include "memory_flush/promote_micro.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "support/llm_standin.h"
#include "support/promote_fixture.h"
#include "support/temp_dir.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;
using orv::testing::anthropic_text;
using orv::testing::read_file;

// Each row is an offset file's text, the log's length and the offset expected for 2026-05-01. 100
// of 100 is accepted and 101 is not; the 20-digit row is too large for 64 bits and so counts as
// unparsable.
TEST(MicroOffset, ReadsBothFormsAndRestartsOnAnythingElse) {
  struct Row {
    std::optional<std::string> file;
    std::uint64_t length;
    std::uint64_t want;
  };
  const Row rows[] = {
      {std::nullopt, 100, 0},
      {"2026-05-01:40", 100, 40},
      {" 2026-05-01:40\n", 100, 40},
      {"2026-05-01:+40", 100, 40},
      {"2026-05-01:100", 100, 100},
      {"2026-05-01:101", 100, 0},
      {"2026-04-30:40", 100, 0},
      {"2026-05-01: 40", 100, 0},
      {"2026-05-01:4:0", 100, 0},
      {"2026-05-01:", 100, 0},
      {"40", 100, 40},
      {"40", 30, 0},
      {"-4", 100, 0},
      {"x", 100, 0},
      {"99999999999999999999", 100, 0},
  };
  for (const Row& r : rows) {
    // Stays empty for the row without a file. Otherwise it views the row's own string, which
    // outlives the call.
    std::optional<std::string_view> file;
    if (r.file) file = *r.file;
    EXPECT_EQ(micro_offset(file, "2026-05-01", r.length), r.want) << r.file.value_or("<none>");
  }
}

TEST(MicroOffset, DropsImportedAndCapturedLines) {
  // The first line's "\r\n" comes out as "\n", and the dropped lines leave no blank lines behind.
  EXPECT_EQ(drop_imported_lines("- a\r\n- scope:import:chatgpt | b\n- scope:capture:ide:cursor | c\n- d"),
            "- a\n- d");
  EXPECT_EQ(drop_imported_lines("- scope:import:x | only\n"), "");
  // Only the import and capture scopes are filtered, so another scope stays. The final line end is
  // not carried over.
  EXPECT_EQ(drop_imported_lines("- scope:ide | stays\n"), "- scope:ide | stays");
}

// Runs the whole pass in the fixture's temporary workspace, with the retired switch turned on and
// LLM replies queued by each test.
class MicroPass : public orv::testing::PromotePassTest {
 protected:
  void SetUp() override {
    PromotePassTest::SetUp();
    env_.set("ORV_ALLOW_RETIRED_MEMORY_PROMOTE", "yes");
    // Has to be the same day the pass works out for the user, or it would look for another log
    // file and stop at "noop:no-daily-log".
    today_ = orv::testing::utc_date(0);
  }

  Run run() {
    // Passes no database, so these tests stop short of the re-indexing step.
    return capture([] { return promote_micro(nullptr); });
  }
  fs::path log_path() const { return dir_.path() / "memory" / (today_ + ".md"); }
  void write_log(const std::string& text) const { dir_.write(fs::path("memory") / (today_ + ".md"), text); }
  std::string offset() const { return read_file(dir_.path() / ".promote_micro_offset"); }
  // Builds the full expected line, its arguments in printed order, so that a changed, added or
  // missing field fails the comparison.
  static std::string summary(std::size_t daily, std::size_t delta, std::size_t returned, bool heuristic,
                             std::size_t deduped, std::size_t wrote, bool migration, const char* action) {
    return fmt::format(
        "[orv-mem promote-micro] daily_bytes={} delta_bytes={} llm_returned={} heuristic={} deduped={} "
        "wrote={} migration={} action={}\n",
        daily, delta, returned, heuristic, deduped, wrote, migration, action);
  }

  std::string today_;
};

TEST_F(MicroPass, RetiredWithoutTheSwitch) {
  // Differs from the accepted "yes" only in its capital, which shows that the switch is matched
  // with its case.
  env_.set("ORV_ALLOW_RETIRED_MEMORY_PROMOTE", "Yes");
  write_log("- Decision: use SQLite for storage\n");
  Run r = run();
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.starts_with("`mem promote-micro` is retired. MEMORY.md is rendered from memory.db"));
  EXPECT_EQ(r.out, "");
  // The listing holds just what the test wrote: a refused run leaves neither an offset file nor
  // MEMORY.md.
  EXPECT_EQ(dir_.listing(), (std::vector<std::string>{"memory", "memory/" + today_ + ".md"}));
}

// Builds the workspace up one step at a time, so that each run gets one check further than the
// last: no folder, no log, then a log of 4 blank bytes.
TEST_F(MicroPass, EarlyNoopsCallNoLlmAndKeepNoOffset) {
  EXPECT_EQ(run().out, summary(0, 0, 0, false, 0, 0, false, "noop:no-memory-dir"));
  fs::create_directories(dir_.path() / "memory");
  EXPECT_EQ(run().out, summary(0, 0, 0, false, 0, 0, false, "noop:no-daily-log"));
  write_log(" \n\t\n");
  EXPECT_EQ(run().out, summary(4, 0, 0, false, 0, 0, false, "noop:empty-daily-log"));
  EXPECT_TRUE(standin_.requests().empty());
  // Without an offset file, text added later the same day is read from the start of the log.
  EXPECT_FALSE(fs::exists(dir_.path() / ".promote_micro_offset"));
  EXPECT_FALSE(fs::exists(dir_.path() / "MEMORY.md"));
}

// Three runs over a growing log: 58 bytes at first, then nothing new, then 37 bytes added for a
// total of 95. The offset file links them, so their order matters.
TEST_F(MicroPass, PromotesTheDeltaThenOnlyWhatWasAddedSince) {
  const std::string first = "- Decision: use SQLite for storage\n- [PREF] short answers\n";
  write_log(first);
  // Queued before the run, because the pass asks for its reply while it runs.
  standin_.queue(anthropic_text("- Decision: use SQLite for storage\n"));
  Run r = run();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, summary(first.size(), first.size(), 1, false, 1, 1, true, "appended"));
  EXPECT_EQ(sent_daily(0), first.substr(0, first.size() - 1)) << "lines joined, no final line end";
  const std::string md = read_file(dir_.path() / "MEMORY.md");
  const std::string heading = "\n## Promoted " + today_ + " ";
  ASSERT_NE(md.find(heading), std::string::npos) << md;
  // The time of day cannot be known beforehand, so only the colon of its "HH:MM" is looked for.
  EXPECT_NE(md.find(":", md.find(heading) + heading.size()), std::string::npos);
  EXPECT_NE(md.find("\n\n- Decision: use SQLite for storage\n\n<!-- orv:auto-memory:end -->\n"),
            std::string::npos)
      << md;
  EXPECT_EQ(offset(), today_ + ":" + std::to_string(first.size()));

  // No reply is queued for this run; the request count below confirms that none was needed.
  EXPECT_EQ(run().out, summary(first.size(), 0, 0, false, 0, 0, false, "noop:no-new"));
  EXPECT_EQ(standin_.requests().size(), 1u);

  const std::string added = "- [DECISION] deploy on Fridays never\n";
  write_log(first + added);
  // Padded with spaces to show that the word is still read as "no items".
  standin_.queue(anthropic_text("  NONE  "));
  r = run();
  EXPECT_EQ(r.out, summary(first.size() + added.size(), added.size(), 0, false, 0, 0, false,
                           "noop:no-llm-items"));
  // The second request holds the added line alone, not the 58 bytes already handled.
  EXPECT_EQ(sent_daily(1), "- [DECISION] deploy on Fridays never");
  EXPECT_EQ(offset(), today_ + ":" + std::to_string(first.size() + added.size())) << "NONE still advances";
  // With no items and the managed block already in place, MEMORY.md must stay the same byte for
  // byte.
  EXPECT_EQ(read_file(dir_.path() / "MEMORY.md"), md);
}

TEST_F(MicroPass, ImportOnlyDeltaAdvancesWithoutTheCurator) {
  const std::string log = "- scope:import:chatgpt | fact one here\n- scope:capture:ide:cursor | fact two\n";
  write_log(log);
  EXPECT_EQ(run().out, summary(log.size(), log.size(), 0, false, 0, 0, false, "noop:import-only-delta"));
  EXPECT_EQ(offset(), today_ + ":" + std::to_string(log.size()));
  // A second run proves that the offset was stored and is used: the delta falls to 0.
  EXPECT_EQ(run().out, summary(log.size(), 0, 0, false, 0, 0, false, "noop:no-new"));
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(MicroPass, ProviderLimitKeepsTheOffsetSoTheDeltaIsSentAgain) {
  const std::string log = "- Decision: use SQLite for storage\n";
  write_log(log);
  // An offset of another day counts as 0, so the whole log is the delta. Its odd value also makes
  // any rewrite of the file visible.
  dir_.write(".promote_micro_offset", "2000-01-01:30");
  standin_.queue(orv::testing::status_reply(429, "429 rate limit"));
  Run r = run();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, summary(log.size(), log.size(), 0, false, 0, 0, false, "skip:provider-limited"));
  EXPECT_NE(r.err.find("[promote-micro] WARN: promotion skipped \u2014 provider is rate/usage limited. Offset "
                       "kept so this delta is retried. (Anthropic API error: 429 rate limit)\n"),
            std::string::npos)
      << r.err;
  // The old text is still there, so the skipped run did not touch the file.
  EXPECT_EQ(offset(), "2000-01-01:30");
  EXPECT_FALSE(fs::exists(dir_.path() / "MEMORY.md"));

  standin_.queue(anthropic_text("NONE"));
  // The whole log is sent again. The curator finds nothing, but MEMORY.md still has to be given
  // its managed block, hence "migration-only" rather than a no-op.
  EXPECT_EQ(run().out, summary(log.size(), log.size(), 0, false, 0, 0, true, "migration-only"));
  EXPECT_EQ(sent_daily(1), "- Decision: use SQLite for storage");
}

TEST_F(MicroPass, OlderOffsetFormStartsWhereItSays) {
  // 99 letters and a line end make 100 bytes; starting at 40 leaves a delta of 60.
  std::string log(99, 'x');
  log += '\n';
  write_log(log);
  dir_.write(".promote_micro_offset", "40");
  standin_.queue(anthropic_text("NONE"));
  EXPECT_NE(run().out.find(" daily_bytes=100 delta_bytes=60 "), std::string::npos);

  // Now the log has 30 bytes, so the stored 40 lies past its end and the pass starts over with all
  // 30.
  write_log(std::string(29, 'y') + "\n");
  dir_.write(".promote_micro_offset", "40");
  standin_.queue(anthropic_text("NONE"));
  EXPECT_NE(run().out.find(" daily_bytes=30 delta_bytes=30 "), std::string::npos);
}

TEST_F(MicroPass, AnOffsetInsideACharacterStartsOver) {
  const std::string log = "- \u00e9t\u00e9: Decision: keep summers free\n";
  write_log(log);
  // Bytes 0 and 1 are "- " and the letter takes bytes 2 and 3. Byte 3 is 0xA9, whose top two bits
  // mark a continuation byte, so the offset goes back to 0.
  dir_.write(".promote_micro_offset", today_ + ":3");  // inside the first "\u00e9"
  standin_.queue(anthropic_text("NONE"));
  EXPECT_NE(run().out.find(fmt::format(" delta_bytes={} ", log.size())), std::string::npos);
  EXPECT_EQ(sent_daily(0), log.substr(0, log.size() - 1));
}

TEST_F(MicroPass, OtherFailuresFallBackToTheHeuristic) {
  // The heuristic accepts "Decision:" but not the lower-case form, which is why one item comes
  // back from two lines.
  const std::string log = "- Decision: keep the schema flat\n- decision: lower case is dropped\n";
  write_log(log);
  standin_.queue(orv::testing::status_reply(500, "boom"));
  Run r = run();
  // A failed request is not a failed pass: the run succeeds and the reason goes to the error
  // output.
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, summary(log.size(), log.size(), 1, true, 1, 1, true, "appended"));
  EXPECT_NE(r.err.find("[promote-micro] WARN: LLM extraction failed (Anthropic API error: boom), falling "
                       "back to heuristic."),
            std::string::npos);
  EXPECT_NE(read_file(dir_.path() / "MEMORY.md").find("\n- Decision: keep the schema flat\n"), std::string::npos);
  // The fall-back leaves this variable set in the process, so the next line clears it; later tests
  // would otherwise start with the heuristic.
  EXPECT_EQ(std::string(std::getenv("ORV_MEMORY_EXTRACTOR_BACKEND")), "heuristic");
  env_.set("ORV_MEMORY_EXTRACTOR_BACKEND", nullptr);
}

TEST_F(MicroPass, OffsetStaysWhenMemoryMdCannotBeWritten) {
  const std::string log = "- Decision: use SQLite for storage\n";
  write_log(log);
  // A folder in MEMORY.md's place reads as empty and refuses the rename.
  dir_.write("MEMORY.md/keep", "x");
  standin_.queue(anthropic_text("- Decision: use SQLite for storage\n"));
  Run r = run();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("MEMORY.md"), std::string::npos) << r.error;
  EXPECT_EQ(r.out, "") << "no summary after a failed write";
  // The offset is written only after MEMORY.md, so the failed write must leave no offset file.
  EXPECT_FALSE(fs::exists(dir_.path() / ".promote_micro_offset"));

  // Removes the obstacle and runs again: the delta is the full log once more, and this time it is
  // appended.
  fs::remove_all(dir_.path() / "MEMORY.md");
  standin_.queue(anthropic_text("- Decision: use SQLite for storage\n"));
  r = run();
  EXPECT_EQ(r.out, summary(log.size(), log.size(), 1, false, 1, 1, true, "appended"));
  EXPECT_EQ(sent_daily(1), "- Decision: use SQLite for storage") << "the same delta comes again";
}

}  // namespace
}  // namespace orv::memory_flush

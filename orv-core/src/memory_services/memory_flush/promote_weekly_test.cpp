// Weekly promotion in a temporary workspace against the loopback LLM
// stand-in: the seven-day window, the once-a-day section, the provider limit
// with and without a legacy MEMORY.md, and what only the command line's run
// (with memory.db) does afterwards.
#include "memory_flush/promote_weekly.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "db/database.h"
#include "support/llm_standin.h"
#include "support/promote_fixture.h"
#include "support/temp_dir.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;
using orv::testing::anthropic_text;
using orv::testing::read_file;

using orv::testing::utc_date;

class WeeklyPass : public orv::testing::PromotePassTest {
 protected:
  void SetUp() override {
    PromotePassTest::SetUp();
    env_.set("ORV_ALLOW_RETIRED_MEMORY_PROMOTE", "true");
  }
  Run run(db::Database* db = nullptr) {
    return capture([db] { return promote_weekly(db); });
  }
  void write_log(int days_ago, const std::string& text) const {
    dir_.write(fs::path("memory") / (utc_date(days_ago) + ".md"), text);
  }
  std::string memory_md() const { return read_file(dir_.path() / "MEMORY.md"); }
};

TEST_F(WeeklyPass, WindowIsTodayAndTheSixDaysBeforeNewestFirst) {
  EXPECT_EQ(run().out,
            "[orv-mem promote-weekly] daily_bytes=0 delta_bytes=0 llm_returned=0 heuristic=false deduped=0 "
            "wrote=0 migration=false action=noop:no-memory-dir\n");
  write_log(7, "- Decision: too old to count\n");
  write_log(30, "- Decision: far too old\n");
  EXPECT_EQ(run().out,
            "[orv-mem promote-weekly] daily_bytes=0 delta_bytes=0 llm_returned=0 heuristic=false deduped=0 "
            "wrote=0 migration=false action=noop:no-daily-content\n");

  write_log(0, "- today one\n");
  standin_.queue(anthropic_text("NONE"));
  Run r = run();
  const std::string only_today = "## " + utc_date(0) + "\n- today one\n\n\n";
  EXPECT_EQ(sent_daily(0), only_today);
  EXPECT_NE(r.out.find(fmt::format(" daily_bytes={} delta_bytes=0 ", only_today.size())), std::string::npos);

  write_log(6, "- six days back\n");
  write_log(3, "  \n");
  write_log(1, "no line end");
  standin_.queue(anthropic_text("NONE"));
  run();
  EXPECT_EQ(sent_daily(1), only_today + "## " + utc_date(1) + "\nno line end\n\n## " + utc_date(6) +
                               "\n- six days back\n\n\n");
}

TEST_F(WeeklyPass, OneSectionPerDay) {
  write_log(0, "- Decision: use SQLite for storage\n- scope:import:x | Preference: tea over coffee\n");
  standin_.queue(anthropic_text("- Decision: use SQLite for storage\n"));
  Run r = run();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.out.find(" llm_returned=1 heuristic=false deduped=1 wrote=1 migration=true action=appended\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(sent_daily(0).find("scope:import:x"), std::string::npos) << "imports are not dropped here";
  const std::string md = memory_md();
  EXPECT_NE(md.find("\n## Promoted " + utc_date(0) + "\n\n- Decision: use SQLite for storage\n\n"),
            std::string::npos)
      << md;

  standin_.queue(anthropic_text("- Preference: tea over coffee always\n"));
  r = run();
  EXPECT_NE(r.out.find(" llm_returned=1 heuristic=false deduped=1 wrote=0 migration=false action=noop:idempotent\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(memory_md(), md);
}

TEST_F(WeeklyPass, ProviderLimitStillMigratesALegacyFile) {
  write_log(0, "- Decision: use SQLite for storage\n");
  dir_.write("MEMORY.md", "# Me\n## Promoted 2026-01-01\n- Always: write tests first\n");
  standin_.queue(orv::testing::status_reply(429, "429 rate limit"));
  Run r = run();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.out.find(" llm_returned=0 heuristic=false deduped=0 wrote=0 migration=true action=migration-only\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("[promote-weekly] WARN: promotion skipped \u2014 provider is rate/usage limited. Nothing "
                       "written; the next run re-reads the same daily log. (Anthropic API error: 429 rate limit)\n"),
            std::string::npos)
      << r.err;
  const std::string migrated = memory_md();
  EXPECT_NE(migrated.find("<!-- orv:auto-memory:begin -->"), std::string::npos);

  standin_.queue(orv::testing::status_reply(429, "429 rate limit"));
  r = run();
  EXPECT_NE(r.out.find(" migration=false action=skip:provider-limited\n"), std::string::npos) << r.out;
  EXPECT_EQ(memory_md(), migrated);
}

TEST_F(WeeklyPass, OnlyTheRunWithTheDatabaseReindexesAndArchives) {
  write_log(0, "- Decision: use SQLite for storage\n");
  write_log(40, "- an old day\n");
  const fs::path old_log = dir_.path() / "memory" / (utc_date(40) + ".md");

  standin_.queue(anthropic_text("- Decision: use SQLite for storage\n"));
  ASSERT_TRUE(run().ok);
  EXPECT_TRUE(fs::exists(old_log)) << "the scheduler's run archives nothing";

  auto db = db::Database::new_memory((dir_.path() / "memory.db").string());
  ASSERT_TRUE(db) << db.error().message();
  dir_.write("MEMORY.md", "");
  standin_.queue(anthropic_text("- Decision: use SQLite for storage\n"));
  Run r = run(db->get());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.out.find(" action=appended\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(old_log));
  const std::string date = utc_date(40);
  EXPECT_TRUE(fs::exists(dir_.path() / "memory" / "archive" / date.substr(0, 4) / date.substr(5, 2) /
                         (date + ".md")));
  const auto chunks = (*db)->with([&](auto& conn) {
    return conn.query_int("SELECT COUNT(*) FROM memory_chunks WHERE path = ?1",
                          std::string("memory/") + utc_date(0) + ".md");
  });
  ASSERT_TRUE(chunks) << chunks.error().message();
  EXPECT_GT(*chunks, 0) << "today's log is indexed after the write";
}

TEST_F(WeeklyPass, AnArchiveFailureIsShownOnlyUnderDebug) {
  auto db = db::Database::new_memory((dir_.path() / "memory.db").string());
  ASSERT_TRUE(db) << db.error().message();
  write_log(0, "- Decision: use SQLite for storage\n");
  write_log(40, "- an old day\n");
  dir_.write("memory/archive", "a file where the archive folder belongs");

  standin_.queue(anthropic_text("NONE"));
  Run quiet = run(db->get());
  ASSERT_TRUE(quiet.ok) << quiet.error;
  EXPECT_EQ(quiet.err.find("[promote] archive error: "), std::string::npos) << quiet.err;

  env_.set("DEBUG", "");
  standin_.queue(anthropic_text("NONE"));
  Run shown = run(db->get());
  ASSERT_TRUE(shown.ok) << shown.error;
  EXPECT_NE(shown.err.find("[promote] archive error: "), std::string::npos) << shown.err;
  EXPECT_TRUE(fs::exists(dir_.path() / "memory" / (utc_date(40) + ".md")));
}

}  // namespace
}  // namespace orv::memory_flush

// The report check as a table of replies, and the run_state row each kind of
// run leaves in a real core file: the full form for a good report, the short
// form for anything else, and what each keeps.
#include "scheduler/report_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"

namespace orv::scheduler {
namespace {

// The error for a reply that needs a headline section and has none with text under it.
constexpr const char* kNoHeadline = "not a report: no `## Headline` and not HEARTBEAT_OK";

// `phrase` is the lower-case form from the checker's list, not the reply's own spelling: "USAGE
// LIMIT reached" is reported as "usage limit".
std::string banner(const char* phrase) {
  return std::string("not a report: the model's own limit banner (\"") + phrase +
         "\") was returned instead of a finding";
}

// An absent headline and an empty one are different results: a rejected reply has none, while a
// first line made only of hashes passes with "".
struct Case {
  const char* what;
  std::string reply;
  bool require_headline;
  bool ok;
  std::optional<std::string> error;
  std::optional<std::string> headline;
};

TEST(CheckReport, Table) {
  const std::string long_line(300, 'h');
  // The order of checks decides many rows. "You've hit your limit. It resets at 5pm." holds three
  // of the phrases, and "resets at" is named because it comes first in the list, not in the reply.
  // The word "headline" anywhere switches the banner search off. In the last row, replacing two of
  // 250 x with "é" leaves 249 characters in 250 bytes; the first 240 are "é" and 239 x, which is
  // 241 bytes.
  const std::vector<Case> cases = {
      {"bare OK in blank lines", "\n\n  HEARTBEAT_OK \n\n", true, true, std::nullopt, "HEARTBEAT_OK"},
      {"OK in lower case is no report", "heartbeat_ok", true, false, kNoHeadline, std::nullopt},
      {"OK in lower case, headline not needed", "heartbeat_ok", false, true, std::nullopt,
       "heartbeat_ok"},
      {"white space only", " \n\t\u00A0\n", true, false, "not a report: empty response", std::nullopt},
      {"white space only, headline not needed", "   ", false, false, "not a report: empty response",
       std::nullopt},
      {"phrase order decides", "You've hit your limit. It resets at 5pm.", false, false,
       banner("resets at"), std::nullopt},
      {"banner found in any letter case", "USAGE LIMIT reached", false, false, banner("usage limit"),
       std::nullopt},
      {"each phrase", "session limit", false, false, banner("session limit"), std::nullopt},
      {"rate limit", "rate limit hit", false, false, banner("rate limit"), std::nullopt},
      {"hit your limit", "you hit your limit", false, false, banner("hit your limit"), std::nullopt},
      {"you've hit your", "you've hit your cap", false, false, banner("you've hit your"),
       std::nullopt},
      {"a headline section is no banner", "## Headline\nThe rate limit of the API doubled\n", true,
       true, std::nullopt, "The rate limit of the API doubled"},
      {"the word headline anywhere is no banner", "rate limit (no headline today)", false, true,
       std::nullopt, "rate limit (no headline today)"},
      {"one hash", "# Headline\nOne", true, true, std::nullopt, "One"},
      {"three hashes, capitals, CRLF, blank lines",
       "intro\r\n### HEADLINE \r\n\r\n   \r\n  Deploy slipped to Friday  \r\n### Details\r\n", true,
       true, std::nullopt, "Deploy slipped to Friday"},
      {"hashes glued to the word", "##headline\nGlued", true, true, std::nullopt, "Glued"},
      {"a colon form is no heading", "Headline: something\n", true, false, kNoHeadline,
       std::nullopt},
      {"a colon form, headline not needed", "Headline: something\n", false, true, std::nullopt,
       "Headline: something"},
      {"empty section, headline needed", "## Headline\n\n## Details\n- a\n", true, false,
       kNoHeadline, std::nullopt},
      {"empty section: first line without its hashes", "## Headline\n\n## Details\n- a\n", false,
       true, std::nullopt, "Headline"},
      {"section at the end of the text", "## Summary\nx\n## Headline", true, false, kNoHeadline,
       std::nullopt},
      {"only the first heading counts", "## Headline\n## Headline\nLater", true, false, kNoHeadline,
       std::nullopt},
      {"first line made only of hashes", "###\nrest", false, true, std::nullopt, ""},
      {"headline held to 240 characters", "## Headline\n" + long_line, true, true, std::nullopt,
       std::string(240, 'h')},
      {"first-line headline held to 240 characters", "# " + long_line, false, true, std::nullopt,
       std::string(240, 'h')},
      {"240 characters, not bytes", "## Headline\n" + std::string(250, 'x').replace(0, 2, "\u00E9"),
       true, true, std::nullopt, "\u00E9" + std::string(239, 'x')},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide those after it; `what` names the
  // row.
  for (const Case& c : cases) {
    const ReportCheck got = check_report(c.reply, c.require_headline);
    EXPECT_EQ(got.ok, c.ok) << c.what;
    EXPECT_EQ(got.error, c.error) << c.what;
    EXPECT_EQ(got.headline, c.headline) << c.what;
  }
}

TEST(ReportFingerprint, SipHashOfTheReplyAndOneFFByte) {
  // Python 3.11's hash() of the same bytes under PYTHONHASHSEED=0.
  EXPECT_EQ(report_fingerprint(""), "30406ea523c53def");
  EXPECT_EQ(report_fingerprint("## Headline\nThe beta shipped"), "26175a8b31586497");
  // Blanks at the edges count: the reply is hashed without trimming.
  EXPECT_NE(report_fingerprint("x"), report_fingerprint(" x"));
}

// Every field is optional, so a test can tell a NULL column from an empty text.
struct Row {
  std::optional<std::string> name, status, hash, headline, report, lens, git_head, updated_at;
  std::optional<std::int64_t> run_id;
};

class RecordRunStateTest : public testing::CoreDbTest {
 protected:
  Row row(std::int64_t task_id) {
    Row r;
    db_->with([&](db::Connection& c) {
      auto text = [&](const char* column) {
        // A column name cannot be a bound parameter, so it is joined into the SQL; the names are
        // the fixed ones below, and the task id is bound.
        auto v = c.query_optional_text(std::string("SELECT ") + column +
                                           " FROM run_state WHERE task_id = ?1",
                                       task_id);
        // A failed query and a NULL both come out as no value.
        return v ? *v : std::nullopt;
      };
      r.name = text("task_name");
      r.status = text("last_status");
      r.hash = text("last_report_hash");
      r.headline = text("last_headline");
      r.report = text("last_report");
      r.lens = text("lens");
      r.git_head = text("git_head");
      r.updated_at = text("updated_at");
      // Read as text like the other columns, then parsed; a NULL leaves run_id without a value.
      if (auto id = text("last_run_id")) r.run_id = std::stoll(*id);
      return 0;
    });
    return r;
  }
  // A run of task 7 that needs a headline. Tests on the kept values rely on its fixed lens and
  // revision: a later record with others shows whether the stored ones were replaced.
  static RunStateRecord heartbeat(std::optional<std::string> reply, std::string status,
                                  std::int64_t run_id) {
    return RunStateRecord{.task_id = 7, .task_name = "heartbeat", .run_id = run_id,
                          .status = std::move(status), .reply = std::move(reply),
                          .lens = "awareness", .git_head = "abc1234", .require_headline = true};
  }
};

TEST_F(RecordRunStateTest, GoodReportIsKeptWhole) {
  // The line breaks at both ends make the reply differ from its trimmed form, so the stored report
  // and the hash can be told apart below.
  const std::string reply = "\n## Headline\nThe beta shipped\n\n## Details\n- one\n";
  record_run_state(*db_, heartbeat(reply, "did_the_job", 11));
  const Row r = row(7);
  EXPECT_EQ(r.name, "heartbeat");
  EXPECT_EQ(r.run_id, 11);
  EXPECT_EQ(r.status, "did_the_job");
  EXPECT_EQ(r.headline, "The beta shipped");
  EXPECT_EQ(r.report, "## Headline\nThe beta shipped\n\n## Details\n- one");
  // Over the reply as it came, not the trimmed report.
  EXPECT_EQ(r.hash, report_fingerprint(reply));
  EXPECT_NE(r.hash, report_fingerprint("## Headline\nThe beta shipped\n\n## Details\n- one"));
  EXPECT_EQ(r.lens, "awareness");
  EXPECT_EQ(r.git_head, "abc1234");
  ASSERT_TRUE(r.updated_at);
  // The length of a "YYYY-MM-DD HH:MM:SS" stamp.
  EXPECT_EQ(r.updated_at->size(), 19u);
}

TEST_F(RecordRunStateTest, ReportHeldTo2400Characters) {
  // The two lines before the filler take 12 and 5 bytes, 17 together, so the reply is exactly 3000
  // long.
  const std::string reply = "## Headline\nLong\n" + std::string(3000 - 17, 'r');
  ASSERT_EQ(reply.size(), 3000u);
  record_run_state(*db_, heartbeat(reply, "did_the_job", 1));
  // The reply has no blanks at its ends and is plain ASCII, so trimming changes nothing and 2400
  // characters are 2400 bytes.
  EXPECT_EQ(row(7).report, reply.substr(0, 2400));
}

TEST_F(RecordRunStateTest, FailedCheckAndNoReplyKeepTheLastGoodReport) {
  record_run_state(*db_, heartbeat("## Headline\nFirst", "did_the_job", 1));
  const Row good = row(7);

  // The text holds "hit your limit" and not the word "headline", so the check fails and the short
  // form is written. The new name must be stored; the new lens and revision must not, because they
  // belong to the report that is kept.
  RunStateRecord banner = heartbeat("You've hit your limit", "could_not", 2);
  banner.task_name = "renamed";
  banner.lens = "review";
  banner.git_head = "fff0000";
  record_run_state(*db_, banner);
  Row r = row(7);
  EXPECT_EQ(r.name, "renamed");
  EXPECT_EQ(r.run_id, 2);
  EXPECT_EQ(r.status, "could_not");
  EXPECT_EQ(r.headline, good.headline);
  EXPECT_EQ(r.report, good.report);
  EXPECT_EQ(r.hash, good.hash);
  EXPECT_EQ(r.lens, "awareness");
  EXPECT_EQ(r.git_head, "abc1234");

  // Without a reply there is nothing to check, but the row must still take the new status and run
  // id.
  record_run_state(*db_, heartbeat(std::nullopt, "deferred", 3));
  r = row(7);
  EXPECT_EQ(r.status, "deferred");
  EXPECT_EQ(r.run_id, 3);
  EXPECT_EQ(r.report, good.report);
}

TEST_F(RecordRunStateTest, ReportWithoutCommitIdKeepsTheStoredOne) {
  record_run_state(*db_, heartbeat("## Headline\nFirst", "did_the_job", 1));
  // No headline is needed here, so the reply passes and its first line becomes the headline.
  RunStateRecord skill{.task_id = 7, .task_name = "heartbeat", .run_id = std::nullopt,
                       .status = "did_the_job", .reply = "Plain answer line\nmore",
                       .lens = std::nullopt, .git_head = std::nullopt, .require_headline = false};
  record_run_state(*db_, skill);
  const Row r = row(7);
  EXPECT_EQ(r.headline, "Plain answer line");
  EXPECT_EQ(r.report, "Plain answer line\nmore");
  // The report was replaced, yet an absent lens or revision leaves the stored one in place.
  EXPECT_EQ(r.lens, "awareness");
  EXPECT_EQ(r.git_head, "abc1234");
  // The run id has no such rule: none given clears the 1 stored before.
  EXPECT_EQ(r.run_id, std::nullopt);
}

TEST_F(RecordRunStateTest, DatabaseErrorIsDropped) {
  // A view of that name makes every write fail; the call still returns.
  db_->with([](db::Connection& c) { return c.execute_batch("CREATE VIEW run_state AS SELECT 1 AS task_id"); });
  record_run_state(*db_, heartbeat("## Headline\nx", "did_the_job", 1));
  // Getting here is the whole test: record_run_state returns nothing, so there is no error to look
  // at.
  SUCCEED();
}

}  // namespace
}  // namespace orv::scheduler

// `orv-core findings` through the built binary in a temporary project: the
// audience filter, the text layout with its closing line, JSON, and the two
// empty answers.
#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

// Each test has its own project directory, where seed puts rows into loop_findings and registry
// writes loops.toml; either may be left out to reach another answer. The findings helper then runs
// the command, which joins the two by loop name: the file supplies the audience, and a loop it
// does not name counts as unregistered. Preparation has to come before the run, and the tests
// mostly compare the printed text in full.
class FindingsCommand : public ::testing::Test {
 protected:
  // The arguments are taken by value, so putting the subcommand in front leaves the caller's list
  // alone: {"--json"} runs as findings --json.
  RunResult findings(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "findings");
    return run_orv(args, in_project(dir_.path()));
  }
  // Three open findings (a user loop, an operator loop, an unregistered
  // one) and one resolved, in a migrated orv-core.db.
  void seed() {
    // The handle is local and is gone before the binary opens the file. A failed ASSERT leaves
    // only this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    auto core = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(core) << core.error().chain();
    exec(**core,
         "INSERT INTO loop_findings (id, loop_name, severity, subject, title, detail, "
         "evidence_json, first_seen, last_seen, state) VALUES "
         "('1', 'staleness', 'info', 'chunk:a', 'Does this still hold? \"tea\"', 'Recorded as "
         "a preference 6 months ago.', '{\"age_days\":200}', '2026-01-01', '2026-01-03', "
         "'open'),"
         "('2', 'extraction-health', 'warn', 'queue:stalled', 'Extraction is stalled', NULL, "
         "'{\"pending\":4}', '2026-01-01', '2026-01-02', 'open'),"
         "('3', 'automation-breaker-and-more', 'notice', 'automation:7', 'Paused', NULL, "
         "'[1,2]', '2026-01-01', '2026-01-01', 'open'),"
         "('4', 'staleness', 'warn', 'chunk:b', 'gone', NULL, '1', '2026-01-01', '2026-01-05', "
         "'resolved')");
  }
  // Leaves out automation-breaker-and-more, so that one seeded finding has no audience. The first
  // audience is quoted and the second bare, and the listings expect both to be read.
  void registry() {
    dir_.write("loops.toml",
               "[loops.staleness]\naudience = \"user\"\n[loops.extraction-health]\naudience = "
               "operator\n");
  }
  TempDir dir_;
};

TEST_F(FindingsCommand, WithoutLoopsTomlNothingHasBeenChecked) {
  const RunResult r = findings();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "No loops are registered, so nothing has been checked.\n");
  // The core database is created even when there is nothing to report.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "orv-core.db"));
}

TEST_F(FindingsCommand, TwoRegisteredLoopsAndNothingOpen) {
  registry();
  const RunResult r = findings();
  EXPECT_EQ(r.code, 0) << r.err;
  // The 2 counts the loops in loops.toml, not findings, as no finding was seeded.
  EXPECT_EQ(r.out, "Nothing open across 2 loop(s). Everything they watch is behaving.\n");
  const RunResult json = findings({"--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");
}

TEST_F(FindingsCommand, AllShowsEveryOpenFindingWithTheClosingLine) {
  ASSERT_NO_FATAL_FAILURE(seed());
  registry();
  const RunResult r = findings();
  EXPECT_EQ(r.code, 0) << r.err;
  // Severity sets the order: warn, notice, info. By last_seen the staleness finding would lead.
  // Loop names are padded to 20 characters, but the 27 of automation-breaker-and-more are neither
  // cut nor left without a space. A NULL detail prints no line. The closing 2 are the operator
  // finding and the unregistered one.
  EXPECT_EQ(r.out,
            "3 open finding(s)\n"
            "\n"
            "  warn     extraction-health    [operator]\n"
            "    Extraction is stalled\n"
            "    evidence: {\"pending\":4}\n"
            "\n"
            "  notice   automation-breaker-and-more [unregistered]\n"
            "    Paused\n"
            "    evidence: [1,2]\n"
            "\n"
            "  info     staleness            [user]\n"
            "    Does this still hold? \"tea\"\n"
            "    Recorded as a preference 6 months ago.\n"
            "    evidence: {\"age_days\":200}\n"
            "\n"
            "2 of these never reach a briefing \u2014 they are about orv, not about you.\n");
}

TEST_F(FindingsCommand, TheAudienceFilter) {
  ASSERT_NO_FATAL_FAILURE(seed());
  registry();
  // The filter ignores letter case and surrounding spaces, so all three spellings must print the
  // same text, without a closing line.
  for (const char* audience : {"user", "USER", " user "}) {
    const RunResult r = findings({"--audience", audience});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "1 open finding(s)\n\n  info     staleness            [user]\n    Does this still "
              "hold? \"tea\"\n    Recorded as a preference 6 months ago.\n    evidence: "
              "{\"age_days\":200}\n\n")
        << "'" << audience << "'";
  }
  const RunResult op = findings({"--audience", "operator"});
  EXPECT_TRUE(op.out.starts_with("1 open finding(s)\n\n  warn     extraction-health    [operator]\n"))
      << op.out;
  // The closing line is missing here too, although the finding shown is an operator one.
  EXPECT_EQ(op.out.find("never reach a briefing"), std::string::npos);
  // An unknown audience is no error: it matches nothing and gives the same answer as an empty
  // table.
  const RunResult other = findings({"--audience", "everyone"});
  EXPECT_EQ(other.code, 0) << other.err;
  EXPECT_EQ(other.out, "Nothing open across 2 loop(s). Everything they watch is behaving.\n");
}

TEST_F(FindingsCommand, JsonHasSortedKeysAndNullsForTheUnregistered) {
  ASSERT_NO_FATAL_FAILURE(seed());
  registry();
  const RunResult r = findings({"--json", "--audience", "all"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Keys are sorted within each object, while the array keeps the severity order of the text
  // listing. Evidence is embedded as JSON, not as a quoted string, so [1,2] stays an array.
  EXPECT_EQ(r.out, R"([
  {
    "audience": "operator",
    "detail": null,
    "evidence": {
      "pending": 4
    },
    "loop": "extraction-health",
    "severity": "warn",
    "subject": "queue:stalled",
    "title": "Extraction is stalled"
  },
  {
    "audience": null,
    "detail": null,
    "evidence": [
      1,
      2
    ],
    "loop": "automation-breaker-and-more",
    "severity": "notice",
    "subject": "automation:7",
    "title": "Paused"
  },
  {
    "audience": "user",
    "detail": "Recorded as a preference 6 months ago.",
    "evidence": {
      "age_days": 200
    },
    "loop": "staleness",
    "severity": "info",
    "subject": "chunk:a",
    "title": "Does this still hold? \"tea\""
  }
]
)");
}

TEST_F(FindingsCommand, OnlyTheFirstTwoHundredInListingOrderCount) {
  {
    auto core = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(core) << core.error().chain();
    // Makes 250 rows, each last seen a minute after the one before: row 1 at 00:01, row 250 at
    // 04:10. The state is not given, so the rows rely on the column's default to count as open.
    exec(**core,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
         "INSERT INTO loop_findings (id, loop_name, severity, subject, title, evidence_json, "
         "first_seen, last_seen) SELECT printf('%04d', i), 'x', 'info', 's' || i, 't', '1', "
         "'2026-01-01', datetime('2026-01-01', '+' || i || ' minutes') FROM n");
  }
  // There is no loops.toml here, yet the findings are listed: the "No loops are registered" answer
  // does not hide rows that exist.
  const RunResult r = findings();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("200 open finding(s)\n")) << r.out.substr(0, 80);
  // No loop is registered, so every listed finding counts. The figure is 200 and not 250 because
  // the limit applies before the count.
  EXPECT_NE(r.out.find("200 of these never reach a briefing"), std::string::npos);
}

}  // namespace
}  // namespace orv::testing

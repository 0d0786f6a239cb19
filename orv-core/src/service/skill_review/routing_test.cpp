// Routing re-weighting on a real core file: the blend and the priority it
// gives, the minimum sample, rows at 80 left alone, the metrics, audit and
// route writes, and a dry run that writes none of them.
#include "skill_review/routing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::skill_proposer {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Strings = std::vector<std::string>;

// Checks the re-weighting at two levels: the arithmetic alone, then whole runs of optimize_routing
// against a database. The Routing fixture fills the skill, route, signal and metrics tables so
// that one skill moves, one stays and one lacks enough outcomes. Its run method captures the
// printed text, while routes and written turn the tables into strings, so a test compares output
// and stored state as a whole. The dry-run test takes those strings before and after to show that
// nothing changed.
TEST(RouteRate, TheBlendAndThePriorityItGives) {
  const struct {
    std::int64_t successes, failures;
    std::optional<double> stored;
    double rate;
    std::int32_t priority;
  } cases[] = {
      {3, 0, std::nullopt, 1.0, 60},
      {2, 2, 0.25, 0.35, 34},  // 0.4 × 0.5 + 0.6 × 0.25; 40 × 0.35 + 20 = 34
      {2, 2, std::nullopt, 0.5, 40},
      {0, 3, std::nullopt, 0.0, 20},
      {0, 4, 0.0, 0.0, 20},
      {1, 3, 1.0, 0.7, 48},
  };
  for (const auto& c : cases) {
    const double rate = blended_route_rate(c.successes, c.failures, c.stored);
    // The blend is computed in binary floating point, so 0.35 is compared within a tolerance,
    // while the rounded priority must match exactly.
    EXPECT_NEAR(rate, c.rate, 1e-12) << c.successes << "/" << c.failures;
    EXPECT_EQ(priority_for_rate(rate), c.priority) << rate;
  }
  // Halves round away from zero; out-of-range and non-numbers are clamped.
  EXPECT_EQ(priority_for_rate(0.0125), 21);  // 20.5
  // 40 × 0.0124 + 20 is 20.496, just under the half, so it rounds down.
  EXPECT_EQ(priority_for_rate(0.0124), 20);
  // Far beyond the 32-bit range, so this goes through the saturating branch before the clamp
  // brings it to 60.
  EXPECT_EQ(priority_for_rate(1e12), 60);
  EXPECT_EQ(priority_for_rate(-1e12), 20);
  EXPECT_EQ(priority_for_rate(std::numeric_limits<double>::quiet_NaN()), 20);
}

class Routing : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal assertion only leaves the function it is in, so without this wrapper a failed base
    // setup would carry on into the inserts below.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // The fresh file's seeded routes are not part of these cases.
    exec(*db_, "DELETE FROM intent_mappings");
    // auto-even is a draft, yet the tests expect it to be examined: the origin decides who takes
    // part, not the lifecycle state. hand is the human-made control that must stay out.
    exec(*db_, "INSERT INTO skills_registry (name, file_path, origin, lifecycle_state) VALUES "
               "('auto-brief', 'a/SKILL.md', 'autonomous', 'trusted'), "
               "('auto-few', 'b/SKILL.md', 'autonomous', 'trusted'), "
               "('auto-even', 'd/SKILL.md', 'autonomous', 'draft'), "
               "('hand', 'c/SKILL.md', 'human', 'trusted')");
    // The space after the colon is deliberate: the expected row after a run has none, which shows
    // that the parameters are written anew and not just the priority.
    route("brief one", "auto-brief", 40, "{\"skill_name\": \"auto-brief\"}");
    // Starts higher than its sibling, so the reported old priority of 40 proves that the lowest
    // row stands for the group.
    route("brief two", "auto-brief", 60, "{\"skill_name\":\"auto-brief\"}");
    route("brief curated", "auto-brief", 80, "{\"skill_name\":\"auto-brief\"}");
    route("few", "auto-few", 40, "{\"skill_name\":\"auto-few\"}");
    route("even", "auto-even", 40, "{\"skill_name\":\"auto-even\"}");
    route("hand made", "hand", 40, "{\"skill_name\":\"hand\"}");
    // auto-brief: 2 successes, 2 failures, one other outcome; auto-few: 2 successes.
    for (const char* outcome : {"tools_executed", "cache_hit", "timeout", "no_output", ""})
      signal("brief one", outcome);
    signal("brief curated", "worker_error");  // a keyword outside the group counts for nothing
    signal("few", "manual_success");
    signal("few", "tools_executed");
    signal("hand made", "tools_executed");
    for (const char* outcome : {"tools_executed", "cache_hit", "timeout", "no_output"}) signal("even", outcome);
    // The counts of 9 differ from anything the signals yield, so reading 5, 2 and 2 afterwards
    // proves replacement rather than addition. The 0.25 enters the blend: 0.4 × 0.5 + 0.6 × 0.25 =
    // 0.35.
    exec(*db_, "INSERT INTO skill_metrics (skill_name, invocations, successes, failures, rolling_success_rate) "
               "VALUES ('auto-brief', 9, 9, 9, 0.25)");
  }
  // The second argument is unnamed and unused; the skill is tied to the row by the JSON in
  // parameters. Values are spliced straight into the SQL, so they must not hold a single quote.
  void route(std::string_view keyword, std::string_view, int priority, std::string_view parameters) {
    exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES ('" +
                   std::string(keyword) + "', 'orv-core', 'qc_load_skill', " + std::to_string(priority) + ", '" +
                   std::string(parameters) + "')");
  }
  void signal(std::string_view keyword, std::string_view outcome) {
    exec(*db_, "INSERT INTO signal_log (prompt_excerpt, scan_window, matched_keywords, max_confidence, "
               "fired_signal, auto_routed, brain_loader_outcome) VALUES ('p', 'w', '[{\"keyword\":\"" +
                   std::string(keyword) + "\"}]', 1, 1, 1, '" + std::string(outcome) + "')");
  }
  Status run(bool dry_run) {
    // Emptied first so that each comparison sees the text of one run, even when a test runs twice.
    out_.clear();
    return optimize_routing(*db_, dry_run, skills_registry::buffer_sink(out_));
  }
  Strings routes() {
    return texts(*db_, "SELECT keyword || '|' || priority || '|' || tool_parameters FROM intent_mappings "
                       "ORDER BY keyword");
  }
  Strings written() {
    // Metrics rows and audit rows come back in one list. ifnull is needed because joining NULL
    // with || makes the whole string NULL in SQLite.
    return texts(*db_,
                 "SELECT skill_name || '|' || invocations || '|' || successes || '|' || failures || '|' || "
                 "rolling_success_rate FROM skill_metrics UNION ALL SELECT skill_name || '|' || "
                 "ifnull(from_state, 'NULL') || '|' || ifnull(to_state, 'NULL') || '|' || actor || '|' || "
                 "reason || '|' || detail FROM skill_audit_log");
  }
  std::string out_;
};

TEST_F(Routing, RewritesTheAutomaticRowsAndAuditsTheChange) {
  ASSERT_TRUE(run(false)) << out_;
  // Skills appear in name order because the groups sit in an ordered map. The five routes of
  // auto-brief include the empty outcome, which counts as neither success nor failure.
  EXPECT_EQ(out_,
            "  Δ auto-brief: 40 → 34  (rate 0.35, 2✓/2✗ over 5 routes)\n"
            "  = auto-even: stays @ 40 (rate 0.50, 2✓/2✗ over 4 routes)\n"
            "  · auto-few: 2 routes (2✓/0✗) — below min sample 3, unchanged @ 40\n"
            "3 skill(s) examined, 1 re-weighted.\n");
  EXPECT_EQ(routes(), (Strings{"brief curated|80|{\"skill_name\":\"auto-brief\"}",
                               "brief one|34|{\"skill_name\":\"auto-brief\"}",
                               "brief two|34|{\"skill_name\":\"auto-brief\"}",
                               "even|40|{\"skill_name\":\"auto-even\"}", "few|40|{\"skill_name\":\"auto-few\"}",
                               "hand made|40|{\"skill_name\":\"hand\"}"}));
  // A skill that stays put still has its metrics rewritten.
  EXPECT_EQ(written(), (Strings{"auto-brief|5|2|2|0.35", "auto-even|4|2|2|0.5", "auto-brief|NULL|NULL|optimizer|reweight|"
                                                         "priority 40->34 rate=0.35 2/2 over 5 routes"}));

  // The next run blends from the stored 0.35: 0.4 × 0.5 + 0.6 × 0.35 = 0.41.
  ASSERT_TRUE(run(false)) << out_;
  // 40 × 0.41 + 20 is 36.4, which rounds to 36.
  EXPECT_EQ(out_.substr(0, out_.find('\n')), "  Δ auto-brief: 34 → 36  (rate 0.41, 2✓/2✗ over 5 routes)");
  EXPECT_EQ(one(*db_, "SELECT priority FROM intent_mappings WHERE keyword = 'brief two'"), "36");
  // The newest entry must start from 34, the priority the first run wrote, and not from the seeded
  // 40.
  EXPECT_EQ(one(*db_, "SELECT detail FROM skill_audit_log ORDER BY id DESC LIMIT 1"),
            "priority 34->36 rate=0.41 2/2 over 5 routes");
}

TEST_F(Routing, ADryRunCountsTheChangeButWritesNothing) {
  const Strings before_routes = routes();
  const Strings before_written = texts(*db_, "SELECT skill_name || '|' || rolling_success_rate FROM skill_metrics");
  ASSERT_TRUE(run(true));
  // The summary still counts one re-weighted skill, because a dry run takes the same decisions and
  // leaves out only the writes.
  EXPECT_EQ(out_,
            "  Δ auto-brief: 40 → 34  (rate 0.35, 2✓/2✗ over 5 routes) [dry-run]\n"
            "  = auto-even: stays @ 40 (rate 0.50, 2✓/2✗ over 4 routes)\n"
            "  · auto-few: 2 routes (2✓/0✗) — below min sample 3, unchanged @ 40\n"
            "3 skill(s) examined, 1 re-weighted (dry-run, no writes).\n");
  EXPECT_EQ(routes(), before_routes);
  EXPECT_EQ(texts(*db_, "SELECT skill_name || '|' || rolling_success_rate FROM skill_metrics"), before_written);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM skill_audit_log"), "0");
}

TEST_F(Routing, NothingToOptimize) {
  // Leaves the human-made skill's row alone, so rows exist but none forms a group; the three
  // autonomous names are still registered and counted in the message.
  exec(*db_, "DELETE FROM intent_mappings WHERE keyword <> 'hand made'");
  ASSERT_TRUE(run(false));
  EXPECT_EQ(out_, "No autonomous skill trigger rows to optimize (3 autonomous skill(s) have no active triggers yet).\n");
  // With no autonomous name left, the run ends at its first check, before it reads any trigger
  // rows.
  exec(*db_, "DELETE FROM skills_registry WHERE origin = 'autonomous'");
  ASSERT_TRUE(run(false));
  EXPECT_EQ(out_, "No autonomous-origin skills promoted yet — nothing to optimize.\n");
}

}  // namespace
}  // namespace orv::skill_proposer

// A loops pass over a temporary project's real files: orv-core.db, memory.db
// and the gateway's database (both read as immutable snapshots). The kill
// switches and their labels, the capture-gap rate ceiling, the staleness
// findings, the 30-day expiry and the due watches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "loops/run_pass.h"
#include "support/gateway_fixture.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

using testing::exec;

// Each test gets its own temporary project with a fresh core database, gateway database and
// memory.db, and environment variables cleared of whatever the calling shell had set. Tests seed
// rows with add_memory, add_watch or plain SQL, set the switches, call pass(), then read both the
// returned report and the stored rows, since a pass can change one without the other.
class LoopsPass : public ::testing::Test {
 protected:
  void SetUp() override {
    // A switch left over from the shell would silently skip a loop, so each one starts out unset.
    for (const char* var : {"ORV_LOOPS", "ORV_LOOP_CAPTURE_GAP", "ORV_LOOP_STALENESS",
                            "ORV_LOOP_EXTRACTION_HEALTH", "DEBUG"})
      env_.set(var, nullptr);
    env_.set("ORV_TZ", "UTC");
    auto core = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(core) << core.error().chain();
    core_ = *core;
    testing::make_gateway_db(dir_.path());
    auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(memory) << memory.error().chain();
    memory_ = *memory;
  }
  // The pass reads memory.db as an immutable snapshot: what is still in the
  // write-ahead log must reach the file first.
  std::optional<loops::LoopsPassReport> pass() {
    // ASSERT_TRUE in SetUp leaves memory_ null when opening fails, hence the check before
    // dereferencing.
    if (memory_) {
      exec(*memory_, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return loops::pass_task(*core_, dir_.path());
  }
  // A memory the staleness loop may pick up.
  void add_memory(const std::string& id, const std::string& tag, int age_days, int importance,
                  int pinned = 0) {
    // The extra hour puts the age just past a whole day: 400 becomes 400 days and one hour, which
    // counts as 400 full days however long the test takes to reach the pass.
    exec(*memory_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, chunk_tag, importance, "
         "valid_at, pinned) VALUES ('" +
             id + "', 'MEMORY.md', 'memory " + id + "', 'h', 'm', '" + tag + "', " +
             std::to_string(importance) + ", datetime('now', '-" + std::to_string(age_days) +
             " days', '-1 hours'), " + std::to_string(pinned) + ")");
  }
  void add_watch(const std::string& id, const std::string& loop, const std::string& state,
                 const std::string& fire_at, const std::string& fired_at = "NULL") {
    // fire_at and fired_at are spliced in as SQL expressions, so callers pass datetime(...) calls,
    // the keyword NULL or a literal with its own quotes. The other arguments are quoted here.
    exec(*core_,
         "INSERT INTO loop_watches (id, loop_name, subject, trigger_kind, fire_at, armed_at, "
         "fired_at, state) VALUES ('" +
             id + "', '" + loop + "', 'source:x', 'idle', " + fire_at + ", datetime('now'), " +
             fired_at + ", '" + state + "')");
  }
  std::int64_t count(const std::string& sql) {
    return *core_->with([&](db::Connection& c) { return c.query_int(sql); });
  }
  // A null column comes back as the text "<null>", which keeps it apart from an empty string in a
  // comparison.
  std::string text(const std::string& sql) {
    return core_->with([&](db::Connection& c) { return c.query_optional_text(sql); })
        .value()
        .value_or("<null>");
  }

  // Members are destroyed in reverse order, so both database handles are let go before dir_, and
  // the environment is put back last.
  testing::EnvGuard env_;
  testing::TempDir dir_;
  db::DatabasePtr core_;
  db::DatabasePtr memory_;
};

TEST(LoopsKillSwitch, ValueTable) {
  testing::EnvGuard env;
  struct Case {
    const char* value;  // nullptr: unset
    bool off;
  };
  // The match ignores case but is otherwise exact: "oFf" switches off, while " off", "off " and
  // "00" do not, because nothing is trimmed or read as a number.
  const Case cases[] = {{"0", true},     {"off", true},   {"OFF", true},  {"oFf", true},
                        {nullptr, false}, {"", false},    {" off", false}, {"off ", false},
                        {"no", false},   {"false", false}, {"1", false},  {"00", false}};
  for (const Case& c : cases) {
    env.set("ORV_LOOP_STALENESS", c.value);
    EXPECT_EQ(loops::kill_switch("ORV_LOOP_STALENESS"), c.off) << (c.value ? c.value : "<unset>");
  }
}

// A missing gateway database gives no report at all, unlike ORV_LOOPS=0, which gives a report with
// a skip entry. The seeded finding is old enough to expire and p1 is old enough to be reported, so
// an unchanged state and a count of 1 show that neither step ran.
TEST_F(LoopsPass, WithoutTheGatewayDatabaseNoPassRuns) {
  std::filesystem::remove(testing::gateway_db_under(dir_.path()));
  exec(*core_,
       "INSERT INTO loop_findings (id, loop_name, severity, subject, title, evidence_json, "
       "first_seen, last_seen) VALUES ('old', 'staleness', 'info', 's', 't', '{\"n\":1}', "
       "datetime('now', '-40 days'), datetime('now', '-40 days'))");
  add_memory("p1", "PREF", 200, 7);
  EXPECT_EQ(pass(), std::nullopt);
  EXPECT_EQ(text("SELECT state FROM loop_findings WHERE id = 'old'"), "open");
  EXPECT_EQ(count("SELECT COUNT(*) FROM loop_findings"), 1);
}

TEST_F(LoopsPass, LoopsZeroStopsEverythingOtherValuesDoNot) {
  exec(*core_,
       "INSERT INTO loop_findings (id, loop_name, severity, subject, title, evidence_json, "
       "first_seen, last_seen) VALUES ('old', 'x', 'info', 's', 't', '{\"n\":1}', "
       "datetime('now', '-40 days'), datetime('now', '-40 days'))");
  env_.set("ORV_LOOPS", "0");
  auto report = pass();
  ASSERT_TRUE(report);
  // Comparing the whole struct also checks that every other field kept its default.
  EXPECT_EQ(*report, (loops::LoopsPassReport{.skipped = {"all (ORV_LOOPS=0)"}}));
  EXPECT_EQ(text("SELECT state FROM loop_findings WHERE id = 'old'"), "open");
  // At this level "off" does not stop the pass, though the same word does switch off a single
  // loop.
  for (const char* value : {"off", "false"}) {
    env_.set("ORV_LOOPS", value);
    env_.set("ORV_LOOP_CAPTURE_GAP", "0");
    env_.set("ORV_LOOP_STALENESS", "OFF");
    env_.set("ORV_LOOP_EXTRACTION_HEALTH", "off");
    report = pass();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->skipped,
              (std::vector<std::string>{"capture-gap (kill switch)", "staleness (kill switch)",
                                        "extraction-health (kill switch)"}))
        << value;
  }
  // All three loops were switched off in those passes, so this shows that expiry does not depend
  // on any of them.
  EXPECT_EQ(text("SELECT state FROM loop_findings WHERE id = 'old'"), "expired");
}

// Six memories qualify: i1 (800 days), d1 (400), i2 (366), d2 (300), p1 (200) and p2 (181). The
// order is by plain age across tags, not by how far each is past its own horizon, and a pass
// writes five at most.
TEST_F(LoopsPass, StalenessWritesTheFiveOldestAndRunsUnlessSwitchedOff) {
  env_.set("ORV_LOOP_CAPTURE_GAP", "0");
  env_.set("ORV_LOOP_EXTRACTION_HEALTH", "0");
  add_memory("p1", "PREF", 200, 7);
  add_memory("p2", "PREF", 181, 6);
  add_memory("d1", "DECISION", 400, 9);
  add_memory("d2", "DECISION", 300, 6);
  add_memory("i1", "IDENTITY", 800, 6);
  add_memory("i2", "IDENTITY", 366, 8);
  add_memory("young", "PREF", 170, 9);      // under its horizon
  add_memory("minor", "PREF", 500, 5);      // importance below 6
  add_memory("pinned", "DECISION", 900, 9, 1);
  add_memory("dep", "DEPENDENCY", 900, 9);  // not a tag the loop reads

  env_.set("ORV_LOOP_STALENESS", " off");  // not a kill switch value
  auto report = pass();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->findings, 5u);
  // The two entries are the loops switched off above; staleness is not among them.
  EXPECT_EQ(report->skipped.size(), 2u);
  // Oldest first; p2 (181 days) is the sixth and stays out.
  EXPECT_EQ(count("SELECT COUNT(*) FROM loop_findings WHERE loop_name = 'staleness' AND state = "
                  "'open' AND subject IN ('chunk:i1', 'chunk:d1', 'chunk:i2', 'chunk:d2', "
                  "'chunk:p1')"),
            5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM loop_findings"), 5);
  // The evidence is compared as exact text, so its key order and the absence of spaces matter too.
  // The horizon for DECISION shows here as 270 days, against an age of 400.
  EXPECT_EQ(text("SELECT title || ' / ' || detail || ' / ' || evidence_json FROM loop_findings "
                 "WHERE subject = 'chunk:d1'"),
            "Does this still hold? \"memory d1\" / Recorded as a decision over a year ago, and "
            "nothing has confirmed it since. / "
            R"({"age_days":400,"chunk_id":"d1","horizon_days":270,"importance":9,"tag":"DECISION"})");

  // The same day again: one row per memory, seen twice.
  report = pass();
  ASSERT_TRUE(report);
  // The second pass picks the same five and raises their count instead of moving on to p2, so five
  // rows at 2 also means no new row took a place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM loop_findings WHERE occurrences = 2"), 5);

  env_.set("ORV_LOOP_STALENESS", "0");
  report = pass();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->findings, 0u);
  // Entries follow the order capture-gap, staleness, extraction-health, so index 1 is staleness
  // when all three are off.
  EXPECT_EQ(report->skipped[1], "staleness (kill switch)");
  EXPECT_EQ(count("SELECT COUNT(*) FROM loop_findings WHERE occurrences = 3"), 0);
}

// Age is measured from last_seen: every row was first seen in 2020, yet d29 stays open. Open and
// acknowledged findings expire, while a resolved one keeps its state, which makes the expected
// count 2 out of four rows.
TEST_F(LoopsPass, FindingsExpireAtThirtyOneDaysNotTwentyNine) {
  env_.set("ORV_LOOP_CAPTURE_GAP", "0");
  env_.set("ORV_LOOP_STALENESS", "0");
  env_.set("ORV_LOOP_EXTRACTION_HEALTH", "0");
  exec(*core_,
       "INSERT INTO loop_findings (id, loop_name, severity, subject, title, evidence_json, "
       "first_seen, last_seen, state) VALUES "
       "('d31', 'x', 'info', 'a', 't', '1', '2020-01-01', datetime('now', '-31 days'), 'open'),"
       "('d29', 'x', 'info', 'b', 't', '1', '2020-01-01', datetime('now', '-29 days'), 'open'),"
       "('ack', 'x', 'info', 'c', 't', '1', '2020-01-01', datetime('now', '-31 days'), "
       "'acknowledged'),"
       "('res', 'x', 'info', 'd', 't', '1', '2020-01-01', datetime('now', '-31 days'), "
       "'resolved')");
  auto report = pass();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->expired, 2u);
  // COALESCE is needed because joining with NULL yields NULL and group_concat drops such rows, so
  // d29 and res would vanish from the text. The inner ORDER BY sets the sequence.
  EXPECT_EQ(text("SELECT group_concat(id || ':' || state || ':' || COALESCE(resolution, ''), ' ') "
                 "FROM (SELECT * FROM loop_findings ORDER BY id)"),
            "ack:expired:expired d29:open: d31:expired:expired res:resolved:");
}

TEST_F(LoopsPass, ADueStalenessWatchStaysArmedWithItsLineOnEveryPass) {
  env_.set("ORV_LOOP_CAPTURE_GAP", "0");
  env_.set("ORV_LOOP_EXTRACTION_HEALTH", "0");
  add_watch("w-stale", "staleness", "armed", "datetime('now', '-5 minutes')");
  const std::string line =
      "[loops] watch w-stale for `staleness` came due and no handler claimed it \u2014 left "
      "armed\n";
  // The second round shows that the first left the watch untouched: it comes due again and is
  // reported again.
  for (int i = 0; i < 2; ++i) {
    ::testing::internal::CaptureStderr();
    auto report = pass();
    // The capture is ended before any assertion, because an ASSERT that returned early would leave
    // standard error redirected.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->watches_fired, 0u);
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(text("SELECT state || '|' || COALESCE(fired_at, 'never') FROM loop_watches"),
              "armed|never");
  }
}

// The ceiling is reached at two capture-gap firings within the last hour. The test goes from one
// counted firing to two, then adds the kill switch to show which reason wins.
TEST_F(LoopsPass, CaptureGapRateCeiling) {
  env_.set("ORV_LOOP_STALENESS", "0");
  env_.set("ORV_LOOP_EXTRACTION_HEALTH", "0");
  const std::string ceiling = "capture-gap (rate ceiling \u2014 maintenance still ran)";
  const std::vector<std::string> others = {"staleness (kill switch)",
                                           "extraction-health (kill switch)"};
  // One firing within the hour: no ceiling yet.
  add_watch("f1", "capture-gap", "fired", "NULL", "datetime('now', '-10 minutes')");
  // Two hours old, so outside the window; were it counted, the first pass would already hit the
  // ceiling.
  add_watch("f-old", "capture-gap", "fired", "NULL", "datetime('now', '-2 hours')");
  auto report = pass();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->skipped, others);
  // A second one (re-armed since, still counted): the ceiling.
  add_watch("f2", "capture-gap", "armed", "'2999-01-01 00:00:00'", "datetime('now', '-20 minutes')");
  // A due deadman under the ceiling is marked fired without a finding.
  add_watch("due", "capture-gap", "armed", "datetime('now', '-1 minutes')");
  // Last seen at epoch second 1 with a cadence of 60 seconds, the source counts as long silent, so
  // the missing finding comes from the ceiling and not from a source that is still alive.
  exec(*core_,
       "UPDATE loop_watches SET payload_json = '{\"cadence_p50_s\":60,\"last_seen_epoch\":1}' "
       "WHERE id = 'due'");
  // Taken after the first pass, which ran capture-gap and may have written findings of its own.
  const std::int64_t before = count("SELECT COUNT(*) FROM loop_findings");
  report = pass();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->skipped, (std::vector<std::string>{ceiling, others[0], others[1]}));
  // Only "due" fires: f2 is armed until 2999, and its earlier firing matters for the ceiling
  // alone.
  EXPECT_EQ(report->watches_fired, 1u);
  EXPECT_EQ(text("SELECT state FROM loop_watches WHERE id = 'due'"), "fired");
  EXPECT_EQ(count("SELECT COUNT(*) FROM loop_findings"), before);

  // Switched off, the loop is skipped by its switch, not by the ceiling.
  env_.set("ORV_LOOP_CAPTURE_GAP", "Off");
  report = pass();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->skipped,
            (std::vector<std::string>{"capture-gap (kill switch)", others[0], others[1]}));
}

}  // namespace
}  // namespace orv

// The ledger's queues and per-fact record on a real memory.db: the
// load-bearing and disputed thresholds at their boundaries, the cap of 100,
// facts whose chunk is gone, a read-only file without the ledger, and the
// JSON forms of both views.
#include "use_ledger/queues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "time_util/time_util.h"
#include "use_ledger/ledger_pass.h"

namespace orv::use_ledger {
namespace {

using namespace std::chrono;
using orv::testing::exec;

// A fixed "now" of the queries, 2026-06-01 12:00:00 UTC.
const system_clock::time_point kNow = sys_days{year{2026} / 6 / 1} + 12h;

// Each test writes ledger rows straight through SQL, then runs the queries with the fixed kNow, so
// ages and cutoffs don't depend on the day the tests run. The ledger tables are made in SetUp
// because those inserts come before any query that would create them.
class Queues : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    ASSERT_TRUE(ensure_tables(*db_));
  }
  // The arguments are spliced between SQL quotes, so neither may hold a single quote.
  void chunk(const std::string& id, const std::string& text) {
    exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) "
               "VALUES ('" + id + "', 'MEMORY.md', 1, 1, '" + text + "', 'h-" + id + "', 'm')");
  }
  // `count` ledger rows of `id`, the first `age` before kNow, the others
  // later by a second each; the first `cited` and `corrected` of them set.
  void uses(const std::string& id, int count, seconds age, int cited = 0, int corrected = 0,
            const std::string& host = "hook") {
    for (int i = 0; i < count; ++i) {
      const std::string at = time_util::utc_string(kNow - age + seconds(i));
      // The turn id joins fact, index and host, so two calls for one fact under different hosts
      // still give distinct turns, such as t-c-0-hook and t-c-0-gateway.
      exec(*db_, "INSERT INTO memory_chunk_use (chunk_id, turn_id, host, lane, at, injected, "
                 "cited, corrected, detector) VALUES ('" + id + "', 't-" + id + "-" +
                     std::to_string(i) + "-" + host + "', '" + host + "', 'hook_memory', '" + at +
                     "', 1, " + (i < cited ? "1" : "0") + ", " + (i < corrected ? "1" : "0") +
                     ", 'key')");
    }
  }
  static std::vector<std::string> ids(const std::vector<QueueEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.chunk_id);
    return out;
  }
};

TEST_F(Queues, LoadBearingNeedsTenSilentInjectionsAndNinetyDays) {
  const auto day = days(1);
  uses("at-90d-1s", 10, 90 * day + 1s);
  // The first row falls on 2026-03-03 12:00:00, equal to the cutoff, and the other nine come up to
  // 9 seconds after it. The fact qualifies all the same because the query looks at the earliest
  // row only.
  uses("at-90d", 10, 90 * day);  // exactly the cutoff counts (<=)
  uses("at-89d", 10, 89 * day);
  // Old enough, but one injection short of the threshold of ten.
  uses("nine", 9, 365 * day);
  // A single citation among fifty rows makes the sum 1, which is enough to keep the fact out.
  uses("one-cited", 50, 365 * day, /*cited=*/1);
  auto report = queues(*db_, kNow);
  ASSERT_TRUE(report) << report.error().chain();
  // Equal counts come in no fixed order.
  auto load = ids(report->load_bearing);
  std::ranges::sort(load);
  EXPECT_EQ(load, (std::vector<std::string>{"at-90d", "at-90d-1s"}));
  EXPECT_TRUE(report->disputed.empty());
}

TEST_F(Queues, TwoCorrectionsMakeAFactDisputedWhetherOrNotItIsStillValid) {
  chunk("two", "the office is on floor 3");
  // The queue query never looks at invalid_at, so this fact must still be listed with its text.
  exec(*db_, "UPDATE memory_chunks SET invalid_at = '2026-05-01 00:00:00' WHERE id = 'two'");
  uses("two", 3, days(2), 0, /*corrected=*/2);
  // Has the most rows of the three, yet its sum of 1 stays below the threshold: corrections decide
  // who is listed, injections only the order.
  uses("one", 5, days(2), 0, /*corrected=*/1);
  uses("gone", 2, days(1), 0, /*corrected=*/2);  // no chunk row
  auto report = queues(*db_, kNow);
  ASSERT_TRUE(report) << report.error().chain();
  // The order can be checked directly here, since 3 injections against 2 leave no tie.
  ASSERT_EQ(ids(report->disputed), (std::vector<std::string>{"two", "gone"}));
  const QueueEntry& two = report->disputed[0];
  EXPECT_EQ(two.text, "the office is on floor 3");
  EXPECT_EQ(two.injected, 3);
  EXPECT_EQ(two.cited, 0);
  EXPECT_EQ(two.corrected, 2);
  // The three rows lie at 0, 1 and 2 seconds past the starting time, so the latest is 2 seconds
  // on.
  EXPECT_EQ(two.last_at, time_util::utc_string(kNow - days(2) + 2s));
  EXPECT_EQ(report->disputed[1].text, "");
}

TEST_F(Queues, AQueueHoldsAtMostAHundredMostInjectedFirst) {
  // All 101 facts reach two corrections. f0 to f99 have 2 rows each and f100 has 7, so f100,
  // though inserted last, must come first, and one of the tied facts is cut. Which one is not
  // fixed, so only the size and the front are checked.
  for (int i = 0; i < 101; ++i) uses("f" + std::to_string(i), 2 + (i == 100 ? 5 : 0), days(1), 0, 2);
  auto report = queues(*db_, kNow);
  ASSERT_TRUE(report) << report.error().chain();
  ASSERT_EQ(report->disputed.size(), 100u);
  EXPECT_EQ(report->disputed.front().chunk_id, "f100");
}

TEST_F(Queues, AReadOnlyFileWithoutTheLedgerGivesEmptyQueues) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "memory.db").string();
  ASSERT_TRUE(db::Database::new_memory(path));  // the schema, but no ledger tables
  auto ro = db::Database::new_memory_readonly(path);
  ASSERT_TRUE(ro) << ro.error().chain();
  // The read-only connection skips table creation, the SELECT then cannot be prepared, and
  // queue_rows turns that into an empty list for both queues.
  auto report = queues(**ro, kNow);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_TRUE(report->load_bearing.empty());
  EXPECT_TRUE(report->disputed.empty());
}

TEST_F(Queues, AnUnreadableRowFailsTheQueue) {
  // The id is a blob, which read_entry's text read refuses. Two corrected rows are needed: with
  // one, the group would sum to 1, fail the HAVING clause and never be read. The load-bearing
  // query passes over it, as 2 injections are below ten, so the error comes from the disputed one.
  exec(*db_, "INSERT INTO memory_chunk_use (chunk_id, turn_id, host, lane, at, corrected) "
             "VALUES (x'00ff', 't1', 'hook', '', '2026-01-01 00:00:00', 1), "
             "(x'00ff', 't2', 'hook', '', '2026-01-01 00:00:00', 1)");
  EXPECT_FALSE(queues(*db_, kNow));
}

TEST_F(Queues, ChunkUseSumsTheRowsAndListsTheHostsInOrder) {
  uses("c", 2, days(3), /*cited=*/1, /*corrected=*/0, "hook");
  uses("c", 1, days(1), 0, 1, "gateway");
  auto use = chunk_use(*db_, "c");
  ASSERT_TRUE(use) << use.error().chain();
  EXPECT_EQ(use->injected, 3);
  EXPECT_EQ(use->cited, 1);
  EXPECT_EQ(use->corrected, 1);
  // The hook rows went in first, so this order shows that the query sorts the hosts.
  EXPECT_EQ(use->hosts, (std::vector<std::string>{"gateway", "hook"}));
  EXPECT_EQ(use->first_at, time_util::utc_string(kNow - days(3)));
  EXPECT_EQ(use->last_at, time_util::utc_string(kNow - days(1)));

  // Without rows the aggregate still returns one row of zeros and NULL times, so an unknown id is
  // a normal answer and not an error.
  auto unseen = chunk_use(*db_, "never");
  ASSERT_TRUE(unseen);
  EXPECT_EQ(chunk_use_json_text(*unseen),
            "{\n  \"chunk_id\": \"never\",\n  \"injected\": 0,\n  \"cited\": 0,\n"
            "  \"corrected\": 0,\n  \"hosts\": [],\n  \"first_at\": null,\n  \"last_at\": null\n}\n");
}

TEST_F(Queues, TheDaemonsValueSortsKeysAndTheCommandLineKeepsFieldOrder) {
  QueuesReport report;
  report.disputed.push_back({"id", "text", 3, 0, 2, "2026-01-01 00:00:00"});
  EXPECT_EQ(queues_value(report).dump(),
            R"({"disputed":[{"chunk_id":"id","cited":0,"corrected":2,"injected":3,)"
            R"("last_at":"2026-01-01 00:00:00","text":"text"}],"load_bearing":[]})");
  // Parsing into ordered_json and dumping compactly keeps the key order but drops the indentation,
  // so this checks the order of the fields and not the layout.
  EXPECT_EQ(nlohmann::ordered_json::parse(queues_json_text(report)).dump(),
            R"({"load_bearing":[],"disputed":[{"chunk_id":"id","text":"text","injected":3,)"
            R"("cited":0,"corrected":2,"last_at":"2026-01-01 00:00:00"}]})");
}

}  // namespace
}  // namespace orv::use_ledger

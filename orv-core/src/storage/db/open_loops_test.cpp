// Open loops and the commitments lane state on a real core file.
#include "db/open_loops.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::TempDir;

// Runs the open loop and lane state operations against a database file created anew for each test.
// SetUp seeds seven rows that differ in kind, date, closing state and shape of ref, and the
// expected values below depend on them. Tests change rows with raw SQL through exec and read
// stored text back through one, so what a method wrote is checked without relying on the decoder.
// The ids helper reduces a list to its id order.
class OpenLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
    // Ids 1-7: open commitments with and without dates (ties on 2 and 4),
    // a closed commitment, a parked ask; refs of every shape.
    exec(*db_, R"sql(
INSERT INTO open_loops (id, kind, ref, source_turn, host_opened, opened_at, due_at, closed_at, closed_by, snoozes) VALUES
 (1, 'commitment', '{"what":"call","chunk_id":"c1"}', 't1', 'hook', '2026-01-01 00:00:00', NULL, NULL, NULL, NULL),
 (2, 'commitment', 'not json', NULL, 'hook', '2026-01-01 00:00:00', '2026-03-01 09:00:00', NULL, NULL, 'bad'),
 (3, 'commitment', '[1,2]', NULL, 'hook', '2026-01-01 00:00:00', '2026-02-01 09:00:00', NULL, NULL, NULL),
 (4, 'commitment', '{"chunk_id":"c1"}', NULL, 'hook', '2026-01-01 00:00:00', '2026-03-01 09:00:00', NULL, NULL, NULL),
 (5, 'commitment', '{"chunk_id":"c1"}', NULL, 'hook', '2026-01-01 00:00:00', '2026-01-01 09:00:00',
    '2026-01-02 00:00:00', 'cli', NULL),
 (6, 'parked_ask', '{"chunk_id":"c1","n":7,"a":{"b":"deep"}}', NULL, 'claude', '2026-01-01 00:00:00', NULL, NULL, NULL, NULL),
 (7, 'commitment', NULL, NULL, 'hook', '2026-01-01 00:00:00', NULL, NULL, NULL, NULL);
)sql");
  }
  // A failed list is recorded as a test failure and then treated as empty, so the loop does not
  // touch a missing value.
  std::vector<std::int64_t> ids(bool open_only, std::optional<std::string_view> kind) {
    auto loops = db_->list_open_loops(open_only, kind);
    EXPECT_TRUE(loops) << loops.error().message();
    std::vector<std::int64_t> out;
    for (const auto& l : loops.value_or(std::vector<OpenLoop>{}))
      out.push_back(l["id"].get<std::int64_t>());
    return out;
  }

  TempDir dir_;
  // Declared after dir_, so it is destroyed first and the handle is released while the directory
  // object still exists.
  DatabasePtr db_;
};

TEST_F(OpenLoops, ListsDatedLoopsFirstByDueDateThenById) {
  // Loop 3 is due in February, 2 and 4 share a March time and fall back to id order, and 1 and 7
  // have no date. Loop 5 is closed and 6 is of another kind.
  EXPECT_EQ(ids(true, "commitment"), (std::vector<std::int64_t>{3, 2, 4, 1, 7}));
  // With closed loops included, 5 leads because its January date is the earliest.
  EXPECT_EQ(ids(false, std::nullopt), (std::vector<std::int64_t>{5, 3, 2, 4, 1, 6, 7}));
  EXPECT_EQ(ids(true, std::nullopt), (std::vector<std::int64_t>{3, 2, 4, 1, 6, 7}));
  EXPECT_EQ(ids(false, "disputed_fact"), std::vector<std::int64_t>{});
}

TEST_F(OpenLoops, ALoopIsAnObjectOfItsTenColumnsWithUnreadableJsonReplaced) {
  auto loop = db_->get_open_loop(2);
  ASSERT_TRUE(loop) << loop.error().message();
  ASSERT_TRUE(loop->has_value());
  // Row 2 stores 'not json' as ref and 'bad' as snoozes, which read back as null and an empty
  // list. Members appear in name order because nlohmann::json sorts its keys.
  EXPECT_EQ(
      (*loop)->dump(),
      R"({"closed_at":null,"closed_by":null,"due_at":"2026-03-01 09:00:00","host_opened":"hook","id":2,)"
      R"("kind":"commitment","opened_at":"2026-01-01 00:00:00","ref":null,"snoozes":[],"source_turn":null})");
  auto closed = db_->get_open_loop(5);
  ASSERT_TRUE(closed && closed->has_value());
  EXPECT_EQ((**closed)["closed_by"], "cli");
  auto missing = db_->get_open_loop(99);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(missing->has_value());
}

TEST_F(OpenLoops, ABadRowFailsTheWholeList) {
  // x'41' is a blob, which a text column stores unconverted, so the decoder meets a type it does
  // not accept.
  exec(*db_, "UPDATE open_loops SET kind = x'41' WHERE id = 6");
  auto loops = db_->list_open_loops(false, std::nullopt);
  ASSERT_FALSE(loops);
  EXPECT_NE(loops.error().message().find("Invalid column type"), std::string::npos)
      << loops.error().message();
}

TEST_F(OpenLoops, SnoozingAppendsAndMovesTheDueDateOfOpenLoopsOnly) {
  // Loop 5 is closed and 99 does not exist. Both must give a successful false, not an error.
  for (std::int64_t id : {5, 99}) {
    auto r = db_->snooze_open_loop(id, "2026-05-01 09:00:00", "2026-04-01 09:00:00");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(*r) << id;
  }
  EXPECT_EQ(
      one(*db_, "SELECT due_at || '|' || ifnull(snoozes, 'NULL') FROM open_loops WHERE id = 5"),
      "2026-01-01 09:00:00|NULL");

  // Loop 1 starts with NULL in both due_at and snoozes, so this covers the first entry of a list.
  // value_or(false) makes an error fail the assertion too.
  ASSERT_TRUE(
      db_->snooze_open_loop(1, "2026-05-01 09:00:00", "2026-04-01 09:00:00").value_or(false));
  EXPECT_EQ(one(*db_, "SELECT due_at || '|' || snoozes FROM open_loops WHERE id = 1"),
            R"(2026-05-01 09:00:00|[{"at":"2026-04-01 09:00:00","until":"2026-05-01 09:00:00"}])");
  // The second snooze must keep the first entry and add its own at the end, while due_at holds
  // just the latest date.
  ASSERT_TRUE(
      db_->snooze_open_loop(1, "2026-06-01 09:00:00", "2026-05-01 09:00:00").value_or(false));
  EXPECT_EQ(one(*db_, "SELECT due_at || '|' || snoozes FROM open_loops WHERE id = 1"),
            R"(2026-06-01 09:00:00|[{"at":"2026-04-01 09:00:00","until":"2026-05-01 09:00:00"},)"
            R"({"at":"2026-05-01 09:00:00","until":"2026-06-01 09:00:00"}])");
  // Unreadable text starts a new list.
  ASSERT_TRUE(db_->snooze_open_loop(2, "U", "A").value_or(false));
  // The plain letters show that both times are stored as given, without a date check.
  EXPECT_EQ(one(*db_, "SELECT snoozes FROM open_loops WHERE id = 2"),
            R"([{"at":"A","until":"U"}])");
}

TEST_F(OpenLoops, MergingARefSetsTopLevelMembersOfObjectsOnly) {
  struct Case {
    std::int64_t id;
    json patch;
    bool updated;
    std::string ref;  // stored text afterwards
  };
  // Rows 2 and 7 hold bad text and NULL, so the merge starts from an empty object. Row 3 holds an
  // array and row 4 gets an array as patch: neither changes, yet both count as updated. Row 6
  // shows a nested object replaced whole, with its member b gone. Row 5 is closed and stays as it
  // was.
  const Case cases[] = {
      {2, {{"overdue", true}}, true, R"({"overdue":true})"},
      {7, {{"overdue", true}}, true, R"({"overdue":true})"},
      {3, {{"overdue", true}}, true, "[1,2]"},
      {6,
       {{"a", {{"c", 1}}}, {"z", "new"}},
       true,
       R"({"a":{"c":1},"chunk_id":"c1","n":7,"z":"new"})"},
      {4, json::array({1}), true, R"({"chunk_id":"c1"})"},
      {5, {{"overdue", true}}, false, R"({"chunk_id":"c1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = db_->merge_open_loop_ref(c.id, c.patch);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.updated);
    EXPECT_EQ(one(*db_, "SELECT ref FROM open_loops WHERE id = " + std::to_string(c.id)), c.ref);
  }
  // The fallback is true, so an error would fail this check just as a wrong result would.
  EXPECT_FALSE(db_->merge_open_loop_ref(99, {{"x", 1}}).value_or(true));
}

TEST_F(OpenLoops, CountsByRefSeeOpenLoopsOfTheKindOnly) {
  // Member names with path characters in them, at the top level.
  exec(*db_, R"sql(
INSERT INTO open_loops (id, kind, ref, host_opened, opened_at) VALUES
 (8, 'parked_ask', '{"a.b":"dot","x[0]":"br","$":"root"}', 'hook', '2026-01-01 00:00:00');
)sql");
  struct Case {
    std::string kind, key, value;
    std::int64_t count;
  };
  // Row 6 holds "a":{"b":"deep"} and row 8 a member literally named "a.b". A lookup by path would
  // find "deep" under a.b, while a lookup by name finds "dot". The lone "[" would be a malformed
  // path, but as a name it simply matches nothing.
  const Case cases[] = {
      {"commitment", "chunk_id", "c1", 2},  // 1 and 4; 5 is closed, 6 another kind, 2 not JSON
      {"parked_ask", "chunk_id", "c1", 1},
      {"parked_ask", "n", "7", 0},       // a JSON number is not its text
      {"parked_ask", "a.b", "deep", 0},  // a key is a member name, never a path
      {"parked_ask", "a.b", "dot", 1},
      {"parked_ask", "x[0]", "br", 1},
      {"parked_ask", "$", "root", 1},
      {"parked_ask", "a", "deep", 0},    // nested members are not top-level ones
      {"commitment", "chunk_id", "c2", 0},
      {"commitment", "[", "x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.key);
    auto n = db_->count_open_loops_by_ref(c.kind, c.key, c.value);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, c.count);
  }
}

TEST_F(OpenLoops, LaneStateRowIsCreatedOnFirstRead) {
  // Removes a row that may already exist, so that the read itself has to create it.
  exec(*db_, "DELETE FROM commitment_lane_state");
  auto state = db_->commitment_lane_state();
  ASSERT_TRUE(state) << state.error().message();
  // The insert sets just the id, so these zeros come from the table's column defaults.
  EXPECT_EQ(*state, (CommitmentLaneState{0, 0, 0}));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM commitment_lane_state"), "1");
  exec(*db_, "DELETE FROM commitment_lane_state");
  // The row is deleted again beforehand, so this call must create it on its own; a new row has no
  // last cycle and counts as not primed.
  EXPECT_FALSE(db_->commitment_lane_primed().value_or(true));

  // The three counters differ, so columns read in the wrong order would show. 'x' is enough for
  // last_cycle_at, since the check asks only whether it is NULL.
  exec(*db_,
       "UPDATE commitment_lane_state SET last_event_id = 41, turns_seen = 3, calls = 2, "
       "last_cycle_at = 'x'");
  EXPECT_EQ(db_->commitment_lane_state().value_or(CommitmentLaneState{}),
            (CommitmentLaneState{41, 3, 2}));
  EXPECT_TRUE(db_->commitment_lane_primed().value_or(false));
}

}  // namespace
}  // namespace orv::db

// The inject event reader on a real core file (batches after a watermark,
// which events qualify, what their meta lists) and on a hand-made table
// that holds what the real one refuses (NULL texts, a text id).
#include "use_ledger/inject_events.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::use_ledger {
namespace {

// Checks the inject event reader against turn_events rows inserted directly with SQL. The fixture
// opens a core database in a temporary folder, add and insert put events in, and ids reads a batch
// back and keeps just the row ids. The tests walk through a log in batches, compare the decoded
// chunk lists with a table of meta texts, and use a separate loosely typed table for rows that
// must fail. Row order matters throughout, as expectations are matched to events by insertion
// order.
class InjectEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    core_ = *opened;
  }

  // One turn event; `lane` and `meta` may be NULL (nullptr).
  void insert(db::Connection& c, const char* kind, const char* meta, const char* lane = "main",
              const char* turn = "t") {
    // The numbered parameters bind by number and not by place, so seq, third in the VALUES list,
    // takes the fifth argument. The counter gives each event of the fixture its own seq.
    auto n = c.execute(
        "INSERT INTO turn_events (turn_id, conversation_id, seq, at, kind, lane, content_hash, meta, source) "
        "VALUES (?1, 'conv', ?5, '2026-12-19 10:00:00', ?2, ?3, 'h', ?4, 'cli')",
        std::string(turn), std::string(kind), lane ? std::optional<std::string>(lane) : std::nullopt,
        meta ? std::optional<std::string>(meta) : std::nullopt, ++seq_);
    ASSERT_TRUE(n) << n.error().message();
  }
  void add(const char* kind, const char* meta, const char* lane = "main", const char* turn = "t") {
    core_->with([&](db::Connection& c) { insert(c, kind, meta, lane, turn); });
  }

  std::vector<std::int64_t> ids(std::int64_t after, std::int64_t limit) {
    auto rows = read_inject_events(*core_, after, limit);
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::int64_t> out;
    // The EXPECT above does not stop the helper, so a failed read must not be dereferenced here
    // and yields an empty list.
    if (rows)
      for (const auto& r : *rows) out.push_back(r.id);
    return out;
  }

  orv::testing::TempDir dir_;
  db::DatabasePtr core_;
  std::int64_t seq_ = 0;
};

TEST_F(InjectEvents, ReadsBatchesAfterTheWatermarkInIdOrder) {
  EXPECT_TRUE(ids(0, 500).empty()) << "no events is an empty list, not an error";

  core_->with([&](db::Connection& c) {
    // Without the explicit transaction each of the 612 inserts would commit on its own.
    ASSERT_TRUE(c.execute_batch("BEGIN"));
    for (int i = 0; i < 600; ++i) {
      insert(c, "inject", R"({"chunk_ids":["c"]})");
      // Runs for i = 0, 100 up to 500, which mixes twelve rows that must not be returned among the
      // 600 that must.
      if (i % 100 == 0) {
        insert(c, "recall", R"({"chunk_ids":["c"]})");  // another kind
        insert(c, "inject", R"({"chunks":["c"]})");     // no "chunk_ids" text
      }
    }
    ASSERT_TRUE(c.execute_batch("COMMIT"));
  });

  std::vector<std::int64_t> first = ids(0, 500);
  ASSERT_EQ(first.size(), 500u);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  EXPECT_EQ(first.front(), 1);
  // The last id of one batch is the watermark of the next: 600 qualifying events give 500 and then
  // the remaining 100, without overlap.
  std::vector<std::int64_t> rest = ids(first.back(), 500);
  ASSERT_EQ(rest.size(), 100u);
  EXPECT_GT(rest.front(), first.back());
  EXPECT_TRUE(ids(rest.back(), 500).empty());
  EXPECT_TRUE(ids(0, 0).empty());
}

TEST_F(InjectEvents, ChunkListsComeFromTheMetaJson) {
  struct Case {
    const char* meta;
    std::vector<std::string> chunk_ids;
  };
  const Case cases[] = {
      {R"({"chunk_ids":["a","b","a"]})", {"a", "b", "a"}},
      {R"({"chunk_ids":[]})", {}},
      {R"({"chunk_ids":null})", {}},
      {R"({"chunk_ids":["a",7,"b"]})", {}},
      {R"({"chunk_ids":"a"})", {}},
      {R"({"CHUNK_IDS":["a"]})", {}},  // the pattern ignores case, the JSON does not
      {R"(["chunk_ids"])", {}},
      {"chunk_ids, not json", {}},
      {R"({"other":1,"chunk_ids":["x"]})", {"x"}},
  };
  // Inserted in table order, so row i of the result belongs to cases[i] and the first event has id
  // 1.
  for (const Case& c : cases) add("inject", c.meta);
  add("inject", R"({"chunk_ids":["z"]})", nullptr, "t-null-lane");

  auto rows = read_inject_events(*core_, 0, 500);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), std::size(cases) + 1) << "every event that mentions the member counts";
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ((*rows)[i].chunk_ids, cases[i].chunk_ids) << cases[i].meta;
  EXPECT_EQ((*rows)[0], (InjectEventRow{1, "t", "main", "cli", "2026-12-19 10:00:00", {"a", "b", "a"}}));
  const InjectEventRow& last = rows->back();
  EXPECT_EQ(last.turn_id, "t-null-lane");
  // The NULL lane arrives as an empty string through the COALESCE in the query, so it does not
  // fail the read as a NULL source would.
  EXPECT_EQ(last.lane, "");
  EXPECT_EQ(last.chunk_ids, std::vector<std::string>{"z"});
}

TEST(InjectEventsUnreadable, AnUnreadableRowFailsTheWholeRead) {
  struct Case {
    const char* row;
    const char* error;
  };
  const Case cases[] = {
      {"(2, 't', NULL, NULL, '2026-12-19 10:00:00', 'inject', '{\"chunk_ids\":[]}')",
       "Invalid column type Null at index: 3, name: source"},
      {"(2, 't', NULL, 'cli', NULL, 'inject', '{\"chunk_ids\":[]}')",
       "Invalid column type Null at index: 4, name: at"},
      {"(2, NULL, NULL, 'cli', 'x', 'inject', '{\"chunk_ids\":[]}')",
       "Invalid column type Null at index: 1, name: turn_id"},
      {"('2', 't', NULL, 'cli', 'x', 'inject', '{\"chunk_ids\":[]}')",
       "Invalid column type Text at index: 0, name: id"},
  };
  for (const Case& c : cases) {
    orv::testing::TempDir dir;
    auto core = orv::testing::open_core(dir.path() / "orv-core.db");
    // The columns have no declared type, so SQLite stores NULLs and the text '2' as given. A text
    // sorts above every integer, so the id '2' still satisfies id > 0 and id > 1.
    orv::testing::exec(*core, "CREATE TABLE turn_events (id, turn_id, lane, source, at, kind, meta)");
    orv::testing::exec(*core,
                       "INSERT INTO turn_events VALUES (1, 't', 'l', 'cli', 'x', 'inject', '{\"chunk_ids\":[\"a\"]}')");
    // The readable row 1 comes first, which shows that a good row before the bad one is not
    // returned on its own.
    orv::testing::exec(*core, std::string("INSERT INTO turn_events VALUES ") + c.row);
    auto rows = read_inject_events(*core, 0, 500);
    ASSERT_FALSE(rows) << c.row;
    EXPECT_EQ(rows.error().message(), c.error);
    // The watermark's next read still stops at the same row.
    EXPECT_FALSE(read_inject_events(*core, 1, 500));
  }
}

}  // namespace
}  // namespace orv::use_ledger

// Schema probes and the question-key batch write.
#include "db/probes.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/question_keys.h"
#include "support/sql_fixture.h"

namespace orv::db {
namespace {

using orv::testing::exec;

// Runs the schema probes and the question-key batch write against private in-memory SQLite
// databases. The probe tests ask before and after creating the tables, so a changed answer can
// only come from the schema. The batch tests hand the store a fake per-chunk writer that records
// its calls and can fail on a chosen chunk, then read the table back to see whether the
// transaction kept or dropped the rows.
DatabasePtr memory_db() { return std::make_shared<Database>(*Connection::open(":memory:", kReadWrite | kCreate)); }

TEST(Probes, PresenceProbesFollowTheSchemaAndReadFailuresAsAbsent) {
  auto db = memory_db();
  using Probe = bool (*)(Database&);
  // The second entry has no SQL because the first one already creates turn_replays; a second
  // CREATE TABLE of that name would fail.
  const std::vector<std::pair<Probe, std::string>> probes = {
      {has_turn_replays_rubric_column, "CREATE TABLE turn_replays (id INTEGER, rubric TEXT)"},
      {has_turn_replays_table, ""},
      {has_loop_findings_table, "CREATE TABLE loop_findings (id INTEGER)"},
      {has_loop_watches_table, "CREATE TABLE loop_watches (id INTEGER)"},
      {has_scheduled_tasks_timezone_column, "CREATE TABLE scheduled_tasks (id INTEGER, timezone TEXT)"},
      {has_circle_members_table, "CREATE TABLE circle_members (id INTEGER)"},
      {has_circle_receipts_table, "CREATE TABLE circle_receipts (id INTEGER)"},
  };
  // Asking and creating run as separate passes. In a single loop the first entry's table would
  // already be there when the second probe is expected to answer false.
  for (const auto& [probe, _] : probes) EXPECT_FALSE(probe(*db));
  for (const auto& [probe, sql] : probes)
    if (!sql.empty()) exec(*db, sql);
  for (const auto& [probe, _] : probes) EXPECT_TRUE(probe(*db));

  // A table without the column is not enough.
  auto other = memory_db();
  exec(*other, "CREATE TABLE turn_replays (id INTEGER); CREATE TABLE scheduled_tasks (id INTEGER)");
  EXPECT_TRUE(has_turn_replays_table(*other));
  EXPECT_FALSE(has_turn_replays_rubric_column(*other));
  EXPECT_FALSE(has_scheduled_tasks_timezone_column(*other));

  // These probes take a Connection, so they run inside `with`, which holds the lock. The lambda
  // must return void, because a failing ASSERT_TRUE leaves it with a bare return.
  other->with([](Connection& c) {
    EXPECT_FALSE(has_memory_chunks_project_id_column(c));
    EXPECT_FALSE(has_memory_sources_source_url_column(c));
    EXPECT_FALSE(has_memory_chunk_keys_table(c));
    ASSERT_TRUE(c.execute_batch("CREATE TABLE memory_chunks (id TEXT, project_id TEXT);"
                                "CREATE TABLE memory_sources (id TEXT, source_url TEXT);"
                                "CREATE TABLE memory_chunk_keys (id TEXT);"));
    EXPECT_TRUE(has_memory_chunks_project_id_column(c));
    EXPECT_TRUE(has_memory_sources_source_url_column(c));
    EXPECT_TRUE(has_memory_chunk_keys_table(c));
    EXPECT_FALSE(probe_present(c, "SELECT 1 FROM no_such_table"));
  });
}

TEST(Probes, CountProbesCountOrPassTheErrorOn) {
  auto db = memory_db();
  auto missing = count_brand_connector_rows(*db);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no such table: mcp_servers");

  // Five rows of which 'mine' is no brand connector, so the answer 4 shows that the count filters
  // by name.
  exec(*db, "CREATE TABLE mcp_servers (name TEXT);"
            "INSERT INTO mcp_servers VALUES ('nhtsa'), ('noaa'), ('demo-booking'), ('demo-secure-link'), ('mine');");
  EXPECT_EQ(count_brand_connector_rows(*db), 4);

  db->with([](Connection& c) {
    // A missing table counts as 0 here and is no error, unlike the brand count above, which reads
    // its own table and fails without it.
    EXPECT_EQ(count_circle_receipts_table(c), 0);
    EXPECT_EQ(count_lateness_graded_column(c), 0);  // the table itself is missing
    ASSERT_TRUE(c.execute_batch("CREATE TABLE circle_receipts (id INTEGER);"
                                "CREATE TABLE scheduled_task_runs (id INTEGER, lateness_graded INTEGER);"));
    // The new table has no rows, so the 1 counts the table itself and not its contents.
    EXPECT_EQ(count_circle_receipts_table(c), 1);
    EXPECT_EQ(count_lateness_graded_column(c), 1);
  });
}

// A memory file's key table, and a per-chunk writer shaped like the memory
// store's: delete the chunk's keys, insert the new ones, fail on request.
class QuestionKeys : public ::testing::Test {
 protected:
  // Chunks a and b start with one old key each, so a rolled-back batch can be told from one that
  // wrote nothing new; chunk c starts with none.
  void SetUp() override {
    db_ = memory_db();
    exec(*db_, "CREATE TABLE memory_chunk_keys (chunk_id TEXT, text TEXT, dims INTEGER);"
               "INSERT INTO memory_chunk_keys VALUES ('a', 'old?', 0), ('b', 'old?', 0);");
  }
  // The returned function captures the fixture, so it must not outlive the test that asked for it.
  ReplaceChunkKeys writer() {
    return [this](Connection& c, std::string_view chunk, const std::vector<std::string>& texts,
                  const std::vector<std::vector<float>>& vectors) -> Result<std::int64_t> {
      // Recorded before the failure check, so the chunk that fails is listed too.
      calls_.push_back(std::string(chunk));
      if (chunk == failing_) return fail(Error("disk I/O error", 10));
      EXPECT_TRUE(c.in_transaction());
      if (auto n = c.execute("DELETE FROM memory_chunk_keys WHERE chunk_id = ?1", std::string(chunk)); !n)
        return fail(n.error());
      // Stops at the shorter of the two lists. Only the vector's length is stored: {0.1, 0.2}
      // becomes dims 2, an empty embedding dims 0.
      for (std::size_t i = 0; i < texts.size() && i < vectors.size(); ++i) {
        auto n = c.execute("INSERT INTO memory_chunk_keys VALUES (?1, ?2, ?3)", std::string(chunk), texts[i],
                           static_cast<std::int64_t>(vectors[i].size()));
        if (!n) return fail(n.error());
      }
      return static_cast<std::int64_t>(std::min(texts.size(), vectors.size()));
    };
  }
  // Gives each row as "chunk:text:dims", sorted by that text, so comparisons don't depend on
  // insertion order. A failed step ends the loop just as the last row does.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    db_->with([&](Connection& c) {
      auto st = c.prepare("SELECT chunk_id || ':' || text || ':' || dims FROM memory_chunk_keys ORDER BY 1");
      while (st && st->step().value_or(false)) out.push_back(st->column_text(0));
    });
    return out;
  }

  DatabasePtr db_;
  std::string failing_;
  std::vector<std::string> calls_;
};

TEST_F(QuestionKeys, EmptyBatchCommitsNothing) {
  ASSERT_TRUE(store_question_keys(*db_, {}, {}, writer()));
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(rows(), (std::vector<std::string>{"a:old?:0", "b:old?:0"}));
  // An empty batch still runs BEGIN IMMEDIATE and COMMIT around no writes, so the connection must
  // be outside a transaction again.
  db_->with([](Connection& c) { EXPECT_FALSE(c.in_transaction()); });
}

TEST_F(QuestionKeys, AllChunksOrNoneAndMissingEmbeddingsPassEmpty) {
  KeysByChunk keys = {{"a", {"why?", "how?"}}, {"b", {"what?"}}, {"c", {"when?"}}};
  KeyEmbeddings vectors = {{{"a", "why?"}, {0.1f, 0.2f}}, {{"b", "what?"}, {0.3f}}, {{"c", "when?"}, {0.5f}}};

  // The map is walked in key order a, b, c, so failing on b means a is already rewritten and c is
  // not reached.
  failing_ = "b";
  auto failed = store_question_keys(*db_, keys, vectors, writer());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "disk I/O error");
  EXPECT_EQ(calls_, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"a:old?:0", "b:old?:0"})) << "chunk a must not keep its new keys";
  // A transaction left open would make the second batch's BEGIN IMMEDIATE fail, since SQLite does
  // not nest BEGIN.
  db_->with([](Connection& c) { EXPECT_FALSE(c.in_transaction()); });

  failing_.clear();
  ASSERT_TRUE(store_question_keys(*db_, keys, vectors, writer()));
  // "how?" has no embedding: it is passed with an empty one, not skipped.
  EXPECT_EQ(rows(), (std::vector<std::string>{"a:how?:0", "a:why?:2", "b:what?:1", "c:when?:1"}));
}

}  // namespace
}  // namespace orv::db

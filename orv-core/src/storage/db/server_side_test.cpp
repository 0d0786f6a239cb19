// A server's side records on a real core file: the listings' orders,
// defaults and column errors, the auto-approval rule, and progress updates
// that stay with their own server.
#include "db/server_side.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::texts;
using Strings = std::vector<std::string>;

// Gives a marker text for a successful read, so a case that expected an error fails with a
// readable mismatch instead of asking a good result for its error.
template <class T>
std::string error_of(const Result<T>& read) {
  return read ? "<no error>" : read.error().message();
}

// googletest builds a new fixture for each test, so every test starts with its own folder and core
// file and the same three servers.
class ServerSide : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // `db_`.
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // 901 owns most of the rows, 902 is the neighbour whose rows must stay apart, and 903 never
    // gets side rows.
    exec(*db_,
         "INSERT INTO mcp_servers (id, name, command, args) VALUES (901, 'one', 'x', '[]'), "
         "(902, 'two', 'x', '[]'), (903, 'bare', 'x', '[]')");
  }
  Strings progress_rows() {
    // In SQLite, joining NULL with || makes the whole text NULL. quote() avoids that: a missing
    // message shows as NULL without quotes and a present one as 'x'.
    return texts(*db_,
                 "SELECT server_id || '|' || operation_id || '|' || progress || '|' || "
                 "quote(message) || '|' || status || '|' || updated_at FROM server_progress "
                 "ORDER BY id");
  }

  // Declared before `db_` so that it is destroyed after it: members go in reverse order, and the
  // database handle is let go before its folder.
  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

TEST_F(ServerSide, ListingsGiveTheirRowsInTheirOrder) {
  // The approvals go in as n = 1, 2, 0, which is neither ascending nor descending by date, so a
  // listing in insertion order would fail. The operation 'old' is written with the integer 1 to
  // cover the integer branch of the number reader.
  exec(*db_,
       "INSERT INTO server_roots (server_id, uri, name) VALUES (901, 'file:///work', 'work'), "
       "(901, 'file:///tmp', NULL), (902, 'file:///other', 'other');"
       "INSERT INTO server_sampling (server_id, sampling_type, configuration, enabled) VALUES "
       "(901, 'llm', '{\"model\":\"small\"}', 1), (901, 'off', '{}', 0), (901, 'on', '[]', 7);"
       "INSERT INTO user_approvals (server_id, operation_type, operation_details, user_decision, "
       "user_comment, requested_at) VALUES "
       "(901, 'sampling', '{\"n\":1}', 'denied', NULL, '2026-03-01 10:00:00'),"
       "(901, 'sampling', '{\"n\":2}', 'approved', 'auto-approved', '2026-03-02 10:00:00'),"
       "(901, 'sampling', '{\"n\":0}', 'pending', NULL, '2026-02-28 10:00:00');"
       "INSERT INTO server_progress (server_id, operation_id, operation_type, progress, message, "
       "status, started_at) VALUES "
       "(901, 'old', 'index', 1, NULL, 'failed', '2026-03-01 10:00:00'),"
       "(901, 'new', 'index', 0.25, 'a quarter', 'running', '2026-03-02 10:00:00')");

  // The root of server 902 must not show up here, and a NULL name must arrive as no value, not as
  // an empty text.
  EXPECT_EQ(db_->list_server_roots(901).value(),
            (std::vector<ServerRootRow>{{"file:///work", "work"}, {"file:///tmp", std::nullopt}}));
  // The third row was stored with enabled = 7, which must read as true.
  EXPECT_EQ(db_->list_server_sampling(901).value(),
            (std::vector<ServerSamplingRow>{
                {"llm", "{\"model\":\"small\"}", true}, {"off", "{}", false}, {"on", "[]", true}}));
  // Newest first: 2 March, 1 March, 28 February, hence n = 2, 1, 0.
  EXPECT_EQ(db_->list_server_approvals(901).value(),
            (std::vector<ServerApprovalRow>{{"sampling", "{\"n\":2}", "approved", "auto-approved"},
                                            {"sampling", "{\"n\":1}", "denied", std::nullopt},
                                            {"sampling", "{\"n\":0}", "pending", std::nullopt}}));
  EXPECT_EQ(db_->list_server_progress(901).value(),
            (std::vector<ServerProgressRow>{{"new", "index", 0.25, "a quarter", "running"},
                                            {"old", "index", 1.0, std::nullopt, "failed"}}));

  // 903 is registered but has no rows, and 999 is not registered at all. Both must answer with an
  // empty list, and value() would not return one if the read had failed.
  for (std::int64_t id : {903, 999}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(db_->list_server_roots(id).value(), std::vector<ServerRootRow>{});
    EXPECT_EQ(db_->list_server_sampling(id).value(), std::vector<ServerSamplingRow>{});
    EXPECT_EQ(db_->list_server_approvals(id).value(), std::vector<ServerApprovalRow>{});
    EXPECT_EQ(db_->list_server_progress(id).value(), std::vector<ServerProgressRow>{});
  }
}

// Each case stores a good row beside a bad one. The listing must report the bad column rather than
// skip its row and return the good one.
TEST_F(ServerSide, AColumnThatCannotBeReadFailsTheWholeList) {
  struct Case {
    std::string_view rows;  // a good row, then the bad one
    std::function<std::string(Database&)> read;
    // The full message: the storage class found, the column's index in the SELECT and its name.
    // Reordering a query's columns therefore changes these texts too.
    std::string_view error;
  };
  // Some inserts leave out enabled or status and rely on the schema's defaults being readable;
  // otherwise the good row would fail first, with a different message.
  const std::vector<Case> cases{
      {"INSERT INTO server_sampling (server_id, sampling_type, configuration) VALUES "
       "(901, 'a', '{}'), (901, 'b', NULL)",
       [](Database& db) { return error_of(db.list_server_sampling(901)); },
       "Invalid column type Null at index: 1, name: configuration"},
      {"INSERT INTO server_sampling (server_id, sampling_type, configuration, enabled) VALUES "
       "(901, 'a', '{}', 1), (901, 'b', '{}', NULL)",
       [](Database& db) { return error_of(db.list_server_sampling(901)); },
       "Invalid column type Null at index: 2, name: enabled"},
      {"INSERT INTO server_sampling (server_id, sampling_type, configuration, enabled) VALUES "
       "(901, 'a', '{}', 1), (901, 'b', '{}', 'yes')",
       [](Database& db) { return error_of(db.list_server_sampling(901)); },
       "Invalid column type Text at index: 2, name: enabled"},
      {"INSERT INTO user_approvals (server_id, operation_type, operation_details, user_decision) "
       "VALUES (901, 'a', '{}', 'pending'), (901, 'b', NULL, 'pending')",
       [](Database& db) { return error_of(db.list_server_approvals(901)); },
       "Invalid column type Null at index: 1, name: operation_details"},
      {"INSERT INTO server_progress (server_id, operation_id, operation_type, progress) VALUES "
       "(901, 'a', 't', 0.5), (901, 'b', NULL, 0.5)",
       [](Database& db) { return error_of(db.list_server_progress(901)); },
       "Invalid column type Null at index: 1, name: operation_type"},
      {"INSERT INTO server_progress (server_id, operation_id, operation_type, progress) VALUES "
       "(901, 'a', 't', 0.5), (901, 'b', 't', NULL)",
       [](Database& db) { return error_of(db.list_server_progress(901)); },
       "Invalid column type Null at index: 2, name: progress"},
      {"INSERT INTO server_progress (server_id, operation_id, operation_type, progress) VALUES "
       "(901, 'a', 't', 0.5), (901, 'b', 't', 'half')",
       [](Database& db) { return error_of(db.list_server_progress(901)); },
       "Invalid column type Text at index: 2, name: progress"},
      {"INSERT INTO server_progress (server_id, operation_id, operation_type, progress, status) "
       "VALUES (901, 'a', 't', 0.5, 'running'), (901, 'b', 't', 0.5, NULL)",
       [](Database& db) { return error_of(db.list_server_progress(901)); },
       "Invalid column type Null at index: 4, name: status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // Clears the tables the cases write to. A bad row left from an earlier case would otherwise
    // answer for the next one.
    exec(*db_,
         "DELETE FROM server_sampling; DELETE FROM user_approvals; DELETE FROM "
         "server_progress");
    exec(*db_, c.rows);
    EXPECT_EQ(c.read(*db_), c.error);
  }
}

// Of all combinations only the policy 'auto', in lower case, with a readable nonzero flag gives
// true. A NULL or text flag gives false and not an error.
TEST_F(ServerSide, OnlyAnEnabledAutoPolicyApprovesByItself) {
  struct Case {
    std::string_view policy;
    // Pasted into the INSERT as SQL, so NULL is a real null and 'yes' brings its own quotes. The
    // policy gets its quotes from the statement below.
    std::string_view enabled;
    bool expected;
  };
  const std::vector<Case> cases{
      {"auto", "1", true},      {"auto", "0", false},   {"auto", "NULL", false},
      {"auto", "'yes'", false}, {"manual", "1", false}, {"strict", "1", false},
      {"relaxed", "1", false},  {"AUTO", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.policy) + " " + std::string(c.enabled));
    // Removes the previous case's row first, so that exactly one rule exists when the question is
    // asked.
    exec(*db_,
         "DELETE FROM server_auto_approvals; INSERT INTO server_auto_approvals (server_id, "
         "operation_type, policy, enabled) VALUES (901, 'sampling', '" +
             std::string(c.policy) + "', " + std::string(c.enabled) + ")");
    EXPECT_EQ(db_->auto_approval_enabled(901, "sampling").value(), c.expected);
    // Even when the rule for 901 and 'sampling' approves, it must not carry over to another server
    // or to another operation type.
    EXPECT_FALSE(db_->auto_approval_enabled(902, "sampling").value());
    EXPECT_FALSE(db_->auto_approval_enabled(901, "tools").value());
  }
}

TEST_F(ServerSide, AProgressUpdateChangesOnlyItsOwnServersOperation) {
  // Two servers share the operation id 'op', so an update that matched on the id alone would also
  // change the row of 902. The old updated_at makes any touched row easy to tell.
  exec(*db_,
       "INSERT INTO server_progress (server_id, operation_id, operation_type, progress, message, "
       "status, updated_at) VALUES "
       "(901, 'op', 'index', 0.1, 'starting', 'running', '2026-01-01 00:00:00'),"
       "(902, 'op', 'index', 0.2, 'theirs', 'running', '2026-01-01 00:00:00'),"
       "(901, 'stopped', 'index', 0.3, 'x', 'cancelled', '2026-01-01 00:00:00')");

  ASSERT_TRUE(db_->update_server_progress(901, "op", 0.5, "half way"));
  ASSERT_TRUE(db_->update_server_progress(901, "stopped", 0.75, std::nullopt));
  // This update and the next match no row: the first has an unknown operation id, the second a
  // known id under a server that does not own it. Both must still succeed.
  ASSERT_TRUE(db_->update_server_progress(901, "unknown", 1.0, "nothing"));
  ASSERT_TRUE(db_->update_server_progress(903, "op", 1.0, "not this server's"));

  const Strings rows = progress_rows();
  // Guards the indexing below and shows that the two updates without a match did not insert
  // anything.
  ASSERT_EQ(rows.size(), 3u);
  // The first 30 characters end just after `running|`, which leaves out the time of the update, as
  // it differs from run to run.
  EXPECT_EQ(rows[0].substr(0, 30), "901|op|0.5|'half way'|running|");
  // The same prefix with the old time must not match, so updated_at has to have moved.
  EXPECT_NE(rows[0], "901|op|0.5|'half way'|running|2026-01-01 00:00:00");
  EXPECT_EQ(rows[1], "902|op|0.2|'theirs'|running|2026-01-01 00:00:00");
  // The status is still cancelled after the update, and the missing message has replaced 'x' with
  // NULL.
  EXPECT_EQ(rows[2].substr(0, 32), "901|stopped|0.75|NULL|cancelled|");
  // Both sides are UTC texts in the same year-to-second format, so comparing them as text compares
  // times. The two rows of 901 give one "1" each.
  EXPECT_EQ(texts(*db_,
                  "SELECT updated_at BETWEEN datetime('now', '-1 minute') AND "
                  "datetime('now') FROM server_progress WHERE server_id = 901"),
            (Strings{"1", "1"}));
}

}  // namespace
}  // namespace orv::db

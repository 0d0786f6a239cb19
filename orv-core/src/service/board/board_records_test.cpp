// The board's records: the column and date-time readers, the row readers
// against real board.db rows, the JSON forms and new_id.
#include "board/board_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "board/board_database.h"
#include "support/board_store.h"

namespace orv::board {
namespace {

using orv::testing::BoardStore;

// Both shown templates and outcome call shown on library types such as std::string or a chrono
// time point, for which argument-dependent lookup does not search this namespace. Ordinary lookup
// at the template's definition has to find the overloads, so each one must stay declared above the
// templates that call it.
std::string shown(Instant at) { return instant_json_text(at); }

// Turns one read value into the text the case tables compare. Strings come back bare, without JSON
// quotes. Numbers go through JSON so that the kind stays visible: an integer 42 gives "42", while
// a real 3 gives "3.0", which shows that column_real really widened it.
template <class T>
std::string shown(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return v;
  else if constexpr (std::is_same_v<T, Instant>) return instant_json_text(v);
  else return nlohmann::json(v).dump();
}

// More specialised than the template above, so overload resolution picks it for optionals. A
// stored NULL becomes "absent" and an empty string stays empty, which keeps "ok:absent" and "ok:"
// apart in the tables.
template <class T>
std::string shown(const std::optional<T>& v) {
  return v ? shown(*v) : "absent";
}

// "ok:<value>" or "err:<message>".
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok:" + shown(*r) : "err:" + r.error().chain();
}

using Reader = std::function<std::string(const db::Statement&)>;

// Wraps a column reader so that readers with different result types fit in one table: each is
// called on column 0 and its result flattened to text by outcome. The reader is passed by value
// and so decays to a function pointer, which the lambda copies.
template <class F>
Reader reader(F read) {
  return [read](const db::Statement& st) { return outcome(read(st, 0)); };
}

TEST(BoardColumnReaders, EachKindTakesItsOwnValuesOnly) {
  struct Case {
    const char* kind;
    Reader read;
    const char* expr;
    std::string expected;  // "ok:..." or the start of "err:..."
  };
  // Kinds are matched by storage class, not by value: 1.0 is refused as an integer although it is
  // whole, and the text '2.5' is refused as a real. The CAST row makes TEXT from the bytes C3 28,
  // where C3 opens a two-byte UTF-8 sequence that 28 cannot continue. For the instant with offset
  // +02:00, two hours are subtracted, so 05:06:07.250 becomes 03:06:07.250Z.
  const std::vector<Case> cases = {
      {"int", reader(column_int), "42", "ok:42"},
      {"int", reader(column_int), "NULL", "err:Invalid column type Null at index: 0, name: v"},
      {"int", reader(column_int), "2.5", "err:Invalid column type Real at index: 0"},
      {"int", reader(column_int), "'7'", "err:Invalid column type Text at index: 0"},
      {"optional int", reader(column_optional_int), "NULL", "ok:absent"},
      {"optional int", reader(column_optional_int), "-3", "ok:-3"},
      {"optional int", reader(column_optional_int), "1.0", "err:Invalid column type Real"},
      {"int or zero", reader(column_int_or_zero), "NULL", "ok:0"},
      {"int or zero", reader(column_int_or_zero), "9", "ok:9"},
      {"real", reader(column_real), "2.5", "ok:2.5"},
      {"real", reader(column_real), "3", "ok:3.0"},
      {"real", reader(column_real), "NULL", "err:Invalid column type Null at index: 0"},
      {"real", reader(column_real), "'2.5'", "err:Invalid column type Text at index: 0"},
      {"real", reader(column_real), "X'00'", "err:Invalid column type Blob at index: 0"},
      {"optional real", reader(column_optional_real), "NULL", "ok:absent"},
      {"real or zero", reader(column_real_or_zero), "NULL", "ok:0.0"},
      {"text", reader(column_text), "'abc'", "ok:abc"},
      {"text", reader(column_text), "NULL", "err:Invalid column type Null at index: 0"},
      {"text", reader(column_text), "5", "err:Invalid column type Integer at index: 0"},
      {"text", reader(column_text), "CAST(X'C328' AS TEXT)", "err:Invalid UTF-8 text at index: 0, name: v"},
      {"optional text", reader(column_optional_text), "NULL", "ok:absent"},
      {"optional text", reader(column_optional_text), "''", "ok:"},
      {"instant", reader(column_instant), "'2026-03-04 05:06:07'", "ok:2026-03-04T05:06:07Z"},
      {"instant", reader(column_instant), "'2026-03-04T05:06:07.250+02:00'", "ok:2026-03-04T03:06:07.250Z"},
      {"instant", reader(column_instant), "'yesterday'", "err:Invalid date-time text 'yesterday' at index: 0, name: v"},
      {"instant", reader(column_instant), "1772600767", "err:Invalid column type Integer at index: 0"},
      {"instant", reader(column_instant), "NULL", "err:Invalid column type Null at index: 0"},
      {"optional instant", reader(column_optional_instant), "NULL", "ok:absent"},
      {"optional instant", reader(column_optional_instant), "'2026-03-04 05:06:07'", "ok:2026-03-04T05:06:07Z"},
      {"optional instant", reader(column_optional_instant), "'2026-13-04 05:06:07'", "err:Invalid date-time text"},
  };
  // One store serves all the cases, because the queries read no table and leave nothing behind for
  // the next one.
  BoardStore board;
  for (const auto& c : cases) {
    // Filled inside the lambda and checked outside it. GoogleTest's ASSERT macros return void, so
    // they cannot be used in a lambda that returns Status; preparation and step errors travel back
    // through `done` instead.
    std::string got;
    auto done = board.db().with([&](db::Connection& conn) -> Status {
      auto st = conn.prepare(std::string("SELECT ") + c.expr + " AS v");
      if (!st) return fail(st.error());
      // The statement has to be stepped onto its row before a column can be read.
      auto row = st->step();
      if (!row) return fail(row.error());
      // The read has to finish here, while the statement is still on its row; only the finished
      // text leaves the lambda.
      got = c.read(*st);
      return {};
    });
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_TRUE(got.starts_with(c.expected)) << c.kind << " of " << c.expr << ": " << got;
  }
}

TEST(BoardInstantText, ReadsTheStoredAndOffsetFormsAsUtc) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: not a date-time
  };
  // Offsets are subtracted to reach UTC: -0130 moves 05:06:07 forward to 06:36:07, and +05 moves
  // 01:06:07 back across midnight to 20:06:07 on the day before. Fractions are padded on output to
  // 3, 6 or 9 digits, so .5 prints as .500, and .000 is dropped. Among the refused texts are 29
  // February in a non-leap year, hour 24, single-digit fields, a point with no digits, a tenth
  // fraction digit and a space before the offset.
  const std::vector<Case> cases = {
      {"2026-03-04 05:06:07", "2026-03-04T05:06:07Z"},
      {"2026-03-04T05:06:07", "2026-03-04T05:06:07Z"},
      {"2026-03-04T05:06:07Z", "2026-03-04T05:06:07Z"},
      {"2026-03-04 05:06:07+00:00", "2026-03-04T05:06:07Z"},
      {"2026-03-04T05:06:07.123+02:00", "2026-03-04T03:06:07.123Z"},
      {"2026-03-04 05:06:07-0130", "2026-03-04T06:36:07Z"},
      {"2026-03-04 01:06:07+05", "2026-03-03T20:06:07Z"},
      {"2026-03-04 05:06:07.5", "2026-03-04T05:06:07.500Z"},
      {"2026-03-04 05:06:07.000001", "2026-03-04T05:06:07.000001Z"},
      {"2026-03-04 05:06:07.123456789", "2026-03-04T05:06:07.123456789Z"},
      {"2026-03-04 05:06:07.000", "2026-03-04T05:06:07Z"},
      {"2024-02-29 23:59:59", "2024-02-29T23:59:59Z"},
      {"2026-02-29 00:00:00", nullptr},
      {"2026-03-04", nullptr},
      {"2026-03-04 5:06:07", nullptr},
      {"2026-3-04 05:06:07", nullptr},
      {"2026-03-04 24:00:00", nullptr},
      {"2026-03-04 05:06:07.", nullptr},
      {"2026-03-04 05:06:07.1234567890", nullptr},
      {"2026-03-04 05:06:07 +02:00", nullptr},
      {"2026-03-04x05:06:07", nullptr},
      {"2026-03-04 05:06:07+2", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto at = parse_instant(c.text);
    if (c.utc == nullptr) {
      // Dereferencing here is sound because the message is built only when the expectation fails,
      // which is when `at` holds a value.
      EXPECT_FALSE(at) << c.text << " read as " << instant_json_text(*at);
    } else {
      // ASSERT rather than EXPECT, since the next check dereferences `at`.
      ASSERT_TRUE(at) << c.text;
      EXPECT_EQ(instant_json_text(*at), c.utc) << c.text;
    }
  }
}

// The 35 keys of a task's JSON form, in order.
const std::vector<std::string> kTaskKeys = {
    "id", "board_id", "tenant_id", "title", "body", "status", "assignee", "assignee_principal_id",
    "priority", "skills_json", "workspace", "current_run_id", "claim_lock", "claim_expires_at",
    "worker_pid", "max_runtime_seconds", "max_retries", "consecutive_failures", "last_heartbeat_at",
    "last_failure_error", "idempotency_key", "model_override", "created_by_principal_id", "created_at",
    "updated_at", "source_conversation_id", "source_channel", "workflow_template_id", "current_step_key",
    "requires_approval_on", "budget_usd_cap", "budget_usd_soft_cap", "budget_tokens_cap",
    "budget_runtime_seconds_cap", "budget_soft_warned"};

// Takes ordered_json because it iterates in insertion order. The default json type sorts its keys,
// which would hide a change in the field order that these tests pin.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Reads a whole query through T::from_row, inside the store's `with` call. T appears only in the
// return type, so callers have to name it.
template <class T>
Result<std::vector<T>> read_all(BoardStore& board, std::string_view sql) {
  return board.db().with([&](db::Connection& c) { return collect_rows(c, sql, T::from_row); });
}

// GoogleTest builds a new fixture for each TEST_F, so every test gets its own BoardStore. The
// expected row counts and the ids of 1 depend on that.
class BoardRecordRows : public ::testing::Test {
 protected:
  BoardStore board_;
};

TEST_F(BoardRecordRows, TaskReadsByNameWithNullCountersAsZeroAndWritesItsJson) {
  // The two counters are given NULL explicitly, since leaving them out would let a column default
  // supply the value and the NULL-to-zero reading would go untested. The cap is written as the
  // integer 2 and must still come back as the real 2.0.
  board_.exec(
      "INSERT INTO tasks (id, title, status, workspace, consecutive_failures, budget_soft_warned,"
      " budget_usd_cap, budget_tokens_cap, claim_expires_at, requires_approval_on, created_at, updated_at)"
      " VALUES ('t_0000000a', 'Write the report', 'ready', 'dir:/srv/w', NULL, NULL, 2, 900,"
      " '2026-03-04T05:06:07.250+02:00', '[\"done\"]', '2026-03-04 05:06:07', '2026-03-05 06:07:08');");
  auto rows = read_all<Task>(board_, "SELECT * FROM tasks");
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 1u);
  const Task& t = rows->front();
  // Board, tenant and priority are not in the insert, so these three values come from the database
  // itself; a change of its defaults shows up here.
  EXPECT_EQ(t.board_id, "default");
  EXPECT_EQ(t.tenant_id, "self");
  EXPECT_EQ(t.priority, 50);
  EXPECT_EQ(t.consecutive_failures, 0);
  EXPECT_EQ(t.budget_soft_warned, 0);
  EXPECT_EQ(t.budget_usd_cap, 2.0);
  EXPECT_EQ(t.budget_tokens_cap, 900);
  EXPECT_FALSE(t.body);

  const auto j = to_json(t);
  // Comparing the whole list catches a missing key, an extra one and a changed order alike.
  EXPECT_EQ(keys_of(j), kTaskKeys);
  EXPECT_EQ(j["created_at"], "2026-03-04T05:06:07Z");
  EXPECT_EQ(j["updated_at"], "2026-03-05T06:07:08Z");
  EXPECT_EQ(j["claim_expires_at"], "2026-03-04T03:06:07.250Z");
  EXPECT_EQ(j["requires_approval_on"], "[\"done\"]");  // the text, not nested JSON
  EXPECT_TRUE(j["body"].is_null());
  EXPECT_TRUE(j["worker_pid"].is_null());
  EXPECT_EQ(j["budget_usd_cap"], 2.0);
  EXPECT_EQ(j["workspace"], "dir:/srv/w");
}

TEST_F(BoardRecordRows, ColumnOrderDoesNotMatterToByNameReadersButUnknownStatusIsKept) {
  // CHECK constraints are off for this one insert, so that the row can hold a status outside the
  // known set. The query below returns updated_at twice with the same value, so it does not matter
  // which of the two a lookup by name finds.
  board_.exec(
      "PRAGMA ignore_check_constraints = ON;"
      "INSERT INTO tasks (id, title, status) VALUES ('t_1', 'x', 'someday');"
      "PRAGMA ignore_check_constraints = OFF;");
  // Extra columns and another order: the reader finds its columns by name.
  auto rows = read_all<Task>(board_, "SELECT 'extra' AS other, updated_at, * FROM tasks");
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 1u);
  // The reader passes the stored text on without matching it against known statuses.
  EXPECT_EQ(rows->front().status, "someday");

  // board_id is the first field in record order that this query lacks, and the error has to name
  // it. The row inserted above is needed, as from_row has nothing to read without one.
  auto missing = read_all<Task>(board_, "SELECT id, title FROM tasks");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain().find("board_id"), std::string::npos) << missing.error().chain();
}

TEST_F(BoardRecordRows, ARowThatDoesNotReadFailsTheWholeList) {
  // Only t_3 is bad. Its explicit NULL bypasses any default, while t_1 and t_2 leave updated_at to
  // the database. Ordering by id puts t_3 last, so two good rows come before the failure and must
  // not be returned as a partial list.
  board_.exec(
      "INSERT INTO tasks (id, title) VALUES ('t_1', 'a'), ('t_2', 'b');"
      "INSERT INTO tasks (id, title, updated_at) VALUES ('t_3', 'c', NULL);");
  auto rows = read_all<Task>(board_, "SELECT * FROM tasks ORDER BY id");
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().chain().find("Invalid column type Null"), std::string::npos) << rows.error().chain();
  EXPECT_NE(rows.error().chain().find("updated_at"), std::string::npos);

  // The second way to fail: the stored type is now right, but the text is no date-time, so the
  // error quotes the text instead of naming a type.
  board_.exec("UPDATE tasks SET updated_at = 'soon' WHERE id = 't_3';");
  rows = read_all<Task>(board_, "SELECT * FROM tasks ORDER BY id");
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().chain().find("Invalid date-time text 'soon'"), std::string::npos)
      << rows.error().chain();
}

TEST_F(BoardRecordRows, RunReadsNullSpendAsZeroAndNeedsItsStart) {
  board_.exec(
      "INSERT INTO tasks (id, title) VALUES ('t_1', 'a');"
      "INSERT INTO task_runs (id, task_id, attempt_no, outcome, tokens_used, usd_spent, started_at, ended_at)"
      " VALUES ('r_1', 't_1', 1, 'completed', NULL, NULL, '2026-01-02 03:04:05', '2026-01-02 03:09:05');");
  auto runs = read_all<TaskRun>(board_, "SELECT * FROM task_runs");
  ASSERT_TRUE(runs) << runs.error().chain();
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->front().tokens_used, 0);
  EXPECT_EQ(runs->front().usd_spent, 0.0);
  const auto j = to_json(runs->front());
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"id", "task_id", "attempt_no", "profile", "step_key",
                                                  "worker_pid", "started_at", "ended_at", "outcome", "summary",
                                                  "metadata_json", "error", "tokens_used", "usd_spent",
                                                  "log_path"}));
  EXPECT_EQ(j["ended_at"], "2026-01-02T03:09:05Z");
  EXPECT_EQ(j["outcome"], "completed");
  EXPECT_EQ(j["usd_spent"], 0.0);

  // started_at is not optional in TaskRun, so NULL is an error here, whereas a NULL ended_at would
  // read as absent.
  board_.exec("UPDATE task_runs SET started_at = NULL;");
  EXPECT_FALSE(read_all<TaskRun>(board_, "SELECT * FROM task_runs"));
}

TEST_F(BoardRecordRows, PositionalReadersTakeTheirColumnsInFieldOrder) {
  // Event and comment ids are left out, so the database assigns them; the first of each is
  // expected to be 1. The template's version is left out too, and the "1.0.0" expected below is
  // the database's own value.
  board_.exec(
      "INSERT INTO tasks (id, title, current_step_key) VALUES ('t_1', 'a', 'review');"
      "INSERT INTO task_events (task_id, kind, payload_json, actor, created_at)"
      " VALUES ('t_1', 'status_changed', '{\"status\":\"todo\"}', 'system', '2026-01-02 03:04:05');"
      "INSERT INTO task_comments (task_id, body, author_label, created_at)"
      " VALUES ('t_1', 'looks fine', 'cli', '2026-01-02 03:04:06');"
      "INSERT INTO board_templates (id, name, stages_json, created_at)"
      " VALUES ('tmpl_1', 'review', '[{\"key\":\"a\"}]', '2026-01-02 03:04:07');");

  // The columns are spelled out because this reader goes by position: the SELECT list must follow
  // the field order of TaskEvent.
  auto events = read_all<TaskEvent>(
      board_, "SELECT id, task_id, run_id, kind, payload_json, actor, created_at FROM task_events");
  ASSERT_TRUE(events) << events.error().chain();
  ASSERT_EQ(events->size(), 1u);
  const auto ej = to_json(events->front());
  // One string comparison covers key order, nulls and values together. The escaped quotes in
  // payload_json show that stored JSON is written as a string and not nested.
  EXPECT_EQ(ej.dump(),
            R"({"id":1,"task_id":"t_1","run_id":null,"kind":"status_changed","payload_json":"{\"status\":\"todo\"}",)"
            R"("actor":"system","created_at":"2026-01-02T03:04:05Z"})");

  auto comments = read_all<TaskComment>(
      board_,
      "SELECT id, task_id, body, author_principal_id, author_label, in_reply_to, created_at FROM task_comments");
  ASSERT_TRUE(comments) << comments.error().chain();
  EXPECT_EQ(to_json(comments->at(0)).dump(),
            R"({"id":1,"task_id":"t_1","body":"looks fine","author_principal_id":null,"author_label":"cli",)"
            R"("in_reply_to":null,"created_at":"2026-01-02T03:04:06Z"})");

  auto summaries = read_all<TaskSummary>(board_,
                                         "SELECT id, board_id, title, status, assignee, priority, tenant_id,"
                                         " workspace, current_step_key, created_at, updated_at FROM tasks");
  ASSERT_TRUE(summaries) << summaries.error().chain();
  EXPECT_EQ(keys_of(to_json(summaries->at(0))),
            (std::vector<std::string>{"id", "board_id", "title", "status", "assignee", "priority", "tenant_id",
                                      "workspace", "current_step_key", "created_at", "updated_at"}));
  EXPECT_EQ(summaries->at(0).current_step_key, "review");

  // SELECT * will do here because BoardTemplate finds its columns by name.
  auto templates = read_all<BoardTemplate>(board_, "SELECT * FROM board_templates");
  ASSERT_TRUE(templates) << templates.error().chain();
  EXPECT_EQ(to_json(templates->at(0)).dump(),
            R"({"id":"tmpl_1","name":"review","version":"1.0.0","description":null,)"
            R"("stages_json":"[{\"key\":\"a\"}]","created_by_principal_id":null,)"
            R"("created_at":"2026-01-02T03:04:07Z","archived_at":null})");

  // Two columns of different kinds swapped: a type error, not a record.
  auto swapped = read_all<TaskEvent>(
      board_, "SELECT task_id, id, run_id, kind, payload_json, actor, created_at FROM task_events");
  // The swap is noticed because id expects an integer and position 0 now holds text. Two swapped
  // TEXT values would both read without error, so a query for a positional reader must keep the
  // documented order.
  ASSERT_FALSE(swapped);
  EXPECT_NE(swapped.error().chain().find("Invalid column type Text at index: 0, name: task_id"),
            std::string::npos)
      << swapped.error().chain();
  // Too few columns: the missing position is named.
  auto short_row = read_all<TaskComment>(board_, "SELECT id, task_id, body FROM task_comments");
  // Three columns fill positions 0 to 2, so position 3, author_principal_id, is the first one
  // missing. The field is optional, yet only a stored NULL counts as absent; a column that is not
  // in the result is an error.
  ASSERT_FALSE(short_row);
  EXPECT_NE(short_row.error().chain().find("index: 3"), std::string::npos) << short_row.error().chain();
}

TEST(BoardNewId, PrefixAndEightLowerCaseHexDigits) {
  // Holds the digits without their prefix, so repeats are counted across all three prefixes. The
  // final bound of 149 out of 150 tolerates a single chance repeat, which has odds of roughly 3 in
  // a million.
  std::set<std::string> seen;
  for (const char* prefix : {"t_", "r_", "tmpl_"}) {
    for (int i = 0; i < 50; ++i) {
      const std::string id = new_id(prefix);
      ASSERT_EQ(id.size(), std::string_view(prefix).size() + 8) << id;
      ASSERT_TRUE(id.starts_with(prefix)) << id;
      // The search starts after the prefix, because letters such as "t" and the underscore are not
      // hex digits and would be reported.
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef", std::string_view(prefix).size()), std::string::npos)
          << id;
      seen.insert(id.substr(std::string_view(prefix).size()));
    }
  }
  // 150 draws of 32 bits: a repeat would point at a broken generator.
  EXPECT_GE(seen.size(), 149u);
}

}  // namespace
}  // namespace orv::board

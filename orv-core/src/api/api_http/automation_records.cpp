// The rows of the automation routes, read into JSON objects and written
// from the routes' bodies.
#include "api_http/automation_records.h"

#include <utility>

#include "api_http/automations_requests.h"
#include "channel/json_depth.h"
#include "db/database.h"
#include "db/record_transaction.h"
#include "db/rows_core.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::api_http::routes::automations {
namespace {

using json = nlohmann::json;

// How deep a stored JSON column may nest and still decode.
constexpr std::size_t kColumnNesting = 128;

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Compact, keys sorted; a string that is not UTF-8 (never one the body
// reader let through) is written with replacement characters rather than
// thrown over.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

const std::string& select_all_sql() {
  static const std::string sql =
      "SELECT " + std::string(kAutomationColumns) + " FROM automations ORDER BY id DESC";
  return sql;
}
const std::string& select_one_sql() {
  static const std::string sql = "SELECT " + std::string(kAutomationColumns) + " FROM automations WHERE id = ?1";
  return sql;
}
const std::string& select_runs_sql() {
  static const std::string sql = "SELECT " + std::string(kRunColumns) +
                                 " FROM automation_runs WHERE automation_id = ?1 ORDER BY started_at DESC LIMIT " +
                                 std::to_string(kRunsShown);
  return sql;
}

// Reads each of a row's columns in turn into `out`, stopping at the first
// that fails.
class RowReader {
 public:
  explicit RowReader(const db::Statement& row) : row_(row) {}

  void integer(const char* key, int column) {
    if (failed()) return;
    auto v = row_.read_int(column);
    if (!v) return fail_with(v.error());
    out_[key] = *v;
  }
  void integer_or(const char* key, int column, json fallback) {
    if (failed()) return;
    auto v = row_.read_optional_int(column);
    if (!v) return fail_with(v.error());
    out_[key] = *v ? json(**v) : std::move(fallback);
  }
  void flag(const char* key, int column) {
    if (failed()) return;
    // A flag: an integer within 32 bits, true when not 0.
    auto v = db::read_small_integer_column(row_, column);
    if (!v) return fail_with(v.error());
    out_[key] = *v != 0;
  }
  void text(const char* key, int column) {
    if (failed()) return;
    auto v = row_.read_text(column);
    if (!v) return fail_with(v.error());
    out_[key] = *std::move(v);
  }
  void optional_text(const char* key, int column) {
    if (failed()) return;
    auto v = row_.read_optional_text(column);
    if (!v) return fail_with(v.error());
    out_[key] = text_or_null(*v);
  }
  void json_value(const char* key, int column, json fallback) {
    if (failed()) return;
    auto v = json_column(row_, column);
    if (!v) return fail_with(v.error());
    out_[key] = *v ? **std::move(v) : std::move(fallback);
  }

  Result<json> finish() {
    if (error_) return fail(*std::move(error_));
    return std::move(out_);
  }

 private:
  bool failed() const { return error_.has_value(); }
  void fail_with(Error e) { error_ = std::move(e); }

  const db::Statement& row_;
  json out_ = json::object();
  std::optional<Error> error_;
};

// Every row of a prepared, bound statement through `read`.
template <class Read>
Result<std::vector<json>> all_rows(db::Statement& st, Read read) {
  std::vector<json> out;
  for (;;) {
    auto more = st.step();
    if (!more) return fail(more.error());
    if (!*more) return out;
    auto object = read(st);
    if (!object) return fail(object.error());
    out.push_back(*std::move(object));
  }
}

}  // namespace

Result<std::optional<json>> json_column(const db::Statement& row, int column) {
  auto text = row.read_optional_text(column);
  if (!text) return fail(text.error());
  if (!*text || !channel::json_nesting_within(**text, kColumnNesting)) return std::optional<json>{};
  auto parsed = util::parse_json(**text);
  if (!parsed) return std::optional<json>{};
  return std::optional<json>(*std::move(parsed));
}

Result<json> automation_json(const db::Statement& row) {
  RowReader r(row);
  r.integer("id", 0);
  r.text("name", 1);
  r.optional_text("description", 2);
  r.json_value("trigger", 3, nullptr);
  r.json_value("actions", 4, json::array());
  r.json_value("notify", 5, nullptr);
  r.json_value("state", 6, json::object());
  r.flag("enabled", 7);
  r.integer("interval_minutes", 8);
  r.optional_text("last_run_at", 9);
  r.optional_text("next_run_at", 10);
  r.optional_text("last_error", 11);
  r.integer("run_count", 12);
  r.flag("post_to_chat", 13);
  r.text("created_at", 14);
  r.optional_text("updated_at", 15);
  r.integer_or("consecutive_failures", 16, json(0));
  r.optional_text("auto_disabled_at", 17);
  r.integer_or("max_events_per_run", 18, json(5));
  r.integer_or("last_events_matched", 19, json(nullptr));
  return r.finish();
}

Result<json> run_json(const db::Statement& row) {
  RowReader r(row);
  r.integer("id", 0);
  r.text("started_at", 1);
  r.optional_text("finished_at", 2);
  r.json_value("trigger_result", 3, nullptr);
  r.json_value("actions_result", 4, nullptr);
  r.integer("events_matched", 5);
  r.flag("success", 6);
  r.optional_text("error", 7);
  return r.finish();
}

Result<std::vector<json>> select_all(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<std::vector<json>> {
    auto st = c.cached(select_all_sql());
    if (!st) return fail(st.error());
    return all_rows(*st, automation_json);
  });
}

Result<std::optional<json>> select_one(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) -> Result<std::optional<json>> {
    auto st = c.cached(select_one_sql());
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(id); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<json>{};
    auto object = automation_json(*st);
    if (!object) return fail(object.error());
    return std::optional<json>(*std::move(object));
  });
}

Result<std::vector<json>> select_runs(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) -> Result<std::vector<json>> {
    auto st = c.cached(select_runs_sql());
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(id); !b) return fail(b.error());
    return all_rows(*st, run_json);
  });
}

Result<std::int64_t> delete_row(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) {
    return db::in_write_transaction<std::int64_t>(c, [&](db::Connection& tx) -> Result<std::int64_t> {
      if (auto runs = tx.execute("DELETE FROM automation_runs WHERE automation_id = ?1", id); !runs)
        return fail(runs.error());
      return tx.execute("DELETE FROM automations WHERE id = ?1", id);
    });
  });
}

Result<std::int64_t> reset_row(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) {
    return c.execute("UPDATE automations SET state_json = '{}', last_error = NULL WHERE id = ?1", id);
  });
}

NewAutomation new_automation(const CreateRequest& body, std::string created_at) {
  NewAutomation row;
  row.name = body.name;
  row.description = body.description;
  row.trigger_json = json_text(body.trigger);
  row.actions_json = body.actions ? json_text(*body.actions) : std::string("null");
  if (body.notify) row.notify_json = json_text(*body.notify);
  row.enabled = body.enabled.value_or(true);
  row.interval_minutes = body.interval_minutes.value_or(15);
  row.post_to_chat = body.post_to_chat.value_or(false);
  row.created_at = std::move(created_at);
  row.max_events_per_run = body.max_events_per_run && *body.max_events_per_run > 0 ? *body.max_events_per_run : 5;
  return row;
}

Result<std::int64_t> insert_row(db::Database& db, const NewAutomation& row) {
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    auto inserted = c.execute(
        "INSERT INTO automations (name,description,trigger_json,actions_json,notify_json,enabled,"
        "interval_minutes,post_to_chat,run_count,created_at,max_events_per_run) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,0,?9,?10)",
        row.name, row.description, row.trigger_json, row.actions_json, row.notify_json,
        std::int64_t{row.enabled ? 1 : 0}, row.interval_minutes, std::int64_t{row.post_to_chat ? 1 : 0},
        row.created_at, row.max_events_per_run);
    if (!inserted) return fail(inserted.error());
    return c.last_insert_rowid();
  });
}

UpdateStatement update_statement(const UpdateRequest& body, std::string now, std::int64_t id) {
  std::vector<std::string> assignments{"updated_at = ?1"};
  std::vector<SqlValue> values{std::move(now)};
  const auto assign = [&](std::string_view column, SqlValue value) {
    values.push_back(std::move(value));
    assignments.push_back(std::string(column) + " = ?" + std::to_string(values.size()));
  };
  if (body.name) assign("name", *body.name);
  if (body.description) assign("description", *body.description);
  if (body.trigger) assign("trigger_json", json_text(*body.trigger));
  if (body.actions) assign("actions_json", json_text(*body.actions));
  if (body.notify) assign("notify_json", json_text(*body.notify));
  if (body.interval_minutes) assign("interval_minutes", *body.interval_minutes);
  if (body.enabled) {
    assign("enabled", std::int64_t{*body.enabled ? 1 : 0});
    // Switching on again also forgets the breaker's count and its stamp.
    if (*body.enabled) {
      assignments.emplace_back("consecutive_failures = 0");
      assignments.emplace_back("auto_disabled_at = NULL");
    }
  }
  if (body.post_to_chat) assign("post_to_chat", std::int64_t{*body.post_to_chat ? 1 : 0});
  if (body.max_events_per_run && *body.max_events_per_run > 0) assign("max_events_per_run", *body.max_events_per_run);

  values.emplace_back(id);
  std::string sql = "UPDATE automations SET ";
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += assignments[i];
  }
  sql += " WHERE id = ?" + std::to_string(values.size());
  return {std::move(sql), std::move(values)};
}

Result<std::int64_t> update_row(db::Database& db, std::string_view sql, const std::vector<SqlValue>& values) {
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      auto bound = std::visit([&](const auto& v) { return st->bind(index, v); }, values[i]);
      if (!bound) return fail(bound.error());
    }
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
    }
    return c.changes();
  });
}

ApiResponse db_error(Error error) { return error_answer(500, error.message()); }

}  // namespace orv::api_http::routes::automations

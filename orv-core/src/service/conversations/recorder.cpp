// Writes brain-loader conversations into the `conversation_*` tables. An
// interaction is one write transaction: its entry, its tool calls, its
// metrics and the session's running totals are kept together or not at all.
#include "conversations/recorder.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "db/database.h"
#include "db/ids.h"
#include "db/record_transaction.h"

namespace orv::conversations {

namespace {


Error unknown_session(std::string_view session_id) {
  return Error(fmt::format("no conversation session '{}'", session_id));
}

// SQLite keeps integers signed; a duration past that range is clamped
// rather than wrapped into a negative number.
std::int64_t as_stored(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(ms > kMax ? kMax : ms);
}

Status add_metric(db::Connection& c, std::string_view session_id, std::string_view type,
                  std::string_view name, double value, std::string_view unit) {
  auto r = c.execute(
      "INSERT INTO conversation_metrics (session_id, metric_type, metric_name, metric_value, "
      "metric_unit) VALUES (?1, ?2, ?3, ?4, ?5)",
      session_id, type, name, value, unit);
  if (!r) return fail(std::move(r).error());
  return {};
}

}  // namespace

std::unique_ptr<ConversationRecorder> ConversationRecorder::new_(std::shared_ptr<db::Database> db) {
  return std::make_unique<ConversationRecorder>(std::move(db));
}

ConversationRecorder::ConversationRecorder(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

ConversationRecorder::~ConversationRecorder() = default;

Result<std::string> ConversationRecorder::start_session(std::string_view session_type) {
  std::string id = db::new_uuid();
  auto written = db_->with([&](db::Connection& c) {
    return c.execute("INSERT INTO conversation_sessions (session_id, session_type) VALUES (?1, ?2)",
                     id, session_type);
  });
  if (!written) return fail(std::move(written).error().context("start conversation session"));
  std::lock_guard lock(mutex_);
  sessions_[id] = OpenSession{++started_, 0};
  return id;
}

Status ConversationRecorder::record_interaction(
    std::string_view session_id, std::string_view query, std::string_view response,
    const std::vector<ToolExecutionRecord>& tool_executions, std::uint64_t execution_time_ms,
    std::string_view interaction_type) {
  const std::string entry_id = db::new_uuid();
  const std::int64_t ms = as_stored(execution_time_ms);
  std::size_t failed = 0;
  for (const auto& t : tool_executions) failed += t.success ? 0 : 1;

  auto stored = db_->with([&](db::Connection& c) {
    return db::in_write_transaction<void>(c, [&](db::Connection& c) -> Status {
      auto totals = c.execute(
          "UPDATE conversation_sessions SET total_interactions = COALESCE(total_interactions, 0) "
          "+ 1, total_execution_time_ms = COALESCE(total_execution_time_ms, 0) + ?2 "
          "WHERE session_id = ?1",
          session_id, ms);
      if (!totals) return fail(std::move(totals).error());
      if (*totals == 0) return fail(unknown_session(session_id));

      auto entry = c.execute(
          "INSERT INTO conversation_entries (entry_id, session_id, interaction_type, user_query, "
          "ai_response, execution_time_ms, privacy_mode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'full')",
          entry_id, session_id, interaction_type, query, response, ms);
      if (!entry) return fail(std::move(entry).error());

      std::int64_t order = 0;
      for (const auto& t : tool_executions) {
        auto row = c.execute(
            "INSERT INTO conversation_tool_executions (entry_id, server_name, tool_name, "
            "parameters, result, execution_time_ms, success, error_message, parameter_rule_used, "
            "execution_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            entry_id, t.server_name, t.tool_name, t.parameters.dump(), t.result.dump(),
            as_stored(t.execution_time_ms), std::int64_t{t.success ? 1 : 0}, t.error_message,
            t.parameter_rule_used, order++);
        if (!row) return fail(std::move(row).error());
      }

      if (auto s = add_metric(c, session_id, "performance", "execution_time_ms",
                              static_cast<double>(ms), "ms");
          !s)
        return s;
      if (auto s = add_metric(c, session_id, "usage", "tool_calls",
                              static_cast<double>(tool_executions.size()), "count");
          !s)
        return s;
      if (failed > 0) {
        if (auto s = add_metric(c, session_id, "error", "failed_tool_calls",
                                static_cast<double>(failed), "count");
            !s)
          return s;
      }
      return {};
    });
  });
  if (!stored) return fail(std::move(stored).error().context("record conversation interaction"));

  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(session_id); it != sessions_.end()) ++it->second.interactions;
  return {};
}

Status ConversationRecorder::end_session(std::string_view session_id) {
  auto ended = db_->with([&](db::Connection& c) {
    return c.execute(
        "UPDATE conversation_sessions SET end_time = COALESCE(end_time, CURRENT_TIMESTAMP) "
        "WHERE session_id = ?1",
        session_id);
  });
  if (!ended) return fail(std::move(ended).error().context("end conversation session"));
  {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(session_id); it != sessions_.end()) sessions_.erase(it);
  }
  if (*ended == 0) return fail(unknown_session(session_id));
  return {};
}

std::optional<std::string> ConversationRecorder::active_session() const {
  std::lock_guard lock(mutex_);
  const std::string* newest = nullptr;
  std::uint64_t order = 0;
  for (const auto& [id, s] : sessions_) {
    if (s.order > order) {
      order = s.order;
      newest = &id;
    }
  }
  if (!newest) return std::nullopt;
  return *newest;
}

std::unique_ptr<UsageTracker> UsageTracker::from_env() { return nullptr; }

UsageTracker::~UsageTracker() = default;

}  // namespace orv::conversations

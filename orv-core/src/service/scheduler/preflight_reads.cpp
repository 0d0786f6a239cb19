// The pre-flight's database reads; see preflight_reads.h.
#include "scheduler/preflight_reads.h"

#include "db/database.h"

namespace orv::scheduler {

namespace {

using sqlite::Connection;

// Both public counts come through here. The query runs inside `with`, on the connection it hands
// over, and a failed query comes back to the caller as the error, not as 0.
Result<std::int64_t> count(db::Database& db, std::string_view sql) {
  return db.with([&](Connection& c) { return c.query_int(sql); });
}

}  // namespace

Result<std::vector<std::string>> recent_scheduler_failures(db::Database& core) {
  return core.with([](Connection& c) -> Result<std::vector<std::string>> {
    // SQLite's LIKE ignores ASCII case by default, so "FAILED" and "Error" match too, anywhere in
    // the message.
    auto st = c.prepare(
        "SELECT message FROM work_logs WHERE category='scheduler' AND (message LIKE '%error%' OR "
        "message LIKE '%fail%') ORDER BY timestamp DESC LIMIT 5");
    if (!st) return fail(st.error());
    std::vector<std::string> messages;
    // A step has three outcomes: an error, false once the rows are used up, or true with a row to
    // read.
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto message = st->read_text(0);
      // One unreadable message fails the whole read; the messages gathered before it are dropped.
      if (!message) return fail(message.error());
      messages.push_back(std::move(*message));
    }
    return messages;
  });
}

Result<std::int64_t> count_gateway_conversations(db::Database& gateway) {
  return count(gateway, "SELECT COUNT(*) FROM gateway_conversations");
}

Result<std::int64_t> count_all_gateway_messages(db::Database& gateway) {
  return count(gateway, "SELECT COUNT(*) FROM gateway_messages");
}

Result<std::vector<GatewayMessageLine>> recent_gateway_messages(db::Database& gateway) {
  return gateway.with([](Connection& c) -> Result<std::vector<GatewayMessageLine>> {
    // Newest is judged by id, not by a time column. On text, substr counts characters, so a
    // multi-byte character is not split. A NULL conversation_id makes `!=` yield NULL, which
    // leaves that row out.
    auto st = c.prepare(
        "SELECT role, substr(content, 1, 200), conversation_id FROM gateway_messages WHERE "
        "conversation_id != 'orv-heartbeat' ORDER BY id DESC LIMIT 5");
    if (!st) return fail(st.error());
    std::vector<GatewayMessageLine> lines;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto role = st->read_text(0);
      if (!role) return fail(role.error());
      auto content = st->read_text(1);
      if (!content) return fail(content.error());
      auto conversation = st->read_text(2);
      if (!conversation) return fail(conversation.error());
      lines.push_back({std::move(*role), std::move(*content), std::move(*conversation)});
    }
    return lines;
  });
}

Result<std::optional<std::string>> last_heartbeat_reply(db::Database& gateway) {
  return gateway.with([](Connection& c) -> Result<std::optional<std::string>> {
    // The role filter matters: a user message stored later in the same conversation must not hide
    // the assistant's last reply.
    auto st = c.prepare(
        "SELECT content FROM gateway_messages WHERE conversation_id='orv-heartbeat' AND "
        "role='assistant' ORDER BY id DESC LIMIT 1");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    // No such message is a success holding an empty optional, so callers can tell it from a failed
    // read.
    if (!*row) return std::optional<std::string>{};
    auto content = st->read_text(0);
    if (!content) return fail(content.error());
    return std::optional<std::string>(std::move(*content));
  });
}

}  // namespace orv::scheduler

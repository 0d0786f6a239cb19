// The statements of the audit views.
#include "mcp_audit/views.h"

#include <algorithm>

#include <fmt/format.h>

#include "db/database.h"
#include "db/rows.h"
#include "db/sqlite_names.h"

namespace orv::mcp_audit {
namespace {

// Builds and runs the two audit queries and turns their result rows into structs. audit_rows
// assembles its SQL from the filters it is given and passes read_row to db::collect_rows, while
// audit_summary steps through its groups itself. Both prepare, bind and read inside the callback
// given to db.with, and a failing step there returns its error. read_row takes columns by
// position, so its indexes must stay in step with the SELECT list in audit_rows.
Result<AuditRow> read_row(const db::Statement& st) {
  AuditRow row;
  auto id = st.read_int(0);
  if (!id) return fail(id.error());
  auto client_id = st.read_text(1);
  if (!client_id) return fail(client_id.error());
  auto label = st.read_optional_text(2);
  if (!label) return fail(label.error());
  // Same order as columns 3 to 7 of the SELECT: i = 0 reads transport from column 3, i = 4 reads
  // outcome from column 7.
  std::string* texts[] = {&row.transport, &row.profile, &row.vault, &row.tool, &row.outcome};
  for (int i = 0; i < 5; ++i) {
    auto text = st.read_text(3 + i);
    if (!text) return fail(text.error());
    *texts[i] = std::move(*text);
  }
  auto digest = st.read_optional_text(8);
  if (!digest) return fail(digest.error());
  auto bytes = st.read_int(9);
  if (!bytes) return fail(bytes.error());
  auto duration = st.read_optional_int(10);
  if (!duration) return fail(duration.error());
  auto at = st.read_text(11);
  if (!at) return fail(at.error());
  row.id = *id;
  row.client_id = std::move(*client_id);
  row.label = std::move(*label);
  row.args_digest = std::move(*digest);
  row.arg_bytes = *bytes;
  row.duration_ms = *duration;
  row.at = std::move(*at);
  return row;
}

}  // namespace

Result<std::vector<AuditRow>> audit_rows(db::Database& db, std::int64_t limit,
                                         std::optional<std::string_view> client, bool denied_only) {
  // 0 becomes 1 and 9000 becomes 5000. The lower bound matters too, since SQLite takes a negative
  // LIMIT as no limit.
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 5000);
  // WHERE 1=1 lets either filter below be appended with AND, whether or not the other is there.
  std::string sql =
      "SELECT id, client_id, label, transport, profile, vault, tool, outcome,\n"
      "args_digest, arg_bytes, duration_ms, at\n"
      "FROM mcp_egress_audit WHERE 1=1";
  if (client) sql += " AND client_id = ?1";
  if (denied_only) sql += " AND outcome = 'denied'";
  sql += fmt::format(" ORDER BY at DESC, id DESC LIMIT {}", clamped);
  return db.with([&](db::Connection& c) -> Result<std::vector<AuditRow>> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    // ?1 is in the statement only when a client was given, so the bind depends on the same
    // condition.
    if (client)
      if (auto bound = st->bind(1, *client); !bound) return fail(bound.error());
    return db::collect_rows(*st, read_row);
  });
}

Result<std::vector<AuditSummaryRow>> audit_summary(db::Database& db, std::int64_t days) {
  // 7 gives the SQLite modifier "-7 days"; 0 or a negative number gives "-1 days".
  const std::string window = fmt::format("-{} days", std::max<std::int64_t>(days, 1));
  return db.with([&](db::Connection& c) -> Result<std::vector<AuditSummaryRow>> {
    auto st = c.prepare(
        "SELECT client_id, outcome, COUNT(*) FROM mcp_egress_audit WHERE at >= datetime('now', ?1) "
        "GROUP BY client_id, outcome ORDER BY COUNT(*) DESC");
    if (!st) return fail(st.error());
    if (auto bound = st->bind(1, window); !bound) return fail(bound.error());
    std::vector<AuditSummaryRow> rows;
    // A false step ends the rows, so a window without calls returns an empty vector, not an error.
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto client = st->read_text(0);
      if (!client) return fail(client.error());
      auto outcome = st->read_text(1);
      if (!outcome) return fail(outcome.error());
      auto count = st->read_int(2);
      if (!count) return fail(count.error());
      rows.push_back({std::move(*client), std::move(*outcome), *count});
    }
    return rows;
  });
}

}  // namespace orv::mcp_audit

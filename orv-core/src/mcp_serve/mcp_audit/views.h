// The two views of the egress audit log (mcp_egress_audit): the recent
// calls, newest first, and the calls per client and outcome over a window.
// Read only, one statement each under the Database's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::mcp_audit {

// How long the server keeps audit rows, and the window of the summary.
inline constexpr std::int64_t kRetentionDays = 30;

// One row as the views read it; read strictly (a NULL in a NOT NULL column
// or a value of another type fails the whole read).
struct AuditRow {
  std::int64_t id = 0;
  std::string client_id;
  std::optional<std::string> label;
  std::string transport;
  std::string profile;
  std::string vault;
  std::string tool;
  std::string outcome;
  std::optional<std::string> args_digest;
  std::int64_t arg_bytes = 0;
  std::optional<std::int64_t> duration_ms;
  std::string at;
};

struct AuditSummaryRow {
  std::string client_id;
  std::string outcome;
  std::int64_t count = 0;
};

// At most `limit` rows (clamped into 1..5000), newest first (ties by id),
// only `client` when given (bound, never spliced into the statement), only
// "denied" outcomes when `denied_only`.
Result<std::vector<AuditRow>> audit_rows(db::Database& db, std::int64_t limit,
                                         std::optional<std::string_view> client, bool denied_only);

// Calls per client and outcome with `at` within the last `days` (at least
// 1), largest count first.
Result<std::vector<AuditSummaryRow>> audit_summary(db::Database& db, std::int64_t days);

}  // namespace orv::mcp_audit

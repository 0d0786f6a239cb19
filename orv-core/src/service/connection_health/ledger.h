// The connection_health ledger of orv-core.db: one row per connector (a
// server with a credential row or an OAuth configuration) holding its
// graded state, the reason and the evidence behind it.
//
// gather_evidence, read_ledger and reconnect_notice run on a connection the
// caller holds (a read-only one is enough); recompute_all and
// record_refreshed take the process's Database and hold its lock for the
// whole operation. No token value or client secret is ever read into, or
// written to, the ledger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "connection_health/verdict.h"
#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::connection_health {

// The evidence of every connector, by server name. Only a server list that
// cannot be prepared fails it; a per-server query that fails leaves its
// piece of evidence absent.
Result<std::vector<ConnectionEvidence>> gather_evidence(db::Connection& c);

// Grades every connector and writes its row; the number of rows written.
// Fails with "connection_health recompute: <database error>"; rows written
// before a failing upsert stay.
Result<std::int64_t> recompute_all(db::Database& db);

// Notes a successful token refresh: the new token's lifetime and the
// outcome "refreshed" (a new row starts in state "unknown"). Failures are
// dropped: the next recompute writes the row anyway.
void record_refreshed(db::Database& db, std::int64_t server_id, std::int64_t lifetime_s);

// One ledger row as the reports read it.
struct LedgerRow {
  std::int64_t server_id = 0;
  std::string name;
  std::string state;
  std::optional<std::string> reason;
  std::optional<std::string> cred_expires_at;
  std::optional<std::int64_t> cred_lifetime_s;
  std::optional<std::string> refresh_outcome;
  std::optional<std::string> last_ok_call_at;
  std::optional<std::string> last_err_call_at;
  std::optional<std::string> probe_outcome;
  std::string computed_at;
};

// Every ledger row of a registered server, by server name; rows that do not
// read with their types are skipped. Fails only when the query cannot be
// prepared (no ledger table, say).
Result<std::vector<LedgerRow>> read_ledger(db::Connection& c);

// The one-line notice naming every connector someone has to sign in to
// again (ledger states "expired-reconnect" and "contradicted"), at most 238
// characters; nothing when there is none or the ledger cannot be read.
std::optional<std::string> reconnect_notice(db::Connection& c);

}  // namespace orv::connection_health

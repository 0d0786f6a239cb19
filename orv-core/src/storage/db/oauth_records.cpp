// The OAuth statements of the core file: saves of OAuth settings, registered
// clients and credentials (secrets sealed under the install key before they
// reach a statement), the renewal bookkeeping of the access-token rows, the
// probe columns of connection_health, and the pending two-step
// authorisations of oauth_pending.
//
// Each operation holds the Database lock for all of its statements and opens
// no transaction.
#include "db/oauth_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "credential_crypto/credential_crypto.h"
#include "db/credential_key_root.h"
#include "db/credentials.h"
#include "db/database.h"
#include "db/rows.h"
#include "db/rows_core.h"
#include "util/text.h"

namespace orv::db {

namespace {

namespace crypto = credential_crypto;

// --- Statements ---

constexpr std::string_view kSaveOAuthConfigSql =
    "INSERT OR REPLACE INTO oauth_configs (server_id, authorization_endpoint, token_endpoint, "
    "client_id, client_secret, redirect_uri, scope, provider_name, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, CURRENT_TIMESTAMP)";
constexpr std::string_view kDeleteOAuthConfigSql = "DELETE FROM oauth_configs WHERE server_id = ?1";
constexpr std::string_view kSaveDynamicClientSql =
    "INSERT OR REPLACE INTO dynamic_oauth_clients (server_id, client_id, client_secret, "
    "registration_endpoint, expires_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP)";
constexpr std::string_view kSaveCredentialSql =
    "INSERT OR REPLACE INTO server_credentials (server_id, credential_type, credential_value, "
    "env_var_name, header_name, header_format, source, expires_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, CURRENT_TIMESTAMP)";
constexpr std::string_view kDeleteCredentialSql =
    "DELETE FROM server_credentials WHERE server_id = ?1 AND credential_type = ?2";
constexpr std::string_view kDeleteTokensSql =
    "DELETE FROM server_credentials WHERE server_id = ?1 AND credential_type IN "
    "('oauth_access_token', 'oauth_refresh_token')";

constexpr std::string_view kTokenExpirySql =
    "SELECT CAST(expires_at AS INTEGER) FROM server_credentials WHERE server_id = ?1 AND "
    "credential_type = 'oauth_access_token'";
constexpr std::string_view kResetFailuresSql =
    "UPDATE server_credentials SET refresh_failures = 0, refresh_last_error = NULL WHERE "
    "server_id = ?1 AND credential_type = 'oauth_access_token'";
constexpr std::string_view kRecordFailureSql =
    "UPDATE server_credentials SET refresh_failures = refresh_failures + 1, refresh_last_error = "
    "?2 WHERE server_id = ?1 AND credential_type = 'oauth_access_token'";
constexpr std::string_view kFailureCountSql =
    "SELECT refresh_failures FROM server_credentials WHERE server_id = ?1 AND credential_type = "
    "'oauth_access_token'";
constexpr std::string_view kRecordSkipSql =
    "UPDATE server_credentials SET refresh_last_error = ?2 WHERE server_id = ?1 AND "
    "credential_type = 'oauth_access_token'";

constexpr std::string_view kHealthTableProbeSql =
    "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='connection_health'";
// Without connection_health: due within `window` (?2) of now (?1).
constexpr std::string_view kExpiringSql =
    "SELECT sc.server_id, s.name, CAST(sc.expires_at AS INTEGER) AS exp, "
    "COALESCE(sc.refresh_failures, 0), sc.refresh_last_error "
    "FROM server_credentials sc "
    "JOIN mcp_servers s ON sc.server_id = s.id "
    "WHERE sc.credential_type = 'oauth_access_token' "
    "AND sc.expires_at IS NOT NULL "
    "AND sc.expires_at != '' "
    "AND CAST(sc.expires_at AS INTEGER) > 0 "
    "AND CAST(sc.expires_at AS INTEGER) < ?1 + ?2";
// With it: a token whose last lifetime was long is due once a fifth of that
// lifetime remains, and never later than `window` before it expires.
constexpr std::string_view kExpiringWithHealthSql =
    "SELECT sc.server_id, s.name, CAST(sc.expires_at AS INTEGER) AS exp, "
    "COALESCE(sc.refresh_failures, 0), sc.refresh_last_error "
    "FROM server_credentials sc "
    "JOIN mcp_servers s ON sc.server_id = s.id "
    "LEFT JOIN connection_health h ON h.server_id = sc.server_id "
    "WHERE sc.credential_type = 'oauth_access_token' "
    "AND sc.expires_at IS NOT NULL "
    "AND sc.expires_at != '' "
    "AND CAST(sc.expires_at AS INTEGER) > 0 "
    "AND CAST(sc.expires_at AS INTEGER) < ?1 + MAX(?2, COALESCE(h.cred_lifetime_s, 0) / 5)";

constexpr std::string_view kProbeCandidatesSql =
    "SELECT h.server_id, s.name, COALESCE(json_extract(s.connection_config, '$.url'), s.command) "
    "AS url FROM connection_health h JOIN mcp_servers s ON s.id = h.server_id "
    "WHERE h.state IN ('idle', 'idle-verified') AND s.connection_type = 'http' "
    "AND (h.probe_at IS NULL OR h.probe_at < datetime('now', ?1)) "
    "AND (h.last_ok_call_at IS NULL OR h.last_ok_call_at < datetime('now', ?2))";
constexpr std::string_view kRecordProbeSql =
    "UPDATE connection_health SET probe_outcome = ?2, probe_at = ?3 WHERE server_id = ?1";

constexpr std::string_view kEnsurePendingSql =
    "CREATE TABLE IF NOT EXISTS oauth_pending ("
    "state TEXT PRIMARY KEY, "
    "server_name TEXT NOT NULL, "
    "server_id INTEGER NOT NULL, "
    "code_verifier TEXT NOT NULL, "
    "redirect_uri TEXT NOT NULL, "
    "created_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_oauth_pending_created ON oauth_pending(created_at);";
constexpr std::string_view kSavePendingSql =
    "INSERT OR REPLACE INTO oauth_pending (state, server_name, server_id, code_verifier, "
    "redirect_uri, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kGetPendingSql =
    "SELECT server_name, server_id, code_verifier, redirect_uri, created_at "
    "FROM oauth_pending WHERE state = ?1";
constexpr std::string_view kDeletePendingSql = "DELETE FROM oauth_pending WHERE state = ?1";
// Read and delete in one statement: of two completers of one state, exactly
// one gets the row.
constexpr std::string_view kTakePendingSql =
    "DELETE FROM oauth_pending WHERE state = ?1 RETURNING server_name, server_id, code_verifier, "
    "redirect_uri, created_at";
constexpr std::string_view kPrunePendingSql = "DELETE FROM oauth_pending WHERE created_at < ?1";

// A stored renewal error keeps this many characters of the provider's text.
constexpr std::size_t kRefreshErrorChars = 500;
// The idle probe's spacing, and how long a server must have gone without a
// good call before it is probed.
constexpr int kProbeEveryDays = 7;
constexpr int kProbeIdleDays = 30;

// The error of a pending read that found no row; it never names the state.
constexpr std::string_view kNoPendingMessage = "no pending OAuth authorization for this state";

// --- Helpers ---

// The stored form of a secret: sealed under the install key beside the
// file of `c`, NULL when there is none. A database without a file has no
// install key, so a secret is refused rather than written in the clear.
Result<std::optional<std::string>> sealed(const Connection& c,
                                          const std::optional<std::string_view>& secret) {
  if (!secret) return std::optional<std::string>();
  const std::optional<project::Root> root = key_root(c);
  if (!root) return fail("no credential key available");
  auto stored = crypto::encrypt_credential(*root, *secret);
  if (!stored) return fail(std::move(stored).error());
  return std::optional<std::string>(std::move(*stored));
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Runs a one-row write and gives the id of the row it inserted.
template <class... Args>
Result<std::int64_t> insert_row(Connection& c, std::string_view sql, const Args&... args) {
  auto written = c.execute(sql, args...);
  if (!written) return fail(std::move(written).error());
  return c.last_insert_rowid();
}

template <class... Args>
Status run(Connection& c, std::string_view sql, const Args&... args) {
  auto changed = c.execute(sql, args...);
  if (!changed) return fail(std::move(changed).error());
  return {};
}

#define ORV_READ(var, reader, column) \
  auto var = reader(st, column);      \
  if (!var) return fail(std::move(var).error())

Result<ExpiringToken> decode_expiring(const Statement& st) {
  ORV_READ(server_id, read_integer_column, 0);
  ORV_READ(name, read_text_column, 1);
  ORV_READ(expires_at, read_integer_column, 2);
  ORV_READ(failures, read_integer_column, 3);
  ORV_READ(last_error, read_optional_text_column, 4);
  return ExpiringToken{*server_id, std::move(*name), *expires_at, *failures,
                       std::move(*last_error)};
}

Result<ProbeCandidate> decode_probe_candidate(const Statement& st) {
  ORV_READ(server_id, read_integer_column, 0);
  ORV_READ(name, read_text_column, 1);
  ORV_READ(url, read_optional_text_column, 2);
  return ProbeCandidate{*server_id, std::move(*name), std::move(*url).value_or("")};
}

// The five columns of a pending read, under `state`.
Result<OAuthPending> decode_pending(const Statement& st, std::string_view state) {
  ORV_READ(server_name, read_text_column, 0);
  ORV_READ(server_id, read_integer_column, 1);
  ORV_READ(verifier, read_text_column, 2);
  ORV_READ(redirect, read_text_column, 3);
  ORV_READ(created_at, read_integer_column, 4);
  return OAuthPending{std::string(state),    std::move(*server_name), *server_id,
                      std::move(*verifier), std::move(*redirect),    *created_at};
}

#undef ORV_READ

// The one row `sql` yields for `state` (a read, or a delete that returns
// it); no row is the no-pending error.
Result<OAuthPending> one_pending(Connection& c, std::string_view sql, std::string_view state) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, state); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(Error(std::string(kNoPendingMessage), kNoRowsCode));
  auto pending = decode_pending(*st, state);
  if (!pending) return fail(std::move(pending).error());
  // A RETURNING delete finishes its work on the last step.
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
  }
  return pending;
}

std::string days_ago(int days) { return "-" + std::to_string(days) + " days"; }

}  // namespace

// --- Configuration and client ---

Result<std::int64_t> Database::save_oauth_config(const OAuthConfig& config) {
  return with([&](Connection& c) -> Result<std::int64_t> {
    auto secret = sealed(c, view(config.client_secret));
    if (!secret) return fail(std::move(secret).error());
    return insert_row(c, kSaveOAuthConfigSql, config.server_id, config.authorization_endpoint,
                      config.token_endpoint, config.client_id, *secret, config.redirect_uri,
                      config.scope, config.provider_name);
  });
}

Status Database::delete_oauth_config(std::int64_t server_id) {
  return with([&](Connection& c) { return run(c, kDeleteOAuthConfigSql, server_id); });
}

Result<std::int64_t> Database::save_dynamic_oauth_client(
    std::int64_t server_id, std::string_view client_id,
    std::optional<std::string_view> client_secret, std::string_view registration_endpoint,
    std::optional<std::string_view> expires_at) {
  return with([&](Connection& c) -> Result<std::int64_t> {
    auto secret = sealed(c, client_secret);
    if (!secret) return fail(std::move(secret).error());
    return insert_row(c, kSaveDynamicClientSql, server_id, client_id, *secret,
                      registration_endpoint, expires_at);
  });
}

// --- Credentials ---

Result<std::int64_t> Database::save_server_credential(const NewServerCredential& credential) {
  return with([&](Connection& c) -> Result<std::int64_t> {
    auto value = sealed(c, view(credential.credential_value));
    if (!value) return fail(std::move(value).error());
    return insert_row(c, kSaveCredentialSql, credential.server_id, credential.credential_type,
                      *value, credential.env_var_name, credential.header_name,
                      credential.header_format, credential.source, credential.expires_at);
  });
}

Status Database::delete_server_credential(std::int64_t server_id,
                                          std::string_view credential_type) {
  return with(
      [&](Connection& c) { return run(c, kDeleteCredentialSql, server_id, credential_type); });
}

Status Database::delete_oauth_tokens(std::int64_t server_id) {
  return with([&](Connection& c) { return run(c, kDeleteTokensSql, server_id); });
}

// --- Renewal bookkeeping ---

Result<std::int64_t> Database::oauth_token_expiry(std::int64_t server_id) {
  return with([&](Connection& c) -> Result<std::int64_t> {
    auto st = c.prepare(kTokenExpirySql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, server_id); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error(std::string(kNoRowsMessage), kNoRowsCode));
    // NULL stays NULL under the cast: a conversion error.
    return read_integer_column(*st, 0);
  });
}

Status Database::reset_refresh_failures(std::int64_t server_id) {
  return with([&](Connection& c) { return run(c, kResetFailuresSql, server_id); });
}

Result<std::int64_t> Database::record_refresh_failure(std::int64_t server_id,
                                                      std::string_view error_text) {
  // Cut by characters, never inside one; bytes that are not UTF-8 are
  // repaired first, so the stored text always reads back.
  const std::string cut = util::first_chars(util::to_valid_utf8(error_text), kRefreshErrorChars);
  return with([&](Connection& c) -> Result<std::int64_t> {
    if (auto updated = run(c, kRecordFailureSql, server_id, cut); !updated)
      return fail(std::move(updated).error());
    return c.query_int(kFailureCountSql, server_id);
  });
}

Status Database::record_refresh_skip(std::int64_t server_id, std::string_view stored_text) {
  return with([&](Connection& c) { return run(c, kRecordSkipSql, server_id, stored_text); });
}

Result<std::vector<ExpiringToken>> Database::list_expiring_oauth_tokens(std::int64_t now,
                                                                         std::int64_t window) {
  return with([&](Connection& c) -> Result<std::vector<ExpiringToken>> {
    // A probe that fails counts as a file without the health table.
    auto tables = c.query_int(kHealthTableProbeSql);
    const bool with_health = tables && *tables > 0;
    auto st = c.prepare(with_health ? kExpiringWithHealthSql : kExpiringSql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(now, window); !b) return fail(b.error());
    return collect_rows(*st, decode_expiring);
  });
}

std::vector<ProbeCandidate> Database::list_probe_candidates() {
  return with([&](Connection& c) {
    auto rows = query_readable_rows(c, kProbeCandidatesSql, decode_probe_candidate,
                                    days_ago(kProbeEveryDays), days_ago(kProbeIdleDays));
    return std::move(rows).value_or(std::vector<ProbeCandidate>{});
  });
}

Status Database::record_probe_outcome(std::int64_t server_id, std::string_view outcome,
                                      std::string_view probe_time) {
  return with(
      [&](Connection& c) { return run(c, kRecordProbeSql, server_id, outcome, probe_time); });
}

// --- Pending two-step authorisations ---

Status Database::ensure_oauth_pending_table() {
  return with([&](Connection& c) { return c.execute_batch(kEnsurePendingSql); });
}

Status Database::save_oauth_pending(const OAuthPending& pending) {
  return with([&](Connection& c) {
    return run(c, kSavePendingSql, pending.state, pending.server_name, pending.server_id,
               pending.code_verifier, pending.redirect_uri, pending.created_at);
  });
}

Result<OAuthPending> Database::get_oauth_pending(std::string_view state) {
  return with([&](Connection& c) { return one_pending(c, kGetPendingSql, state); });
}

Status Database::delete_oauth_pending(std::string_view state) {
  return with([&](Connection& c) { return run(c, kDeletePendingSql, state); });
}

Result<OAuthPending> Database::take_oauth_pending(std::string_view state) {
  return with([&](Connection& c) { return one_pending(c, kTakePendingSql, state); });
}

Status Database::prune_oauth_pending(std::int64_t cutoff) {
  return with([&](Connection& c) { return run(c, kPrunePendingSql, cutoff); });
}

}  // namespace orv::db

// Gathering the evidence of every connector, writing the ledger from it,
// and reading the ledger back for reports and the reconnect notice.
#include "connection_health/ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "channel/utf8.h"
#include "db/database.h"
#include "db/servers.h"
#include "time_util/time_util.h"
#include "util/text.h"

namespace orv::connection_health {
namespace {

using db::Connection;

// Picks one credential to grade by rank: an access token (0) beats a bearer token (1), which beats
// an API key (2). Refresh tokens are left out because they are only counted, by kRefreshTokens.
// The COALESCE calls turn NULL into 0, so the integer reads in preferred_credential do not fail on
// unset columns.
constexpr std::string_view kPreferredCredential =
    "SELECT credential_type, expires_at, COALESCE(refresh_failures,0), refresh_last_error, "
    "COALESCE(needs_reauth,0), needs_reauth_reason FROM server_credentials WHERE server_id = ?1 "
    "AND credential_type IN ('oauth_access_token','bearer_token','api_key') ORDER BY CASE "
    "credential_type WHEN 'oauth_access_token' THEN 0 WHEN 'bearer_token' THEN 1 ELSE 2 END "
    "LIMIT 1";

constexpr std::string_view kRefreshTokens =
    "SELECT COUNT(*) FROM server_credentials WHERE server_id = ?1 AND credential_type = "
    "'oauth_refresh_token'";

// The constant 1 only shows that a row exists. TRIM makes a client id of nothing but spaces count
// as absent.
constexpr std::string_view kOAuthConfig =
    "SELECT 1, COALESCE(TRIM(client_id),'') != '' FROM oauth_configs WHERE server_id = ?1 LIMIT 1";

// A CASE without ELSE gives NULL, which MAX ignores, so one pass finds both the newest success and
// the newest failure. An aggregate returns a row even when nothing matches; both columns are then
// NULL. The window test compares text, so it relies on `at` having the format datetime() produces.
constexpr std::string_view kToolCalls =
    "SELECT MAX(CASE WHEN json_extract(meta,'$.ok') = 1 THEN at END), MAX(CASE WHEN "
    "json_extract(meta,'$.ok') = 0 THEN at END) FROM turn_events WHERE kind = 'tool/call' AND "
    "json_extract(meta,'$.server') = ?1 AND at >= datetime('now', ?2)";

constexpr std::string_view kProbe =
    "SELECT probe_outcome FROM connection_health WHERE server_id = ?1";

// cred_lifetime_s and probe_outcome are left out on purpose: the conflict branch then keeps the
// values record_refreshed and the prober stored. Adding them here would wipe them on each
// recompute.
constexpr std::string_view kUpsert =
    "INSERT INTO connection_health (server_id, state, reason, cred_expires_at, refresh_outcome, "
    "last_ok_call_at, last_err_call_at, computed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON "
    "CONFLICT(server_id) DO UPDATE SET state = excluded.state, reason = excluded.reason, "
    "cred_expires_at = excluded.cred_expires_at, refresh_outcome = excluded.refresh_outcome, "
    "last_ok_call_at = excluded.last_ok_call_at, last_err_call_at = excluded.last_err_call_at, "
    "computed_at = excluded.computed_at";

// On an existing row only the lifetime and the outcome change; its state, reason and computed_at
// stay as the last recompute left them. The 'unknown' state and the timestamp serve new rows only.
constexpr std::string_view kRefreshed =
    "INSERT INTO connection_health (server_id, state, cred_lifetime_s, refresh_outcome, "
    "computed_at) VALUES (?1, 'unknown', ?2, 'refreshed', ?3) ON CONFLICT(server_id) DO UPDATE "
    "SET cred_lifetime_s = excluded.cred_lifetime_s, refresh_outcome = 'refreshed'";

// The ledger's rows carry the server's id; its name comes from the registry,
// and rows of a server no longer registered are left out.
constexpr std::string_view kLedger =
    "SELECT server_id, state, reason, cred_expires_at, cred_lifetime_s, refresh_outcome, "
    "last_ok_call_at, last_err_call_at, probe_outcome, computed_at FROM connection_health";

// Rows that need a person to sign in again: a contradicted row is an
// expired-reconnect one whose health_status still says healthy.
constexpr std::string_view kNeedSignIn =
    "SELECT server_id, cred_expires_at FROM connection_health WHERE state IN "
    "('expired-reconnect', 'contradicted')";

constexpr std::size_t kNoticeLimit = 240;

// Runs a prepared, bound statement to its first row; false on no row or any error.
template <class... Args>
bool first_row(db::Statement& st, const Args&... args) {
  if (!st.bind_all(args...)) return false;
  auto row = st.step();
  return row && *row;
}

// Gives nothing when there is no such row, the query fails or a column does not read with its
// type. gather_evidence then skips the refresh-token lookup too, so an unreadable credential is
// graded like an absent one.
std::optional<CredentialEvidence> preferred_credential(Connection& c, std::int64_t id) {
  auto st = c.prepare(kPreferredCredential);
  if (!st || !first_row(*st, id)) return std::nullopt;
  auto type = st->read_text(0);
  auto failures = st->read_int(2);
  auto reauth = st->read_int(4);
  auto error = st->read_optional_text(3);
  auto reauth_reason = st->read_optional_text(5);
  // The nullable columns have two layers: the outer one fails on a read error, while a NULL column
  // passes this check and holds an empty optional.
  if (!type || !failures || !reauth || !error || !reauth_reason) return std::nullopt;
  CredentialEvidence cred;
  cred.credential_type = std::move(*type);
  // Whatever storage class the expiry has, it is read as its text.
  cred.expires_at = parse_expiry(st->column_optional_text(1));
  cred.refresh_failures = *failures;
  cred.refresh_last_error = std::move(*error);
  cred.needs_reauth = *reauth != 0;
  cred.needs_reauth_reason = std::move(*reauth_reason);
  return cred;
}

bool has_refresh_token(Connection& c, std::int64_t id) {
  auto st = c.prepare(kRefreshTokens);
  if (!st || !first_row(*st, id)) return false;
  auto count = st->read_int(0);
  return count && *count > 0;
}

void read_oauth_config(Connection& c, ConnectionEvidence& e) {
  auto st = c.prepare(kOAuthConfig);
  if (!st || !first_row(*st, e.server_id)) return;
  auto exists = st->read_int(0);
  auto client = st->read_int(1);
  // Both flags are set together or not at all, so a half-read row cannot claim a configuration
  // without its client id.
  if (!exists || !client) return;
  e.oauth_config_exists = *exists == 1;
  e.client_id_present = *client == 1;
}

// Matches calls by server name, because that is what the event's meta carries, whereas the other
// lookups go by id. Calls logged under a different name are not found.
void read_tool_calls(Connection& c, ConnectionEvidence& e) {
  auto st = c.prepare(kToolCalls);
  const std::string window = fmt::format("-{} days", kOkCallWindowDays);
  if (!st || !first_row(*st, e.name, window)) return;
  auto ok = st->read_optional_text(0);
  auto err = st->read_optional_text(1);
  if (!ok || !err) return;
  e.last_ok_call_at = std::move(*ok);
  e.last_err_call_at = std::move(*err);
  // The text is kept to be written to the ledger unchanged; the parsed instant is there for
  // derive_state.
  if (e.last_ok_call_at) e.last_ok_at = parse_utc_instant(*e.last_ok_call_at);
}

// Reads back the ledger's own row, so an outcome stored since the last recompute influences the
// next grading.
void read_probe(Connection& c, ConnectionEvidence& e) {
  auto st = c.prepare(kProbe);
  if (!st || !first_row(*st, e.server_id)) return;
  if (auto probe = st->read_optional_text(0)) e.probe_outcome = std::move(*probe);
}

Status upsert(Connection& c, const ConnectionEvidence& e, const HealthVerdict& verdict,
              const std::string& computed_at) {
  std::optional<std::string> expires;
  // No expiry is stored as NULL. One that utc_text cannot render is stored as an empty string, so
  // the two cases stay apart.
  if (e.credential && e.credential->expires_at)
    expires = utc_text(*e.credential->expires_at).value_or("");
  // The arguments follow ?1 to ?8 in order. refresh_outcome is derived anew from the credential,
  // so it replaces a "refreshed" left by record_refreshed, possibly with NULL.
  auto written = c.execute(kUpsert, e.server_id, std::string(state_text(verdict.state)),
                           verdict.reason, expires, refresh_outcome(e.credential),
                           e.last_ok_call_at, e.last_err_call_at, computed_at);
  if (!written) return fail(written.error());
  return {};
}

// The first `count` characters of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(channel::first_scalars_view(text, count));
}

}  // namespace

Result<std::vector<ConnectionEvidence>> gather_evidence(Connection& c) {
  // Read once, so that all connectors are graded against the same moment.
  const auto now = static_cast<std::int64_t>(time_util::unix_now());
  auto servers = db::list_credentialed_servers(c);
  if (!servers) return fail(servers.error());
  std::vector<ConnectionEvidence> out;
  for (db::CredentialedServer& server : *servers) {
    ConnectionEvidence e;
    e.server_id = server.id;
    e.name = std::move(server.name);
    e.health_status = std::move(server.health_status);
    e.now = now;
    out.push_back(std::move(e));
  }
  for (ConnectionEvidence& e : out) {
    e.credential = preferred_credential(c, e.server_id);
    // Only a graded credential carries this flag. A server whose sole credential is a refresh
    // token keeps its credential absent.
    if (e.credential) e.credential->has_refresh_token = has_refresh_token(c, e.server_id);
    read_oauth_config(c, e);
    read_tool_calls(c, e);
    read_probe(c, e);
  }
  return out;
}

Result<std::int64_t> recompute_all(db::Database& db) {
  return db.with([](Connection& c) -> Result<std::int64_t> {
    auto evidence = gather_evidence(c);
    if (!evidence) return fail("connection_health recompute: " + evidence.error().message());
    // One timestamp serves the whole run, so rows written together share computed_at.
    const std::string computed_at = time_util::now_utc_string();
    std::int64_t written = 0;
    for (const ConnectionEvidence& e : *evidence) {
      if (auto done = upsert(c, e, derive_state(e), computed_at); !done)
        return fail("connection_health recompute: " + done.error().message());
      ++written;
    }
    return written;
  });
}

void record_refreshed(db::Database& db, std::int64_t server_id, std::int64_t lifetime_s) {
  db.with([&](Connection& c) {
    (void)c.execute(kRefreshed, server_id, lifetime_s, time_util::now_utc_string());
  });
}

Result<std::vector<LedgerRow>> read_ledger(Connection& c) {
  // Preparing comes first, so a missing ledger table is reported here, before the registry is
  // asked for names.
  auto st = c.prepare(kLedger);
  if (!st) return fail(st.error());
  auto names = db::server_names_by_id(c);
  if (!names) return fail(names.error());
  std::vector<LedgerRow> rows;
  for (;;) {
    auto more = st->step();
    // An error while stepping ends the loop just as the last row does, and the rows read so far
    // are returned.
    if (!more || !*more) break;
    auto id = st->read_int(0);
    auto state = st->read_text(1);
    auto reason = st->read_optional_text(2);
    auto expires = st->read_optional_text(3);
    auto lifetime = st->read_optional_int(4);
    auto outcome = st->read_optional_text(5);
    auto ok = st->read_optional_text(6);
    auto err = st->read_optional_text(7);
    auto probe = st->read_optional_text(8);
    auto computed = st->read_text(9);
    // A NULL in an optional column passes; only a column that does not read with its type drops
    // the row, and the loop goes on with the next one.
    if (!id || !state || !reason || !expires || !lifetime || !outcome || !ok || !err || !probe ||
        !computed)
      continue;
    auto name = names->find(*id);
    if (name == names->end()) continue;
    rows.push_back({*id, name->second, std::move(*state), std::move(*reason), std::move(*expires),
                    *lifetime, std::move(*outcome), std::move(*ok), std::move(*err),
                    std::move(*probe), std::move(*computed)});
  }
  // Server names are unique, so the order by name is the whole order.
  std::ranges::sort(rows, {}, &LedgerRow::name);
  return rows;
}

// Collects name and expiry of the rows that need a sign-in, sorts them by name, finds the oldest
// expiry and builds one line from them. A failed query gives no notice rather than an error.
std::optional<std::string> reconnect_notice(Connection& c) {
  auto st = c.prepare(kNeedSignIn);
  if (!st) return std::nullopt;
  auto registered = db::server_names_by_id(c);
  if (!registered) return std::nullopt;
  std::vector<std::pair<std::string, std::optional<std::string>>> signed_out;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    auto id = st->read_int(0);
    auto expires = st->read_optional_text(1);
    if (!id || !expires) continue;
    auto name = registered->find(*id);
    if (name == registered->end()) continue;
    signed_out.emplace_back(name->second, std::move(*expires));
  }
  std::ranges::sort(signed_out, {}, &decltype(signed_out)::value_type::first);
  std::vector<std::string> names;
  std::optional<std::string> oldest;
  for (auto& [name, expires] : signed_out) {
    names.push_back(std::move(name));
    // Comparing the text is enough because "YYYY-MM-DD HH:MM:SS" sorts in time order: "2025-01-09
    // 23:59:59" comes before "2025-04-01 00:00:00". Rows without an expiry still count as
    // connectors but do not affect the date.
    if (expires && (!oldest || *expires < *oldest)) oldest = std::move(*expires);
  }
  if (names.empty()) return std::nullopt;

  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  const bool one = names.size() == 1;
  const std::string subject = one ? names.front() : fmt::format("{} connectors", names.size());
  // Ten characters are the date part: "2025-03-05 10:00:00" becomes "2025-03-05".
  const std::string since =
      oldest ? fmt::format(" (oldest expired {})", first_chars(*oldest, 10)) : std::string();
  // A single connector is named both as the subject and in the list, with the verb taking its "s":
  // "alpha needs you ...: alpha". Several give "2 connectors need you ...: alpha, beta".
  std::string notice = fmt::format("{} need{} you to sign in again{}: {} \u2192 Connect page",
                                   subject, one ? "s" : "", since, list);
  // Lengths are counted in characters, not bytes, so a multi-byte name is not split. A notice of
  // 240 stays whole; one of 241 is cut to 237 plus the ellipsis, 238 in all.
  if (util::utf8_length(notice) > kNoticeLimit) notice = first_chars(notice, kNoticeLimit - 3) + "\u2026";
  return notice;
}

}  // namespace orv::connection_health

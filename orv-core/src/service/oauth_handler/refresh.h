// The background renewal of OAuth access tokens: one sweep over the tokens
// that expire within the window, each renewed with its server's refresh
// token, skipped with a coded reason, or counted as a failure (a provider's
// rejection clears the server's tokens). Renewals of one server are
// serialised across processes by the lock file ".orv/oauth/<server id>.lock"
// beside the core database, and the expiry is read again under it, so a
// token another process has just renewed is not renewed twice.
//
// The daemon's task (daemon/oauth_refresh_task.h) runs a pass every 300 s;
// the functions take `now` (Unix seconds) so a pass can be run at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/oauth_records.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::oauth_handler {

inline constexpr std::int64_t kRenewalWindowSeconds = 600;

// Why a renewal was not attempted; the variants in this order.
struct RefreshSkip {
  struct CredentialReadFailed { std::string error; };
  struct NoRefreshToken {};
  struct UnreadableRefreshToken {};
  struct NoOAuthConfig {};
  struct OAuthConfigReadFailed { std::string error; };
  struct MissingClientId {};
  struct RetryCeiling { std::int64_t failures = 0; };
  using Variant = std::variant<CredentialReadFailed, NoRefreshToken, UnreadableRefreshToken, NoOAuthConfig,
                               OAuthConfigReadFailed, MissingClientId, RetryCeiling>;
  Variant value;

  std::string_view code() const;  // "credential_read_failed", ...
  std::string_view hint() const;  // the digest's short text
  std::string explanation() const;
  // "<explanation> [<code>]", what is stored as the last refresh error.
  std::string stored_text() const;
};

struct SkippedRefresh {
  RefreshSkip reason;
  std::string server_name;
  std::int64_t server_id = 0;
};

struct RefreshOutcome {
  // Current: under the renewal lock the token turned out to be renewed by
  // another process already (its expiry moved out of the window, or its row
  // is gone), or the provider rejected a refresh token that is no longer
  // the stored one; nothing was sent again, recorded or deleted, and it
  // counts neither as refreshed nor as failed.
  enum class Kind { Refreshed, Skipped, Failed, Current };
  Kind kind = Kind::Failed;
  std::optional<RefreshSkip> skip;  // for Skipped
  // For Refreshed: seconds from now to the stored expiry, when it is later.
  std::optional<std::int64_t> lifetime;
};

// A renewal's new lifetime, for the connection-health ledger.
struct RenewedLifetime {
  std::int64_t server_id = 0;
  std::int64_t seconds = 0;
  friend bool operator==(const RenewedLifetime&, const RenewedLifetime&) = default;
};

struct SweepReport {
  std::vector<SkippedRefresh> skipped;  // in the order they happened
  std::int64_t refreshed = 0;
  std::int64_t failed = 0;
  // The renewals whose stored expiry lies ahead. The caller records them
  // in the ledger and recomputes it (connection_health depends on this
  // module for the probe's request policy, so the sweep cannot call it).
  std::vector<RenewedLifetime> lifetimes;
};

// Renews every token of list_expiring_oauth_tokens(now, window); never fails.
SweepReport refresh_expiring_tokens(db::Database& database, std::int64_t now,
                                    std::int64_t window = kRenewalWindowSeconds);
// Under the renewal lock (oauth_handler/renew_lock.h) the expiry is read
// again first: a token renewed meanwhile is Current and nothing is sent.
// The refresh token is read under the lock as well.
RefreshOutcome refresh_one(db::Database& database, std::int64_t now, std::int64_t window,
                           const db::ExpiringToken& token);
void handle_refresh_failure(db::Database& database, std::int64_t now, std::int64_t server_id,
                            std::string_view server_name, std::int64_t expiry, const Error& error);
void record_skip(db::Database& database, const SkippedRefresh& skipped);

// ORV_OAUTH_GIVE_UP_AFTER (a signed decimal; unset, unreadable or below 1
// gives 5) and ORV_OAUTH_DEAD_AFTER_SECS (an unsigned decimal; unset,
// unreadable or 0 gives 604800), read at each call.
std::int64_t give_up_after();
std::uint64_t dead_after_secs();

std::string skip_digest(const std::vector<SkippedRefresh>& skipped);
std::optional<std::uint64_t> skip_fingerprint(const std::vector<SkippedRefresh>& skipped);

// What the task remembers between passes so that an unchanged digest is
// printed at most once an hour.
struct DigestState {
  std::optional<std::uint64_t> fingerprint;
  std::optional<std::chrono::steady_clock::time_point> printed_at;
  std::chrono::seconds repeat{3600};
};

// Prints the pass report on standard error (the counts line, the digest
// when due, the DEBUG "nothing expiring" line) and updates `state`.
void report_pass(DigestState& state, const SweepReport& report,
                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace orv::oauth_handler

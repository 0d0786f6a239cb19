// The connection-health verdict of one connector: the evidence gathered for
// it, the eight states it can be in, and the pure grading that turns the
// evidence into a state and a reason a person can read. No I/O and no clock
// of its own here (the evidence carries `now`), so every function is
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::connection_health {

// The state of a connector's connection; its stored text is `state_text`.
// The order is the index reports use.
enum class HealthState : int {
  Alive,              // "alive"
  Idle,               // "idle"
  IdleVerified,       // "idle-verified"
  ExpiredRefreshing,  // "expired-refreshing"
  ExpiredReconnect,   // "expired-reconnect"
  Unconfigured,       // "unconfigured"
  Unknown,            // "unknown"
  Contradicted,       // "contradicted"
};

inline constexpr HealthState kAllStates[] = {
    HealthState::Alive,           HealthState::Idle,         HealthState::IdleVerified,
    HealthState::ExpiredRefreshing, HealthState::ExpiredReconnect, HealthState::Unconfigured,
    HealthState::Unknown,         HealthState::Contradicted,
};

std::string_view state_text(HealthState state);

// Days an ok tool call counts as recent; also the window of the calls query.
inline constexpr std::int64_t kOkCallWindowDays = 30;

// The graded credential of a connector: its preferred row of the types
// "oauth_access_token", "bearer_token" and "api_key".
struct CredentialEvidence {
  std::string credential_type;
  std::optional<std::int64_t> expires_at;  // Unix seconds; only values above 0
  std::int64_t refresh_failures = 0;
  std::optional<std::string> refresh_last_error;
  bool needs_reauth = false;
  std::optional<std::string> needs_reauth_reason;
  bool has_refresh_token = false;
};

struct ConnectionEvidence {
  std::int64_t server_id = 0;
  std::string name;
  std::optional<std::string> health_status;
  std::optional<CredentialEvidence> credential;
  bool oauth_config_exists = false;
  bool client_id_present = false;
  std::optional<std::string> last_ok_call_at;  // as stored
  std::optional<std::int64_t> last_ok_at;      // that text read as UTC, when it reads
  std::optional<std::string> last_err_call_at;
  std::optional<std::string> probe_outcome;
  std::int64_t now = 0;  // Unix seconds, one reading per gather
};

struct HealthVerdict {
  HealthState state = HealthState::Unknown;
  std::string reason;
};

// The verdict for one connector. Total over all inputs.
HealthVerdict derive_state(const ConnectionEvidence& evidence);

// The day and month of an instant in the machine's local zone ("05 Mar");
// the decimal seconds when the instant has no calendar date.
std::string short_date(std::int64_t unix_seconds);

// The human part of a stored refresh error: a trailing " [class]" tag and
// any trailing " — reconnect required" dropped, blanks trimmed.
std::string refresh_error_cause(std::string_view text);

// An expiry as stored in server_credentials.expires_at: decimal Unix
// seconds, blanks around it ignored, an optional sign; counts only above 0.
std::optional<std::int64_t> parse_expiry(std::optional<std::string_view> text);

// A stored instant "%Y-%m-%d %H:%M:%S" read as UTC Unix seconds.
std::optional<std::int64_t> parse_utc_instant(std::string_view text);

// An instant as UTC "%Y-%m-%d %H:%M:%S"; nothing when it has no calendar date.
std::optional<std::string> utc_text(std::int64_t unix_seconds);

// The ledger's refresh_outcome for a credential: "failed:<n>", "skipped:<class>",
// "skipped:error", or nothing without a credential or a refresh error.
std::optional<std::string> refresh_outcome(const std::optional<CredentialEvidence>& credential);

}  // namespace orv::connection_health

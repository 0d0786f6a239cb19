// Grading a connector from its evidence, and the small text routines the
// grading and the ledger share.
#include "connection_health/verdict.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <ctime>

#include "user_time/time_text.h"
#include "util/text.h"

namespace orv::connection_health {
namespace {

// An ok call at most this many seconds old is recent (30 days, inclusive).
constexpr std::int64_t kRecentLimitSecs = kOkCallWindowDays * 86400 + 1;

// Refresh errors that no retry can cure.
constexpr std::array<std::string_view, 7> kHardErrors = {
    "unreadable_refresh_token", "missing_client_id", "no_refresh_token", "no_oauth_config",
    "invalid_grant",            "invalid_client",    "unauthorized_client",
};

// Looks for the mark anywhere in the text, since the stored error may wrap it in other words:
// "provider said invalid_grant" is hard. An empty error matches nothing.
bool is_hard(std::string_view err) {
  for (std::string_view mark : kHardErrors)
    if (err.find(mark) != std::string_view::npos) return true;
  return false;
}

std::string spaced(std::string_view type) {
  std::string out(type);
  for (char& c : out)
    if (c == '_') c = ' ';
  return out;
}

// Part C: an expired credential (or one a probe was refused with).
HealthVerdict grade_expired(const ConnectionEvidence& e, const CredentialEvidence& cred) {
  // From here the first matching branch supplies the cause, so the order matters: an explicit
  // mark, a hard error, the failure count, the credential type, then what a refresh would need.
  const std::string err = cred.refresh_last_error.value_or("");
  std::string why;
  if (cred.needs_reauth) {
    if (cred.needs_reauth_reason && !cred.needs_reauth_reason->empty())
      why = *cred.needs_reauth_reason;
    else if (!err.empty())
      why = refresh_error_cause(err);
    else
      why = "credential marked needs re-authorisation";
  } else if (is_hard(err)) {
    why = refresh_error_cause(err);
  } else if (cred.refresh_failures > 4) {
    // The limit is crossed at the fifth failure; with four, the grading still goes on to the
    // credential type.
    why = fmt::format("gave up after {} refresh failures ({})", cred.refresh_failures,
                      refresh_error_cause(err));
  } else if (cred.credential_type != "oauth_access_token") {
    // Past this branch the credential is an OAuth access token, the one type here that a refresh
    // token can renew.
    why = fmt::format(
        "a {} cannot be renewed automatically \u2014 it has to be re-issued by the provider",
        spaced(cred.credential_type));
  } else if (cred.has_refresh_token && e.client_id_present) {
    // Both returns leave before the health_status check below, so a renewable credential is never
    // graded as contradicted.
    if (cred.expires_at)
      return {HealthState::ExpiredRefreshing,
              fmt::format("access token expired {}; a usable refresh token exists \u2014 the "
                          "sweep owns it",
                          short_date(*cred.expires_at))};
    return {HealthState::ExpiredRefreshing,
            "probe answered 401; a usable refresh token exists \u2014 the sweep owns it"};
  } else if (!cred.has_refresh_token) {
    why = "no refresh token stored";
  } else {
    why = "OAuth client_id missing";
  }

  // A credential refused by a probe may still have a future expiry, and that date is then the one
  // printed after "expired". Without an expiry the word "probe" takes its place.
  const std::string when = cred.expires_at ? short_date(*cred.expires_at) : "probe";
  std::string reason =
      fmt::format("needs you to sign in again (expired {}); refresh impossible: {}", when, why);
  // The comparison is exact, so "Healthy" does not count as a contradiction.
  if (e.health_status && *e.health_status == "healthy")
    return {HealthState::Contradicted, fmt::format("health_status says healthy, but {}", reason)};
  return {HealthState::ExpiredReconnect, std::move(reason)};
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new state lacks its text. The
// return after it serves values outside the enumerators, which an int-backed enum can hold.
std::string_view state_text(HealthState state) {
  switch (state) {
    case HealthState::Alive: return "alive";
    case HealthState::Idle: return "idle";
    case HealthState::IdleVerified: return "idle-verified";
    case HealthState::ExpiredRefreshing: return "expired-refreshing";
    case HealthState::ExpiredReconnect: return "expired-reconnect";
    case HealthState::Unconfigured: return "unconfigured";
    case HealthState::Unknown: return "unknown";
    case HealthState::Contradicted: return "contradicted";
  }
  return "unknown";
}

// Checks run from strongest to weakest and the first match returns. Without a credential only the
// OAuth configuration and recent calls count; with one, expiry or a refused probe comes first,
// then a recent call, then a probe that answered ok, then plain idle.
HealthVerdict derive_state(const ConnectionEvidence& e) {
  // An age of 2592000 seconds is below the limit of 2592001 and is recent; one second more is not.
  // A call dated after `now` has a negative age and counts as recent. Call text that could not be
  // read leaves last_ok_at empty, so it is never recent.
  const bool recent = e.last_ok_at && e.now - *e.last_ok_at < kRecentLimitSecs;

  if (!e.credential) {
    if (e.oauth_config_exists)
      return {HealthState::Unconfigured,
              "OAuth is configured but this connector was never signed in \u2014 a catalog "
              "entry, not a failure"};
    if (recent)
      return {HealthState::Alive,
              fmt::format("no credential needed; an ok call within {} days", kOkCallWindowDays)};
    return {HealthState::Unknown, "no credential row and no call evidence \u2014 nothing to grade"};
  }

  const CredentialEvidence& cred = *e.credential;
  // Strictly less: a credential whose expiry equals `now` is still valid.
  const bool expired = cred.expires_at && *cred.expires_at < e.now;
  const bool probe_401 = e.probe_outcome && *e.probe_outcome == "401";
  // Placed before the recent-call test, so an ok call a minute ago does not hide an expired or
  // refused credential.
  if (expired || probe_401) return grade_expired(e, cred);
  if (recent)
    return {HealthState::Alive,
            fmt::format("credential valid; last ok call {}", e.last_ok_call_at.value_or(""))};
  if (e.probe_outcome && *e.probe_outcome == "ok")
    return {HealthState::IdleVerified, "no call in 30 days; the weekly probe answered ok"};
  // Reached with call text that is too old or unreadable; it is shown as stored.
  if (e.last_ok_call_at)
    return {HealthState::Idle, fmt::format("credential valid; no call in {} days (last ok {})",
                                           kOkCallWindowDays, *e.last_ok_call_at)};
  return {HealthState::Idle,
          fmt::format("credential valid; no call recorded in {} days", kOkCallWindowDays)};
}

std::string short_date(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  char out[16];
  // localtime_r returns null when the year does not fit in std::tm, and strftime returns 0 when
  // the text does not fit the buffer. Either way the number itself is returned.
  if (::localtime_r(&t, &local) == nullptr || std::strftime(out, sizeof out, "%d %b", &local) == 0)
    return std::to_string(unix_seconds);
  return out;
}

std::string refresh_error_cause(std::string_view text) {
  std::string_view rest = text;
  // Cuts at the last " [" only when the text also ends in "]": "a [b] [c]" becomes "a [b]", while
  // "a [b]c" stays whole. The tag must go first, because the reconnect tail stands in front of it
  // and would otherwise not be at the end.
  if (rest.find(" [") != std::string_view::npos && rest.ends_with("]"))
    rest = rest.substr(0, rest.rfind(" ["));
  constexpr std::string_view kTail = " \u2014 reconnect required";
  while (rest.ends_with(kTail)) rest.remove_suffix(kTail.size());
  return std::string(util::trim(rest));
}

std::optional<std::int64_t> parse_expiry(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = util::trim(*text);
  // std::from_chars accepts a minus but not a plus, so one plus is removed by hand.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The number must use up the whole text, so "12x" and "1e3" are refused, as is a value too large
  // for 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value <= 0) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_utc_instant(std::string_view text) {
  auto read = user_time::read_pattern(text, "%Y-%m-%d %H:%M:%S");
  if (!read) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(read->time_since_epoch()).count();
}

std::optional<std::string> utc_text(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  char out[64];
  if (::gmtime_r(&t, &utc) == nullptr ||
      std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &utc) == 0)
    return std::nullopt;
  return std::string(out);
}

std::optional<std::string> refresh_outcome(const std::optional<CredentialEvidence>& credential) {
  if (!credential || !credential->refresh_last_error) return std::nullopt;
  const std::string& err = *credential->refresh_last_error;
  // A bracket anywhere, or a count of zero or less, means a skip even if earlier failures were
  // counted: "a [b] [c]" with 3 failures gives "skipped:c".
  if (credential->refresh_failures <= 0 || err.find('[') != std::string::npos) {
    const auto open = err.rfind('[');
    // The length leaves out both brackets: "x [retry_ceiling]" has 17 characters with the bracket
    // at 2, so 17 - 2 - 2 = 13 are taken. "[]" gives an empty class.
    if (err.ends_with("]") && open != std::string::npos)
      return "skipped:" + err.substr(open + 1, err.size() - open - 2);
    return std::string("skipped:error");
  }
  return fmt::format("failed:{}", credential->refresh_failures);
}

}  // namespace orv::connection_health

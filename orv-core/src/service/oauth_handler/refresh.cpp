// The background renewal of OAuth access tokens: the sweep, one renewal
// under the server's renewal lock, the handling of a failed renewal, the
// skip records and the pass report.
#include "oauth_handler/refresh.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string_view>

#include "db/credentials.h"
#include "db/database.h"
#include "oauth_handler/handler.h"
#include "oauth_handler/renew_lock.h"
#include "util/env.h"
#include "util/siphash.h"
#include "util/text.h"

namespace orv::oauth_handler {
namespace {

// Joins several lambdas into one callable, so that std::visit picks one by the type of the reason.
// The visitors below have no catch-all, so a new reason without its own lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the compiler work out the lambda types from the braces, which cannot be written out by
// name.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Compared with the stored failure count in the sweep. It is separate from the setting read by
// give_up_after(), which only decides how a failure is reported.
constexpr std::int64_t kRetryCeiling = 5;
constexpr std::int64_t kDefaultGiveUpAfter = 5;
constexpr std::uint64_t kDefaultDeadAfterSecs = 604800;
// The search is case-sensitive and these are lower case, so handlers of a fresh error lower its
// text first.
constexpr std::array<std::string_view, 3> kRejectionCodes = {"invalid_grant", "invalid_client",
                                                             "unauthorized_client"};

// Looks for a code anywhere in the text, because an error chain puts other wording around it, as
// in "provider rejected the refresh: invalid_grant: token expired".
bool names_rejection(std::string_view text) {
  return std::ranges::any_of(kRejectionCodes,
                             [&](std::string_view code) { return text.find(code) != std::string_view::npos; });
}

// The result borrows from text, which must outlive it; this is why the callers keep the setting in
// a named variable.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The first "oauth_refresh_token" credential, as the renewal reads it.
const db::ServerCredential* refresh_credential(const std::vector<db::ServerCredential>& credentials) {
  // Returns a pointer into the caller's vector, valid only while that vector is alive and
  // unchanged; null means there is no such row.
  for (const db::ServerCredential& c : credentials)
    if (c.credential_type == "oauth_refresh_token") return &c;
  return nullptr;
}

// Whether the stored refresh token is still `sent`; a failed read counts as
// still stored, so a rejection is never let off by a database fault.
bool still_stored(db::Database& database, std::int64_t server_id, std::string_view sent) {
  // Reads the rows again, because the ones loaded before the request cannot show what changed
  // while it ran.
  auto credentials = database.load_server_credentials(server_id);
  if (!credentials) return true;
  const db::ServerCredential* stored = refresh_credential(*credentials);
  // A row that has gone or has no readable value also counts as no longer stored, so the caller
  // then leaves the tokens alone.
  return stored && stored->credential_value && *stored->credential_value == sent;
}

// Builds the one outcome that carries a reason. The sweep dereferences skip for every Skipped
// outcome, so the two must be set together.
RefreshOutcome skipped(RefreshSkip::Variant reason) {
  return RefreshOutcome{.kind = RefreshOutcome::Kind::Skipped, .skip = RefreshSkip{std::move(reason)}, .lifetime = {}};
}

// Neither a success nor a failure: the sweep counts it nowhere and records nothing.
RefreshOutcome current() { return RefreshOutcome{.kind = RefreshOutcome::Kind::Current, .skip = {}, .lifetime = {}}; }

}  // namespace

// The short fixed name of a reason. It groups the lines of skip_digest, feeds skip_fingerprint and
// ends the stored text, so changing one alters all three. The views point at string literals and
// stay valid.
std::string_view RefreshSkip::code() const {
  return std::visit(Overloaded{
                        [](const CredentialReadFailed&) { return std::string_view("credential_read_failed"); },
                        [](const NoRefreshToken&) { return std::string_view("no_refresh_token"); },
                        [](const UnreadableRefreshToken&) { return std::string_view("unreadable_refresh_token"); },
                        [](const NoOAuthConfig&) { return std::string_view("no_oauth_config"); },
                        [](const OAuthConfigReadFailed&) { return std::string_view("oauth_config_read_failed"); },
                        [](const MissingClientId&) { return std::string_view("missing_client_id"); },
                        [](const RetryCeiling&) { return std::string_view("retry_ceiling"); },
                    },
                    value);
}

// Must depend only on the kind of reason and not on its fields, because skip_digest prints a
// single hint for all integrations that share a code.
std::string_view RefreshSkip::hint() const {
  return std::visit(
      Overloaded{
          [](const CredentialReadFailed&) {
            return std::string_view("stored credentials unreadable — this install's database, not the provider");
          },
          [](const NoRefreshToken&) {
            return std::string_view("no refresh token stored (reconnect when it expires)");
          },
          [](const UnreadableRefreshToken&) {
            return std::string_view("unreadable refresh token (reconnect required)");
          },
          [](const NoOAuthConfig&) { return std::string_view("no OAuth config stored (reconnect required)"); },
          [](const OAuthConfigReadFailed&) {
            return std::string_view("OAuth config unreadable — this install's database, not the provider");
          },
          [](const MissingClientId&) { return std::string_view("client_id missing (reconnect required)"); },
          [](const RetryCeiling&) {
            return std::string_view("refresh refused repeatedly; gave up (reconnect required)");
          },
      },
      value);
}

// The long form, which unlike hint() includes the details of one case, such as the database error
// or the number of refusals.
std::string RefreshSkip::explanation() const {
  return std::visit(
      Overloaded{
          [](const CredentialReadFailed& s) {
            return fmt::format("could not read this integration's stored credentials ({}) — a fault in this "
                               "install's database, not the provider; renewal was not attempted",
                               s.error);
          },
          [](const NoRefreshToken&) {
            return std::string("no refresh token is stored for this integration, so it cannot be renewed "
                               "automatically — reconnect it when the access token expires");
          },
          [](const UnreadableRefreshToken&) {
            return std::string(
                "unreadable refresh token (encrypted with a key this install no longer has) — reconnect required");
          },
          [](const NoOAuthConfig&) {
            return std::string("no OAuth configuration is stored for this integration (no token endpoint or "
                               "client), so it cannot be renewed automatically — reconnect required");
          },
          [](const OAuthConfigReadFailed& s) {
            return fmt::format("could not read this integration's OAuth configuration ({}) — a fault in this "
                               "install's database, not the provider; renewal was not attempted",
                               s.error);
          },
          [](const MissingClientId&) {
            return std::string("OAuth client_id missing (a legacy row from before client credentials were "
                               "persisted) — reconnect required");
          },
          [](const RetryCeiling& s) {
            return fmt::format(
                "the provider refused this refresh {} times in a row; not retrying automatically — reconnect required",
                s.failures);
          },
      },
      value);
}

// Puts the code in brackets after the explanation, so that a stored reason can be recognised even
// if its wording changes; it ends in, for example, "[no_refresh_token]".
std::string RefreshSkip::stored_text() const { return fmt::format("{} [{}]", explanation(), code()); }

std::int64_t give_up_after() {
  const auto setting = env::get("ORV_OAUTH_GIVE_UP_AFTER");
  const auto value = util::parse_i64(view(setting));
  // A missing or unparsable setting, zero and negative numbers all fall back to 5. The result is
  // therefore at least 1, which handle_refresh_failure relies on.
  return value && *value >= 1 ? *value : kDefaultGiveUpAfter;
}

std::uint64_t dead_after_secs() {
  const auto setting = env::get("ORV_OAUTH_DEAD_AFTER_SECS");
  const auto value = util::parse_u64(view(setting));
  // Zero is treated like no setting, so it cannot be used to shorten the period to nothing.
  return value && *value != 0 ? *value : kDefaultDeadAfterSecs;
}

// Handles the listed tokens one after another; a failed or skipped one does not stop the rest. now
// is fixed for the whole pass, so every token is measured against the same moment.
SweepReport refresh_expiring_tokens(db::Database& database, std::int64_t now, std::int64_t window) {
  SweepReport report;
  auto tokens = database.list_expiring_oauth_tokens(now, window);
  // A failed listing ends the pass with an empty report.
  if (!tokens) return report;
  for (const db::ExpiringToken& token : *tokens) {
    RefreshOutcome outcome;
    // Only rejected tokens whose deletion failed get here with a rejection
    // code stored; the ceiling stops them hammering the provider.
    if (token.refresh_failures >= kRetryCeiling && token.refresh_last_error &&
        names_rejection(*token.refresh_last_error)) {
      // Both conditions are needed: five failures with "invalid_grant" stored are skipped, while
      // five with a timeout stored still go to refresh_one.
      outcome = skipped(RefreshSkip::RetryCeiling{token.refresh_failures});
    } else {
      outcome = refresh_one(database, now, window, token);
    }
    switch (outcome.kind) {
      case RefreshOutcome::Kind::Refreshed:
        ++report.refreshed;
        // A renewed token without a known lifetime is still counted as refreshed, but adds no
        // entry here.
        if (outcome.lifetime) report.lifetimes.push_back({token.server_id, *outcome.lifetime});
        break;
      case RefreshOutcome::Kind::Failed:
        ++report.failed;
        break;
      case RefreshOutcome::Kind::Skipped: {
        SkippedRefresh skip{*outcome.skip, token.server_name, token.server_id};
        // Must run before the push below, which moves the contents out of skip.
        record_skip(database, skip);
        report.skipped.push_back(std::move(skip));
        break;
      }
      case RefreshOutcome::Kind::Current:
        break;
    }
  }
  return report;
}

RefreshOutcome refresh_one(db::Database& database, std::int64_t now, std::int64_t window,
                           const db::ExpiringToken& token) {
  // Everything below reads the database again under this lock, so that two processes do not spend
  // the same refresh token; with a provider that rotates tokens, the second use would be rejected.
  auto lock = lock_renewal(database, token.server_id);
  if (!lock) {
    // Failing to get the lock is handled like any failed renewal, so it is counted and logged for
    // this server.
    handle_refresh_failure(database, now, token.server_id, token.server_name, token.expires_at, lock.error());
    return RefreshOutcome{};
  }
  // Another process may have renewed (or cleared) the token between the
  // listing and the lock.
  auto expiry = database.oauth_token_expiry(token.server_id);
  // With now 1000, a window of 300 and a listed expiry of 1100, a new value of 4600 means someone
  // else has renewed it. A changed value of 1200 is still inside the window and is renewed again,
  // as is an unchanged 1100. No expiry at all also ends here.
  if (!expiry || (*expiry != token.expires_at && *expiry >= now + window)) {
    if (db::debug_enabled())
      fmt::print(stderr, "[oauth-sweep] {} was renewed by another process meanwhile; not renewed again\n",
                 token.server_name);
    return current();
  }

  auto credentials = database.load_server_credentials(token.server_id);
  if (!credentials) return skipped(RefreshSkip::CredentialReadFailed{credentials.error().chain()});
  const db::ServerCredential* refresh = refresh_credential(*credentials);
  if (!refresh) return skipped(RefreshSkip::NoRefreshToken{});
  // Trimming serves only to detect a blank value; the token is sent exactly as it was stored.
  if (!refresh->credential_value || util::trim(*refresh->credential_value).empty())
    return skipped(RefreshSkip::UnreadableRefreshToken{});
  // Kept as its own copy, since it is needed again after the request to see whether the stored
  // token is still the same.
  const std::string refresh_token = *refresh->credential_value;

  auto config = database.get_oauth_config(token.server_id);
  // A failed read and an absent row are kept apart: the first is a database fault, while the
  // second needs the user to reconnect.
  if (!config) return skipped(RefreshSkip::OAuthConfigReadFailed{config.error().chain()});
  if (!*config) return skipped(RefreshSkip::NoOAuthConfig{});
  if (!(*config)->client_id || util::trim(*(*config)->client_id).empty())
    return skipped(RefreshSkip::MissingClientId{});

  // The handler lives only for this call, so it may borrow the database.
  const OAuthHandler handler(**config, std::shared_ptr<db::Database>(std::shared_ptr<db::Database>(), &database));
  // On success the handler has already written the new tokens to the database, so the code below
  // only reads back the expiry.
  auto renewed = handler.refresh_token(refresh_token);
  if (!renewed) {
    // A rejection of a refresh token someone has replaced meanwhile (a new
    // authorisation) says nothing about the stored one.
    if (names_rejection(util::to_lower(renewed.error().chain())) &&
        !still_stored(database, token.server_id, refresh_token)) {
      if (db::debug_enabled())
        fmt::print(stderr, "[oauth-sweep] {}: the provider rejected a refresh token that was replaced meanwhile\n",
                   token.server_name);
      // Leaving here avoids handle_refresh_failure, which would delete the newly authorised tokens
      // because the old one was refused.
      return current();
    }
    handle_refresh_failure(database, now, token.server_id, token.server_name, token.expires_at, renewed.error());
    return RefreshOutcome{};
  }

  (void)database.reset_refresh_failures(token.server_id);
  if (db::debug_enabled())
    fmt::print(stderr, "🔄 [oauth-sweep] Refreshed {} (expired at {}, now +{}s buffer)\n", token.server_name,
               token.expires_at, kRenewalWindowSeconds);
  RefreshOutcome outcome{.kind = RefreshOutcome::Kind::Refreshed, .skip = {}, .lifetime = {}};
  // The lifetime is what remains from now: a stored expiry of 4600 with now at 1000 gives 3600.
  // Without an expiry, or with one already past, it stays unset and the outcome is still
  // Refreshed.
  if (auto stored = database.oauth_token_expiry(token.server_id); stored && *stored > now)
    outcome.lifetime = *stored - now;
  return outcome;
}

// Records the failure first and then chooses between two paths. A rejection by the provider clears
// the tokens; any other failure keeps them, however often it repeats, and only the wording of the
// log line changes.
void handle_refresh_failure(db::Database& database, std::int64_t now, std::int64_t server_id,
                            std::string_view server_name, std::int64_t expiry, const Error& error) {
  const std::string message = error.chain();
  const bool rejected = names_rejection(util::to_lower(message));
  // If the count cannot be recorded it becomes 0. That is below the smallest value give_up_after()
  // returns, so the ordinary failure line is printed.
  const std::int64_t count = database.record_refresh_failure(server_id, message).value_or(0);

  if (rejected) {
    fmt::print(stderr,
               "🚨 [oauth-sweep] {} — giving up on automatic renewal and clearing its tokens so the UI shows "
               "Reconnect. Reason: the provider rejected the grant/client. Provider said: {}\n",
               server_name, message);
    // A failed deletion does not undo anything: the failure count and the rejection text are
    // already stored, and the retry ceiling in the sweep looks at both.
    if (auto deleted = database.delete_oauth_tokens(server_id); !deleted && db::debug_enabled())
      fmt::print(stderr, "   could not clear tokens for {}: {}\n", server_name, deleted.error().chain());
    return;
  }
  // A token that has not expired yet has age 0. Without this, a negative age would turn into a
  // huge number in the unsigned comparison below.
  const std::int64_t age = expiry < now ? now - expiry : 0;
  // The stronger message needs both enough failures and enough age. With the defaults, five
  // failures at an age of 604800 seconds still print this line; one second more goes on to the
  // next.
  if (count < give_up_after() || static_cast<std::uint64_t>(age) <= dead_after_secs()) {
    fmt::print(stderr, "⚠️  [oauth-sweep] {} refresh failed (attempt {}): {}\n", server_name, count, message);
    return;
  }
  // The division drops the rest, so an age of 700000 seconds is shown as 8 days.
  fmt::print(stderr,
             "🔁 [oauth-sweep] {} has failed {} times on a token that expired {} days ago, and the provider has "
             "NOT rejected the grant — this looks like OUR request, not a dead credential, so the tokens are "
             "being KEPT. Provider said: {}\n",
             server_name, count, age / 86400, message);
}

void record_skip(db::Database& database, const SkippedRefresh& skipped) {
  // This reason gets its own message, because it names the likely cause and what the user has to
  // do; the other reasons share the general form with their explanation and code.
  if (std::holds_alternative<RefreshSkip::UnreadableRefreshToken>(skipped.reason.value)) {
    fmt::print(stderr,
               "🔑 [oauth-sweep] {}: its stored refresh token cannot be read — it was encrypted with a key this "
               "install no longer has (ORV_TOKEN rotated) or the row is corrupt. Automatic renewal is IMPOSSIBLE "
               "for it; reconnect the integration in Settings. Not retried again this sweep.\n",
               skipped.server_name);
  } else {
    fmt::print(stderr, "🔑 [oauth-sweep] {}: {}. Automatic renewal was not attempted this sweep [{}].\n",
               skipped.server_name, skipped.reason.explanation(), skipped.reason.code());
  }
  // The skip has already been printed, so a failure to store it is only reported and the sweep
  // carries on.
  if (auto recorded = database.record_refresh_skip(skipped.server_id, skipped.reason.stored_text()); !recorded)
    fmt::print(stderr, "   could not record the skip for {}: {}\n", skipped.server_name, recorded.error().chain());
}

// Groups integrations by reason. If A and C have no refresh token and B has no client id, the
// heading says 3 integrations, followed by one line for "A, C" and one for "B".
std::string skip_digest(const std::vector<SkippedRefresh>& skipped) {
  std::string out = fmt::format("{} integration{} could not be renewed automatically:", skipped.size(),
                                skipped.size() == 1 ? "" : "s");
  // Codes are kept in the order in which they first occur, so the lines follow the order of the
  // sweep.
  std::vector<std::string_view> codes;
  for (const SkippedRefresh& s : skipped)
    if (std::ranges::find(codes, s.reason.code()) == codes.end()) codes.push_back(s.reason.code());
  for (std::string_view code : codes) {
    std::string names;
    std::string_view hint;
    for (const SkippedRefresh& s : skipped) {
      if (s.reason.code() != code) continue;
      if (!names.empty()) names += ", ";
      names += s.server_name;
      hint = s.reason.hint();
    }
    out += fmt::format("\n  {} — {}", names, hint);
  }
  return out;
}

// Gives the same number for the same set of servers and reasons, so report_pass can tell whether
// the situation has changed. Server names and details such as the failure count are left out and
// do not trigger a new report.
std::optional<std::uint64_t> skip_fingerprint(const std::vector<SkippedRefresh>& skipped) {
  if (skipped.empty()) return std::nullopt;
  // The set sorts the pairs and removes duplicates, so the order in which the sweep met the
  // servers has no effect.
  std::set<std::string> pairs;
  for (const SkippedRefresh& s : skipped) pairs.insert(fmt::format("{}:{}", s.server_id, s.reason.code()));
  std::string joined;
  for (const std::string& p : pairs) {
    joined += p;
    // The line break keeps neighbouring pairs apart, so different sets cannot run together into
    // the same text.
    joined += '\n';
  }
  return util::siphash13(joined);
}

// Prints the totals whenever something was renewed or failed, but holds back the digest of skipped
// integrations while it stays the same. The caller must pass the same state each time, since it
// remembers what was last printed.
void report_pass(DigestState& state, const SweepReport& report, std::chrono::steady_clock::time_point now) {
  if (report.refreshed > 0 || report.failed > 0)
    fmt::print(stderr, "[qo daemon] oauth-sweep: refreshed={} skipped={} failed={}\n", report.refreshed,
               report.skipped.size(), report.failed);
  if (report.skipped.empty()) {
    // Forgetting the last digest means that the next skip is printed at once, even if it is the
    // same one as before and the repeat time has not passed.
    state.fingerprint.reset();
    state.printed_at.reset();
    if (report.refreshed == 0 && report.failed == 0 && db::debug_enabled())
      fmt::print(stderr, "[qo daemon] oauth-sweep: nothing expiring\n");
    return;
  }
  const std::optional<std::uint64_t> fingerprint = skip_fingerprint(report.skipped);
  // Due if nothing was printed yet, if the set of skips differs from the printed one, or if
  // state.repeat has gone by since the last print.
  const bool due = !state.printed_at || !state.fingerprint || fingerprint != state.fingerprint ||
                   now - *state.printed_at >= state.repeat;
  if (!due) return;
  // Updated only when the digest is really printed, so the repeat time runs from the last output
  // and quiet passes do not push it back.
  state.fingerprint = fingerprint;
  state.printed_at = now;
  fmt::print(stderr, "[qo daemon] oauth-sweep: {}\n", skip_digest(report.skipped));
}

}  // namespace orv::oauth_handler

// The grading of connectors and its text routines, as tables of cases.
#include "connection_health/verdict.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace orv::connection_health {
namespace {

// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kNow = 1700000000;

// The tests read dates in UTC unless they set a zone of their own.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override { use_zone("UTC"); }
  void TearDown() override { ::tzset(); }
  // tzset must follow the change of TZ, since localtime_r is not required to read the variable
  // again by itself.
  void use_zone(const char* zone) {
    env_.set("TZ", zone);
    ::tzset();
  }
  testing::EnvGuard env_;
};

// Only the type is set. Without an expiry, error or refresh token the credential counts as valid,
// so each case adds just the facts it is about.
CredentialEvidence credential(std::string type) {
  CredentialEvidence c;
  c.credential_type = std::move(type);
  return c;
}

// A connector with no credential, calls or probe, seen at the fixed time kNow. Each case starts
// from this blank evidence.
ConnectionEvidence evidence() {
  ConnectionEvidence e;
  e.server_id = 7;
  e.name = "alpha";
  e.now = kNow;
  return e;
}

// Sets the stored text and the parsed instant separately; they need not agree, because the grading
// measures age by the instant and only prints the text. A negative age puts the call in the
// future.
void ok_call(ConnectionEvidence& e, std::int64_t age, std::string text = "2023-11-01 10:00:00") {
  e.last_ok_call_at = std::move(text);
  e.last_ok_at = kNow - age;
}

// One row of the table: a function that alters blank evidence, and the state text and full reason
// expected from it.
struct VerdictCase {
  const char* name;
  std::function<void(ConnectionEvidence&)> setup;
  const char* state;
  std::string reason;
};

// The rows sit on both sides of each boundary and often set facts for several rules at once, so
// that a change in the order of the checks shows up as a different reason.
TEST_F(LocalZone, DeriveStateFollowsTheFirstMatchingRule) {
  // The cases that use this prefix expire at kNow - 1, which is still 14 November in UTC; this is
  // why the fixture fixes the zone.
  const std::string sign_in = "needs you to sign in again (expired 14 Nov); refresh impossible: ";
  const std::vector<VerdictCase> cases = {
      {"oauth config without credential, even with calls",
       [](auto& e) { e.oauth_config_exists = true; ok_call(e, 10); },
       "unconfigured",
       "OAuth is configured but this connector was never signed in \u2014 a catalog entry, not a "
       "failure"},
      {"no credential, ok call exactly 30 days old", [](auto& e) { ok_call(e, 2592000); }, "alive",
       "no credential needed; an ok call within 30 days"},
      {"no credential, ok call in the future", [](auto& e) { ok_call(e, -3600); }, "alive",
       "no credential needed; an ok call within 30 days"},
      {"no credential, ok call 30 days and a second old", [](auto& e) { ok_call(e, 2592001); },
       "unknown", "no credential row and no call evidence \u2014 nothing to grade"},
      {"credential expiring now has not expired",
       [](auto& e) {
         // Expiry equal to `now` is the last instant at which the credential is valid; a case
         // below takes the next second.
         e.credential = credential("bearer_token");
         e.credential->expires_at = kNow;
       },
       "idle", "credential valid; no call recorded in 30 days"},
      {"unparsable ok call text is shown but never recent",
       [](auto& e) {
         // Only the text is set, as happens when a stored time cannot be parsed. The connector is
         // idle, yet the reason differs from the one for no call at all.
         e.credential = credential("api_key");
         e.last_ok_call_at = "yesterday";
       },
       "idle", "credential valid; no call in 30 days (last ok yesterday)"},
      {"credential with a recent call",
       [](auto& e) {
         // The text is the instant 60 seconds before kNow, so here the printed time and the
         // measured age agree.
         e.credential = credential("api_key");
         ok_call(e, 60, "2023-11-14 22:12:20");
       },
       "alive", "credential valid; last ok call 2023-11-14 22:12:20"},
      {"probe ok without recent call",
       [](auto& e) {
         e.credential = credential("bearer_token");
         e.probe_outcome = "ok";
       },
       "idle-verified", "no call in 30 days; the weekly probe answered ok"},
      {"probe unreachable stays idle",
       [](auto& e) {
         // Of the probe outcomes, the grading reacts to "401" and "ok" alone; "unreachable" says
         // nothing about the credential.
         e.credential = credential("bearer_token");
         e.probe_outcome = "unreachable";
       },
       "idle", "credential valid; no call recorded in 30 days"},
      {"expired a second ago: a bearer token cannot be renewed",
       [](auto& e) {
         // One second past expiry. A bearer token stops at the type rule, before refresh tokens
         // are looked at.
         e.credential = credential("bearer_token");
         e.credential->expires_at = kNow - 1;
       },
       "expired-reconnect",
       sign_in + "a bearer token cannot be renewed automatically \u2014 it has to be re-issued by "
                 "the provider"},
      {"api key keeps the article",
       [](auto& e) {
         // The article is fixed in the message and only the underscore in the type is replaced,
         // hence "a api key".
         e.credential = credential("api_key");
         e.credential->expires_at = kNow - 1;
       },
       "expired-reconnect",
       sign_in + "a api key cannot be renewed automatically \u2014 it has to be re-issued by the "
                 "provider"},
      {"probe 401 with a future expiry names that date",
       [](auto& e) {
         // Ten days after 14 November is the 24th, and that future date is printed as the expiry.
         // The call a minute ago does not rescue the connector, because the refused probe is
         // checked first.
         e.credential = credential("oauth_access_token");
         e.credential->expires_at = kNow + 10 * 86400;
         e.probe_outcome = "401";
         ok_call(e, 60);
       },
       "expired-reconnect",
       "needs you to sign in again (expired 24 Nov); refresh impossible: no refresh token stored"},
      {"probe 401 without expiry says probe",
       [](auto& e) {
         // With neither a date nor a refresh token, the probe alone sends the credential to the
         // expired grading.
         e.credential = credential("bearer_token");
         e.probe_outcome = "401";
       },
       "expired-reconnect",
       "needs you to sign in again (expired probe); refresh impossible: a bearer token cannot be "
       "renewed automatically \u2014 it has to be re-issued by the provider"},
      {"needs_reauth without reason or error",
       [](auto& e) {
         // The refresh token and client id would make this credential renewable, but the mark is
         // tested earlier. The empty reason counts as missing, so the fixed text is used.
         e.credential = credential("oauth_access_token");
         e.credential->expires_at = kNow - 1;
         e.credential->needs_reauth = true;
         e.credential->needs_reauth_reason = "";
         e.credential->has_refresh_token = true;
         e.client_id_present = true;
       },
       "expired-reconnect", sign_in + "credential marked needs re-authorisation"},
      {"needs_reauth reason wins over everything",
       [](auto& e) {
         // A hard error and nine failures are present as well; either would give another cause if
         // the mark were not tested first.
         e.credential = credential("bearer_token");
         e.credential->expires_at = kNow - 1;
         e.credential->needs_reauth = true;
         e.credential->needs_reauth_reason = "value cannot be decrypted";
         e.credential->refresh_last_error = "invalid_grant";
         e.credential->refresh_failures = 9;
       },
       "expired-reconnect", sign_in + "value cannot be decrypted"},
      {"needs_reauth without reason falls back to the error's cause",
       [](auto& e) {
         // Two steps are needed to reach the cause: "[x]" is dropped first, then the reconnect
         // tail it was hiding.
         e.credential = credential("oauth_access_token");
         e.credential->expires_at = kNow - 1;
         e.credential->needs_reauth = true;
         e.credential->refresh_last_error = "Refresh skipped \u2014 reconnect required [x]";
       },
       "expired-reconnect", sign_in + "Refresh skipped"},
      {"a hard error anywhere beats the count and the type",
       [](auto& e) {
         // Seven failures and the bearer type would each match a later branch. The mark stands in
         // the middle of the text, so this also covers the substring search.
         e.credential = credential("bearer_token");
         e.credential->expires_at = kNow - 1;
         e.credential->refresh_failures = 7;
         e.credential->refresh_last_error = "provider said invalid_grant \u2014 reconnect required";
       },
       "expired-reconnect", sign_in + "provider said invalid_grant"},
      {"five failures give up before the type rule",
       [](auto& e) {
         // Five is the smallest count that gives up; the next case holds everything else equal
         // with four.
         e.credential = credential("bearer_token");
         e.credential->expires_at = kNow - 1;
         e.credential->refresh_failures = 5;
         e.credential->refresh_last_error = "timeout";
       },
       "expired-reconnect", sign_in + "gave up after 5 refresh failures (timeout)"},
      {"four failures still read the type",
       [](auto& e) {
         e.credential = credential("bearer_token");
         e.credential->expires_at = kNow - 1;
         e.credential->refresh_failures = 4;
         e.credential->refresh_last_error = "timeout";
       },
       "expired-reconnect",
       sign_in + "a bearer token cannot be renewed automatically \u2014 it has to be re-issued by "
                 "the provider"},
      {"refresh token and client id: the sweep owns it, even when healthy",
       [](auto& e) {
         // "healthy" is set to show that a renewable credential returns before the contradiction
         // check.
         e.credential = credential("oauth_access_token");
         e.credential->expires_at = kNow - 1;
         e.credential->has_refresh_token = true;
         e.client_id_present = true;
         e.health_status = "healthy";
       },
       "expired-refreshing",
       "access token expired 14 Nov; a usable refresh token exists \u2014 the sweep owns it"},
      {"refresh token and client id after a probe 401",
       [](auto& e) {
         // No expiry is stored, so the reason names the probe instead of a date.
         e.credential = credential("oauth_access_token");
         e.credential->has_refresh_token = true;
         e.client_id_present = true;
         e.probe_outcome = "401";
       },
       "expired-refreshing",
       "probe answered 401; a usable refresh token exists \u2014 the sweep owns it"},
      {"refresh token without client id",
       [](auto& e) {
         // The capital letter keeps this from being a contradiction; the case after it differs
         // only in that letter.
         e.credential = credential("oauth_access_token");
         e.credential->expires_at = kNow - 1;
         e.credential->has_refresh_token = true;
         e.health_status = "Healthy";
       },
       "expired-reconnect", sign_in + "OAuth client_id missing"},
      {"healthy health_status contradicts a reconnect",
       [](auto& e) {
         e.credential = credential("oauth_access_token");
         e.credential->expires_at = kNow - 1;
         e.credential->has_refresh_token = true;
         e.health_status = "healthy";
       },
       "contradicted", "health_status says healthy, but " + sign_in + "OAuth client_id missing"},
  };
  // Each row gets fresh evidence, so nothing set by one case reaches the next. The row's name is
  // printed on failure to tell which one broke.
  for (const VerdictCase& c : cases) {
    ConnectionEvidence e = evidence();
    c.setup(e);
    const HealthVerdict v = derive_state(e);
    EXPECT_EQ(state_text(v.state), c.state) << c.name;
    EXPECT_EQ(v.reason, c.reason) << c.name;
  }
}

TEST(HealthStateText, EveryStateHasItsStoredText) {
  const std::vector<std::string> texts = {"alive",        "idle",    "idle-verified",
                                          "expired-refreshing", "expired-reconnect",
                                          "unconfigured", "unknown", "contradicted"};
  std::vector<std::string> got;
  // Walks kAllStates in order, so the test fails if a text changes or if the states are
  // rearranged, which would shift the index that reports use.
  for (HealthState s : kAllStates) got.emplace_back(state_text(s));
  EXPECT_EQ(got, texts);
}

TEST_F(LocalZone, ShortDateIsDayAndMonthInTheLocalZone) {
  // 2024-03-05 00:00:00 UTC.
  EXPECT_EQ(short_date(1709596800), "05 Mar");
  EXPECT_EQ(short_date(0), "01 Jan");
  // The largest 64-bit second lies in a year too big for std::tm, so the digits come back instead
  // of a date.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(short_date(huge), "9223372036854775807");
  // Midnight UTC is 19:00 on the previous day in New York in early March, so the same instant
  // moves from the 5th to the 4th.
  use_zone("America/New_York");
  EXPECT_EQ(short_date(1709596800), "04 Mar");
}

// The rows pair texts that look alike: a tag needs a blank before it and must end the text, only
// the last tag goes, and a repeated tail is removed each time.
TEST(RefreshErrorCause, DropsTheClassTagAndTheReconnectTail) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Refresh skipped \u2014 reconnect required [no_refresh_token]", "Refresh skipped"},
      {"a [b]c", "a [b]c"},
      {"a [b] [c]", "a [b]"},
      {"[tag]", "[tag]"},
      {"x \u2014 reconnect required \u2014 reconnect required", "x"},
      {"  spaced out  ", "spaced out"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(refresh_error_cause(in), out) << in;
}

TEST(RefreshOutcome, NamesTheSkipClassOrTheFailureCount) {
  struct Case {
    std::optional<std::string> error;
    std::int64_t failures;
    std::optional<std::string> outcome;
  };
  // A bracket outranks the failure count, even when it is not at the end: "a [b] c" with 3
  // failures is a skip with no class. Without a stored error the count alone yields nothing.
  const std::vector<Case> cases = {
      {"x [retry_ceiling]", 0, "skipped:retry_ceiling"},
      {"timeout", 3, "failed:3"},
      {"timeout", 0, "skipped:error"},
      {"timeout", -2, "skipped:error"},
      {"a [b] c", 3, "skipped:error"},
      {"a [b] [c]", 3, "skipped:c"},
      {"[]", 0, "skipped:"},
      {std::nullopt, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    CredentialEvidence cred = credential("oauth_access_token");
    cred.refresh_last_error = c.error;
    cred.refresh_failures = c.failures;
    EXPECT_EQ(refresh_outcome(cred), c.outcome) << c.error.value_or("(none)") << " " << c.failures;
  }
  EXPECT_EQ(refresh_outcome(std::nullopt), std::nullopt);
}

TEST(StoredTexts, ExpiryAndInstantReadings) {
  // A missing text, an empty one and one that is not wholly a number all read as no expiry, as do
  // zero and negative values.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> expiries = {
      {"1700000000", 1700000000}, {" \t1700000000 ", 1700000000}, {"+42", 42},
      {"0", std::nullopt},        {"-5", std::nullopt},          {"abc", std::nullopt},
      {"", std::nullopt},         {"12x", std::nullopt},         {"1e3", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [text, value] : expiries) {
    // The view points into the table's own string, which outlives the call.
    std::optional<std::string_view> view;
    if (text) view = *text;
    EXPECT_EQ(parse_expiry(view), value) << text.value_or("(NULL)");
  }
  EXPECT_EQ(parse_utc_instant("2023-11-14 22:13:20"), kNow);
  // The separator must be a blank, so the ISO form with "T" is refused; the next line shows that a
  // day missing from the calendar is refused too, not rolled into March.
  EXPECT_EQ(parse_utc_instant("2023-11-14T22:13:20"), std::nullopt);
  EXPECT_EQ(parse_utc_instant("2023-02-30 00:00:00"), std::nullopt);
  // The reverse of the first reading above, so text and seconds convert both ways without loss.
  EXPECT_EQ(utc_text(kNow), "2023-11-14 22:13:20");
  EXPECT_EQ(utc_text(std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

}  // namespace
}  // namespace orv::connection_health

// The background renewal against a real core file and the provider
// stand-in: renewals, failures and their lines, the retry ceiling, the skip
// records and the digest, the environment settings, a silent provider, and
// two processes renewing one server under the renewal lock.
#include "oauth_handler/refresh.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "db/credentials.h"
#include "db/database.h"
#include "db/oauth_records.h"
#include "db/servers.h"
#include "oauth_handler/renew_lock.h"
#include "oauth_handler/request.h"
#include "support/fork_children.h"
#include "support/oauth_provider_standin.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "time_util/time_util.h"

namespace orv::oauth_handler {
namespace {

using namespace std::chrono_literals;
using Grant = testing::OAuthProviderStandin::Grant;
using Standin = testing::OAuthProviderStandin;

std::int64_t unix_now() { return static_cast<std::int64_t>(time_util::unix_now()); }

// Standard error of `run`, with DEBUG unset unless the caller set it.
template <class F>
std::string stderr_of(F&& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

// A core file whose remote servers renew at the stand-in.
class OauthSweep : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    env_.set("DEBUG", nullptr);
    env_.set("ORV_OAUTH_GIVE_UP_AFTER", nullptr);
    env_.set("ORV_OAUTH_DEAD_AFTER_SECS", nullptr);
  }

  // A remote server with its OAuth settings at the stand-in, an access
  // token expiring at `expires_at` and (unless empty) a refresh token.
  std::int64_t remote(const std::string& name, std::int64_t expires_at, const std::string& refresh = "rt-0",
                      std::optional<std::string> secret = "secret-1") {
    auto id = db_->upsert_server(name, db::MCPConnectionType::HTTP{"https://" + name + ".test/mcp", {}, {}},
                                 std::nullopt);
    EXPECT_TRUE(id) << id.error().chain();
    save(*id, "oauth_access_token", "at-0", std::to_string(expires_at));
    if (!refresh.empty()) save(*id, "oauth_refresh_token", refresh);
    db::OAuthConfig config;
    config.server_id = *id;
    config.authorization_endpoint = standin_.authorization_endpoint();
    config.token_endpoint = standin_.token_endpoint();
    config.client_id = "client-1";
    config.client_secret = std::move(secret);
    config.redirect_uri = "http://localhost:8080/callback";
    EXPECT_TRUE(db_->save_oauth_config(config));
    return *id;
  }
  void save(std::int64_t id, const std::string& type, const std::string& value,
            std::optional<std::string> expires_at = std::nullopt) {
    db::NewServerCredential c;
    c.server_id = id;
    c.credential_type = type;
    c.source = "oauth";
    c.credential_value = value;
    c.expires_at = std::move(expires_at);
    ASSERT_TRUE(db_->save_server_credential(c));
  }
  void set_failures(std::int64_t id, int failures, const std::string& last_error) {
    testing::exec(*db_, "UPDATE server_credentials SET refresh_failures = " + std::to_string(failures) +
                            ", refresh_last_error = '" + last_error +
                            "' WHERE credential_type = 'oauth_access_token' AND server_id = " + std::to_string(id));
  }
  // A column of the server's credential row of `type` ("<0 rows>" when none).
  std::string column(std::int64_t id, const std::string& name, const std::string& type = "oauth_access_token") {
    return testing::one(*db_, "SELECT " + name + " FROM server_credentials WHERE credential_type = '" + type +
                                  "' AND server_id = " + std::to_string(id));
  }
  std::optional<std::string> value(std::int64_t id, const std::string& type) {
    auto credentials = db_->load_server_credentials(id);
    EXPECT_TRUE(credentials);
    for (const auto& c : *credentials)
      if (c.credential_type == type) return c.credential_value;
    return std::nullopt;
  }

  Standin standin_;
  testing::EnvGuard env_;
};

TEST_F(OauthSweep, AnExpiringTokenIsRenewedWithBasicAuthenticationAndItsFailuresReset) {
  const std::int64_t now = unix_now();
  const std::int64_t id = remote("weather", now + 100);
  set_failures(id, 3, "earlier trouble");
  // Expiring later than the window: left alone.
  remote("calendar", now + 601);
  standin_.require_basic_on_refresh(std::pair{"client-1", "secret-1"});

  SweepReport report;
  const std::string lines = stderr_of([&] { report = refresh_expiring_tokens(*db_, now); });
  EXPECT_EQ(lines, "");
  EXPECT_EQ(report.refreshed, 1);
  EXPECT_EQ(report.failed, 0);
  EXPECT_TRUE(report.skipped.empty());
  ASSERT_EQ(report.lifetimes.size(), 1u);
  EXPECT_EQ(report.lifetimes[0].server_id, id);
  EXPECT_NEAR(static_cast<double>(report.lifetimes[0].seconds), 3600.0, 5.0);

  const auto requests = standin_.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].form_keys(), (std::vector<std::string>{"grant_type", "refresh_token"}));
  EXPECT_EQ(requests[0].form().at("refresh_token"), "rt-0");
  EXPECT_EQ(value(id, "oauth_access_token"), standin_.last_access_token());
  EXPECT_EQ(value(id, "oauth_refresh_token"), standin_.last_refresh_token());
  EXPECT_EQ(column(id, "refresh_failures"), "0");
  EXPECT_EQ(column(id, "refresh_last_error"), "NULL");

  // The renewal ran under the server's lock file, private to its owner.
  struct stat st{};
  const auto lock = dir_.path() / ".orv" / "oauth" / (std::to_string(id) + ".lock");
  ASSERT_EQ(::stat(lock.c_str(), &st), 0) << lock;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OauthSweep, ALongExpiredTokenOfAPublicClientIsRenewedAndKeepsItsRefreshToken) {
  const std::int64_t now = unix_now();
  const std::int64_t id = remote("weather", 5, "rt-kept", std::nullopt);
  standin_.set_refresh_rotation(false);
  const SweepReport report = refresh_expiring_tokens(*db_, now);
  EXPECT_EQ(report.refreshed, 1);
  const auto requests = standin_.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].form().at("client_id"), "client-1");
  EXPECT_EQ(value(id, "oauth_refresh_token"), "rt-kept");
}

TEST_F(OauthSweep, AFailedRenewalIsCountedAndOnlyARejectionClearsTheTokens) {
  struct Case {
    std::string name;
    Standin::Answer answer;
    std::string line;  // the start of the one line printed
    bool cleared;
  } cases[] = {
      {"server error", Standin::text_answer(500, "upstream down"),
       "⚠️  [oauth-sweep] weather refresh failed (attempt 1): Failed to refresh access token: ", false},
      {"invalid_grant",
       Standin::oauth_error(400, "invalid_grant", "refresh token revoked"),
       "🚨 [oauth-sweep] weather — giving up on automatic renewal and clearing its tokens so the UI shows "
       "Reconnect. Reason: the provider rejected the grant/client. Provider said: Failed to refresh access token: "
       "provider rejected the refresh: invalid_grant: refresh token revoked\n",
       true},
      {"a rejection code in capitals", Standin::oauth_error(401, "INVALID_CLIENT"),
       "🚨 [oauth-sweep] weather — giving up", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::exec(*db_, "DELETE FROM mcp_servers");
    const std::int64_t now = unix_now();
    const std::int64_t id = remote("weather", now + 10);
    standin_.queue_token_answer(Grant::RefreshToken, c.answer);
    SweepReport report;
    const std::string lines = stderr_of([&] { report = refresh_expiring_tokens(*db_, now); });
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(report.refreshed, 0);
    EXPECT_TRUE(lines.starts_with(c.line)) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    if (c.cleared) {
      EXPECT_EQ(testing::one(*db_, "SELECT COUNT(*) FROM server_credentials WHERE server_id = " +
                                       std::to_string(id)),
                "0");
    } else {
      EXPECT_EQ(value(id, "oauth_access_token"), "at-0");
      EXPECT_EQ(value(id, "oauth_refresh_token"), "rt-0");
      EXPECT_EQ(column(id, "refresh_failures"), "1");
      EXPECT_TRUE(column(id, "refresh_last_error").starts_with("Failed to refresh access token: ")) << lines;
    }
  }
}

TEST_F(OauthSweep, APlainHttpTokenEndpointOffThisMachineIsAFailureAndNothingIsSent) {
  const std::int64_t now = unix_now();
  const std::int64_t id = remote("weather", now + 10);
  testing::exec(*db_, "UPDATE oauth_configs SET token_endpoint = 'http://id.example/token'");
  SweepReport report;
  const std::string lines = stderr_of([&] { report = refresh_expiring_tokens(*db_, now); });
  EXPECT_EQ(report.failed, 1);
  EXPECT_NE(lines.find("refusing to send OAuth credentials over plain http"), std::string::npos) << lines;
  EXPECT_EQ(column(id, "refresh_failures"), "1");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(OauthSweep, TheRetryCeilingStopsOnlyAStoredRejectionCodeAfterFiveFailures) {
  struct Case {
    int failures;
    std::string last_error;
    bool requested;
  } cases[] = {
      {4, "provider rejected the refresh: invalid_grant", true},
      {5, "provider rejected the refresh: invalid_grant", false},
      {5, "provider rejected the refresh: unauthorized_client", false},
      // The ceiling reads the stored text as it is.
      {5, "provider rejected the refresh: INVALID_GRANT", true},
      {7, "Token endpoint returned error 500", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_error + " x" + std::to_string(c.failures));
    testing::exec(*db_, "DELETE FROM mcp_servers");
    standin_.clear_requests();
    const std::int64_t now = unix_now();
    const std::int64_t id = remote("weather", now + 10);
    set_failures(id, c.failures, c.last_error);
    SweepReport report;
    const std::string lines = stderr_of([&] { report = refresh_expiring_tokens(*db_, now); });
    EXPECT_EQ(standin_.token_requests().size(), c.requested ? 1u : 0u);
    if (c.requested) continue;
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].reason.code(), "retry_ceiling");
    const std::string stored = "the provider refused this refresh " + std::to_string(c.failures) +
                               " times in a row; not retrying automatically — reconnect required [retry_ceiling]";
    EXPECT_EQ(column(id, "refresh_last_error"), stored);
    EXPECT_EQ(column(id, "refresh_failures"), std::to_string(c.failures));
    EXPECT_EQ(lines, "🔑 [oauth-sweep] weather: the provider refused this refresh " + std::to_string(c.failures) +
                         " times in a row; not retrying automatically — reconnect required. Automatic renewal was "
                         "not attempted this sweep [retry_ceiling].\n");
  }
}

TEST(OauthSettings, GiveUpAfterAndDeadAfterReadTheirVariables) {
  testing::EnvGuard env;
  struct Case {
    const char* value;
    std::int64_t give_up;
    std::uint64_t dead_after;
  } cases[] = {
      {nullptr, 5, 604800}, {"0", 5, 604800},     {"-3", 5, 604800}, {"-1", 5, 604800},
      {"abc", 5, 604800},   {" 7", 5, 604800},    {"+7", 7, 7},      {"1e3", 5, 604800},
      {"+60", 60, 60},      {"12", 12, 12},       {"", 5, 604800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    env.set("ORV_OAUTH_GIVE_UP_AFTER", c.value);
    env.set("ORV_OAUTH_DEAD_AFTER_SECS", c.value);
    EXPECT_EQ(give_up_after(), c.give_up);
    EXPECT_EQ(dead_after_secs(), c.dead_after);
  }
}

TEST_F(OauthSweep, RepeatedFailuresOnALongDeadTokenKeepTheTokensWithTheirOwnLine) {
  const std::int64_t now = 2'000'000'000;
  struct Case {
    std::int64_t days_ago;
    std::string line;
  } cases[] = {
      {8, "🔁 [oauth-sweep] weather has failed 6 times on a token that expired 8 days ago, and the provider has NOT "
          "rejected the grant — this looks like OUR request, not a dead credential, so the tokens are being KEPT. "
          "Provider said: Failed to refresh access token: connection refused\n"},
      {6, "⚠️  [oauth-sweep] weather refresh failed (attempt 6): Failed to refresh access token: connection "
          "refused\n"},
  };
  for (const Case& c : cases) {
    testing::exec(*db_, "DELETE FROM mcp_servers");
    const std::int64_t expiry = now - c.days_ago * 86400 - 100;
    const std::int64_t id = remote("weather", expiry);
    set_failures(id, 5, "earlier");
    const Error error = Error("connection refused").context("Failed to refresh access token");
    const std::string lines = stderr_of([&] { handle_refresh_failure(*db_, now, id, "weather", expiry, error); });
    EXPECT_EQ(lines, c.line);
    EXPECT_EQ(value(id, "oauth_refresh_token"), "rt-0");
    EXPECT_EQ(column(id, "refresh_failures"), "6");
  }
  // A lower ceiling and a shorter age bring the kept line earlier.
  env_.set("ORV_OAUTH_GIVE_UP_AFTER", "+2");
  env_.set("ORV_OAUTH_DEAD_AFTER_SECS", "+60");
  testing::exec(*db_, "DELETE FROM mcp_servers");
  const std::int64_t id = remote("weather", now - 61);
  set_failures(id, 1, "earlier");
  const std::string lines =
      stderr_of([&] { handle_refresh_failure(*db_, now, id, "weather", now - 61, Error("boom")); });
  EXPECT_TRUE(lines.starts_with("🔁 [oauth-sweep] weather has failed 2 times on a token that expired 0 days ago"))
      << lines;
}

TEST_F(OauthSweep, WhatARenewalNeedsIsCheckedFirstAndEachMissingPieceIsAStoredSkip) {
  const std::int64_t now = unix_now();
  const std::int64_t no_refresh = remote("alpha", now + 10, "");
  const std::int64_t unreadable = remote("beta", now + 10);
  testing::exec(*db_, "UPDATE server_credentials SET credential_value = 'enc:v2:AAAA' WHERE credential_type = "
                      "'oauth_refresh_token' AND server_id = " + std::to_string(unreadable));
  const std::int64_t no_config = remote("gamma", now + 10);
  testing::exec(*db_, "DELETE FROM oauth_configs WHERE server_id = " + std::to_string(no_config));
  const std::int64_t no_client = remote("delta", now + 10);
  testing::exec(*db_, "UPDATE oauth_configs SET client_id = '  ' WHERE server_id = " + std::to_string(no_client));

  SweepReport report;
  const std::string lines = stderr_of([&] { report = refresh_expiring_tokens(*db_, now); });
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(report.refreshed + report.failed, 0);
  ASSERT_EQ(report.skipped.size(), 4u);
  struct Expected {
    std::int64_t id;
    std::string name, code, stored;
  } expected[] = {
      {no_refresh, "alpha", "no_refresh_token",
       "no refresh token is stored for this integration, so it cannot be renewed automatically — reconnect it "
       "when the access token expires [no_refresh_token]"},
      {unreadable, "beta", "unreadable_refresh_token",
       "unreadable refresh token (encrypted with a key this install no longer has) — reconnect required "
       "[unreadable_refresh_token]"},
      {no_config, "gamma", "no_oauth_config",
       "no OAuth configuration is stored for this integration (no token endpoint or client), so it cannot be "
       "renewed automatically — reconnect required [no_oauth_config]"},
      {no_client, "delta", "missing_client_id",
       "OAuth client_id missing (a legacy row from before client credentials were persisted) — reconnect "
       "required [missing_client_id]"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const auto it = std::ranges::find(report.skipped, e.id, &SkippedRefresh::server_id);
    ASSERT_NE(it, report.skipped.end());
    EXPECT_EQ(it->server_name, e.name);
    EXPECT_EQ(it->reason.code(), e.code);
    EXPECT_EQ(column(e.id, "refresh_last_error"), e.stored);
    EXPECT_EQ(column(e.id, "refresh_failures"), "0");
  }
  EXPECT_NE(lines.find("🔑 [oauth-sweep] alpha: no refresh token is stored for this integration, so it cannot be "
                       "renewed automatically — reconnect it when the access token expires. Automatic renewal was "
                       "not attempted this sweep [no_refresh_token].\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("🔑 [oauth-sweep] beta: its stored refresh token cannot be read — it was encrypted with a "
                       "key this install no longer has (ORV_TOKEN rotated) or the row is corrupt. Automatic renewal "
                       "is IMPOSSIBLE for it; reconnect the integration in Settings. Not retried again this "
                       "sweep.\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("🔑 [oauth-sweep] delta: OAuth client_id missing"), std::string::npos) << lines;

  // The skips stay in the list: the next pass prints them again.
  const std::string again = stderr_of([&] { report = refresh_expiring_tokens(*db_, now); });
  EXPECT_EQ(report.skipped.size(), 4u);
  EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 4) << again;
}

SkippedRefresh skip(std::int64_t id, std::string name, RefreshSkip::Variant reason) {
  return SkippedRefresh{RefreshSkip{std::move(reason)}, std::move(name), id};
}

TEST(OauthDigest, GroupsTheSkipsByCodeInTheOrderTheyFirstAppear) {
  const std::vector<SkippedRefresh> list = {
      skip(1, "a", RefreshSkip::NoRefreshToken{}), skip(2, "b", RefreshSkip::MissingClientId{}),
      skip(3, "c", RefreshSkip::NoRefreshToken{}), skip(1, "a", RefreshSkip::NoRefreshToken{})};
  EXPECT_EQ(skip_digest(list),
            "4 integrations could not be renewed automatically:\n"
            "  a, c, a — no refresh token stored (reconnect when it expires)\n"
            "  b — client_id missing (reconnect required)");
  EXPECT_EQ(skip_digest({skip(9, "solo", RefreshSkip::CredentialReadFailed{"disk I/O error"})}),
            "1 integration could not be renewed automatically:\n"
            "  solo — stored credentials unreadable — this install's database, not the provider");

  // The fingerprint follows the set of (server, code) pairs only.
  EXPECT_EQ(skip_fingerprint({}), std::nullopt);
  const std::vector<SkippedRefresh> reordered = {list[2], list[1], list[0]};
  EXPECT_EQ(skip_fingerprint(list), skip_fingerprint(reordered));
  EXPECT_NE(skip_fingerprint(list), skip_fingerprint({list[0], list[1]}));
  EXPECT_NE(skip_fingerprint({skip(1, "a", RefreshSkip::NoRefreshToken{})}),
            skip_fingerprint({skip(1, "a", RefreshSkip::NoOAuthConfig{})}));
}

TEST(OauthDigest, AnUnchangedDigestIsPrintedOnceAnHour) {
  testing::EnvGuard env;
  env.set("DEBUG", nullptr);
  const std::string digest_line =
      "[qo daemon] oauth-sweep: 1 integration could not be renewed automatically:\n"
      "  a — no refresh token stored (reconnect when it expires)\n";
  SweepReport skipped;
  skipped.skipped = {skip(1, "a", RefreshSkip::NoRefreshToken{})};
  SweepReport changed = skipped;
  changed.skipped.push_back(skip(2, "b", RefreshSkip::NoRefreshToken{}));
  const SweepReport quiet;
  SweepReport busy = skipped;
  busy.refreshed = 2;
  busy.failed = 1;

  DigestState state;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000h;
  auto pass = [&](const SweepReport& r, std::chrono::seconds after) {
    return stderr_of([&] { report_pass(state, r, t0 + after); });
  };
  EXPECT_EQ(pass(skipped, 0s), digest_line);
  EXPECT_EQ(pass(skipped, 300s), "");
  EXPECT_EQ(pass(skipped, 3599s), "");
  EXPECT_EQ(pass(skipped, 3600s), digest_line);
  EXPECT_EQ(pass(skipped, 3900s), "");
  // A server joining the set prints at once.
  EXPECT_TRUE(pass(changed, 4000s).starts_with("[qo daemon] oauth-sweep: 2 integrations"));
  // A pass without skips forgets the digest.
  EXPECT_EQ(pass(quiet, 4100s), "");
  EXPECT_EQ(pass(skipped, 4200s), digest_line);
  EXPECT_EQ(pass(busy, 4300s), "[qo daemon] oauth-sweep: refreshed=2 skipped=1 failed=1\n");

  env.set("DEBUG", "");
  EXPECT_EQ(pass(quiet, 4400s), "[qo daemon] oauth-sweep: nothing expiring\n");
  EXPECT_EQ(pass(skipped, 4500s), digest_line);
}

TEST_F(OauthSweep, ASilentProviderCostsOneRequestLimit) {
  const RequestLimits before = request_limits();
  set_request_limits({.discovery = before.discovery, .token = 400ms});
  struct Restore {
    RequestLimits limits;
    ~Restore() { set_request_limits(limits); }
  } restore{before};
  const std::int64_t now = unix_now();
  const std::int64_t id = remote("weather", now + 10);
  standin_.set_token_answer(Grant::RefreshToken, Standin::silence());

  SweepReport report;
  const auto start = std::chrono::steady_clock::now();
  const std::string lines = stderr_of([&] { report = refresh_expiring_tokens(*db_, now); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(report.failed, 1);
  EXPECT_TRUE(lines.starts_with("⚠️  [oauth-sweep] weather refresh failed (attempt 1): ")) << lines;
  EXPECT_EQ(value(id, "oauth_access_token"), "at-0");
}

TEST_F(OauthSweep, ATokenRenewedElsewhereWhileTheLockWasHeldIsNotSentAgain) {
  const std::int64_t now = unix_now();
  const std::int64_t id = remote("weather", now + 10);
  const db::ExpiringToken listed{id, "weather", now + 10, 0, std::nullopt};
  // Another renewer holds the lock and stores a fresh token meanwhile.
  auto held = lock_renewal(*db_, id);
  ASSERT_TRUE(held) << held.error().chain();
  auto outcome = std::async(std::launch::async, [&] { return refresh_one(*db_, now, 600, listed); });
  ASSERT_EQ(outcome.wait_for(200ms), std::future_status::timeout);
  save(id, "oauth_access_token", "at-other", std::to_string(now + 3600));
  save(id, "oauth_refresh_token", "rt-other");
  held->lock.release();
  EXPECT_EQ(outcome.get().kind, RefreshOutcome::Kind::Current);
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(value(id, "oauth_access_token"), "at-other");
}

TEST_F(OauthSweep, ARejectedRefreshTokenThatWasReplacedMeanwhileDeletesNothing) {
  const std::int64_t now = unix_now();
  const std::int64_t id = remote("weather", now + 10);
  Standin::Answer rejected = Standin::oauth_error(400, "invalid_grant");
  rejected.delay = 500ms;
  standin_.queue_token_answer(Grant::RefreshToken, rejected);
  SweepReport report;
  std::string lines;
  std::thread sweep([&] { lines = stderr_of([&] { report = refresh_expiring_tokens(*db_, now); }); });
  ASSERT_TRUE(standin_.wait_for_requests(1));
  // A new authorisation lands while the grant is on its way.
  save(id, "oauth_refresh_token", "rt-new");
  sweep.join();
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(lines, "");
  EXPECT_EQ(value(id, "oauth_refresh_token"), "rt-new");
  EXPECT_EQ(value(id, "oauth_access_token"), "at-0");
  EXPECT_EQ(column(id, "refresh_failures"), "0");
}

TEST_F(OauthSweep, TwoProcessesRenewingOneServerSendOneRequest) {
  const std::int64_t now = unix_now();
  const std::int64_t id = remote("weather", now + 10);
  // The first grant is slow, so that both processes have listed the token
  // before either stores the new one.
  Standin::Answer slow = Standin::json_answer(
      200, {{"access_token", "at-1"}, {"token_type", "Bearer"}, {"expires_in", 3600}, {"refresh_token", "rt-1"}});
  slow.delay = 700ms;
  standin_.queue_token_answer(Grant::RefreshToken, slow);
  const std::string path = (dir_.path() / "orv-core.db").string();
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    children.push_back(testing::fork_child([&] {
      auto own = db::Database::open_existing(path);
      if (!own) ::_exit(2);
      const SweepReport report = refresh_expiring_tokens(**own, now);
      ::_exit(report.failed == 0 && report.skipped.empty() ? 0 : 3);
    }));
  }
  ASSERT_NO_FATAL_FAILURE(testing::wait_all(children));
  EXPECT_EQ(standin_.token_requests().size(), 1u);
  EXPECT_EQ(value(id, "oauth_access_token"), "at-1");
  EXPECT_EQ(value(id, "oauth_refresh_token"), "rt-1");
}

}  // namespace
}  // namespace orv::oauth_handler

// The OAuth refresh task on a fake clock: idle without a database, passes
// 300 s apart with one, and a pass that renews a token at the provider
// stand-in, notes its lifetime in the connection-health ledger and probes
// the server the recompute found idle.
#include "daemon/oauth_refresh_task.h"

#include <gtest/gtest.h>

#include "db/credentials.h"
#include "db/database.h"
#include "db/oauth_records.h"
#include "db/servers.h"
#include "oauth_handler/refresh.h"
#include "support/fake_task_clock.h"
#include "support/oauth_provider_standin.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "time_util/time_util.h"

namespace orv::daemon {
namespace {

using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(OauthRefreshTask, WithoutADatabaseOnlyTheDisabledLineAndNoPass) {
  testing::ScopedEnv debug("DEBUG", "1");
  testing::FakeTaskClock fake;
  fake.sleeps_left = 5;
  ::testing::internal::CaptureStderr();
  oauth_refresh_task(nullptr, fake.clock(), 1ms);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] OAuth refresh task disabled (orv-core.db not open)\n");
}

class OauthRefreshPass : public testing::ServersDbTest {
 protected:
  testing::OAuthProviderStandin standin_;
};

TEST_F(OauthRefreshPass, PassesComeAPeriodApartTheFirstAfterOnePeriod) {
  testing::ScopedEnv debug("DEBUG", "1");
  testing::FakeTaskClock fake;
  // The clock ends the task at its fourth sleep: the immediate tick and
  // the ticks at 300 s and 600 s.
  fake.sleeps_left = 3;
  ::testing::internal::CaptureStderr();
  oauth_refresh_task(db_, fake.clock());
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(lines, "[qo daemon] oauth-sweep: nothing expiring\n"), 2u) << lines;
  EXPECT_EQ(fake.at(), 600);
}

TEST_F(OauthRefreshPass, ARenewalIsCountedItsLifetimeNotedAndTheIdleServerProbed) {
  testing::ScopedEnv debug("DEBUG", nullptr);
  const auto now = static_cast<std::int64_t>(time_util::unix_now());
  // The stand-in answers 404 at /mcp, so the probe that follows the
  // recompute finds the idle server unreachable.
  auto id = db_->upsert_server("weather", db::MCPConnectionType::HTTP{standin_.base() + "/mcp", {}, {}},
                               std::nullopt);
  ASSERT_TRUE(id);
  for (const auto& [type, value] : {std::pair{"oauth_access_token", "at-0"}, {"oauth_refresh_token", "rt-0"}}) {
    db::NewServerCredential c;
    c.server_id = *id;
    c.credential_type = type;
    c.source = "oauth";
    c.credential_value = value;
    if (std::string_view(type) == "oauth_access_token") c.expires_at = std::to_string(now + 60);
    ASSERT_TRUE(db_->save_server_credential(c));
  }
  db::OAuthConfig config;
  config.server_id = *id;
  config.authorization_endpoint = standin_.authorization_endpoint();
  config.token_endpoint = standin_.token_endpoint();
  config.client_id = "client-1";
  config.redirect_uri = "http://localhost:8080/callback";
  ASSERT_TRUE(db_->save_oauth_config(config));
  standin_.set_token_lifetime(86400);

  oauth_handler::DigestState digest;
  ::testing::internal::CaptureStderr();
  oauth_refresh_pass(*db_, now, digest, std::chrono::steady_clock::now());
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines,
            "[connections] probed weather (idle > 30d): unreachable\n"
            "[qo daemon] oauth-sweep: refreshed=1 skipped=0 failed=0\n");
  const std::string lifetime =
      testing::one(*db_, "SELECT cred_lifetime_s FROM connection_health WHERE server_id = " + std::to_string(*id));
  EXPECT_NEAR(std::stod(lifetime), 86400.0, 5.0) << lifetime;
  EXPECT_EQ(standin_.token_requests().size(), 1u);
}

}  // namespace
}  // namespace orv::daemon

// The 401 hand-over through the built orv-core: `health-check-detailed` on a
// remote server that refuses every request without the provider's token.
// At a terminal (a pseudo-terminal made by Python's pty module) the run
// registers a client, runs the authorisation with a browser stub that
// follows the provider's redirect, retries with the new token and reports
// the server healthy; on pipes it only saves the configuration, says on
// standard error how to finish, and reports the 401.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/credentials.h"
#include "db/database.h"
#include "db/servers.h"
#include "support/browser_stub.h"
#include "support/mcp_http_standin.h"
#include "support/oauth_provider_standin.h"
#include "support/port_search_lock.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "support/free_port.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Standard error without the one-time notice of a newly made install key
// (the saved client secret is sealed under it).
std::string without_key_notice(const std::string& err) {
  std::string out;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    if (!line.starts_with("[credential_crypto] Generated a new credential key")) out += line;
    at = end;
  }
  return out;
}

class OAuthHandOver : public ::testing::Test {
 protected:
  // Held first, for the whole test: its flow searches for a port from 8080.
  testing::PortSearchLock port_search_;
  void SetUp() override {
    fs::create_directories(dir_.path() / ".orv");
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    auto servers = db_->list_servers();
    ASSERT_TRUE(servers);
    for (const auto& s : *servers) ASSERT_TRUE(db_->remove_server(s.name)) << s.name;
    auto id = db_->upsert_server("remote", db::MCPConnectionType::HTTP{mcp_.url(), std::nullopt, std::nullopt},
                                 std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
    id_ = *id;

    provider_.set_scopes_supported({"read", "mcp:tools"});
    provider_.serve("/prm", OAuthProviderStandin::json_answer(
                                200, {{"resource", mcp_.url()}, {"authorization_servers", {provider_.issuer()}}}));
    browser_path_ = browser_stub_path(bin_.path(), kFetchingBrowser);
  }

  RunOptions options() const {
    RunOptions o = in_project(dir_.path());
    o.env.push_back({"PATH", browser_path_});
    return o;
  }

  std::vector<std::string> stored_types() {
    std::vector<std::string> types;
    auto rows = db_->load_server_credentials(id_);
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& r : *rows) types.push_back(r.credential_type);
    std::sort(types.begin(), types.end());
    return types;
  }

  TempDir dir_;
  TempDir bin_;
  std::string browser_path_;
  db::DatabasePtr db_;
  std::int64_t id_ = 0;
  OAuthProviderStandin provider_;
  McpHttpStandin mcp_{[this](const StandinRequest& r, httplib::Response& res) {
    auto auth = r.headers.find("Authorization");
    if (auth == r.headers.end() || auth->second != "Bearer access-1") {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Bearer resource_metadata=\"" + provider_.base() + "/prm\"");
      return;
    }
    if (r.method() == "initialize") {
      McpHttpStandin::result(r, res,
                             {{"protocolVersion", r.offered_version()},
                              {"capabilities", {{"tools", json::object()}}},
                              {"serverInfo", {{"name", "guarded"}, {"version", "1"}}}});
    } else if (!r.body.is_object() || !r.body.contains("id")) {
      res.status = 202;
    } else if (r.method() == "tools/list") {
      McpHttpStandin::result(
          r, res, {{"tools", {{{"name", "echo"}, {"description", "echo"}, {"inputSchema", {{"type", "object"}}}}}}});
    } else {
      McpHttpStandin::result(r, res, json::object());
    }
  }};
};

TEST_F(OAuthHandOver, AtATerminalTheServerIsAuthorisedAndReportedHealthy) {
  PortHolder taken(8080);
  RunOptions o = options();
  o.program = "/usr/bin/python3";
  const RunResult run = run_orv({"-c", "import pty, sys; sys.exit(pty.spawn(sys.argv[1:]) >> 8)",
                                 orv_core_binary().string(), "health-check-detailed", "--server", "remote"},
                                o);
  // The pseudo-terminal carries both streams of the child.
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "🔐 Starting OAuth flow...")) << run.out;
  EXPECT_TRUE(contains(run.out, "✅ OAuth flow completed successfully!")) << run.out;
  EXPECT_TRUE(contains(run.out, "Status: ✅ Healthy")) << run.out;
  EXPECT_TRUE(contains(run.out, "Tools: 1 available")) << run.out;
  EXPECT_FALSE(contains(run.out, "needs authorization")) << run.out;

  // One client, registered for the port the listener took (8080 was held).
  const auto registrations = provider_.registration_requests();
  const auto authorizations = provider_.authorize_requests();
  ASSERT_EQ(registrations.size(), 1u);
  ASSERT_EQ(authorizations.size(), 1u);
  const std::string redirect = authorizations[0].query()["redirect_uri"];
  EXPECT_TRUE(redirect.starts_with("http://localhost:")) << redirect;
  EXPECT_NE(redirect, "http://localhost:8080/callback");
  EXPECT_EQ(registrations[0].json()["redirect_uris"], json::array({redirect}));
  ASSERT_EQ(provider_.token_requests().size(), 1u);
  EXPECT_EQ(provider_.token_requests()[0].form()["redirect_uri"], redirect);

  auto config = db_->get_oauth_config(id_);
  ASSERT_TRUE(config && *config);
  EXPECT_EQ((*config)->client_id, "standin-client");
  EXPECT_EQ((*config)->redirect_uri, redirect);
  EXPECT_EQ((*config)->scope, "read");
  EXPECT_EQ(stored_types(), (std::vector<std::string>{"oauth_access_token", "oauth_refresh_token"}));
}

TEST_F(OAuthHandOver, OnPipesOnlyTheConfigurationIsSavedAndThe401Reported) {
  PortHolder taken(8080);
  const RunResult run = run_orv({"health-check-detailed", "--server", "remote"}, options());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(without_key_notice(run.err), "🔐 remote needs authorization — run: orv-core credentials remote auth\n");
  EXPECT_TRUE(contains(run.out, "Status: ❌ Unhealthy")) << run.out;
  EXPECT_TRUE(contains(run.out, "Authentication required for server 'remote'")) << run.out;
  EXPECT_FALSE(contains(run.out, "OAuth")) << run.out;
  EXPECT_FALSE(contains(run.out, "orv-core credentials")) << run.out;

  // Registered for the stored or default redirect URI: no port was searched
  // for (8080 is held), no listener bound, no browser opened.
  const auto registrations = provider_.registration_requests();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].json()["redirect_uris"], json::array({"http://localhost:8080/callback"}));
  EXPECT_TRUE(provider_.authorize_requests().empty());
  EXPECT_TRUE(provider_.token_requests().empty());
  auto config = db_->get_oauth_config(id_);
  ASSERT_TRUE(config && *config);
  EXPECT_EQ((*config)->client_id, "standin-client");
  EXPECT_TRUE(stored_types().empty());

  // A second refused run uses the saved client again.
  const RunResult again = run_orv({"health-check-detailed", "--server", "remote"}, options());
  EXPECT_EQ(without_key_notice(again.err), "🔐 remote needs authorization — run: orv-core credentials remote auth\n");
  EXPECT_EQ(provider_.registration_requests().size(), 1u);
}

}  // namespace
}  // namespace orv::testing

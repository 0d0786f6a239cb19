// Tokens minted by `mcp install --http` against the built `mcp-server
// --http` on loopback: each client's token authenticates under its own
// profile, and `mcp revoke` cuts off that client alone.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

// Reads the child's standard error until the start-up line names the
// bound port; 0 when it does not come within 20 s.
unsigned bound_port(int fd) {
  const std::string mark = "MCP egress on http://127.0.0.1:";
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Each poll waits at most 200 ms, so the deadline is still checked while the child is silent. A
  // timeout or an interrupted poll just goes round again.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file or a read error means the line can no longer come, so the wait ends early and
    // the failure shows what was read.
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    if (const auto at = seen.find(mark); at != std::string::npos) {
      const auto end = seen.find('/', at + mark.size());
      // The port counts only once the slash after it has arrived. A read may stop in the middle of
      // the number, and "543" from "54321/" would otherwise pass for a port.
      if (end != std::string::npos) return std::stoul(seen.substr(at + mark.size(), end - at - mark.size()));
    }
  }
  ADD_FAILURE() << "no start-up line: " << seen;
  return 0;
}

class McpClientTokens : public ::testing::Test {
 protected:
  // HOME points at a temporary directory because `mcp install` writes client settings there;
  // without it the test would edit the developer's own files. Commands and server share these
  // options, so they work on the same project.
  testing::RunOptions options() const {
    auto o = testing::in_project(project_.path());
    o.env.emplace_back("HOME", home_.path().string());
    o.env.emplace_back("DSH_HOME", std::nullopt);
    return o;
  }
  RunResult run(const std::vector<std::string>& args) const { return testing::run_orv(args, options()); }

  // A tools/list over HTTP with `token`: the status and, on 200, the number of tools.
  std::pair<int, std::size_t> list_tools(unsigned port, const std::string& token) const {
    httplib::Client client("127.0.0.1", static_cast<int>(port));
    client.set_read_timeout(10, 0);
    httplib::Headers headers{{"Authorization", "Bearer " + token},
                             {"Accept", "application/json, text/event-stream"}};
    auto res = client.Post("/mcp", headers, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
                           "application/json");
    // -1 stands for no HTTP answer at all, which keeps a dead server apart from a refusal such as
    // 401. A 200 whose body is not a tool list gives a count of 0.
    if (!res) return {-1, 0};
    if (res->status != 200) return {res->status, 0};
    auto body = util::parse_json(res->body);
    if (!body || !(*body)["result"]["tools"].is_array()) return {res->status, 0};
    return {res->status, (*body)["result"]["tools"].size()};
  }

  TempDir project_, home_;
};

// One token is read from the client's settings and the other from the project's token file, so
// both places an install writes to are covered. Revoking one while the server runs must leave the
// other working.
TEST_F(McpClientTokens, EachTokenAuthenticatesUntilItsClientIsRevoked) {
  ASSERT_EQ(run({"mcp", "install", "cursor", "--http"}).code, 0);
  ASSERT_EQ(run({"mcp", "install", "claude-code", "--http", "--profile", "full"}).code, 0);
  const auto cursor = util::parse_json(testing::read_file(home_.path() / ".cursor/mcp.json")).value();
  const std::string header = cursor["mcpServers"]["orv"]["headers"]["Authorization"];
  const std::string cursor_token = header.substr(std::string("Bearer ").size());
  std::string code_token = testing::read_file(project_.path() / ".orv/mcp-tokens/claude-code.token");
  ASSERT_FALSE(code_token.empty());
  // Drops the newline that ends the file, as it must not go into the header. The check before it
  // matters, since pop_back on an empty string is undefined.
  code_token.pop_back();

  // Port 0 lets the system pick a free port, so parallel runs do not collide; the real number is
  // read from the start-up line.
  auto child = process::spawn(testing::orv_spawn_options({"mcp-server", "--http", "--port", "0"}, options()));
  ASSERT_TRUE(child) << child.error().chain();
  const unsigned port = bound_port(child->stderr_fd());
  ASSERT_NE(port, 0u);

  EXPECT_EQ(list_tools(port, cursor_token), (std::pair<int, std::size_t>{200, 6}));  // memory profile
  // The same request returns 29 tools under the full profile and 6 for the other client, so the
  // profile follows the token and not the server.
  EXPECT_EQ(list_tools(port, code_token), (std::pair<int, std::size_t>{200, 29}));
  EXPECT_EQ(list_tools(port, std::string(64, '0')).first, 401);

  // The revocation runs in a separate process and the server is not restarted, so it has to take
  // effect on the very next request.
  ASSERT_EQ(run({"mcp", "revoke", "cursor"}).code, 0);
  EXPECT_EQ(list_tools(port, cursor_token).first, 401);
  EXPECT_EQ(list_tools(port, code_token).first, 200);

  // The server stamped the clients it saw.
  const auto clients = util::parse_json(run({"mcp", "clients", "--json"}).out).value();
  for (const auto& c : clients["clients"]) EXPECT_TRUE(c["last_seen_at"].is_string()) << c;

  ASSERT_TRUE(child->kill(SIGTERM));
  ASSERT_TRUE(child->wait());
}

}  // namespace
}  // namespace orv

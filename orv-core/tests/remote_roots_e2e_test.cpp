// The roots a person stores for a remote server reach it: `update-roots`
// through the built orv-core, then `call ... get-roots-list` against the
// reference server over Streamable HTTP (which asks on its own event stream)
// and over the legacy SSE mode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "db/servers.h"
#include "support/everything_http.h"
#include "support/free_port.h"
#include "support/server_commands.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::RunResult;

struct Transport {
  std::string mode;  // server-everything's argument
  std::string path;  // where its MCP endpoint is
};

class RemoteRoots : public testing::ServerCommandsTest, public ::testing::WithParamInterface<Transport> {
 protected:
  void add_remote(const std::string& name, const std::string& url) {
    auto id = db_->upsert_server(name, db::MCPConnectionType::HTTP{url, std::nullopt, std::nullopt}, std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
  }
};

TEST_P(RemoteRoots, CallAnswersTheStoredRootsAndNoneForAServerWithout) {
  testing::EverythingHttp everything(testing::free_loopback_port(), GetParam().mode);
  ASSERT_TRUE(everything.running());
  add_remote("ev-http", everything.url(GetParam().path));
  add_remote("ev-bare", everything.url(GetParam().path));
  fs::create_directories(dir_.path() / "src");
  fs::create_directories(dir_.path() / "docs");
  const std::string src = fs::canonical(dir_.path() / "src").string();
  const std::string docs = fs::canonical(dir_.path() / "docs").string();

  RunResult stored = run({"update-roots", "ev-http", "--add", src, "--add", docs});
  ASSERT_EQ(stored.code, 0) << stored.err;
  EXPECT_EQ(stored.out, "✅ Added 2 directories\n");

  const auto start = Clock::now();
  RunResult r = run({"call", "ev-http", "get-roots-list", "{}"});
  const auto took = Clock::now() - start;
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Current MCP Roots (2 total)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1. " + src + "\\n   URI: file://" + src), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2. " + docs + "\\n   URI: file://" + docs), std::string::npos) << r.out;
  // A client that did not answer the server's roots request on the event
  // stream would sit out its 30-second post limit; a loaded sanitized run
  // takes about 2 s.
  EXPECT_LT(took, std::chrono::seconds(8));

  RunResult bare = run({"call", "ev-bare", "get-roots-list", "{}"});
  ASSERT_EQ(bare.code, 0) << bare.out << bare.err;
  EXPECT_NE(bare.out.find("The client supports roots but no roots are currently configured."), std::string::npos)
      << bare.out;
}

INSTANTIATE_TEST_SUITE_P(Transports, RemoteRoots,
                         ::testing::Values(Transport{"streamableHttp", "/mcp"}, Transport{"sse", "/sse"}),
                         [](const auto& info) { return info.param.mode; });

}  // namespace
}  // namespace orv

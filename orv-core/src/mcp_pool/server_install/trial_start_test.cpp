// The trial start after an installation, against the interop fixture server
// over stdio and an address nothing listens on.
#include "server_install/trial_start.h"

#include <gtest/gtest.h>

#include "project/output.h"
#include "support/free_port.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"

namespace orv::server_install {
namespace {

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// Registers "srv" in a test database before each test and runs the trial start on it, keeping the
// printed text in `out_` for the assertions.
class TrialStart : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("DEBUG", nullptr);
    env_.set("ORV_FIXTURE_ARGS", nullptr);
    // The embedding step runs on a successful trial, so its model folder and hub are pointed at
    // the test's own directory and a loopback address. Its result is ignored by
    // start_and_discover, so a model that cannot be had does not fail the trial.
    env_.set("ORV_MODEL_CACHE_DIR", (dir_.path() / "models").c_str());
    env_.set("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
    // The row must exist first: start_and_discover takes the id of a server already recorded.
    id_ = add("srv", "node", {kFixture});
  }
  Status trial(const LaunchCommand& launch) {
    ::testing::internal::CaptureStdout();
    auto r = start_and_discover(db_, "srv", launch, id_);
    // Flushed before the capture ends, or lines still buffered by the project's output would be
    // missing from `out_`.
    project::flush_stdout();
    out_ = ::testing::internal::GetCapturedStdout();
    return r;
  }
  // Joined through the server's name, so it gives an empty list once "srv" is gone.
  std::vector<std::string> tools() {
    return testing::texts(*db_,
                          "SELECT t.name FROM tools t JOIN mcp_servers s ON s.id = t.server_id "
                          "WHERE s.name = 'srv' ORDER BY t.name");
  }
  testing::EnvGuard env_;
  std::int64_t id_ = 0;
  std::string out_;
};

TEST_F(TrialStart, ListedCatalogueReplacesTheStoredOne) {
  // A tool the fixture does not offer, put in first so that the test can tell replacing from
  // adding.
  testing::exec(
      *db_,
      "INSERT INTO tools (server_id, name) SELECT id, 'stale' FROM mcp_servers WHERE name = 'srv'");
  auto r = trial({"node", {kFixture, "--tools", "3"}});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(out_, "📊 Discovered capabilities:\n  🔧 Tools: 3\n  📝 Prompts: 0\n  📄 Resources: 0\n");
  // Three names and no "stale": the new listing took the place of the old one, and its size agrees
  // with the printed count of 3.
  EXPECT_EQ(tools(), (std::vector<std::string>{"echo", "exit", "sleep"}));
}

TEST_F(TrialStart, ServerThatWillNotStartIsRemovedWithItsCatalogue) {
  const std::string closed =
      "https://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/mcp";
  struct Case {
    LaunchCommand launch;
    std::string cause;  // a part of the cause the error carries
  };
  // One case per way to fail: a child that ends before answering, an address that refuses the
  // connection, and a program that does not exist.
  const Case cases[] = {
      {{"node", {kFixture, "--exit-early"}}, "Server closed connection"},
      {{closed, {}}, "Failed to connect to 127.0.0.1"},
      // Only the lower-case schemes mean an address: this one is a program.
      {{"HTTPS://127.0.0.1:1/mcp", {}}, "HTTPS://127.0.0.1:1/mcp: No such file or directory"},
  };
  for (const auto& c : cases) {
    // The case before removed "srv", so each round registers it again and takes the new id, which
    // trial() passes on.
    id_ = add("srv", "node", {kFixture});
    testing::exec(
        *db_,
        "INSERT INTO tools (server_id, name) SELECT id, 'old' FROM mcp_servers WHERE name = 'srv'");
    auto r = trial(c.launch);
    ASSERT_FALSE(r) << c.launch.command;
    const std::string text = r.error().chain();
    EXPECT_TRUE(text.starts_with("srv was installed but would not start, so it was not added: "))
        << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    // No counts are printed, because every case fails before the listings are complete.
    EXPECT_EQ(out_, "");
    EXPECT_EQ(testing::one(*db_, "SELECT COUNT(*) FROM mcp_servers WHERE name = 'srv'"), "0");
    // Counts the whole table, not just the rows of "srv", so a tool row left behind without its
    // server would show up too.
    EXPECT_EQ(testing::one(*db_, "SELECT COUNT(*) FROM tools"), "0");
  }
}

}  // namespace
}  // namespace orv::server_install

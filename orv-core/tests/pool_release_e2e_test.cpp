// The commands that reach a server through the connection pool shut its
// stdio child down before they exit: standard input closed, time to end on
// its own, and only then signals. The server is a small SDK stdio server
// that notes each step of its shutdown in a log file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/mcp_catalogue.h"
#include "support/orv_binary.h"
#include "support/servers_db.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

const std::string kServer = std::string(ORV_INTEROP_DIR) + "/shutdown_logging_server.mjs";

class PoolRelease : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    fs::create_directories(dir_.path() / ".orv");
    log_ = dir_.path() / "server.log";
    const std::int64_t id = add("logger", "node", {kServer, log_.string()});
    const std::vector<records::Tool> tools{records::Tool{"ping", "Answers pong", std::nullopt}};
    ASSERT_TRUE(db_->replace_server_tools(id, tools));
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  fs::path log_;
};

TEST_F(PoolRelease, EachCommandClosesTheServersInputAndLetsItExit) {
  const std::vector<std::vector<std::string>> commands = {
      {"call", "logger", "ping", "{}"}, {"call-tool", "ping", "{}"},
      {"tools", "logger", "--live"},    {"prompts", "logger"},
      {"capabilities", "logger"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    fs::remove(log_);
    auto r = testing::run_orv(args, testing::in_project(dir_.path()));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // Written before orv-core exited, so complete when it has returned.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"started", "stdin closed", "exit 0"}));
  }
}

}  // namespace
}  // namespace orv

// No MCP server child outlives the process that holds it: the process ends
// by returning from main or by SIGTERM, with the child still held, and the
// exit hooks of orv-core leave no process of the server behind.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "process/spawn.h"
#include "support/live_process.h"
#include "support/temp_dir.h"

namespace {
using orv::testing::gone_within;
using orv::testing::process_alive;

TEST(McpChildExit, TheHoldersExitEndsTheServerAndItsChildren) {
  for (std::string how : {"exit", "wait"}) {
    orv::testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / ".orv");
    auto pids_file = dir.path() / "pids";
    orv::process::SpawnOptions o;
    o.argv = {ORV_MCP_HOLDER_BIN, how, std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs", "--pid-file",
              pids_file.string()};
    o.cwd = dir.path();
    o.env = {{"ORV_PROJECT_PATH", dir.path().string()}, {"DEBUG", std::nullopt}};
    o.out = orv::process::Stdio::pipe;
    auto holder = orv::process::spawn(o);
    ASSERT_TRUE(holder) << holder.error().chain();
    char ready[6] = {};
    ASSERT_EQ(::read(holder->stdout_fd(), ready, 6), 6) << how;
    ASSERT_EQ(std::string(ready, 6), "ready\n");
    std::ifstream in(pids_file);
    std::uint32_t server = 0, grandchild = 0;
    in >> server >> grandchild;
    ASSERT_TRUE(server && grandchild) << how;
    ASSERT_TRUE(process_alive(server) && process_alive(grandchild)) << how;

    if (how == "wait") {
      ASSERT_TRUE(holder->kill(SIGTERM));
    }
    auto status = holder->wait();
    ASSERT_TRUE(status) << how;
    EXPECT_TRUE(gone_within(server, std::chrono::milliseconds(2000))) << how;
    EXPECT_TRUE(gone_within(grandchild, std::chrono::milliseconds(2000))) << how;
  }
}

}  // namespace

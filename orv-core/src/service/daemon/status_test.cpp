// The status report: its fixed keys, the start instant and the stale test.
#include "daemon/status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "util/json_instances.h"

namespace orv::daemon {
namespace {

using nlohmann::json;

// With the wall clock at 1000 and an uptime of 100 the start is 900. A file modified at 901 makes
// the daemon stale, one modified at 900 doesn't, as the comparison is strict.
TEST(StatusTest, StartAndStalenessFollowTheClocks) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> wall;
    std::uint64_t uptime;
    std::optional<std::int64_t> mtime;
    std::int64_t started_at;
    bool stale;
  };
  // Where the start can't be worked out it becomes 0, so even an old file time of 10 counts as
  // later and reports stale. In the last case the start is truly 100 - 100 = 0, and a file time of
  // 0 isn't later.
  const std::vector<Case> cases = {
      {"rebuilt after the start", 1000, 100, 901, 900, true},
      {"modified at the start's second", 1000, 100, 900, 900, false},
      {"older than the start", 1000, 100, 10, 900, false},
      {"mtime unknown", 1000, 100, std::nullopt, 900, false},
      {"uptime larger than the wall clock", 50, 100, 10, 0, true},
      {"wall clock before the epoch", std::nullopt, 100, 10, 0, true},
      {"uptime equal to the wall clock", 100, 100, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StatusFacts facts{.pid = 42,
                      .uptime_secs = c.uptime,
                      .wall_secs = c.wall,
                      .exe_path = "/opt/orv-core",
                      .exe_mtime = c.mtime,
                      .initial_sync = std::nullopt};
    json data = status_data(facts);
    EXPECT_EQ(data["started_at"], c.started_at);
    EXPECT_EQ(data["stale_binary"], c.stale);
    EXPECT_EQ(data["exe_mtime"], c.mtime ? json(*c.mtime) : json(nullptr));
  }
}

TEST(StatusTest, ReportOfThisProcess) {
  DaemonState state;
  // The uptime is cut to whole seconds, so 3.5 s reads as 3 and leaves half a second of slack
  // before it would read 4.
  state.started =
      std::chrono::steady_clock::now() - std::chrono::seconds(3) - std::chrono::milliseconds(500);
  json reply = handle_status(state);
  EXPECT_EQ(reply["ok"], true);
  const json& data = reply["data"];
  // The JSON library sorts object keys, so "data" comes before "ok", and the keys below are in
  // alphabetical order.
  EXPECT_EQ(reply.dump().substr(0, 9), "{\"data\":{");
  std::vector<std::string> keys;
  for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"build_profile", "exe_mtime", "exe_path", "pid", "stale_binary",
                                      "started_at", "syncing", "uptime_secs", "version"}));
  EXPECT_EQ(data["pid"], ::getpid());
  EXPECT_EQ(data["uptime_secs"], 3);
  EXPECT_EQ(data["version"], "0.6.62");
  EXPECT_EQ(data["build_profile"], "release");
  EXPECT_EQ(data["exe_path"], std::filesystem::read_symlink("/proc/self/exe").native());
  EXPECT_TRUE(data["exe_mtime"].is_number_integer());
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Clock readings are cut to whole seconds at different moments, so the result may be off by one.
  EXPECT_NEAR(data["started_at"].get<std::int64_t>(), now - 3, 1);

  EXPECT_EQ(data["syncing"], false);
  EXPECT_FALSE(data.contains("initial_sync"));

  // Started now, after the test binary was built: not stale.
  state.started = std::chrono::steady_clock::now();
  EXPECT_EQ(handle_status(state)["data"]["stale_binary"], false);

  // The first sync's progress, while it runs.
  state.initial_sync.running = true;
  state.initial_sync.files_done = 7;
  state.initial_sync.files_total = 40;
  const json syncing = handle_status(state)["data"];
  EXPECT_EQ(syncing["syncing"], true);
  EXPECT_EQ(syncing["initial_sync"], (json{{"files_done", 7}, {"files_total", 40}}));
  // The counters still hold 7 and 40; the flag alone decides whether they are reported.
  state.initial_sync.running = false;
  EXPECT_FALSE(handle_status(state)["data"].contains("initial_sync"));
}

}  // namespace
}  // namespace orv::daemon

// The health commands through the built orv-core in a project whose core
// file registers the reference MCP server: health-check-detailed with it
// alone and with a broken server beside it (report, hints, stored health,
// the catalogue read once), and start-monitoring printing a summary line
// per pass in the foreground until SIGINT.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "process/spawn.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

// Script that node runs as the healthy server. It has to be present below ORV_INTEROP_DIR, or the
// checks that expect "healthy" fail.
const std::string kEverything =
    std::string(ORV_INTEROP_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Each test gets its own project folder with one registered server. The commands run as child
// processes, so the fixture and the command meet only in orv-core.db: add_server writes what the
// command will find, and health_of reads back what the command stored.
class HealthCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / ".orv");
    db_ = open_db();
    // Starts from empty tables, so totals such as "1 servers" count only what the test added and
    // the first tool list is seen to grow from 0.
    exec(*db_, "DELETE FROM tools; DELETE FROM prompts; DELETE FROM resources; DELETE FROM mcp_servers;");
    add_server("everything", {kEverything, "stdio"});
  }

  db::DatabasePtr open_db() {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    EXPECT_TRUE(opened) << opened.error().chain();
    return *opened;
  }

  void add_server(const std::string& name, std::vector<std::string> args) {
    // The command is fixed to node, so the first entry of args has to be the script path.
    auto id = db_->upsert_server(name, db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", std::move(args)}),
                                 std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
  }

  std::string health_of(const std::string& name) {
    return one(*db_, "SELECT health_status FROM mcp_servers WHERE name = '" + name + "'");
  }

  TempDir dir_;
  // Declared after dir_ and therefore destroyed before it, so the handle is released before the
  // folder object goes.
  db::DatabasePtr db_;
};

// The two runs share one database. The first fills the empty tool table, and the second adds a
// failing server while the healthy one must stay as it was.
TEST_F(HealthCommands, CheckDetailedWithALiveAndABrokenServer) {
  RunResult first = run_orv({"health-check-detailed"}, in_project(dir_.path()));
  ASSERT_EQ(first.code, 0) << first.err;
  // The response time differs from run to run, so the output is compared only up to the opening
  // bracket and again from "ms)" on.
  EXPECT_TRUE(first.out.starts_with("\U0001f3e5 Performing health check...\n\n"
                                    "\U0001f4ca Health Check Results (1 servers):\n   \u2705 everything ("))
      << first.out;
  EXPECT_TRUE(first.out.ends_with("ms)\n\n\U0001f4c8 Summary: 1 healthy, 0 unhealthy\n")) << first.out;
  EXPECT_EQ(health_of("everything"), "healthy");
  // The empty catalogue is read once; the next run finds it unchanged.
  EXPECT_TRUE(first.err.starts_with("[health_monitor] everything tool list CHANGED: 0 \u2192 ")) << first.err;
  // The expected count is taken from the table, not written here, so a reference server with
  // another number of tools still passes.
  const std::string stored = one(*db_, "SELECT COUNT(*) FROM tools");
  // The leading space pins the whole number: with 3 stored, a printed "13 tools" would not match.
  EXPECT_TRUE(first.err.ends_with(" " + stored + " tools\n")) << first.err;

  // The script does not exist, so node exits without ever speaking the protocol.
  add_server("broken", {(dir_.path() / "missing.js").string()});
  RunResult second = run_orv({"health-check-detailed"}, in_project(dir_.path()));
  ASSERT_EQ(second.code, 0) << second.err;
  // Empty error output shows both that the tool list was found unchanged and that a failing server
  // is reported on standard output alone.
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(contains(second.out, "\U0001f4ca Health Check Results (2 servers):\n   \u274c broken (")) << second.out;
  // An unhealthy server adds the two hints after the summary but leaves the exit code at 0.
  EXPECT_TRUE(second.out.ends_with("\n\n\U0001f4c8 Summary: 1 healthy, 1 unhealthy\n"
                                   "\U0001f4a1 Use --detailed for more information about failures\n"
                                   "\U0001f4a1 Use start-monitoring --auto-recovery to enable automatic recovery\n"))
      << second.out;
  EXPECT_EQ(health_of("broken"), "unhealthy");
  EXPECT_EQ(health_of("everything"), "healthy");
}

// Lines of a pipe as they come, up to a deadline.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Serves a buffered line first and polls only when none is complete. Timeout, end of input and a
  // failed read all give nullopt, and text without a closing newline is never returned.
  std::optional<std::string> next(std::chrono::steady_clock::time_point deadline) {
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        // One read may bring several lines, so only the served line and its newline are removed
        // and the rest waits for the next call.
        buffer_.erase(0, nl + 1);
        return line;
      }
      // Worked out again on each turn, so a line that trickles in cannot stretch the deadline. The
      // cast rounds down, so less than a millisecond left counts as none.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      // Zero means the writing end is closed, which happens when the child has ended.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  // Borrowed from the child process and not closed here, so the child object must outlive the
  // reader.
  int fd_;
  std::string buffer_;
};

// Runs start-monitoring with `options` until `passes` summary lines came
// (or 40 s passed), then interrupts it: the other lines, the summaries and
// the exit code.
struct Monitored {
  std::vector<std::string> lines, summaries;
  // Stays -1 when the child could not be started or waited for, which no test takes for the
  // expected 130.
  int code = -1;
};

Monitored monitor_for(const fs::path& project, std::vector<std::string> options, std::size_t passes) {
  options.insert(options.begin(), "start-monitoring");
  Monitored m;
  auto child = process::spawn(orv_spawn_options(options, in_project(project)));
  EXPECT_TRUE(child) << child.error().chain();
  if (!child) return m;
  LineReader out(child->stdout_fd());
  // One deadline covers all the passes together. It lies above the 30 s interval, so a single pass
  // fits even if a whole interval goes by first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (m.summaries.size() < passes) {
    auto line = out.next(deadline);
    // A missing line ends the loop, but the child is still interrupted below and the caller sees
    // too few summaries.
    if (!line) break;
    (line->starts_with("Servers: ") ? m.summaries : m.lines).push_back(*line);
  }
  // The signal has to come before the wait, since the command goes on printing until it is
  // interrupted.
  EXPECT_TRUE(child->kill(SIGINT));
  auto status = child->wait_with_output();
  if (status) m.code = status->status.code;
  return m;
}

TEST_F(HealthCommands, StartMonitoringPrintsASummaryPerPassUntilInterrupted) {
  const Monitored m = monitor_for(dir_.path(), {"--interval", "1"}, 2);
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(m.code, 130);
  // The whole list is compared, so one unexpected line among the summaries fails the test.
  EXPECT_EQ(m.lines, (std::vector<std::string>{"\U0001f3e5 Starting health monitoring service...",
                                               "\u2705 Health monitoring service started successfully",
                                               "   \u23f0 Check interval: 1s", "   \U0001f504 Auto-recovery: disabled"}));
  ASSERT_EQ(m.summaries.size(), 2u);
  EXPECT_TRUE(m.summaries[0].starts_with("Servers: 1 total (\u2705 1 healthy, \u26a0\ufe0f 0 degraded, \u274c 0 unhealthy) "
                                         "| Success: 100.0% | Avg Response: "))
      << m.summaries[0];
  // The count runs on across passes: 1 in the first summary and 2 in the second, with one server
  // checked each time.
  EXPECT_TRUE(m.summaries[0].ends_with("ms | Checks: 1")) << m.summaries[0];
  EXPECT_TRUE(m.summaries[1].ends_with("ms | Checks: 2")) << m.summaries[1];
  EXPECT_EQ(health_of("everything"), "healthy");
}

TEST_F(HealthCommands, StartMonitoringShowsItsOptions) {
  struct Case {
    std::vector<std::string> options;
    std::string interval, recovery;
    std::size_t passes;  // an interval of 0 passes every second
  };
  const std::vector<Case> cases = {
      {{}, "30s", "disabled", 1},
      {{"--interval", "5", "--auto-recovery"}, "5s", "enabled", 1},
      {{"--interval", "0"}, "0s", "disabled", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    const Monitored m = monitor_for(dir_.path(), c.options, c.passes);
    EXPECT_EQ(m.code, 130);
    // Must stop the test on a mismatch, because entries 2 and 3 are read next.
    ASSERT_EQ(m.lines.size(), 4u);
    EXPECT_EQ(m.lines[2], "   \u23f0 Check interval: " + c.interval);
    EXPECT_EQ(m.lines[3], "   \U0001f504 Auto-recovery: " + c.recovery);
    EXPECT_EQ(m.summaries.size(), c.passes);
  }
}

}  // namespace
}  // namespace orv::testing

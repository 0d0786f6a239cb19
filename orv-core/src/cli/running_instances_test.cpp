// Counting and summarising running orv-core processes, with real processes
// that carry the name (a copy of the shell, waiting on its standard input).
#include "cli/running_instances.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "process/spawn.h"
#include "support/temp_dir.h"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunningInstances, LaneOfArguments) {
  struct Case {
    std::vector<std::string> argv;
    std::string lane;
  } cases[] = {
      {{"/opt/orv/orv-core", "daemon", "start", "--background"}, "daemon start"},
      {{"orv-core", "worker", "start", "--background"}, "worker start"},
      {{"orv-core", "-v", "mem", "--json", "flush", "now", "later"}, "mem flush now"},
      {{"orv-core", "mem", "search", "one two three"}, "mem search one"},
      {{"orv-core", "call", "  spaced\targ  "}, "call spaced arg"},
      {{"orv-core"}, ""},
      {{"orv-core", "--help"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lane_of(c.argv), c.lane) << ::testing::PrintToString(c.argv);
}

TEST(RunningInstances, SummaryOrderingAndFormat) {
  auto rep = [](std::vector<std::string>& v, const std::string& lane, int n) {
    for (int i = 0; i < n; ++i) v.push_back(lane);
  };
  std::vector<std::string> lanes;
  rep(lanes, "worker start", 1);
  rep(lanes, "mem flush", 4);
  rep(lanes, "", 3);  // processes without arguments add nothing
  rep(lanes, "daemon start", 2);
  EXPECT_EQ(summarize_lanes(lanes), "`mem flush` x4, `daemon start` x2, `worker start`");

  // Equal counts go in byte order ("Z" < "a"); a fourth lane is left out.
  EXPECT_EQ(summarize_lanes({"b", "a", "c", "Zed", "c"}), "`c` x2, `Zed`, `a`");
  EXPECT_EQ(summarize_lanes({}), "");
  EXPECT_EQ(summarize_lanes({"", ""}), "");
}

// Processes with a chosen kernel name and argument list, ended on scope exit.
class NamedProcesses {
 public:
  explicit NamedProcesses(const std::string& name) {
    exe_ = dir_.path() / name;
    fs::copy_file("/bin/sh", exe_, fs::copy_options::overwrite_existing);
    fs::permissions(exe_, fs::perms::owner_all);
  }
  ~NamedProcesses() {
    for (auto& c : children_) {
      (void)c.kill();
      (void)c.wait();
    }
  }
  // Starts the shell reading commands from a pipe that stays open, so it
  // waits with exactly `args` after "-s" on its command line.
  process::Child& start(std::vector<std::string> args) {
    process::SpawnOptions o;
    o.argv = {exe_.string(), "-s"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.in = process::Stdio::pipe;
    auto child = process::spawn(o);
    EXPECT_TRUE(child) << child.error().chain();
    children_.push_back(std::move(*child));
    return children_.back();
  }
  void start_lanes() {
    for (int i = 0; i < 4; ++i) start({"mem", "flush"});
    for (int i = 0; i < 2; ++i) start({"daemon", "start"});
    start({"worker", "start", "--background"});
  }

 private:
  orv::testing::TempDir dir_;
  fs::path exe_;
  std::vector<process::Child> children_;
};

template <class F>
auto poll_until(F reading, std::uint32_t want) {
  auto v = reading();
  for (int i = 0; i < 200 && v != want; ++i) {
    std::this_thread::sleep_for(10ms);
    v = reading();
  }
  return v;
}

TEST(RunningInstances, CountsAndSummarisesLiveProcessesOfAName) {
  const std::string name = fmt::format("orvri{}", getpid() % 1000000);
  NamedProcesses procs(name);
  EXPECT_EQ(count_processes_named(name), 0u);
  EXPECT_EQ(lane_summary_of_processes_named(name), "");

  procs.start_lanes();
  EXPECT_EQ(poll_until([&] { return count_processes_named(name); }, 7), 7u);
  EXPECT_EQ(lane_summary_of_processes_named(name), "`mem flush` x4, `daemon start` x2, `worker start`");

  // A process that has ended but is not reaped yet (a zombie) is not counted.
  auto& extra = procs.start({"zombie", "lane"});
  EXPECT_EQ(poll_until([&] { return count_processes_named(name); }, 8), 8u);
  ASSERT_EQ(::kill(extra.pid(), SIGKILL), 0);
  EXPECT_EQ(poll_until([&] { return count_processes_named(name); }, 7), 7u);
  EXPECT_EQ(lane_summary_of_processes_named(name), "`mem flush` x4, `daemon start` x2, `worker start`");
}

TEST(RunningInstances, RealOrvCoreNamedProcesses) {
  // Other orv-core processes may come and go on this machine meanwhile, so
  // only what our own seven guarantee is checked exactly.
  NamedProcesses procs("orv-core");
  procs.start_lanes();
  auto now = count_running_instances();
  for (int i = 0; i < 200 && now < 7; ++i) {
    std::this_thread::sleep_for(10ms);
    now = count_running_instances();
  }
  EXPECT_GE(now, 7u);
  const auto summary = print_running_instances();
  if (now == 7 && count_running_instances() == 7) {
    EXPECT_EQ(summary, "`mem flush` x4, `daemon start` x2, `worker start`");
  } else {
    EXPECT_NE(summary.find("`mem flush` x"), std::string::npos) << summary;
  }
}

}  // namespace
}  // namespace orv::cli

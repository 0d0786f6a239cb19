// Counting and summarising the pile of orv-core processes: over entries
// read from a process table, and with real processes that carry a name (a
// copy of the shell, waiting on its standard input).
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

// Only this user's ordinary commands make a pile: the long-lived roles and
// monitors, and every process of another user, are left out.
TEST(RunningInstances, PileLeavesOutOtherUsersAndLongLivedCommands) {
  constexpr std::uint32_t me = 1000, other = 1001;
  const auto entry = [](std::uint32_t uid, std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/orv/orv-core");
    return ProcessEntry{uid, std::move(args)};
  };
  std::vector<ProcessEntry> table;
  for (int i = 0; i < 4; ++i) table.push_back(entry(me, {"mem", "flush"}));
  for (int i = 0; i < 3; ++i) table.push_back(entry(other, {"mem", "flush"}));
  table.push_back(entry(other, {"list"}));
  const std::vector<std::vector<std::string>> long_lived = {
      {"daemon", "start"},
      {"daemon", "start", "--background"},
      {"worker", "start", "--background"},
      {"mcp-server"},
      {"mcp-server", "--profile", "memory"},
      {"summaries"},
      {"runtime-status", "--json"},
      {"update", "--check"},
      {"board", "list"},
      {"lenses", "list"},
      {"start-monitoring", "--interval", "5"},
      {"self-improve-dashboard"},
      {"health-dashboard", "--refresh", "5"},
  };
  for (const auto& args : long_lived) {
    EXPECT_TRUE(is_long_lived(entry(me, args).argv)) << ::testing::PrintToString(args);
    table.push_back(entry(me, args));
  }
  const std::vector<std::vector<std::string>> ordinary = {
      {"list"},
      {"health-dashboard"},
      {"health-dashboard", "--refresh", "0"},
      {"--help"},     // not a command that runs on: counted as any other
      {"no-such-verb"},
      {},             // the program path alone
  };
  for (const auto& args : ordinary) {
    EXPECT_FALSE(is_long_lived(entry(me, args).argv)) << ::testing::PrintToString(args);
    table.push_back(entry(me, args));
  }
  EXPECT_FALSE(is_long_lived({}));

  EXPECT_EQ(pile_count(table, me), 10u);
  EXPECT_EQ(pile_summary(table, me), "`mem flush` x4, `health-dashboard`, `health-dashboard 0`");
  EXPECT_EQ(pile_count(table, other), 4u);
  EXPECT_EQ(pile_count(table, 1002), 0u);
  EXPECT_EQ(pile_summary(table, 1002), "");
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
    for (int i = 0; i < 2; ++i) start({"call", "srv", "tool"});
    start({"list", "--json"});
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

// Each is read with its owner; the shell's "-s" keeps their words from
// parsing as a command, so every one is an ordinary process.
TEST(RunningInstances, ReadsLiveProcessesOfANameWithTheirOwners) {
  const std::string name = fmt::format("orvri{}", getpid() % 1000000);
  const auto me = static_cast<std::uint32_t>(::geteuid());
  const auto count = [&] { return static_cast<std::uint32_t>(read_processes(name).size()); };
  NamedProcesses procs(name);
  EXPECT_EQ(count(), 0u);

  procs.start_lanes();
  EXPECT_EQ(poll_until(count, 7), 7u);
  const auto table = read_processes(name);
  EXPECT_EQ(pile_count(table, me), 7u);
  EXPECT_EQ(pile_count(table, me + 1), 0u);
  EXPECT_EQ(pile_summary(table, me), "`mem flush` x4, `call srv tool` x2, `list`");
  // Read for one owner, the same entries come; for another, none.
  const auto mine = read_processes(name, me);
  ASSERT_EQ(mine.size(), 7u);
  EXPECT_EQ(pile_summary(mine, me), "`mem flush` x4, `call srv tool` x2, `list`");
  EXPECT_TRUE(read_processes(name, me + 1).empty());

  // A process that has ended but is not reaped yet (a zombie) is not read.
  auto& extra = procs.start({"zombie", "lane"});
  EXPECT_EQ(poll_until(count, 8), 8u);
  ASSERT_EQ(::kill(extra.pid(), SIGKILL), 0);
  EXPECT_EQ(poll_until(count, 7), 7u);
}

TEST(RunningInstances, RealOrvCoreNamedProcesses) {
  // Other orv-core processes of this user may come and go on this machine
  // meanwhile, so only what our own seven guarantee is checked exactly.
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
    EXPECT_EQ(summary, "`mem flush` x4, `call srv tool` x2, `list`");
  } else {
    EXPECT_NE(summary.find("`mem flush` x"), std::string::npos) << summary;
  }
}

}  // namespace
}  // namespace orv::cli

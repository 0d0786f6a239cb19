// The stack compositions on the real binary in temporary projects: the
// `stacks` listing (table, problems, current stack, JSON, missing file) and
// `service start --stack` / `service stop --stack` running one composition
// in its order and back, with what blocks a start and what `service` leaves
// to a process's owner.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "process/proc_stat.h"
#include "support/daemon_harness.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::in_project;
using testing::read_file;
using testing::run_orv;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::wait_until;

// One declared process in the registry's TOML.
std::string declared(const std::string& name, const std::string& owner) {
  return "[[process]]\nname = \"" + name + "\"\nkind = \"service\"\nowner = \"" + owner +
         "\"\nliveness = \"pid file\"\n";
}

// `dev` names a process nobody declares; `lab` composes nothing and is sound.
constexpr const char* kTwoStacks = R"(schema_version = 3

[stacks.lab]
processes = []
lanes_on = []
lanes_off = []
exec_world = "lab"
entrypoints = ["cron"]

[stacks.dev]
processes = ["daemon", "nope", "worker"]
optional = ["gateway"]
exec_world = "local"
entrypoints = ["cli"]
)";

RunOptions with_env(const fs::path& root,
                    std::vector<std::pair<std::string, std::optional<std::string>>> extra) {
  RunOptions o = in_project(root);
  for (auto& e : extra) o.env.push_back(std::move(e));
  return o;
}

TEST(StacksCommand, ListsTheTableTheProblemsAndTheCurrentStack) {
  TempDir dir;
  dir.write("stacks.toml", kTwoStacks);
  dir.write("processes.toml",
            declared("daemon", "orv") + declared("worker", "orv") + declared("gateway", "console"));
  const std::string table =
      "stack         processes                        lanes            world\n"
      "dev           daemon, nope, worker             all              local\n"
      "lab           \u2014                                only 0           lab\n"
      "\n"
      "! stacks disagree with the registries they compose:\n"
      "  - stack `dev` names process `nope`, which is not in processes.toml\n"
      "  - stack `lab` declares both lanes_on and lanes_off \u2014 one closed set or one open "
      "set, never both: they contradict each other about the same lane\n"
      "\n";
  struct Case {
    std::optional<std::string> orv_stack;
    std::string last_line;
  };
  const Case cases[] = {
      {std::nullopt, "this process: no ORV_STACK \u2014 its entrypoint does not declare one\n"},
      {"", "this process: no ORV_STACK \u2014 its entrypoint does not declare one\n"},
      {"dev", "this process: stack `dev` (ORV_STACK)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orv_stack.value_or("(unset)"));
    const RunResult r = run_orv({"stacks"}, with_env(dir.path(), {{"ORV_STACK", c.orv_stack}}));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, table + c.last_line);
    EXPECT_EQ(r.err, "");
  }
}

TEST(StacksCommand, SoundCompositionsExitZero) {
  TempDir dir;
  dir.write("stacks.toml",
            "[stacks.solo]\nprocesses = [\"daemon\"]\nexec_world = \"local\"\n"
            "entrypoints = [\"cli\"]\nlanes_off = [\"web\"]\n");
  dir.write("processes.toml", declared("daemon", "orv"));
  dir.write("lanes.toml", "[[lane]]\n  name=\"web\"\n");
  const RunResult r = run_orv({"stacks"}, in_project(dir.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "stack         processes                        lanes            world\n"
            "solo          daemon                           all but 1        local\n"
            "\n"
            "Every stack composes processes and lanes that exist.\n"
            "\n"
            "this process: no ORV_STACK \u2014 its entrypoint does not declare one\n");
}

TEST(StacksCommand, JsonHasSortedKeysAndTheCompositionsAsRead) {
  TempDir dir;
  dir.write("stacks.toml", kTwoStacks);
  dir.write("processes.toml",
            declared("daemon", "orv") + declared("worker", "orv") + declared("gateway", "console"));
  const RunResult r = run_orv({"stacks", "--json"}, with_env(dir.path(), {{"ORV_STACK", "lab"}}));
  EXPECT_EQ(r.code, 1) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
  EXPECT_TRUE(r.out.starts_with("{\n  \"current\": \"lab\",\n")) << r.out;  // two-space indent

  const auto doc = nlohmann::ordered_json::parse(r.out);  // keeps the printed order
  auto keys = [](const nlohmann::ordered_json& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
  };
  EXPECT_EQ(keys(doc),
            (std::vector<std::string>{"current", "problems", "schema_version", "stacks"}));
  EXPECT_EQ(doc["schema_version"], 3);
  EXPECT_EQ(doc["problems"].size(), 2u);
  EXPECT_EQ(doc["problems"][0], "stack `dev` names process `nope`, which is not in processes.toml");
  ASSERT_EQ(doc["stacks"].size(), 2u);
  const std::vector<std::string> stack_keys = {"entrypoints", "exec_world", "lanes_off", "lanes_on",
                                               "name",        "optional",   "processes"};
  const auto& dev = doc["stacks"][0];
  EXPECT_EQ(keys(dev), stack_keys);
  EXPECT_EQ(dev["name"], "dev");
  EXPECT_EQ(dev["processes"], nlohmann::ordered_json({"daemon", "nope", "worker"}));
  EXPECT_EQ(dev["optional"], nlohmann::ordered_json({"gateway"}));
  EXPECT_TRUE(dev["lanes_on"].is_null());  // absent, not empty
  const auto& lab = doc["stacks"][1];
  EXPECT_EQ(keys(lab), stack_keys);
  EXPECT_EQ(lab["name"], "lab");
  EXPECT_EQ(lab["lanes_on"], nlohmann::ordered_json::array());
  EXPECT_EQ(lab["entrypoints"], nlohmann::ordered_json({"cron"}));

  const RunResult unset = run_orv({"stacks", "--json"}, in_project(dir.path()));
  EXPECT_TRUE(nlohmann::json::parse(unset.out)["current"].is_null()) << unset.out;
}

// A missing file and one that does not decode are both "not found", in both
// output forms, naming the project root.
TEST(StacksCommand, WithoutAUsableFileNamesTheRoot) {
  for (const char* content : {static_cast<const char*>(nullptr), "[stacks.dev]\nprocesses = 3\n"}) {
    TempDir dir;
    if (content) dir.write("stacks.toml", content);
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(content ? "invalid" : "missing") + (json ? " --json" : ""));
      std::vector<std::string> args = {"stacks"};
      if (json) args.push_back("--json");
      const RunResult r = run_orv(args, in_project(dir.path()));
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "stacks.toml not found at " + dir.path().string() + "\n");
    }
  }
}

// ---- service start --stack / service stop --stack ----------------------

RunResult service(const fs::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), "service");
  return run_orv(args, with_env(root, {{"ORV_NO_OPEN_BROWSER", "1"}}));
}

// Whether `lines` are whole lines of `text`, each after the one before.
bool in_order(const std::string& text, const std::vector<std::string>& lines) {
  const std::string framed = "\n" + text;
  std::size_t at = 0;
  for (const auto& line : lines) {
    at = framed.find("\n" + line + "\n", at);
    if (at == std::string::npos) return false;
    at += line.size() + 1;
  }
  return true;
}

std::optional<pid_t> pid_in(const fs::path& file) {
  const std::string text = read_file(file);
  if (text.empty()) return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

bool alive(pid_t pid) {
  const auto stat = process::read_proc_stat(static_cast<std::uint32_t>(pid));
  return stat && stat->state != 'Z';
}

// The entries of a process's environment.
std::vector<std::string> environment_of(pid_t pid) {
  const std::string block = read_file("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> out;
  for (std::size_t at = 0; at < block.size();) {
    const auto end = block.find('\0', at);
    out.push_back(block.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Kills whatever daemon or worker of this binary still works in `root`.
struct ProjectProcesses {
  fs::path root;
  ~ProjectProcesses() {
    for (const auto& p : process::list_processes()) {
      if (p.state == 'Z') continue;
      const auto args = process::read_cmdline(p.pid);
      if (args.size() < 2 || (args[1] != "daemon" && args[1] != "worker")) continue;
      std::error_code ec;
      const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(p.pid) + "/cwd", ec);
      if (!ec && fs::equivalent(cwd, root, ec)) ::kill(static_cast<pid_t>(p.pid), SIGKILL);
    }
  }
};

constexpr const char* kDevStack = R"(schema_version = 1
[stacks.dev]
processes = ["daemon", "watcher", "worker"]
exec_world = "local"
entrypoints = ["cli"]
)";

std::string owner_files() {
  return declared("daemon", "orv") + declared("worker", "orv") +
         declared("watcher", "the ops team's cron entry");
}

// The daemon and the worker come up in the declared order with the stack's
// name in their environment, the owner's process is left to its owner, and
// the stop goes back through the list.
TEST(StackStartStop, StartsInOrderWithTheStackAndStopsInReverse) {
  TempDir dir;
  ProjectProcesses cleanup{dir.path()};
  dir.write("stacks.toml", kDevStack);
  dir.write("processes.toml", owner_files());

  const RunResult start = service(dir.path(), {"start", "--stack", "dev"});
  ASSERT_EQ(start.code, 0) << start.out << start.err;
  EXPECT_TRUE(in_order(
      start.out,
      {"[service] starting stack `dev` (exec_world local): daemon \u2192 watcher \u2192 worker",
       "[service] applying pending migrations\u2026", "[service] ensuring daemon\u2026",
       "[service] \u26a0\ufe0f  `watcher` is not started by `service` \u2014 start it with its "
       "owner: the ops team's cron entry",
       "[service] starting worker\u2026"}))
      << start.out;

  const fs::path orv = dir.path() / ".orv";
  std::optional<pid_t> daemon, worker;
  ASSERT_TRUE(wait_until(
      [&] {
        daemon = pid_in(orv / "daemon.pid");
        worker = pid_in(orv / "worker.pid");
        return daemon && worker && alive(*daemon) && alive(*worker) &&
               fs::exists(orv / "daemon.sock") && fs::exists(orv / "worker.sock");
      },
      60s))
      << read_file(orv / "system.log");
  for (const pid_t pid : {*daemon, *worker}) {
    const auto env = environment_of(pid);
    EXPECT_NE(std::find(env.begin(), env.end(), "ORV_STACK=dev"), env.end()) << pid;
  }

  const RunResult stop = service(dir.path(), {"stop", "--stack", "dev"});
  EXPECT_EQ(stop.code, 0) << stop.out << stop.err;
  EXPECT_TRUE(in_order(
      stop.out,
      {"[service] stopping stack `dev`: worker \u2192 watcher \u2192 daemon",
       "[service] stopping worker\u2026",
       "[service] \u26a0\ufe0f  `watcher` is not stopped by `service` \u2014 its owner is: the "
       "ops team's cron entry",
       "[service] daemon stopped"}))
      << stop.out;
  EXPECT_TRUE(wait_until([&] { return !alive(*daemon) && !alive(*worker); }, 15s));
}

// A failing step is reported with its name and does not stop the pass; the
// command fails at the end with that first error.
TEST(StackStartStop, AFailingStepLetsTheRestStart) {
  TempDir dir;
  ProjectProcesses cleanup{dir.path()};
  dir.write("stacks.toml", kDevStack);
  dir.write("processes.toml", owner_files());
  fs::create_directories(dir.path() / ".orv/daemon.lock");  // daemon ensure cannot take it

  const RunResult start = service(dir.path(), {"start", "--stack", "dev"});
  EXPECT_EQ(start.code, 1);
  EXPECT_TRUE(
      in_order(start.out, {"[service] ensuring daemon\u2026",
                           "[service] \u274c daemon: daemon ensure exited exit code: 1",
                           "[service] \u26a0\ufe0f  `watcher` is not started by `service` \u2014 "
                           "start it with its owner: the ops team's cron entry",
                           "[service] starting worker\u2026"}))
      << start.out;
  EXPECT_NE(start.err.find("Error: daemon ensure exited exit code: 1\n"), std::string::npos)
      << start.err;
}

TEST(StackStartStop, AProblemAnywhereBlocksTheStartButNotTheStop) {
  TempDir dir;
  dir.write("stacks.toml", std::string(kDevStack) +
                               "[stacks.broken]\nexec_world = \"mars\"\nentrypoints = [\"x\"]\n");
  dir.write("processes.toml", owner_files());

  const RunResult start = service(dir.path(), {"start", "--stack", "dev"});
  EXPECT_EQ(start.code, 1);
  EXPECT_EQ(start.out, "");
  EXPECT_EQ(start.err,
            "Error: stacks.toml disagrees with the registries it composes \u2014 not starting "
            "`dev`:\n  - stack `broken` has exec_world `mars` \u2014 expected local or lab\n");
  EXPECT_FALSE(fs::exists(dir.path() / ".orv/daemon.pid"));
  EXPECT_FALSE(fs::exists(dir.path() / "orv-core.db"));  // not even migrated

  const RunResult stop = service(dir.path(), {"stop", "--stack", "dev"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_TRUE(
      stop.out.starts_with("[service] stopping stack `dev`: worker \u2192 watcher \u2192 daemon\n"))
      << stop.out;
}

// Names `service` does not run, with and without a registry recording their
// owner, and a stack that composes nothing.
TEST(StackStartStop, LeavesOtherProcessesToTheirOwners) {
  struct Case {
    const char* what;
    std::optional<std::string> processes_toml;
    std::string stack;
    std::string start_out;
    std::string stop_out;
  };
  const Case cases[] = {
      {"owner recorded", declared("watcher", "ops cron") + declared("probe", "lab team"),
       "processes = [\"watcher\", \"probe\"]",
       "[service] starting stack `s` (exec_world lab): watcher \u2192 probe\n"
       "[service] \u26a0\ufe0f  `watcher` is not started by `service` \u2014 start it with its "
       "owner: ops cron\n"
       "[service] \u26a0\ufe0f  `probe` is not started by `service` \u2014 start it with its "
       "owner: lab team\n",
       "[service] stopping stack `s`: probe \u2192 watcher\n"
       "[service] \u26a0\ufe0f  `probe` is not stopped by `service` \u2014 its owner is: lab team\n"
       "[service] \u26a0\ufe0f  `watcher` is not stopped by `service` \u2014 its owner is: ops "
       "cron\n"},
      {"no registry", std::nullopt, "processes = [\"Daemon\"]",
       "[service] starting stack `s` (exec_world lab): Daemon\n"
       "[service] \u26a0\ufe0f  `Daemon` is not started by `service` \u2014 start it with its "
       "owner: (not in processes.toml)\n",
       "[service] stopping stack `s`: Daemon\n"
       "[service] \u26a0\ufe0f  `Daemon` is not stopped by `service` \u2014 its owner is: (not in "
       "processes.toml)\n"},
      {"nothing composed", std::nullopt, "processes = []",
       "[service] starting stack `s` (exec_world lab): no processes\n",
       "[service] stopping stack `s`: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("stacks.toml",
              "[stacks.s]\n" + c.stack + "\nexec_world = \"lab\"\nentrypoints = [\"cron\"]\n");
    if (c.processes_toml) dir.write("processes.toml", *c.processes_toml);
    const RunResult start = service(dir.path(), {"start", "--stack", "s"});
    EXPECT_EQ(start.code, 0) << start.err;
    EXPECT_EQ(start.out, c.start_out);
    const RunResult stop = service(dir.path(), {"stop", "--stack", "s"});
    EXPECT_EQ(stop.code, 0) << stop.err;
    EXPECT_EQ(stop.out, c.stop_out);
    EXPECT_FALSE(fs::exists(dir.path() / ".orv/daemon.pid"));
  }
}

TEST(StackStartStop, AnUnknownStackOrFileFailsBothWays) {
  TempDir dir;
  const std::string unreadable = "Error: stacks.toml not found or unreadable at " +
                                 (dir.path() / "stacks.toml").string() + "\n";
  for (const char* verb : {"start", "stop"}) {
    SCOPED_TRACE(verb);
    const RunResult none = service(dir.path(), {verb, "--stack", "dev"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, unreadable);
  }
  dir.write("stacks.toml",
            "[stacks.zeta]\nexec_world = \"local\"\nentrypoints = [\"a\"]\n"
            "[stacks.alpha]\nexec_world = \"local\"\nentrypoints = [\"a\"]\n");
  for (const char* verb : {"start", "stop"}) {
    SCOPED_TRACE(verb);
    const RunResult r = service(dir.path(), {verb, "--stack", "Alpha"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: no stack `Alpha` in stacks.toml \u2014 known: alpha, zeta\n");
  }
}

}  // namespace
}  // namespace orv

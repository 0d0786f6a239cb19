// Starting board workers against the Claude stand-in: the program lookup, the
// workspaces (scratch, a git worktree of a real repository, the fallback
// outside git, existing folders), the recorded command line and environment
// of a spawned worker, and the pid rules that keep every signal away from
// processes that are not the task's worker.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <cstring>

#include <nlohmann/json.hpp>

#include "board_spawn/child_env.h"
#include "board_spawn/claude_program.h"
#include "board_spawn/pids.h"
#include "board_spawn/spawn.h"
#include "board_spawn/workspace.h"
#include "process/proc_stat.h"
#include "process/spawn.h"
#include "support/claude_standin.h"
#include "support/environ_wait.h"
#include "support/scoped_env.h"
#include "support/sleep_child.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace spawn = orv::board::spawn;
using nlohmann::json;
namespace actions = orv::testing::claude;
using orv::testing::ClaudeStandin;
using orv::testing::EnvGuard;
using orv::testing::TempDir;

// Leaves the assignee unset, which is not the same as empty: the worker tests get a different
// ORV_PROFILE for each.
orv::board::Task task_of(std::string id, std::string workspace = "scratch") {
  orv::board::Task t;
  t.id = std::move(id);
  t.tenant_id = "tenant-a";
  t.workspace = std::move(workspace);
  return t;
}

// Keeps only the permission bits. If stat fails, the zeroed struct yields 0, which matches none of
// the expected modes.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Runs git in the given folder and returns its stdout. A failing command is reported as a test
// failure, but the test goes on with whatever was printed.
std::string run_git(const fs::path& dir, std::vector<std::string> args) {
  orv::process::SpawnOptions o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.out = orv::process::Stdio::pipe;
  o.err = orv::process::Stdio::pipe;
  // A commit needs an author and a committer, and the machine running the tests may have neither
  // configured.
  o.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@x"}, {"GIT_COMMITTER_NAME", "t"},
           {"GIT_COMMITTER_EMAIL", "t@x"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  auto r = orv::process::run(o);
  EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error().chain());
  return r ? r->out : "";
}

// A process of the test's own that is running (not a zombie).
bool running(pid_t pid) { return orv::process::process_running(static_cast<std::uint32_t>(pid)); }

// Polls every 20 ms until the condition holds and gives up after the limit. The condition is tried
// before the clock, so one that already holds succeeds at once.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A `sleep 30` whose environment holds only ORV_BOARD_TASK=<task>: a process
// that claims to be some task's worker. Killed and reaped on destruction.
class TaggedSleep {
 public:
  explicit TaggedSleep(const std::string& task) {
    // Built before the fork, so the child only has to pass a pointer to exec.
    std::string entry = "ORV_BOARD_TASK=" + task;
    pid_ = ::fork();
    if (pid_ == 0) {
      char* envp[] = {entry.data(), nullptr};
      ::execle("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr), envp);
      ::_exit(127);
    }
    // Until the child has run exec, /proc shows this process's environment.
    EXPECT_TRUE(orv::testing::wait_for_environ_entry(pid_, entry));
  }
  // SIGKILL cannot be caught or ignored, so the wait after it does not last the full 30 seconds.
  ~TaggedSleep() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// ---------------------------------------------------------------- lookup

TEST(BoardClaudeLookup, FindsTheProgramInItsOrder) {
  // One environment is changed step by step, so the order of the blocks matters: each starts from
  // what the one before it left.
  ClaudeStandin claude;
  TempDir home;
  TempDir empty_path;
  EnvGuard env;
  // An empty home keeps a Claude CLI installed for the current user out of the result.
  env.set("HOME", home.path().c_str());

  // Blanks are ignored: `which` finds the stand-in on PATH.
  env.set("CLAUDE_BIN", "  \t ");
  // The system folders stay on PATH so that `which` itself can be found.
  env.set("PATH", (claude.dir().string() + ":/usr/bin:/bin").c_str());
  EXPECT_EQ(spawn::find_claude_bin(), claude.program().string());
  EXPECT_TRUE(spawn::claude_available(spawn::find_claude_bin()));

  // A bare name is returned as it is; `which` decides its availability.
  env.set("CLAUDE_BIN", " claude ");
  EXPECT_EQ(spawn::find_claude_bin(), "claude");
  EXPECT_TRUE(spawn::claude_available("claude"));

  // An absolute folder or missing file is returned but not available.
  env.set("CLAUDE_BIN", home.path().c_str());
  EXPECT_EQ(spawn::find_claude_bin(), home.path().string());
  EXPECT_FALSE(spawn::claude_available(home.path().string()));
  EXPECT_FALSE(spawn::claude_available("/no/such/claude"));

  // Without CLAUDE_BIN and nothing on PATH, the HOME candidates count.
  env.set("CLAUDE_BIN", nullptr);
  env.set("PATH", (empty_path.path().string() + ":/usr/bin:/bin").c_str());
  // A program really installed in one of these folders could be found ahead of the HOME
  // candidates, so the rest runs only on machines without one.
  if (!fs::exists("/usr/local/bin/claude") && !fs::exists("/usr/bin/claude")) {
    // With no candidate at all, the lookup still returns the bare name; only the availability
    // check says that it is missing.
    EXPECT_EQ(spawn::find_claude_bin(), "claude");
    EXPECT_FALSE(spawn::claude_available("claude"));
    home.write(".claude/bin/claude", "#!/bin/sh\n");
    EXPECT_EQ(spawn::find_claude_bin(), home.path().string() + "/.claude/bin/claude");
    // Added second and yet returned, so .local/bin comes before .claude/bin.
    home.write(".local/bin/claude", "#!/bin/sh\n");
    EXPECT_EQ(spawn::find_claude_bin(), home.path().string() + "/.local/bin/claude");
  }
}

TEST(BoardClaudeLookup, NotFoundMessageQuotesTheProgram) {
  const std::string text = spawn::claude_not_found_message("/opt/x/claude");
  EXPECT_TRUE(text.starts_with("Board dispatch requires the Claude CLI ('/opt/x/claude' not found).\n  → Install the Claude CLI at "))
      << text;
  EXPECT_TRUE(text.ends_with(
      " and sign in.\n"
      "  → Set CLAUDE_BIN=/absolute/path/to/claude in .env if it's in a non-standard location.\n"
      "  → board dispatch is Claude-CLI-only in this release."))
      << text;
}

// ---------------------------------------------------------------- workspaces

TEST(BoardWorkspace, RefusesUnsafeIdsAndUnknownKinds) {
  TempDir root;
  TempDir existing;
  // One refused task and the exact message expected for it.
  struct Case {
    std::string id;
    std::string workspace;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"../escape", "scratch", "unsafe task id: ../escape"},
      {"a/b", "worktree", "unsafe task id: a/b"},
      {"", "scratch", "unsafe task id: "},
      {"t 1", "scratch", "unsafe task id: t 1"},
      {"t.1", "scratch", "unsafe task id: t.1"},
      {"t1", "Scratch", "unknown workspace kind: Scratch"},
      {"t1", " scratch", "unknown workspace kind:  scratch"},
      {"t1", "", "unknown workspace kind: "},
      {"t1", "dir:", "unknown workspace kind: dir:"},
      {"t1", "dir:relative", "unknown workspace kind: dir:relative"},
      {"t1", "dir:/no/such/folder", "workspace dir does not exist: /no/such/folder"},
      {"t1", "dir:/etc/hosts", "workspace dir is not a folder: /etc/hosts"},
  };
  for (const auto& c : cases) {
    // The values are taken literally: " scratch" is not trimmed, hence the two spaces in its
    // message, and "Scratch" fails because case matters. An empty id is refused with nothing after
    // the colon.
    auto r = spawn::resolve_workspace(task_of(c.id, c.workspace), root.path());
    ASSERT_FALSE(r) << c.id << " " << c.workspace;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Nothing was made for any of them.
  EXPECT_FALSE(fs::exists(root.path() / ".orv"));

  // An existing absolute folder is returned as it is, and the project gets no .orv folder for it.
  auto given = spawn::resolve_workspace(task_of("t1", "dir:" + existing.path().string()), root.path());
  ASSERT_TRUE(given) << given.error().chain();
  EXPECT_EQ(*given, existing.path());
  EXPECT_FALSE(fs::exists(root.path() / ".orv"));
}

TEST(BoardWorkspace, ScratchWorktreeAndFallback) {
  // A real repository with one commit, which gives the new worktree something to check out.
  TempDir repo;
  run_git(repo.path(), {"init", "-q"});
  repo.write("README", "hello\n");
  run_git(repo.path(), {"add", "README"});
  run_git(repo.path(), {"commit", "-q", "-m", "first"});

  auto scratch = spawn::resolve_workspace(task_of("s-1"), repo.path());
  ASSERT_TRUE(scratch) << scratch.error().chain();
  EXPECT_EQ(*scratch, repo.path() / ".orv/board/workspaces/s-1");
  EXPECT_TRUE(fs::is_directory(*scratch));
  // Every folder created on the way down is private to the owner, not just the last one.
  for (const char* dir : {".orv", ".orv/board", ".orv/board/workspaces", ".orv/board/workspaces/s-1"}) {
    EXPECT_EQ(mode_of(repo.path() / dir), 0700u) << dir;
  }
  // A second run uses the same folder and what the first left in it.
  std::ofstream(*scratch / "left") << "x";
  auto again = spawn::resolve_workspace(task_of("s-1"), repo.path());
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::exists(*again / "left"));

  auto tree = spawn::resolve_workspace(task_of("w-1", "worktree"), repo.path());
  ASSERT_TRUE(tree) << tree.error().chain();
  EXPECT_EQ(*tree, repo.path() / ".orv/board/worktrees/w-1");
  // The committed file shows that a checkout took place, and git's own list below shows that the
  // folder is a registered worktree and not a plain copy.
  EXPECT_TRUE(fs::exists(*tree / "README"));
  EXPECT_NE(run_git(repo.path(), {"worktree", "list"}).find(".orv/board/worktrees/w-1"), std::string::npos);

  // A leftover folder that is no working worktree is used as it is.
  fs::create_directories(repo.path() / ".orv/board/worktrees/w-2");
  auto leftover = spawn::resolve_workspace(task_of("w-2", "worktree"), repo.path());
  ASSERT_TRUE(leftover);
  EXPECT_EQ(*leftover, repo.path() / ".orv/board/worktrees/w-2");
  // Git was not asked to add anything for this task, so its list does not mention it.
  EXPECT_EQ(run_git(repo.path(), {"worktree", "list"}).find("w-2"), std::string::npos);

  // Outside git: the warning, then the scratch folder.
  TempDir plain;
  // resolve_workspace runs inside the test process, so its warning can be captured here.
  testing::internal::CaptureStderr();
  auto fallback = spawn::resolve_workspace(task_of("w-3", "worktree"), plain.path());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fallback) << fallback.error().chain();
  EXPECT_EQ(*fallback, plain.path() / ".orv/board/workspaces/w-3");
  EXPECT_TRUE(fs::is_directory(*fallback));
  // The failed attempt leaves no worktree folder behind.
  EXPECT_FALSE(fs::exists(plain.path() / ".orv/board/worktrees/w-3"));
  // The part in brackets is git's own text, which can vary, so only the wording around it is
  // checked.
  EXPECT_NE(err.find("[board::spawn] warning: git worktree add failed for w-3 ("), std::string::npos) << err;
  EXPECT_NE(err.find("), cleaning partial worktree + falling back to scratch\n"), std::string::npos) << err;
}

// ---------------------------------------------------------------- spawn

// A project with only the board's MCP server and its own Node.js, and the
// dispatcher's environment with secrets and strangers in it.
struct SpawnFixture {
  TempDir root;
  ClaudeStandin claude;
  EnvGuard env;

  SpawnFixture() {
    // Empty files are enough: the tests only look at whether the paths end up in the worker's
    // configuration.
    root.write("MCP-servers/orv-board/dist/index.js", "");
    root.write(".node/node", "");
    env.set("PATH", (claude.dir().string() + ":/usr/bin:/bin").c_str());
    env.set("CLAUDE_BIN", nullptr);
    env.set("ORV_TOKEN", "account-token");
    env.set("ORV_GATEWAY_SCHEDULER_SECRET", "gw-secret");
    // Must be replaced by the token of the request and not handed on to the worker.
    env.set("ORV_BOARD_WRITE_TOKEN", "dispatcher-own-token");
    env.set("ANTHROPIC_API_KEY", "sk-test");
    env.set("ORV_BOARD_USE_API_KEY", nullptr);
    env.set("ORV_BOARD_WORKER_SKIP_PERMISSIONS", nullptr);
    env.set("NOT_LISTED", "1");
    env.set("LISTED_ONE", "yes");
    // Tests the parsing as well: blanks around a name are trimmed, the empty item after the last
    // comma is ignored, and ORV_TOKEN stays out even though it is listed.
    env.set("ORV_BOARD_WORKER_ENV", " LISTED_ONE , ORV_TOKEN,");
    env.set("CLAUDE_CONFIG_DIR", "/cfg");
    env.set("LC_ALL", "C.UTF-8");
    env.set("https_proxy", "http://proxy:1");
    env.set("ORV_GATEWAY_URL", "http://127.0.0.1:9");
    claude.plan({{"worker", actions::finish()}});
  }

  // Resolves the workspace for real, so the folder exists before the worker starts. If that fails,
  // the project root stands in, so the request can still be built after the failure is reported.
  spawn::SpawnRequest request(const std::string& id, const std::string& kind = "scratch") {
    spawn::SpawnRequest r;
    r.task = task_of(id, kind);
    auto ws = spawn::resolve_workspace(r.task, root.path());
    EXPECT_TRUE(ws) << ws.error().chain();
    r.workspace = ws ? *ws : root.path();
    r.model = "claude-sonnet-4-6";
    r.guidance = "Work the task.";
    r.prompt = "Start on " + id;
    r.log_path = root.path() / ".orv/board/logs" / (id + ".log");
    r.project_root = root.path();
    // Made from the id, so a test can tell this token from the dispatcher's own.
    r.write_token = "tok-" + id;
    // An unusual name, which shows that the worker is told the path in the request and not one
    // worked out from the project root.
    r.board_db = root.path() / "other-board.db";
    return r;
  }

  // Waits for the worker to end (it is this process's child) and reaps it.
  static void reap(std::uint32_t pid) {
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, 0);
  }
};

TEST(BoardSpawn, RecordsTheCommandLineAndAllowListedEnvironment) {
  SpawnFixture f;
  auto req = f.request("t-1");
  testing::internal::CaptureStderr();
  auto pid = spawn::spawn_worker(req);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pid) << pid.error().chain();
  // Once the worker has ended, its record and its log are complete and can be read without a race.
  SpawnFixture::reap(*pid);
  ASSERT_TRUE(f.claude.wait_records(1, "worker"));
  const json rec = f.claude.records("worker")[0];
  // The returned pid is that of the Claude program itself, with no shell in between; the pid
  // checks and signals depend on this.
  EXPECT_EQ(rec["pid"], *pid);

  const fs::path ws = f.root.path() / ".orv/board/workspaces/t-1";
  const fs::path config = ws / ".mcp.json";
  // Order counts as well as content. By default --permission-mode stands at index 6 and the
  // configuration path comes last, and the two tests after this one rely on those places.
  const std::vector<std::string> args = {
      "-p", "--model", "claude-sonnet-4-6", "--output-format", "stream-json", "--verbose", "--permission-mode",
      "acceptEdits", "--append-system-prompt", "Work the task.", "Start on t-1", "--allowed-tools", "mcp__orv-board",
      "--mcp-config", config.string()};
  EXPECT_EQ(rec["args"].get<std::vector<std::string>>(), args);
  EXPECT_EQ(rec["program"], f.claude.program().string());
  EXPECT_EQ(rec["cwd"], ws.string());
  // The prompt travels as an argument, so the worker's stdin is empty.
  EXPECT_EQ(rec["stdin"], "");

  // The configuration holds resolved paths, which differ from the plain ones if the temporary
  // folder lies behind a symbolic link.
  const fs::path canon = fs::canonical(f.root.path());
  // The file is compared byte for byte, indentation included. The command is the project's own
  // Node.js, not one found on PATH.
  EXPECT_EQ(orv::testing::read_file(config),
            "{\n  \"mcpServers\": {\n    \"orv-board\": {\n      \"args\": [\n        \"" + canon.string() +
                "/MCP-servers/orv-board/dist/index.js\"\n      ],\n      \"command\": \"" + canon.string() +
                "/.node/node\"\n    }\n  }\n}");

  // Exactly the allow-listed variables this process has, the listed name
  // and the board's variables.
  std::set<std::string> expected = {"LISTED_ONE",      "ORV_BOARD_TASK", "ORV_TURN_ID",      "ORV_BOARD_WORKSPACE",
                                    "ORV_BOARD_DB",    "ORV_PROFILE",    "ORV_TENANT",       "ORV_PROJECT_PATH",
                                    "ORV_GATEWAY_URL", "ORV_BOARD_WRITE_TOKEN"};
  const std::set<std::string> plain = {"PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "TZ", "TMPDIR", "TERM"};
  const std::set<std::string> proxies = {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                                         "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"};
  for (char** entry = environ; *entry; ++entry) {
    // An entry reads NAME=value, so the name is everything before the first equals sign.
    std::string name(*entry, std::strchr(*entry, '=') - *entry);
    if (plain.contains(name) || proxies.contains(name) || name.starts_with("LC_") || name.starts_with("CLAUDE_")) {
      expected.insert(name);
    }
  }
  std::set<std::string> names;
  for (auto& [name, value] : rec["env"].items()) names.insert(name);
  // Comparing whole sets also catches extras: NOT_LISTED, ORV_TOKEN and ANTHROPIC_API_KEY are set
  // in this process and must not appear.
  EXPECT_EQ(names, expected);
  // The expected set is partly computed, so this makes sure that the three variables set by the
  // fixture really took part in the comparison.
  EXPECT_TRUE(names.contains("CLAUDE_CONFIG_DIR") && names.contains("LC_ALL") && names.contains("https_proxy"));
  const json& e = rec["env"];
  EXPECT_EQ(e["ORV_BOARD_TASK"], "t-1");
  EXPECT_EQ(e["ORV_TURN_ID"], "board:t-1");
  EXPECT_EQ(e["ORV_BOARD_WORKSPACE"], ws.string());
  EXPECT_EQ(e["ORV_BOARD_DB"], (f.root.path() / "other-board.db").string());
  // The value for a task without an assignee.
  EXPECT_EQ(e["ORV_PROFILE"], "default");
  EXPECT_EQ(e["ORV_TENANT"], "tenant-a");
  // Unlike the paths in the configuration file, this one is passed as given, without resolving
  // links.
  EXPECT_EQ(e["ORV_PROJECT_PATH"], f.root.path().string());
  EXPECT_EQ(e["ORV_GATEWAY_URL"], "http://127.0.0.1:9");
  // The request's token has taken the place of the one in the dispatcher's environment.
  EXPECT_EQ(e["ORV_BOARD_WRITE_TOKEN"], "tok-t-1");

  // The log: owner-only, in owner-only folders, holding the worker's result.
  const fs::path log = f.root.path() / ".orv/board/logs/t-1.log";
  EXPECT_EQ(mode_of(log), 0600u);
  EXPECT_EQ(mode_of(log.parent_path()), 0700u);
  EXPECT_NE(orv::testing::read_file(log).find("\"type\":\"result\""), std::string::npos);
}

TEST(BoardSpawn, SwitchesChangeTheWorkersFlagsAndKey) {
  SpawnFixture f;
  f.env.set("ORV_BOARD_USE_API_KEY", "1");
  f.env.set("ORV_BOARD_WORKER_SKIP_PERMISSIONS", "1");
  auto req = f.request("t-2");
  // Empty rather than unset: ORV_PROFILE then becomes an empty string and does not fall back to
  // "default".
  req.task.assignee = "";
  testing::internal::CaptureStderr();
  auto pid = spawn::spawn_worker(req);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pid) << pid.error().chain();
  SpawnFixture::reap(*pid);
  ASSERT_TRUE(f.claude.wait_records(1, "worker"));
  const json rec = f.claude.records("worker")[0];
  const auto args = rec["args"].get<std::vector<std::string>>();
  // Stops the test before index 6 is read from a list that is too short.
  ASSERT_GE(args.size(), 7u);
  // The flag takes the place where --permission-mode stands by default, and that option is gone
  // altogether.
  EXPECT_EQ(args[6], "--dangerously-skip-permissions");
  EXPECT_EQ(std::count(args.begin(), args.end(), "--permission-mode"), 0);
  // Skipping permissions is announced on stderr under the name of the switch that caused it.
  EXPECT_NE(err.find("ORV_BOARD_WORKER_SKIP_PERMISSIONS"), std::string::npos) << err;
  // The key is in the dispatcher's environment in the previous test too; it gets through here
  // because of the first switch.
  EXPECT_EQ(rec["env"]["ANTHROPIC_API_KEY"], "sk-test");
  EXPECT_EQ(rec["env"]["ORV_PROFILE"], "");
  // The switches do not widen the list for other secrets.
  EXPECT_FALSE(rec["env"].contains("ORV_TOKEN"));
}

TEST(BoardSpawn, OwnFoldersKeepTheirConfigAndARespawnEmptiesTheLog) {
  SpawnFixture f;
  TempDir own;
  // A folder of the user's own that already holds a file under the name a worker configuration
  // would have.
  own.write(".mcp.json", "{\"mine\": true}");
  auto req = f.request("t-3", "dir:" + own.path().string());
  // The actions are used up one per run: the first worker writes the marker text and the second
  // ends without a result.
  f.claude.plan({{"worker", json::array({actions::finish("first run output"), actions::exit_without_result(0)})}});
  auto first = spawn::spawn_worker(req);
  ASSERT_TRUE(first) << first.error().chain();
  // The first worker must be gone before the second start, or both could write to the same log.
  SpawnFixture::reap(*first);
  const fs::path log = req.log_path;
  EXPECT_NE(orv::testing::read_file(log).find("first run output"), std::string::npos);

  auto second = spawn::spawn_worker(req);
  ASSERT_TRUE(second);
  SpawnFixture::reap(*second);
  // Starting again replaces the log's content instead of adding to it.
  EXPECT_EQ(orv::testing::read_file(log).find("first run output"), std::string::npos);
  ASSERT_TRUE(f.claude.wait_records(2, "worker"));

  // For a dir: workspace the configuration goes under the project's .orv folder, named after the
  // task, so the user's own .mcp.json is not overwritten.
  const fs::path config = f.root.path() / ".orv/board/mcp/t-3.json";
  const auto args = f.claude.records("worker")[1]["args"].get<std::vector<std::string>>();
  EXPECT_EQ(args.back(), config.string());
  // Only the configuration moves; the worker still runs in the user's folder.
  EXPECT_EQ(f.claude.records("worker")[1]["cwd"], own.path().string());
  EXPECT_EQ(orv::testing::read_file(own.path() / ".mcp.json"), "{\"mine\": true}");
  EXPECT_NE(orv::testing::read_file(config).find("orv-board"), std::string::npos);
  EXPECT_EQ(mode_of(config.parent_path()), 0700u);
}

TEST(BoardSpawn, FailuresStartNothing) {
  SpawnFixture f;
  // No MCP server installed: no configuration and no flag.
  fs::remove_all(f.root.path() / "MCP-servers");
  auto bare = f.request("t-4");
  auto pid = spawn::spawn_worker(bare);
  // A project without the board's server still gets a worker, just without tools from it.
  ASSERT_TRUE(pid) << pid.error().chain();
  SpawnFixture::reap(*pid);
  ASSERT_TRUE(f.claude.wait_records(1, "worker"));
  auto args = f.claude.records("worker")[0]["args"].get<std::vector<std::string>>();
  EXPECT_EQ(std::count(args.begin(), args.end(), "--mcp-config"), 0);
  EXPECT_FALSE(fs::exists(bare.workspace / ".mcp.json"));

  auto no_token = f.request("t-5");
  // A missing token is an error in itself; the one in the dispatcher's environment is not used in
  // its place.
  no_token.write_token.reset();
  auto refused = spawn::spawn_worker(no_token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "spawn_worker: no write token for t-5");

  f.env.set("CLAUDE_BIN", "/no/such/claude");
  // The workspace is already made by request(), but the program is looked up before the log is
  // opened, so no log file appears.
  auto missing = spawn::spawn_worker(f.request("t-6"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with(
      "Board dispatch requires the Claude CLI ('/no/such/claude' not found).\n  → "));
  EXPECT_FALSE(fs::exists(f.root.path() / ".orv/board/logs/t-6.log"));
  // Counts every kind of record: only the first worker of this test ran, and neither refusal
  // started a program.
  EXPECT_EQ(f.claude.records().size(), 1u);
}

// ---------------------------------------------------------------- pids

TEST(BoardWorkerPids, OnlyTheTasksLiveWorkerIsSignalled) {
  SpawnFixture f;
  orv::testing::SleepChild planted;   // no ORV_BOARD_TASK at all, in the test's own group
  TaggedSleep other("t-other");       // another task's "worker"
  // The worker has to stay alive while the pid rules are tried on it.
  f.claude.plan({{"worker", actions::hang()}});

  auto req = f.request("t-7");
  auto pid = spawn::spawn_worker(req);
  ASSERT_TRUE(pid) << pid.error().chain();
  ASSERT_TRUE(f.claude.wait_records(1, "worker"));
  const pid_t worker = static_cast<pid_t>(*pid);
  // Its own session, so its group is its own.
  EXPECT_EQ(::getsid(worker), worker);
  EXPECT_EQ(::getpgid(worker), worker);

  // Alive means both that the process runs and that its environment names this task. A live worker
  // asked about under another id therefore counts as not alive.
  EXPECT_TRUE(spawn::pid_alive(*pid, "t-7"));
  EXPECT_FALSE(spawn::pid_alive(*pid, "t-8"));
  EXPECT_FALSE(spawn::pid_alive(planted.pid(), "t-7"));
  EXPECT_FALSE(spawn::pid_alive(other.pid(), "t-7"));
  EXPECT_TRUE(spawn::pid_alive(other.pid(), "t-other"));
  // To kill(), 0 means the caller's own process group and -1 every process it may signal, so
  // neither may pass as a worker's pid.
  EXPECT_FALSE(spawn::pid_alive(0, "t-7"));
  EXPECT_FALSE(spawn::pid_alive(-1, "t-7"));

  // Each of these three pids is live but does not belong to the task named, so the call returns
  // false and sends nothing.
  EXPECT_FALSE(spawn::terminate_graceful(planted.pid(), "t-7", std::chrono::milliseconds(100)));
  EXPECT_FALSE(spawn::terminate_graceful(other.pid(), "t-7", std::chrono::milliseconds(100)));
  EXPECT_FALSE(spawn::terminate_graceful(*pid, "t-8", std::chrono::milliseconds(100)));
  EXPECT_TRUE(running(worker));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(spawn::terminate_graceful(*pid, "t-7"));
  // Well under the five-second wait tested below, so the worker ended on the polite signal and was
  // not killed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(spawn::pid_alive(*pid, "t-7"));
  // An ended child that is not yet reaped is gone all the same; untrack reaps it.
  spawn::untrack_pid(*pid);
  // An entry in /proc lasts until the process is reaped, so its disappearance shows that
  // untrack_pid left no zombie. Polling avoids relying on the exact moment.
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(worker)); }))
      << orv::testing::read_file("/proc/" + std::to_string(worker) + "/stat");

  // Neither bystander was hit, although one of them shares the test's own process group.
  EXPECT_TRUE(planted.alive());
  EXPECT_TRUE(running(other.pid()));
}

TEST(BoardWorkerPids, AWorkerIgnoringTermIsKilledAfterFiveSeconds) {
  SpawnFixture f;
  orv::testing::SleepChild planted;
  f.claude.plan({{"worker", actions::hang(true)}});
  auto pid = spawn::spawn_worker(f.request("t-9"));
  ASSERT_TRUE(pid) << pid.error().chain();
  ASSERT_TRUE(f.claude.wait_records(1, "worker"));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(spawn::terminate_graceful(*pid, "t-9"));
  const auto took = std::chrono::steady_clock::now() - start;
  // The bounds lie around the five-second wait: 100 ms of tolerance below it, and three seconds
  // above it for the kill and a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_FALSE(spawn::pid_alive(*pid, "t-9"));
  spawn::untrack_pid(*pid);
  EXPECT_TRUE(planted.alive());
}

// ---------------------------------------------------------------- children of the one-shot and `call`

TEST(BoardChildEnv, DropsOrvSecretsOnly) {
  EnvGuard env;
  env.set("ORV_TOKEN", "a");
  env.set("ORV_BOARD_WRITE_TOKEN", "b");
  env.set("ORV_GATEWAY_SCHEDULER_SECRET", "c");
  // Shares the ORV_ prefix with the secrets but must survive, so variables are not dropped by
  // prefix alone.
  env.set("ORV_KEYGEN_ENABLED", "1");
  env.set("ANTHROPIC_API_KEY", "k");
  env.set("PLAIN_VALUE", "p");
  orv::process::SpawnOptions o;
  // The env program prints the environment it was given, so its output shows what such a child
  // really receives.
  o.argv = {"env"};
  // Called after the variables are set, so the changes are worked out with the secrets present.
  o.env = spawn::child_env_changes();
  o.out = orv::process::Stdio::pipe;
  auto r = orv::process::run(o);
  ASSERT_TRUE(r && r->status.success());
  for (const char* gone : {"ORV_TOKEN=", "ORV_BOARD_WRITE_TOKEN=", "ORV_GATEWAY_SCHEDULER_SECRET="}) {
    // Looks for the name at the start of a line, so a longer name that ends the same way does not
    // count. The first line has no newline before it and is checked separately below.
    EXPECT_EQ(r->out.find(std::string("\n") + gone), std::string::npos) << gone;
    EXPECT_FALSE(r->out.starts_with(gone)) << gone;
  }
  // The API key stays for these children, while a worker gets it only when its switch is set.
  for (const char* kept : {"ORV_KEYGEN_ENABLED=1", "ANTHROPIC_API_KEY=k", "PLAIN_VALUE=p"}) {
    EXPECT_NE(r->out.find(kept), std::string::npos) << kept;
  }
}

}  // namespace

// `service start` and `service stop` on the real binary in a temporary
// project: the real daemon and worker, Node stand-ins of the gateway and the
// two web surfaces (fixtures/service_surfaces) answering their health paths
// on free loopback ports, `.node/node` a wrapper around the system's Node,
// and a fake `xdg-open` on PATH that records what it was asked to open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sleep_child.h"
#include "support/free_port.h"
#include "support/live_process.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "support/worker_project.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::RunResult;
using testing::TempDir;

const fs::path kFixtures = fs::path(ORV_TEST_FIXTURES_DIR) / "service_surfaces";

// The system's Node, found once on this process's PATH.
std::string system_node() {
  // The folders are tried in this order and the first executable node wins, so one in /usr/bin is
  // taken before one in /usr/local/bin.
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const fs::path candidate = fs::path(dir) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  // With none in the three folders, the bare name goes into the wrapper script and sh looks it up
  // on PATH when the wrapper runs.
  return "node";
}

// Writes an executable sh script. The body has to bring its own line ends, and the parent folders
// come first because ofstream does not create them.
void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. Linux refuses to execute a file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  // The given bits replace the old ones, so the mode becomes 0700 whatever the umask was.
  fs::permissions(path, fs::perms::owner_all);
}

// Empty text means no pid. Otherwise stoi stops at the first character that is not a digit, so
// "4211\n" gives 4211, while text that does not start with a number throws.
std::optional<std::int32_t> pid_in(const fs::path& file) {
  const std::string text = read_file(file);
  if (text.empty()) return std::nullopt;
  return std::stoi(text);
}

// The pid a file holds once it holds one, looking for at most `limit`.
std::optional<std::int32_t> pid_within(const fs::path& file, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto pid = pid_in(file)) return pid;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Gives 0 when stat fails. The tests expect 0700 or 0600, so a missing file fails their comparison
// without a check of its own.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type: a regular file with st_mode 0100600 gives 0600.
  return st.st_mode & 0777;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every process of this project: the orv-core ones, then whatever still works
// in a folder under the project (the Node stand-ins), with their groups.
void kill_everything_in(const fs::path& root) {
  testing::kill_project_processes(root);
  const std::string prefix = root.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Processes are the entries of /proc with all-digit names. Skipping the others also keeps stoi
    // below from throwing on a name such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // A process can end during the scan, or its cwd link may not be readable. The error_code form
    // turns both into a skipped entry; a throw would leave the destructor that calls this and end
    // the whole test program.
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
    if (ec || !cwd.string().starts_with(prefix)) continue;
    const pid_t pid = std::stoi(name);
    // The test process must not kill itself. Of the two signals that follow, the negative pid
    // reaches a whole process group and works only if that pid leads one; the plain pid covers a
    // process that does not.
    if (pid == ::getpid()) continue;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

// A project laid out for `service`: the three stand-in scripts, the bundled
// Node wrapper, a bin folder first on PATH holding the fake xdg-open, and
// free ports for the gateway and both surfaces.
class ServiceProject {
 public:
  // Each fixture is copied under the path and name that `service start` runs, so gateway.js
  // becomes orv-console/dist/index.js. A test that wants another behaviour replaces or removes
  // these files before its first start.
  ServiceProject() {
    const fs::path root = dir_.path();
    fs::create_directories(root / "MCP-servers" / "orv-console" / "dist");
    fs::copy_file(kFixtures / "gateway.js", root / "MCP-servers" / "orv-console" / "dist" / "index.js");
    fs::create_directories(root / "MCP-servers" / "brain" / "dist");
    fs::copy_file(kFixtures / "brain.js", root / "MCP-servers" / "brain" / "dist" / "serve.js");
    fs::create_directories(root / "one" / "web");
    fs::copy_file(kFixtures / "one.mjs", root / "one" / "web" / "server.mjs");
    // exec replaces the shell with Node under the same pid, so a signal sent to the started
    // process reaches Node itself. The quoted "$@" passes each argument on unsplit.
    write_script(root / ".node" / "node", "exec " + system_node() + " \"$@\"\n");
    // Each call appends one line, so the log shows how often and in what order pages were opened.
    // It does not exist before the first call, which is how the tests see that nothing was opened.
    write_script(bin() / "xdg-open", "echo \"$@\" >> " + opened_log().string() + "\n");
    web_port = testing::free_loopback_port();
    brain_port = testing::free_loopback_port();
    one_port = testing::free_loopback_port();
  }
  // The body runs before dir_ is destroyed, so the processes are killed while their folder still
  // exists. It also cleans up after a test that a failed ASSERT ended before its own `stop`.
  ~ServiceProject() { kill_everything_in(dir_.path()); }

  const fs::path& root() const { return dir_.path(); }
  fs::path bin() const { return dir_.path() / "test-bin"; }
  fs::path opened_log() const { return dir_.path() / "xdg-open.log"; }
  fs::path run(const std::string& file) const { return dir_.path() / ".orv" / "run" / file; }

  // Runs one `service` command in the project and gives back its exit code and output. Ports and
  // PATH travel in the environment, so each call on one project sees the same ports.
  RunResult service(std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) const {
    testing::RunOptions options = testing::in_project(dir_.path());
    const char* path = std::getenv("PATH");
    // The test folder comes first, so its xdg-open, and a node if a test writes one there, is
    // found before the system's.
    options.env.emplace_back("PATH", bin().string() + ":" + (path ? path : "/usr/bin:/bin"));
    options.env.emplace_back("WEB_PORT", std::to_string(web_port));
    options.env.emplace_back("BRAIN_PORT", std::to_string(brain_port));
    options.env.emplace_back("ORV_ONE_PORT", std::to_string(one_port));
    // An entry without a value, so that a switch set in the environment of the test run does not
    // decide the result. The extra entries come after it, which lets a test give the switch a
    // value again.
    options.env.emplace_back("ORV_NO_OPEN_BROWSER", std::nullopt);
    for (auto& e : extra) options.env.push_back(std::move(e));
    // Turns {"start", "--no-browser"} into `service start --no-browser`.
    args.insert(args.begin(), "service");
    return testing::run_orv(args, options);
  }

  // With the head "[service] gateway already healthy" and port 8080 this gives "[service] gateway
  // already healthy on :8080". There is no line end; callers that check for one add it.
  std::string port_line(const std::string& head, int port) const { return head + " on :" + std::to_string(port); }

  int web_port = 0;
  int brain_port = 0;
  int one_port = 0;

 private:
  TempDir dir_;
};

// A missing pid counts as not alive, and is tested first so that the dereference is valid.
bool alive(std::optional<std::int32_t> pid) {
  return pid && testing::process_alive(static_cast<std::uint32_t>(*pid));
}

// Start, start again and stop share one project, and each stage is checked against the pids and
// files the stage before it left.
TEST(ServiceStart, BringsUpTheStackThenFindsItHealthyThenStopsAllFive) {
  ServiceProject p;
  RunResult first = p.service({"start", "--no-browser"});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  for (const std::string& line :
       {std::string("[service] applying pending migrations…\n"), std::string("[service] ensuring daemon…\n"),
        std::string("[service] starting worker…\n"),
        p.port_line("[service] ✅ gateway healthy", p.web_port) + "\n",
        p.port_line("[service] ✅ brain console", p.brain_port) + "\n",
        p.port_line("[service] ✅ orv one", p.one_port) + "\n"})
    EXPECT_TRUE(contains(first.out, line)) << line << "\n--- got:\n" << first.out;
  // These compare positions in the output. The loop above has already looked for each text, so a
  // missing one, whose position would be npos, shows up there.
  EXPECT_LT(first.out.find("ensuring daemon"), first.out.find("starting worker"));
  EXPECT_LT(first.out.find("starting worker"), first.out.find("gateway healthy"));
  EXPECT_LT(first.out.find("gateway healthy"), first.out.find("brain console on"));

  // The pieces' records: private folder, private pid files naming live
  // processes; --no-browser reached the gateway as ORV_NO_OPEN_BROWSER=1.
  EXPECT_EQ(mode_of(p.root() / ".orv" / "run"), 0700u);
  for (const char* file : {"gateway.pid", "brain.pid", "one.pid"}) {
    EXPECT_EQ(mode_of(p.run(file)), 0600u) << file;
    EXPECT_TRUE(alive(pid_in(p.run(file)))) << file;
  }
  EXPECT_TRUE(contains(read_file(p.root() / ".orv" / "system.log"), "ORV_NO_OPEN_BROWSER=1"));
  // The brain console is handed the gateway's port as well as its own.
  EXPECT_TRUE(contains(read_file(p.root() / ".orv" / "logs" / "brain-console.log"),
                       "WEB_PORT=" + std::to_string(p.web_port)));
  EXPECT_FALSE(fs::exists(p.opened_log()));
  // The marker for the first opening is not written either, so a start with --no-browser does not
  // use up that first time.
  EXPECT_FALSE(fs::exists(p.root() / ".orv" / "workspace" / ".gateway_opened"));

  // A second start touches nothing that runs and opens no browser.
  const auto gateway_pid = pid_in(p.run("gateway.pid"));
  // This start has no --no-browser, so an unopened browser is due to the gateway being healthy
  // already.
  RunResult second = p.service({"start"});
  EXPECT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_TRUE(contains(second.out, p.port_line("[service] gateway already healthy", p.web_port) + "\n")) << second.out;
  EXPECT_TRUE(contains(second.out, p.port_line("[service] brain console already running", p.brain_port)));
  EXPECT_TRUE(contains(second.out, p.port_line("[service] orv one already running", p.one_port)));
  // The same pid before and after shows that the gateway was not replaced.
  EXPECT_EQ(pid_in(p.run("gateway.pid")), gateway_pid);
  EXPECT_FALSE(fs::exists(p.opened_log()));

  // The pid files of the daemon and the worker are waited for, up to 60 seconds each, while those
  // of the surfaces are read at once.
  const auto daemon_pid = pid_within(p.root() / ".orv" / "daemon.pid", 60s);
  const auto worker_pid = pid_within(p.root() / ".orv" / "worker.pid", 60s);
  // Has to be an ASSERT, because both pids are dereferenced further down.
  ASSERT_TRUE(daemon_pid && worker_pid) << read_file(p.root() / ".orv" / "system.log");
  // Collected before the stop, which removes the three surface pid files.
  const std::vector<std::optional<std::int32_t>> five{gateway_pid, pid_in(p.run("brain.pid")),
                                                       pid_in(p.run("one.pid")), daemon_pid, worker_pid};

  RunResult stopped = p.service({"stop"});
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  for (const std::string& line : {"[service] brain console stopped (:" + std::to_string(p.brain_port) + ")\n",
                                  "[service] orv one stopped (:" + std::to_string(p.one_port) + ")\n",
                                  "[service] gateway stopped (:" + std::to_string(p.web_port) + ")\n",
                                  std::string("[service] stopping worker…\n"), std::string("[service] daemon stopped\n")})
    EXPECT_TRUE(contains(stopped.out, line)) << line << "\n--- got:\n" << stopped.out;
  // The printed lines alone do not prove an exit, so each process gets up to 10 seconds to be
  // gone.
  for (const auto& pid : five)
    EXPECT_TRUE(testing::gone_within(static_cast<std::uint32_t>(*pid), 10s)) << *pid;
  for (const char* file : {"gateway.pid", "brain.pid", "one.pid"}) EXPECT_FALSE(fs::exists(p.run(file))) << file;
}

// Ends the gateway alone, so that the next start starts it afresh while the
// rest keeps running.
void end_gateway(const ServiceProject& p) {
  // This pid must lead its process group, since the signal below goes to the negated pid.
  const auto pid = pid_in(p.run("gateway.pid"));
  ASSERT_TRUE(pid);
  ::kill(-*pid, SIGKILL);
  // Waiting keeps a gateway that is still ending from being met by the next start.
  ASSERT_TRUE(testing::gone_within(static_cast<std::uint32_t>(*pid), 10s));
  // A process ended by SIGKILL cannot tidy up after itself, so its record is removed here.
  fs::remove(p.run("gateway.pid"));
}

// The gateway is ended between the three starts because a start that finds it healthy opens
// nothing.
TEST(ServiceStart, OpensSimpleTheFirstTimeThenTheRootPageAndNothingWhenTheSwitchIsPresent) {
  ServiceProject p;
  const std::string base = "http://localhost:" + std::to_string(p.web_port);
  // Only the switch's presence counts: "0" still opens nothing.
  RunResult quiet = p.service({"start"}, {{"ORV_NO_OPEN_BROWSER", "0"}});
  ASSERT_EQ(quiet.code, 0) << quiet.out << quiet.err;
  EXPECT_FALSE(fs::exists(p.opened_log()));
  EXPECT_TRUE(contains(read_file(p.root() / ".orv" / "system.log"), "ORV_NO_OPEN_BROWSER=1"));
  end_gateway(p);

  RunResult first = p.service({"start"});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  // Equality shows exactly one opening. It is /simple, so the quiet start before it did not count
  // as the first.
  EXPECT_EQ(read_file(p.opened_log()), base + "/simple\n");
  EXPECT_TRUE(fs::exists(p.root() / ".orv" / "workspace" / ".gateway_opened"));
  end_gateway(p);

  RunResult later = p.service({"start"});
  ASSERT_EQ(later.code, 0) << later.out << later.err;
  // The log is never cleared, so it now holds the earlier /simple line followed by the new one for
  // the root page.
  EXPECT_EQ(read_file(p.opened_log()), base + "/simple\n" + base + "/\n");
  p.service({"stop"});
}

TEST(ServiceStart, ASurfaceThatNeverAnswersShowsItsLogTailAndAMissingOneIsSilent) {
  ServiceProject p;
  // The constructor has already put brain.js at this path, and copy_file fails on an existing
  // target without the overwrite option.
  fs::copy_file(kFixtures / "mute.js", p.root() / "MCP-servers" / "brain" / "dist" / "serve.js",
                fs::copy_options::overwrite_existing);
  fs::remove(p.root() / "one" / "web" / "server.mjs");
  RunResult r = p.service({"start", "--no-browser"});
  // A surface that does not answer is reported but does not change the exit code.
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const fs::path log = p.root() / ".orv" / "logs" / "brain-console.log";
  std::string expected = "[service] ❌ brain console did not answer on :" + std::to_string(p.brain_port) +
                         " within 5s\n           ── last 10 lines of " + log.string() + " ──\n";
  for (int i = 3; i <= 12; ++i) expected += "           mute line " + std::to_string(i) + "\n";
  EXPECT_TRUE(contains(r.out, expected)) << r.out;
  EXPECT_FALSE(contains(r.out, "mute line 2\n"));
  EXPECT_FALSE(contains(r.out, "orv one")) << r.out;
  EXPECT_TRUE(contains(r.out, p.port_line("[service] ✅ gateway healthy", p.web_port)));
  p.service({"stop"});
}

// With the wrapper gone the fake node, first on PATH, is asked for its version and reports
// 22.12.0, one minor version below the required 22.13.
TEST(ServiceStart, WithoutBundledNodeATooOldSystemNodeIsRefused) {
  ServiceProject p;
  fs::remove(p.root() / ".node" / "node");
  write_script(p.bin() / "node", "echo v22.12.0\n");
  RunResult r = p.service({"start", "--no-browser"});
  EXPECT_EQ(r.code, 1);
  // The same text is expected twice: as the command's error on stderr and as the reason on the
  // brain console's line on stdout.
  const std::string text = "no bundled Node (.node/node) and no system Node ≥22.13 on PATH (node:sqlite is required)";
  EXPECT_TRUE(contains(r.err, "Error: " + text + "\n")) << r.err;
  EXPECT_TRUE(contains(r.out, "[service] ⚠️  brain console not started: " + text + "\n")) << r.out;
  EXPECT_FALSE(fs::exists(p.run("gateway.pid")));
  p.service({"stop"});
}

TEST(ServiceStart, AFailingDaemonEnsureIsReportedAndTheRestStillStarts) {
  ServiceProject p;
  // A folder in the place of the lock file makes the daemon step exit with 1.
  fs::create_directories(p.root() / ".orv" / "daemon.lock");
  RunResult r = p.service({"start", "--no-browser"});
  // The code stays 1 although the worker step and all three surfaces below come up.
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "[service] ❌ daemon: daemon ensure exited exit code: 1\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "[service] starting worker…\n"));
  EXPECT_TRUE(contains(r.out, p.port_line("[service] ✅ gateway healthy", p.web_port)));
  EXPECT_TRUE(contains(r.out, p.port_line("[service] ✅ brain console", p.brain_port)));
  EXPECT_TRUE(contains(r.out, p.port_line("[service] ✅ orv one", p.one_port)));
  p.service({"stop"});
}

using Sleeper = testing::SleepChild;

TEST(ServiceStop, APidFileNamingAnotherProgramIsRemovedAndNothingIsSignalled) {
  struct Case {
    const char* file;
    const char* label;
  };
  // Each case has its own project and sleeper, so nothing left by one can affect the next.
  for (const Case& c : {Case{"gateway.pid", "gateway"}, Case{"brain.pid", "brain console"},
                        Case{"one.pid", "orv one"}}) {
    ServiceProject p;
    Sleeper sleeper;
    // run("") ends in a separator, so its parent_path is the run folder itself.
    fs::create_directories(p.run("").parent_path());
    // The pid belongs to a live process, so checking only that it is alive would not be enough to
    // tell it from a surface.
    std::ofstream(p.run(c.file)) << sleeper.pid();
    RunResult r = p.service({"stop"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(contains(r.out, std::string("[service] ⚠️  ") + c.label + ": pid " + std::to_string(sleeper.pid()) +
                                    " is not ours — stale pid file removed, nothing stopped\n"))
        << r.out;
    EXPECT_TRUE(testing::process_alive(static_cast<std::uint32_t>(sleeper.pid()))) << c.file;
    EXPECT_FALSE(fs::exists(p.run(c.file)));
  }
}

TEST(ServiceStop, WithNothingRunningPrintsOnlyTheGatewayAndWorkerLines) {
  ServiceProject p;
  RunResult r = p.service({"stop"});
  EXPECT_EQ(r.code, 0);
  // Comparing the whole output also checks that the brain console, orv one and the daemon print
  // nothing.
  EXPECT_EQ(r.out, "[service] gateway stopped (:" + std::to_string(p.web_port) + ")\n[service] stopping worker…\n");
}

}  // namespace
}  // namespace orv

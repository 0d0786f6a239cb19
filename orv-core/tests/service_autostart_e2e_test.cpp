// `service install`, `uninstall` and `status` on the real binary: the
// systemd user unit written under a temporary XDG_CONFIG_HOME for a root
// holding a space and a "%", a fake systemctl on PATH recording its
// arguments, and the status report with nothing running and with pid files
// naming a dead process.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/free_port.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "util/sha256.h"
#include "util/siphash.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_orv;
using testing::RunResult;
using testing::TempDir;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A pid that named a process a moment ago and names none now.
int dead_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and buffered output that the child inherited from the test
  // process.
  if (child == 0) ::_exit(0);
  // The child must be reaped: a zombie would keep its pid and its /proc entry, and would not count
  // as gone.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// run() points HOME, XDG_CONFIG_HOME and PATH into base_, so units land in a temporary folder and
// systemctl calls reach a script that logs them. The tests check both against names computed from
// root_.
class ServiceAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space and the % both need care in a unit file. The tests and make_installable spell this
    // folder name out again.
    root_ = base_.path() / "my 100% orv";
    fs::create_directories(root_);
    // Each call appends one line with its arguments joined by spaces, so the log keeps the order
    // of calls; the exit code is 0 unless FAKE_SYSTEMCTL_EXIT gives another.
    base_.write("bin/systemctl",
                "#!/bin/sh\n"
                "echo \"$*\" >> \"$FAKE_SYSTEMCTL_LOG\"\n"
                "exit \"${FAKE_SYSTEMCTL_EXIT:-0}\"\n");
    fs::permissions(base_.path() / "bin" / "systemctl", fs::perms::owner_all);
    fs::create_directories(base_.path() / "home");
    port_ = std::to_string(testing::free_loopback_port());
  }

  // The pieces install needs: the bundled Node, the built gateway, the engine.
  void make_installable() {
    for (const char* file : {".node/node", "MCP-servers/orv-console/dist/index.js", "orv-core"}) {
      base_.write(fs::path("my 100% orv") / file, "");
    }
    fs::permissions(root_ / ".node" / "node", fs::perms::owner_all);
  }

  RunResult run(const std::vector<std::string>& args, const char* systemctl_exit = "0") {
    auto options = testing::in_project(root_);
    const char* path = std::getenv("PATH");
    options.env.push_back({"PATH", (base_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")});
    options.env.push_back({"HOME", (base_.path() / "home").string()});
    options.env.push_back({"XDG_CONFIG_HOME", (base_.path() / "config").string()});
    options.env.push_back({"FAKE_SYSTEMCTL_LOG", log().string()});
    options.env.push_back({"FAKE_SYSTEMCTL_EXIT", std::string(systemctl_exit)});
    // port_ is fixed for the test because status prints it; the two ports below are picked anew
    // for each run.
    options.env.push_back({"WEB_PORT", port_});
    options.env.push_back({"BRAIN_PORT", std::to_string(testing::free_loopback_port())});
    options.env.push_back({"ORV_ONE_PORT", std::to_string(testing::free_loopback_port())});
    return run_orv(args, options);
  }

  // The fake systemctl creates this file on its first call, so its absence means systemctl was not
  // called since the last removal.
  fs::path log() const { return base_.path() / "systemctl.log"; }
  fs::path units() const { return base_.path() / "config" / "systemd" / "user"; }
  // The unit name is tied to the root's path by the first 8 hex digits of its SHA-256, so two
  // roots get different names unless those 32 bits agree.
  std::string name() const { return "OrvConsole_" + util::sha256_hex(root_.string()).substr(0, 8); }
  // The hash covers the path plus the byte 0xFF, and the cast keeps its low 32 bits, padded to 8
  // digits: 0x1122334400000abc becomes OrvConsole_00000abc.
  std::string legacy_name() const {
    std::string bytes = root_.string();
    bytes.push_back(static_cast<char>(0xFF));
    return fmt::format("OrvConsole_{:08x}", static_cast<std::uint32_t>(util::siphash13(bytes)));
  }

  TempDir base_;
  fs::path root_;
  std::string port_;
};

TEST_F(ServiceAutostart, InstallWritesTheUnitAndEnablesIt) {
  make_installable();
  const RunResult r = run({"service", "install"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "[service] ✅ systemd user unit installed: " + name() + ".service (starts at login)\n"))
      << r.out;

  const std::string unit = read_file(units() / (name() + ".service"));
  // systemd reads % as the start of a specifier, so a literal one is written %%. Spaces also split
  // values in Environment and ExecStart, which is why those two are quoted and WorkingDirectory is
  // not.
  const std::string quoted_root = (base_.path() / "my 100%% orv").string();
  for (const std::string& line : {
           "WorkingDirectory=" + quoted_root + "\n",
           "Environment=\"ORV_PROJECT_PATH=" + quoted_root + "\"\n",
           "ExecStart=\"" + quoted_root + "/orv-core\" service start --no-browser\n",
       }) {
    EXPECT_TRUE(has(unit, line)) << line << "in\n" << unit;
  }
  // The reload comes first so that systemd knows the new unit when it is enabled. The exact text
  // also shows that install does not start the unit.
  EXPECT_EQ(read_file(log()), "--user daemon-reload\n--user enable " + name() + ".service\n");
}

TEST_F(ServiceAutostart, InstallRefusedBySystemctlWarnsAndSucceeds) {
  make_installable();
  // Every systemctl call fails in this run. Install still exits with 0 and prints the command for
  // a manual start, but must not claim success.
  const RunResult r = run({"service", "install"}, "1");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "[service] ⚠️  could not register auto-start — start manually: orv-core service start\n"))
      << r.out;
  EXPECT_FALSE(has(r.out, "installed")) << r.out;
}

TEST_F(ServiceAutostart, InstallWithoutTheEngineFailsBeforeWritingAnything) {
  make_installable();
  // One missing piece is enough; the check has to come before the unit is written and before
  // systemctl is called.
  fs::remove(root_ / "orv-core");
  const RunResult r = run({"service", "install"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "orv-core not found at " + (root_ / "orv-core").string())) << r.err;
  EXPECT_FALSE(fs::exists(units() / (name() + ".service")));
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(ServiceAutostart, UninstallDisablesAndRemovesCurrentAndLegacyUnits) {
  make_installable();
  ASSERT_EQ(run({"service", "install"}).code, 0);
  // A unit left by an earlier install under the legacy name.
  base_.write(fs::path("config/systemd/user") / (legacy_name() + ".service"), "[Unit]\n");
  // Drops the lines of the install, so the checks below see the uninstall's calls alone.
  fs::remove(log());

  const RunResult r = run({"service", "uninstall"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "[service] removed auto-start " + name() + " (systemd user unit, if present)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "[service] removed auto-start " + legacy_name() + " (systemd user unit, if present)\n"))
      << r.out;
  EXPECT_FALSE(fs::exists(units() / (name() + ".service")));
  EXPECT_FALSE(fs::exists(units() / (legacy_name() + ".service")));
  const std::string calls = read_file(log());
  EXPECT_TRUE(has(calls, "--user disable " + name() + ".service\n")) << calls;
  EXPECT_TRUE(has(calls, "--user disable " + legacy_name() + ".service\n")) << calls;
  EXPECT_TRUE(has(calls, "--user daemon-reload\n")) << calls;

  // Nothing left: the current name is still reported, the legacy one not,
  // and systemctl is not asked.
  fs::remove(log());
  const RunResult again = run({"service", "uninstall"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "[service] removed auto-start " + name() + " (systemd user unit, if present)\n");
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(ServiceAutostart, StatusWithNothingRunning) {
  const RunResult r = run({"service", "status"});
  EXPECT_EQ(r.code, 0) << r.err;
  // With no pid files and no console scripts under the root the report is just these three lines;
  // port_ was free when it was picked, so the gateway is down.
  EXPECT_EQ(r.out, "daemon: not running\nworker: not running\ngateway (:" + port_ + "): down\n");
}

TEST_F(ServiceAutostart, StatusNamesPidFilesOfDeadProcesses) {
  // One dead pid serves three files. brain.pid ends in a newline and the others do not, so both
  // forms have to be read.
  const int dead = dead_pid();
  base_.write("my 100% orv/.orv/daemon.pid", std::to_string(dead));
  base_.write("my 100% orv/.orv/run/gateway.pid", std::to_string(dead));
  base_.write("my 100% orv/.orv/run/brain.pid", std::to_string(dead) + "\n");
  // A live process of this user: liveness is what /proc shows.
  base_.write("my 100% orv/.orv/worker.pid", std::to_string(::getpid()));
  // Only the brain console's script is there; orv One stays silent.
  base_.write("my 100% orv/MCP-servers/brain/dist/serve.js", "");

  const RunResult r = run({"service", "status"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string pid = std::to_string(dead);
  for (const std::string& line : {
           "daemon: not running (stale pid file .orv/daemon.pid names pid " + pid + ")\n",
           "worker: running (pid " + std::to_string(::getpid()) + ")\n",
           "gateway (:" + port_ + "): down\n",
           "  gateway: stale pid file .orv/run/gateway.pid names pid " + pid + ", which is not running\n",
           "  brain console: stale pid file .orv/run/brain.pid names pid " + pid + ", which is not running\n",
       }) {
    EXPECT_TRUE(has(r.out, line)) << line << "in\n" << r.out;
  }
  // run() picks this port itself, so the test can match only the text before the number.
  EXPECT_TRUE(has(r.out, "brain console (:")) << r.out;
  EXPECT_FALSE(has(r.out, "orv one")) << r.out;
  // Status reads; it removes no pid file.
  EXPECT_TRUE(fs::exists(root_ / ".orv" / "daemon.pid"));
}

}  // namespace
}  // namespace orv

// The process registry report, text and JSON, over a real project folder:
// live children found through their pid files, a socket file, a leftover
// pid, a missing socket, an untracked process and one for another platform.
#include "process_registry/report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "process_registry/process_registry.h"
#include "support/config_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::process_registry {
namespace {
namespace fs = std::filesystem;

// A `sleep` child with exactly the environment given; killed and reaped on
// destruction.
class Sleeper {
 public:
  // The child gets this list as its whole environment, so an ORV_STACK set for the test program
  // cannot leak into it. The strings are kept in the member because `envp` holds pointers into
  // their buffers; the list must end in a null pointer, as must `argv`.
  explicit Sleeper(std::vector<std::string> env) : env_(std::move(env)) {
    std::vector<char*> envp;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, envp.data()), 0);
    // Its environment can be read once exec has happened.
    const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
    // Waits up to 200 times 5 ms, about one second, and then goes on without an error. The first
    // argument is compared with "sleep" because before exec the entry can still show the test
    // program's own command line, so a merely non-empty text would prove nothing.
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(cmdline);
      std::string arg;
      if (std::getline(in, arg, '\0') && arg == "sleep") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  std::vector<std::string> env_;
  pid_t pid_ = -1;
};

// Each test gets its own project folder and two live children. The member order matters: `root_`
// is initialised from `tmp_`, and destruction in reverse order ends the children before the
// environment is put back and the folder goes.
class ProcessReport : public ::testing::Test {
 protected:
  // Takes ORV_STACK out of the test program's own environment, so that the results do not depend
  // on the shell that started the tests.
  void SetUp() override { env_.set("ORV_STACK", nullptr); }
  // Creates the parent folders first, since opening a stream does not. An existing file is
  // replaced, which lets one test go through several versions of processes.toml.
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  // Seven processes, each leading to a different row. "worker" also names a port, yet its liveness
  // is "pid", so the pid file decides. "gone" is optional and still expected as DEAD. "blind"
  // gives nothing to probe, and "mac" is limited to platforms other than the one the tests use.
  // Both tests that load this text expect the rows in this order.
  std::string registry_text() const {
    return R"([[process]]
name = "daemon"
kind = "service"
owner = "o"
pid_file = ".orv/daemon.pid"
liveness = "pid"
[[process]]
name = "worker"
kind = "service"
owner = "o"
pid_file = ".orv/worker.pid"
port = 1
liveness = "pid"
[[process]]
name = "gateway"
kind = "node"
owner = "o"
socket = ".orv/gw.sock"
liveness = "socket"
[[process]]
name = "ghost"
kind = "x"
owner = "o"
pid_file = "ghost.pid"
liveness = "pid"
[[process]]
name = "gone"
kind = "x"
owner = "o"
socket = "none.sock"
optional = true
liveness = "socket"
[[process]]
name = "blind"
kind = "x"
owner = "o"
liveness = "?"
[[process]]
name = "mac"
kind = "agent"
owner = "o"
pid_file = "never.pid"
os = ["macos", "windows"]
liveness = "pid"
)";
  }
  // Two children found through their pid files, one started in stack dev.
  void populate() {
    write("processes.toml", registry_text());
    // "gateway" is listed only as optional here, and the reports still name dev as a stack that
    // declares it.
    write("stacks.toml",
          "[stacks.dev]\nprocesses = [\"daemon\", \"worker\"]\noptional = [\"gateway\"]\n");
    // One pid is written without a line end and the next one with it, so both forms have to be
    // read.
    write(".orv/daemon.pid", std::to_string(in_dev_.pid()));
    write(".orv/worker.pid", std::to_string(plain_.pid()) + "\n");
    // An ordinary empty file stands at the socket's path. The report is expected to call the
    // gateway running, so no connection is needed for that state.
    write(".orv/gw.sock", "");
    // This number is above the highest pid Linux can hand out, so no live process can ever match
    // it and the file is reliably stale.
    write("ghost.pid", "999999999");
  }

  orv::testing::TempDir tmp_;
  fs::path root_ = tmp_.path();
  orv::testing::EnvGuard env_;
  // The two children differ only in ORV_STACK. That is why "daemon" is reported as running in dev,
  // while "worker" is "undeclared" in the text and null in the JSON.
  Sleeper in_dev_{{"PATH=/bin", "ORV_STACK=dev"}};
  Sleeper plain_{{"PATH=/bin"}};
};

// Compares the whole text block, so column widths, blank lines and the order of the sections are
// all fixed here. Of the four agents added below, two must be listed: "a.case" fails on the
// capital letter in its status, "a.missing" on its absent file.
TEST_F(ProcessReport, TextRowsAndSummaries) {
  populate();
  const std::string plist = (root_ / "agent.plist").string();
  write("agent.plist", "");
  // With HOME set to the project folder, "~/agent.plist" leads to the same file as the absolute
  // path used for "a.one".
  env_.set("HOME", root_.c_str());
  // Opened for appending, so the seven processes written by populate() stay in the file and the
  // agents follow them.
  std::ofstream(root_ / "processes.toml", std::ios::app)
      << "[[agent]]\nname = \"a.one\"\nplist = \"" << plist << "\"\nstatus = \"broken\"\n"
      << "note = \"reinstall it\"\n"
      << "[[agent]]\nname = \"a.case\"\nplist = \"" << plist << "\"\nstatus = \"Broken\"\n"
      << "[[agent]]\nname = \"a.missing\"\nplist = \"nowhere.plist\"\nstatus = \"broken\"\n"
      << "[[agent]]\nname = \"a.home\"\nplist = \"~/agent.plist\"\nstatus = \"broken\"\n";

  // Cells are padded by characters, not bytes: a row starting its stack cell with an em dash,
  // three bytes in UTF-8, still lines up with the "dev" row. "mac" appears in neither summary, and
  // "blind" is kept apart from the processes that are not running. "a.home" has no note, so its
  // line ends right after the dash and a space.
  EXPECT_EQ(print_report(root_),
            "\n"
            "processes (processes.toml)\n"
            "process  kind        state               stack (running as · declared in)  how it is found\n"
            "daemon   service     running             dev (in: dev)                 .orv/daemon.pid\n"
            "worker   service     running             undeclared (in: dev)          .orv/worker.pid\n"
            "gateway  node        running             — (in: dev)                   .orv/gw.sock\n"
            "ghost    x           STALE PID FILE      — (in no stack)               ghost.pid\n"
            "gone     x           DEAD                — (in no stack)               none.sock\n"
            "blind    x           UNTRACKED           — (in no stack)               — nothing to ask\n"
            "mac      agent       not on this OS      —                             macos/windows only\n"
            "\n"
            "launchd agents (a separate lifecycle — nothing reconciles it):\n"
            "  ! a.one — reinstall it\n"
            "  ! a.home — \n"
            "\n"
            "! not running: ghost, gone\n"
            "\n"
            "? cannot be seen (no pid file, no socket — state unknown, not bad): blind\n");

  // Without HOME a "~/" plist is not looked up at all.
  env_.set("HOME", nullptr);
  EXPECT_EQ(print_report(root_).find("a.home"), std::string::npos);
}

TEST_F(ProcessReport, JsonRows) {
  populate();
  const auto registry = load(root_);
  ASSERT_TRUE(registry);
  const nlohmann::json got = report_json(root_, *registry);
  // One key only: the agents, which the text block does list, must not show up here.
  ASSERT_EQ(got.size(), 1u);
  const auto& rows = got.at("process");
  // `stack` is a JSON value rather than a string because a row may hold either a name or null.
  struct Row {
    const char* name;
    const char* state;
    bool red, problem;
    nlohmann::json stack;
    std::vector<std::string> declared_in;
  };
  // "red" and "problem" are separate: "blind" is a problem without being red, while "ghost" and
  // "gone" are both. "mac" reads "absent (optional)" here, where the text block says "not on this
  // OS".
  const Row want[] = {
      {"daemon", "running", false, false, "dev", {"dev"}},
      {"worker", "running", false, false, nullptr, {"dev"}},  // no ORV_STACK: null, not "undeclared"
      {"gateway", "running", false, false, nullptr, {"dev"}},
      {"ghost", "STALE PID FILE", true, true, nullptr, {}},
      {"gone", "DEAD", true, true, nullptr, {}},
      {"blind", "UNTRACKED", false, true, nullptr, {}},
      {"mac", "absent (optional)", false, false, nullptr, {}},
  };
  // Must stop the test on a mismatch, because the loop below indexes `want` by the number of rows
  // received.
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& w = want[i];
    const auto& r = rows[i];
    EXPECT_EQ(r.at("name"), w.name);
    // The kind follows from the position: rows 0 and 1 are services, row 2 is the node, row 6 the
    // agent, and the rest are "x".
    EXPECT_EQ(r.at("kind"), i < 2 ? "service" : (i == 2 ? "node" : (i == 6 ? "agent" : "x")));
    EXPECT_EQ(r.at("state"), w.state) << w.name;
    EXPECT_EQ(r.at("red"), w.red) << w.name;
    EXPECT_EQ(r.at("problem"), w.problem) << w.name;
    EXPECT_EQ(r.at("stack"), w.stack) << w.name;
    // An empty vector converts to [] and not to null, so a process in no stack must still carry an
    // empty list.
    EXPECT_EQ(r.at("declared_in"), nlohmann::json(w.declared_in)) << w.name;
    // Seven keys are looked up above, so an additional key in a row fails here.
    EXPECT_EQ(r.size(), 7u) << w.name;
  }
  // Keys written in byte order.
  EXPECT_EQ(rows[0].dump(),
            R"({"declared_in":["dev"],"kind":"service","name":"daemon","problem":false,)"
            R"("red":false,"stack":"dev","state":"running"})");
}

TEST_F(ProcessReport, EmptyRegistriesAndWidths) {
  EXPECT_EQ(print_report(root_), "");  // no processes.toml
  // The file is valid TOML, but the name is a number instead of a text.
  write("processes.toml", "[[process]]\nname = 3\n");
  EXPECT_EQ(print_report(root_), "");  // invalid counts as missing

  // A readable file that declares nothing differs from a missing one: the heading and a closing
  // line are printed instead of an empty text.
  write("processes.toml", "unrelated = 1\n");
  EXPECT_EQ(print_report(root_),
            "\nprocesses (processes.toml)\n"
            "process  kind        state               stack (running as · declared in)  how it is found\n"
            "\nEvery declared process is accounted for.\n");

  // The first column grows to the longest name.
  write("processes.toml",
        "[[process]]\nname = \"twelve_chars\"\nkind = \"k\"\nowner = \"o\"\nliveness = \"?\"\n");
  // The name has 12 characters against the 7 of "process", so the heading and the row both move
  // right by five. No stacks.toml exists here, which reads as "in no stack".
  EXPECT_EQ(print_report(root_),
            "\nprocesses (processes.toml)\n"
            "process       kind        state               stack (running as · declared in)  how it is found\n"
            "twelve_chars  k           UNTRACKED           — (in no stack)               — nothing to ask\n"
            "\n? cannot be seen (no pid file, no socket — state unknown, not bad): twelve_chars\n");

  // A port that nobody answers on: found by it, and not running.
  write("processes.toml",
        "[[process]]\nname = \"p\"\nkind = \"k\"\nowner = \"o\"\nport = 1\nliveness = \"port\"\n");
  // Only the row and the ending are checked. The leading line break in the search text ties the
  // row to the start of a line.
  const std::string text = print_report(root_);
  EXPECT_NE(text.find("\np        k           DEAD                — (in no stack)               "
                      "127.0.0.1:1 answers\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\n! not running: p\n")) << text;
}

// The agent test against real files in a folder that is both the working
// folder and HOME's parent.
class BrokenAgent : public orv::config::testing::ConfigTest {};

// The files named with "~" are decoys in the working folder: they show which texts are expanded
// through HOME and which are used literally. On this platform a backslash is an ordinary character
// in a name, so "~\x.plist" is one file and not a folder with a file in it.
TEST_F(BrokenAgent, InstalledOnlyWhenBrokenAndItsFileIsThere) {
  write(home_ / "Library" / "a.plist", "");
  write(cwd_ / "rel.plist", "");
  write(cwd_ / "~" / "x.plist", "");
  write(cwd_ / "~user" / "x.plist", "");
  write(cwd_ / "~\\x.plist", "");
  fs::create_symlink(home_ / "Library" / "a.plist", root_ / "link.plist");
  // The target is never created, so following this link finds nothing.
  fs::create_symlink(root_ / "gone.plist", root_ / "dangling.plist");
  const std::string abs = (home_ / "Library" / "a.plist").string();
  struct Case {
    const char* status;
    std::string plist;
    bool installed;
  };
  // The first five rows vary only the status over an existing file; the others keep "broken" and
  // vary the path. An empty path names no file and is therefore false.
  const Case cases[] = {
      {"broken", abs, true},
      {"Broken", abs, false},
      {"BROKEN", abs, false},
      {"ok", abs, false},
      {"", abs, false},
      {"broken", "~/Library/a.plist", true},
      {"broken", "~/Library/none.plist", false},
      {"broken", (root_ / "missing.plist").string(), false},
      {"broken", "rel.plist", true},  // from the working folder
      {"broken", "~/rel.plist", false},
      {"broken", "~/x.plist", false},     // not the folder named "~"
      {"broken", "~", true},              // the folder named "~" itself
      {"broken", "~user/x.plist", true},  // taken as written
      {"broken", "~\\x.plist", true},     // taken as written
      {"broken", (root_ / "link.plist").string(), true},
      {"broken", (root_ / "dangling.plist").string(), false},
      {"broken", "", false},
  };
  for (const Case& c : cases) {
    const AgentSpec agent{.name = "a", .plist = c.plist, .status = c.status};
    EXPECT_EQ(broken_agent_installed(agent), c.installed) << c.status << " " << c.plist;
  }

  // Without HOME a "~/" plist is never found, even where "~" is a folder.
  set("HOME", nullptr);
  EXPECT_FALSE(broken_agent_installed({.name = "a", .plist = "~/x.plist", .status = "broken"}));
  // An absolute path does not depend on HOME, so it is still found after the variable is gone.
  EXPECT_TRUE(broken_agent_installed({.name = "a", .plist = abs, .status = "broken"}));
}

}  // namespace
}  // namespace orv::process_registry

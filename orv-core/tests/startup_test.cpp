// End-to-end start-up of the built orv-core: help and usage errors, the
// commands served without a project, the project root, .env loading, the
// invocation log, the legacy folder rename and the running-process guard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/orv_binary.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

RunOptions in(const TempDir& dir) { return in_project(dir.path()); }

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

TEST(StartupHelp, RootHelpOnBothStreams) {
  TempDir dir;
  RunResult bare = run_orv({}, in(dir));
  EXPECT_EQ(bare.code, 2);
  EXPECT_TRUE(bare.out.empty());
  EXPECT_TRUE(bare.err.starts_with("Simple MCP server connection and tool discovery\n\nUsage: orv-core <COMMAND>"))
      << bare.err;
  for (const char* ask : {"--help", "-h", "help"}) {
    RunResult r = run_orv({ask}, in(dir));
    EXPECT_EQ(r.code, 0) << ask;
    EXPECT_TRUE(r.err.empty()) << r.err;
    auto commands = r.out.find("Commands:\n  workspace ");
    auto lenses = r.out.find("\n  lenses ");
    auto help = r.out.find("\n  help ");
    EXPECT_NE(commands, std::string::npos) << r.out;
    EXPECT_LT(commands, lenses);
    EXPECT_LT(lenses, help);
  }
  EXPECT_TRUE(dir.listing().empty()) << "help must create nothing";
}

TEST(StartupHelp, UsageErrorsExitTwoAndCreateNothing) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string first;
  };
  const std::vector<Case> cases = {
      {{"--version"}, "error: unexpected argument '--version' found"},
      {{"-V"}, "error: unexpected argument '-V' found"},
      {{"frobnicate"}, "error: unrecognized subcommand 'frobnicate'"},
      {{"workspace", "nope"}, "error: unrecognized subcommand 'nope'"},
      {{"workspace", "render", "--json", "--json"}, "error: the argument '--json' cannot be used multiple times"},
      {{"oauth-complete", "extra"}, "error: unexpected argument 'extra' found"},
      {{"connect", "srv"}, "error: the following required arguments were not provided:"},
  };
  for (const auto& c : cases) {
    RunResult r = run_orv(c.args, in(dir));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(first_line(r.err), c.first) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  RunResult bare = run_orv({"workspace"}, in(dir));
  EXPECT_EQ(bare.code, 2);
  EXPECT_TRUE(bare.err.starts_with("Render the capability card")) << bare.err;
  RunResult connect_help = run_orv({"help", "connect"}, in(dir));
  EXPECT_EQ(connect_help.code, 0);
  EXPECT_TRUE(connect_help.out.starts_with("Connect to an MCP server and discover all capabilities\n"));
  EXPECT_TRUE(dir.listing().empty());
}

TEST(StartupVersion, AnsweredAnywhereWithoutTouchingAProject) {
  TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  RunResult r = run_orv({"version"}, o);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "orv-core v0.6.62\n");
  EXPECT_TRUE(r.err.empty());
  r = run_orv({"version"}, in(dir));
  EXPECT_EQ(r.out, "orv-core v0.6.62\n");
  EXPECT_TRUE(dir.listing().empty());
}

TEST(StartupDispatch, CommandsWithoutHandlersSayNotAvailable) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"brief"}, "Error: brief is not available in this build\n"},
      {{"lenses", "list"}, "Error: lenses list is not available in this build\n"},
      {{"workspace", "render"}, "Error: workspace render is not available in this build\n"},
      {{"runtime-status"}, "Error: runtime-status is not available in this build\n"},
      {{"brand", "check", "/brand"}, "Error: brand check is not available in this build\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_orv(c.args, in(dir));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(StartupLog, InvocationLineForCommandsThatLogWithSecretsMasked) {
  TempDir dir;
  run_orv({"list"}, in(dir));
  run_orv({"connect", "srv", "--url", "https://x", "--api-key", "sk-live-abcdefgh12345"}, in(dir));
  run_orv({"context", "--prompt", "x"}, in(dir));
  run_orv({"sock", "ping"}, in(dir));
  run_orv({"stacks"}, in(dir));
  std::string log = read_file(dir.path() / ".orv" / "system.log");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size();) {
    auto nl = log.find('\n', at);
    lines.push_back(log.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_TRUE(lines[0].starts_with("--- [")) << lines[0];
  EXPECT_NE(lines[0].find(" pid="), std::string::npos);
  EXPECT_TRUE(lines[0].ends_with("] orv-core list (stderr NOT redirected on windows yet) ---")) << lines[0];
  EXPECT_NE(lines[1].find("--api-key sk-l...2345"), std::string::npos) << lines[1];
  EXPECT_EQ(log.find("abcdefgh"), std::string::npos);
}

TEST(StartupRoot, ProjectPathRules) {
  TempDir dir;
  dir.write("afile", "x");
  RunOptions o = in(dir);
  o.env.push_back({"ORV_PROJECT_PATH", (dir.path() / "afile").string()});
  RunResult r = run_orv({"list"}, o);
  // A setting that names no folder is ignored, and the rule goes on: here
  // nothing is marked, so the working folder, with both warnings.
  EXPECT_NE(r.err.find("[project-root] ORV_PROJECT_PATH=" + (dir.path() / "afile").string() +
                       " is not a directory — ignoring it\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[project-root] falling back to the working directory (" + dir.path().string() + ")"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / ".orv" / "system.log"));

  TempDir other;
  RunOptions blank = in(other);
  blank.env.push_back({"ORV_PROJECT_PATH", "   "});
  run_orv({"list"}, blank);
  EXPECT_TRUE(fs::exists(other.path() / ".orv" / "system.log")) << "blank counts as unset: the working folder";
}

TEST(StartupRoot, LegacyFolderIsRenamedBeforeTheLogCreatesItsSuccessor) {
  TempDir dir;
  dir.write(".qo/keep.txt", "old data");
  RunOptions o = in(dir);
  o.env.push_back({"DEBUG", "1"});
  RunResult r = run_orv({"list"}, o);
  EXPECT_NE(r.err.find("[orv] migrated .qo → .orv"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.path() / ".orv" / "keep.txt"), "old data");
  EXPECT_FALSE(fs::exists(dir.path() / ".qo"));
  EXPECT_TRUE(fs::exists(dir.path() / ".orv" / "system.log"));

  TempDir both;
  both.write(".qo/a", "1");
  both.write(".orv/b", "2");
  run_orv({"list"}, in(both));
  EXPECT_TRUE(fs::exists(both.path() / ".qo" / "a"));
  EXPECT_FALSE(fs::exists(both.path() / ".orv" / "a"));
}

TEST(StartupEnv, DotEnvFilesAndForcedCredentials) {
  TempDir project;
  fs::create_directories(project.path() / ".orv");
  project.write(".env", "ORV_TOKEN='  '\nOPENAI_API_KEY=\nANTHROPIC_API_KEY=sk-ant-secret-value\n");
  RunOptions o = in(project);
  o.env.push_back({"DEBUG", "1"});
  o.env.push_back({"ANTHROPIC_API_KEY", "from-shell"});
  RunResult r = run_orv({"list"}, o);
  EXPECT_NE(r.err.find("[force_load_credentials] SET ORV_TOKEN"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[force_load_credentials] SET ANTHROPIC_API_KEY"), std::string::npos);
  EXPECT_EQ(r.err.find("[force_load_credentials] SET OPENAI_API_KEY"), std::string::npos);
  EXPECT_EQ(r.err.find("sk-ant-secret-value"), std::string::npos) << "values are never printed";
}

TEST(StartupEnv, StrayRepositoryDotEnvCannotRedirectTheProject) {
  TempDir dir;
  TempDir elsewhere;
  // An arbitrary repository (no project markers) whose .env names another folder.
  dir.write("repo/.env", "ORV_PROJECT_PATH=" + elsewhere.path().string() + "\n");
  RunOptions o;
  o.cwd = dir.path() / "repo";
  o.env.push_back({"HOME", dir.path().string()});
  run_orv({"list"}, o);
  EXPECT_FALSE(fs::exists(elsewhere.path() / ".orv")) << "the stray .env must not be loaded";
  EXPECT_TRUE(fs::exists(dir.path() / "repo" / ".orv" / "system.log"));

  // The same file in a project root is honoured.
  TempDir project;
  fs::create_directories(project.path() / ".orv");
  project.write(".env", "ORV_PROJECT_PATH=" + elsewhere.path().string() + "\n");
  RunOptions p;
  p.cwd = project.path();
  p.env.push_back({"HOME", dir.path().string()});
  run_orv({"list"}, p);
  EXPECT_TRUE(fs::exists(elsewhere.path() / ".orv" / "system.log"));
}

// The version and help are served before any .env is looked at; every
// command that gets past them still meets the nearest one (here one too
// large to load, which says so once).
TEST(StartupEnv, VersionAndHelpLookAtNoDotEnv) {
  TempDir project;
  fs::create_directories(project.path() / ".orv");
  project.write(".env", std::string(4 * 1024 * 1024 + 1, '#'));
  const std::string warning = "[dotenv] WARNING: ";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"version"}, {"--help"}, {"board", "create", "--help"}}) {
    RunResult r = run_orv(words, in(project));
    EXPECT_EQ(r.code, 0) << words.front();
    EXPECT_EQ(r.err.find(warning), std::string::npos) << words.front() << ": " << r.err;
  }
  RunResult past = run_orv({"brand", "check", "/brand"}, in(project));
  EXPECT_EQ(past.code, 1);
  EXPECT_NE(past.err.find(warning), std::string::npos) << past.err;
}

TEST(StartupGuard, RefusesOrdinaryCommandsOverTheLimit) {
  TempDir dir;
  RunOptions o = in(dir);
  o.env.push_back({"ORV_MAX_PROCESSES", "0"});
  RunResult r = run_orv({"list"}, o);
  EXPECT_EQ(r.code, 75);
  EXPECT_TRUE(r.err.starts_with("[qo] refused: ")) << r.err;
  EXPECT_NE(r.err.find("orv-core processes are already running (limit 0)"), std::string::npos);
  EXPECT_EQ(r.out, r.err);
  EXPECT_FALSE(fs::exists(dir.path() / "orv-core.db"));  // the command did not run

  // Exempt commands run (and here end as not available).
  for (std::vector<std::string> args : {std::vector<std::string>{"board", "list"}, {"lenses", "list"}, {"migrate"}}) {
    RunResult e = run_orv(args, o);
    if (args[0] == "migrate") {
      EXPECT_EQ(e.code, 75);
    } else {
      EXPECT_EQ(e.code, 1) << e.err;
      EXPECT_TRUE(e.err.starts_with("Error: ")) << e.err;
    }
  }
}

TEST(StartupGuard, ClosedStandardOutputTurnsTheRefusalIntoSuccess) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    setenv("ORV_PROJECT_PATH", dir.path().c_str(), 1);
    setenv("ORV_MAX_PROCESSES", "0", 1);
    chdir(dir.path().c_str());
    execl(orv_core_binary().c_str(), "orv-core", "list", static_cast<char*>(nullptr));
    _exit(99);
  }
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StartupChrome, LaunchNameServesTheProbeOnly) {
  TempDir dir;
  fs::create_symlink(orv_core_binary(), dir.path() / "orv-chrome-launch");
  RunOptions o;
  o.program = dir.path() / "orv-chrome-launch";
  RunResult r = run_orv({"--orv-probe"}, o);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "orv-chrome-launch ok\n");
  r = run_orv({"version"}, o);
  EXPECT_EQ(r.code, 127) << "no ORV_CHROME_EXECUTABLE: the command line is never parsed";
}

}  // namespace
}  // namespace orv::testing

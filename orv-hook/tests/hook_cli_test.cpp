// orv-hook's command line as an assistant meets it: the version, help and
// suppression switches, the usage and unknown-command answers and their
// exit codes, and the exit code of a known command that fails part-way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "hook_install.h"
#include "process/spawn.h"
#include "support/orv_spawn.h"
#include "support/unix_listener.h"

namespace orv::hook::testing {
namespace {

// Where a command runs: as given, in a working folder removed after the
// hook was started in it, with standard output closed, or with standard
// output a pipe whose reader has gone before the hook writes (only for
// the commands that read their input first, which is what holds them back).
enum class Around { plain, folder_deleted, stdout_closed, stdout_reader_gone };

RunResult hook_around(const Project& p, Around around, const std::vector<std::string>& args,
                      const Env& extra) {
  RunOptions options;
  options.program = lone_hook();
  options.cwd = p.root;
  options.env = p.env;
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  if (around == Around::plain) return orv::testing::run_orv(args, options);

  if (around == Around::stdout_reader_gone) {
    process::SpawnOptions spawn = orv::testing::orv_spawn_options(args, options);
    spawn.in = process::Stdio::pipe;
    auto child = process::spawn(spawn);
    if (!child) return {-1, "", child.error().chain()};
    ::close(child->take_stdout());
    auto output = child->wait_with_output();  // closes the input: the hook goes on
    if (!output) return {-1, "", output.error().chain()};
    return {output->status.code, output->out, output->err};
  }

  std::vector<std::string> argv = {"-c"};
  if (around == Around::folder_deleted) {
    options.cwd = p.root / "gone";
    fs::create_directory(*options.cwd);
    argv.push_back("rmdir \"$PWD\" && exec \"$0\" \"$@\"");
  } else {
    argv.push_back("exec \"$0\" \"$@\" >&-");
  }
  argv.push_back(lone_hook().string());
  argv.insert(argv.end(), args.begin(), args.end());
  options.program = "/bin/sh";
  return orv::testing::run_orv(argv, options);
}

TEST(HookCli, ExitCodesOfSwitchesUsageUnknownAndFailingCommands) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    int code;
    std::string out;
    std::string err;
    Around around = Around::plain;
  };
  const std::string usage =
      "Usage: orv-hook <ensure|context|startup|cursor-session|codex-session|gemini-session|"
      "aider-session|qo-session|zed-session|continue-session|jetbrains-session|sock> [args...]\n";
  const std::string sock_usage = "Usage: orv-hook sock <prompt|flush>\n";
  const Case cases[] = {
      {{"--version"}, {}, 0, "orv-hook 0.1.0\n", ""},
      {{"-V", "extra"}, {}, 0, "orv-hook 0.1.0\n", ""},
      {{"--version"}, {{"ORV_HOOK_SUPPRESS", "1"}}, 0, "orv-hook 0.1.0\n", ""},
      {{"--VERSION"}, {}, 1, "", "Unknown command: --VERSION\n"},
      {{"--help"}, {}, 0, usage, ""},
      {{"-h", "extra"}, {}, 0, usage, ""},
      {{"sock", "--help"}, {}, 0, sock_usage, ""},
      {{"--HELP"}, {}, 1, "", "Unknown command: --HELP\n"},
      {{}, {}, 1, "", usage},
      {{}, {{"ORV_HOOK_SUPPRESS", "1"}}, 0, "", ""},
      {{"sock", "prompt"}, {{"ORV_HOOK_SUPPRESS", "1"}}, 0, "", ""},
      {{}, {{"ORV_HOOK_SUPPRESS", "true"}}, 1, "", usage},
      {{}, {{"ORV_HOOK_SUPPRESS", " 1"}}, 1, "", usage},
      {{"sock"}, {}, 1, "", sock_usage},
      {{"Ensure"}, {}, 1, "", "Unknown command: Ensure\n"},
      // A known command that fails part-way still ends with 0, silently.
      {{"ensure"}, {}, 0, "", "", Around::folder_deleted},
      {{"context"}, {}, 0, "", "", Around::folder_deleted},
      {{"startup"}, {}, 0, "", "", Around::folder_deleted},
      {{"cursor-session"}, {}, 0, "", "", Around::folder_deleted},
      {{"sock", "prompt"}, {}, 0, "", "", Around::folder_deleted},
      {{"sock", "flush"}, {}, 0, "", "", Around::folder_deleted},
      {{"context"}, {}, 0, "", "", Around::stdout_closed},
      {{"startup"}, {}, 0, "", "", Around::stdout_closed},
      {{"codex-session"}, {}, 0, "", "", Around::stdout_closed},
      {{"sock", "prompt"}, {}, 0, "", "", Around::stdout_closed},
      {{"--help"}, {}, 0, "", "", Around::stdout_closed},
      {{"cursor-session"}, {}, 0, "", "", Around::stdout_reader_gone},
      {{"sock", "prompt"}, {}, 0, "", "", Around::stdout_reader_gone},
  };
  for (const Case& c : cases) {
    Project p;
    const RunResult r = hook_around(p, c.around, c.args, c.env);
    constexpr const char* kAround[] = {"", "folder deleted: ", "stdout closed: ",
                                       "stdout reader gone: "};
    std::string label = kAround[static_cast<int>(c.around)];
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(r.code, c.code) << label << r.err;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST(HookCli, SuppressedUnderDebugSaysSo) {
  Project p;
  const RunResult r =
      p.hook({"sock", "prompt"}, {{"ORV_HOOK_SUPPRESS", "1"}, {"DEBUG", ""}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "[orv-hook] suppressed (ORV_HOOK_SUPPRESS=1, internal LLM spawn)\n");
}

// Help and unknown words are answered by the hook alone: the built hook,
// with orv-core beside it, in a project whose socket counts connections.
TEST(HookCli, HelpAndUnknownWordsNeverReachTheDaemon) {
  Project p;
  fs::create_directories(p.state);
  std::atomic<int> connections = 0;
  orv::testing::UnixListener listener(p.state / "daemon.sock", 8, [&](int fd) {
    ++connections;
    ::close(fd);
  });
  const std::vector<std::vector<std::string>> lines = {
      {"--help"}, {"-h"}, {"sock", "--help"}, {"sock", "-h"}, {"help"}, {"--HELP"}, {"Ensure"}};
  for (const auto& args : lines) {
    const RunResult r = p.run(ORV_HOOK_BIN, args, {{"DEBUG", "1"}});
    EXPECT_EQ(connections.load(), 0) << args.back() << " " << r.err;
  }
  // The same socket does see a command meant for the daemon.
  (void)p.run(ORV_HOOK_BIN, {"sock", "status"});
  EXPECT_GE(connections.load(), 1);
}

}  // namespace
}  // namespace orv::hook::testing

// orv-hook's command line as an assistant meets it: the version and
// suppression switches, the usage and unknown-command answers and their
// exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv::hook {
namespace {

using orv::testing::RunOptions;
using orv::testing::RunResult;
using orv::testing::TempDir;

RunResult hook(const std::vector<std::string>& args, RunOptions options = {}) {
  options.program = ORV_HOOK_BIN;
  return orv::testing::run_orv(args, options);
}

TEST(HookCli, SwitchesUsageAndUnknownCommands) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    int code;
    std::string out;
    std::string err;
  };
  const std::string usage =
      "Usage: orv-hook <ensure|context|startup|cursor-session|codex-session|gemini-session|"
      "aider-session|qo-session|zed-session|continue-session|jetbrains-session|sock> [args...]\n";
  const Case cases[] = {
      {{"--version"}, {}, 0, "orv-hook 0.1.0\n", ""},
      {{"-V", "extra"}, {}, 0, "orv-hook 0.1.0\n", ""},
      {{"--version"}, {{"ORV_HOOK_SUPPRESS", "1"}}, 0, "orv-hook 0.1.0\n", ""},
      {{"--VERSION"}, {}, 1, "", "Unknown command: --VERSION\n"},
      {{}, {}, 1, "", usage},
      {{}, {{"ORV_HOOK_SUPPRESS", "1"}}, 0, "", ""},
      {{"sock", "prompt"}, {{"ORV_HOOK_SUPPRESS", "1"}}, 0, "", ""},
      {{}, {{"ORV_HOOK_SUPPRESS", "true"}}, 1, "", usage},
      {{}, {{"ORV_HOOK_SUPPRESS", " 1"}}, 1, "", usage},
      {{"sock"}, {}, 1, "", "Usage: orv-hook sock <prompt|flush>\n"},
      {{"Ensure"}, {}, 1, "", "Unknown command: Ensure\n"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.cwd = dir.path();
    options.env = c.env;
    const RunResult r = hook(c.args, options);
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(r.code, c.code) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST(HookCli, SuppressedUnderDebugSaysSo) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  options.env = {{"ORV_HOOK_SUPPRESS", "1"}, {"DEBUG", ""}};
  const RunResult r = hook({"sock", "prompt"}, options);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "[orv-hook] suppressed (ORV_HOOK_SUPPRESS=1, internal LLM spawn)\n");
}

}  // namespace
}  // namespace orv::hook

// orv-hook in front of the real daemon: the assistant pipes a prompt event
// into `orv-hook sock prompt` and injects what comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/daemon_harness.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv::hook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Seeds a project with three dated memory files, starts the real daemon on it, and runs the built
// hook as a child process with a prompt event on standard input. The files come before the daemon,
// so its first index can find them. Hook runs repeat until the remembered fact appears, and then
// one more run is timed; its output is checked as raw text first and as parsed JSON after.
TEST(HookEndToEnd, APromptComesBackWithTheRememberedFactInTime) {
  orv::testing::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / ".orv" / "workspace" / "memory");
  const fs::path logs = root / ".orv" / "workspace" / "memory";
  // Each stream is a temporary, so its file is flushed and closed when the statement ends. This is
  // the line the question about tea should recall; the other two are unrelated facts.
  std::ofstream(logs / "2026-12-01.md") << "- [PREF] The user drinks genmaicha tea every morning\n";
  std::ofstream(logs / "2026-12-02.md") << "- [DECISION] The build uses Ninja and ccache\n";
  std::ofstream(logs / "2026-12-03.md") << "- [FACT] The cat is called Miso\n";
  orv::testing::DaemonProcess daemon(root, {"daemon", "start"}, {{"ORT_DYLIB_PATH", std::nullopt}});
  ASSERT_TRUE(daemon.wait_answering(root / ".orv" / "daemon.sock")) << daemon.stderr_text();

  const std::string event = nlohmann::json{{"session_id", "s1"},
                                           {"transcript_path", (root / "none.jsonl").string()},
                                           {"cwd", root.string()},
                                           {"prompt", "which tea do I drink in the morning?"}}
                                .dump();
  orv::testing::RunOptions options;
  options.program = ORV_HOOK_BIN;
  options.cwd = root;
  options.input = event;
  // The daemon answers while it first indexes the files: wait for that
  // index, then time a prompt.
  EXPECT_TRUE(orv::testing::wait_until(
      [&] { return orv::testing::run_orv({"sock", "prompt"}, options).out.find("genmaicha") !=
                   std::string::npos; },
      30s))
      << daemon.stderr_text();
  const auto t0 = std::chrono::steady_clock::now();
  const orv::testing::RunResult r = orv::testing::run_orv({"sock", "prompt"}, options);
  const auto took = std::chrono::steady_clock::now() - t0;

  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_LT(took, 3s);
  // The prefix is compared as text, which pins the key order and the lack of spaces. It is an
  // assertion because the parse below throws on output that is not JSON.
  ASSERT_TRUE(r.out.starts_with("{\"hookSpecificOutput\":{\"additionalContext\":\"")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\",\"hookEventName\":\"UserPromptSubmit\"}}")) << r.out;
  const auto answer = nlohmann::json::parse(r.out);
  const std::string context = answer["hookSpecificOutput"]["additionalContext"];
  EXPECT_NE(context.find("genmaicha"), std::string::npos) << "[" << context << "]" << daemon.stderr_text();
  // A degraded turn also exits with 0 and a well-formed answer, so the notice has to be ruled out
  // by its text.
  EXPECT_EQ(context.find("DEGRADED"), std::string::npos) << context;
}

}  // namespace
}  // namespace orv::hook

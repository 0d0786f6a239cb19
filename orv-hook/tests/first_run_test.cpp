// The first command of a new user (`make run`): the demonstration script
// over the built programs, in a throw-away project that it removes again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv::hook {
namespace {

namespace fs = std::filesystem;
using orv::testing::RunOptions;
using orv::testing::RunResult;
using orv::testing::TempDir;

// Runs the script with the program folder as its argument. TMPDIR points into the test's own
// folder, so temporary files made there can be checked for afterwards.
RunResult demo(const fs::path& bin, const TempDir& tmp) {
  RunOptions options;
  options.program = "/bin/bash";
  options.cwd = tmp.path();
  options.env = {{"TMPDIR", tmp.path().string()}};
  return orv::testing::run_orv({ORV_DEMO_SCRIPT, bin.string()}, options);
}

// The checks look for fragments because the script's full output is not fixed here: a memory line,
// the remembered fact, a tool name and the closing line. The absence of DEGRADED shows that the
// prompt was answered by a daemon and not by the fallback.
TEST(FirstRun, TheDemoInjectsAMemoryListsToolsAndLeavesNothingBehind) {
  TempDir tmp;
  const RunResult r = demo(fs::path(ORV_HOOK_BIN).parent_path(), tmp);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  | - [memory/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The user drinks genmaicha tea every morning"), std::string::npos);
  EXPECT_EQ(r.out.find("DEGRADED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    qc_memory_search\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nDone: "), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the project is left behind";
}

// An empty folder stands in for the build folder, so the exact message names the first program
// found missing.
TEST(FirstRun, TheDemoFailsWithoutTheProgramsAndStartsNothing) {
  TempDir tmp;
  TempDir empty;
  const RunResult r = demo(empty.path(), tmp);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "demo: " + (empty.path() / "orv-core").string() + " is not built\n");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace orv::hook

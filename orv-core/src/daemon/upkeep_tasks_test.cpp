// The reaper task's runs and the workspace refresh's opening step.
#include "daemon/upkeep_tasks.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

using orv::testing::TempDir;

// Each fake step appends its own letter, so the string shows both how often the steps ran and in
// which order.
TEST(ReaperTask, EveryTenthRunAlsoChecksTheLog) {
  std::string calls;
  ReaperRuns runs(ReaperRuns::Steps{[&] { calls += 'r'; }, [&] { calls += 'L'; }});
  for (int i = 0; i < 9; ++i) runs.run();
  EXPECT_EQ(calls, "rrrrrrrrr");  // the ninth run: no log check
  runs.run();
  EXPECT_EQ(calls, "rrrrrrrrrrL");
  // A second round of ten proves that the counter starts over; without the reset the log check
  // would also follow run 11.
  for (int i = 0; i < 10; ++i) runs.run();
  EXPECT_EQ(calls,
            "rrrrrrrrrrL"
            "rrrrrrrrrrL");
}

// Uses the constructor that takes a root, so the real reaper pass and log rotation run against the
// temporary folder.
TEST(ReaperTask, TheRealStepsRotateALargeLog) {
  TempDir dir;
  orv::testing::EnvGuard env;
  env.set("ORV_LOG_MAX_MB", "1");
  // With the line feed each line is 100 bytes, so the loop stops at 10486 lines, 1048600 bytes,
  // just above 1 MiB.
  const std::string line(99, 'x');
  std::string big;
  while (big.size() <= (1u << 20)) big += line + "\n";
  dir.write(".orv/system.log", big);
  ReaperRuns runs(dir.path());
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 9; ++i) runs.run();
  EXPECT_EQ(orv::testing::read_file(dir.path() / ".orv" / "system.log").size(), big.size());
  runs.run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(orv::testing::read_file(dir.path() / ".orv" / "system.log").size(), big.size());
  // Looks for a part of the output only, since the real reaper steps run under the same capture.
  EXPECT_NE(log.find("[system.log] rotated in place: "), std::string::npos) << log;
}

// Goes through the three outcomes in turn: a failed check, a rename, and nothing to rename.
TEST(WorkspaceRefreshOpening, LinesOfTheNameCheck) {
  TempDir dir;
  orv::testing::EnvGuard env;
  env.set("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  open_workspace_refresh(dir.path());  // no workspace folder, DEBUG unset
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  env.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  open_workspace_refresh(dir.path());
  // rfind from position 0 is a prefix test, which leaves the wording of the underlying error open.
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind(
                "[daemon] memory.md rename check skipped: ", 0),
            0u);

  dir.write(".orv/workspace/memory.md", "page");
  ::testing::internal::CaptureStderr();
  // Both calls share one capture, so the exact comparison below also proves that the second prints
  // nothing.
  open_workspace_refresh(dir.path());
  open_workspace_refresh(dir.path());  // nothing left to do: silent
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[daemon] renamed workspace memory.md → MEMORY.md (one name; "
            "PLAN-MEMORY-PAGE-SAYS-WHAT-IT-IS P1)\n");
  EXPECT_EQ(orv::testing::read_file(dir.path() / ".orv" / "workspace" / "MEMORY.md"), "page");
}

}  // namespace
}  // namespace orv::daemon

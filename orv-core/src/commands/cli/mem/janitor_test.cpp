// The --force-live bump of the janitor's dry-run count on real state files.
#include "cli/mem/janitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "memory_janitor/state.h"
#include "support/temp_dir.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;

// Tries each count below the threshold, in a fresh folder per round so that no state carries over.
TEST(ForceLive, RaisesACountBelowThreeOnceAndSaysSo) {
  for (unsigned before : {0u, 1u, 2u}) {
    orv::testing::TempDir dir;
    memory_janitor::JanitorState state;
    state.dry_run_count = before;
    // A value that force_live never sets, so finding 7 again afterwards proves the state was
    // changed in place and not rebuilt from defaults.
    state.total_runs = 7;
    ASSERT_TRUE(memory_janitor::write_state(dir.path(), state));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(force_live(dir.path()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[mem janitor] --force-live: bumping dry_run_count from " + std::to_string(before) + " to 3\n");
    const auto after = memory::janitor::read_state(dir.path());
    EXPECT_EQ(after.dry_run_count, 3u);
    EXPECT_EQ(after.total_runs, 7u) << "the rest of the state stays";

    // The second call finds the count at 3 and returns before the message and the write, so
    // standard error stays empty and the file keeps its bytes.
    const std::string written = orv::testing::read_file(memory_janitor::state_path(dir.path()));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(force_live(dir.path()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(orv::testing::read_file(memory_janitor::state_path(dir.path())), written);
  }
}

// 3 is the boundary itself. 9 shows that a higher count is not pulled back down to 3.
TEST(ForceLive, ACountOfThreeOrMoreIsLeftAlone) {
  for (unsigned count : {3u, 9u}) {
    orv::testing::TempDir dir;
    memory_janitor::JanitorState state;
    state.dry_run_count = count;
    ASSERT_TRUE(memory_janitor::write_state(dir.path(), state));
    const std::string before = orv::testing::read_file(memory_janitor::state_path(dir.path()));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(force_live(dir.path()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(orv::testing::read_file(memory_janitor::state_path(dir.path())), before);
  }
}

// With no state file the count reads as 0, hence "from 0 to 3" in the message.
TEST(ForceLive, MakesAnOwnerOnlyStateFolderWhenThereIsNone) {
  orv::testing::TempDir dir;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(force_live(dir.path()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[mem janitor] --force-live: bumping dry_run_count from 0 to 3\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / ".orv").c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well as the permissions, so equality with 0700
  // rules those out too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(memory::janitor::read_state(dir.path()).dry_run_count, 3u);
  // Written whole under its own name: no temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path() / ".orv")) names.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison. The
  // folder is expected to hold a .gitignore beside the state.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".gitignore", ".janitor_state"}));
}

// A plain file named .orv blocks the folder. force_live drops the folder's own failure, so the
// error that arrives must be the one from the write.
TEST(ForceLive, AStateThatCannotBeWrittenIsTheError) {
  orv::testing::TempDir dir;
  dir.write(".orv", "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  // The bump message is printed before the write is tried, so it appears even in this failing
  // case; it is captured only to keep the test output quiet.
  const Status bumped = force_live(dir.path());
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bumped);
  EXPECT_TRUE(bumped.error().chain().starts_with("write janitor state")) << bumped.error().chain();
}

TEST(JanitorProject, IsTheFolderHoldingMemoryDb) {
  EXPECT_EQ(janitor_project("/p/q/memory.db"), fs::path("/p/q"));
  // A bare file name has no parent, which leads to the working folder.
  EXPECT_EQ(janitor_project("memory.db"), fs::current_path());
}

}  // namespace
}  // namespace orv::cli::mem

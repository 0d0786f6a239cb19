// Tests of the folder, path and memory-note routines against real folders.
#include "project/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.h"

namespace orv::project {
namespace {
namespace fs = std::filesystem;

// The fixture shares its short name with the helper class, which is why the member below is
// written with its full namespace.
class TempDir : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    // Gives the locked folder its permissions back before `tmp_` is destroyed, so its content can
    // be removed. In tests without that folder the error is ignored.
    fs::permissions(root_ / "memory" / "locked", fs::perms::owner_all, ec);
  }
  void touch(const fs::path& rel) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << "x";
  }
  orv::testing::TempDir tmp_;
  fs::path root_ = tmp_.path();
};

// Directory order is unspecified, so the names are sorted before they are compared.
std::vector<std::string> names(const std::vector<MemoryFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.relative);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(TempDir, NoMemoryFolderIsAnEmptyList) {
  auto files = collect_memory_files(root_);
  ASSERT_TRUE(files.has_value());
  EXPECT_TRUE(files->empty());
  touch("memory");  // a file, not a folder
  files = collect_memory_files(root_);
  ASSERT_TRUE(files.has_value());
  EXPECT_TRUE(files->empty());
}

TEST_F(TempDir, CollectsMarkdownSkippingArchive) {
  // "archives" and "Archive" are near misses of the skipped name and must be walked. "b.MD" and
  // ".md" are near misses of the ending and must be left out.
  for (const char* f :
       {"memory/top.md", "memory/2025/notes.md", "memory/x/y/z.md", "memory/archive/old.md",
        "memory/archive/deep/old.md", "memory/archives/old.md", "memory/a.txt", "memory/b.MD",
        "memory/.md", "memory/x/Archive/kept.md", "other/outside.md"}) {
    touch(f);
  }
  // It is entered as a folder and, being empty, adds nothing to the list.
  fs::create_directories(root_ / "memory" / "dir.md");  // a folder named like a note
  auto files = collect_memory_files(root_);
  ASSERT_TRUE(files.has_value()) << files.error().message();
  EXPECT_EQ(names(*files), (std::vector<std::string>{
                               "memory/2025/notes.md", "memory/archives/old.md", "memory/top.md",
                               "memory/x/Archive/kept.md", "memory/x/y/z.md"}));
  // Joining the root and the relative name must give back the full path.
  for (const auto& f : *files) EXPECT_EQ(f.path, root_ / f.relative);
}

TEST_F(TempDir, UnreadableSubfolderFailsTheWholeWalk) {
  touch("memory/ok.md");
  touch("memory/locked/hidden.md");
  // The readable ok.md does not rescue the result: one folder that cannot be opened fails the
  // whole listing.
  fs::permissions(root_ / "memory" / "locked", fs::perms::none);
  auto walk_fails = [&] {
    auto files = collect_memory_files(root_);
    return !files.has_value() && !files.error().message().empty();
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(walk_fails());
    return;
  }
  // root reads every folder: walk as an unprivileged user in a child.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed first, because after giving up the root user the process may no longer
    // change it. Exit code 2 means the switch failed, 1 that the walk did not fail as expected,
    // and 0 success. The child leaves through _exit so that it does not run the test program's
    // exit handlers.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(walk_fails() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit code has a meaning only if the child ended by itself and not through a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Unlike collect_memory_files, which answers a missing memory folder with an empty list, the walk
// itself reports the error.
TEST_F(TempDir, WalkOfMissingFolderFails) {
  std::vector<MemoryFile> out;
  EXPECT_FALSE(walk_files(root_ / "nope", root_, out).has_value());
}

TEST_F(TempDir, FirstExistingPath) {
  touch("b");
  touch("c");
  // Both "b" and "c" exist; the earlier one wins.
  EXPECT_EQ(first_existing_path({std::nullopt, root_ / "a", root_ / "b", root_ / "c"}),
            root_ / "b");
  EXPECT_EQ(first_existing_path({std::nullopt, root_ / "a"}), std::nullopt);
  EXPECT_EQ(first_existing_path({}), std::nullopt);
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  // The dangling link is skipped, and a folder is as good a candidate as a file.
  EXPECT_EQ(first_existing_path({root_ / "dangling", root_}), root_);
}

TEST(Paths, GoldenDefaults) {
  EXPECT_EQ(default_golden_path(std::nullopt, "/p"), fs::path("/p/.orv/retrieval-golden.json"));
  // A given path is returned unchanged: a relative one is not put under the root.
  EXPECT_EQ(default_golden_path(fs::path("g.json"), "/p"), fs::path("g.json"));
  EXPECT_EQ(default_inject_golden_path(std::nullopt, "/p"), fs::path("/p/.orv/inject-golden.json"));
  EXPECT_EQ(default_inject_golden_path(fs::path("/x/i.json"), "/p"), fs::path("/x/i.json"));
}

TEST(Paths, WorkingFolderAndExecutable) {
  // The folder does not exist, which shows that a given text is not checked.
  EXPECT_EQ(resolve_cwd_option(std::string("/no/such/folder")), "/no/such/folder");
  EXPECT_EQ(resolve_cwd_option(std::nullopt), fs::current_path().string());
  EXPECT_EQ(cwd_or_dot(), fs::current_path());
  const fs::path exe = resolve_self_executable();
  EXPECT_TRUE(exe.is_absolute());
  // Compares the files themselves, so the two paths may be spelled differently.
  EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe"));
}

// A working folder that was removed cannot be read: the fallbacks apply.
TEST(Paths, RemovedWorkingFolderFallsBack) {
  const fs::path before = fs::current_path();
  const orv::testing::TempDir tmp;
  const fs::path gone = tmp.path() / "gone";
  fs::create_directories(gone);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  // Linux lets a process's working folder be removed; reading the current path then fails.
  fs::remove(gone);
  const fs::path dot = cwd_or_dot();
  const auto opt = resolve_cwd_option(std::nullopt);
  // Goes back before any expectation is checked, so that the temporary folder's cleanup and later
  // tests run from a folder that exists.
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_EQ(dot, fs::path("."));
  EXPECT_EQ(opt, std::nullopt);
}

}  // namespace
}  // namespace orv::project

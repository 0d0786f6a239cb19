// Presence in real repositories made with git: the branch must be what git
// itself answers, and the activity follows from the branch name. Also the
// folder as the project, git missing from PATH, and folders that are not
// folders.
#include "brain/presence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "brain/git_tool.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace orv::brain {
namespace {

namespace fs = std::filesystem;

std::string sh_quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// git in `dir`, isolated from the user's configuration.
bool git(const fs::path& dir, const std::string& args) {
  const std::string line = "cd " + sh_quoted(dir) +
                           " && GIT_CONFIG_NOSYSTEM=1 HOME=" + sh_quoted(dir) +
                           " git -c user.name=t -c user.email=t@example.com "
                           "-c init.defaultBranch=main " +
                           args + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// What git answers for the branch of `dir`, or nothing when it fails.
std::optional<std::string> git_says(const fs::path& dir) {
  const std::string line =
      "cd " + sh_quoted(dir) + " && git rev-parse --abbrev-ref HEAD 2>/dev/null";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[256];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return std::string(util::trim(out));
}

class PresenceInRepositories : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("GIT_DIR", nullptr); }

  // A repository at `name` with one commit, on `branch`.
  fs::path repository(const std::string& name, const std::string& branch) {
    const fs::path repo = dir_.path() / name;
    fs::create_directories(repo);
    EXPECT_TRUE(git(repo, "init -q"));
    EXPECT_TRUE(git(repo, "commit -q --allow-empty -m one"));
    EXPECT_TRUE(git(repo, "checkout -q -B " + sh_quoted(branch)));
    return repo;
  }

  Presence detect(const fs::path& folder) {
    auto presence = Presence::detect(folder);
    EXPECT_TRUE(presence) << presence.error().message();
    return presence.value_or(Presence{});
  }

  testing::TempDir dir_;
  testing::EnvGuard env_;
};

TEST_F(PresenceInRepositories, BranchNamesGiveTheActivity) {
  ASSERT_TRUE(git_available());
  const std::pair<const char*, const char*> cases[] = {
      {"feature/login", "Feature"}, {"hotfix/crash", "Debugging"}, {"Bugfix-Tests", "Debugging"},
      {"latest-ui", "Testing"},     {"main", nullptr},            {"DEFEAT", "Feature"},
  };
  int n = 0;
  for (const auto& [branch, activity] : cases) {
    const fs::path repo = repository("r" + std::to_string(n++), branch);
    const Presence p = detect(repo);
    EXPECT_EQ(p.git_branch, git_says(repo)) << branch;
    EXPECT_EQ(p.git_branch, branch);
    EXPECT_EQ(p.activity_type, activity ? std::optional<std::string>(activity) : std::nullopt)
        << branch;
    EXPECT_EQ(p.project_name, repo.filename().string());
    EXPECT_EQ(p.cwd, util::path_text(repo));
  }
}

TEST_F(PresenceInRepositories, RepositoryShapesAgreeWithGit) {
  const fs::path repo = repository("shop", "test/checkout");
  const fs::path sub = repo / "src" / "api";
  fs::create_directories(sub);

  // A subfolder: the repository is found upwards; the subfolder names the project.
  const Presence in_sub = detect(sub);
  EXPECT_EQ(in_sub.git_branch, "test/checkout");
  EXPECT_EQ(in_sub.project_name, "api");
  EXPECT_EQ(in_sub.activity_type, "Testing");

  // A trailing separator still has the folder as its last component.
  EXPECT_EQ(detect(sub.string() + "/").project_name, "api");

  // Refs packed into one file.
  ASSERT_TRUE(git(repo, "pack-refs --all"));
  EXPECT_EQ(detect(repo).git_branch, git_says(repo));
  EXPECT_EQ(detect(repo).git_branch, "test/checkout");

  // A linked worktree: a ".git" file naming the repository's worktree folder.
  const fs::path linked = dir_.path() / "linked";
  ASSERT_TRUE(git(repo, "worktree add -q -b fix/linked " + sh_quoted(linked)));
  const Presence wt = detect(linked);
  EXPECT_EQ(wt.git_branch, git_says(linked));
  EXPECT_EQ(wt.git_branch, "fix/linked");
  EXPECT_EQ(wt.activity_type, "Debugging");

  // A detached head is "HEAD", which suggests no activity.
  ASSERT_TRUE(git(repo, "checkout -q --detach"));
  const Presence detached = detect(repo);
  EXPECT_EQ(detached.git_branch, git_says(repo));
  EXPECT_EQ(detached.git_branch, "HEAD");
  EXPECT_EQ(detached.activity_type, std::nullopt);

  // A repository with no commit yet: git cannot name HEAD's branch.
  const fs::path fresh = dir_.path() / "fresh";
  fs::create_directories(fresh);
  ASSERT_TRUE(git(fresh, "init -q"));
  ASSERT_EQ(git_says(fresh), std::nullopt);
  EXPECT_EQ(detect(fresh).git_branch, std::nullopt);
  EXPECT_EQ(detect(fresh).project_name, "fresh");

  // A bare repository is found in its own folder.
  const fs::path bare = dir_.path() / "bare.git";
  ASSERT_TRUE(git(dir_.path(), "clone -q --bare " + sh_quoted(repo) + " " + sh_quoted(bare)));
  EXPECT_EQ(detect(bare).git_branch, git_says(bare));
}

TEST_F(PresenceInRepositories, OutsideARepositoryThereIsNoBranch) {
  const fs::path notes = dir_.path() / "notes";
  fs::create_directories(notes);
  ASSERT_EQ(git_says(notes), std::nullopt);
  const Presence p = detect(notes);
  EXPECT_EQ(p.git_branch, std::nullopt);
  EXPECT_EQ(p.activity_type, std::nullopt);
  EXPECT_EQ(p.project_name, "notes");
}

TEST_F(PresenceInRepositories, WithoutGitTheBranchIsEmpty) {
  const fs::path repo = repository("tool", "bugfix/x");
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  env_.set("PATH", bin.c_str());
  ASSERT_FALSE(git_available());
  const Presence p = detect(repo);
  EXPECT_EQ(p.git_branch, "");
  EXPECT_EQ(p.activity_type, std::nullopt);
  EXPECT_EQ(p.project_name, "tool");

  // The root has no last component: "unknown" only beside a branch value.
  EXPECT_EQ(detect("/").project_name, "unknown");
}

TEST_F(PresenceInRepositories, TheRootWithGitHasNoProject) {
  if (git_says("/")) GTEST_SKIP() << "the root folder is inside a repository here";
  const Presence p = detect("/");
  EXPECT_EQ(p.git_branch, std::nullopt);
  EXPECT_EQ(p.project_name, std::nullopt);
}

TEST(GitAvailable, LooksForAnExecutableFileOnPath) {
  testing::TempDir dir;
  testing::EnvGuard env;
  const fs::path plain = dir.write("plain/git", "#!/bin/sh\n");
  const fs::path runnable = dir.write("runnable/git", "#!/bin/sh\n");
  ::chmod(runnable.c_str(), 0755);
  fs::create_directories(dir.path() / "folder" / "git");

  const std::string not_there = (dir.path() / "plain").string() + ":" +
                                (dir.path() / "folder").string() + ":" +
                                (dir.path() / "missing").string();
  env.set("PATH", not_there.c_str());
  EXPECT_FALSE(git_available());

  const std::string later = not_there + ":" + (dir.path() / "runnable").string();
  env.set("PATH", later.c_str());
  EXPECT_TRUE(git_available());
}

TEST(Presence, FailsForAMissingFolderOrAFile) {
  testing::TempDir dir;
  const fs::path file = dir.write("plain.txt", "x");
  for (const fs::path& p : {dir.path() / "missing", file, fs::path()}) {
    const auto presence = Presence::detect(p);
    ASSERT_FALSE(presence) << p;
    EXPECT_NE(presence.error().message().find("is not a folder"), std::string::npos);
  }
}

}  // namespace
}  // namespace orv::brain

// Installing from git against real repositories served on loopback through
// git http-backend.
#include "server_install/git_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/core_db.h"
#include "support/git_http.h"
#include "support/temp_dir.h"

namespace orv::server_install {
namespace {

namespace fs = std::filesystem;

// Keeps the installer's answer beside the text it printed, so a test can check the outcome and the
// progress lines of the same run.
struct Captured {
  Result<GitInstallResult> result;
  std::string out;
};

// Uses the fixture's database for every installation, because install_from_git applies a
// repository's manifest to it.
class GitInstall : public testing::CoreDbTest {
 protected:
  // Installs without naming a branch, so the repository's default branch is cloned. A failed
  // installation comes back as a value, not as an early exit, so the capture of standard output is
  // always closed before the next one begins.
  Captured install(const std::string& address, const std::string& name, const fs::path& root) {
    ::testing::internal::CaptureStdout();
    auto result = install_from_git(*db_, address, name, std::nullopt, root);
    return {std::move(result), ::testing::internal::GetCapturedStdout()};
  }
};

TEST_F(GitInstall, ClonesAFixtureRepositoryAndDetectsItsStart) {
  testing::GitHttpServer git;
  testing::TempDir fixture;
  fixture.write("repo/server.py", "print('hi')\n");
  fixture.write("repo/notes.txt", "secret outside\n");
  // The link is stored as text inside the repository. Its target lies outside the clone, which
  // makes a followed link easy to tell from a plain file further down.
  fs::create_symlink("/etc/passwd", fixture.path() / "repo" / "link.txt");
  const auto address = git.add_repository(fixture.path() / "repo", "acme", "py-server");
  ASSERT_FALSE(address.empty());

  testing::TempDir work;
  const fs::path root = work.path() / "MCP-servers";
  // An earlier folder of the same name is replaced by the fresh clone.
  work.write("MCP-servers/py/stale.txt", "old");
  const auto run = install(address, "py", root);
  ASSERT_TRUE(run.result) << run.result.error().message() << run.out;
  EXPECT_EQ(run.result->command, "python3");
  EXPECT_EQ(run.result->args, std::vector<std::string>{(root / "py" / "server.py").string()});
  EXPECT_FALSE(fs::exists(root / "py" / "stale.txt"));
  for (const std::string& line : std::vector<std::string>{
           "📥 Cloning git repository...", "   Repository: " + address,
        "   Commit: " + git.last_commit(), "🐍 Detected Python server: server.py"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  // A link of the repository arrives as a plain file holding the link text.
  const auto link = root / "py" / "link.txt";
  // symlink_status looks at the entry itself. A plain status call would follow a real link to
  // /etc/passwd, find a regular file there and pass for the wrong reason.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
  EXPECT_EQ(testing::read_file(link), "/etc/passwd");
}

// Each address stands for another refused form: a remote helper, a file URL, plain http to a host
// that is not loopback, ssh, an option and a bare path.
TEST_F(GitInstall, RefusesAddressesBeforeGitRuns) {
  testing::GitHttpServer git;
  testing::TempDir work;
  const fs::path root = work.path() / "MCP-servers";
  for (const std::string address :
       {"ext::sh -c touch% /tmp/pwned", "file:///etc", "http://example.org/acme/x",
        "ssh://example.org/x", "--upload-pack=touch /tmp/x", "/tmp/some/repo"}) {
    SCOPED_TRACE(address);
    const auto run = install(address, "srv", root);
    ASSERT_FALSE(run.result);
    EXPECT_NE(run.result.error().message().find("Refusing repository address"), std::string::npos)
        << run.result.error().message();
    // No "Cloning" line and no target folder together show that the refusal came before the work
    // began, not from a git that failed.
    EXPECT_EQ(run.out.find("Cloning"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "srv"));
  }
  // The accepted forms go through the check alone, so no network is needed: https to a public
  // host, and plain http because the test server is on loopback.
  EXPECT_TRUE(check_git_address("https://github.com/acme/x"));
  EXPECT_TRUE(check_git_address(git.url() + "/acme/x"));
}

TEST_F(GitInstall, AFailedCloneSaysSo) {
  testing::GitHttpServer git;
  testing::TempDir work;
  const auto run = install(git.url() + "/acme/missing", "srv", work.path() / "MCP-servers");
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().message().starts_with("Git clone failed: "))
      << run.result.error().message();
  // A message longer than its prefix means that git's own standard error was attached after it.
  EXPECT_GT(run.result.error().message().size(), std::string("Git clone failed: ").size());
}

// The main branch holds one commit and dev holds two, so counting the commits tells the clones
// apart: dev gives 2 in full and 1 when shallow.
TEST_F(GitInstall, ClonesTheBranchAskedForAndOnlyItsLastCommitWhenShallow) {
  testing::GitHttpServer git;
  testing::TempDir fixture;
  fixture.write("main/server.py", "print('main')\n");
  fixture.write("dev/server.py", "print('dev')\n");
  const auto address = git.add_repository(fixture.path() / "main", "acme", "branched");
  ASSERT_FALSE(address.empty());
  const std::string main_commit = git.last_commit();
  const std::string dev_commit = git.add_branch(fixture.path() / "dev", "acme", "branched", "dev");
  ASSERT_FALSE(dev_commit.empty());

  testing::TempDir work;
  const struct {
    std::optional<std::string> branch;
    bool shallow;
    std::string commit, text, commits;
  } cases[] = {
      {std::nullopt, false, main_commit, "print('main')\n", "1"},
      {"dev", false, dev_commit, "print('dev')\n", "2"},
      {"dev", true, dev_commit, "print('dev')\n", "1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch.value_or("default") + (c.shallow ? " shallow" : ""));
    // Each case gets its own folder ("0", "1", "2"), since clone_repository wants a target that is
    // missing or empty.
    const fs::path target = work.path() / std::to_string(n++);
    auto commit = clone_repository(address, CloneOptions{.branch = c.branch, .shallow = c.shallow}, target);
    ASSERT_TRUE(commit) << commit.error().message();
    EXPECT_EQ(*commit, c.commit);
    EXPECT_EQ(testing::read_file(target / "server.py"), c.text);
    const fs::path count = work.path() / "count.txt";
    ASSERT_EQ(testing::git_http_detail::run({"git", "-C", target.string(), "rev-list", "--count", "HEAD"},
                                            testing::git_http_detail::plain_git_env(work.path()), {},
                                            count.string()),
              0);
    // git ends its count with a newline, so the expected text for two commits is "2\n".
    EXPECT_EQ(testing::read_file(count), c.commits + "\n");
  }

  // An unknown branch makes git fail, and the message must open with the caller's words instead of
  // the default "Git clone failed".
  auto missing = clone_repository(
      address, CloneOptions{.branch = "nope", .failure = "Failed to clone repository"}, work.path() / "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("Failed to clone repository: ")) << missing.error().message();

  // The installer hands its branch to the clone.
  ::testing::internal::CaptureStdout();
  // Called directly because the fixture's install() passes no branch.
  auto installed = install_from_git(*db_, address, "py", "dev", work.path() / "MCP-servers");
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(testing::read_file(work.path() / "MCP-servers" / "py" / "server.py"), "print('dev')\n");
}

// The address has an accepted form, so the error must come from the name. The cases are an empty
// name, an absolute one and ".." as a part, with backslashes counted as separators too.
TEST_F(GitInstall, RefusesUnsafeInstallationNames) {
  testing::TempDir work;
  for (const std::string name : {"", "/abs", "a/../b", "..", "a\\..\\b"}) {
    SCOPED_TRACE(name);
    const auto run = install("https://127.0.0.1:1/x", name, work.path() / "MCP-servers");
    ASSERT_FALSE(run.result);
    EXPECT_NE(run.result.error().message().find("installation name"), std::string::npos);
  }
}

// The clone succeeds here. The error comes from the later step, which finds no start command in a
// repository that holds only a README.
TEST_F(GitInstall, NothingDetectedEndsWithTheSuggestions) {
  testing::GitHttpServer git;
  testing::TempDir fixture;
  fixture.write("repo/README.md", "nothing to run\n");
  const auto address = git.add_repository(fixture.path() / "repo", "acme", "empty");
  ASSERT_FALSE(address.empty());
  testing::TempDir work;
  const auto run = install(address, "empty", work.path() / "MCP-servers");
  ASSERT_FALSE(run.result);
  EXPECT_NE(run.result.error().message().find("Check repository README for installation"),
            std::string::npos);
}

}  // namespace
}  // namespace orv::server_install

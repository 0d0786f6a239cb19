// The scanner's walk: its ignore decisions against git's own over a fixture
// work tree, and the filters git knows nothing of.
#include "memory/scanner_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orv::memory::scanner {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Returns the relative paths in the order the walk visited them, unsorted, so a test can check the
// order itself or pass the result through sorted(). Along the way it checks that the two paths
// handed to the callback name the same file.
std::vector<std::string> walk(const fs::path& root, const WalkRules& rules) {
  std::vector<std::string> out;
  walk_files(root, rules, [&](const fs::path& path, const fs::path& relative) {
    EXPECT_EQ(path, root / relative);
    out.push_back(relative.string());
  });
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

bool has(const std::vector<std::string>& v, std::string_view s) {
  return std::ranges::find(v, s) != v.end();
}

// Rules with no global excludes file, whatever the user running the tests has.
WalkRules no_global() {
  WalkRules r;
  // The optional has to hold a path: left empty, it would make the walk look up the excludes file
  // of whoever runs the tests. A path with no file behind it adds no rules.
  r.global_excludes = "/nonexistent/global-ignore";
  return r;
}

// Runs a shell command line; false when it did not exit 0.
bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Single quotes stop the shell from splitting or expanding the path; this holds for paths that
// contain no single quote themselves.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Builds one work tree whose rules come from four sources: the global excludes file, info/exclude,
// the top .gitignore and notes/.gitignore. The tests ask git which files it keeps and expect the
// walk to keep the same ones, so git is the reference rather than a hand-written list.
class GitIgnoreAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path() / "home";
    repo = tmp.path() / "repo";
    // The value needs "~/" expanded and the trailing comment cut off before it names the file
    // written next.
    tmp.write("home/.gitconfig",
              "[user]\n\tname = t\n[core]\n\texcludesFile = ~/global-ignore # where\n");
    tmp.write("home/global-ignore", "*.glob\n");
    // Needs `home`, which git() puts on the command line, and comes before the writes into .git,
    // the folder it creates. A failed assertion here ends the setup and keeps the test body from
    // running.
    ASSERT_TRUE(sh(git() + "init -q " + quoted(repo)));
    tmp.write("repo/.git/info/exclude", "info-excluded.md\n");
    // The files listed below come in pairs around these lines. "*.log" then "!keep.log" drops
    // x.log but keeps keep.log, "/anchored.md" leaves sub1/anchored.md alone, "build/" spares the
    // plain file other/build, and "[!c]y.md" drops by.md but keeps cy.md. "open[.md" has an
    // unclosed bracket and excludes nothing.
    tmp.write("repo/.gitignore",
              "# a comment\n"
              "*.log\n"
              "!keep.log\n"
              "/anchored.md\n"
              "build/\n"
              "doc/**/gen.md\n"
              "**/deep/x.md\n"
              "a?c.md\n"
              "[ab]x.md\n"
              "[!c]y.md\n"
              "[[:digit:]]n.md\n"
              "trailing.md   \n"
              "\\#hash.md\n"
              "\\!bang.md\n"
              "notes/private/\n"
              "*.tmp\n"
              "open[.md\n"
              "end/**\n");
    tmp.write("repo/notes/.gitignore", "local.md\n!important.tmp\nsub/*\n!sub/keep.md\n");
    for (const char* f : {"top.md",
                          "x.log",
                          "keep.log",
                          "anchored.md",
                          "sub1/anchored.md",
                          "build/a.md",
                          "sub1/build/b.md",
                          "other/build",
                          "doc/gen.md",
                          "doc/a/b/gen.md",
                          "z/deep/x.md",
                          "deep/x.md",
                          "abc.md",
                          "aXc.md",
                          "a/c.md",
                          "ax.md",
                          "cx.md",
                          "by.md",
                          "cy.md",
                          "1n.md",
                          "xn.md",
                          "trailing.md",
                          "#hash.md",
                          "!bang.md",
                          "info-excluded.md",
                          "f.glob",
                          "space name.md",
                          "open[.md",
                          "end/e.md",
                          "end",
                          "notes/n.md",
                          "notes/local.md",
                          "notes/important.tmp",
                          "notes/other.tmp",
                          "notes/private/p.md",
                          "notes/sub/s.md",
                          "notes/sub/keep.md",
                          "notes/sub2/local.md",
                          "notes/deep/x.md"}) {
      // "end/e.md" has already made "end" a folder, so a file of that name cannot be written.
      if (std::string_view(f) == "end") continue;
      tmp.write(fs::path("repo") / f, "x");
    }
  }

  // git with the fixture's home as the user's and no system configuration.
  std::string git() const {
    // Dropping XDG_CONFIG_HOME matches the empty second argument in rules(), so git and the walk
    // look for the global excludes file in the same places. The trailing space lets callers append
    // a subcommand directly.
    return "env -u XDG_CONFIG_HOME HOME=" + quoted(home) + " GIT_CONFIG_NOSYSTEM=1 git ";
  }

  // The files below `root` that git does not ignore (hidden ones left out:
  // the walk skips them, git does not).
  std::vector<std::string> git_kept(const fs::path& root) {
    std::vector<std::string> candidates;
    // An explicit iterator is used because the body calls disable_recursion_pending() on it, which
    // a range-based loop would not expose.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->path().filename().string().starts_with('.')) {
        // Skipping the entry alone would still descend into it, and the contents of .git would
        // become candidates.
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) candidates.push_back(fs::relative(it->path(), root).string());
    }
    std::string input;
    // Candidates are relative to `root`, but git runs in the top folder, so the names are rebased
    // to `repo` here and again in the lookup below. The NUL after each name is the separator that
    // -z expects, and it keeps names with spaces whole.
    for (const auto& c : candidates) input += fs::relative(root / c, repo).string() + '\0';
    tmp.write("in", input);
    // check-ignore exits with 0 when some path is ignored, 1 when none is, and a higher code on a
    // real error. The final test accepts the first two and fails on the rest.
    EXPECT_TRUE(sh("cd " + quoted(repo) + " && " + git() + "check-ignore -z --no-index --stdin < " +
                   quoted(tmp.path() / "in") + " > " + quoted(tmp.path() / "out") +
                   "; [ $? -le 1 ]"));
    std::set<std::string> ignored;
    const std::string out = testing::read_file(tmp.path() / "out");
    // Relies on a NUL closing each name. For "a\0b\0" the first round takes "a" and moves to 2,
    // the second takes "b" and moves to 4, which is the size, and the loop ends.
    for (std::size_t at = 0; at < out.size();) {
      const auto end = out.find('\0', at);
      ignored.insert(out.substr(at, end - at));
      at = end + 1;
    }
    std::vector<std::string> kept;
    for (const auto& c : candidates) {
      if (!ignored.contains(fs::relative(root / c, repo).string())) kept.push_back(c);
    }
    // At least one candidate must be ignored; otherwise a walk that ignored nothing would agree
    // with git and the comparison would prove little.
    EXPECT_LT(kept.size(), candidates.size());
    return sorted(kept);
  }

  WalkRules rules() const {
    WalkRules r;
    r.global_excludes = global_excludes_file(home, "");
    return r;
  }

  TempDir tmp;
  fs::path home;
  fs::path repo;
};

TEST_F(GitIgnoreAgreement, WholeWorkTree) {
  // Checked first, so a wrong lookup shows up as such and not as a puzzling difference in the file
  // lists.
  ASSERT_EQ(rules().global_excludes, home / "global-ignore");
  const auto kept = git_kept(repo);
  EXPECT_EQ(sorted(walk(repo, rules())), kept);
  // The fixture exercises both sides of the rules.
  for (const char* f : {"keep.log", "sub1/anchored.md", "other/build", "notes/important.tmp",
                        "notes/sub/keep.md"}) {
    EXPECT_TRUE(has(kept, f)) << f;
  }
}

TEST_F(GitIgnoreAgreement, RootBelowTheTopHonoursTheParentsRules) {
  const fs::path notes = repo / "notes";
  auto kept = git_kept(notes);
  EXPECT_EQ(sorted(walk(notes, rules())), kept);
  EXPECT_FALSE(has(kept, "private/p.md"));
  EXPECT_FALSE(has(kept, "deep/x.md"));
}

TEST(GlobalExcludesFile, FollowsGitsLookup) {
  TempDir tmp;
  const fs::path home = tmp.path();
  // No file exists yet under this home: the default path is returned without needing to be there.
  EXPECT_EQ(global_excludes_file(home, ""), home / ".config/git/ignore");
  EXPECT_EQ(global_excludes_file(home, "/xdg"), fs::path("/xdg/git/ignore"));
  EXPECT_EQ(global_excludes_file("", ""), std::nullopt);
  // A quoted value may contain a space, and the key is written in lower case here and in mixed
  // case below, since git's section and key names ignore case.
  tmp.write(".config/git/config", "[core]\n  excludesfile = \"/from xdg\"\n");
  EXPECT_EQ(global_excludes_file(home, ""), fs::path("/from xdg"));
  // ~/.gitconfig is read last and wins.
  tmp.write(".gitconfig", "[Core]\nExcludesFile = /from-home\n[other]\nexcludesfile = /not-this\n");
  EXPECT_EQ(global_excludes_file(home, ""), fs::path("/from-home"));
}

TEST(ScanWalk, SkipsHiddenEntriesAndLinksAndVisitsInNameOrder) {
  TempDir tmp;
  for (const char* f :
       {"b.md", "a/z.md", "a/b/c.md", "B.md", ".hidden.md", ".trash/t.md", "a/.git/x.md"}) {
    tmp.write(f, "x");
  }
  fs::create_symlink(tmp.path() / "b.md", tmp.path() / "link.md");
  fs::create_directory_symlink(tmp.path() / "a", tmp.path() / "linkdir");
  // Compared unsorted because the order is under test. "B" (0x42) sorts before "a" (0x61), and
  // inside "a" the folder "b" comes before "z.md", so its contents are listed first.
  EXPECT_EQ(walk(tmp.path(), no_global()),
            (std::vector<std::string>{"B.md", "a/b/c.md", "a/z.md", "b.md"}));
}

TEST(ScanWalk, DotIgnoreFilesApplyOutsideGitAndGitignoreDoesNot) {
  TempDir tmp;
  tmp.write(".ignore", "*.draft.md\n");
  // Would drop a.md if it were read, but no folder here holds a .git. The parent's .ignore does
  // apply and removes y.draft.md, while the deeper one in sub brings x.draft.md back.
  tmp.write("root/.gitignore", "*.md\n");
  tmp.write("root/sub/.ignore", "secret/\n!x.draft.md\n");
  for (const char* f :
       {"root/a.md", "root/y.draft.md", "root/sub/x.draft.md", "root/sub/secret/s.md"}) {
    tmp.write(f, "x");
  }
  EXPECT_EQ(sorted(walk(tmp.path() / "root", no_global())),
            (std::vector<std::string>{"a.md", "sub/x.draft.md"}));
}

TEST(ScanWalk, DotIgnoreOutranksGitignore) {
  TempDir tmp;
  ASSERT_TRUE(sh("git init -q " + quoted(tmp.path())));
  // Excludes all three files; kept.md returns through .ignore, which outranks this file, and
  // sub/kept-by-git.md through the deeper .gitignore. Only a.md has nothing to rescue it.
  tmp.write(".gitignore", "*.md\n");
  tmp.write("sub/.gitignore", "!kept-by-git.md\n");
  tmp.write(".ignore", "!kept.md\n");
  for (const char* f : {"a.md", "kept.md", "sub/kept-by-git.md"}) tmp.write(f, "x");
  EXPECT_EQ(sorted(walk(tmp.path(), no_global())),
            (std::vector<std::string>{"kept.md", "sub/kept-by-git.md"}));
}

TEST(ScanWalk, IncludeFiltersFilesAndExcludeRemovesFolders) {
  TempDir tmp;
  for (const char* f :
       {"a.md", "b.txt", "drafts/c.md", "deep/drafts/d.md", "deep/e.md", "deep/f.txt"}) {
    tmp.write(f, "x");
  }
  WalkRules r = no_global();
  r.include.push_back(*GlobRule::compile("*.md"));
  // With its only slash at the end, the pattern matches at any depth, so both drafts and
  // deep/drafts go, along with the .md files that the include glob would let through.
  r.exclude.push_back(*GlobRule::compile("drafts/"));
  EXPECT_EQ(sorted(walk(tmp.path(), r)), (std::vector<std::string>{"a.md", "deep/e.md"}));
  // Replaces the include list and leaves the exclude in force. The slash in the middle ties this
  // glob to the root.
  r.include = {*GlobRule::compile("deep/*.txt")};
  EXPECT_EQ(sorted(walk(tmp.path(), r)), (std::vector<std::string>{"deep/f.txt"}));
}

TEST(GlobRule, PatternsThatDoNotCompile) {
  // These fail on an unclosed or unknown character class, on a final backslash with nothing to
  // escape, or because no name is left to match. Among the good ones, "a[]]" has "]" as a member
  // of its class, and "x[a-]" a literal hyphen.
  for (const char* bad : {"a[", "[!", "x[[:bogus:]]", "trailing\\", "", "/", "!"}) {
    EXPECT_FALSE(GlobRule::compile(bad)) << bad;
  }
  for (const char* good : {"a[]]", "[[:alpha:]]*", "**", "a/**/b", "\\[", "x[a-]"}) {
    EXPECT_TRUE(GlobRule::compile(good)) << good;
  }
  // Ignore files drop such lines, as git does.
  EXPECT_EQ(IgnoreFile::parse("a[\n\n# c\n   \nok\n").rules.size(), 1u);
}

}  // namespace
}  // namespace orv::memory::scanner

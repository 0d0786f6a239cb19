// skill install and skill update through the built binary against a
// loopback catalogue: a catalogue id installs, forks and takes in an upstream
// edit through the real `git merge-file`; a refusal ends with exit 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/orv_binary.h"
#include "support/skills_http_standin.h"
#include "support/temp_dir.h"
#include "util/sha256.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

class SkillInstallE2e : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_.path() / "skills"); }
  RunResult orv(std::vector<std::string> args) {
    RunOptions options = in_project(dir_.path());
    for (const auto& [name, value] : http_.env()) options.env.emplace_back(name, value);
    options.env.emplace_back("TMPDIR", (dir_.path() / "tmp").string());
    return run_orv(args, options);
  }
  // Publishes an index with a single entry. The hash must be that of the text served for
  // cat/SKILL.md, otherwise the install is refused, so a new version needs both calls.
  void index(const std::string& sha) {
    http_.serve_index(R"({"entries":[{"id":"orv.cat","skill_name":"cat","sha256":")" + sha +
                      R"(","source":{"url":")" + http_.repo_url("o/r") + R"(","ref":"main","path_in_repo":"cat"}}]})");
  }
  TempDir dir_;
  SkillsHttpStandin http_;
};

// Three untouched lines lie between 'one' and 'five', so an edit to each falls into separate hunks
// and the merge has no conflict.
constexpr const char* kV1 = "---\nname: cat\n---\none\ntwo\nthree\nfour\nfive\n";

TEST_F(SkillInstallE2e, CatalogIdInstallsForksAndMergesUpstream) {
  fs::create_directories(dir_.path() / "tmp");
  // A folder named like the id is not what gets installed.
  dir_.write("orv.cat/SKILL.md", "---\nname: impostor\n---\n");
  index(util::sha256_hex(kV1));
  http_.serve_raw("o/r", "main", "cat/SKILL.md", kV1);

  RunResult r = orv({"skill", "install", "orv.cat"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Resolved orv.cat → cat @ main (cat)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("✓ sha256 verified (" + util::sha256_hex(kV1).substr(0, 12) + "…)\n"), std::string::npos);
  EXPECT_EQ(read_file(dir_.path() / "skills/catalog/cat/SKILL.md"), kV1);
  // A skill found through the catalogue goes to skills/catalog, and no installed folder appears
  // beside it.
  EXPECT_FALSE(fs::exists(dir_.path() / "skills/installed"));

  r = orv({"skill", "fork", "cat"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const fs::path fork = dir_.path() / "skills/forks/cat";
  const std::string record = read_file(fork / ".fork.json");

  // Upstream has not moved since the fork, so the update has to leave the fork record exactly as
  // it was.
  r = orv({"skill", "update", "cat"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Already up to date (sha " + util::sha256_hex(kV1).substr(0, 16) + ")\n");
  EXPECT_EQ(read_file(fork / ".fork.json"), record);

  dir_.write("skills/forks/cat/SKILL.md", "---\nname: cat\n---\nONE\ntwo\nthree\nfour\nfive\n");
  // The new upstream starts from the first version and not from the fork: it still has 'one' and
  // changes only 'five'. A clean merge must therefore end with both ONE and FIVE.
  const std::string v2 = "---\nname: cat\n---\none\ntwo\nthree\nfour\nFIVE\n";
  index(util::sha256_hex(v2));
  http_.serve_raw("o/r", "main", "cat/SKILL.md", v2);
  r = orv({"skill", "update", "cat"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n  ✓ SKILL.md (merged cleanly)\nskill sync — "), std::string::npos) << r.out;
  EXPECT_EQ(read_file(fork / "SKILL.md"), "---\nname: cat\n---\nONE\ntwo\nthree\nfour\nFIVE\n");
  // The baseline and the recorded hash move on to the new version, so the next update compares
  // against what has already been merged.
  EXPECT_EQ(read_file(fork / ".fork-base/SKILL.md"), v2);
  EXPECT_NE(read_file(fork / ".fork.json").find("\"upstream_sha_at_fork\": \"" + util::sha256_hex(v2) + "\""),
            std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
}

TEST_F(SkillInstallE2e, ARefusedInstallEndsWithTheErrorAndExitOne) {
  // The index announces a hash that is not that of the served text, so the download succeeds and
  // the comparison fails.
  index(std::string(64, '0'));
  http_.serve_raw("o/r", "main", "cat/SKILL.md", kV1);
  RunResult r = orv({"skill", "install", "orv.cat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: sha256 mismatch for orv.cat — index=" + std::string(64, '0') +
                       ", actual=" + util::sha256_hex(kV1)),
            std::string::npos)
      << r.err;
  // The refusal comes before anything is written to the catalogue folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "skills/catalog"));

  // Nothing was installed or forked in this project, so an update has no fork to work on.
  r = orv({"skill", "update", "cat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: no fork found at "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orv::testing

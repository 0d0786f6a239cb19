// `skill import` over real folders, a real orv-core.db and a loopback stand-in
// for addresses: the report, the companion copy, the refusals, the staging
// of fetched files in a private folder that nothing else can plant.
#include "skill_commands/import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "skills_executor/executor.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/skills_http_standin.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;
using orv::testing::one;
using orv::testing::TempDir;

// Runs import_skill end to end on real folders and a real database. The skills tree lies under the
// database fixture's dir_, while tmp_ holds the sources and a TMPDIR of its own, so staging can be
// watched without other programs' files in the way. Each run collects the printed report in a
// string; the tests then compare the report, the files written, the trigger rows in the database
// and the skill as the executor loads it. The address tests add a loopback server and compare a
// listing of TMPDIR before and after.
class SkillImport : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function; the macro makes this one
    // stop as well, before dir_ is used.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    fs::create_directories(root());
    // TMPDIR must name an existing folder, so it is created before the variable is set. It is a
    // subfolder of tmp_, which keeps sources written under "src" outside the temporary folder.
    fs::create_directories(tmp_.path() / "tmp");
    env_.set("TMPDIR", (tmp_.path() / "tmp").c_str());
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
  }
  fs::path root() const { return dir_.path() / "skills"; }
  fs::path tmp() const { return tmp_.path() / "tmp"; }
  Status run(const std::string& source, std::string& out) {
    return import_skill(*db_, root(), source, buffer_sink(out));
  }
  // The imported skill found and loaded as the skill loader finds it.
  void expect_loads(const std::string& name) {
    // A new executor is built for each check, after the import has written its files.
    skills_executor::SkillsExecutor executor(root(), db_);
    auto skill = skills_executor::find_skill(executor, name);
    // This returns from the helper only, so the calling test carries on with its next check after
    // a failure.
    ASSERT_TRUE(skill) << skill.error().chain();
    EXPECT_EQ(skill->name, name);
  }
  TempDir tmp_;
  orv::testing::EnvGuard env_;
};

TEST_F(SkillImport, EachFormatIsReportedWrittenSyncedAndLoadable) {
  struct Case {
    std::string file;
    std::string text;
    std::string format;
    std::string name;
    std::vector<std::string> warnings;
  };
  // The rows also cover content that is easy to break: "Ship: now" must be quoted again on writing
  // or the skill would not load, and blank.md holds only a newline and must still import.
  const std::vector<Case> cases = {
      {"native/n1/SKILL.md", "---\nname: n1\nkind: workflow\ntrigger_phrases: [native one]\n---\nbody\n",
       "OrvNative", "n1", {}},
      {"claude/commands/ship.md", "---\ndescription: 'Ship: now'\nmodel: haiku\n---\nShip it.\n", "ClaudeCommand",
       "ship", {}},
      {"claude/agents/rev.md", "---\nname: rev\ndescription: Reviews\ntools: Read, Grep\n---\nReview.\n",
       "ClaudeAgent", "rev", {}},
      {"hermes/h1/SKILL.md", "---\nname: h1\nplatforms: [linux]\n---\nSTOPPING POINT\n!`date`\n", "Hermes", "h1",
       {"Hermes prose stopping points detected — preserved verbatim. Set actions: none. Convert to actions.json "
        "manually if you want stopping-point UX.",
        "1 inline shell snippet(s) (`!`...``) detected — preserved as-is. orv has no shell allowlist "
        "enforcement; verify before running."}},
      {"raw/plain.md", "just text\n", "RawMarkdown", "plain", {}},
      {"raw/blank.md", "\n", "RawMarkdown", "blank", {}},
  };
  // All cases import into the same tree, so the count in the sync line grows by one each time: the
  // third case expects "3 skills on disk".
  std::size_t on_disk = 0;
  for (const Case& c : cases) {
    const fs::path source = tmp_.write(fs::path("src") / c.file, c.text);
    std::string out;
    const Status done = run(source.string(), out);
    ASSERT_TRUE(done) << c.file << ": " << done.error().chain();
    ++on_disk;
    const fs::path destination = root() / "imported" / c.name;
    // Built in print order: format, source, warnings, destination, then the start of the sync
    // report. Only the beginning is compared, because the rest of the sync line is not fixed here.
    std::string head = "Detected format: " + c.format + "\nSource: " + source.string() + "\n";
    for (const auto& w : c.warnings) head += "  ⚠ " + w + "\n";
    head += "Imported '" + c.name + "' → " + destination.string() +
            "\nRunning sync to register triggers in intent_mappings...\n"
            "skill sync — " + std::to_string(on_disk) + " skills on disk, ";
    EXPECT_TRUE(out.starts_with(head)) << out;
    EXPECT_TRUE(fs::is_regular_file(destination / "SKILL.md"));
    expect_loads(c.name);
    // The sync saw the new file: its trigger phrase routes to it.
    const std::string phrase = c.format == "OrvNative" ? "native one" : c.name;
    // The native skill keeps its own trigger phrase, "native one"; the other formats are written
    // with their name as the single phrase, so "ship" must lead to the skill ship.
    EXPECT_EQ(one(*db_, "SELECT json_extract(tool_parameters, '$.skill_name') FROM intent_mappings WHERE keyword = '" +
                            phrase + "' AND tool_name = 'qc_load_skill'"),
              c.name);
  }
}

TEST_F(SkillImport, LocalFolderBringsCompanionFoldersAndActions) {
  const fs::path src = tmp_.path() / "src" / "kit";
  tmp_.write("src/kit/SKILL.md", "---\nname: kit\nkind: workflow\n---\nbody\n");
  tmp_.write("src/kit/references/ref.md", "ref");
  tmp_.write("src/kit/assets/deep/a.txt", "a");
  // This has the name of a companion folder but is a plain file, so it must not be copied.
  // notes.txt, next to SKILL.md, must stay behind too.
  tmp_.write("src/kit/scripts", "a file, not a folder");
  tmp_.write("src/kit/actions.json", R"({"stopping_points":[]})");
  tmp_.write("src/kit/notes.txt", "not a companion");
  std::string out;
  const Status done = run(src.string(), out);
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(orv::testing::read_file(root() / "imported/kit/actions.json"), R"({"stopping_points":[]})");
  std::vector<std::string> got;
  for (const auto& e : fs::recursive_directory_iterator(root() / "imported" / "kit"))
    got.push_back(fs::relative(e.path(), root() / "imported" / "kit").string());
  // Directory iteration has no fixed order, so the list is sorted before comparing. It is compared
  // whole, so an extra entry fails the test just as a missing one does.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"SKILL.md", "actions.json", "assets", "assets/deep", "assets/deep/a.txt",
                                           "references", "references/ref.md"}));
}

TEST_F(SkillImport, RefusalsKeepTheirMessages) {
  tmp_.write("src/dup/SKILL.md", "---\nname: dup\nkind: workflow\n---\n");
  std::string out;
  ASSERT_TRUE(run((tmp_.path() / "src/dup").string(), out));
  out.clear();
  Status again = run((tmp_.path() / "src/dup").string(), out);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().chain(), "skill 'dup' already installed — uninstall first");
  // The format and source lines are printed before the name is looked up, so they appear even
  // though the import is refused.
  EXPECT_EQ(out, "Detected format: OrvNative\nSource: " + (tmp_.path() / "src/dup").string() + "\n");

  // An empty folder holds no skill, so the search for an installed name finds nothing; the
  // separate check on the destination has to stop this one.
  fs::create_directories(root() / "imported" / "empty");
  tmp_.write("src/empty.md", "# Empty\n");
  out.clear();
  Status taken = run((tmp_.path() / "src/empty.md").string(), out);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().chain(), "destination already exists: " + (root() / "imported" / "empty").string());

  fs::create_directories(tmp_.path() / "src" / "bare");
  Status bare = run((tmp_.path() / "src/bare").string(), out);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().chain(), "source dir has no SKILL.md: " + (tmp_.path() / "src/bare").string());

  // The capital "HTTPS" is not taken for an address: the text is looked up as a local path, fails
  // like the missing file, and no fetch is made.
  for (const std::string& missing : {std::string("HTTPS://example.com/x.md"), (tmp_.path() / "nope.md").string()}) {
    Status gone = run(missing, out);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().chain(), "source not found: " + missing);
  }

  tmp_.write("src/unsafe/SKILL.md", "---\nname: ../x\nkind: workflow\n---\n");
  Status unsafe = run((tmp_.path() / "src/unsafe").string(), out);
  ASSERT_FALSE(unsafe);
  EXPECT_TRUE(unsafe.error().chain().starts_with("refusing unsafe skill name \"../x\" from ")) << unsafe.error().chain();
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(SkillImport, AFileInTheTemporaryFolderItselfCopiesNoCompanions) {
  // The file lies directly in TMPDIR, a folder any program may write to, so the references folder
  // and actions.json beside it cannot be taken as belonging to it.
  const fs::path file = tmp_.write("tmp/loose.md", "# Loose\n");
  tmp_.write("tmp/references/r.md", "r");
  tmp_.write("tmp/actions.json", "{}");
  std::string out;
  ASSERT_TRUE(run(file.string(), out));
  EXPECT_FALSE(fs::exists(root() / "imported/loose/references"));
  EXPECT_FALSE(fs::exists(root() / "imported/loose/actions.json"));
}

class SkillImportUrl : public SkillImport {
 protected:
  // Lists everything below TMPDIR as sorted relative paths, so that two listings can be compared.
  // Links are marked and by default not entered, so a linked folder gives one line and its
  // contents none.
  std::vector<std::string> tmp_listing() const {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(tmp()); it != fs::recursive_directory_iterator(); ++it)
      out.push_back(fs::relative(it->path(), tmp()).string() + (it->is_symlink() ? " -> link" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }
  orv::testing::SkillsHttpStandin http_;
};

TEST_F(SkillImportUrl, StagesPrivatelyNamesFromThePathAndLeavesNothing) {
  // Planted folders and links of the staging names of earlier designs.
  const std::string pid = std::to_string(::getpid());
  // Had staging used a name built from the process id, these files would sit beside the fetched
  // SKILL.md and be copied as its companions.
  tmp_.write("tmp/ld4-import-" + pid + "/my-skill/references/planted.md", "planted");
  tmp_.write("tmp/ld4-import-" + pid + "/my-skill/actions.json", "{}");
  tmp_.write("tmp/ld4-import-AAAAAA/x", "x");
  tmp_.write("elsewhere/keep.txt", "keep");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", tmp() / "ld4-import-linked");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", tmp() / "ld4-import-BBBBBB");
  // Taken after the planting, so a later match proves two things: the import left no staging
  // folder behind, and it removed none of the planted entries.
  const std::vector<std::string> before = tmp_listing();

  // The query and fragment have no part in the name, which comes from the folder "my-skill" in the
  // path, yet the report must show the address exactly as given.
  const std::string url =
      http_.serve_markdown("/team/my-skill/SKILL.md", "Steps for the skill.\n") + "?ref=main#top";
  std::string out;
  const Status done = run(url, out);
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_TRUE(out.starts_with("Detected format: RawMarkdown\nSource: " + url + "\nImported 'my-skill' → " +
                              (root() / "imported" / "my-skill").string() + "\n"))
      << out;
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(root() / "imported" / "my-skill")) written.push_back(e.path().filename());
  // Only the fetched file may arrive; a references folder or actions.json here would have come
  // from the planted ones.
  EXPECT_EQ(written, (std::vector<std::string>{"SKILL.md"}));
  EXPECT_EQ(tmp_listing(), before);
  // This file is reachable through the planted links, so a cleanup that followed them would have
  // deleted it.
  EXPECT_EQ(orv::testing::read_file(tmp_.path() / "elsewhere/keep.txt"), "keep");
  expect_loads("my-skill");

  // A file name that is markdown keeps its case; a single segment is staged
  // in "url".
  http_.serve_markdown("/notes/Deploy.MD", "# Deploy\n");
  ASSERT_TRUE(run(http_.base() + "/notes/Deploy.MD", out));
  EXPECT_TRUE(fs::exists(root() / "imported" / "Deploy" / "SKILL.md"));
  http_.serve_markdown("/x.md", "# X\n");
  ASSERT_TRUE(run(http_.base() + "/x.md", out));
  EXPECT_TRUE(fs::exists(root() / "imported" / "x" / "SKILL.md"));
  EXPECT_EQ(tmp_listing(), before);
}

TEST_F(SkillImportUrl, FetchFailuresAreReportedAndStageNothing) {
  const std::vector<std::string> before = tmp_listing();
  // The host lies in a range reserved for documentation, and the plain http scheme must be refused
  // before any connection is tried.
  const std::string plain = "http://192.0.2.1/x.md";
  // The https rule must hold for the target of a redirect too; the expected error therefore names
  // the target and not "/hop".
  const std::string redirect = http_.redirect("/hop", plain);
  const std::string missing = http_.fail("/missing.md", 404);
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {plain, "URL fetch failed: HTTP error: only https addresses are fetched: " + plain},
      {redirect, "URL fetch failed: HTTP error: only https addresses are fetched: " + plain},
      {missing, "URL fetch failed: HTTP 404 Not Found for " + missing},
  };
  for (const Case& c : cases) {
    std::string out;
    const Status done = run(c.url, out);
    ASSERT_FALSE(done) << c.url;
    EXPECT_EQ(done.error().chain(), c.error);
    // The fetch comes before the first report line, so a failed one prints nothing, unlike a
    // refusal made after the format is known.
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(tmp_listing(), before);
  // Not even the parent folder for imports may be created when there is nothing to import.
  EXPECT_FALSE(fs::exists(root() / "imported"));
}

}  // namespace
}  // namespace orv::skill_commands

// Finding the targets of citations in a fixture project folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "memory/refs.h"
#include "support/temp_dir.h"

namespace orv::memory::refs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// <tmp>/project with its workspace folder, and a file beside the project
// that no citation may reach.
class RefTargets : public ::testing::Test {
 protected:
  // The layout holds rivals and decoys: the same memory file under b-proj and c-proj, PLAN-A.md
  // both in PLANS and in a subfolder, plans in folders the search skips, and real files outside
  // the project. A case that expects no target for one of these therefore tests a rule, not a
  // missing file.
  void SetUp() override {
    for (const char* f :
         {"project/src/app/main.rs", "project/memory/2026-04-19.md",
          "project/.claude/projects/b-proj/memory/2026-01-02.md",
          "project/.claude/projects/c-proj/memory/2026-01-02.md", "project/PLANS/sub/PLAN-A.md",
          "project/PLANS/a-first/PLAN-DEEP.md", "project/PLANS/node_modules/PLAN-N.md",
          "project/PLANS/.drafts/PLAN-H.md", "project/PLANS/target/PLAN-T.md", "outside/x.rs",
          "outside/memory/2026-03-03.md"}) {
      tmp.write(f, "");
    }
    // The second heading ends in a carriage return, which must not reach the stored target.
    tmp.write("project/PLANS/PLAN-A.md",
              "# Plan A\n\nintro\n## B3a Vector cache\r\n### 4.2 Later\n");
    // The first line contains the word heading but does not start with '#', so it is passed over;
    // the padding around Deep is trimmed.
    tmp.write("project/PLANS/a-first/PLAN-DEEP.md", "no heading\n#   Deep  \n");
    fs::create_directories(project() / ".orv" / "workspace");
  }
  fs::path project() const { return tmp.path() / "project"; }
  fs::path workspace() const { return project() / ".orv" / "workspace"; }

  // The citation under test goes in front of the extra ones, so a section is listed before the
  // plan it depends on. It still resolves because sections are handled in a second pass, after all
  // plans have been looked up.
  std::optional<std::string> target_of(RefKind kind, const std::string& raw,
                                       std::vector<MemoryRef> also = {}) {
    also.insert(also.begin(), MemoryRef{raw, std::nullopt, 0, kind});
    resolve_file_targets(also, workspace());
    return also.front().target;
  }

  TempDir tmp;
};

TEST_F(RefTargets, FileCitationsResolveInsideTheProjectOnly) {
  using K = RefKind;
  // This file exists, but its path is absolute and is refused before the disk is consulted.
  const std::string outside = (tmp.path() / "outside" / "x.rs").string();
  // A path is judged by its running depth. src/../src/app/main.rs goes 1, 0, 1, 2, 3 and is
  // accepted, and its target keeps the text as written. src/../../outside/x.rs goes 1, 0, -1 and
  // is refused at the second "..". Plan names are compared exactly, so plan-a.md does not match
  // PLAN-A.md.
  const struct {
    RefKind kind;
    std::string raw;
    std::optional<std::string> want;
  } cases[] = {
      {K::Source, "src/app/main.rs:42", "src/app/main.rs:42"},
      {K::Source, "src/app/main.rs", "src/app/main.rs"},
      {K::Source, "src/app/gone.rs:1", std::nullopt},
      {K::Source, "src/../src/app/main.rs", "src/../src/app/main.rs"},
      {K::Memory, "memory/2026-04-19.md", "memory/2026-04-19.md"},
      // Not under the project: the first assistant project folder by name.
      {K::Memory, "memory/2026-01-02.md", ".claude/projects/b-proj/memory/2026-01-02.md"},
      {K::Memory, "memory/2026-09-09.md", std::nullopt},
      // A folder's own files are matched before its subfolders.
      {K::Plan, "PLAN-A.md", "PLANS/PLAN-A.md"},
      {K::Plan, "PLAN-DEEP.md", "PLANS/a-first/PLAN-DEEP.md"},
      {K::Plan, "PLAN-N.md", std::nullopt},
      {K::Plan, "PLAN-H.md", std::nullopt},
      {K::Plan, "PLAN-T.md", std::nullopt},
      {K::Plan, "plan-a.md", std::nullopt},
      // Stored text can hold anything: nothing outside the project is probed.
      {K::Source, "../outside/x.rs", std::nullopt},
      {K::Source, "src/../../outside/x.rs:3", std::nullopt},
      {K::Source, outside, std::nullopt},
      {K::Memory, "../outside/memory/2026-03-03.md", std::nullopt},
      {K::Memory, "../../outside/memory/2026-03-03.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(target_of(c.kind, c.raw), c.want) << c.raw;
}

TEST_F(RefTargets, AWorkspaceGivenWithATrailingSlashResolvesTheSame) {
  // The slash gives the path an empty last element. Unless that is dropped first, the folder would
  // not be recognised as .orv/workspace, the search would start inside it, and none of the three
  // files would be found.
  const fs::path slashed = workspace().string() + "/";
  std::vector<MemoryRef> refs = {{"src/app/main.rs:42", std::nullopt, 0, RefKind::Source},
                                 {"memory/2026-04-19.md", std::nullopt, 0, RefKind::Memory},
                                 {"PLAN-A.md", std::nullopt, 0, RefKind::Plan}};
  resolve_file_targets(refs, slashed);
  EXPECT_EQ(refs[0].target, "src/app/main.rs:42");
  EXPECT_EQ(refs[1].target, "memory/2026-04-19.md");
  EXPECT_EQ(refs[2].target, "PLANS/PLAN-A.md");
}

TEST_F(RefTargets, SectionsResolveThroughPlansFoundInTheSameCall) {
  // Sections are searched for only in plans that the same call has found, so these are passed
  // along with the section.
  const MemoryRef plan{"PLAN-A.md", std::nullopt, 0, RefKind::Plan};
  const MemoryRef deep{"PLAN-DEEP.md", std::nullopt, 0, RefKind::Plan};
  const std::string dash = " \xE2\x80\x94 ";
  // The heading has B3a without the sign, so the match comes from the anchor left once the sign is
  // stripped. The literal is split because B3a would otherwise be read as more hex digits of the
  // escape.
  EXPECT_EQ(target_of(RefKind::Section,
                      "\xC2\xA7"
                      "B3a",
                      {plan}),
            "PLANS/PLAN-A.md" + dash + "B3a Vector cache");
  EXPECT_EQ(target_of(RefKind::Section,
                      "\xC2\xA7"
                      "4.2",
                      {plan}),
            "PLANS/PLAN-A.md" + dash + "4.2 Later");
  // The bare sign has an empty anchor: the first heading of the first plan.
  EXPECT_EQ(target_of(RefKind::Section, "\xC2\xA7", {deep, plan}),
            "PLANS/a-first/PLAN-DEEP.md" + dash + "Deep");
  // The plan is found, but none of its headings contains Z9.
  EXPECT_EQ(target_of(RefKind::Section,
                      "\xC2\xA7"
                      "Z9",
                      {plan}),
            std::nullopt);
  // A plan that is cited but not found adds nothing to search, so the call ends before the section
  // pass.
  EXPECT_EQ(target_of(RefKind::Section,
                      "\xC2\xA7"
                      "B3a",
                      {{"PLAN-NONE.md", std::nullopt, 0, RefKind::Plan}}),
            std::nullopt);
  // PLAN-A.md does hold this heading on disk, but with no plan cited it is not read.
  EXPECT_EQ(target_of(RefKind::Section,
                      "\xC2\xA7"
                      "B3a"),
            std::nullopt);
}

TEST_F(RefTargets, ShaIssueAndSetTargetsPassThrough) {
  // The source file is missing, yet its target stays 'old': a failed lookup leaves a target as it
  // was and does not clear it.
  std::vector<MemoryRef> refs = {
      {"3f2a9bc", std::nullopt, 1, RefKind::Sha},
      {"#42", "kept", 2, RefKind::Issue},
      {"src/app/gone.rs", "old", 3, RefKind::Source},
  };
  // Targets are filled in place, so the comparison needs a copy taken beforehand.
  const auto before = refs;
  resolve_file_targets(refs, workspace());
  EXPECT_EQ(refs, before);
}

TEST(RefProjectFolder, OnlyADotOrvWorkspaceClimbsTwoLevels) {
  EXPECT_EQ(project_folder("/x/p/.orv/workspace"), fs::path("/x/p"));
  EXPECT_EQ(project_folder("/x/p/.orv/workspace/"), fs::path("/x/p"));
  EXPECT_EQ(project_folder("/x/p/.orv/workspace//"), fs::path("/x/p"));
  // A path that is not a workspace comes back exactly as given, trailing slash included; fs::path
  // treats "/x/p/" and "/x/p" as different.
  EXPECT_EQ(project_folder("/x/p/"), fs::path("/x/p/"));
  // Both names must match: here .orv is missing above workspace, and in the next case the last
  // folder is not workspace.
  EXPECT_EQ(project_folder("/x/p/workspace"), fs::path("/x/p/workspace"));
  EXPECT_EQ(project_folder("/x/p/.orv/other"), fs::path("/x/p/.orv/other"));
  EXPECT_EQ(project_folder("/x/p"), fs::path("/x/p"));
}

}  // namespace
}  // namespace orv::memory::refs

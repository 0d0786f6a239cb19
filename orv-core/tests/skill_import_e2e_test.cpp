// `skill import` through the built binary in a temporary project: a fixture
// of each source format, the written skill checked by `skill validate`, a
// second import refused, an address served by a loopback stand-in staged in
// a private temporary folder, and the https-only refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/orv_binary.h"
#include "support/skills_http_standin.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

// Imports skills from local files and from a loopback server through the built binary, then checks
// the printed lines, the files under skills/imported and what remains in the temporary folder.
// orv() points TMPDIR into the project, so tmp_listing() can compare that folder before and after
// an import. The first test takes every fixture through import, validation and a refused repeat;
// the second covers addresses.
class SkillImportE2e : public ::testing::Test {
 protected:
  // Both folders must exist beforehand: an import ends in a sync, which fails without a skills
  // folder, and tmp_listing() walks tmp.
  void SetUp() override {
    fs::create_directories(dir_.path() / "skills");
    fs::create_directories(dir_.path() / "tmp");
  }
  RunResult orv(std::vector<std::string> args) {
    RunOptions options = in_project(dir_.path());
    options.env.emplace_back("TMPDIR", (dir_.path() / "tmp").string());
    return run_orv(args, options);
  }
  std::vector<std::string> tmp_listing() const {
    std::vector<std::string> out;
    // The iterator gives entries in no fixed order, so the list is sorted before two listings are
    // compared. It does not follow links to folders, so a link appears as a single entry.
    for (auto it = fs::recursive_directory_iterator(dir_.path() / "tmp"); it != fs::recursive_directory_iterator();
         ++it)
      out.push_back(fs::relative(it->path(), dir_.path() / "tmp").string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path imported(const std::string& name) const { return dir_.path() / "skills" / "imported" / name; }
  TempDir dir_;
};

TEST_F(SkillImportE2e, EveryFormatImportsValidatesAndIsRefusedTheSecondTime) {
  struct Case {
    std::string file;
    std::string text;
    std::string head;  // the lines before "Imported"
    // The name the skill is expected to be installed under.
    std::string name;
  };
  // The name comes from the header where there is one. The command and the two plain markdown
  // files have none and take it from the file name, so src/commands/ship.md becomes 'ship'. The
  // file holding only blank lines must still give a skill that validates.
  const std::vector<Case> cases = {
      {"src/n1/SKILL.md", "---\nname: n1\ndescription: Native one\ntrigger_phrases: [run n1]\n---\nbody\n",
       "Detected format: OrvNative\n", "n1"},
      {"src/commands/ship.md", "---\ndescription: Ship it\nargument-hint: <env>\n---\nShip.\n",
       "Detected format: ClaudeCommand\n", "ship"},
      {"src/agents/rev.md", "---\nname: rev\ntools: Read\nmodel: sonnet\n---\nReview.\n",
       "Detected format: ClaudeAgent\n", "rev"},
      {"src/hermes/h1/SKILL.md",
       "---\nname: h1\ndescription: 'Deploy: carefully'\nrelated_skills: [a]\n---\nSTOPPING POINT\n!`a` !`b`\n",
       "Detected format: Hermes\n", "h1"},
      {"src/raw/notes.md", "no heading here: just words\n", "Detected format: RawMarkdown\n", "notes"},
      {"src/raw/empty.md", "\n\n", "Detected format: RawMarkdown\n", "empty"},
  };
  for (const Case& c : cases) {
    const fs::path source = dir_.write(c.file, c.text);
    RunResult r = orv({"skill", "import", source.string()});
    ASSERT_EQ(r.code, 0) << c.file << "\n" << r.out << r.err;
    std::string expected = c.head + "Source: " + source.string() + "\n";
    // Only this fixture has the stopping-point text and inline shell snippets; !`a` and !`b` make
    // the count of 2. The warnings stand between the source line and the 'Imported' line.
    if (c.name == "h1") {
      expected +=
          "  ⚠ Hermes prose stopping points detected — preserved verbatim. Set actions: none. Convert to "
          "actions.json manually if you want stopping-point UX.\n"
          "  ⚠ 2 inline shell snippet(s) (`!`...``) detected — preserved as-is. orv has no shell allowlist "
          "enforcement; verify before running.\n";
    }
    expected += "Imported '" + c.name + "' → " + imported(c.name).string() + "\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    // The search above would accept the block anywhere, so this check pins the format line to the
    // very start of the output.
    EXPECT_TRUE(r.out.starts_with(c.head + "Source: ")) << r.out;
    EXPECT_NE(r.out.find("Running sync to register triggers in intent_mappings...\nskill sync — "), std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_regular_file(imported(c.name) / "SKILL.md"));

    // Validation reads the skill as it was written, so awkward input such as the colon in 'Deploy:
    // carefully' has to come through the conversion in a valid form.
    RunResult valid = orv({"skill", "validate", c.name});
    EXPECT_EQ(valid.code, 0) << c.name << "\n" << valid.out << valid.err;

    RunResult again = orv({"skill", "import", source.string()});
    EXPECT_EQ(again.code, 1);
    // The format and source are printed before the installed copy is noticed, so they appear even
    // when the import is refused.
    EXPECT_TRUE(again.out.starts_with(c.head + "Source: " + source.string() + "\n")) << again.out;
    EXPECT_EQ(again.err, "Error: skill '" + c.name + "' already installed — uninstall first\n");
  }
  // The folder name is harmless here; it is the name in the header that would lead out of the
  // target folder, and that is the one refused.
  const fs::path unsafe = dir_.write("src/unsafe/SKILL.md", "---\nname: ../x\nkind: workflow\n---\n");
  RunResult r = orv({"skill", "import", unsafe.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: refusing unsafe skill name \"../x\" from " + unsafe.string() + "\n");
}

TEST_F(SkillImportE2e, AddressesAreStagedPrivatelyAndOnlyLoopbackHttpIsFetched) {
  SkillsHttpStandin http;
  // Leftovers with names like those of staging folders: a real folder holding extra files for the
  // same skill name, and a link to a folder elsewhere. An import must neither pick up their
  // content nor change them.
  dir_.write("tmp/ld4-import-1/my-skill/references/planted.md", "planted");
  fs::create_directory_symlink(dir_.path() / "src", dir_.path() / "tmp" / "ld4-import-2");
  const std::vector<std::string> before = tmp_listing();

  // The skill name comes from the folder before SKILL.md, giving 'my-skill'. The query stays in
  // the printed source but does not get into the name.
  const std::string url = http.serve_markdown("/team/my-skill/SKILL.md", "Do the thing.\n") + "?x=1";
  RunResult r = orv({"skill", "import", url});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("Detected format: RawMarkdown\nSource: " + url + "\nImported 'my-skill' → ")) << r.out;
  EXPECT_TRUE(fs::is_regular_file(imported("my-skill") / "SKILL.md"));
  // The planted references folder would turn up here if the import had reused the folder that was
  // already there.
  EXPECT_FALSE(fs::exists(imported("my-skill") / "references"));
  // An unchanged listing shows both that the staging folder was removed and that the leftovers are
  // still in place.
  EXPECT_EQ(tmp_listing(), before);

  const std::string far = "http://192.0.2.1/x.md";
  // The same plain http address is tried directly and behind a loopback redirect. Both errors name
  // the far address, so the rule is applied to the redirect's target as well as to the address
  // typed in.
  for (const std::string& source : {far, http.redirect("/hop", far)}) {
    RunResult refused = orv({"skill", "import", source});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "Error: URL fetch failed: HTTP error: only https addresses are fetched: " + far + "\n");
  }
  const std::string missing = http.fail("/gone.md", 404);
  RunResult gone = orv({"skill", "import", missing});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.err, "Error: URL fetch failed: HTTP 404 Not Found for " + missing + "\n");
  // The failed fetches must leave no staging folder behind either.
  EXPECT_EQ(tmp_listing(), before);
}

}  // namespace
}  // namespace orv::testing

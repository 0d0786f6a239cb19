// skill install in a real skills folder: the local folder copy and the
// catalogue download from a loopback stand-in, the digest check, and the
// refusals, each of which leaves the skills folder without the skill.
#include "skill_commands/install.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/skills_http_standin.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/sha256.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;
using orv::testing::read_file;
using orv::testing::SkillsHttpStandin;
using orv::testing::texts;

// Runs install() end to end against a temporary skills root, a core database and a loopback HTTP
// server, after a table check of the rule that picks between folder and catalogue. A catalogue
// case sets the index first, then the raw files, then calls run(). The source string alone decides
// the path: "orv.cat" has a dot and no separator, while a folder's absolute path holds separators.
// Successes are judged by the report text, the files on disk and, for the catalogue, the trigger
// rows; refusals by the whole error chain or its fixed start, and mostly by what is absent on
// disk.
TEST(SkillInstallForm, CatalogIdsAreDottedWordsWithoutSeparators) {
  // One dot anywhere after the first character is enough, so a doubled dot and a trailing dot both
  // pass; no finer shape is required.
  for (const char* id : {"orv.cat", "a.b", "x..y", "cat.", "v1.2.3"}) EXPECT_TRUE(is_catalog_id(id)) << id;
  // The refusals come from different rules: "cat" has no dot, ".cat" and ".." start with one, and
  // "a/b.c" and "a\b.c" have a dot but also a separator.
  for (const char* path : {"", "cat", ".cat", "./a.b", "/a.b", "a/b.c", "a\\b.c", "..", "."})
    EXPECT_FALSE(is_catalog_id(path)) << path;
}

// Shared setting for the install tests that touch the disk, the database or the network.
class SkillInstall : public orv::testing::CoreDbTest {
 protected:
  // The base set-up must succeed first, because db_ is dereferenced straight after it; a fatal
  // failure there ends this function too.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // Empties the trigger table so that routes() later shows what the sync wrote and nothing else.
    orv::testing::exec(*db_, "DELETE FROM intent_mappings");
    // install() takes no base URL as an argument, so the loopback addresses have to reach it
    // through environment variables.
    for (const auto& [name, value] : http_.env()) env_.set(name, value.c_str());
    fs::create_directories(root());
  }
  fs::path root() const { return dir_.path() / "skills"; }
  Status run(const std::string& source, std::string& out) {
    return install(*db_, root(), source, buffer_sink(out));
  }
  // Joins the three columns into one string per row, such as "feed the cat|40|{...}", so a whole
  // table compares as a vector. In SQL a NULL in one column would make the joined value NULL.
  std::vector<std::string> routes() {
    return texts(*db_, "SELECT keyword || '|' || priority || '|' || tool_parameters FROM intent_mappings "
                       "ORDER BY keyword");
  }
  // An index with one entry "orv.cat" for skill "cat" at `sha` from repo o/r.
  void index_with(const std::string& sha, const std::string& extra = "") {
    // Two decoys stand before the wanted entry, an object with another id and a bare number, so
    // the lookup has to step over both. `extra` is spliced in before the entry's closing brace and
    // must therefore begin with a comma.
    http_.serve_index(R"({"entries":[{"id":"other"},7,{"id":"orv.cat","skill_name":"cat","sha256":")" + sha +
                      R"(","source":{"url":")" + http_.repo_url("o/r") +
                      R"(.git","ref":"main","path_in_repo":"skills/cat"})" + extra + "}]}");
  }
  SkillsHttpStandin http_;
  // Declared after http_, so it is destroyed first, while the server that the variables point to
  // still exists.
  orv::testing::EnvGuard env_;
};

// The digests are taken over these exact bytes and the served file is the same constant, so an
// edit here changes both together. The one trigger phrase is what routes() later finds.
constexpr std::string_view kCat = "---\nname: cat\ntrigger_phrases: [feed the cat]\n---\nbody\n";
constexpr std::string_view kActions = R"({"stopping_points":[]})";

// The name '  Local One ' loses its outer spaces but keeps the inner one and its capitals, giving
// installed/Local One. The source folder's own name, src, plays no part in the target.
TEST_F(SkillInstall, LocalFolderIsCopiedWholeUnderItsTrimmedNameAndSynced) {
  dir_.write("src/SKILL.md", "---\nname: '  Local One '\n---\n");
  dir_.write("src/references/a.txt", "ref");
  // A hidden folder is included because the copy is of the whole tree, not a choice of known skill
  // files.
  dir_.write("src/.git/HEAD", "h");
  std::string out;
  ASSERT_TRUE(run((dir_.path() / "src").string(), out)) << out;
  const fs::path target = root() / "installed" / "Local One";
  // Compares the start only, since the sync appends its own report after "skill sync — ".
  EXPECT_TRUE(out.starts_with("Installed 'Local One' → " + target.string() +
                              "\nRunning sync to register triggers in intent_mappings...\nskill sync — "))
      << out;
  EXPECT_EQ(read_file(target / "references/a.txt"), "ref");
  EXPECT_EQ(read_file(target / ".git/HEAD"), "h");
}

// Runs one refusal after another in the same skills root, so the checks after the loop cover what
// all the cases together left behind.
TEST_F(SkillInstall, LocalRefusalsWriteNothing) {
  // The folder is called dup but its front matter says elsewhere, so the clash with the name dup
  // can come only from the folder name.
  dir_.write("skills/my-skills/dup/SKILL.md", "---\nname: elsewhere\n---\n");
  // Has no SKILL.md, so it does not count as an installed skill and the install gets as far as the
  // check on the destination.
  fs::create_directories(root() / "installed" / "taken");
  dir_.write("plain.txt", "x");
  fs::create_directories(dir_.path() / "empty");
  struct Case {
    std::string folder;
    std::string skill_md;  // written as <folder>/SKILL.md when not empty
    std::string message;   // "{src}" stands for the source as given
  };
  // A name of 42 is a YAML number, not a string, and is reported like an absent name; two quoted
  // spaces are a string that trims to nothing and get a message of their own.
  const std::vector<Case> cases = {
      {"plain.txt", "", "source is not a directory: {src}"},
      {"empty", "", "source does not contain SKILL.md: {src}"},
      {"nofront", "# no front matter\n", "missing frontmatter delimiter at start"},
      {"number", "---\nname: 42\n---\n", "source SKILL.md frontmatter missing 'name'"},
      {"noname", "---\ndescription: d\n---\n", "source SKILL.md frontmatter missing 'name'"},
      {"blank", "---\nname: \"  \"\n---\n", "source SKILL.md 'name' is empty"},
      {"climb", "---\nname: ../x\n---\n", "refusing unsafe skill name \"../x\" from {src}"},
      {"drive", "---\nname: 'C:x'\n---\n", "refusing unsafe skill name \"C:x\" from {src}"},
      {"dup", "---\nname: dup\n---\n", "skill 'dup' already installed — uninstall first"},
      {"taken", "---\nname: taken\n---\n",
       "destination already exists: " + (root() / "installed" / "taken").string()},
  };
  for (const Case& c : cases) {
    if (!c.skill_md.empty()) dir_.write(fs::path("sources") / c.folder / "SKILL.md", c.skill_md);
    // Cases with front matter live under sources/, while plain.txt and empty were created directly
    // in the temporary folder, so the base path follows from whether skill_md is empty.
    const fs::path folder = (c.skill_md.empty() ? dir_.path() : dir_.path() / "sources") / c.folder;
    std::string message = c.message;
    // Five is the length of "{src}". Messages without the placeholder, such as the front matter
    // ones, are compared as they stand.
    if (const auto at = message.find("{src}"); at != std::string::npos) message.replace(at, 5, folder.string());
    std::string out;
    const Status s = run(folder.string(), out);
    ASSERT_FALSE(s) << c.folder;
    EXPECT_EQ(s.error().chain(), message) << c.folder;
    // A refusal must come before the first report line, so that no "Installed" text goes out ahead
    // of an error.
    EXPECT_EQ(out, "") << c.folder;
  }
  std::vector<std::string> installed;
  for (const auto& e : fs::directory_iterator(root() / "installed")) installed.push_back(e.path().filename());
  EXPECT_EQ(installed, std::vector<std::string>{"taken"});
  // The folder that blocked the install must still be empty, which shows that no copying began
  // before the check.
  EXPECT_TRUE(fs::is_empty(root() / "installed" / "taken"));
}

TEST_F(SkillInstall, CatalogEntryIsFetchedVerifiedWrittenAndSynced) {
  // With both files present the digest covers the SKILL.md bytes followed directly by those of
  // actions.json, with no separator between them.
  const std::string sha = util::sha256_hex(std::string(kCat) + std::string(kActions));
  // The 3 in the middle is not a string and must be left out, so the report lists mail.search and
  // calendar.list alone.
  index_with(sha, R"(,"requires_mcp":["mail.search",3,"calendar.list"])");
  http_.serve_raw("o/r", "main", "skills/cat/SKILL.md", std::string(kCat));
  http_.serve_raw("o/r", "main", "skills/cat/actions.json", std::string(kActions));
  std::string out;
  ASSERT_TRUE(run("orv.cat", out)) << out;
  const fs::path target = root() / "catalog" / "cat";
  const std::string skill_url = http_.raw_url() + "/o/r/main/skills/cat/SKILL.md";
  // The report is fixed line by line up to the sync's part, including its order: resolve, required
  // tools, fetch, verify, install. The digest is cut to its first 12 hex digits.
  EXPECT_TRUE(out.starts_with(
      "Fetching catalog index from " + http_.catalog_url() +
      "...\n"
      "Resolved orv.cat → cat @ main (skills/cat)\n"
      "Required MCP tools: mail.search, calendar.list\n"
      "  (presence not auto-checked; verify with `orv-core all-tools` if unsure)\n"
      "Fetching " +
      skill_url + "...\n✓ sha256 verified (" + sha.substr(0, 12) + "…)\nInstalled 'cat' → " +
      target.string() + "\nRunning sync to register triggers in intent_mappings...\nskill sync — "))
      << out;
  EXPECT_EQ(read_file(target / "SKILL.md"), kCat);
  EXPECT_EQ(read_file(target / "actions.json"), kActions);
  // Shows that the sync ran after the files were written: the phrase from the downloaded front
  // matter is now a route to the skill.
  EXPECT_EQ(routes(), std::vector<std::string>{R"(feed the cat|40|{"skill_name":"cat"})"});
  const std::vector<std::string> targets = http_.targets();
  ASSERT_FALSE(targets.empty());
  // The first request must be for the index and must carry a "?_=" query; the value after it is
  // not compared.
  EXPECT_TRUE(targets.front().starts_with(std::string(SkillsHttpStandin::kIndexPath) + "?_=")) << targets.front();
}

// Nothing is served for actions.json, and the install takes that as a skill without one instead of
// failing. The digest is then that of SKILL.md alone.
TEST_F(SkillInstall, WithoutUpstreamActionsTheDigestCoversSkillMdAlone) {
  index_with(util::sha256_hex(kCat), R"(,"requires_mcp":[1,true])");
  http_.serve_raw("o/r", "main", "skills/cat/SKILL.md", std::string(kCat));
  std::string out;
  ASSERT_TRUE(run("orv.cat", out)) << out;
  // A requires_mcp list with no strings in it, here 1 and true, drops the whole line and does not
  // print an empty list.
  EXPECT_EQ(out.find("Required MCP tools"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(root() / "catalog" / "cat" / "SKILL.md"));
  EXPECT_FALSE(fs::exists(root() / "catalog" / "cat" / "actions.json"));
}

// Each row breaks one step of the catalogue path, from reading the index to comparing the digest,
// and expects the exact message of that step.
TEST_F(SkillInstall, CatalogRefusalsWriteNothing) {
  const std::string sha = util::sha256_hex(kCat);
  std::string upper = sha;
  // The same digest in capitals must be refused, because the comparison respects case. The cast to
  // unsigned char is needed since toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string skill_url = http_.raw_url() + "/o/r/main/skills/cat/SKILL.md";
  struct Case {
    std::string index;  // "" serves the stand-in entry with `sha`
    std::string sha;
    bool serve_skill;
    std::string message;
  };
  const std::string repo = http_.repo_url("o/r");
  // Builds an index with a single entry holding the id plus `members`, which must be empty or
  // begin with a comma.
  const auto entry = [&](const std::string& members) { return R"({"entries":[{"id":"orv.cat")" + members + "}]}"; };
  // A complete source lets the unsafe-name rows pass the checks for missing members, so the name
  // is what stops them.
  const std::string good_source = R"(,"source":{"url":")" + repo + R"(","ref":"main","path_in_repo":"skills/cat"})";
  // The rows for missing members add one member at a time and so fix the order of the checks:
  // skill_name, sha256, source, then url, ref and path_in_repo. A member of the wrong type, such
  // as a source of "s" or a url of 1, counts as missing. The entry count in the not-found message
  // includes entries whose id is not a string.
  const std::vector<Case> cases = {
      {"", "0" + sha.substr(1), true,
       "sha256 mismatch for orv.cat — index=0" + sha.substr(1) + ", actual=" + sha},
      {"", upper, true, "sha256 mismatch for orv.cat — index=" + upper + ", actual=" + sha},
      {"", sha, false, "could not fetch SKILL.md: HTTP 404 Not Found for " + skill_url},
      {R"({"entries":[]})", sha, true, "catalog id 'orv.cat' not found in index (0 entries)"},
      {R"({"entries":[{"id":"orv.dog"},{"id":7}]})", sha, true,
       "catalog id 'orv.cat' not found in index (2 entries)"},
      {R"({"entries":{}})", sha, true, "catalog index missing 'entries' array"},
      {R"([1])", sha, true, "catalog index missing 'entries' array"},
      {entry(""), sha, true, "catalog entry 'orv.cat' missing skill_name"},
      {entry(R"(,"skill_name":"cat")"), sha, true, "catalog entry 'orv.cat' missing sha256"},
      {entry(R"(,"skill_name":"cat","sha256":"x","source":"s")"), sha, true,
       "catalog entry 'orv.cat' missing source"},
      {entry(R"(,"skill_name":"cat","sha256":"x","source":{"url":1})"), sha, true,
       "catalog entry 'orv.cat' source.url missing"},
      {entry(R"(,"skill_name":"cat","sha256":"x","source":{"url":"u"})"), sha, true,
       "catalog entry 'orv.cat' source.ref missing"},
      {entry(R"(,"skill_name":"cat","sha256":"x","source":{"url":"u","ref":"r"})"), sha, true,
       "catalog entry 'orv.cat' source.path_in_repo missing"},
      {entry(R"(,"skill_name":"../cat","sha256":"x")" + good_source), sha, true,
       "refusing unsafe skill name \"../cat\" from orv.cat"},
      {entry(R"(,"skill_name":"","sha256":"x")" + good_source), sha, true,
       "refusing unsafe skill name \"\" from orv.cat"},
  };
  // One server is used for all rows, so both the index and the state of SKILL.md are set again in
  // every round; otherwise a row would inherit the previous one's answers.
  for (const Case& c : cases) {
    if (c.index.empty())
      index_with(c.sha);
    else
      http_.serve_index(c.index);
    if (c.serve_skill)
      http_.serve_raw("o/r", "main", "skills/cat/SKILL.md", std::string(kCat));
    else
      http_.fail(SkillsHttpStandin::raw_path("o/r", "main", "skills/cat/SKILL.md"), 404);
    std::string out;
    const Status s = run("orv.cat", out);
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.error().chain(), c.message);
    // Tests the catalog folder itself, so even an empty directory made before the refusal would be
    // noticed.
    EXPECT_FALSE(fs::exists(root() / "catalog")) << c.message;
  }

  http_.serve_index("{not json");
  std::string out;
  Status s = run("orv.cat", out);
  ASSERT_FALSE(s);
  // The rest of the message is the JSON parser's own wording, so only the prefix is fixed.
  EXPECT_TRUE(s.error().chain().starts_with("catalog index is not valid JSON: ")) << s.error().chain();
  http_.fail(SkillsHttpStandin::kIndexPath, 500);
  s = run("orv.cat", out);
  ASSERT_FALSE(s);
  // The URL in the error carries the query added to the request, so the comparison stops at "?_=".
  EXPECT_TRUE(s.error().chain().starts_with("could not fetch catalog index: HTTP 500 Internal Server Error for " +
                                            http_.catalog_url() + "?_="))
      << s.error().chain();
}

// Covers two separate obstacles in turn: a skill elsewhere in the tree with the same name, then a
// destination folder that is not a skill.
TEST_F(SkillInstall, ANameAlreadyInTheTreeOrATakenTargetStopsTheCatalogInstall) {
  index_with(util::sha256_hex(kCat));
  http_.serve_raw("o/r", "main", "skills/cat/SKILL.md", std::string(kCat));
  // The folder is x and the front matter name is cat, the reverse of the dup case above: here the
  // name inside the file is what clashes.
  dir_.write("skills/my-skills/x/SKILL.md", "---\nname: cat\n---\n");
  std::string out;
  Status s = run("orv.cat", out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(), "skill 'cat' already installed — uninstall first");
  // The file is available, yet it must not be requested: the name is checked once the index is
  // read and before SKILL.md is downloaded.
  EXPECT_EQ(http_.hits(SkillsHttpStandin::raw_path("o/r", "main", "skills/cat/SKILL.md")), 0u);

  // The first obstacle has to go, or the install would stop there again and never reach the
  // destination check.
  fs::remove_all(root() / "my-skills");
  dir_.write("skills/catalog/cat/notes.txt", "not a skill file");
  s = run("orv.cat", out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(), "destination already exists: " + (root() / "catalog" / "cat").string());
  // The existing folder must not be filled in, even though the file served would have matched its
  // digest.
  EXPECT_FALSE(fs::exists(root() / "catalog" / "cat" / "SKILL.md"));
}

}  // namespace
}  // namespace orv::skill_commands

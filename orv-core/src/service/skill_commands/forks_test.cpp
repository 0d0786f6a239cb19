// Forks of catalogue skills in a real skills folder: the safe-name rule, the
// fork record and its time form, the baseline, the archived catalogue copy,
// the closing trigger sync, and the refusals of fork and diff.
#include "skill_commands/forks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/time_text.h"
#include "util/json_instances.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;
using orv::testing::read_file;
using orv::testing::texts;

// The good names show that dots, spaces and letters beyond ASCII are allowed as long as the name
// stays one component. The bad ones cover the empty name, both separators and control characters.
TEST(SkillFolderName, OnlyOnePlainComponentPasses) {
  for (const char* name : {"report", "my-skill.v2", "..x", "a b", "é"})
    EXPECT_TRUE(check_skill_folder_name(name)) << name;
  for (const char* name : {"", ".", "..", "../x", "a/b", "/abs", "a\\b", "tab\there", "new\nline"}) {
    const Status s = check_skill_folder_name(name);
    ASSERT_FALSE(s) << name;
    // The name stands in the message as given, without quotes or escapes, even when it holds a tab
    // or a line break.
    EXPECT_EQ(s.error().message(), std::string("refusing unsafe skill name ") + name);
  }
}

// The fraction grows in groups of three digits: none for whole seconds, ".120" for 120
// milliseconds, ".000450" for 450 microseconds and nine digits for 7 nanoseconds.
TEST(ForkTime, TakesAsManyFractionDigitsAsItNeeds) {
  struct Case {
    // Nanoseconds since 1970-01-01 UTC; 1'767'225'600 seconds is the start of 2026.
    long long nanos;
    const char* text;
  };
  for (const Case c : {Case{0, "1970-01-01T00:00:00+00:00"},
                       Case{1'767'225'600'000'000'000, "2026-01-01T00:00:00+00:00"},
                       Case{1'767'225'600'120'000'000, "2026-01-01T00:00:00.120+00:00"},
                       Case{1'767'225'600'000'450'000, "2026-01-01T00:00:00.000450+00:00"},
                       Case{1'767'225'600'000'000'007, "2026-01-01T00:00:00.000000007+00:00"}})
    EXPECT_EQ(user_time::rfc3339_utc_text(std::chrono::system_clock::time_point(std::chrono::nanoseconds(c.nanos))),
              c.text)
        << c.nanos;
}

// Gives each test a database and a skills folder inside a temporary one. The archive, which fork
// puts beside the skills root, therefore lands in the temporary folder too.
class Fork : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp would only leave that function; the macro also ends this
    // one, so db_ is not used half set up.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // With the table empty, the sync's counts and rows come from the test's own skills alone.
    orv::testing::exec(*db_, "DELETE FROM intent_mappings");
  }
  fs::path root() const { return dir_.path() / "skills"; }
  void catalog(const std::string& name, const std::string& skill_md) const {
    dir_.write(fs::path("skills/catalog") / name / "SKILL.md", skill_md);
  }
  Status fork_it(const std::string& name, std::string& out) {
    return fork(*db_, root(), name, buffer_sink(out));
  }
  // Parsing throws when the record is missing or is not JSON, which fails the test that asked for
  // it.
  nlohmann::json record(const std::string& name) const {
    return nlohmann::json::parse(read_file(root() / "forks" / name / ".fork.json"));
  }
};

// The digests expected below are taken over exactly these bytes; a change here means new hex
// values in both tests that use them.
constexpr std::string_view kCatSkill = "---\nname: cat\n---\nbody\n";

TEST_F(Fork, CopiesKeepsTheBaselineRecordsArchivesAndSyncs) {
  catalog("cat", std::string(kCatSkill));
  dir_.write("skills/catalog/cat/actions.json", R"({"stopping_points":[]})");
  dir_.write("skills/catalog/cat/references/a.txt", "ref");
  dir_.write("skills/catalog/cat/.hidden", "h");
  std::string out;
  ASSERT_TRUE(fork_it("cat", out)) << out;

  const fs::path forked = root() / "forks" / "cat";
  const fs::path archived = dir_.path() / "archive" / "disabled-skills" / "cat.catalog-pre-fork";
  // Only the lines before the sync's report are compared word for word, so a change in the sync's
  // wording does not break this check.
  EXPECT_EQ(out.substr(0, out.find("skill sync")),
            "Forked 'cat' → " + forked.string() +
                "\n  upstream_id: orv.cat\n  base sha:    e05f3303fd0644e0\n  catalog copy archived → " +
                archived.string() + "\n");
  // The skill names no trigger phrases and the table began empty, so the sync has nothing to
  // change.
  EXPECT_NE(out.find("Applied: 0 inserted, 0 reclaimed, 0 deleted."), std::string::npos) << out;

  EXPECT_EQ(read_file(forked / "references/a.txt"), "ref");
  EXPECT_EQ(read_file(forked / ".hidden"), "h");
  EXPECT_EQ(read_file(forked / ".fork-base/SKILL.md"), kCatSkill);
  EXPECT_EQ(read_file(forked / ".fork-base/actions.json"), R"({"stopping_points":[]})");
  // The catalogue folder must be gone and its content found in the archive: it is moved, not
  // copied.
  EXPECT_FALSE(fs::exists(root() / "catalog" / "cat"));
  EXPECT_EQ(read_file(archived / "SKILL.md"), kCatSkill);

  const std::string text = read_file(forked / ".fork.json");
  const nlohmann::json info = nlohmann::json::parse(text);
  EXPECT_EQ(text, info.dump(2));  // pretty, keys in order, nothing else
  EXPECT_EQ(info.size(), 4u);
  EXPECT_EQ(info["skill_name"], "cat");
  EXPECT_EQ(info["upstream_id"], "orv.cat");
  // The digest of SKILL.md followed by actions.json. Its first 16 digits are the "base sha" in the
  // report above.
  EXPECT_EQ(info["upstream_sha_at_fork"],
            "e05f3303fd0644e0d7c3664529ae8290e0fbbda70819e7d676055ec3b922aa3f");
  // The time is the current one, so only its UTC offset can be checked.
  EXPECT_TRUE(info["forked_at"].get<std::string>().ends_with("+00:00"));
}

// The same SKILL.md as in the test before but no actions.json gives another digest, which shows
// that the actions file counts when it is there.
TEST_F(Fork, TheDigestCoversSkillMdAloneWithoutActions) {
  catalog("cat", std::string(kCatSkill));
  std::string out;
  ASSERT_TRUE(fork_it("cat", out)) << out;
  EXPECT_NE(out.find("  base sha:    98a61ade54210ee8\n"), std::string::npos) << out;
  EXPECT_EQ(record("cat")["upstream_sha_at_fork"],
            "98a61ade54210ee8b78c23c2110da228a13641e3b3160af046a380305d77aa91");
  EXPECT_FALSE(fs::exists(root() / "forks/cat/.fork-base/actions.json"));
}

// Case "a" has a plain string, "b" a number and "c" a value where a map is needed, so the last two
// fall back to "orv." and the name. In "d" the tags on the map and on the value are looked through
// and the id is still taken.
TEST_F(Fork, UpstreamIdComesFromImportedFromOnlyWhenItIsAString) {
  catalog("a", "---\nname: a\nimported_from:\n  source: hub\n  upstream_id: hub.alpha\n---\n");
  catalog("b", "---\nname: b\nimported_from:\n  upstream_id: 12\n---\n");
  catalog("c", "---\nname: c\nimported_from: hub.gamma\n---\n");
  catalog("d", "---\nname: d\nimported_from: !tagged\n  upstream_id: !!str hub.delta\n---\n");
  const std::vector<std::pair<std::string, std::string>> want{
      {"a", "hub.alpha"}, {"b", "orv.b"}, {"c", "orv.c"}, {"d", "hub.delta"}};
  for (const auto& [name, id] : want) {
    std::string out;
    ASSERT_TRUE(fork_it(name, out)) << name << out;
    EXPECT_EQ(record(name)["upstream_id"], id) << name;
  }
}

// One output buffer serves all four attempts, so the empty text at the end shows that none of them
// reported anything.
TEST_F(Fork, RefusalsStopBeforeAnythingIsWritten) {
  std::string out;
  Status s = fork_it("nothing", out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "skill 'nothing' not installed under skills/catalog/. Install first with `orv-core skill "
            "install orv.<id>`");
  // Joined to skills/catalog, this name would lead back to the catalogue folder itself, so the
  // name has to be checked before any folder is looked for.
  s = fork_it("../catalog", out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "refusing unsafe skill name ../catalog");

  // A half-made fork from an earlier attempt blocks a second one.
  catalog("cat", std::string(kCatSkill));
  dir_.write("skills/forks/cat/partial", "");
  s = fork_it("cat", out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "fork already exists at " + (root() / "forks" / "cat").string());
  EXPECT_TRUE(fs::exists(root() / "catalog/cat/SKILL.md"));

  // The front matter is parsed before the fork folder is made; otherwise forks/bad would be left
  // behind and block the next attempt.
  catalog("bad", "no front matter\n");
  s = fork_it("bad", out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "missing frontmatter delimiter at start");
  EXPECT_FALSE(fs::exists(root() / "forks" / "bad"));
  EXPECT_EQ(out, "");
}

TEST_F(Fork, TheClosingSyncRegistersTheForksPhrases) {
  catalog("cat", "---\nname: cat\ntrigger_phrases: [meow now]\n---\n");
  std::string out;
  ASSERT_TRUE(fork_it("cat", out)) << out;
  // Exactly one row is expected: the one phrase, with the skill's name as JSON in the parameters.
  EXPECT_EQ(texts(*db_, "SELECT keyword || '|' || tool_parameters FROM intent_mappings"),
            (std::vector<std::string>{R"(meow now|{"skill_name":"cat"})"}));
}

// The refusals are taken in the order in which diff checks: first no fork folder, then a fork
// without its baseline.
TEST(ForkDiff, RefusesWhatIsNoProperFork) {
  orv::testing::TempDir dir;
  const fs::path root = dir.path() / "skills";
  std::string out;
  Status s = diff(root, "x", buffer_sink(out));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "no fork at " + (root / "forks" / "x").string());
  dir.write("skills/forks/x/SKILL.md", "edited");
  s = diff(root, "x", buffer_sink(out));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "no baseline at " + (root / "forks" / "x" / ".fork-base").string() +
                " — not a properly forked skill");
  // forks/.. is the skills folder, which exists by now, so only the name check can refuse this.
  s = diff(root, "..", buffer_sink(out));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "refusing unsafe skill name ..");

  // The baseline folder exists but neither side has a SKILL.md or actions.json, so diff succeeds
  // with a message and starts no program. The exact comparison also shows that the refusals above
  // wrote nothing.
  dir.write("skills/forks/y/.fork-base/notes.txt", "");
  ASSERT_TRUE(diff(root, "y", buffer_sink(out)));
  EXPECT_EQ(out, "No files to diff in " + (root / "forks" / "y").string() + "\n");
}

}  // namespace
}  // namespace orv::skill_commands

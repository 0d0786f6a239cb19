// The skill folder scan and the lookup on a real core file and real
// folders: the 1000-skill limit, platform and lifecycle exclusions, the
// legacy pass, external folders from gateway.db, rescans that keep what the
// person decided, embeddings only for changed content, and lookups of files
// that are gone.
#include "skills_executor/scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/embed_seams.h"
#include "skills_executor/executor.h"
#include "sqlite/sqlite.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace orv::skills_executor {
namespace {

namespace fs = std::filesystem;
using orv::testing::ScopedEnv;
using Strings = std::vector<std::string>;

// Moves on by one character after each match, so overlapping matches would be counted too.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Keeps the order of the scan, which many tests compare directly.
Strings names(const std::vector<Skill>& skills) {
  Strings out;
  for (const auto& s : skills) out.push_back(s.name);
  return out;
}

// Runs each test on a fresh core database with the temporary folder as the working folder. The
// environment overrides are members, so they are in force before SetUp starts and last until after
// TearDown; both embedding resets therefore run under them.
class SkillScan : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function. The macro makes this one
    // stop as well, instead of going on without a database.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    back_ = fs::current_path();
    // gateway.db is found below the working folder.
    fs::current_path(dir_.path());
    memory::embeddings::reset_embeddings_for_testing();
  }
  void TearDown() override {
    memory::embeddings::reset_embeddings_for_testing();
    fs::current_path(back_);
  }

  fs::path skills() const { return dir_.path() / "skills"; }
  // Every call gives a new executor over the same folder and database, so a test can drop what an
  // earlier executor held in memory and keep the registry.
  SkillsExecutor executor() const { return SkillsExecutor(skills(), db_); }

  // A skill file whose front matter holds `front` (one "key: value" per line).
  fs::path write(const fs::path& relative, const std::string& front, const std::string& body = "Do it.") const {
    // Without a "name" key the skill is named after its folder, or after its file in the legacy
    // pass. The newline added after the body is not part of the hashed content, which is why tests
    // can compare with content_hash("Do it.").
    return dir_.write(relative, fmt::format("---\n{}\n---\n{}\n", front, body));
  }

  // Call it at most once per test, because the table is created without IF NOT EXISTS. The
  // assertions return from this helper alone, so the calling test would continue after a failure.
  void set_external(const std::string& value) const {
    fs::create_directories(dir_.path() / "MCP-servers/orv-console");
    auto c = sqlite::Connection::open(
        (dir_.path() / "MCP-servers/orv-console/gateway.db").string(),
        sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE gateway_settings (key TEXT PRIMARY KEY, value TEXT)"));
    ASSERT_TRUE(c->execute("INSERT INTO gateway_settings VALUES ('orv_external_skills_dirs', ?1)", value));
  }

  // Both arguments go into the SQL as written. That lets `columns` be an expression such as
  // "file_path || '|' || directory_path", but a name containing a quote would break the statement.
  std::string row(const std::string& name, const std::string& columns) const {
    return orv::testing::one(*db_, fmt::format("SELECT {} FROM skills_registry WHERE name = '{}'",
                                               columns, name));
  }

  fs::path back_;
  // Must be declared before cache_env_, whose initializer reads its path; members are initialized
  // in declaration order.
  orv::testing::TempDir cache_;
  ScopedEnv cache_env_{"ORV_MODEL_CACHE_DIR", cache_.path().c_str()};
  ScopedEnv hub_{"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"};  // nothing may be fetched
  ScopedEnv model_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
  // Unset by default, so diagnostics stay off whatever the surrounding environment says. Tests
  // that read them set DEBUG with a local ScopedEnv.
  ScopedEnv debug_{"DEBUG", nullptr};
};

// The skills folder is never created here, so there are no roots to walk, and that is an empty
// result and not an error.
TEST_F(SkillScan, MissingFolderAndNoSettingGiveNothing) {
  auto ex = executor();
  auto found = scan_skill_dirs(ex);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
}

TEST_F(SkillScan, AThousandAndOneSkillsGiveAThousandAndOneWarning) {
  // Four digits make byte order equal number order: the files run from s0000 to s1000, and s1000
  // is the one that falls outside the limit.
  for (int i = 0; i < 1001; ++i) write(fmt::format("skills/s{:04}/SKILL.md", i), "version: 1");
  ScopedEnv debug("DEBUG", "1");
  auto ex = executor();
  ::testing::internal::CaptureStderr();
  auto found = scan_skill_dirs(ex);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found);
  // Has to be a fatal check, since front() and back() below are undefined on an empty vector.
  ASSERT_EQ(found->size(), 1000u);
  EXPECT_EQ(found->front().name, "s0000");
  EXPECT_EQ(found->back().name, "s0999");
  EXPECT_EQ(count_of(err, "\u26A0\uFE0F  Warning: Reached max skills limit (1000)\n"), 1u);
  // The 1001st file was never indexed.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM skills_registry"), "1000");
}

TEST_F(SkillScan, AnotherPlatformsSkillIsRegisteredButLeftOut) {
  // The expected results assume a Linux build. Platform names are compared with case, so "Linux"
  // in z does not match "linux" and z is left out like x.
  write("skills/x/SKILL.md", "platforms: [macos]");
  write("skills/y/SKILL.md", "platforms: [linux, macos]");
  write("skills/z/SKILL.md", "platforms: [Linux]");
  // An empty DEBUG still turns diagnostics on: being set is enough, as the messages expected below
  // show.
  ScopedEnv debug("DEBUG", "");
  auto ex = executor();
  ::testing::internal::CaptureStderr();
  auto found = scan_skill_dirs(ex);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found);
  EXPECT_EQ(names(*found), Strings{"y"});
  EXPECT_NE(err.find("[scan] skipped x (platforms=[\"macos\"], current=linux)\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[scan] skipped z (platforms=[\"Linux\"], current=linux)\n"), std::string::npos);
  // Being left out does not deactivate the row. The lookup still refuses x, and its list of
  // available skills names y alone.
  EXPECT_EQ(row("x", "is_active"), "1");
  auto looked_up = find_skill(ex, "x");
  ASSERT_FALSE(looked_up);
  EXPECT_EQ(looked_up.error().message(), "Skill 'x' not found. Available skills: y");
}

TEST_F(SkillScan, WithoutDebugTheScanIsSilent) {
  // Both files would cause a message with DEBUG set: one for a platform skip, one for YAML that
  // cannot be parsed. The scan also has to succeed despite the broken file.
  write("skills/x/SKILL.md", "platforms: [macos]");
  write("skills/broken/SKILL.md", "name: [unclosed");
  auto ex = executor();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(scan_skill_dirs(ex));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SkillScan, TheLegacyPassTakesGroupMarkdownOnly) {
  // A SKILL.md directly in the root is named after the root folder, hence "skills" in the expected
  // names.
  write("skills/SKILL.md", "description: top");
  write("skills/a/SKILL.md", "name: alpha");
  write("skills/a/notes.md", "description: legacy");
  write("skills/a/b/SKILL.md", "description: deep");
  // Two folders below the root, so too deep for the legacy pass, and not named SKILL.md, so
  // ignored by the first.
  write("skills/a/b/deeper.md", "description: never");
  // The first pass wants the exact name SKILL.md and the legacy pass excludes just that spelling,
  // so this file arrives as the legacy skill "skill".
  write("skills/g/skill.md", "description: lower-case file name");
  // Written through dir_ directly because the write helper would add the closing dashes whose
  // absence is being tested.
  dir_.write("skills/a/bad.md", "---\nname: x\n");
  ScopedEnv debug("DEBUG", "1");
  auto ex = executor();
  ::testing::internal::CaptureStderr();
  auto found = scan_skill_dirs(ex);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found);
  // First pass in byte order of names ("SKILL.md" before "b"), depth first;
  // then the legacy files.
  EXPECT_EQ(names(*found), (Strings{"skills", "alpha", "b", "notes", "skill"}));
  EXPECT_NE(err.find(fmt::format("\u26A0\uFE0F  Warning: Failed to load legacy skill from \"{}\": "
                                 "Invalid YAML frontmatter - missing closing ---",
                                 (skills() / "a/bad.md").string())),
            std::string::npos)
      << err;
  // quote() makes the difference visible between an empty string, shown as '', and NULL. For a
  // file in the root the stored folder is empty, not NULL.
  EXPECT_EQ(row("skills", "file_path || '|' || quote(directory_path)"), "SKILL.md|''");
  EXPECT_EQ(row("notes", "file_path || '|' || directory_path"), "a/notes.md|a");
  EXPECT_EQ(row("b", "file_path || '|' || directory_path"), "a/b/SKILL.md|a/b");
}

TEST_F(SkillScan, AFolderLinkLoopIsEnteredOnce) {
  write("skills/a/SKILL.md", "description: one");
  // The link points back to the root, so a walk without memory would go on through a/loop/a/loop
  // without end. Recognising the root as already entered stops it at the first turn.
  fs::create_directory_symlink(skills(), skills() / "a" / "loop");
  auto ex = executor();
  auto found = scan_skill_dirs(ex);
  ASSERT_TRUE(found);
  EXPECT_EQ(names(*found), Strings{"a"});
}

TEST_F(SkillScan, AnExternalFolderNamedTwiceIsScannedOnce) {
  write("ext/x/SKILL.md", "description: outside");
  write("other/y/SKILL.md", "description: elsewhere");
  write("skills/s/SKILL.md", "description: inside");
  // Splits into "ext", "ext/", an empty piece, "missing", "other" and the skills folder. "ext/"
  // repeats "ext", the empty piece is ignored, "missing" does not exist, and the skills folder is
  // already the first root. The relative names resolve because SetUp moved into the temporary
  // folder.
  set_external(" ext : ext/ ::missing:other:" + skills().string());
  auto ex = executor();
  EXPECT_EQ(skill_roots(ex), (std::vector<fs::path>{skills(), "ext", "other"}));
  auto found = scan_skill_dirs(ex);
  ASSERT_TRUE(found);
  EXPECT_EQ(names(*found), (Strings{"s", "x", "y"}));
  // Outside the skills folder the whole path is stored.
  EXPECT_EQ(row("x", "file_path"), "ext/x/SKILL.md");
}

TEST_F(SkillScan, RescansKeepLifecycleAndOriginAndNeverWakeADraft) {
  write("skills/draft/SKILL.md", "description: learned");
  write("skills/off/SKILL.md", "description: turned off");
  write("skills/back/SKILL.md", "description: trusted but inactive");
  auto ex = executor();
  // The first scan creates the rows that the UPDATE below changes, so the second one meets
  // existing rows and not new files.
  ASSERT_TRUE(scan_skill_dirs(ex));
  orv::testing::exec(*db_,
                     "UPDATE skills_registry SET lifecycle_state = 'draft', origin = 'autonomous', "
                     "is_active = 0 WHERE name = 'draft';"
                     "UPDATE skills_registry SET lifecycle_state = 'deprecated', is_active = 0 "
                     "WHERE name = 'off';"
                     "UPDATE skills_registry SET is_active = 0 WHERE name = 'back';");
  // Only the body changes. The second scan must take over the new hash and yet leave the state,
  // the origin and the inactive flag of the draft alone.
  write("skills/draft/SKILL.md", "description: learned", "Edited.");
  auto again = scan_skill_dirs(ex);
  ASSERT_TRUE(again);
  EXPECT_EQ(names(*again), Strings{"back"});
  EXPECT_EQ(row("draft", "lifecycle_state || '|' || origin || '|' || is_active"), "draft|autonomous|0");
  EXPECT_EQ(row("off", "lifecycle_state || '|' || origin || '|' || is_active"), "deprecated|human|0");
  // A trusted row that was merely inactive is switched on again when its file is found, unlike the
  // draft and the deprecated row.
  EXPECT_EQ(row("back", "lifecycle_state || '|' || origin || '|' || is_active"), "trusted|human|1");
  // The draft's row still follows its file.
  EXPECT_EQ(row("draft", "content_hash"), content_hash("Edited."));
  auto draft = find_skill(ex, "draft");
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error().message(), "Skill 'draft' not found. Available skills: back");
}

TEST_F(SkillScan, ADraftMarkedActiveIsStillNotHandedOut) {
  write("skills/d/SKILL.md", "description: x");
  auto ex = executor();
  ASSERT_TRUE(scan_skill_dirs(ex));
  // Leaves is_active at 1, so the lifecycle state alone must keep the skill out. No WHERE is
  // needed with a single row.
  orv::testing::exec(*db_, "UPDATE skills_registry SET lifecycle_state = 'candidate'");
  auto found = scan_skill_dirs(ex);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  auto looked_up = find_skill(ex, "d");
  ASSERT_FALSE(looked_up);
  // The list of available skills is missing from the message because no skill qualifies for it.
  EXPECT_EQ(looked_up.error().message(), "Skill 'd' not found");
}

TEST_F(SkillScan, AnEditGivesANewHashAndOneNewEmbedding) {
  ScopedEnv lib("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
  // Puts the model into the folder that ORV_MODEL_CACHE_DIR names, so embeddings can be computed
  // although nothing can be fetched.
  orv::testing::copy_as_catalog_model(cache_.path(), embed_runner::CatalogModel::MiniLmL6Quantized,
                                      "bert");
  write("skills/report/SKILL.md", "description: Weekly report");
  // Has no description and gets no embedding, which is why the count below is one and not two.
  write("skills/blank/SKILL.md", "version: 2");
  auto ex = executor();
  ASSERT_TRUE(scan_skill_dirs(ex));
  // The id is part of the text on purpose: a row deleted and written again with equal values would
  // show up as a change.
  const auto embeddings = [&] {
    return orv::testing::texts(*db_,
                               "SELECT id || '|' || skill_name || '|' || source_text || '|' || "
                               "content_hash FROM skill_embeddings ORDER BY id");
  };
  const Strings first = embeddings();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], "1|report|report. Weekly report|" + content_hash("Do it."));
  ASSERT_TRUE(scan_skill_dirs(ex));
  // Same id and same hash after a rescan of unchanged files, so the embedding was not written
  // again.
  EXPECT_EQ(embeddings(), first);

  write("skills/report/SKILL.md", "description: Weekly report", "Do it better.");
  ASSERT_TRUE(scan_skill_dirs(ex));
  EXPECT_EQ(row("report", "content_hash"), content_hash("Do it better."));
  // The embedded text is unchanged, yet the new content hash is enough for a new row. Row 1 is
  // gone, so the old embedding is replaced and not kept beside the new one.
  EXPECT_EQ(embeddings(),
            Strings{"2|report|report. Weekly report|" + content_hash("Do it better.")});
}

TEST_F(SkillScan, RequiredToolsAreDetectedFromActiveServers) {
  orv::testing::exec(*db_,
                     "INSERT INTO mcp_servers (name, command, args, active) VALUES "
                     "('weather', 'x', '[]', 1), ('mail', 'x', '[]', 0), ('calendar', 'x', '[]', 1)");
  // The body names all three servers in varying case, but "mail" is inactive and must not be
  // detected.
  write("skills/w/SKILL.md", "description: w", "Ask WEATHER, then Mail, then the Calendar.");
  // Declares its own list, which detection must leave as it is although the body mentions an
  // active server.
  write("skills/t/SKILL.md", "required_tools: [own]", "Ask weather.");
  ScopedEnv debug("DEBUG", "1");
  auto ex = executor();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(scan_skill_dirs(ex));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string detected = row("w", "required_tools");
  // The order of detected names is not fixed, so either one is accepted. For the same reason the
  // message below is compared only up to the first quote.
  EXPECT_TRUE(detected == R"(["weather","calendar"])" || detected == R"(["calendar","weather"])")
      << detected;
  EXPECT_EQ(row("t", "required_tools"), R"(["own"])");
  EXPECT_NE(err.find("\U0001F50D Auto-detected required_tools for w: [\""), std::string::npos) << err;
}

TEST_F(SkillScan, ALookupReReadsTheFileAndRetiresAGoneOne) {
  const fs::path file = write("skills/report/SKILL.md", "description: one");
  auto ex = executor();
  // No scan has run yet, so the lookup has to find the file by itself.
  auto first = find_skill(ex, "report");
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(first->description, "one");
  write("skills/report/SKILL.md", "description: two", "Changed.");
  // The same executor already knows the skill, and the new description shows that it reads the
  // file again instead of answering from memory.
  auto second = find_skill(ex, "report");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->description, "two");
  EXPECT_EQ(row("report", "content_hash"), content_hash("Changed."));

  // A fresh executor knows only the registry.
  fs::remove(file);
  auto fresh = executor();
  auto gone = find_skill(fresh, "report");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Skill 'report' not found");
  // The failed lookup switches the row off. A scan would not do so, since scans never deactivate
  // rows.
  EXPECT_EQ(row("report", "is_active"), "0");
}

TEST_F(SkillScan, ALookupOfAnUnknownNameRescansAndNamesWhatExists) {
  write("skills/a/SKILL.md", "description: a");
  write("skills/b/SKILL.md", "name: bee");
  auto ex = executor();
  // "bee" is the name in the front matter, not the folder name, so nothing but indexing the files
  // can lead from it to b/SKILL.md.
  auto found = find_skill(ex, "bee");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->file_path, skills() / "b/SKILL.md");
  auto missing = find_skill(ex, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Skill 'nope' not found. Available skills: a, bee");
}

}  // namespace
}  // namespace orv::skills_executor

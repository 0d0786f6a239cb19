// The build survey over real folders in a temporary project: fingerprints,
// the console's and the extensions' hints, and the text and JSON forms.
#include "build_survey/build_survey.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "build_identity/build_identity.h"
#include "support/temp_dir.h"
#include "user_time/user_time.h"

namespace orv::build_survey {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void set_mtime(const fs::path& file, std::int64_t unix_seconds) {
  const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

class BuildSurveyTest : public ::testing::Test {
 protected:
  orv::testing::TempDir tmp_;
  fs::path root_ = tmp_.path();
};

TEST_F(BuildSurveyTest, EmptyProject) {
  const BuildSurvey survey = collect(root_);
  EXPECT_TRUE(survey.artifacts.empty());
  EXPECT_EQ(print(survey), "\nNo build disagreements found.\n");
  EXPECT_EQ(to_json(survey).dump(), R"({"artifacts":[],"hints":[]})");
}

TEST_F(BuildSurveyTest, FingerprintOfAFolder) {
  const fs::path tree = root_ / "tree";
  write(tree / "a.js", "x");
  write(tree / "sub/b.css", "y");
  // Relative path, zero, content, zero for each file in path order.
  EXPECT_EQ(tree_fingerprint(tree), "f8aa777ca100c71e");
  fs::create_symlink(root_ / "nowhere", tree / "dead.js");  // unreadable: path only
  EXPECT_EQ(tree_fingerprint(tree), "f6b5f0de954a3236");
  fs::remove(tree / "dead.js");
  const std::string base = *tree_fingerprint(tree);

  struct Case {
    const char* what;
    const char* file;  // written under the tree
    bool changes;
  };
  const Case cases[] = {
      {"under node_modules", "node_modules/x.js", false},
      {"under a dot folder", ".cache/x.js", false},
      {"a dot file", ".x.js", false},
      {"five levels down", "1/2/3/4/5/x.js", false},
      {"another extension", "notes.txt", false},
      {"extension in another case", "x.JS", false},
      {"four levels down", "1/2/3/4/x.js", true},
      {"an html file", "page.html", true},
      {"a json file", "m.json", true},
      {"an mjs file", "s.mjs", true},
  };
  for (const Case& c : cases) {
    write(tree / c.file, "z");
    EXPECT_EQ(*tree_fingerprint(tree) != base, c.changes) << c.what;
    fs::remove(tree / c.file);
  }
  EXPECT_EQ(tree_fingerprint(tree), base);

  fs::rename(tree / "a.js", tree / "c.js");  // same bytes, another name
  EXPECT_NE(tree_fingerprint(tree), base);
  fs::rename(tree / "c.js", tree / "a.js");
  write(tree / "a.js", "changed");
  EXPECT_NE(tree_fingerprint(tree), base);

  write(root_ / "plain/readme.md", "no build here");
  EXPECT_EQ(tree_fingerprint(root_ / "plain"), std::nullopt);
  EXPECT_EQ(tree_fingerprint(root_ / "missing"), std::nullopt);
}

TEST_F(BuildSurveyTest, ReadJsonText) {
  const fs::path f = root_ / "p.json";
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"version":"2.1.0"})", "2.1.0"},
      {R"({"version":2})", std::nullopt},
      {R"({"other":"x"})", std::nullopt},
      {"not json", std::nullopt},
      {R"(["version"])", std::nullopt},
  };
  for (const Case& c : cases) {
    write(f, c.text);
    EXPECT_EQ(read_json_text(f, "version"), c.want) << c.text;
  }
  EXPECT_EQ(read_json_text(root_ / "missing.json", "version"), std::nullopt);
}

class ConsoleSurvey : public BuildSurveyTest {
 protected:
  fs::path console_ = root_ / "MCP-servers/orv-console";
  void bundle(const std::string& package_json, std::int64_t built_at) {
    write(console_ / "package.json", package_json);
    write(console_ / "dist/index.js", "bundle");
    set_mtime(console_ / "dist/index.js", built_at);
  }
  void source(const std::string& rel, std::int64_t at) {
    write(console_ / "src" / rel, "src");
    set_mtime(console_ / "src" / rel, at);
  }
};

TEST_F(ConsoleSurvey, NotesAndTheNewerSourceHint) {
  constexpr std::int64_t kBuilt = 1700000000;  // 2023-11-14 22:13:20 UTC
  struct Case {
    const char* what;
    const char* package;
    std::int64_t source_at;
    const char* source_file;
    std::optional<std::string> version;
    bool unmaintained, newer;
  };
  const Case cases[] = {
      {"older source", R"({"version":"2.0.0"})", kBuilt - 60, "a.ts", "2.0.0", false, false},
      {"same second", R"({"version":"2.0.0"})", kBuilt, "a.tsx", "2.0.0", false, false},
      {"a second later", R"({"version":"2.0.0"})", kBuilt + 1, "deep/a.js", "2.0.0", false, true},
      {"unmaintained version", R"({"version":"1.0.0"})", kBuilt - 60, "a.ts", "1.0.0", true, false},
      {"both", R"({"version":"1.0.0"})", kBuilt + 3600, "a.ts", "1.0.0", true, true},
      {"newer file of another kind", R"({"version":"2.0.0"})", kBuilt + 60, "a.css", "2.0.0", false,
       false},
      {"newer file in node_modules", R"({"version":"2.0.0"})", kBuilt + 60, "node_modules/a.ts",
       "2.0.0", false, false},
      {"newer file too deep", R"({"version":"2.0.0"})", kBuilt + 60, "1/2/3/4/5/a.ts", "2.0.0",
       false, false},
      {"no version", "{", kBuilt - 60, "a.ts", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(console_);
    bundle(c.package, kBuilt);
    source("old.ts", kBuilt - 600);
    source(c.source_file, c.source_at);
    const BuildSurvey s = collect(root_);
    ASSERT_EQ(s.artifacts.size(), 1u) << c.what;
    const BuildArtifact& a = s.artifacts[0];
    EXPECT_EQ(a.name, "console (gateway)");
    EXPECT_EQ(a.kind, "node");
    EXPECT_EQ(a.path, console_ / "dist/index.js");
    EXPECT_EQ(a.version, c.version) << c.what;
    ASSERT_TRUE(a.stat);
    EXPECT_EQ(a.stat->mtime, "2023-11-14 22:13:20");
    EXPECT_EQ(a.stat->size, 6u);
    EXPECT_EQ(a.fingerprint, tree_fingerprint(console_ / "dist"));
    std::vector<std::string> notes;
    if (c.unmaintained)
      notes.push_back("package.json version is not maintained — the fingerprint is the identity");
    if (c.newer) notes.push_back("source touched after build");
    EXPECT_EQ(a.notes, notes) << c.what;
    ASSERT_EQ(s.hints.size(), c.newer ? 1u : 0u) << c.what;
    if (c.newer) {
      const std::string src_utc = c.source_at == kBuilt + 1 ? "2023-11-14 22:13:21"
                                                            : "2023-11-14 23:13:20";
      EXPECT_EQ(s.hints[0],
                "The console's newest source file is dated after its build — src/ at " +
                    user_time::utc_text_to_local(src_utc) + ", dist/index.js at " +
                    user_time::utc_text_to_local("2023-11-14 22:13:20") +
                    ". mtime moves on a checkout as well as on an edit, so this is a prompt "
                    "rather than a verdict: rebuild before concluding that the code you are "
                    "reading is the code that is running.");
    }
  }
}

TEST_F(ConsoleSurvey, NoBundleNoArtifact) {
  write(console_ / "package.json", R"({"version":"2.0.0"})");
  source("a.ts", 1700000000);
  EXPECT_TRUE(collect(root_).artifacts.empty());
}

TEST_F(BuildSurveyTest, ExtensionFoldersThatClaimOneVersion) {
  const fs::path ext = root_ / "extension";
  write(ext / "b/manifest.json", R"({"version":"1.2","version_name":"1.2-dev"})");
  write(ext / "b/bg.js", "two");
  write(ext / "a/manifest.json", R"({"version_name":"1.2-dev"})");
  write(ext / "a/bg.js", "one");
  write(ext / "c/manifest.json", R"({"version":"1.2-dev"})");  // "version" alone
  write(ext / "c/bg.js", "three");
  write(ext / "d/manifest.json", R"({"version_name":1, "version":"9"})");
  write(ext / "e/manifest.json", R"({"version_name":1, "version":"9"})");
  write(ext / "no-manifest/bg.js", "skipped");
  write(ext / "loose.json", "{}");

  const BuildSurvey s = collect(root_);
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> versions;
  for (const auto& a : s.artifacts) {
    names.push_back(a.name);
    versions.push_back(a.version);
    EXPECT_EQ(a.kind, "extension");
    EXPECT_TRUE(a.notes.empty());
    EXPECT_EQ(a.stat, stat_of(a.path / "manifest.json"));
    EXPECT_EQ(a.fingerprint, tree_fingerprint(a.path));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"extension: a", "extension: b", "extension: c",
                                             "extension: d", "extension: e"}));
  EXPECT_EQ(versions, (std::vector<std::optional<std::string>>{"1.2-dev", "1.2-dev", "1.2-dev",
                                                               "9", "9"}));
  // d and e hold identical trees under "9": no hint for them.
  ASSERT_EQ(s.hints.size(), 1u);
  EXPECT_EQ(s.hints[0],
            "3 extension folders all present themselves as 1.2-dev and hold 3 different builds "
            "between them: extension/a, extension/b, extension/c. Chrome shows a person that "
            "string and nothing else, so whichever one is loaded will look correct. Setting "
            "`version_name` in the dev trees is the cheap fix — it is what Chrome displays, and "
            "it costs no deletion.");

  // Two folders with the same build under one version: nothing to say.
  write(ext / "b/bg.js", "one");
  write(ext / "b/manifest.json", R"({"version_name":"1.2-dev"})");
  write(ext / "c/bg.js", "one");
  write(ext / "c/manifest.json", R"({"version_name":"1.2-dev"})");
  EXPECT_TRUE(collect(root_).hints.empty());
}

TEST_F(BuildSurveyTest, EngineIsTheExecutableAtTheRoot) {
  fs::create_directory(root_ / "orv-core");  // a checkout's source folder
  EXPECT_TRUE(collect(root_).artifacts.empty());
  fs::remove(root_ / "orv-core");
  write(root_ / "orv-core", "ELF");
  set_mtime(root_ / "orv-core", 1700000000);
  const BuildSurvey s = collect(root_);
  ASSERT_EQ(s.artifacts.size(), 1u);
  const BuildArtifact& a = s.artifacts[0];
  EXPECT_EQ(a.name, "engine binary");
  EXPECT_EQ(a.kind, "binary");
  EXPECT_EQ(a.version, build_identity::current().version);
  EXPECT_EQ(a.stat, (FileStat{"2023-11-14 22:13:20", 3}));
  EXPECT_EQ(a.fingerprint, std::nullopt);
  EXPECT_EQ(a.notes, std::vector<std::string>{"version is this CLI's, not the file's — a binary "
                                              "cannot be asked its version without running it"});
  EXPECT_TRUE(s.hints.empty());
}

TEST(BuildSurveyForms, TextAndJson) {
  BuildSurvey s;
  s.artifacts.push_back({"engine binary", "binary", "/r/orv-core", "0.6.1",
                         FileStat{"not a time", 10}, std::nullopt, {"a note"}});
  s.artifacts.push_back({"extension: é", "extension", "/r/extension/\xff", std::nullopt,
                         std::nullopt, "0123456789abcdef", {}});
  EXPECT_EQ(print(s),
            // W is the longest name in bytes ("extension: é" is 13).
            "engine binary  0.6.1         not a time\n"
            "               (a note)\n"
            "extension: é  —             unreadable\n"
            "               0123456789abcdef\n"
            "\nNo build disagreements found.\n");
  s.hints = {"first", "second"};
  EXPECT_TRUE(print(s).ends_with("unreadable\n               0123456789abcdef\n\n! first\n\n! second\n"));

  const nlohmann::json j = to_json(s);
  EXPECT_EQ(j.at("hints"), nlohmann::json({"first", "second"}));
  EXPECT_EQ(j.at("artifacts").at(0).dump(),
            R"({"fingerprint":null,"kind":"binary","mtime":"not a time","name":"engine binary",)"
            R"("notes":["a note"],"path":"/r/orv-core","size":10,"version":"0.6.1"})");
  EXPECT_EQ(j.at("artifacts").at(1).dump(),
            R"({"fingerprint":"0123456789abcdef","kind":"extension","mtime":null,)"
            R"("name":"extension: é","notes":[],"path":"/r/extension/�","size":null,)"
            R"("version":null})");
}

}  // namespace
}  // namespace orv::build_survey

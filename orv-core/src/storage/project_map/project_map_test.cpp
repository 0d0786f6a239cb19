// The folder-to-project lookup against gateway.db files built here, with
// real project folders on disk and a hand-driven clock for the cache.
#include "project_map/project_map.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "db/sqlite_names.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::project_map {
namespace {
namespace fs = std::filesystem;

using orv::testing::ScopedEnv;

// Keeps the install and the project folders side by side under one temporary folder, so roots
// under work_ do not enclose base_ and are free to match.
class ProjectMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.path() / "install";
    work_ = dir_.path() / "work";
    // The folders are really created because match_project skips a root that is not a directory.
    // "app" and "app2" share a text prefix, and "app/packages/web" is nested in "app".
    for (const char* sub : {"app", "app/packages/web", "app2", "lib", "archived"}) {
      fs::create_directories(work_ / sub);
    }
    fs::create_directories(base_);
  }

  fs::path gateway_db() const { return base_ / "MCP-servers" / "orv-console" / "gateway.db"; }

  // Runs `sql` on the gateway database (of `base`, else of base_), creating it.
  void gateway(const std::string& sql, std::optional<fs::path> base = std::nullopt) {
    const fs::path file =
        base ? *base / "MCP-servers" / "orv-console" / "gateway.db" : gateway_db();
    fs::create_directories(file.parent_path());
    auto c = db::Connection::open(file.string(), db::kReadWrite | db::kCreate);
    // A failing ASSERT in a helper returns from the helper only; the calling test is marked as
    // failed but runs on.
    ASSERT_TRUE(c) << c.error().chain();
    auto r = c->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().chain();
  }

  // A projects table of the current console, with `rows` inserted.
  void projects(const std::string& rows, std::optional<fs::path> base = std::nullopt) {
    // IF NOT EXISTS lets a test call this again with an UPDATE on the same database.
    gateway("CREATE TABLE IF NOT EXISTS projects (id TEXT PRIMARY KEY, name TEXT, root_path TEXT,"
            " archived_at TEXT);" +
                rows,
            base);
  }

  std::string w(const std::string& sub) const { return (work_ / sub).string(); }

  std::optional<std::string> id_for(ProjectCache& cache, const std::string& folder) {
    auto p = project_id_for_path(cache, base_, folder);
    return p ? std::optional<std::string>(p->id) : std::nullopt;
  }

  orv::testing::TempDir dir_;
  fs::path base_;
  fs::path work_;
  // project_id_for_path reads this variable on every call, so the fixture holds it; a "0"
  // inherited from the shell would turn the lookups here into empty answers.
  ScopedEnv switch_{"ORV_IDE_PROJECT_MAP", nullptr};
};

// The rows drop out at two places. The query removes proj_default, the archived project and the
// NULL root, and also the NULL id, since comparing NULL with != is not true in SQL. The blob root
// passes the query and is left out by read_row. A NULL name is allowed, and a root keeps its
// trailing "/".
TEST_F(ProjectMapTest, ReadsLiveProjectsOnly) {
  projects("INSERT INTO projects VALUES"
           " ('p_app', 'App', '" + w("app") + "', NULL),"
           " ('proj_default', 'Default', '" + w("lib") + "', NULL),"
           " ('p_old', 'Old', '" + w("archived") + "', '2025-01-01'),"
           " ('p_noroot', 'No root', NULL, NULL),"
           " ('p_unnamed', NULL, '" + w("lib") + "/', NULL),"
           " ('p_blobroot', 'Blob', X'2F746D70', NULL),"
           " (NULL, 'No id', '" + w("app2") + "', NULL),"
           " (42, 'Number id', '" + w("app2") + "', NULL);");
  // An integer in a TEXT column is stored as text, so the number id counts.
  EXPECT_EQ(read_gateway_projects(base_),
            (std::vector<GatewayProject>{{"p_app", "App", w("app")},
                                         {"p_unnamed", std::nullopt, w("lib") + "/"},
                                         {"42", "Number id", w("app2")}}));
}

// The query that names archived_at does not prepare on this table, so the second one is used;
// proj_default is still excluded.
TEST_F(ProjectMapTest, OlderTableWithoutArchivingCountsEveryProject) {
  gateway("CREATE TABLE projects (id TEXT, name TEXT, root_path TEXT);"
          "INSERT INTO projects VALUES ('p_app', 'App', '" + w("app") + "'),"
          " ('proj_default', 'Default', '" + w("lib") + "');");
  EXPECT_EQ(read_gateway_projects(base_),
            (std::vector<GatewayProject>{{"p_app", "App", w("app")}}));
}

TEST_F(ProjectMapTest, UnusableGatewayDatabasesGiveNoProjects) {
  EXPECT_TRUE(read_gateway_projects(base_).empty());
  EXPECT_FALSE(fs::exists(gateway_db()));  // read-only: the file is never created

  // A valid database without a projects table: neither query prepares, which gives an empty list
  // and not an error.
  gateway("CREATE TABLE other (x);");
  EXPECT_TRUE(read_gateway_projects(base_).empty());

  fs::remove(gateway_db());
  std::ofstream(gateway_db()) << "not a database at all, only some text that is long enough";
  EXPECT_TRUE(read_gateway_projects(base_).empty());

  fs::remove(gateway_db());
  // A directory in the file's place passes the existence check, so this case gets as far as
  // opening the database.
  fs::create_directories(gateway_db());
  EXPECT_TRUE(read_gateway_projects(base_).empty());
}

TEST_F(ProjectMapTest, MatchesTheEnclosingRoot) {
  // Roots are compared without their trailing slashes, so "///" is cut down to nothing and
  // skipped; otherwise it could pass for the file system's root and enclose every folder.
  const std::vector<GatewayProject> list = {
      {"p_app", "App", w("app")},
      {"p_web", "Web", w("app/packages/web") + "/"},
      {"p_gone", "Gone", w("vanished")},
      {"p_empty", "Slashes", "///"},
      {"p_app2", "App2", w("app2")},
  };
  // The folder is cut in the same way, so "/" becomes empty and gets no project, just like "".
  struct Case {
    std::string folder;
    std::optional<std::string> id;
  } cases[] = {
      {w("app"), "p_app"},
      {w("app") + "//", "p_app"},
      {w("app/src/main.cpp"), "p_app"},
      {w("app/packages/web"), "p_web"},  // nested roots: the longer one wins
      {w("app/packages/web/src"), "p_web"},
      {w("app/packages"), "p_app"},
      {w("app2/x"), "p_app2"},           // not taken for a folder under app
      {w("ap"), std::nullopt},
      {w("vanished/x"), std::nullopt},   // the root is not on disk
      {w("App/src"), std::nullopt},      // no case folding
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = match_project(list, base_, c.folder);
    EXPECT_EQ(got ? std::optional<std::string>(got->id) : std::nullopt, c.id) << c.folder;
  }
  // The project comes back as stored, trailing "/" included.
  EXPECT_EQ(match_project(list, base_, w("app/packages/web/a")),
            (GatewayProject{"p_web", "Web", w("app/packages/web") + "/"}));
}

// "." and ".." are resolved before comparing, so "app/../other" counts as "other". The folder
// asked about need not exist: "other" is never created, yet "other/../app/src" matches. Only the
// root has to be on disk.
TEST_F(ProjectMapTest, FoldersCountByTheirComponentsNotTheirText) {
  const std::vector<GatewayProject> list = {{"p_app", "App", w("app")}};
  struct Case {
    std::string folder;
    std::optional<std::string> id;
  } cases[] = {
      {w("appx"), std::nullopt},          // a longer name beside the root
      {w("app/../other"), std::nullopt},  // leaves the root again
      {w("app/../app/src"), "p_app"},
      {w("other/../app/src"), "p_app"},
      {w("app/./src"), "p_app"},
  };
  for (const auto& c : cases) {
    auto got = match_project(list, base_, c.folder);
    EXPECT_EQ(got ? std::optional<std::string>(got->id) : std::nullopt, c.id) << c.folder;
  }
}

TEST_F(ProjectMapTest, EqualRootsGoToTheLaterProject) {
  // Both roots have the same length once the slash is cut, and match_project replaces its best on
  // >=, so the later entry wins. A plain > would keep "first".
  const std::vector<GatewayProject> list = {{"first", std::nullopt, w("app")},
                                            {"second", std::nullopt, w("app") + "/"}};
  EXPECT_EQ(match_project(list, base_, w("app/x"))->id, "second");
}

TEST_F(ProjectMapTest, RootsThatAreOrHoldTheInstallNeverMatch) {
  fs::create_directories(base_ / "projects" / "inner");
  const std::vector<GatewayProject> list = {
      {"p_tmp", std::nullopt, dir_.path().string()},  // holds the install
      {"p_base", std::nullopt, base_.string() + "/"},
      {"p_inner", std::nullopt, (base_ / "projects" / "inner").string()},
  };
  // Both p_tmp and p_base enclose this folder, and both are passed over because they hold or equal
  // the install.
  EXPECT_EQ(match_project(list, base_, (base_ / "src").string()), std::nullopt);
  // p_tmp encloses this folder too. It is ruled out for being above the install, even when the
  // folder asked about lies outside it.
  EXPECT_EQ(match_project(list, base_, w("app")), std::nullopt);
  // A root inside the install may match. The base is given with a trailing slash here, which is
  // cut before the comparison.
  EXPECT_EQ(match_project(list, base_ / "", (base_ / "projects/inner/a").string())->id, "p_inner");
}

TEST_F(ProjectMapTest, CacheKeepsTheListForThirtySeconds) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The clock reads `now` by reference, so adding to it below ages the cache without sleeping.
  ProjectCache cache([&] { return now; });

  // No database yet: the empty list is cached like any other.
  EXPECT_EQ(id_for(cache, w("app/src")), std::nullopt);
  projects("INSERT INTO projects VALUES ('p_app', 'App', '" + w("app") + "', NULL);");
  // At 29 seconds the empty list still answers, although the project is in the database by now.
  now += std::chrono::seconds(29);
  EXPECT_EQ(id_for(cache, w("app/src")), std::nullopt);
  // Exactly 30 seconds old is already stale, as a slot counts only while its age is below
  // kLifetime; this call reads again.
  now += std::chrono::seconds(1);
  EXPECT_EQ(id_for(cache, w("app/src")), "p_app");

  projects("UPDATE projects SET archived_at = '2025-06-01';");
  now += std::chrono::seconds(10);
  EXPECT_EQ(id_for(cache, w("app/src")), "p_app");
  // The list was read at second 30 and this is second 65, so its age is 35. The last use was only
  // 25 seconds ago: a hit does not extend the lifetime.
  now += std::chrono::seconds(25);
  EXPECT_EQ(id_for(cache, w("app/src")), std::nullopt);
}

// Two installs asked in one process within the lifetime: each answers from
// its own console's list.
TEST_F(ProjectMapTest, EachBaseFolderKeepsItsOwnList) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ProjectCache cache([&] { return now; });
  const fs::path other = dir_.path() / "other-install";
  const fs::path bare = dir_.path() / "no-console";
  fs::create_directories(other);
  fs::create_directories(bare);
  // Both installs claim the same root, so the id alone tells whose list gave the answer.
  projects("INSERT INTO projects VALUES ('p_app', 'App', '" + w("app") + "', NULL);");
  projects("INSERT INTO projects VALUES ('p_other', 'Other', '" + w("app") + "', NULL);", other);

  auto id_under = [&](const fs::path& base) {
    auto p = project_id_for_path(cache, base, w("app/src"));
    return p ? std::optional<std::string>(p->id) : std::nullopt;
  };
  EXPECT_EQ(id_under(base_), "p_app");
  now += std::chrono::seconds(1);
  EXPECT_EQ(id_under(other), "p_other");
  // An install without a database caches its empty list under its own key, and the two checks
  // after it show that the other lists still answer.
  EXPECT_EQ(id_under(bare), std::nullopt);
  now += std::chrono::seconds(1);
  EXPECT_EQ(id_under(base_), "p_app");
  EXPECT_EQ(id_under(other), "p_other");
}

TEST_F(ProjectMapTest, SwitchOffAnswersNothingWithoutReading) {
  projects("INSERT INTO projects VALUES ('p_app', 'App', '" + w("app") + "', NULL);");
  ProjectCache cache;
  {
    ScopedEnv off("ORV_IDE_PROJECT_MAP", "0");
    EXPECT_EQ(id_for(cache, w("app")), std::nullopt);
  }
  // Had the switched-off call filled the cache, the new root would not show.
  projects("UPDATE projects SET root_path = '" + w("lib") + "';");
  // Only the exact text "0" switches the lookup off; "00", " 0" and the empty string leave it on.
  // The first round reads the database and the later ones are served from the cache.
  for (const char* value : {"1", "false", "00", " 0", ""}) {
    ScopedEnv on("ORV_IDE_PROJECT_MAP", value);
    EXPECT_EQ(id_for(cache, w("lib/a")), "p_app") << '"' << value << '"';
  }
  EXPECT_EQ(id_for(cache, w("lib/a")), "p_app");
}

TEST_F(ProjectMapTest, ProcessWideLookup) {
  projects("INSERT INTO projects VALUES ('p_web', 'Web', '" + w("app/packages/web") + "', NULL);");
  // This overload uses the cache shared by the whole process and the real clock. A test that asked
  // for base_ through it before inserting its rows would get the cached empty list for 30 seconds.
  auto got = project_id_for_path(base_, w("app/packages/web/src") + "/");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (GatewayProject{"p_web", "Web", w("app/packages/web")}));
  EXPECT_EQ(&ProjectCache::process(), &ProjectCache::process());
}

}  // namespace
}  // namespace orv::project_map

// The registry records on a real core file: what an upsert writes and keeps,
// lifecycle changes, the active-server and name listings, metrics and the
// dropping of embeddings.
#include "skills_registry/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::skills_registry {
namespace {

using Strings = std::vector<std::string>;

class Registry : public orv::testing::CoreDbTest {
 protected:
  // `columns` is any SQL expression, pasted in as it stands, as is `name`, so neither may come
  // with stray quotes. Joining with || gives NULL as soon as one part is NULL, which is why the
  // tests wrap nullable columns in quote().
  std::string row(const std::string& name, const std::string& columns) const {
    return orv::testing::one(
        *db_, "SELECT " + columns + " FROM skills_registry WHERE name = '" + name + "'");
  }
  // The quotes in the description show that values are bound and not pasted into the SQL, and the
  // tools are out of alphabetical order to show that the stored array keeps the given order.
  RegistryEntry entry(std::string name) const {
    return RegistryEntry{std::move(name), "Weekly \"report\"", "1.0", "my/report/SKILL.md",
                         "my/report", {"weather", "mail"}, "abc"};
  }
};

// Checks the insert branch: lifecycle_state and origin are not in the statement, so "trusted" and
// "human" must come from the table itself.
TEST_F(Registry, ANewRowTakesTheTableDefaults) {
  ASSERT_TRUE(upsert_skill(*db_, entry("report")));
  EXPECT_EQ(row("report",
                "description || '|' || version || '|' || file_path || '|' || directory_path || "
                "'|' || required_tools || '|' || metadata || '|' || content_hash || '|' || "
                "is_active || '|' || lifecycle_state || '|' || origin"),
            R"(Weekly "report"|1.0|my/report/SKILL.md|my/report|["weather","mail"]|{"version":"1.0"}|abc|1|trusted|human)");
  // The empty cases: no directory must become a real NULL, and an empty tool list must become the
  // array [] and not a JSON null.
  auto no_parent = entry("top");
  no_parent.directory_path.reset();
  no_parent.required_tools.clear();
  ASSERT_TRUE(upsert_skill(*db_, no_parent));
  EXPECT_EQ(row("top", "quote(directory_path) || '|' || required_tools"), "NULL|[]");
}

// One row per case: t is trusted and off, n is trusted with a NULL flag, and d, c and x are off in
// the three other states. After a second upsert only t and n may be active.
TEST_F(Registry, AnUpsertReactivatesOnlyTrustedRows) {
  for (const char* name : {"t", "n", "d", "c", "x"}) ASSERT_TRUE(upsert_skill(*db_, entry(name)));
  // The first statement touches all five rows and the later ones adjust single rows, so the order
  // matters: n must get its NULL after the general 0.
  orv::testing::exec(*db_,
                     "UPDATE skills_registry SET is_active = 0, promoted_at = '2024-01-01 00:00:00', "
                     "origin = 'autonomous';"
                     "UPDATE skills_registry SET is_active = NULL WHERE name = 'n';"
                     "UPDATE skills_registry SET lifecycle_state = 'draft' WHERE name = 'd';"
                     "UPDATE skills_registry SET lifecycle_state = 'candidate' WHERE name = 'c';"
                     "UPDATE skills_registry SET lifecycle_state = 'deprecated' WHERE name = 'x';");
  for (const char* name : {"t", "n", "d", "c", "x"}) {
    auto e = entry(name);
    // The changed hash proves that the update branch ran on each row, so an unchanged flag in c, d
    // and x is a decision and not a skipped write.
    e.content_hash = "new";
    ASSERT_TRUE(upsert_skill(*db_, e));
  }
  // Origin and promoted_at were set to values an insert would not give, so finding them again
  // shows that the upsert kept the old row.
  EXPECT_EQ(orv::testing::texts(*db_,
                                "SELECT name || '|' || quote(is_active) || '|' || lifecycle_state "
                                "|| '|' || origin || '|' || promoted_at || '|' || content_hash "
                                "FROM skills_registry ORDER BY name"),
            (Strings{"c|0|candidate|autonomous|2024-01-01 00:00:00|new",
                     "d|0|draft|autonomous|2024-01-01 00:00:00|new",
                     "n|1|trusted|autonomous|2024-01-01 00:00:00|new",
                     "t|1|trusted|autonomous|2024-01-01 00:00:00|new",
                     "x|0|deprecated|autonomous|2024-01-01 00:00:00|new"}));
}

TEST_F(Registry, LifecycleChangesMovePromotionOnlyWhenTrusted) {
  ASSERT_TRUE(upsert_skill(*db_, entry("s")));
  // A new row has no promotion time, and leaving the trusted state must not give it one.
  ASSERT_TRUE(set_lifecycle_state(*db_, "s", "deprecated", false));
  EXPECT_EQ(row("s", "lifecycle_state || '|' || is_active || '|' || quote(promoted_at)"),
            "deprecated|0|NULL");
  ASSERT_TRUE(set_lifecycle_state(*db_, "s", "trusted", true));
  EXPECT_EQ(row("s", "lifecycle_state || '|' || is_active || '|' || (promoted_at IS NOT NULL)"),
            "trusted|1|1");
  // A fixed time long past makes any rewrite visible; comparing with a time set moments ago could
  // miss one, since CURRENT_TIMESTAMP counts whole seconds.
  orv::testing::exec(*db_, "UPDATE skills_registry SET promoted_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(set_lifecycle_state(*db_, "s", "draft", false));
  EXPECT_EQ(row("s", "promoted_at"), "2000-01-01 00:00:00");
  // The row does not exist, yet the call succeeds, as the update simply matches nothing.
  EXPECT_TRUE(set_lifecycle_state(*db_, "nobody", "trusted", true));
}

TEST_F(Registry, ListingsReadTheirRows) {
  // The explicit NULL for beta checks that an unset flag does not count as active for a server.
  orv::testing::exec(*db_,
                     "INSERT INTO mcp_servers (name, command, args, active) VALUES "
                     "('zeta', 'x', '[]', 1), ('alpha', 'x', '[]', 0), ('beta', 'x', '[]', NULL), "
                     "('gamma', 'x', '[]', 1)");
  auto servers = active_server_names(*db_);
  ASSERT_TRUE(servers);
  // The core file comes with servers of its own; only these four matter here.
  for (const char* on : {"zeta", "gamma"}) EXPECT_EQ(std::ranges::count(*servers, on), 1) << on;
  for (const char* off : {"alpha", "beta"}) EXPECT_EQ(std::ranges::count(*servers, off), 0) << off;

  // Inserted out of order so that the sorted results below come from ORDER BY and not from the
  // order of insertion.
  for (const char* name : {"b", "a", "c", "d"}) ASSERT_TRUE(upsert_skill(*db_, entry(name)));
  // Afterwards a is an active draft, b is trusted with a NULL flag, c is off and deprecated, and d
  // keeps its defaults. Only d is not autonomous, so it must be missing from the three autonomous
  // listings.
  orv::testing::exec(*db_,
                     "UPDATE skills_registry SET is_active = NULL WHERE name = 'b';"
                     "UPDATE skills_registry SET is_active = 0 WHERE name = 'c';"
                     "UPDATE skills_registry SET origin = 'autonomous' WHERE name IN ('a','b','c');"
                     "UPDATE skills_registry SET lifecycle_state = 'draft', provenance = 'p' WHERE name = 'a';"
                     "UPDATE skills_registry SET lifecycle_state = 'deprecated' WHERE name = 'c';");
  // The draft a is listed because its flag is still 1, b because NULL counts as active; c is off.
  EXPECT_EQ(active_skill_names(*db_).value(), (Strings{"a", "b", "d"}));
  const std::string description = "Weekly \"report\"";
  EXPECT_EQ(list_autonomous(*db_).value(),
            (std::vector<AutonomousSkill>{{"a", "draft", description},
                                          {"b", "trusted", description},
                                          {"c", "deprecated", description}}));
  // c falls out for its state and d for its origin.
  EXPECT_EQ(list_autonomous_drafts(*db_).value(),
            (std::vector<AutonomousDraft>{{"a", description, "my/report/SKILL.md", "draft"},
                                          {"b", description, "my/report/SKILL.md", "trusted"}}));
  // b has no provenance, which must come back as an empty optional and not as an empty text.
  EXPECT_EQ(list_autonomous_live(*db_).value(),
            (std::vector<LiveAutonomous>{{"a", "draft", "p"}, {"b", "trusted", std::nullopt}}));
}

TEST_F(Registry, MetricsOverwriteAndEmbeddingsDrop) {
  // The second call uses a different value in every counter and in the rate, so a column missing
  // from the conflict branch would show its old value.
  ASSERT_TRUE(skill_metrics::upsert(*db_, "s", 3, 2, 1, 0.5));
  ASSERT_TRUE(skill_metrics::upsert(*db_, "s", 4, 4, 0, 1.0));
  EXPECT_EQ(orv::testing::one(*db_,
                              "SELECT invocations || '|' || successes || '|' || failures || '|' || "
                              "rolling_success_rate || '|' || (last_used IS NOT NULL) FROM "
                              "skill_metrics"),
            "4|4|0|1.0|1");
  // Two source types for s show that the delete goes by skill name alone; the row of the other
  // skill must survive.
  orv::testing::exec(*db_,
                     "INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding) "
                     "VALUES ('s', 'description', 't', x'00'), ('s', 'x', 't', x'00'), "
                     "('other', 'description', 't', x'00')");
  EXPECT_EQ(skill_embeddings::delete_for_skill(*db_, "s").value(), 2);
  // Deleting again finds nothing and reports 0 rather than an error.
  EXPECT_EQ(skill_embeddings::delete_for_skill(*db_, "s").value(), 0);
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM skill_embeddings"), "1");
}

}  // namespace
}  // namespace orv::skills_registry

// Resolving names, ranking entities, reading their newest facts and the
// lookup over them, on a real memory.db.
#include "memory/entity_read.h"

#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "memory/entity_tables.h"
#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::memory::entities {
namespace {

using testing::exec;

// Exercises name resolution, ranking, fact reading and the combined lookup against a real database
// file. SetUp creates the entity tables, then the small helpers insert entities, aliases and
// mentions as raw SQL, so a test controls the exact keys, dates and flags that the queries see. An
// entity must be inserted before its aliases and mentions in the order the tests use. Most checks
// run on the fixture's shared connection, while the lookup_task test opens the same file again by
// its path.
class EntityReadTest : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp returns from that function alone. The wrapper stops
    // this one too, before it uses a database that may not exist.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // The helpers insert straight into the entity tables, so these must exist before the first
    // insert.
    auto made = db_->with([](db::Connection& c) { return ensure_tables(c); });
    ASSERT_TRUE(made) << made.error().message();
  }
  void entity(int id, const std::string& canonical, const std::string& kind) {
    exec(*db_, "INSERT INTO memory_entities (id, canonical, kind) VALUES (" + std::to_string(id) + ", '" +
                   canonical + "', '" + kind + "')");
  }
  void alias(int id, const std::string& key, int derived = 0) {
    // The key is stored as given, without passing through alias_key. Tests must write it in
    // normalized form, such as "robert smith", or resolve_name will not match it.
    exec(*db_, "INSERT INTO memory_entity_aliases (alias_key, entity_id, display, derived) VALUES ('" + key +
                   "', " + std::to_string(id) + ", '" + key + "', " + std::to_string(derived) + ")");
  }
  // A chunk mentioning entity `id`, dated by the SQL expression `valid_at`.
  void mention(const std::string& chunk, int id, const std::string& valid_at, int archived = 0,
               const std::string& text = "a fact") {
    // OR IGNORE lets a chunk id be used again for another entity's mention; the date and text of
    // the first insert then stay. The date is pasted in as an SQL expression, so a literal needs
    // its own quotes and NULL leaves the chunk undated.
    exec(*db_, "INSERT OR IGNORE INTO memory_chunks (id, path, text, hash, model, archived, valid_at) VALUES ('" +
                   chunk + "', 'MEMORY.md', '" + text + "', 'h', 'm', " + std::to_string(archived) + ", " +
                   valid_at + ")");
    exec(*db_, "INSERT INTO memory_entity_mentions (chunk_id, entity_id) VALUES ('" + chunk + "', " +
                   std::to_string(id) + ")");
  }
  std::optional<EntityRef> resolve(const std::string& name) {
    return db_->with([&](db::Connection& c) { return resolve_name(c, name); });
  }
};

TEST_F(EntityReadTest, ResolvesByKeyMailNameAndDerivedSurname) {
  entity(1, "Robert Smith", "person");
  alias(1, "robert smith");
  entity(2, "Ada Lovelace", "person");
  alias(2, "ada lovelace");
  alias(2, "lovelace", 1);
  entity(3, "Stark", "org");
  alias(3, "stark");  // not derived: a company, never a surname answer
  // Both aliases below match their names in full, so it is the kind filter in the query that must
  // keep this entity from answering.
  entity(4, "Ghost", "not_an_entity");
  alias(4, "ghost");
  alias(4, "casper ghost", 0);

  struct Case {
    const char* name;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {"  Robert Smith.  ", 1},
      {"robert.smith@example.com", 1},
      {"robert-smith@example.com", 1},
      {"robert_smith@example", std::nullopt},  // no full stop: not taken for an address
      {"@robert.smith", std::nullopt},         // a handle never takes the address step
      {"Countess Lovelace", 2},
      {"Tony Stark", std::nullopt},
      {"STARK", 3},
      {"Ghost", std::nullopt},
      {"Casper Ghost", std::nullopt},
      {" \t ", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<EntityRef> got = resolve(c.name);
    // The result is reduced to an optional id, so that a match and a miss can be compared with the
    // table in one check.
    EXPECT_EQ(got ? std::optional<std::int64_t>(got->id) : std::nullopt, c.id) << c.name;
  }
  EXPECT_EQ(resolve("Robert Smith"), (EntityRef{1, "Robert Smith", "person"}));
}

TEST_F(EntityReadTest, ResolutionPrefersTheFullKeyOverTheDerivedSurname) {
  entity(1, "Robert Smith", "person");
  alias(1, "robert smith");
  entity(2, "Jane Smith", "person");
  alias(2, "smith", 1);
  // Both entities could answer here, the first by its full key and the second by the derived
  // "smith". The full key is tried first.
  EXPECT_EQ(resolve("Robert Smith")->id, 1);
  EXPECT_EQ(resolve("Will Smith")->id, 2);
}

TEST_F(EntityReadTest, RecentMentionsOutrankManyOldOnes) {
  entity(1, "Today Person", "person");
  // Three mentions within the last day weigh 1.0 each, 3.0 in all. The ten old ones below weigh
  // 0.25 each, 2.5 in all, so the entity with fewer mentions must come first.
  for (int i = 0; i < 3; ++i) mention("t" + std::to_string(i), 1, "datetime('now', '-1 hours')");
  entity(2, "Old Org", "org");
  for (int i = 0; i < 10; ++i) mention("o" + std::to_string(i), 2, "datetime('now', '-365 days')");
  entity(3, "Future Project", "project");
  mention("f", 3, "datetime('now', '+10 days')");
  // If archived chunks were read, this one would raise the project to two mentions and a score of
  // 1.0.
  mention("arch", 3, "datetime('now')", /*archived=*/1);
  entity(4, "Plain Name", "name");
  mention("n", 4, "datetime('now')");
  entity(5, "Only Archived", "person");
  mention("arch2", 5, "datetime('now')", /*archived=*/1);

  // The empty list selects the default kinds, which leaves out entity 4 of kind "name". Entity 5
  // is missing because its one chunk is archived.
  auto got = ranked(*db_, 10, {});
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].id, 1);
  EXPECT_DOUBLE_EQ((*got)[0].score, 3.0);
  EXPECT_EQ((*got)[0].mentions, 3);
  EXPECT_EQ((*got)[1].id, 2);
  EXPECT_DOUBLE_EQ((*got)[1].score, 2.5);
  EXPECT_EQ((*got)[1].mentions, 10);
  // A future date counts as a mention and as the latest time, but weighs 0.
  EXPECT_EQ((*got)[2].id, 3);
  EXPECT_DOUBLE_EQ((*got)[2].score, 0.0);
  EXPECT_EQ((*got)[2].mentions, 1);
  // The date was computed by SQLite at insert time, so the expected text is read back from the
  // row.
  EXPECT_EQ((*got)[2].last_at, testing::one(*db_, "SELECT valid_at FROM memory_chunks WHERE id = 'f'"));

  // The first kind matches only after trimming and the second is dropped. One usable kind is left,
  // so the defaults do not apply.
  const std::vector<std::string> names = {" name ", ""};
  auto only_names = ranked(*db_, 10, names);
  ASSERT_TRUE(only_names);
  ASSERT_EQ(only_names->size(), 1u);
  EXPECT_EQ((*only_names)[0].canonical, "Plain Name");

  auto two = ranked(*db_, 2, {});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
}

TEST_F(EntityReadTest, RecencyWeightsByAgeAndTieBreaks) {
  // The ages lie well inside their bands, so the time between insert and query cannot move one
  // across a boundary.
  const std::pair<const char*, double> ages[] = {
      {"'-12 hours'", 1.0}, {"'-5 days'", 0.85}, {"'-20 days'", 0.65}, {"'-60 days'", 0.45}, {"'-200 days'", 0.25}};
  int id = 10;
  for (const auto& [age, weight] : ages) {
    entity(id, "Org " + std::to_string(id), "org");
    mention("c" + std::to_string(id), id, std::string("datetime('now', ") + age + ")");
    ++id;
  }
  // Weighing 1.0 like the newest: four old mentions rank before one new,
  // and an equal entity with a higher id after.
  entity(30, "Four Old", "org");
  for (int i = 0; i < 4; ++i) mention("old" + std::to_string(i), 30, "datetime('now', '-200 days')");
  entity(31, "One New", "org");
  mention("new", 31, "datetime('now')");
  entity(32, "Undated", "org");
  // SQLite's julianday gives NULL for this text, so the mention weighs 0. The entity is still
  // listed, in last place.
  mention("undated", 32, "'not a date'");

  const std::vector<std::string> orgs = {"org"};
  auto got = rank_entities(*db_, orgs, 100);
  ASSERT_TRUE(got) << got.error().message();
  std::vector<std::pair<std::int64_t, double>> order;
  for (const RankedEntity& e : *got) order.emplace_back(e.id, e.score);
  // Entities 30, 10 and 31 all score 1.0. Entity 30 leads with four mentions, and 10 precedes 31
  // by its lower id.
  const std::vector<std::pair<std::int64_t, double>> want = {{30, 1.0}, {10, 1.0},  {31, 1.0}, {11, 0.85},
                                                              {12, 0.65}, {13, 0.45}, {14, 0.25}, {32, 0.0}};
  ASSERT_EQ(order.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(order[i].first, want[i].first) << i;
    EXPECT_DOUBLE_EQ(order[i].second, want[i].second) << i;
  }
}

TEST_F(EntityReadTest, NewestFactsAreOrderedAndMasked) {
  entity(1, "Robert Smith", "person");
  mention("b", 1, "'2026-03-01 10:00:00'", 0,
          "- [FACT] Mail robert.smith@example.com or call 555-123-4567 about v1.2.3 and build2.0.1.");
  // This chunk has the same date as "b" and is inserted after it. The expected order a, b
  // therefore comes from the id and not from insertion.
  mention("a", 1, "'2026-03-01 10:00:00'");
  mention("new", 1, "'2026-04-01 10:00:00'");
  mention("gone", 1, "'2026-05-01 10:00:00'", /*archived=*/1);
  // Without a valid_at this chunk is placed by created_at, which the update below sets to 2020 so
  // that it sorts last.
  mention("old", 1, "NULL");
  exec(*db_,
       "UPDATE memory_chunks SET created_at = '2020-01-01 00:00:00', importance = 7, chunk_tag = 'FACT', "
       "invalid_at = '2026-01-01' WHERE id = 'old'");

  auto facts = db_->with([](db::Connection& c) { return newest_facts(c, 1, 10); });
  ASSERT_TRUE(facts) << facts.error().message();
  std::vector<std::string> ids;
  for (const EntityFact& f : *facts) ids.push_back(f.chunk_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "a", "b", "old"}));

  const EntityFact& masked = (*facts)[2];
  // The bullet and its tag are gone and both contacts are masked, while the version numbers, which
  // also mix digits and dots, must come through unchanged.
  EXPECT_EQ(masked.text, "Mail [email] or call [phone] about v1.2.3 and build2.0.1.");

  const EntityFact& old = (*facts)[3];
  EXPECT_EQ(old.importance, 7.0);
  EXPECT_EQ(old.invalid_at, "2026-01-01");
  // The integer 7 is read as a double and so printed as 7.0. The null valid_at shows that
  // created_at serves for ordering but is not copied into the missing field.
  EXPECT_EQ(to_json(old).dump(),
            R"({"chunk_id":"old","path":"MEMORY.md","text":"a fact","tag":"FACT","scope":"web","importance":7.0,)"
            R"("valid_at":null,"invalid_at":"2026-01-01","created_at":"2020-01-01 00:00:00"})");

  auto two = db_->with([](db::Connection& c) { return newest_facts(c, 1, 2); });
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
}

TEST_F(EntityReadTest, UnreadableFactRowIsAnError) {
  entity(1, "Robert Smith", "person");
  mention("a", 1, "NULL");
  // SQLite's flexible typing keeps this text in the column, and the reader must reject it with a
  // message that names the column.
  exec(*db_, "UPDATE memory_chunks SET importance = 'high' WHERE id = 'a'");
  auto facts = db_->with([](db::Connection& c) { return newest_facts(c, 1, 10); });
  ASSERT_FALSE(facts);
  EXPECT_NE(facts.error().message().find("importance"), std::string::npos) << facts.error().message();
}

TEST_F(EntityReadTest, LookupSkipsBlankAndRepeatedNames) {
  entity(1, "Robert Smith", "person");
  alias(1, "robert smith");
  mention("a", 1, "'2026-01-01'");
  const std::vector<std::string> names = {" Robert Smith ", "robert smith.", "", "Nobody Here"};
  auto got = lookup(*db_, names, 5);
  ASSERT_TRUE(got) << got.error().message();
  // Four names give two results: the second repeats the first one's key and the third is empty.
  // The unknown name stays, with no entity and no facts.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].name, "Robert Smith");
  ASSERT_TRUE((*got)[0].entity);
  EXPECT_EQ((*got)[0].entity->id, 1);
  ASSERT_EQ((*got)[0].facts.size(), 1u);
  EXPECT_EQ((*got)[1].name, "Nobody Here");
  EXPECT_FALSE((*got)[1].entity);
  EXPECT_TRUE((*got)[1].facts.empty());
}

TEST_F(EntityReadTest, TopEntitiesAreBoundedTo25) {
  for (int id = 1; id <= 26; ++id) {
    entity(id, "Org " + std::to_string(id), "org");
    mention("c" + std::to_string(id), id, "datetime('now')");
  }
  const std::vector<std::string> orgs = {"org"};
  auto got = top_entities_with_facts(*db_, 100, orgs, 1);
  ASSERT_TRUE(got) << got.error().message();
  // The wanted 100 is cut to 25. All 26 entities have one mention of weight 1.0, so the id decides
  // and number 26 is the one dropped.
  ASSERT_EQ(got->size(), 25u);
  EXPECT_EQ(got->back().entity.id, 25);
  EXPECT_EQ(got->back().facts.size(), 1u);
}

TEST_F(EntityReadTest, LookupTaskBoundsAndPrefersNames) {
  entity(1, "Robert Smith", "person");
  alias(1, "robert smith");
  // Sixty facts exceed the cap of 50, so the count checked below comes from the cap and not from a
  // lack of rows.
  for (int i = 0; i < 60; ++i) mention("r" + std::to_string(100 + i), 1, "datetime('now')");
  entity(2, "Acme Labs", "org");
  mention("x", 2, "datetime('now', '-200 days')");
  const std::string path = (dir_.path() / "memory.db").string();

  LookupRequest ranked_request{.memory_db = path, .names = {}, .top = 0, .kinds = {}, .facts_per_entity = 60};
  auto top = lookup_task(ranked_request);
  ASSERT_TRUE(top) << top.error().message();
  const auto& entities = std::get<std::vector<EntityWithFacts>>(*top);
  ASSERT_EQ(entities.size(), 1u);  // top 0 ranks one
  EXPECT_EQ(entities[0].entity.id, 1);
  EXPECT_EQ(entities[0].facts.size(), 50u);

  ranked_request.top = 100;
  // Zero facts are raised to one, and a top of 100 is cut to 25, which still covers both entities.
  ranked_request.facts_per_entity = 0;
  auto all = lookup_task(ranked_request);
  ASSERT_TRUE(all);
  const auto& both = std::get<std::vector<EntityWithFacts>>(*all);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].facts.size(), 1u);

  LookupRequest named{.memory_db = path, .names = {"Robert Smith"}, .top = 5, .kinds = {}, .facts_per_entity = 2};
  auto by_name = lookup_task(named);
  ASSERT_TRUE(by_name) << by_name.error().message();
  // The request sets both names and top. std::get throws if the answer holds the ranked form, so
  // this line also checks that names win.
  const auto& results = std::get<std::vector<NameLookup>>(*by_name);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].facts.size(), 2u);

  // A missing file must be an error; it may not be created or read as an empty database.
  named.memory_db = (dir_.path() / "absent.db").string();
  EXPECT_FALSE(lookup_task(named));
}

TEST_F(EntityReadTest, FactsForEntitiesKeepTheOrderAndFailWhole) {
  entity(1, "Robert Smith", "person");
  entity(2, "Acme Labs", "org");
  mention("r1", 1, "'2026-01-02'");
  mention("r2", 1, "'2026-01-01'");
  mention("a1", 2, "'2026-01-01'");
  // The lower score stands first on purpose: the function must keep the order it is given and not
  // rank again.
  const std::vector<RankedEntity> both = {{2, "Acme Labs", "org", 1, std::nullopt, 1.0},
                                          {1, "Robert Smith", "person", 2, std::nullopt, 2.0}};
  auto got = facts_for_entities(*db_, both, 5);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].entity.canonical, "Acme Labs");
  EXPECT_EQ((*got)[0].facts.size(), 1u);
  ASSERT_EQ((*got)[1].facts.size(), 2u);
  EXPECT_EQ((*got)[1].facts[0].chunk_id, "r1");
  EXPECT_EQ(facts_for_entities(*db_, both, 1).value()[1].facts.size(), 1u);

  // One unreadable fact of the second entity fails the whole list.
  exec(*db_, "UPDATE memory_chunks SET importance = 'high' WHERE id = 'r2'");
  EXPECT_FALSE(facts_for_entities(*db_, both, 5));

  // An empty list reads no table: it holds even with the tables gone.
  exec(*db_, "DROP TABLE memory_entity_mentions");
  auto none = facts_for_entities(*db_, {}, 5);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  // The same call with entities fails, which confirms that the dropped table is needed and that
  // the empty list did not touch it.
  EXPECT_FALSE(facts_for_entities(*db_, both, 5));
}

}  // namespace
}  // namespace orv::memory::entities

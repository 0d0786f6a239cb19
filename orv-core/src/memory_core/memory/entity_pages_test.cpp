// The entity list, the people page and the clear, on a real memory.db.
#include "memory/entity_pages.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "memory/entity_tables.h"
#include "support/memory_db.h"

namespace orv::memory::entities {
namespace {

using testing::exec;
using testing::one;

// The helpers write rows straight into the tables, so each test controls ids, dates and flags
// without running a scan. They paste their arguments into the SQL unescaped: a name with a single
// quote in it would break the statement.
class EntityPagesTest : public testing::MemoryDbTest {
 protected:
  // The base class has to provide db_ first, and a fatal failure there ends the set-up. The entity
  // tables are then made here because the helpers insert into them before any function under test
  // has run.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    auto made = db_->with([](db::Connection& c) { return ensure_tables(c); });
    ASSERT_TRUE(made) << made.error().message();
  }
  // Adds no alias row. A test that wants the canonical form among the aliases, as in real data,
  // must also call alias with it.
  void entity(int id, const std::string& canonical, const std::string& kind = "person") {
    exec(*db_, "INSERT INTO memory_entities (id, canonical, kind) VALUES (" + std::to_string(id) + ", '" +
                   canonical + "', '" + kind + "')");
  }
  // The key comes from SQL's lower(), not from alias_key(), which is enough for the plain ASCII
  // names used here.
  void alias(int id, const std::string& display, int derived = 0) {
    exec(*db_, "INSERT INTO memory_entity_aliases (alias_key, entity_id, display, derived) VALUES (lower('" +
                   display + "'), " + std::to_string(id) + ", '" + display + "', " + std::to_string(derived) + ")");
  }
  // host and valid_at are raw SQL, so a caller passes NULL or a text with its own quotes; id and
  // scope are quoted here. created_at is fixed in 2020, so a chunk without valid_at falls back to
  // a date older than the others in these tests.
  void chunk(const std::string& id, const std::string& host, const std::string& scope, const std::string& valid_at,
             int archived = 0) {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, archived, scope, source_host, valid_at, "
               "created_at) VALUES ('" + id + "', 'MEMORY.md', 'fact " + id + "', 'h', 'm', " +
                   std::to_string(archived) + ", '" + scope + "', " + host + ", " + valid_at +
                   ", '2020-01-01 00:00:00')");
  }
  void mention(const std::string& chunk_id, int entity_id) {
    exec(*db_, "INSERT INTO memory_entity_mentions (chunk_id, entity_id) VALUES ('" + chunk_id + "', " +
                   std::to_string(entity_id) + ")");
  }
  // A subject_is_a of 1 makes a the subject, 0 makes it b. Confidence and evidence are the same
  // for each row, so tests can expect "high" and "ev".
  void relation(int a, int b, const std::string& predicate, int subject_is_a, const std::string& judged_at) {
    exec(*db_, "INSERT INTO memory_entity_relations (a_id, b_id, predicate, subject_is_a, confidence, "
               "evidence_chunk_id, judged_at) VALUES (" + std::to_string(a) + ", " + std::to_string(b) + ", '" +
                   predicate + "', " + std::to_string(subject_is_a) + ", 'high', 'ev', '" + judged_at + "')");
  }
};

// Acme Corp has the higher id but two mentions against one, so its first place can only come from
// the count.
TEST_F(EntityPagesTest, ListsMostMentionedFirstWithoutTheCanonicalForm) {
  entity(1, "Robert Smith");
  alias(1, "Robert Smith");
  alias(1, "Bob");
  entity(2, "Acme Corp", "org");
  alias(2, "Acme Corp");
  chunk("c1", "NULL", "web", "NULL");
  chunk("c2", "NULL", "web", "NULL", /*archived=*/1);
  mention("c1", 2);
  mention("c2", 2);  // archived chunks count in the list
  mention("c1", 1);

  auto items = list(*db_, 10);
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  // The aliases are empty because the one stored form equals the canonical name.
  EXPECT_EQ((*items)[0], (EntityListItem{2, "Acme Corp", "org", {}, 2}));
  EXPECT_EQ((*items)[1], (EntityListItem{1, "Robert Smith", "person", {"Bob"}, 1}));
  EXPECT_EQ(to_json((*items)[1]).dump(),
            R"({"id":1,"canonical":"Robert Smith","kind":"person","aliases":["Bob"],"mentions":1})");

  // A limit of 0 is a valid request that gives an empty list, not an error.
  auto none = list(*db_, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto first = list(*db_, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1u);
}

TEST_F(EntityPagesTest, PageGathersAliasesMentionsFactsAndRelations) {
  entity(7, "Robert Smith");
  alias(7, "Robert Smith");
  alias(7, "smith", 1);
  alias(7, "Rob");
  alias(7, "Bob");
  entity(9, "Acme Corp", "org");
  entity(11, "Jane Doe");
  // The chunks cover each way to a host: h1 and h2 have a source_host, s1 has an empty one and
  // falls to its scope, and u1 has neither and becomes "unknown". The archived chunk bears the
  // latest date of all, so counting it by mistake would show in last_at as well as in the total.
  chunk("h1", "'mail.example.com'", "web", "'2026-02-01 00:00:00'");
  chunk("h2", "'mail.example.com'", "web", "NULL");
  chunk("s1", "''", "import:notes", "'2026-03-01 00:00:00'");
  chunk("u1", "NULL", "", "'2025-01-01 00:00:00'");
  chunk("gone", "'mail.example.com'", "web", "'2027-01-01 00:00:00'", /*archived=*/1);
  for (const char* c : {"h1", "h2", "s1", "u1", "gone"}) mention(c, 7);
  // Entity 7 is the a side of the first relation and the b side of the second, so the page has to
  // look at both columns.
  relation(7, 9, "works_at", 1, "2026-01-01");
  relation(11, 7, "reports_to", 1, "2026-02-01");
  relation(7, 11, "none", 1, "2026-03-01");  // judged: no relation

  auto page = load_page(*db_, 7);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_TRUE(*page);
  EntityPage p = **page;
  EXPECT_EQ(p.canonical, "Robert Smith");
  EXPECT_EQ(p.kind, "person");
  // Rob was added before Bob, so this order comes from the sort; the derived form follows the two
  // that are not.
  EXPECT_EQ(p.aliases, (std::vector<std::string>{"Bob", "Rob", "smith"}));
  EXPECT_EQ(p.mentions.total, 4);
  EXPECT_EQ(p.mentions.last_at, "2026-03-01 00:00:00");
  EXPECT_EQ(p.mentions.by_host,
            (std::map<std::string, std::int64_t>{{"import:notes", 1}, {"mail.example.com", 2}, {"unknown", 1}}));
  EXPECT_EQ(p.facts.size(), 4u);
  ASSERT_EQ(p.relations.size(), 2u);
  // Judged in February, so it comes before the January relation. Entity 7 is the b side here while
  // a is the subject, hence "in".
  EXPECT_EQ(p.relations[0], (PageRelation{11, "Jane Doe", "person", "reports_to", "in", "high", "ev"}));
  EXPECT_EQ(p.relations[1], (PageRelation{9, "Acme Corp", "org", "works_at", "out", "high", "ev"}));
  EXPECT_EQ(p.open_loops, (Panel{"unmeasured", {}, "not checked"}));
  const auto json = to_json(p);
  EXPECT_EQ(json["mentions"].dump(),
            R"({"total":4,"last_at":"2026-03-01 00:00:00","by_host":{"import:notes":1,"mail.example.com":2,"unknown":1}})");
  EXPECT_EQ(json["open_loops"].dump(), R"({"state":"unmeasured","items":[],"note":"not checked"})");
  ASSERT_EQ(json["facts"].size(), 4u);
  EXPECT_FALSE(json["facts"][0].contains("importance"));
  EXPECT_TRUE(json["facts"][0].contains("valid_at"));
  // A panel without a note must still show the key, as null.
  p.open_loops = Panel{"ok", {}, std::nullopt};
  EXPECT_EQ(to_json(p)["open_loops"].dump(), R"({"state":"ok","items":[],"note":null})");
}

// Chunk i is dated i seconds after midnight, so c201 at 00:03:21 is the newest and c001 the
// oldest. With 201 facts and room for 200, only c001 drops out and c002 ends the list.
TEST_F(EntityPagesTest, PageShowsTheNewest200Facts) {
  entity(1, "Robert Smith");
  exec(*db_,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 201) "
       "INSERT INTO memory_chunks (id, path, text, hash, model, valid_at) "
       "SELECT printf('c%03d', i), 'MEMORY.md', 'fact', 'h', 'm', printf('2026-01-01 00:%02d:%02d', i / 60, i % 60) "
       "FROM n");
  exec(*db_, "INSERT INTO memory_entity_mentions (chunk_id, entity_id) SELECT id, 1 FROM memory_chunks");
  auto page = load_page(*db_, 1);
  ASSERT_TRUE(page && *page);
  ASSERT_EQ((*page)->facts.size(), 200u);
  EXPECT_EQ((*page)->facts.front().chunk_id, "c201");
  EXPECT_EQ((*page)->facts.back().chunk_id, "c002");
  // The cap on facts must not leak into the count of mentions.
  EXPECT_EQ((*page)->mentions.total, 201);
}

TEST_F(EntityPagesTest, RelationDirectionFollowsSubjectIsA) {
  entity(7, "Robert Smith");
  entity(9, "Acme Corp", "org");
  struct Case {
    int subject_is_a;
    const char* on_7;
    const char* on_9;
  };
  // The same stored row is read from both its ends, which must give opposite directions. Case 0
  // makes entity 9 the subject although it is the b side.
  for (const Case& c : {Case{1, "out", "in"}, Case{0, "in", "out"}}) {
    // Both cases store the pair (7, 9), so the row of the case before has to go for each page to
    // show exactly one relation.
    exec(*db_, "DELETE FROM memory_entity_relations");
    relation(7, 9, "works_at", c.subject_is_a, "2026-01-01");
    auto page7 = load_page(*db_, 7);
    auto page9 = load_page(*db_, 9);
    ASSERT_TRUE(page7 && *page7 && page9 && *page9);
    ASSERT_EQ((*page7)->relations.size(), 1u);
    ASSERT_EQ((*page9)->relations.size(), 1u);
    EXPECT_EQ((*page7)->relations[0].other_id, 9);
    EXPECT_EQ((*page7)->relations[0].direction, c.on_7) << c.subject_is_a;
    EXPECT_EQ((*page9)->relations[0].other_id, 7);
    EXPECT_EQ((*page9)->relations[0].direction, c.on_9) << c.subject_is_a;
  }
}

TEST_F(EntityPagesTest, PageOfAnUnknownOrUnmentionedEntity) {
  // The outer check is that the read succeeded, the inner one that it found no entity.
  auto missing = load_page(*db_, 42);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  entity(1, "Quiet One");
  alias(1, "Quiet One");
  auto quiet = load_page(*db_, 1);
  ASSERT_TRUE(quiet && *quiet);
  // The only alias repeats the canonical form, so the page shows none.
  EXPECT_TRUE((*quiet)->aliases.empty());
  EXPECT_EQ((*quiet)->mentions, EntityMentions{});
  EXPECT_EQ(to_json((*quiet)->mentions).dump(), R"({"total":0,"last_at":null,"by_host":{}})");
}

TEST_F(EntityPagesTest, ClearEmptiesTheLayerButKeepsTheVerdicts) {
  // Clearing an empty layer succeeds and reports 0.
  auto empty = clear(*db_);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, 0);

  entity(7, "Robert Smith");
  entity(9, "Acme Corp", "org");
  alias(7, "Robert Smith");
  chunk("c1", "NULL", "web", "NULL");
  mention("c1", 7);
  // clear names no relation table in its deletes, so this row shows that relations disappear along
  // with their entities.
  relation(7, 9, "works_at", 1, "2026-01-01");
  exec(*db_, "INSERT INTO memory_entity_alias_verdicts (a_key, b_key, same, judged_at) "
             "VALUES ('bob', 'robert smith', 1, '2026-01-01')");

  auto cleared = clear(*db_);
  ASSERT_TRUE(cleared) << cleared.error().message();
  // Two entities are reported; the alias, mention and relation rows are not part of the number.
  EXPECT_EQ(*cleared, 2);
  for (const char* table : {"memory_entities", "memory_entity_aliases", "memory_entity_mentions",
                            "memory_entity_relations"}) {
    EXPECT_EQ(one(*db_, std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  }
  // The verdict is keyed by alias texts, not entity ids, so it keeps its meaning after the
  // entities are gone.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_entity_alias_verdicts"), "1");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_chunks"), "1");
  auto items = list(*db_, 10);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
}

TEST_F(EntityPagesTest, FailedClearLeavesEverything) {
  entity(7, "Robert Smith");
  alias(7, "Robert Smith");
  chunk("c1", "NULL", "web", "NULL");
  mention("c1", 7);
  // The last delete of the three fails: the first two must not stay done.
  exec(*db_, "CREATE TRIGGER keep_entities BEFORE DELETE ON memory_entities BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto cleared = clear(*db_);
  ASSERT_FALSE(cleared);
  // The trigger's own text must reach the caller, which shows that the clear failed for this
  // reason and not another.
  EXPECT_NE(cleared.error().message().find("kept"), std::string::npos) << cleared.error().message();
  // The mention and alias deletes come before the refused one, so finding these rows again proves
  // the rollback.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_entity_mentions"), "1");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_entity_aliases"), "1");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_entities"), "1");
}

}  // namespace
}  // namespace orv::memory::entities

// The statements of the entity kind and relation passes, on a real memory.db.
#include "memory/entity_statements.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::memory::entities {
namespace {

using nlohmann::json;
using orv::testing::exec;
using orv::testing::texts;

// Each test starts with the entity tables in place and fills them through these helpers. They
// paste their arguments into SQL text, so a test string must not contain a single quote.
class EntityStatements : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp would return from that function only; this wrapper stops
    // here too, before db_ is used.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    ASSERT_TRUE(ensure_tables_locked(*db_));
  }

  // The two extra strings each begin with a comma, as in ", archived" with ", 1", and must name as
  // many columns as they give values.
  void chunk(const std::string& id, const std::string& text, const std::string& created = "2026-01-01 00:00:00",
             const std::string& extra_columns = "", const std::string& extra_values = "") {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, created_at" + extra_columns +
                   ") VALUES ('" + id + "', 'MEMORY.md', '" + text + "', 'h', 'm', '" + created + "'" +
                   extra_values + ")");
  }
  // An entity with this id; `kind_source` "NULL" for never classified.
  void entity(int id, const std::string& canonical, const std::string& kind = "name",
              const std::string& kind_source = "NULL") {
    // NULL must go in without quotes. As the text 'NULL' it would be a value, and the entity would
    // no longer count as unclassified.
    const std::string source = kind_source == "NULL" ? kind_source : "'" + kind_source + "'";
    exec(*db_, "INSERT INTO memory_entities (id, canonical, kind, kind_source) VALUES (" + std::to_string(id) +
                   ", '" + canonical + "', '" + kind + "', " + source + ")");
  }
  void mention(int entity_id, const std::string& chunk_id) {
    exec(*db_, "INSERT INTO memory_entity_mentions (chunk_id, entity_id) VALUES ('" + chunk_id + "', " +
                   std::to_string(entity_id) + ")");
  }
  // Joining a NULL with || makes the whole text NULL in SQL, so ifnull spells it out.
  std::vector<std::string> kinds() {
    return texts(*db_, "SELECT id || '|' || kind || '|' || ifnull(kind_source, 'NULL') FROM memory_entities ORDER BY id");
  }
};

TEST_F(EntityStatements, UnclassifiedCandidatesAreTheMostMentionedFirstWithOneSnippet) {
  chunk("c1", "Alice Brown\nleads the team");
  chunk("c2", std::string(300, 'x'));
  chunk("c3", "Alice again");
  entity(1, "Nobody Mentioned");
  entity(2, "Alice Brown");
  entity(3, "Long Text");
  // This entity has the most mentions, three, so it would lead the list if kind_source were not
  // checked. The next one shows that 'unjudged' keeps an entity out as well.
  entity(4, "Done Already", "person", "llm");
  entity(5, "Skipped Before", "name", "unjudged");
  mention(2, "c1");
  mention(2, "c3");
  mention(3, "c2");
  mention(4, "c1");
  mention(4, "c2");
  mention(4, "c3");

  // Expected order: id 2 with two mentions, id 3 with one, id 1 with none.
  auto rows = unclassified_candidates(*db_, 10);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, 2);
  // The query does not fix which of the two chunks gives the snippet, so either text is right.
  EXPECT_TRUE((*rows)[0].snippet == "Alice Brown\nleads the team" || (*rows)[0].snippet == "Alice again")
      << (*rows)[0].snippet;
  // The 300 characters of c2 are cut to 240. The unmentioned entity below gets an empty snippet,
  // not a NULL one, which would lose its row.
  EXPECT_EQ((*rows)[1], (UnclassifiedEntityRow{3, "Long Text", std::string(240, 'x')}));
  EXPECT_EQ((*rows)[2], (UnclassifiedEntityRow{1, "Nobody Mentioned", ""}));

  rows = unclassified_candidates(*db_, 1);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, 2);
}

TEST_F(EntityStatements, RowReadersSkipARowThatDoesNotConvertAndReadOn) {
  db_->with([](db::Connection& c) {
    // A VALUES list gives rows of any type without a table. The second row fails on its NULL id,
    // the third on the byte 0xFF, which is not UTF-8; the fourth must still be read.
    auto st = c.prepare("VALUES (1, 'a', 's1'), (NULL, 'b', 's2'), (3, x'ff', 's3'), (4, 'd', 's4')");
    ASSERT_TRUE(st);
    auto rows = read_unclassified_entities(*st);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(*rows, (std::vector<UnclassifiedEntityRow>{{1, "a", "s1"}, {4, "d", "s4"}}));

    // The second row fails at column 5, after three of its texts were already read, so it also
    // shows that no partly filled pair comes out. The third fails because 'x' is not an integer
    // id.
    st = c.prepare(
        "VALUES (1, 2, 'A', 'person', 'B', 'org', 'c1'), (1, 3, 'A', 'person', 'C', NULL, 'c2'),"
        " ('x', 4, 'A', 'person', 'D', 'org', 'c3'), (2, 5, 'B', 'org', 'E', 'place', 'c4')");
    ASSERT_TRUE(st);
    auto pairs = read_relation_candidates(*st);
    ASSERT_TRUE(pairs) << pairs.error().message();
    EXPECT_EQ(*pairs, (std::vector<RelationCandidateRow>{{1, 2, "A", "person", "B", "org", "c1"},
                                                         {2, 5, "B", "org", "E", "place", "c4"}}));

    // The integer 7 is not turned into the text "7"; its row is dropped, as is the one with a NULL
    // snippet.
    st = c.prepare("VALUES ('c1', 'one'), (7, 'two'), ('c3', NULL), ('c4', 'four')");
    ASSERT_TRUE(st);
    auto evidence = read_evidence_rows(*st);
    ASSERT_TRUE(evidence) << evidence.error().message();
    EXPECT_EQ(*evidence, (std::vector<EvidenceRow>{{"c1", "one"}, {"c4", "four"}}));
  });
}

TEST(EntityKindVerdict, AcceptsANumberedItemWithAKnownKind) {
  struct Case {
    const char* item;
    std::optional<KindVerdict> expected;
  };
  // The batch size is 3, so 1 and 3 are the outermost numbers that pass and 0 and 4 the first that
  // do not. "1" and 1.0 are refused for their type although the value would fit, and "company" is
  // not mapped to the nearest kind.
  const Case cases[] = {
      {R"({"entity":1,"kind":"person"})", KindVerdict{0, "person"}},
      {R"({"entity":3,"kind":" Person "})", KindVerdict{2, "person"}},
      {R"({"entity":2,"kind":"NOT_AN_ENTITY","extra":true})", KindVerdict{1, "not_an_entity"}},
      {R"({"entity":0,"kind":"org"})", std::nullopt},
      {R"({"entity":4,"kind":"org"})", std::nullopt},
      {R"({"entity":-1,"kind":"org"})", std::nullopt},
      {R"({"entity":"1","kind":"org"})", std::nullopt},
      {R"({"entity":1.0,"kind":"org"})", std::nullopt},
      {R"({"entity":1,"kind":"company"})", std::nullopt},
      {R"({"entity":1,"kind":["org"]})", std::nullopt},
      {R"({"entity":1})", std::nullopt},
      {R"({"kind":"org"})", std::nullopt},
      {R"([1,"org"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_kind_verdict(json::parse(c.item), 3), c.expected) << c.item;

  // Number 9 is outside the batch of 3 and "junk" is not an object. Both answers for entity 2
  // stay, in order, as position 1; which of them wins is settled by the writes.
  const json items = json::parse(
      R"([{"entity":2,"kind":"org"},{"entity":9,"kind":"org"},"junk",{"entity":2,"kind":"place"}])");
  EXPECT_EQ(collect_kind_verdicts(items, 3), (std::vector<KindVerdict>{{1, "org"}, {1, "place"}}));
  // The same item would be accepted inside an array; alone it gives nothing.
  EXPECT_TRUE(collect_kind_verdicts(json::parse(R"({"entity":1,"kind":"org"})"), 3).empty());
}

TEST_F(EntityStatements, KindVerdictsWriteInOrderAndMarkOnlyStillUnclassifiedGaps) {
  entity(1, "Alpha");
  entity(2, "Beta");
  entity(3, "Gamma");
  entity(4, "Delta");
  // Positions are one less than the ids here: position 0 is id 1.
  const std::vector<KindCandidate> batch = {{1, "Alpha", ""}, {2, "Beta", ""}, {3, "Gamma", ""}, {4, "Delta", ""}};
  // Classified by someone else between the selection and the write.
  exec(*db_, "UPDATE memory_entities SET kind = 'event', kind_source = 'llm' WHERE id = 3");

  std::uint64_t written = 0;
  // Position 0 is written twice, and the later "person" stays. Position 7 is past the batch, so it
  // is neither written nor counted, which leaves `written` at 2. Beta, Gamma and Delta are not in
  // the judged set, but Gamma already has a source, so only Beta and Delta are marked, and they
  // keep the kind "name".
  ASSERT_TRUE(apply_kind_verdicts(*db_, batch, {{0, "org"}, {0, "person"}, {7, "place"}}, {0, 7}, written));
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"1|person|llm", "2|name|unjudged", "3|event|llm",
                                               "4|name|unjudged"}));
}

TEST_F(EntityStatements, AFailingWriteKeepsTheRowsBeforeIt) {
  entity(1, "Alpha");
  entity(2, "Beta");
  entity(3, "Gamma");
  // Refuses only updates of id 2, so Alpha's update has already run when the error comes and
  // Gamma's is never tried.
  exec(*db_,
       "CREATE TRIGGER refuse_beta BEFORE UPDATE ON memory_entities WHEN NEW.id = 2"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::uint64_t written = 0;
  auto s = apply_kind_verdicts(*db_, {{1, "Alpha", ""}, {2, "Beta", ""}, {3, "Gamma", ""}},
                               {{0, "org"}, {1, "org"}, {2, "org"}}, {0, 1, 2}, written);
  ASSERT_FALSE(s);
  // The text given to RAISE arrives unchanged as the error message.
  EXPECT_EQ(s.error().message(), "refused");
  EXPECT_EQ(written, 1u);
  // Alpha's row stays because no transaction undoes it. The other two are still NULL, so a later
  // selection can offer them again.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"1|org|llm", "2|name|NULL", "3|name|NULL"}));
}

TEST_F(EntityStatements, UnjudgedPairsAreClassifiedUnjudgedAndShareEnoughLiveChunks) {
  for (int i = 1; i <= 6; ++i) chunk("c" + std::to_string(i), "text " + std::to_string(i));
  exec(*db_, "UPDATE memory_chunks SET archived = 1 WHERE id = 'c6'");
  entity(1, "Alice", "person", "llm");
  entity(2, "Acme", "org", "llm");
  entity(3, "Bob", "person", "llm");
  entity(4, "Chief Technology", "not_an_entity", "llm");
  entity(5, "Unjudged Name", "name", "unjudged");
  entity(6, "Zeta", "org", "llm");
  entity(7, "Judged", "org", "llm");
  // Alice and Acme share c3, c4, c5 (and the archived c6).
  for (const char* c : {"c3", "c4", "c5", "c6"}) {
    mention(1, c);
    mention(2, c);
  }
  // Alice and Bob share c2 and c5; Bob and Acme only c5 live (c6 archived).
  mention(3, "c2");
  mention(1, "c2");
  mention(3, "c5");
  mention(3, "c6");
  // Never offered: a not_an_entity, a non-model kind, a judged pair.
  for (int e : {4, 5}) {
    mention(e, "c3");
    mention(e, "c4");
  }
  // These two share c1 and c2, which is enough for a minimum of 2, so only their relation row
  // keeps them out. Through c2 each also meets Alice and Bob, but one chunk is too few.
  for (int e : {6, 7}) {
    mention(e, "c1");
    mention(e, "c2");
  }
  // The predicate is 'none' on purpose: a pair found to be unrelated counts as judged too.
  exec(*db_,
       "INSERT INTO memory_entity_relations (a_id, b_id, predicate, subject_is_a, confidence, evidence_chunk_id,"
       " judged_at) VALUES (6, 7, 'none', 1, 'medium', 'c1', 't')");

  // The evidence is the smallest live chunk id the pair shares: c3 for Alice and Acme, c2 for
  // Alice and Bob.
  auto pairs = unjudged_pairs(*db_, 2, 10);
  ASSERT_TRUE(pairs) << pairs.error().message();
  EXPECT_EQ(*pairs, (std::vector<EntityPair>{{1, 2, "Alice", "person", "Acme", "org", "c3"},
                                             {1, 3, "Alice", "person", "Bob", "person", "c2"}}));

  // Only Alice and Acme reach 3, with c3, c4 and c5. If the archived c6 counted, Alice and Bob
  // would reach it too with c2, c5 and c6.
  pairs = unjudged_pairs(*db_, 3, 10);
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 1u);
  EXPECT_EQ((*pairs)[0].b_id, 2);

  // With a minimum of 1 more pairs qualify, such as Acme and Bob through c5, so a limit of 1 has
  // to keep the most shared pair.
  pairs = unjudged_pairs(*db_, 1, 1);
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 1u);
  EXPECT_EQ((*pairs)[0].b_id, 2);
}

TEST_F(EntityStatements, SharedChunksAreTheThreeNewestLiveValidOnesCut) {
  chunk("old", "oldest", "2026-01-01 00:00:00");
  chunk("mid", "middle\n  line", "2026-01-02 00:00:00");
  // Created on the same day as "old" but valid from March, so it comes first only if valid_at goes
  // before created_at.
  chunk("valid", "dated by valid_at", "2026-01-01 00:00:00", ", valid_at", ", '2026-03-01 00:00:00'");
  chunk("new", std::string(450, 'n'), "2026-02-01 00:00:00");
  // This chunk and the archived one have the latest dates of those shared, so they would head the
  // list if either filter were missing. "alone" is later still, but mentions only one of the two
  // entities.
  chunk("gone", "invalidated", "2026-05-01 00:00:00", ", invalid_at", ", '2026-05-02'");
  chunk("arch", "archived", "2026-05-01 00:00:00", ", archived", ", 1");
  chunk("alone", "only a", "2026-06-01 00:00:00");
  entity(1, "A", "person", "llm");
  entity(2, "B", "org", "llm");
  for (const char* c : {"old", "mid", "valid", "new", "gone", "arch"}) {
    mention(1, c);
    mention(2, c);
  }
  mention(1, "alone");

  // Of six shared chunks two are filtered out. The other four sort as 1 March, 1 February, 2
  // January and 1 January, and the limit of three drops the last. The line feed in "mid" is still
  // there, as flattening is a separate step.
  auto rows = shared_chunks(*db_, 1, 2);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows, (std::vector<EvidenceRow>{
                       {"valid", "dated by valid_at"}, {"new", std::string(400, 'n')}, {"mid", "middle\n  line"}}));

  // The line feed becomes a blank beside the two that indent "second", which makes three; the
  // blanks at both ends go.
  EXPECT_EQ(flatten_excerpts({{"x", "  first\n  second \n"}, {"y", "plain"}}),
            (std::vector<std::string>{"first   second", "plain"}));
}

TEST_F(EntityStatements, RelationVerdictsReplaceThePairRowAndCountRealRelations) {
  entity(1, "A", "person", "llm");
  entity(2, "B", "org", "llm");
  entity(3, "C", "org", "llm");
  const std::vector<EntityPair> pairs = {{1, 2, "A", "person", "B", "org", "c1"},
                                         {1, 3, "A", "person", "C", "org", "c2"}};
  // Pair 3 does not exist in a list of two, so three of the four items are accepted. The last one
  // judges pair 1 a second time.
  const json items = json::parse(R"([
      {"pair":1,"predicate":"works_at","subject":"a","confidence":"high"},
      {"pair":2,"predicate":"none","subject":"B"},
      {"pair":3,"predicate":"founded","subject":"a"},
      {"pair":1,"predicate":"Founded","subject":"b","confidence":"very sure"}])");
  const auto verdicts = collect_relation_verdicts(items, pairs.size());
  ASSERT_EQ(verdicts.size(), 3u);

  std::uint64_t written = 0;
  std::uint64_t related = 0;
  // Three inserts run, but the second verdict on pair 1 replaces the first, so two rows remain.
  // `related` counts "works_at" and "founded" and leaves out "none", which gives 2, although
  // "works_at" is no longer stored.
  ASSERT_TRUE(store_relation_verdicts(*db_, verdicts, pairs, "2026-01-01T00:00:00+00:00", written, related));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(related, 2u);
  // "Founded" is stored in lower case, "very sure" as it was given, and the missing confidence as
  // "medium".
  EXPECT_EQ(texts(*db_,
                  "SELECT a_id || '|' || b_id || '|' || predicate || '|' || subject_is_a || '|' || confidence"
                  " || '|' || evidence_chunk_id || '|' || judged_at FROM memory_entity_relations ORDER BY b_id"),
            (std::vector<std::string>{"1|2|founded|0|very sure|c1|2026-01-01T00:00:00+00:00",
                                      "1|3|none|1|medium|c2|2026-01-01T00:00:00+00:00"}));
}

TEST_F(EntityStatements, AFailingRelationInsertKeepsTheRowsBeforeIt) {
  entity(1, "A", "person", "llm");
  entity(2, "B", "org", "llm");
  entity(3, "C", "org", "llm");
  // Refuses only the pair with b_id 3, the second in the list, so the first insert is done by
  // then.
  exec(*db_,
       "CREATE TRIGGER refuse_c BEFORE INSERT ON memory_entity_relations WHEN NEW.b_id = 3"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::vector<EntityPair> pairs = {{1, 2, "A", "person", "B", "org", "c1"},
                                         {1, 3, "A", "person", "C", "org", "c2"}};
  std::uint64_t written = 0;
  std::uint64_t related = 0;
  auto s = store_relation_verdicts(*db_, {{0, "uses", true, "low"}, {1, "uses", true, "low"}}, pairs, "t",
                                   written, related);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "refused");
  // Both counters grow only after an insert has succeeded, so the refused pair shows up in
  // neither.
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(related, 1u);
  EXPECT_EQ(texts(*db_, "SELECT a_id || '|' || b_id FROM memory_entity_relations"),
            (std::vector<std::string>{"1|2"}));
}

}  // namespace
}  // namespace orv::memory::entities

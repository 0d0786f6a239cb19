// The entity tables on a real memory.db, the alias key and name tokens, the
// candidate finder and contact masking.
#include "memory/entity_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::entities {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

using Found = std::vector<EntityCandidate>;

EntityCandidate org(std::string d) { return {std::move(d), "org"}; }
EntityCandidate handle(std::string d) { return {std::move(d), "handle"}; }
EntityCandidate name(std::string d) { return {std::move(d), "name"}; }

TEST(EntityCandidates, OrganisationsThenHandlesThenNamePairsPerLine) {
  struct Case {
    const char* text;
    Found found;
  };
  const std::vector<Case> cases = {
      // The name pair "Acme Labs" comes after the organisation and is dropped.
      {"Lunch with Alice Brown at Acme Labs today", {org("Acme Labs"), name("Alice Brown")}},
      {"The Smith", {}},
      {"ALICE BROWN", {}},
      {"## Alice Brown", {}},
      {"  # Alice Brown", {}},
      {"Smith Dr", {}},
      {"Dr Smith", {name("Dr Smith")}},
      {"J Smith and Smith J", {}},
      {"Anne Marie Smith", {name("Anne Marie"), name("Marie Smith")}},
      {"McDonald Smith, O'Brien Jones, Jean-Luc Picard", {}},
      {"Ok Google", {}},
      // Words are trimmed of what is not alphanumeric, keeping their places.
      {"(Alice Brown), then \u2014 Bob Stone.", {name("Alice Brown"), name("Bob Stone")}},
      {"Alice \u2014 Brown", {}},
      // Unicode capitals and lower-case letters, and a two-byte word.
      {"\u00c9mile Zola met \u00c5 Berg", {name("\u00c9mile Zola"), name("\u00c5 Berg")}},
      {"Ren\u00c9 Zola", {}},
      // An e-mail address holds a handle: "@" and the domain's first label.
      {"write to bob.stone@example.com", {handle("@example")}},
      {"ping @rsmith and @jo, @x_1 @ab", {handle("@rsmith"), handle("@x_1")}},
      // Organisations come out without their closing full stop, first sighting wins.
      {"Signed with Acme Inc. today; Acme Inc) too", {org("Acme Inc")}},
      {"Alice Brown\nalice brown\r\nAlice Brown", {name("Alice Brown")}},
      {"@rsmith first\nthen Acme Labs and @RSmith", {handle("@rsmith"), org("Acme Labs")}},
      {"", {}},
      {"# only\n## headings", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_candidates(c.text), c.found) << c.text;
}

TEST(EntityCandidates, EachTextStandsAlone) {
  EXPECT_EQ(extract_candidates("Alice Brown called"), Found{name("Alice Brown")});
  EXPECT_EQ(extract_candidates("Alice Brown wrote"), Found{name("Alice Brown")});
}

TEST(EntityKeys, AliasKeyAndNameTokens) {
  EXPECT_EQ(alias_key("Acme Corp."), "acme corp");
  EXPECT_EQ(alias_key("  @Jo  "), "@jo");
  EXPECT_EQ(alias_key("Acme. "), "acme.");  // the stop goes before the trim
  EXPECT_EQ(alias_key("\u00c9MILE\u2003"), "\u00e9mile");

  using Tokens = std::vector<std::string>;
  EXPECT_EQ(name_tokens("Acme Holdings, Inc."), (Tokens{"acme", "holdings"}));
  EXPECT_EQ(name_tokens("Smith & Co"), (Tokens{"smith"}));
  EXPECT_EQ(name_tokens("@jsmith"), (Tokens{"@jsmith"}));
  // A suffix is dropped only as a whole piece.
  EXPECT_EQ(name_tokens("Globex Co, LLC Ltd inc. Corp"), (Tokens{"globex", "co", "inc"}));
  EXPECT_EQ(name_tokens(""), Tokens{});
}

TEST(EntityKeys, NameWordsOfALowerCasedName) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* name;
    Words words;
  };
  const Case cases[] = {
      {"acme co ltd", {"acme"}},
      {"(globex) corp", {"globex"}},
      {"co., ltd", {"co"}},  // punctuation saves "co." from the company words, then goes
      {"initech inc. llc", {"initech", "inc"}},
      {"@jsmith", {"jsmith"}},
      {"  a\u2003\u2003b\t-- ", {"a", "b"}},
      {"\u00e9mile l\u00e9on!", {"\u00e9mile", "l\u00e9on"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(name_words(c.name), c.words) << c.name;
  EXPECT_EQ(name_words("@jsmith!", AtSign::Keep), Words{"@jsmith"});
}

TEST(EntityContacts, EmailsAndPhonesAreMasked) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const std::vector<Case> cases = {
      {"Mail bob.stone@example.co.uk or call 555-123-4567.", "Mail [email] or call [phone]."},
      {"(555) 123-4567, +1 555 123 4567 and +44 20 7946 0958", "[phone], [phone] and [phone]"},
      {"555.123.4567\n+33 12 34 56 78", "[phone]\n[phone]"},
      // Glued to a word or a version segment: not a phone.
      {"build v1.555.123.4567 and x555-123-4567", "build v1.555.123.4567 and x555-123-4567"},
      {"555-123-45678 has too many digits", "555-123-45678 has too many digits"},
      {"no contacts here", "no contacts here"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_contacts(c.text), c.masked) << c.text;
}

class EntityTables : public orv::testing::MemoryDbTest {};

TEST_F(EntityTables, EnsureTwiceAddsOneKindSourceAndEveryTable) {
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(db_->with([](db::Connection& c) { return ensure_tables(c); }));
  EXPECT_EQ(
      one(*db_,
          "SELECT COUNT(*) FROM pragma_table_info('memory_entities') WHERE name = 'kind_source'"),
      "1");
  EXPECT_EQ(texts(*db_,
                  "SELECT name FROM sqlite_master WHERE name LIKE '%memory_entit%' AND name NOT "
                  "LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{
                "idx_memory_entity_aliases_entity", "idx_memory_entity_mentions_entity",
                "idx_memory_entity_relations_b", "memory_entities", "memory_entity_alias_verdicts",
                "memory_entity_aliases", "memory_entity_mentions", "memory_entity_relations"}));
  // Foreign keys hold: an entity's removal takes its aliases, mentions and relations.
  exec(*db_,
       "INSERT INTO memory_entities (id, canonical) VALUES (1, 'Alice Brown'), (2, 'Acme Labs');"
       "INSERT INTO memory_entity_aliases (alias_key, entity_id, display) VALUES ('alice brown', "
       "1, 'Alice Brown');"
       "INSERT INTO memory_entity_mentions (chunk_id, entity_id) VALUES ('c1', 1);"
       "INSERT INTO memory_entity_relations (a_id, b_id, predicate, judged_at) VALUES (1, 2, "
       "'works_at', 'now');"
       "DELETE FROM memory_entities WHERE id = 1");
  EXPECT_EQ(one(*db_,
                "SELECT (SELECT COUNT(*) FROM memory_entity_aliases) + (SELECT COUNT(*) FROM "
                "memory_entity_mentions) + (SELECT COUNT(*) FROM memory_entity_relations)"),
            "0");
  EXPECT_EQ(one(*db_, "SELECT kind || '|' || ifnull(kind_source, 'NULL') FROM memory_entities"),
            "name|NULL");
}

TEST_F(EntityTables, AFailingStepEndsTheCall) {
  // An index under the verdict table's name makes its creation fail; the
  // relation table after it is not made.
  exec(*db_, "CREATE INDEX memory_entity_alias_verdicts ON memory_chunks(id)");
  auto s = db_->with([](db::Connection& c) { return ensure_tables(c); });
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("memory_entity_alias_verdicts"), std::string::npos)
      << s.error().message();
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'memory_entity_relations'"),
            "0");
  EXPECT_EQ(
      one(*db_,
          "SELECT COUNT(*) FROM pragma_table_info('memory_entities') WHERE name = 'kind_source'"),
      "1");
}

}  // namespace
}  // namespace orv::memory::entities

/*
 * Checks the entity helpers in two groups: pure ones that work on candidate maps in memory (the
 * frequency floor and the choice of a cluster's representative), and lookups that run against a
 * database (a chunk's prefix, the cited chunk ids that are missing, the entity behind an alias).
 * The map tests build their candidates with a small factory, so only kind and chunk count differ
 * between entries. The database tests insert their rows as plain SQL first, then call the lookup
 * and check failures as well as values.
 */
#include "memory/entity_services.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/memory_db.h"

namespace orv::memory::entities {
namespace {

using orv::testing::exec;

// The chunk ids are distinct within an entry: two chunks give "c0" and "c1". The display text is
// the same for all entries, so the tests tell them apart by key.
CandidateEntry entry(std::string kind, std::size_t chunks) {
  CandidateEntry e;
  e.display = "shown";
  e.kind = std::move(kind);
  for (std::size_t i = 0; i < chunks; ++i) e.chunk_ids.push_back("c" + std::to_string(i));
  return e;
}

TEST(FrequencyFloor, DropsNamesSeenInOneChunkOnly) {
  CandidateMap map = {{"alice brown", entry("name", 1)},
                      {"bob stone", entry("name", 2)},
                      {"acme labs", entry("org", 1)},
                      {"@rsmith", entry("handle", 1)},
                      {"x@mail", entry("email", 1)}};
  // Only the "name" entry with a single chunk goes. The org, handle and email entries have one
  // chunk each too and stay.
  apply_frequency_floor(map);
  std::set<std::string> left;
  for (const auto& [key, e] : map) left.insert(key);
  EXPECT_EQ(left, (std::set<std::string>{"bob stone", "acme labs", "@rsmith", "x@mail"}));
}

TEST(ClusterRepresentative, RanksKindThenChunksThenKeyLengthThenKeyOrder) {
  struct Case {
    std::vector<std::pair<std::string, CandidateEntry>> members;
    std::string want;
  };
  // The rows take the tie-breaks in turn. An org beats a name with 3 chunks against 10 and a
  // handle with 1 against 9, and a name beats a handle. Among names, 5 chunks beat 4; at 4 each
  // the longer key wins (10 characters against 7), and at equal length the smaller key does.
  const Case cases[] = {
      {{{"acme", entry("name", 10)}, {"acme corp", entry("org", 3)}}, "acme corp"},
      {{{"@acme", entry("handle", 9)}, {"acme labs", entry("org", 1)}}, "acme labs"},
      {{{"@acmelabs", entry("handle", 2)}, {"acme", entry("name", 1)}}, "acme"},
      {{{"bob lee", entry("name", 4)}, {"robert lee", entry("name", 5)}}, "robert lee"},
      {{{"bob lee", entry("name", 4)}, {"robert lee", entry("name", 4)}}, "robert lee"},
      {{{"lee bob", entry("name", 4)}, {"bob lee", entry("name", 4)}}, "bob lee"},
  };
  for (const auto& c : cases) {
    CandidateMap map;
    // The winner is listed second in each case, so picking the first key would fail them all.
    std::vector<std::string> keys;
    for (const auto& [key, e] : c.members) {
      map.emplace(key, e);
      keys.push_back(key);
    }
    EXPECT_EQ(cluster_representative(keys, map), c.want) << keys[0] << " / " << keys[1];
  }
}

class EntityLookups : public orv::testing::MemoryDbTest {
 protected:
  void chunk(const std::string& id, const std::string& text, int archived = 0) {
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, archived) "
         "VALUES ('" +
             id + "', 'MEMORY.md', 1, 1, '" + text + "', 'h', 'm', " + std::to_string(archived) +
             ")");
  }
};

TEST_F(EntityLookups, ChunkPrefixIsTheFirst400CharactersOrNoRows) {
  // 1,000 two-byte characters: the cut counts characters, not bytes.
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "\xC3\xA9";
  chunk("long", long_text);
  chunk("short", "Ada drinks tea");
  auto got = chunk_prefix(*db_, "long");
  ASSERT_TRUE(got) << got.error().message();
  // 400 characters of two bytes each make 800 bytes.
  EXPECT_EQ(*got, long_text.substr(0, 800));
  EXPECT_EQ(chunk_prefix(*db_, "short").value_or("?"), "Ada drinks tea");
  auto missing = chunk_prefix(*db_, "nope");
  ASSERT_FALSE(missing);
  // An unknown id is an error with its own code, so it can be told from a chunk whose text is
  // empty.
  EXPECT_EQ(missing.error().code(), db::kNoRowsCode);
}

TEST_F(EntityLookups, MissingChunkIdsAreTheGoneAndTheArchivedInOrder) {
  chunk("live", "a fact");
  chunk("old", "an archived fact", 1);
  const std::vector<std::string> cited = {"zzz", "live", "old", "also-gone"};
  // "old" has a row but is archived, so it is reported between the two ids that have none.
  EXPECT_EQ(missing_chunk_ids(*db_, cited), (std::vector<std::string>{"zzz", "old", "also-gone"}));
  EXPECT_EQ(missing_chunk_ids(*db_, std::vector<std::string>{"live"}), std::vector<std::string>{});
}

TEST_F(EntityLookups, QueryAliasEntityReadsTheFirstRowOrNothing) {
  exec(*db_,
       "INSERT INTO memory_entities (id, canonical, kind) VALUES (7, 'Robert Smith', 'name');"
       "INSERT INTO memory_entity_aliases (alias_key, entity_id, display, derived) VALUES "
       "('robert smith', 7, 'Robert Smith', 0), ('smith', 7, 'smith', 1)");
  // A failing ASSERT here leaves the lambda only, which is enough because the test does nothing
  // after it.
  db_->with([](db::Connection& c) {
    auto st = c.prepare(
        "SELECT e.id, e.canonical, e.kind FROM memory_entity_aliases a JOIN memory_entities e ON "
        "e.id = "
        "a.entity_id WHERE a.alias_key = ?1");
    ASSERT_TRUE(st) << st.error().message();
    auto hit = query_alias_entity(*st, "robert smith");
    ASSERT_TRUE(hit) << hit.error().message();
    EXPECT_EQ(*hit, (AliasEntity{7, "Robert Smith", "name"}));
    // The same statement again, for another key.
    auto derived = query_alias_entity(*st, "smith");
    // There are two layers to check: the result says whether the query ran, the optional inside it
    // whether a row was found.
    ASSERT_TRUE(derived && *derived);
    EXPECT_EQ((*derived)->id, 7);
    auto none = query_alias_entity(*st, "bob");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);

    auto no_parameter = c.prepare("SELECT id, canonical, kind FROM memory_entities");
    ASSERT_TRUE(no_parameter);
    // There is no ?1 to bind the key to, so the call must fail and not hand back the first entity
    // of the table.
    EXPECT_FALSE(query_alias_entity(*no_parameter, "robert smith"));
  });
}

}  // namespace
}  // namespace orv::memory::entities

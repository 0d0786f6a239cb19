// Query expansion over a real memory.db holding a small entity layer, and
// through the hybrid search, whose keyword leg then finds what only an
// alias says.
#include "memory/entities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "memory/entity_tables.h"
#include "memory/hybrid_search.h"
#include "memory/vector_cache.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::memory::entities {
namespace {

using orv::testing::exec;
using orv::testing::ScopedEnv;
using Names = std::vector<std::string>;

class QueryExpansion : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    ASSERT_TRUE(db_->with([](db::Connection& c) { return ensure_tables(c); }));
    exec(*db_,
         "INSERT INTO memory_entities (id, canonical, kind) VALUES "
         "(1, 'Robert Smith', 'name'), (2, 'Acme Labs', 'org'), (3, 'Alice Jones', 'name'), "
         "(4, 'Ask Bob', 'not_an_entity'), (5, 'Bo', 'handle');"
         "INSERT INTO memory_entity_aliases (alias_key, entity_id, display, derived) VALUES "
         "('robert smith', 1, 'Robert Smith', 0), ('@rsmith', 1, '@rsmith', 0), "
         "('acme labs', 2, 'Acme Labs', 0), ('acme', 2, 'ACME', 0), ('acme co', 2, 'Acme', 0), "
         "('globex', 2, 'Globex', 0), ('initrode', 2, 'Initrode', 0), "
         "('alice', 3, 'Alice', 0), ('alice jones', 3, 'Alice Jones', 0), ('al', 3, 'Al', 0), "
         "('ask bob', 4, 'Ask Bob', 0), ('bob stone', 4, 'Bobby', 0), "
         "('@bo', 5, '@bo', 0), ('bo the great', 5, 'Bo the Great', 0)");
  }

  Names expand(std::string_view query, std::size_t limit = 4) {
    Names out;
    EXPECT_TRUE(db_->with([&](db::Connection& c) -> Status {
      out = expand_query(c, query, limit);
      return {};
    }));
    return out;
  }

  ScopedEnv switch_{"ORV_MEMORY_ENTITY_EXPANSION", nullptr};
};

TEST_F(QueryExpansion, NamesTheQueryDoesNotAlreadySay) {
  struct Case {
    const char* query;
    Names names;
  };
  const std::vector<Case> cases = {
      // The pair key "robert smith" hits; "Robert Smith" itself is in the query.
      {"what did Robert Smith say", {"@rsmith"}},
      {"news from @RSMITH?", {"Robert Smith"}},
      // A short word is no key by itself, only inside a pair; the kind is not looked at.
      {"Bob said", {}},
      {"ask Bob", {"Bobby"}},
      {"@bo", {"Bo the Great"}},
      // "alice" hits; "Al" is contained in the query, so it is never returned.
      {"Alice's plan also", {"Alice Jones"}},
      // Two displays differing only in case both come; one reached twice comes once.
      {"globex or initrode", {"Acme Labs", "ACME", "Acme"}},
      {"", {}},
      {"?! -- ...", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.query), c.names) << c.query;
}

TEST_F(QueryExpansion, KeysAreWalkedInQueryOrderUpToTheLimit) {
  // Six names qualify; the first key of the query ("globex") answers first.
  const std::string_view query = "globex news; alice and @rsmith";
  EXPECT_EQ(expand(query, 10),
            (Names{"Acme Labs", "ACME", "Acme", "Initrode", "Alice Jones", "Robert Smith"}));
  EXPECT_EQ(expand(query, 4), (Names{"Acme Labs", "ACME", "Acme", "Initrode"}));
  EXPECT_EQ(expand(query, 1), (Names{"Acme Labs"}));
  // The same words in another order give the other entity first.
  EXPECT_EQ(expand("@rsmith and globex", 2), (Names{"Robert Smith", "Acme Labs"}));
}

TEST_F(QueryExpansion, SwitchWordsAndMissingTables) {
  struct Case {
    const char* value;
    bool expands;
  };
  const std::vector<Case> cases = {{"0", false},     {"no", false}, {"NO", false}, {"false", false},
                                   {"FALSE", false}, {"off", true}, {"No", true},  {"False", true},
                                   {"", true},       {"1", true}};
  for (const Case& c : cases) {
    ScopedEnv value("ORV_MEMORY_ENTITY_EXPANSION", c.value);
    EXPECT_EQ(expand("what did Robert Smith say").empty(), !c.expands) << c.value;
  }

  exec(*db_,
       "DROP TABLE memory_entity_mentions; DROP TABLE memory_entity_relations; DROP TABLE "
       "memory_entity_aliases");
  EXPECT_EQ(expand("what did Robert Smith say"), Names{});
}

TEST_F(QueryExpansion, AHybridSearchForTheNameFindsAChunkThatOnlyHasTheHandle) {
  ScopedEnv ort("ORT_DYLIB_PATH", nullptr);
  ScopedEnv socket("ORV_WORKER_SOCKET_SEARCH", nullptr);
  ScopedEnv debug("DEBUG", nullptr);
  ScopedEnv root("ORV_MEMORY_ROOT", dir_.path().c_str());
  ScopedEnv model("ORV_MEMORY_EMBED_MODEL", "minilm");
  ScopedEnv vectors("ORV_MEMORY_VECTOR_CACHE", "0");
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES "
       "('c1', 'memory/c1.md', '@rsmith prefers the quarterly review on Fridays', 'h1', 'm'), "
       "('c2', 'memory/c2.md', 'The garden needs watering twice a week', 'h2', 'm')");

  VectorCache cache;
  search::HybridSearchParams p;
  p.query = "what did Robert Smith say";
  p.top_k = 5;
  p.query_words = 5;
  p.vector_cache = &cache;
  p.started_at = std::chrono::steady_clock::now();
  auto ids = [&] {
    search::SearchTimings t{};
    Names out;
    for (const auto& r : search::hybrid_search_locked(*db_, p, t)) out.push_back(r.chunk_id);
    return out;
  };
  EXPECT_EQ(ids(), Names{"c1"});

  ScopedEnv off("ORV_MEMORY_ENTITY_EXPANSION", "no");
  EXPECT_EQ(ids(), Names{});
}

}  // namespace
}  // namespace orv::memory::entities

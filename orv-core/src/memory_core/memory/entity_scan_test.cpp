#include "memory/entity_scan.h"

#include <gtest/gtest.h>

#include "config/memory_config.h"
#include "db/database.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::memory::entities {
namespace {

using nlohmann::json;
using orv::testing::anthropic_text;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

TEST(ScanOrders, ClustersBySmallestKeyAndPairsByFirstThenSecondKey) {
  // The list is unsorted, so an ordering that compared positions instead of strings would fail:
  // "beta" at position 3 must come before "zeta" at position 1.
  const std::vector<std::string> keys = {"acme labs", "zeta", "acme", "beta"};
  const std::vector<std::size_t> labs = {1, 0};  // smallest key "acme labs"
  const std::vector<std::size_t> acme = {2};
  EXPECT_TRUE(cluster_order(keys, acme, labs));
  EXPECT_FALSE(cluster_order(keys, labs, acme));
  EXPECT_TRUE(pair_order(keys, {2, 3}, {2, 1}));  // (acme, beta) before (acme, zeta)
  EXPECT_FALSE(pair_order(keys, {2, 1}, {2, 3}));
  EXPECT_TRUE(pair_order(keys, {2, 1}, {0, 3}));  // "acme" before its extension "acme labs"
}

TEST(ScanStats, SerialiseInTheirFieldOrder) {
  // Eleven different values in declaration order make a swapped or missing field show up in the
  // JSON. A counter added in the middle of the struct shifts the values here.
  EntityScanStats s{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(
      stats_json(s),
      R"({"chunks":1,"candidates":2,"after_frequency_floor":3,"entities":4,"aliases":5,"mentions":6,)"
      R"("llm_pairs_asked":7,"llm_merges":8,"entities_reused":9,"entities_created":10,"entities_dropped":11})");
}

TEST(PairCapSetting, ReadsAnUnsignedNumberElseForty) {
  struct Case {
    const char* value;
    std::uint64_t want;
  };
  // A null value stands for an unset variable. "0" is a valid number and must not fall back to 40,
  // while "-3" must give 40 rather than wrap round to a huge unsigned value.
  const Case cases[] = {{nullptr, 40},   {"0", 0},   {"+15", 15}, {"15", 15},
                        {"fifteen", 40}, {"-3", 40}, {"", 40}};
  for (const auto& c : cases) {
    orv::testing::ScopedEnv env("ORV_ENTITIES_MAX_LLM_PAIRS", c.value);
    EXPECT_EQ(max_llm_pairs_setting(), c.want) << (c.value ? c.value : "<unset>");
  }
}

// memory.db with the stand-in as the configured LLM.
class EntityScanTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
  }

  // Both arguments are pasted into the SQL between quotes, so neither may hold a single quote.
  // `archived` is not set here, and the scan counts such a row as live.
  void chunk(const std::string& id, const std::string& text) {
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) VALUES ('" +
             id + "', 'MEMORY.md', 1, 1, '" + text + "', 'h', 'm')");
  }

  Result<EntityScanStats> scan_with(bool use_llm, std::uint64_t cap) {
    return run_scan(*db_, config_, use_llm, cap);
  }

  // "key>canonical|kind|derived" for every alias.
  std::vector<std::string> layer() {
    // The inner join leaves out an alias whose entity row is gone, so such an alias shows up as a
    // missing line. Sorting by key keeps the expected lists stable.
    return texts(
        *db_,
        "SELECT a.alias_key || '>' || e.canonical || '|' || e.kind || '|' || a.derived FROM "
        "memory_entity_aliases a JOIN memory_entities e ON e.id = a.entity_id ORDER BY "
        "a.alias_key");
  }
  // Takes the normalised key, not the written name: "Brown, Alice" is found as "brown alice". The
  // id comes back as text, ready to be joined into later SQL.
  std::string id_of(const std::string& key) {
    return one(*db_, "SELECT entity_id FROM memory_entity_aliases WHERE alias_key = '" + key + "'");
  }
  // Covers every request since the test began, one entry per judge call, so a test with two calls
  // expects both texts in order.
  std::vector<std::string> user_texts() {
    std::vector<std::string> out;
    for (const auto& r : standin_.requests())
      out.push_back(json::parse(r.body)["messages"][0]["content"].get<std::string>());
    return out;
  }

  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  // Left at its default values by every test here.
  config::memory_config::MemoryConfig config_;
};

TEST_F(EntityScanTest, BuildsTheLayerFromFixedRules) {
  chunk("c1", "Lunch with Alice Brown about budgets");
  chunk("c2", "Alice Brown called again");
  chunk("c3", "Brown, Alice signed the form");
  chunk("c4", "Brown, Alice paid the invoice");
  chunk("c5", "Carol White visited once");
  chunk("c6", "Acme Labs shipped the beta");
  chunk("c7", "ping @rsmith later");
  chunk("c8", "Bob Lee phoned");
  chunk("c9", "Bob Lee phoned back");
  auto stats = scan_with(true, 40);
  ASSERT_TRUE(stats) << stats.error().chain();

  // Carol White is named once and dropped; the two spellings of Alice
  // Brown share their tokens and merge; the last word of each of her
  // names is hers alone and becomes a derived alias; "lee" is too short
  // for that.
  EXPECT_EQ(layer(), (std::vector<std::string>{
                         "@rsmith>@rsmith|handle|0",
                         "acme labs>Acme Labs|org|0",
                         "alice>Alice Brown|name|1",
                         "alice brown>Alice Brown|name|0",
                         "bob lee>Bob Lee|name|0",
                         "brown>Alice Brown|name|1",
                         "brown alice>Alice Brown|name|0",
                     }));
  // Mentions follow the merge: c3 and c4 hold just the reversed spelling, yet they count for Alice
  // Brown. Both spellings tie on kind, chunk count and length, so the smaller key "alice brown"
  // supplies the canonical name.
  EXPECT_EQ(
      texts(
          *db_,
          "SELECT e.canonical || ':' || (SELECT group_concat(chunk_id, ',') FROM (SELECT chunk_id "
          "FROM memory_entity_mentions WHERE entity_id = e.id ORDER BY chunk_id)) FROM "
          "memory_entities e ORDER BY e.canonical"),
      (std::vector<std::string>{"@rsmith:c7", "Acme Labs:c6", "Alice Brown:c1,c2,c3,c4",
                                "Bob Lee:c8,c9"}));
  // Six keys are found and Carol White falls to the floor, leaving 5; the two Alice spellings
  // merge, leaving 4 entities. The 5 aliases exclude the two derived ones, and the 8 mentions are
  // the nine chunks without c5. Counters not set here must be 0.
  EntityScanStats want;
  want.chunks = 9;
  want.candidates = 6;
  want.after_frequency_floor = 5;
  want.entities = 4;
  want.aliases = 5;
  want.mentions = 8;
  want.entities_created = 4;
  EXPECT_EQ(*stats, want) << stats_json(*stats);
  // Nothing is mentioned together across two clusters, so the judge is
  // never asked.
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(EntityScanTest, ASurnameSharedOrWrittenInLowerCaseIsNotDerived) {
  // "Brown" ends two names that stay separate people, so it cannot point to either one.
  chunk("c1", "Alice Brown and Tom Brown met");
  chunk("c2", "Alice Brown and Tom Brown left");
  // Dana's surname is hers alone, but c4 also has it as a lower-case word, which rules it out. The
  // Müller chunks repeat this with a letter outside ASCII.
  chunk("c3", "Dana Whitfield wrote");
  chunk("c4", "Dana Whitfield wrote to whitfield hall");
  chunk("c5", "Anna Müller called");
  chunk("c6", "Anna Müller called the müller family");
  // Written in capitals only, which is no lower-case word.
  chunk("c7", "Olga Äöüé called");
  chunk("c8", "Olga Äöüé called: ÄÖÜÉ");
  ASSERT_TRUE(scan_with(false, 0));
  // This is the complete set of derived aliases, so the one row also proves that "brown",
  // "whitfield" and "müller" are absent. Its key shows that lower-casing covers letters outside
  // ASCII.
  EXPECT_EQ(
      texts(*db_,
            "SELECT alias_key || '>' || entity_id FROM memory_entity_aliases WHERE derived = 1"),
      std::vector<std::string>{"äöüé>" + id_of("olga äöüé")});
}

TEST_F(EntityScanTest, TheJudgeSeesCappedPairsInKeyOrderNeverTwoOrgsAndNeverAPairTwice) {
  // All four keys meet in this chunk, which gives six pairs; the two organisations are not put to
  // the judge, so five remain. The second chunk lifts Robert Smith over the two-chunk floor.
  chunk("d1", "Robert Smith wrote from Acme Corp and Acme Inc, as @rsmith");
  chunk("d2", "Robert Smith again");
  // Keys in order: @rsmith, acme corp, acme inc, robert smith.
  standin_.queue(anthropic_text("[false, false]"));
  auto first = scan_with(true, 2);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(first->llm_pairs_asked, 2u);
  EXPECT_EQ(first->llm_merges, 0u);

  // Two of the five pairs already have a stored verdict, so three are left and the cap of 10 does
  // not cut them. Answers go by position: the leading true belongs to "@rsmith" and "Robert
  // Smith".
  standin_.queue(anthropic_text("[true, false, false]"));
  auto second = scan_with(true, 10);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(second->llm_pairs_asked, 3u);
  EXPECT_EQ(second->llm_merges, 1u);

  // The judge sees display texts, not keys, and the numbering starts again at 1 in each call.
  EXPECT_EQ(user_texts(),
            (std::vector<std::string>{
                "1. \"@rsmith\"  vs  \"Acme Corp\"\n2. \"@rsmith\"  vs  \"Acme Inc\"",
                "1. \"@rsmith\"  vs  \"Robert Smith\"\n2. \"Acme Corp\"  vs  \"Robert Smith\"\n"
                "3. \"Acme Inc\"  vs  \"Robert Smith\"",
            }));
  // Verdicts are stored under alias keys, the smaller key first. A "not the same" answer is stored
  // too, which is what keeps the first two pairs out of the second call.
  EXPECT_EQ(texts(*db_,
                  "SELECT a_key || '|' || b_key || '|' || same FROM memory_entity_alias_verdicts "
                  "ORDER BY a_key, b_key"),
            (std::vector<std::string>{"@rsmith|acme corp|0", "@rsmith|acme inc|0",
                                      "@rsmith|robert smith|1", "acme corp|robert smith|0",
                                      "acme inc|robert smith|0"}));

  // Every pair has a verdict now: no call, and the merge holds by the
  // aliases the entity already has.
  const std::string smith = id_of("robert smith");
  auto third = scan_with(true, 10);
  ASSERT_TRUE(third) << third.error().chain();
  EXPECT_EQ(standin_.requests().size(), 2u);
  EXPECT_EQ(third->llm_pairs_asked, 0u);
  EXPECT_EQ(id_of("@rsmith"), smith);
  // A name ranks 1 and a handle 0, so the merged entity is called Robert Smith although "@rsmith"
  // is the smaller key.
  EXPECT_EQ(one(*db_, "SELECT canonical || '|' || kind FROM memory_entities WHERE id = " + smith),
            "Robert Smith|name");
  EXPECT_NE(id_of("acme corp"), id_of("acme inc"));
}

TEST_F(EntityScanTest, NoLlmMeansNoCallAndNoVerdict) {
  chunk("d1", "Robert Smith wrote as @rsmith");
  chunk("d2", "Robert Smith again");
  // Either setting alone must keep the judge silent: a cap of 40 without the LLM, or the LLM with
  // a cap of 0. The first chunk names both keys together, so there is a pair that could have been
  // asked.
  for (auto [use_llm, cap] :
       {std::pair{false, std::uint64_t{40}}, std::pair{true, std::uint64_t{0}}}) {
    auto stats = scan_with(use_llm, cap);
    ASSERT_TRUE(stats) << stats.error().chain();
    EXPECT_EQ(stats->llm_pairs_asked, 0u);
  }
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_entity_alias_verdicts"), "0");
}

TEST_F(EntityScanTest, AFailingJudgeIsPrintedAndTheLayerIsRebuiltAnyway) {
  struct Case {
    orv::testing::StandinReply reply;
    std::string error;  // the printed error, or a part of it after "~"
  };
  const Case cases[] = {
      {anthropic_text("[true]"), "judge returned 1 verdicts for 2 pairs"},
      {anthropic_text("no idea"), "no JSON array in judge output"},
      {orv::testing::status_reply(500, R"({"error":{"message":"overloaded"}})"), "~"},
  };
  // Three keys meet here and form three pairs, of which the cap of 2 lets through "@rsmith" with
  // "Ann Lake" and "@rsmith" with "Robert Smith".
  chunk("d1", "Robert Smith and Ann Lake wrote as @rsmith");
  chunk("d2", "Robert Smith and Ann Lake again");
  // The cases share one database. A failed call stores no verdict, so each round asks about the
  // same two pairs again.
  for (const auto& c : cases) {
    standin_.queue(c.reply);
    ::testing::internal::CaptureStderr();
    auto stats = scan_with(true, 2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stats) << stats.error().chain();
    const std::string prefix =
        "[entities] alias judge failed (continuing with deterministic merges): ";
    const auto at = err.find(prefix);
    // Must stop the test here, because the offsets below are computed from this position.
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line =
        err.substr(at + prefix.size(), err.find('\n', at) - at - prefix.size());
    // For a "~" case the message just has to be non-empty; the other cases compare the whole line.
    if (c.error.starts_with("~")) {
      EXPECT_FALSE(line.empty());
    } else {
      EXPECT_EQ(line, c.error);
    }
    // Pairs count as asked once they are sent, even if the reply is unusable. The short reply
    // "[true]" must not be applied in part, or "@rsmith" would join Ann Lake.
    EXPECT_EQ(stats->llm_pairs_asked, 2u);
    EXPECT_EQ(stats->llm_merges, 0u);
    EXPECT_EQ(stats->entities, 3u);
    EXPECT_EQ(layer(),
              (std::vector<std::string>{"@rsmith>@rsmith|handle|0", "ann lake>Ann Lake|name|0",
                                        "lake>Ann Lake|name|1", "robert smith>Robert Smith|name|0",
                                        "smith>Robert Smith|name|1"}));
    EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_entity_alias_verdicts"), "0");
  }
}

TEST_F(EntityScanTest, ARescanKeepsIdsAndLlmKindsAndDropsWhatVanished) {
  chunk("c1", "Alice Brown met Dana Whitfield at Acme Labs");
  chunk("c2", "Alice Brown met Dana Whitfield again");
  ASSERT_TRUE(scan_with(false, 0));
  const std::vector<std::string> ids =
      texts(*db_, "SELECT id || ':' || canonical FROM memory_entities ORDER BY id");
  const std::string alice = id_of("alice brown");
  const std::string dana = id_of("dana whitfield");
  // The scan itself would give this entity the kind "name", so "person" after the rescan shows
  // that a kind set by the LLM is kept.
  exec(*db_, "UPDATE memory_entities SET kind = 'person', kind_source = 'llm' WHERE id = " + alice);
  // The relation refers to both entities by id, so it stays meaningful across a rescan because the
  // ids do not change.
  exec(*db_, "INSERT INTO memory_entity_relations (a_id, b_id, predicate, judged_at) VALUES (" +
                 alice + ", " + dana + ", 'colleague', '2026-01-01')");

  auto again = scan_with(false, 0);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(texts(*db_, "SELECT id || ':' || canonical FROM memory_entities ORDER BY id"), ids);
  EXPECT_EQ(again->entities_reused, 3u);
  EXPECT_EQ(again->entities_created, 0u);
  EXPECT_EQ(again->entities_dropped, 0u);
  EXPECT_EQ(one(*db_, "SELECT kind FROM memory_entities WHERE id = " + alice), "person");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_entity_relations"), "1");

  // Dana is no longer written anywhere: her entity and its relation go.
  exec(*db_,
       "UPDATE memory_chunks SET text = 'Alice Brown met nobody' WHERE id = 'c1';"
       "UPDATE memory_chunks SET text = 'Alice Brown again' WHERE id = 'c2'");
  // Alice is still in two chunks and clears the floor, so she keeps her id while the other two
  // entities lose their last mention.
  auto third = scan_with(false, 0);
  ASSERT_TRUE(third) << third.error().chain();
  EXPECT_EQ(third->entities_dropped, 2u);  // Dana and Acme Labs
  EXPECT_EQ(id_of("alice brown"), alice);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_entities WHERE id = " + dana), "0");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_entity_relations"), "0");

  // No live chunk at all: an empty layer.
  exec(*db_, "UPDATE memory_chunks SET archived = 1");
  auto empty = scan_with(false, 0);
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_EQ(empty->chunks, 0u);
  for (const char* table : {"memory_entities", "memory_entity_aliases", "memory_entity_mentions"})
    EXPECT_EQ(one(*db_, std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
}

TEST_F(EntityScanTest, AClusterOfTwoOldEntitiesKeepsTheIdWithMoreVotesElseTheSmaller) {
  struct Case {
    const char* old_aliases;  // rows of (key, entity id, display)
    std::string kept;
  };
  const Case cases[] = {
      // One vote each: the smaller id.
      {"('alice brown', 7, 'x'), ('brown alice', 4, 'x')", "4"},
      // 9 holds two members (joined by their earlier merge), 2 holds one.
      {"('alice brown', 2, 'x'), ('brown alice', 9, 'x'), ('@abrown', 9, 'x')", "9"},
  };
  // The handle needs one chunk, while each spelling of the name needs two to pass the floor.
  chunk("c1", "Alice Brown wrote as @abrown");
  chunk("c2", "Alice Brown again");
  chunk("c3", "Brown, Alice signed");
  chunk("c4", "Brown, Alice paid");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_aliases);
    // Each case starts from the same four entities, and the old aliases inserted next decide the
    // votes. An entity without an alias gets no vote and is dropped.
    exec(*db_,
         "DELETE FROM memory_entities; INSERT INTO memory_entities (id, canonical) VALUES (2, "
         "'x'), (4, 'x'), "
         "(7, 'x'), (9, 'x')");
    exec(*db_,
         std::string("INSERT INTO memory_entity_aliases (alias_key, entity_id, display) VALUES ") +
             c.old_aliases);
    auto stats = scan_with(false, 0);
    ASSERT_TRUE(stats) << stats.error().chain();
    EXPECT_EQ(id_of("alice brown"), c.kept);
    EXPECT_EQ(id_of("brown alice"), c.kept);
    // Limited to the four seeded ids, so an entity newly created for another cluster does not
    // affect the check.
    EXPECT_EQ(texts(*db_, "SELECT id FROM memory_entities WHERE id IN (2, 4, 7, 9)"),
              std::vector<std::string>{c.kept});
  }
}

}  // namespace
}  // namespace orv::memory::entities

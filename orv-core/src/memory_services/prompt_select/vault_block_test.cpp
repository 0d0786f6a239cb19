// The vault context block on a real memory.db with a stand-in search: the
// 6000-byte budget, the backfill from the vault's newest members, the
// all-memory form and its selection, and the items' fields.
#include "prompt_select/vault_block.h"

#include <gtest/gtest.h>

#include <mutex>

#include "memory/vault_store.h"
#include "memory/vaults.h"
#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::prompt_select {
namespace {

using nlohmann::json;
using testing::exec;

// Starts at 5990 used bytes, so ten more land exactly on 6000 and are accepted, while eleven would
// make 6001. The refused row must leave both the item list and the byte count as they were.
TEST(VaultItems, BudgetOfSixThousandBytes) {
  const std::unordered_set<std::string> members;
  struct Case {
    std::size_t text_bytes;
    bool added;
  } cases[] = {{10, true}, {11, false}};
  for (const auto& c : cases) {
    json items = json::array();
    std::unordered_set<std::string> seen;
    std::size_t used = 5990;
    const bool go_on = add_vault_item(members, json{{"text", std::string(c.text_bytes, 'a')}}, used, items, seen);
    EXPECT_EQ(go_on, c.added) << c.text_bytes;
    EXPECT_EQ(items.size(), c.added ? 1u : 0u);
    EXPECT_EQ(used, c.added ? 6000u : 5990u);
  }
}

// Five rows go in and three items come out: the second row repeats chunk m1 and the last one is
// blank.
TEST(VaultItems, FieldsCleaningAndRepeats) {
  const std::unordered_set<std::string> members = {"m1"};
  json items = json::array();
  std::unordered_set<std::string> seen;
  std::size_t used = 0;
  const json rows[] = {
      json{{"text", "  - [PREF] likes\nsea swims  "}, {"chunk_id", "m1"}, {"raw_vector_sim", 0.7}, {"score", 0.2},
           {"chunk_scope", "web"}, {"chunk_tag", "NOTE"}, {"created_at", "2025-01-02 03:04:05"}},
      json{{"text", "the same chunk again"}, {"chunk_id", "m1"}},
      json{{"text", std::string(500, 'z')}, {"score", 0.4}},
      json{{"text", "no id either"}},
      json{{"text", "   "}, {"chunk_id", "blank"}},
  };
  // Skipped rows return true as well, so this only shows that the budget was not reached; the item
  // count below shows which rows were kept.
  for (const json& r : rows) ASSERT_TRUE(add_vault_item(members, r, used, items, seen));
  ASSERT_EQ(items.size(), 3u);
  // The relevance is the vector similarity although a score is present. The tag comes from
  // chunk_tag, not from the "[PREF]" that cleaning removed from the text.
  EXPECT_EQ(items[0], json::parse(R"({"created_at":"2025-01-02 03:04:05","id":"m1","in_vault":true,
      "relevance":0.7,"scope":"web","tag":"NOTE","text":"likes sea swims"})"));
  EXPECT_EQ(items[1]["text"], std::string(280, 'z'));
  EXPECT_EQ(items[1]["relevance"], 0.4);
  EXPECT_EQ(items[1]["id"], nullptr);
  EXPECT_EQ(items[1]["in_vault"], false);
  // This row has neither a similarity nor a score, which gives 0 and not null.
  EXPECT_EQ(items[2]["relevance"], 0);
  EXPECT_EQ(item_chunk_ids(items), std::vector<std::string>{"m1"});
  EXPECT_EQ(selected_bullets(items, false),
            (std::vector<std::string>{"- likes sea swims", "- " + std::string(280, 'z'), "- no id either"}));
  // Items without an id cannot be matched to a member, so the all-memory form leaves them out of
  // the bullets.
  EXPECT_EQ(selected_bullets(items, true), std::vector<std::string>{"- likes sea swims"});
}

// Holds a vault "family" that takes in the scope of the same name: f1 to f3 belong to it and w1
// does not. The dates are not in insertion order, so the backfill's sorting shows.
class VaultBlock : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    memory::vaults::VaultRules rules;
    rules.scopes = {"family"};
    ASSERT_TRUE(memory::vaults::create(*db_, "family", rules));
    chunk("f1", "Maya started school in September", "family", "2025-03-01 08:00:00");
    chunk("f2", "Leo learned to ride a bike", "family", "2025-05-01 08:00:00");
    chunk("f3", "Grandma visits every Easter", "family", "2024-12-01 08:00:00");
    chunk("w1", "The office moved to the fourth floor", "work", "2025-06-01 08:00:00");
    setup_.config = &config_;
    setup_.search = stand_in();
  }
  void chunk(const std::string& id, const std::string& text, const std::string& scope, const std::string& created) {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, scope, created_at) VALUES ('" + id +
                   "', 'memory/facts.md', '" + text + "', 'h', 'm', '" + scope + "', '" + created + "')");
  }
  // Records each request and answers with whatever `rows_` holds, so a test sets the rows before
  // it calls block(). The lock is needed because the selection calls the search from its own
  // threads.
  Search stand_in() {
    return [this](const daemon_search::SearchRequest& r) -> Result<daemon_search::SearchRows> {
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
      return rows_;
    };
  }
  // The block opens memory.db by its path, with its own connections, and so reads what the fixture
  // wrote through db_.
  json block(std::size_t limit, bool all_memory) {
    VaultBlockRequest request{.query = "what is new with the kids",
                              .vault = "family",
                              .limit = limit,
                              .memory_db = dir_.path() / "memory.db",
                              .all_memory = all_memory};
    auto doc = vault_context_block(request, stand_in(), &setup_);
    EXPECT_TRUE(doc) << doc.error().chain();
    return doc ? *doc : json();
  }

  std::mutex mutex_;
  daemon_search::SearchRows rows_;
  std::vector<daemon_search::SearchRequest> requests_;
  InjectConfig config_ = InjectConfig::defaults();
  SelectionSetup setup_;
};

// With no search rows, both places go to the newest members: f2 from May 2025, then f1 from March.
// f3 from December 2024 is past the limit of 2.
TEST_F(VaultBlock, EmptySearchIsFilledFromTheNewestMembers) {
  const json doc = block(2, false);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].vault, "family");
  EXPECT_EQ(requests_[0].limit, 2u);
  EXPECT_FALSE(requests_[0].fast || requests_[0].principal);
  EXPECT_EQ(doc["context"],
            "\u27e6orv:context v1\u27e7\n"
            "Relevant context from my personal memory (vault: family):\n"
            "- Leo learned to ride a bike\n"
            "- Maya started school in September\n"
            "\u27e6/orv:context\u27e7");
  EXPECT_EQ(doc["bullets"], 2);
  EXPECT_EQ(doc["chunk_ids"], json({"f2", "f1"}));
  for (const json& item : doc["items"]) {
    // Members made into rows carry no similarity, hence 0.
    EXPECT_EQ(item["relevance"], 0);
    EXPECT_EQ(item["in_vault"], true);
  }
  EXPECT_EQ(doc["selected"], json::array());
  EXPECT_EQ(doc["profile"], "");
  EXPECT_EQ(doc["all_memory"], false);
  for (const char* key : {"search_ms", "selected_ms", "total_ms"}) EXPECT_TRUE(doc["timing"][key].is_number());
}

// f3 is the oldest member but leads because the search found it. The backfill meets it again,
// skips it by its id and adds f2 and f1 to reach the limit of 3.
TEST_F(VaultBlock, SearchRowsFirstThenBackfillWithoutRepeats) {
  rows_ = {json{{"text", "Grandma visits every Easter"}, {"chunk_id", "f3"}, {"raw_vector_sim", 0.8}}};
  const json doc = block(3, false);
  EXPECT_EQ(doc["chunk_ids"], json({"f3", "f2", "f1"}));
}

// The only row lies outside the vault: it is listed as an item but gives no bullet, so the context
// is empty. The selection is not bound to the vault and still returns its text.
TEST_F(VaultBlock, AllMemoryOutsideTheVault) {
  rows_ = {json{{"text", "The office moved to the fourth floor"}, {"chunk_id", "w1"}, {"raw_vector_sim", 0.9},
                {"chunk_scope", "work"}}};
  const json doc = block(8, true);
  // The first recorded request is the block's own, since the selection starts only after that
  // search has returned.
  EXPECT_FALSE(requests_.at(0).vault);
  EXPECT_EQ(doc["context"], "");
  EXPECT_EQ(doc["bullets"], 0);
  ASSERT_EQ(doc["items"].size(), 1u);  // no backfill with all memory
  EXPECT_EQ(doc["items"][0]["in_vault"], false);
  EXPECT_EQ(doc["open"], "\u27e6orv:context v1\u27e7");
  EXPECT_EQ(doc["close"], "\u27e6/orv:context\u27e7");
  EXPECT_EQ(doc["head"], "Relevant context from my personal memory (vault: family):");
  EXPECT_EQ(doc["selected"], json({"The office moved to the fourth floor"}));
  EXPECT_EQ(doc["all_memory"], true);
}

// Checks both sides of the threshold. At 24 the block and the selection each search, which makes
// two requests; at 25 the selection takes over the block's rows and one is left. The requests are
// cleared in between so that each run is counted alone.
TEST_F(VaultBlock, SelectionReusesTheRowsFromTwentyFive) {
  rows_ = {json{{"text", "The office moved to the fourth floor"}, {"chunk_id", "w1"}, {"raw_vector_sim", 0.9}}};
  block(24, true);
  EXPECT_EQ(requests_.size(), 2u);  // the selection searched the query again
  requests_.clear();
  block(25, true);
  EXPECT_EQ(requests_.size(), 1u);
}

// No profile was stored, so this shows that a vault whose rules ask for one still gets its
// document, with an empty text in place of an error.
TEST_F(VaultBlock, ProfileOnlyWhenTheRulesIncludeIt) {
  memory::vaults::VaultRules rules;
  rules.scopes = {"family"};
  rules.include_profile = true;
  ASSERT_TRUE(memory::vaults::create(*db_, "with-profile", rules));
  VaultBlockRequest request{.query = "q", .vault = "with-profile", .limit = 1, .memory_db = dir_.path() / "memory.db"};
  auto doc = vault_context_block(request, stand_in(), &setup_);
  ASSERT_TRUE(doc) << doc.error().chain();
  EXPECT_EQ((*doc)["profile"], "");  // nothing stored yet
}

// The search comes first, so its error ends the call before the database is opened. It is passed
// on unchanged: the chain is just "away", with no context added.
TEST_F(VaultBlock, SearchErrorIsTheCallsError) {
  VaultBlockRequest request{.query = "q", .vault = "family", .limit = 1, .memory_db = dir_.path() / "memory.db"};
  auto doc = vault_context_block(
      request, [](const daemon_search::SearchRequest&) -> Result<daemon_search::SearchRows> { return fail("away"); });
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().chain(), "away");
}

}  // namespace
}  // namespace orv::prompt_select

// The prompt selection over a stand-in search and a real memory.db: the
// topic cap, the first-person gate, the vector leg's single and several
// sub-questions, the profile lines, denial, labels and the explain dump.
#include "prompt_select/select_prompt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "daemon_search/search_rows.h"
#include "memory/age_label.h"
#include "memory/keygen.h"
#include "memory_render/profile_store.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::prompt_select {
namespace {

using nlohmann::json;
using testing::exec;

json row(const std::string& text, double sim, const std::string& scope = "web") {
  return json{{"text", text}, {"raw_vector_sim", sim}, {"score", sim}, {"chunk_scope", scope}};
}

// Answers each query with its rows and counts the calls per query.
class StandInSearch {
 public:
  std::map<std::string, daemon_search::SearchRows> rows;
  Search search() {
    return [this](const daemon_search::SearchRequest& r) -> Result<daemon_search::SearchRows> {
      std::lock_guard lock(mutex_);
      ++calls_[r.query];
      last_ = r;
      auto it = rows.find(r.query);
      if (it == rows.end()) return fail("daemon away");
      return it->second;
    };
  }
  int calls(const std::string& q) {
    std::lock_guard lock(mutex_);
    return calls_[q];
  }
  daemon_search::SearchRequest last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> calls_;
  daemon_search::SearchRequest last_;
};

TEST(PromptSelection, TopicCapBySubQuestions) {
  const InjectConfig config = InjectConfig::defaults();
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 8}, {2, 6}, {3, 5}, {6, 2}, {7, 2}, {9, 2}};
  for (auto [subs, cap] : cases) EXPECT_EQ(topic_cap(subs, config), cap) << subs;
}

TEST(PromptSelection, DenialTriggersAndOffers) {
  InjectConfig config = InjectConfig::defaults();
  config.deny_patterns = {"", "Secret Project"};
  EXPECT_TRUE(text_is_denied("the SECRET project ships in May", config));
  EXPECT_FALSE(text_is_denied("an ordinary fact", config));  // the empty entry denies nothing

  EXPECT_TRUE(prompt_wants_profile("Please WRITE MY BIO for the site", config));
  EXPECT_FALSE(prompt_wants_profile("what is the weather", config));
  config.profile_triggers.push_back("");
  EXPECT_TRUE(prompt_wants_profile("what is the weather", config));

  Selected selected;
  add_memory_text("Rex is our dog", selected, config);
  add_memory_text("Ana likes green tea", selected, config);
  add_memory_text("Rex is our dog, a brown labrador", selected, config);  // better wording, same place
  add_memory_text("Rex is our dog", selected, config);                    // worse: dropped
  add_memory_text("ANA LIKES GREEN TEA", selected, config);
  add_memory_text("secret project notes for ana", selected, config);
  EXPECT_EQ(selected.texts, (std::vector<std::string>{"Rex is our dog, a brown labrador", "Ana likes green tea"}));
}

class PromptSelectionDb : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    ASSERT_TRUE(memory::keygen::ensure_key_tables_locked(*db_));
    env_.set("ORV_INJECT_EXPLAIN", nullptr);
    setup_.config = &config_;
    setup_.search = search_.search();
  }
  std::filesystem::path path() const { return dir_.path() / "memory.db"; }
  void topic_fact(const std::string& id, const std::string& text, const std::string& key,
                  const std::string& scope = "web") {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, scope, chunk_tag, created_at) VALUES ('" + id +
                   "', 'memory/facts.md', '" + text + "', 'h', 'm', '" + scope + "', 'USER', '2025-06-01 10:00:00')");
    exec(*db_, "INSERT INTO memory_chunk_keys (id, chunk_id, text, embedding, model) VALUES ('k-" + id + "', '" + id +
                   "', '" + key + "', x'00', 'm')");
  }
  std::vector<std::string> select(std::string_view prompt, const daemon_search::SearchRows* pre = nullptr) {
    return select_prompt_memories(path(), prompt, pre, setup_);
  }

  testing::EnvGuard env_;
  InjectConfig config_ = InjectConfig::defaults();
  StandInSearch search_;
  SelectionSetup setup_;
};

TEST_F(PromptSelectionDb, FirstPersonGate) {
  topic_fact("d", "Rex the beagle sleeps in the kitchen", "What is my dog called?");
  struct Case {
    std::string prompt;
    bool topic;
  } cases[] = {
      {"what does my dog eat", true},
      {"plans for our dogs this summer", true},
      {"what does the dog eat", false},  // a topic word, but no " my " or " our "
      {"what does my car need", false},  // first person, no topic
  };
  for (const auto& c : cases)
    EXPECT_EQ(select(c.prompt), c.topic ? std::vector<std::string>{"Rex the beagle sleeps in the kitchen"}
                                        : std::vector<std::string>{})
        << c.prompt;
}

TEST_F(PromptSelectionDb, OneQuestionSearchesOnceOrUsesTheCallersRows) {
  const std::string prompt = "  what tea does Ana drink  ";
  search_.rows["what tea does Ana drink"] = {row("Ana drinks genmaicha every morning", 0.9),
                                             row("Ana keeps oolong at the office", 0.8),
                                             row("Ana once tried mate", 0.7)};  // below the floor
  EXPECT_EQ(select(prompt), (std::vector<std::string>{"Ana drinks genmaicha every morning",
                                                      "Ana keeps oolong at the office"}));
  EXPECT_EQ(search_.calls("what tea does Ana drink"), 1);
  const auto asked = search_.last();
  EXPECT_EQ(asked.limit, 25u);
  EXPECT_TRUE(asked.fast);
  EXPECT_FALSE(asked.include_archived || asked.vault || asked.principal || asked.project);
  EXPECT_EQ(asked.memory_db, path());

  const daemon_search::SearchRows given = {row("Ana grows mint on the balcony", 0.95)};
  EXPECT_EQ(select(prompt, &given), std::vector<std::string>{"Ana grows mint on the balcony"});
  EXPECT_EQ(search_.calls("what tea does Ana drink"), 1);  // not searched again
}

TEST_F(PromptSelectionDb, SubQuestionsSearchedOnceEachAndMerged) {
  const std::string prompt = "What is my dog called? Where was I born?";
  search_.rows["What is my dog called?"] = {row("The dog is called Rex", 0.9), row("Rex is a beagle from Leeds", 0.88),
                                            row("Rex eats twice a day", 0.87)};
  search_.rows["Where was I born?"] = {row("I was born in Porto in 1990", 0.92), row("The dog is called Rex!", 0.9)};
  EXPECT_EQ(select(prompt), (std::vector<std::string>{"The dog is called Rex", "I was born in Porto in 1990",
                                                      "Rex is a beagle from Leeds"}));
  EXPECT_EQ(search_.calls("What is my dog called?"), 1);
  EXPECT_EQ(search_.calls("Where was I born?"), 1);

  // A failed search empties that question only; max_total bounds the list.
  config_.max_total = 1;
  search_.rows.erase("What is my dog called?");
  EXPECT_EQ(select(prompt), std::vector<std::string>{"I was born in Porto in 1990"});
}

TEST_F(PromptSelectionDb, TopicAndVectorCopiesOfOneFactAppearOnce) {
  topic_fact("d", "Rex the beagle sleeps in the kitchen", "What is my dog called?");
  search_.rows["what is my dog like"] = {row("Rex the beagle sleeps in the kitchen at night", 0.9)};
  EXPECT_EQ(select("what is my dog like"), std::vector<std::string>{"Rex the beagle sleeps in the kitchen at night"});
}

TEST_F(PromptSelectionDb, ProfileLinesAndScopePrefix) {
  ASSERT_TRUE(memory::reflection::ensure_profile_table(*db_));
  ASSERT_TRUE(memory::reflection::store_profile(*db_, "  - \u2022 Lives in Porto\r\n-----\n\nWorks as a nurse\n",
                                                "2025-06-01T00:00:00Z", 2, 2));
  EXPECT_EQ(select("write my bio"), (std::vector<std::string>{"Lives in Porto", "Works as a nurse"}));

  search_.rows["write my bio"] = {row("Bio fact from the docs scope", 0.9, "doc:cv"),
                                  row("Bio fact from the web scope here", 0.9, "web")};
  setup_.scope_prefix = "doc:";
  EXPECT_EQ(select("write my bio"), std::vector<std::string>{"Bio fact from the docs scope"});
}

TEST_F(PromptSelectionDb, AgeLabelsInFront) {
  json old = row("Ana prefers window seats on trains", 0.9);
  old["chunk_tag"] = "PREF";
  old["created_at"] = "2000-01-03 10:00:00";
  search_.rows["how does Ana travel"] = {old};
  const auto label = memory::age_label::age_label("PREF", "2000-01-03 10:00:00", std::nullopt);
  ASSERT_TRUE(label);
  EXPECT_EQ(select("how does Ana travel"),
            std::vector<std::string>{"(" + *label + ") Ana prefers window seats on trains"});
}

TEST_F(PromptSelectionDb, ExplainDumpOnlyForOne) {
  topic_fact("d", "Rex the beagle sleeps in the kitchen", "What is my dog called?");
  search_.rows["what does my dog eat"] = {row("Rex eats salmon kibble twice a day", 0.9),
                                          row("Rex beagle sleeps in kitchen", 0.8),
                                          row("Weather is mild in Porto", 0.5)};
  env_.set("ORV_INJECT_EXPLAIN", "true");
  ::testing::internal::CaptureStderr();
  select("what does my dog eat");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  env_.set("ORV_INJECT_EXPLAIN", "1");
  ::testing::internal::CaptureStderr();
  select("what does my dog eat");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[inject-explain] query: what does my dog eat\n"
            "[inject-explain] subs: 1  topic_cap: 8  max_total: 8  floor: 0.76  gap: 0.15\n"
            "[inject-explain]   topic  0.850 KEPT    Rex the beagle sleeps in the kitchen\n"
            "[inject-explain]   vector   n/a KEPT    Rex eats salmon kibble twice a day\n"
            "[inject-explain]   vector   n/a merged  Rex beagle sleeps in kitchen\n"
            "[inject-explain] --- pool as the floor/gap saw it (3 candidates, top=0.900) ---\n"
            "[inject-explain]   0.900 survives  Rex eats salmon kibble twice a day\n"
            "[inject-explain]   0.800 survives  Rex beagle sleeps in kitchen\n"
            "[inject-explain]   0.500 CUT floor Weather is mild in Porto\n"
            "[inject-explain] 2 injected \u2014 1 from the topic leg, 1 from the vector leg\n");

  // No candidate at all: no pool header; an integral floor has no fraction.
  config_.floor = 1;
  ::testing::internal::CaptureStderr();
  select("how is the weather");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[inject-explain] query: how is the weather\n"
            "[inject-explain] subs: 1  topic_cap: 8  max_total: 8  floor: 1  gap: 0.15\n"
            "[inject-explain] 0 injected \u2014 0 from the topic leg, 0 from the vector leg\n");
}

}  // namespace
}  // namespace orv::prompt_select

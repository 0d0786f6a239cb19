// The topic lane: prompt words after synonym folding, the clusters and LIKE
// patterns they give, and the topic-key query on a real memory.db.
#include "prompt_select/topic_lookup.h"

#include <gtest/gtest.h>

#include "daemon_search/search_rows.h"
#include "memory/age_label.h"
#include "memory/keygen.h"
#include "support/memory_db.h"

namespace orv::prompt_select {
namespace {

using testing::exec;

// Returns a reference into one function-local static configuration, so it stays valid for the
// whole run and every test sees the same synonyms.
const std::vector<SynonymCluster>& defaults() {
  static const InjectConfig config = InjectConfig::defaults();
  return config.synonyms;
}

// Each expected string keeps one blank before the first word and after the last, so a word can be
// looked for with a blank on both sides; a prompt without words leaves a single blank. Both "Kids"
// and "family" fold to "child", and "dogs" to "pet".
TEST(PromptWords, FoldsSynonymsBetweenBlanks) {
  struct Case {
    std::string prompt;
    std::string normalized;
  } cases[] = {
      {"Gift ideas for my Kids?", " gift ideas for my child "},
      {"what should OUR family do", " what should our child do "},
      {"my dog's vet", " my pet s vet "},  // the apostrophe splits
      {"Über-große Hunde, 3 dogs", " über große hunde 3 pet "},
      {"", " "},
      {"?!", " "},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_prompt_words(c.prompt, defaults()), c.normalized) << c.prompt;

  // Configured words compare exactly: a capital in the configuration never
  // matches the lower-cased prompt.
  const std::vector<SynonymCluster> odd = {{.canonical = "pet", .words = {"Dog"}}};
  EXPECT_EQ(normalize_prompt_words("dog", odd), " dog ");
}

TEST(PromptWords, ClustersAndPatterns) {
  // Runs the steps that lookup() below also runs, in the same order: normalize, match clusters,
  // make patterns.
  auto patterns_for = [](std::string_view prompt) {
    return topic_like_patterns(matched_clusters(normalize_prompt_words(prompt, defaults()), defaults()));
  };
  const auto kids = patterns_for("what to get my kids for their birthday");
  ASSERT_EQ(kids.size(), 30u);  // fifteen words, two patterns each
  EXPECT_EQ(kids[0], "kid%");
  EXPECT_EQ(kids[1], "% kid%");
  // Word n of the cluster fills positions 2n and 2n+1, so 29 is the second pattern of the
  // fifteenth word (2 * 14 + 1).
  EXPECT_EQ(kids[29], "% kiddos%");
  // One matched word brings in the patterns of the whole cluster: "family" gives as many as
  // "kids".
  EXPECT_EQ(patterns_for("plans for our family").size(), 30u);

  // "partner" selects the spouse cluster but gives no pattern of its own, so the list holds only
  // the other three words.
  const auto spouse = patterns_for("a gift for my partner");
  EXPECT_EQ(spouse, (std::vector<std::string>{"wife%", "% wife%", "husband%", "% husband%", "spouse%", "% spouse%"}));
  EXPECT_TRUE(patterns_for("the weather today").empty());

  // "PARTNER" is left out in capitals too, and "Wife" comes out lower-cased: unlike the prompt
  // folding above, pattern making ignores the case of configured words.
  const std::vector<SynonymCluster> shouted = {{.canonical = "spouse", .words = {"PARTNER", "Wife"}}};
  EXPECT_EQ(topic_like_patterns(shouted), (std::vector<std::string>{"wife%", "% wife%"}));

  EXPECT_EQ(tag_placeholders(0), "");
  EXPECT_EQ(tag_placeholders(1), "?");
  EXPECT_EQ(tag_placeholders(3), "?,?,?");
}

class TopicKeyLookup : public testing::MemoryDbTest {
 protected:
  // A fatal failure in the base SetUp only leaves that function; the wrapper also stops this one
  // before db_ is dereferenced. The key tables must exist before fact() can insert a key.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    ASSERT_TRUE(memory::keygen::ensure_key_tables_locked(*db_));
  }
  // A fact with one question key; `extra` sets further columns by SQL.
  void fact(const std::string& id, const std::string& text, const std::string& key, const std::string& tag = "USER",
            const std::string& scope = "web", const std::string& extra = "") {
    // The values are pasted into the SQL text, so a single quote in an argument has to be doubled
    // by the caller, as in "kid''s".
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, scope, chunk_tag, created_at) VALUES ('" +
                   id + "', 'memory/facts.md', '" + text + "', 'h', 'm', '" + scope + "', '" + tag +
                   "', '2025-06-01 10:00:00')");
    if (!extra.empty()) exec(*db_, "UPDATE memory_chunks SET " + extra + " WHERE id = '" + id + "'");
    // The key's id comes from the fact's id, so ids must be unique within a test. The one-byte
    // embedding only fills the column: lookup() passes no vector.
    exec(*db_, "INSERT INTO memory_chunk_keys (id, chunk_id, text, embedding, model) VALUES ('k-" + id + "', '" + id +
                   "', '" + key + "', x'00', 'm')");
  }
  // Builds the query from the normalized prompt: canonical names go in as topic words, the
  // clusters' words as LIKE patterns, and the tag list as a matching number of placeholders. A
  // failed query is reported as a test failure and then returned as no hits.
  std::vector<InjectCandidate> lookup(std::string_view prompt, const InjectConfig& config,
                                      daemon_search::LabelRegistry* labels = nullptr) {
    const auto clusters = matched_clusters(normalize_prompt_words(prompt, config.synonyms), config.synonyms);
    TopicQuery query;
    for (const auto& c : clusters) query.topic_words.push_back(c.canonical);
    query.like_patterns = topic_like_patterns(clusters);
    query.tag_placeholders = tag_placeholders(config.topic_tags.size());
    // The query only points at the configuration and the registry, both of which the caller keeps
    // alive during the call.
    query.config = &config;
    query.labels = labels;
    auto found = topic_key_lookup(*db_, query);
    EXPECT_TRUE(found) << found.error().chain();
    return found ? *found : std::vector<InjectCandidate>{};
  }
  static std::vector<std::string> texts(const std::vector<InjectCandidate>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.text);
    return out;
  }
  InjectConfig config_ = InjectConfig::defaults();
};

// Each fact after the first tests one rule, and only a, c and g come back. The prompt says "kids"
// while the keys say "kid" or "son", so the hits also depend on the cluster.
TEST_F(TopicKeyLookup, WholeWordsCleaningAndExclusions) {
  fact("a", "Maya is seven and loves drawing horses", "How old is my kid?");
  // "% kid%" matches this key in SQL, yet "kidney" is no word of the cluster, so the whole-word
  // check has to drop it.
  fact("b", "Kidney beans are cheap this month", "What about kidney beans?");         // LIKE only
  fact("c", "Leo plays chess every weekend afternoon", "What does my kid''s club do?");  // apostrophe splits
  fact("d", "- [USER] Maya is seven and loves drawing horses", "Is my kid artistic?");  // the same once cleaned
  fact("e", "Sam swims at the club on Tuesdays", "What sport does my son do?", "DECISION");  // tag not listed
  fact("f", "Sam collects red toy cars from markets", "What does my son collect?", "USER", "web",
       "archived = 1");
  // Archived like the fact before it, but pinned, and the pin brings it back.
  fact("g", "Sam reads comic books before bedtime", "What does my son read?", "USER", "web",
       "archived = 1, pinned = 1");
  fact("h", "Sam hates broccoli at every dinner", "What does my son eat?", "USER", "web",
       "invalid_at = '2025-07-01 00:00:00'");
  // The tag is listed and the key matches, so the capture scope alone keeps this fact out.
  fact("i", "Sam asked about the editor settings", "What did my son ask?", "USER", "capture:ide:repo");

  EXPECT_EQ(texts(lookup("tell me about my kids", config_)),
            (std::vector<std::string>{"Maya is seven and loves drawing horses", "Leo plays chess every weekend afternoon",
                                      "Sam reads comic books before bedtime"}));
}

TEST_F(TopicKeyLookup, NearDuplicatesScoresCutAndCap) {
  fact("a", "Rex is our dog", "What is my dog called?");
  fact("b", "Rex is our dog, a brown labrador from the shelter", "Which dog do I have?");
  // One unbroken word of 300 letters tests two things: the cut to 280 characters and a word count
  // of one.
  fact("c", std::string(300, 'x'), "Long dog fact?");
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    // The number sits inside each word, so no two notes share a word and they are not merged as
    // near duplicates.
    fact("n" + n, "note" + n + "x item" + n + "y line" + n + "z", "Question about my pet " + n + "?");
  }

  // Facts a and b merge into one, which with the long fact and twelve notes makes 14 distinct
  // hits. The cap of 12 leaves room for notes 0 to 9, hence note9x in the last place.
  const auto hits = lookup("what does my dog like", config_);
  ASSERT_EQ(hits.size(), 12u);  // the thirteenth distinct fact is dropped
  // The richer wording replaced the first one, which kept its score.
  EXPECT_EQ(hits[0].text, "Rex is our dog, a brown labrador from the shelter");
  // Each counted word adds a millionth to the base of 0.85, here 0.850003; the two-letter "is"
  // does not count.
  EXPECT_DOUBLE_EQ(hits[0].score, 0.85 + 3 * 0.000001);  // "rex", "our", "dog": the first text's words
  EXPECT_EQ(hits[0].chunk_scope, "web");
  EXPECT_EQ(hits[0].created_at, "2025-06-01 10:00:00");
  EXPECT_EQ(hits[1].text, std::string(280, 'x'));
  EXPECT_DOUBLE_EQ(hits[1].score, 0.85 + 1 * 0.000001);
  EXPECT_EQ(hits[11].text, "note9x item9y line9z");

  // A text with more than 40 words scores as if it had 40.
  std::string many;
  // Two letters derived from i make 50 different words: i = 0 gives "wordaa" and i = 27 gives
  // "wordbb".
  for (int i = 0; i < 50; ++i) many += "word" + std::string(1, char('a' + i % 26)) + std::string(1, char('a' + i / 26)) + " ";
  exec(*db_, "DELETE FROM memory_chunks");
  fact("m", many, "What is my cat like?");
  const auto capped = lookup("my cat", config_);
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_DOUBLE_EQ(capped[0].score, 0.85 + 40 * 0.000001);
}

TEST_F(TopicKeyLookup, EmptyTagListAndLabels) {
  fact("a", "Maya is seven and loves drawing horses", "How old is my kid?", "PREF");
  exec(*db_, "UPDATE memory_chunks SET created_at = '2000-01-03 10:00:00'");

  InjectConfig no_tags = config_;
  // With no tags listed nothing qualifies, although the fact's key matches the prompt.
  no_tags.topic_tags.clear();
  EXPECT_TRUE(lookup("my kid", no_tags).empty());

  daemon_search::LabelRegistry labels;
  ASSERT_EQ(lookup("my kid", config_, &labels).size(), 1u);
  // The expected label comes from the same function with the same tag and date, so the test checks
  // that the label was registered under the fact's text and not how it is worded.
  const auto label = memory::age_label::age_label("PREF", "2000-01-03 10:00:00", std::nullopt);
  ASSERT_TRUE(label);
  EXPECT_EQ(labels.prefix_of("Maya is seven and loves drawing horses"), "(" + *label + ") ");
}

}  // namespace
}  // namespace orv::prompt_select

// Card matching over a real memory.db with cards written by hand, the tiny
// embedding model for the question's vector and the tiny cross-encoder as
// the reranker: the listing form, the reranker gate and its suppression,
// the floor judged on cosines, weak hits, and the topic lane's gist, veto
// and merge.
#include "memory_search/library_match.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/keygen.h"
#include "memory/library_cards.h"
#include "memory/reranker_seams.h"
#include "memory/vector_legs.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "support/vector_blob.h"

namespace orv::memory_search {
namespace {

using memory::cards::CardHit;
using memory::cards::TopicHits;
using orv::testing::at_cosine;
using orv::testing::exec;
using orv::testing::hex_blob;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;

// Its embedding is the vector that the fixture's stored vectors are placed against, unless a test
// sets another.
constexpr const char* kQuestion = "the cat sat";

// Gives each test a database, the tiny embedding model and settings at known values. Cards and
// chunks are stored at a chosen cosine to `query_`, so the tests can place scores on either side
// of the gate and the floors.
class CardMatch : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    memory::embeddings::reset_embeddings_for_testing();
    memory::search::reset_reranker_for_testing();
    orv::testing::place_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized,
                                      "bert");
    // add_key writes to these tables, and match_cards reads them for the routing questions'
    // cosines.
    ASSERT_TRUE(memory::keygen::ensure_key_tables_locked(*db_));
    auto q = memory::embeddings::embed_query(kQuestion);
    ASSERT_TRUE(q) << q.error().chain();
    // A test that asks something other than kQuestion must replace this before it adds documents,
    // because at_cosine builds their vectors from it.
    query_ = *q;
  }
  void TearDown() override {
    memory::embeddings::reset_embeddings_for_testing();
    memory::search::reset_reranker_for_testing();
  }
  // Called only by tests that need a working reranker. Without it the reranker is enabled but has
  // no model, so asking it fails, which other tests rely on.
  void use_tiny_reranker() {
    orv::testing::place_catalog_model(models_.path(), embed_runner::CatalogModel::RerankBgeBase,
                                      "cross");
  }

  // A document with a card whose vector is at `card_cos` to the question
  // (no vector when negative); returns the source's id.
  std::int64_t add_doc(const std::string& name, double card_cos, const std::string& card = "") {
    // Also the path of the document's chunks: add_chunk has to be given this same "scan:/docs/"
    // form to reach the document.
    const std::string key = "scan:/docs/" + name;
    exec(*db_, "INSERT INTO memory_sources (source_key, kind, display_name, chunk_count) VALUES ('" +
                   key + "', 'md', '" + name + "', 3)");
    const std::string card_id = "card:" + key;
    // Spliced into the SQL between single quotes, so a card text must not contain one.
    const std::string text = card.empty() ? "Card of " + name + "\nwhat: notes about " + name : card;
    exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) "
               "VALUES ('" + card_id + "', '" + key + "', 0, 0, '" + text + "', 'h', " + kModel +
                   ", 'doc:card')");
    if (card_cos >= 0)
      exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + card_id +
                     "', " + hex_blob(at_cosine(query_, card_cos)) + ", " + kModel + ")");
    return last_id();
  }
  // The chunk id repeats the "card:scan:/docs/" form of add_doc, which ties the routing question
  // to that document's card.
  void add_key(const std::string& name, const std::string& id, std::vector<float> v) {
    exec(*db_, "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) VALUES ('" +
                   id + "', 'card:scan:/docs/" + name + "', 'card', 'q?', " + hex_blob(v) + ", " +
                   kModel + ")");
  }
  // A body chunk of `path` whose stored vector is at `cos` to the question.
  void add_chunk(const std::string& path, const std::string& id, const std::string& text, double cos) {
    // The scope 'doc:body' sets this chunk apart from the card, which is stored as 'doc:card'
    // under the same path.
    exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) "
               "VALUES ('" + id + "', '" + path + "', 1, 9, '" + text + "', 'h', " + kModel +
                   ", 'doc:body')");
    exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + id + "', " +
                   hex_blob(at_cosine(query_, cos)) + ", " + kModel + ")");
  }
  std::int64_t last_id() {
    return db_->with([](auto& c) { return c.last_insert_rowid(); });
  }
  std::vector<CardHit> match(const std::optional<std::string>& q, std::size_t k = 3) {
    auto r = match_cards(*db_, q, k);
    // Does not stop the test: a failure is recorded and an empty list returned, so the caller's
    // own checks still run.
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : std::vector<CardHit>{};
  }

  // The single quotes are part of the value, because it is pasted into the SQL as a literal.
  static constexpr const char* kModel = "'all-MiniLM-L6-v2'";
  // Declared before cache_dir_, which takes its path; members are built in this order.
  TempDir models_;
  std::vector<float> query_;
  ScopedEnv embed_model_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
  ScopedEnv cache_dir_{"ORV_MODEL_CACHE_DIR", models_.path().c_str()};
  ScopedEnv hub_{"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"};  // nothing may be fetched
  ScopedEnv ort_{"ORT_DYLIB_PATH", orv::testing::ort_library().c_str()};
  ScopedEnv root_{"ORV_MEMORY_ROOT", dir_.path().c_str()};
  ScopedEnv streamed_{"ORV_MEMORY_VECTOR_CACHE", "0"};
  // The settings given as nullptr here are unset for the test, so a developer's own environment
  // cannot change the defaults under test.
  ScopedEnv rerank_model_{"ORV_MEMORY_RERANK_MODEL", nullptr};
  ScopedEnv reranker_{"ORV_MEMORY_RERANKER", "1"};
  // Keeps the cross-encoder out of the topic lane, so its failures and debug lines come from the
  // subject lane alone.
  ScopedEnv topic_skip_{"ORV_TOPIC_SKIP_RERANK", "1"};
  ScopedEnv floor_{"ORV_LIBRARY_MATCH_FLOOR", nullptr};
  ScopedEnv gate_{"ORV_CARD_RERANK_GATE", nullptr};
  ScopedEnv debug_{"ORV_CARD_DEBUG", nullptr};
  ScopedEnv telemetry_{"ORV_TOPIC_TELEMETRY", nullptr};
  ScopedEnv veto_{"ORV_TOPIC_VETO", nullptr};
  ScopedEnv topic_floor_{"ORV_TOPIC_FLOOR", nullptr};
  ScopedEnv stack_{"ORV_STACK", nullptr};
};

// Writes a hit as "name/via", with "-" for a missing via, so one comparison checks documents,
// order and lane.
std::vector<std::string> names(const std::vector<CardHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.display_name + "/" + h.via.value_or("-"));
  return out;
}

TEST_F(CardMatch, BlankQuestionListsTheFirstKCardsUnscored) {
  add_doc("a.md", 0.9);
  // No vector, yet it is listed like the others: the listing form does not look at embeddings.
  add_doc("b.md", -1);
  add_doc("c.md", 0.2);
  // Nothing is embedded: without a runtime the question could not be.
  ScopedEnv no_runtime("ORT_DYLIB_PATH", nullptr);
  // An absent question and one of blanks only must take the same path.
  for (const std::optional<std::string>& q : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
    const auto hits = match(q, 2);
    ASSERT_EQ(hits.size(), 2u);
    for (const auto& h : hits) {
      EXPECT_FALSE(h.score || h.cosine || h.via || h.evidence);
      // An unset cosine is left out of the JSON altogether, while an unset score is written as
      // null.
      EXPECT_EQ(nlohmann::json(memory::cards::card_hit_json(h)).dump().find("cosine"), std::string::npos);
      EXPECT_NE(memory::cards::card_hit_json(h).dump().find("\"score\":null"), std::string::npos);
    }
  }
  EXPECT_TRUE(match(std::nullopt, 0).empty());
}

TEST_F(CardMatch, WithoutTheRerankerCardHitsAreSuppressedAndTopicHitsStay) {
  ScopedEnv off("ORV_MEMORY_RERANKER", "0");
  const std::string question = "when does the lease end";
  auto q = memory::embeddings::embed_query(question);
  ASSERT_TRUE(q);
  // The vectors below must be placed against this question, not against kQuestion.
  query_ = *q;
  // Well above the 0.7 floor, so only the missing reranker can keep it out of the answer.
  add_doc("contract.md", 0.95);
  // The card itself is far from the question; the document can be found only through its body
  // chunk at 0.9.
  const auto lease = add_doc("lease.md", 0.1);
  add_chunk("scan:/docs/lease.md", "lease:1", "## Lease Agreement\n### 4. Termination.\nEither party may end…", 0.9);
  // An ordinary memory file matching as closely is never a topic hit.
  add_chunk("memory/notes.md", "notes:1", "# The lease\nended", 0.95);
  ::testing::internal::CaptureStderr();
  // The blanks around the question are trimmed before use, so the message quotes it without them.
  const auto hits = match("  " + question + " ");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // One hit, not two: lease.md left the subject hits when its topic hit took over, so contract.md
  // alone is suppressed.
  EXPECT_NE(err.find("[library] SUPPRESSED 1 card hit(s) for \"when does the lease end\" — the reranker was "
                     "unavailable, so scores are raw cosine and this lane's floor (0.70) is not "
                     "defined on them. Fix the reranker (ORT_DYLIB_PATH / ORV_MEMORY_RERANKER) to "
                     "restore card matching.\n"),
            std::string::npos)
      << err;
  ASSERT_EQ(names(hits), (std::vector<std::string>{"lease.md/topic"}));
  EXPECT_EQ(hits[0].source_id, lease);
  EXPECT_EQ(hits[0].evidence, "Lease Agreement — 4. Termination");
  EXPECT_NEAR(*hits[0].score, 0.9, 1e-4);
  EXPECT_NEAR(*hits[0].cosine, 0.9, 1e-4);
  // A topic hit carries the document's card, not the text of the chunk that matched.
  EXPECT_EQ(hits[0].card, "Card of lease.md\nwhat: notes about lease.md");
}

TEST_F(CardMatch, BelowTheGateTheRerankerIsSkippedAndNearMissesComeBackWeak) {
  // No reranker model is laid out: a rerank would fail and suppress every
  // card hit, so an answer of weak hits shows it was never asked.
  struct Case {
    double top;
    std::size_t k;
    std::vector<std::string> expect;
  };
  // With the default gate of 0.65, 0.64 stays below and 0.66 goes past. The expected lists follow
  // from that: weak hits when the reranker is not asked, nothing when it is asked and fails.
  const Case cases[] = {
      {0.64, 3, {"top.md/weak", "low.md/weak"}},
      {0.64, 1, {"top.md/weak"}},
      {0.66, 3, {}},  // past the gate: reranked, failed, suppressed
      {0.5, 3, {}},   // at a gate set to exactly its score
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    // The only top score below its gate is 0.64; the other two cases reach the reranker.
    const bool reranked = c.top != 0.64;
    // The stored vector's own cosine, to the last bit.
    const double exact = memory::search::unclamped_cosine(query_, at_cosine(query_, c.top));
    // Seventeen significant digits bring a double back exactly, so the gate equals the score and
    // the test shows that equality is enough.
    ScopedEnv gate("ORV_CARD_RERANK_GATE", c.top == 0.5 ? fmt::format("{:.17g}", exact).c_str() : nullptr);
    // Each case starts from empty tables, so the count of suppressed hits is its own three
    // documents.
    exec(*db_, "DELETE FROM memory_embeddings; DELETE FROM memory_chunks; DELETE FROM memory_sources");
    add_doc("top.md", c.top);
    add_doc("low.md", 0.3);
    add_doc("bare.md", -1);  // no vector: score 0, never weak
    ::testing::internal::CaptureStderr();
    const auto hits = match(std::string(kQuestion), c.k);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // bare.md is missing even at k = 3, because a weak hit needs a score above 0.
    EXPECT_EQ(names(hits), c.expect);
    EXPECT_EQ(err.find("card rerank FAILED") != std::string::npos, reranked) << err;
    // All three cards are counted, bare.md too: the count is taken before any score is looked at.
    EXPECT_EQ(err.find("[library] SUPPRESSED 3 card hit(s)") != std::string::npos, reranked) << err;
    if (!hits.empty()) {
      EXPECT_NEAR(*hits[0].score, c.top, 1e-4);
    }
  }
}

TEST_F(CardMatch, TheRerankerOrdersThePoolAndTheFloorJudgesCosines) {
  use_tiny_reranker();
  // The tiny cross-encoder scores "good" 2 and "bad" -1 per token.
  add_doc("plain.md", 0.80, "Card\nwhat: nothing");
  // Above the floor but behind plain.md by cosine, so finding it first shows that the reranker set
  // the order.
  add_doc("good.md", 0.72, "Card\nwhat: good");
  // Its routing question matches at 0.9, lifting it through the gate and in
  // the pool, but its card vector's 0.5 is what the floor sees.
  add_doc("keyed.md", 0.5, "Card\nwhat: good good");
  add_key("keyed.md", "card:scan:/docs/keyed.md#c0", at_cosine(query_, 0.9));
  // A key of another length contributes nothing.
  add_key("plain.md", "card:scan:/docs/plain.md#c0", {1.0f, 0.0f});
  // Brings the documents to six, one more than the pool of five, so the cut shows in the debug
  // line.
  for (int i = 0; i < 3; ++i) add_doc("filler" + std::to_string(i) + ".md", 0.1);

  // Set but empty, which still turns the debug lines on: the code asks whether the variable is
  // set, not for its value.
  ScopedEnv debug("ORV_CARD_DEBUG", "");
  ::testing::internal::CaptureStderr();
  auto hits = match(std::string(kQuestion), 3);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Reranked: keyed (logit 4), good (2), plain (0), the fillers; cut to
  // three, only good and plain pass the floor, with their cosines.
  EXPECT_EQ(names(hits), (std::vector<std::string>{"good.md/subject", "plain.md/subject"})) << err;
  // The lower score comes first: the order is the reranker's, but the reported numbers are cosines
  // again.
  EXPECT_NEAR(*hits[0].score, 0.72, 1e-4);
  EXPECT_NEAR(*hits[1].score, 0.80, 1e-4);
  EXPECT_NE(err.find("[library-dbg] rerank pool=5 query=\"the cat sat\"\n"), std::string::npos) << err;
  // Index 0 shows that keyed.md led the pool on its routing question's 0.9. The 19 bytes are
  // "keyed.md: good good".
  EXPECT_NE(err.find("[library-dbg]   idx=0 logit=4.0000 name=keyed.md digest_len=19\n"),
            std::string::npos)
      << err;

  // k = 1 still sends five digests, and answers one hit.
  ::testing::internal::CaptureStderr();
  hits = match(std::string(kQuestion), 1);
  err = ::testing::internal::GetCapturedStderr();
  // The cut to one happens after the reranking and before the floor. keyed.md is the one left, and
  // with its cosine of 0.5 under 0.7 it can only be weak.
  EXPECT_EQ(names(hits), (std::vector<std::string>{"keyed.md/weak"})) << err;
  EXPECT_NE(err.find("rerank pool=5 "), std::string::npos) << err;
}

TEST_F(CardMatch, TopicHitsReplaceNearMissesAndYieldToPassingCards) {
  use_tiny_reranker();
  add_doc("passing.md", 0.8, "Card\nwhat: good");
  add_doc("near.md", 0.6);
  // The closest chunk of all, but its document already passes at 0.8 on its card, so this topic
  // hit is dropped.
  add_chunk("scan:/docs/passing.md", "p:1", "# The cat\nthe cat sat", 0.95);
  // The card at 0.6 misses the floor and the chunk at 0.85 passes the topic floor, so the topic
  // hit replaces the near miss.
  add_chunk("scan:/docs/near.md", "n:1", "# Cat notes\n**2. Sitting**\nthe cat sat", 0.85);
  const auto hits = match(std::string(kQuestion));
  ASSERT_EQ(names(hits), (std::vector<std::string>{"passing.md/subject", "near.md/topic"}));
  EXPECT_EQ(hits[1].evidence, "Cat notes — 2. Sitting");
  // Evidence belongs to topic hits; a subject hit has none.
  EXPECT_FALSE(hits[0].evidence);
}

TEST_F(CardMatch, TopicLaneKeepsTheBestTwoAndVetoesOffTopicEvidence) {
  const std::string question = "cat sitting";
  auto q = memory::embeddings::embed_query(question);
  ASSERT_TRUE(q);
  query_ = *q;
  // Added out of score order, with low.md just under the topic floor of 0.7, so both the sort and
  // the floor are tested.
  for (const auto& [name, cos] : {std::pair{"one.md", 0.75}, std::pair{"two.md", 0.9},
                                  std::pair{"three.md", 0.8}, std::pair{"low.md", 0.69}}) {
    // No card vectors are needed, because topic_lane is called directly here.
    add_doc(name, -1);
    add_chunk(std::string("scan:/docs/") + name, std::string(name) + ":1",
              std::string("# Cat ") + name, cos);
  }
  add_doc("dog.md", -1);
  // The best score of all, but its heading has neither "cat" nor "sitting", so only the veto can
  // remove it.
  add_chunk("scan:/docs/dog.md", "dog:1", "# Dogs only", 0.99);

  std::string err;
  Result<std::vector<CardHit>> hits;
  {
    ScopedEnv telemetry("ORV_TOPIC_TELEMETRY", "1");
    ::testing::internal::CaptureStderr();
    hits = topic_lane(*db_, question);
    err = ::testing::internal::GetCapturedStderr();
  }
  ASSERT_TRUE(hits) << hits.error().chain();
  // one.md passes the floor at 0.75 and mentions "cat", but the lane keeps two hits and 0.9 and
  // 0.8 beat it.
  EXPECT_EQ(names(*hits), (std::vector<std::string>{"two.md/topic", "three.md/topic"}));
  EXPECT_NE(err.find("[topic-cal] VETO scan:/docs/dog.md — evidence \"Dogs only\" mentions none of "
                     "[\"cat\", \"sitting\"]\n"),
            std::string::npos)
      << err;

  ScopedEnv veto_off("ORV_TOPIC_VETO", "off");
  hits = topic_lane(*db_, question);
  ASSERT_TRUE(hits);
  // With the veto off, dog.md leads at 0.99 and pushes three.md out of the two places.
  EXPECT_EQ(names(*hits), (std::vector<std::string>{"dog.md/topic", "two.md/topic"}));
  // Above the best score of 0.99, so no candidate is left; an empty lane is a result, not an
  // error.
  ScopedEnv floor("ORV_TOPIC_FLOOR", "0.995");
  hits = topic_lane(*db_, question);
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
}

TEST(TopicText, SubjectTerms) {
  // In the fourth case "c#" and "3d" are too short, "--" trims to nothing, and the second
  // "rust-lang" is a repeat. The non-ASCII letters split the last word into "n" and "code", of
  // which only "code" is long enough.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"What is the notice period in the lease?", {"notice", "period", "lease"}},
      {"how do I", {}},
      {"node.js setup", {"setup"}},
      {"C++ and c# -- Rust-lang. rust-lang 3d x86 Ünïcode", {"c++", "rust-lang", "x86", "code"}},
      {"Lease LEASE lease.", {"lease"}},
  };
  for (const auto& [q, terms] : cases) EXPECT_EQ(subject_terms(q), terms) << q;
}

TEST(TopicText, ChunkGist) {
  // The third case shows that blank lines and carriage returns do not matter. In the fourth, the
  // numbered section is the fourth line after the title, one too far.
  const std::pair<const char*, const char*> cases[] = {
      {"## Lease Agreement\n### 4. Termination.\nThe tenant may end…", "Lease Agreement — 4. Termination"},
      {"**Summary**\nsome text\n## Notes\nmore", "Summary"},
      {"\r\n  # Title \r\n\r\n**3. Rent**\r\n", "Title — 3. Rent"},
      {"# Title\none\ntwo\nthree\n## 5. Late", "Title"},  // past the third line
      {"# Title\n## Overview\n## 2. Scope", "Title — 2. Scope"},
      {"# Title\n7. plain numbered line", "Title"},  // not a heading
      {"   \n\n", ""},
  };
  for (const auto& [text, gist] : cases) EXPECT_EQ(chunk_gist(text), gist) << text;
  const std::string long_heading = "# " + std::string(130, 'x');
  EXPECT_EQ(chunk_gist(long_heading), std::string(120, 'x'));
  // 120 characters in 121 bytes: nothing may be cut, which a limit counted in bytes would do.
  EXPECT_EQ(chunk_gist("# " + std::string(119, 'x') + "é"), std::string(119, 'x') + "é");
}

TEST(TopicText, VetoKeepsWhatMentionsATermAndWhatItCannotJudge) {
  // One candidate for each outcome: "a" mentions "lease" once case is ignored, "b" mentions no
  // term, and the evidence of "c" is blank and cannot be judged.
  const TopicHits candidates = {{"a", {0.9, "Lease — 4. Termination"}},
                                {"b", {0.8, "Grocery list"}},
                                {"c", {0.8, "  "}}};
  const TopicHits kept = topic_veto(candidates, "When does the LEASE end?");
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept.contains("a") && kept.contains("c"));
  // "how" is a stop word and "do" and "I" are too short, so there are no terms and even "b" stays.
  EXPECT_EQ(topic_veto(candidates, "how do I"), candidates);
}

}  // namespace
}  // namespace orv::memory_search

// Regeneration of confused question keys on a real memory.db, against the
// loopback LLM stand-in and the tiny embedding models.
#include "memory/keygen_regen.h"

#include <gtest/gtest.h>

#include "support/keygen_fixture.h"

namespace orv::memory::keygen {
namespace {

using nlohmann::json;
using orv::testing::chat_text;
using orv::testing::exec;
using orv::testing::ollama_text;
using orv::testing::one;
using orv::testing::texts;

// The tests share one pattern: create chunks, seed keys with existing_keys, queue the LLM replies,
// call regen and compare the stored rows with keys_of. Replies must be queued in batch order.
class KeygenRegen : public orv::testing::KeygenFixture {
 protected:
  // Keys with the given ids and texts, stored as a key writer stores them.
  void existing_keys(const std::string& chunk_id,
                     const std::vector<std::pair<std::string, std::string>>& keys) {
    std::vector<std::string> key_texts;
    for (const auto& k : keys) key_texts.push_back(k.second);
    // All texts are embedded in one call, and vector i belongs to key i.
    auto vectors = embeddings::embed_queries(key_texts);
    ASSERT_TRUE(vectors) << vectors.error().chain();
    auto written = db_->with([&](db::Connection& c) -> Status {
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (auto s = insert_chunk_key(c, chunk_id + keys[i].first, chunk_id, keys[i].second,
                                      (*vectors)[i], "all-MiniLM-L6-v2");
            !s)
          return s;
      return {};
    });
    ASSERT_TRUE(written) << written.error().chain();
  }
  Result<KeygenCounts> regen(const std::vector<std::string>& ids, std::string* log = nullptr) {
    ::testing::internal::CaptureStderr();
    auto r = regen_confused_keys(*db_, config_, ids);
    // The capture is ended even when the caller does not want the log, since GoogleTest allows
    // only one stderr capture at a time and the next call would abort.
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (log) *log = err;
    return r;
  }
  // Ordering by rowid returns the keys as they were inserted, so the expected lists check the
  // order of writing as well as the ids.
  std::vector<std::string> keys_of(const std::string& chunk_id) {
    return texts(*db_, "SELECT id || '|' || text FROM memory_chunk_keys WHERE chunk_id = '" +
                           chunk_id + "' ORDER BY rowid");
  }
};

// Four facts in one batch cover the cases of a write: room for some questions, no room, a gap in
// the numbering and no keys at all.
TEST_F(KeygenRegen, NewKeysAreAppendedUpToSixInAll) {
  for (const char* id : {"four", "six", "gap", "none"})
    chunk(id, std::string("the fact ") + id, "DONE");
  existing_keys("four", {{"#q0", "alpha one?"},
                         {"#q1", "alpha two?"},
                         {"#q2", "alpha three"},
                         {"#q3", "alpha four"}});
  existing_keys(
      "six",
      {{"#q0", "s0"}, {"#q1", "s1"}, {"#q2", "s2"}, {"#q3", "s3"}, {"#q4", "s4"}, {"#q5", "s5"}});
  existing_keys("gap", {{"#q1", "g1"}, {"#q2", "g2"}, {"#q3", "g3"}});

  // Fact 1 has four keys. Its first question matches "alpha one?" once trimmed and lower-cased,
  // the next two bring it to six, and "new a3?" finds no room. Fact 2 is full already, so neither
  // of its questions is stored.
  standin_.queue(chat_text(R"({"facts":[
      {"fact":1,"questions":["  ALPHA one?  ","new a1?","new a2?","new a3?"]},
      {"fact":2,"questions":["six new 1?","six new 2?"]},
      {"fact":3,"questions":["gap new?"]},
      {"fact":4,"questions":["n1?","n2?","n3?","n4?","n5?","n6?"]}]})"));
  std::string log;
  auto counts = regen({"four", "six", "gap", "none"}, &log);
  ASSERT_TRUE(counts) << counts.error().chain();
  // The keys are counted as answered, not as stored: 4 + 2 + 1 + 5 = 12, while 2 + 0 + 1 + 5 = 8
  // rows are added.
  EXPECT_EQ(*counts, (KeygenCounts{4, 12}));

  EXPECT_EQ(keys_of("four"), (std::vector<std::string>{"four#q0|alpha one?", "four#q1|alpha two?",
                                                       "four#q2|alpha three", "four#q3|alpha four",
                                                       "four#q4|new a1?", "four#q5|new a2?"}));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunk_keys WHERE chunk_id = 'six'"), "6");
  // Three keys make the search start at #q3, which is taken; the gap at #q0 stays open.
  EXPECT_EQ(keys_of("gap"),
            (std::vector<std::string>{"gap#q1|g1", "gap#q2|g2", "gap#q3|g3", "gap#q4|gap new?"}));
  // Six questions were offered, but the answer reader stops at its default of five before anything
  // reaches the database.
  EXPECT_EQ(keys_of("none"), (std::vector<std::string>{"none#q0|n1?", "none#q1|n2?", "none#q2|n3?",
                                                       "none#q3|n4?", "none#q4|n5?"}));
  EXPECT_EQ(one(*db_, "SELECT kind || '|' || model FROM memory_chunk_keys WHERE id = 'four#q4'"),
            "question|all-MiniLM-L6-v2");
  keys();  // every mirror row in step
  expect_query_space_vectors();

  EXPECT_EQ(sent(0).second, regen_system_prompt());
  // The schema name in the request is the one given to the structured call, which shows that this
  // path was taken and not the plain one.
  EXPECT_EQ(json::parse(standin_.requests()[0].body)["response_format"]["json_schema"]["name"],
            "keygen_questions");
  EXPECT_EQ(log,
            "[keygen] regen: 4 of 4 requested chunk(s) resolved, provider='openai'\n"
            "[keygen] regen: 4 fact(s) re-keyed so far\n");
}

// 45 visible facts need three calls, and the numbers in an answer must be read against the batch
// they were given for.
TEST_F(KeygenRegen, BatchesOfTwentyNumberTheirOwnFacts) {
  std::vector<std::string> ids;
  for (int i = 0; i < 45; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "f%02d", i);
    chunk(id, std::string("fact number ") + id, "DONE");
    ids.push_back(id);
  }
  chunk("archived", "an archived fact", "DONE");
  chunk("invalid", "an invalid fact", "DONE");
  // Trimmed, this text has two characters, one fewer than a visible fact needs.
  chunk("short", " ab ", "DONE");
  exec(*db_,
       "UPDATE memory_chunks SET archived = 1 WHERE id = 'archived';"
       "UPDATE memory_chunks SET invalid_at = '2026-01-01 00:00:00' WHERE id = 'invalid'");
  // The four ids without a visible fact go in after f09. As they are removed before the batches
  // are cut, f10 still becomes FACT 11 and the first batch still ends with f19.
  ids.insert(ids.begin() + 10, {"archived", "invalid", "short", "missing"});

  standin_.queue(chat_text(R"({"facts":[{"fact":1,"questions":["first of batch one?"]}]})"));
  // The second batch has 20 facts, so 21 is out of range and the answer has no usable entry. It
  // must not spill over to the first fact of the third batch.
  standin_.queue(chat_text(R"({"facts":[{"fact":21,"questions":["beyond the batch?"]}]})"));
  // The third batch starts at f40, so its fact 5 is f44.
  standin_.queue(chat_text(R"({"facts":[{"fact":5,"questions":["last of all?"]}]})"));
  std::string log;
  auto counts = regen(ids, &log);
  ASSERT_TRUE(counts) << counts.error().chain();
  EXPECT_EQ(*counts, (KeygenCounts{2, 2}));
  EXPECT_EQ(texts(*db_, "SELECT id FROM memory_chunk_keys ORDER BY id"),
            (std::vector<std::string>{"f00#q0", "f44#q0"}));

  ASSERT_EQ(standin_.requests().size(), 3u);
  const std::string first = sent(0).first, third = sent(2).first;
  EXPECT_NE(first.find("FACT 11: fact number f10\n"), std::string::npos) << first;
  EXPECT_NE(first.find("FACT 20: fact number f19\n"), std::string::npos);
  EXPECT_EQ(first.find("FACT 21:"), std::string::npos);
  EXPECT_NE(third.find("FACT 1: fact number f40\n"), std::string::npos) << third;
  EXPECT_NE(third.find("FACT 5: fact number f44\n"), std::string::npos);
  EXPECT_EQ(third.find("FACT 6:"), std::string::npos);
  // The running total goes from 1 to 2 across the skipped batch, which logs its own line in place
  // of a total.
  EXPECT_EQ(log,
            "[keygen] regen: 45 of 49 requested chunk(s) resolved, provider='openai'\n"
            "[keygen] regen: 1 fact(s) re-keyed so far\n"
            "[keygen] regen: batch produced no parseable questions — skipping 20 fact(s)\n"
            "[keygen] regen: 2 fact(s) re-keyed so far\n");
}

// The second batch is made to fail at the LLM and then at the write, and finally the first batch
// fails at the embedder. The start of the error text tells which step it was.
TEST_F(KeygenRegen, AFailingBatchLeavesNothingAndEarlierBatchesStay) {
  use_ollama();
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) {
    ids.push_back("f" + std::to_string(i));
    chunk(ids.back(), "fact number " + std::to_string(i), "DONE");
  }
  // The reply is a bare array, a form only the plain reader understands, so the key of the first
  // batch comes by way of the plain answer.
  standin_.queue(ollama_text(R"([{"fact":1,"questions":["first batch?"]}])"));
  standin_.queue(orv::testing::status_reply(500, R"({"error":"boom"})", "/api/generate"));
  auto failed = regen(ids);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().chain().starts_with("regen llm_completion: "))
      << failed.error().chain();
  // The first batch was committed before the second was asked for, so its key is still there.
  EXPECT_EQ(texts(*db_, "SELECT id FROM memory_chunk_keys"), (std::vector<std::string>{"f0#q0"}));

  // A write that fails rolls its batch back.
  exec(*db_,
       "DELETE FROM memory_chunk_keys;"
       "CREATE TRIGGER refuse_f21 BEFORE INSERT ON memory_chunk_keys WHEN NEW.chunk_id = 'f21' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  standin_.queue(ollama_text(R"([{"fact":1,"questions":["first batch?"]}])"));
  // In the second batch, facts 1 and 2 are f20 and f21. The key of f20 is inserted first, and then
  // the trigger refuses the one of f21.
  standin_.queue(
      ollama_text(R"([{"fact":1,"questions":["f20 key?"]},{"fact":2,"questions":["f21 key?"]}])"));
  auto counts = regen(ids);
  ASSERT_FALSE(counts);
  EXPECT_TRUE(counts.error().chain().starts_with("regen store question keys: "))
      << counts.error().chain();
  // f20#q0 is missing although its own insert succeeded, which shows that the transaction spans
  // the whole batch and not a single fact.
  EXPECT_EQ(texts(*db_, "SELECT id FROM memory_chunk_keys"), (std::vector<std::string>{"f0#q0"}));

  // Without the embedder the first batch already fails.
  exec(*db_, "DELETE FROM memory_chunk_keys");
  embeddings::reset_embeddings_for_testing();
  env_.set("ORT_DYLIB_PATH", nullptr);
  // One reply is enough: the run ends when the first batch is embedded, before a second call is
  // made.
  standin_.queue(ollama_text(R"([{"fact":1,"questions":["first batch?"]}])"));
  counts = regen(ids);
  ASSERT_FALSE(counts);
  EXPECT_TRUE(counts.error().chain().starts_with("regen embed question keys: "))
      << counts.error().chain();
  // Embedding comes before the write transaction, so there is nothing to undo.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunk_keys"), "0");
}

TEST_F(KeygenRegen, StillFailingTargetsOfARegressionListAreReKeyed) {
  const auto file = dir_.path() / "health-regressions.json";
  // "a" is listed twice, "c" has recovered, and "d" has no flag, which counts as still failing.
  std::ofstream(file) << R"([
    {"id":"b","expect":["b"],"query":"what bike do I ride?","added":"2026-01-01","recovered":false},
    {"id":"a","expect":["a"],"query":"which tea?","added":"2026-01-01","recovered":false},
    {"id":"a","expect":["a"],"query":"tea again?","added":"2026-01-02","recovered":false},
    {"id":"c","expect":["c"],"query":"recovered one","added":"2026-01-01","recovered":true},
    {"id":"d","expect":["d"],"query":"no flag","added":"2026-01-01"}])";
  auto targets = regen_targets(file);
  ASSERT_TRUE(targets) << targets.error().chain();
  // The sorted order matters further down: it makes a, b and d the facts 1, 2 and 3 of the reply.
  EXPECT_EQ(*targets, (std::vector<std::string>{"a", "b", "d"}));

  chunk("a", "drinks sencha green tea", "PREF");
  chunk("b", "rides a Brompton bike", "DONE");
  chunk("d", "works at Acme", "IDENTITY");
  existing_keys("a", {{"#q0", "what tea do I like?"}, {"#q1", "tea"}});
  existing_keys("d", {{"#q0", "d0"}, {"#q1", "d1"}, {"#q2", "d2"}, {"#q3", "d3"}, {"#q4", "d4"}});
  // "tea" is already a key of a, so two of its three questions are added. b has no keys and takes
  // all three. d has five keys and room for one.
  standin_.queue(chat_text(R"({"facts":[
      {"fact":1,"questions":["do I drink sencha?","which green tea do I drink?","tea"]},
      {"fact":2,"questions":["do I ride a Brompton?","what folding bike do I own?","bike"]},
      {"fact":3,"questions":["do I work at Acme?","who employs me?","job"]}]})"));
  auto counts = regen(*targets);
  ASSERT_TRUE(counts) << counts.error().chain();
  // Nine questions were answered, of which 2 + 3 + 1 = 6 are stored.
  EXPECT_EQ(*counts, (KeygenCounts{3, 9}));
  EXPECT_EQ(keys_of("a"), (std::vector<std::string>{"a#q0|what tea do I like?", "a#q1|tea",
                                                    "a#q2|do I drink sencha?",
                                                    "a#q3|which green tea do I drink?"}));
  EXPECT_EQ(keys_of("b"),
            (std::vector<std::string>{"b#q0|do I ride a Brompton?",
                                      "b#q1|what folding bike do I own?", "b#q2|bike"}));
  EXPECT_EQ(keys_of("d").size(), 6u);
  EXPECT_EQ(keys_of("d").back(), "d#q5|do I work at Acme?");
}

TEST_F(KeygenRegen, UnreadableRegressionListsAreErrors) {
  const auto file = dir_.path() / "health-regressions.json";
  // The file has not been written yet, so this is the case of a missing file.
  EXPECT_FALSE(regen_targets(file));
  // The last text is valid JSON but an object, so it passes the parser and is refused by the array
  // check.
  for (const char* text : {"", "[{\"id\":", "{\"id\":\"a\"}"}) {
    std::ofstream(file) << text;
    EXPECT_FALSE(regen_targets(file)) << text;
  }
}

TEST_F(KeygenRegen, SkipsWithoutAskingAnything) {
  // This fact is visible, so in the first two cases it is the switch or the provider that stops
  // the run, not a lack of facts.
  chunk("a", "the fact a", "DONE");
  // Two characters are too few for a visible fact.
  chunk("b", "xy", "DONE");
  struct Case {
    const char* enabled;
    const char* provider;
    std::vector<std::string> ids;
    std::string log;
  };
  const Case cases[] = {
      {"no", "openai", {"a"}, "[keygen] regen skipped: disabled via ORV_KEYGEN_ENABLED\n"},
      {nullptr,
       "heuristic",
       {"a"},
       "[keygen] regen skipped: no LLM provider (effective='heuristic')\n"},
      {nullptr,
       "openai",
       {"b", "missing"},
       "[keygen] regen: none of the 2 requested chunk(s) are visible\n"},
  };
  for (const auto& c : cases) {
    // The variables are set anew for each row, so the "no" of the first row does not reach the
    // later ones, where null clears it.
    env_.set("ORV_KEYGEN_ENABLED", c.enabled);
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", c.provider);
    std::string log;
    auto counts = regen(c.ids, &log);
    ASSERT_TRUE(counts) << c.log;
    // A skip is a success with zero counts, so a caller can tell it from an error but needs the
    // log to learn the reason.
    EXPECT_EQ(*counts, KeygenCounts{});
    EXPECT_EQ(log, c.log);
  }
  EXPECT_TRUE(standin_.requests().empty());
}

}  // namespace
}  // namespace orv::memory::keygen

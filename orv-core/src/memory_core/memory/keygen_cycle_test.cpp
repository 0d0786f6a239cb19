// The question key cycle on a real memory.db, against the loopback LLM
// stand-in and the tiny embedding models.
#include "memory/keygen_cycle.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/keygen_fixture.h"

namespace orv::memory::keygen {
namespace {

using nlohmann::json;
using orv::testing::chat_text;
using orv::testing::exec;
using orv::testing::ollama_text;
using orv::testing::one;
using orv::testing::texts;

// A structured answer giving item i (1..n) the question "<word> i?" and the
// topic "<word> topic i".
std::string keys_answer(std::size_t n, const std::string& word) {
  // Each item gets exactly two keys: the text ending in "?" is stored as a question, the other as
  // a topic. An answer for n items therefore yields 2n keys, so 3 passages give the counts {3, 6}.
  json facts = json::array();
  for (std::size_t i = 1; i <= n; ++i)
    facts.push_back(
        {{"fact", i},
         {"questions",
          {word + " " + std::to_string(i) + "?", word + " topic " + std::to_string(i)}}});
  return json{{"facts", facts}}.dump();
}

std::string fmt_id(int i) { return "f" + std::to_string(i); }

// Writes the stored byte form of a vector, high half of each byte first, in upper case as SQLite's
// hex() does, so a byte 0x3F becomes "3F". The two strings can then be compared directly.
std::string hex_of(const std::vector<float>& v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char b : vector_blob(v)) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

class KeygenCycle : public orv::testing::KeygenFixture {
 protected:
  // Runs one cycle with standard error captured. googletest allows one capture at a time, so a
  // test must not call this while its own capture is open. The capture ends before the result is
  // returned, so messages of later assertions are printed as usual.
  Result<KeygenCounts> cycle(std::string* log = nullptr) {
    ::testing::internal::CaptureStderr();
    auto r = run_keygen_cycle(*db_, config_);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (log) *log = err;
    return r;
  }
};

// Follows one full cycle over four chunks. "imp" is tagged and keyed, "home" has its tag already
// and is only keyed, "cap" is asked about but gets no usable tag, and "plain" is neither imported
// nor captured, so it is left out of both prompts.
TEST_F(KeygenCycle, TagsUntaggedImportsThenKeysTheTaggedFacts) {
  // The list dash and the bracket group are stored but must not reach the LLM: both prompts below
  // show this text as "likes green tea".
  chunk("imp", "- [x] likes green tea", "", "2026-01-03", "memory/imports/chat.md");
  chunk("cap", "owns a bicycle", "", "2026-01-02", "memory/facts.md", "capture:phone");
  chunk("home", "lives in Porto", "IDENTITY", "2026-01-01");
  chunk("plain", "untagged but not imported", "", "2026-01-04");
  // A provisional self key leaves a fact unkeyed.
  const std::vector<std::string> self_text = {"lives in Porto"};
  auto self_vec = embeddings::embed_queries(self_text);
  ASSERT_TRUE(self_vec);
  ASSERT_TRUE(write_chunk_keys(*db_, {{"home", "lives in Porto"}}, self_text, *self_vec));

  // The lane's schema holds the tags to the enum; the item number is ours to check.
  standin_.queue(chat_text(R"({"facts":[{"fact":1,"tag":"PREF"},{"fact":3,"tag":"DONE"}]})"));
  // Item 1 comes twice, and both entries count: their texts are numbered on as imp#q0 to imp#q2.
  // The blanks after "green tea" are trimmed, and without a closing "?" it is stored as a topic.
  standin_.queue(chat_text(R"({"facts":[
      {"fact":1,"questions":["What tea do I like?","green tea  "]},
      {"fact":2,"questions":["Where do I live?"]},
      {"fact":1,"questions":["my drink"]}]})"));
  std::string log;
  auto counts = cycle(&log);
  ASSERT_TRUE(counts) << counts.error().chain();
  // Two facts and four keys, although the answer held three entries: the two for item 1 count as
  // one fact.
  EXPECT_EQ(*counts, (KeygenCounts{2, 4}));

  // The tag for item 3 was dropped because the prompt had only two items. "cap" thus stays
  // untagged, and so it is absent from the question prompt as well.
  EXPECT_EQ(
      texts(*db_, "SELECT id || '=' || ifnull(chunk_tag, 'NULL') FROM memory_chunks ORDER BY id"),
      (std::vector<std::string>{"cap=NULL", "home=IDENTITY", "imp=PREF", "plain=NULL"}));
  EXPECT_EQ(keys(),
            (std::vector<std::string>{"home#q0|question|Where do I live?|all-MiniLM-L6-v2",
                                      "imp#q0|question|What tea do I like?|all-MiniLM-L6-v2",
                                      "imp#q1|topic|green tea|all-MiniLM-L6-v2",
                                      "imp#q2|topic|my drink|all-MiniLM-L6-v2"}));
  expect_query_space_vectors();

  // Tag prompt first (the imported and captured facts, newest first), then
  // the fact prompt over the facts tagged now.
  EXPECT_EQ(
      sent(0),
      (std::pair<std::string, std::string>{
          "Generate retrieval questions for each fact:\n\nFACT 1: likes green tea\nFACT 2: owns a "
          "bicycle\n\nJSON array only.",
          std::string(tag_system_prompt())}));
  // "home" is listed although it has a self key, and it comes second because it is older than
  // "imp".
  EXPECT_EQ(sent(1), (std::pair<std::string, std::string>{
                         "Generate retrieval questions for each fact:\n\nFACT 1: likes green "
                         "tea\nFACT 2: lives in "
                         "Porto\n\nJSON array only.",
                         std::string(fact_system_prompt())}));
  EXPECT_EQ(json::parse(standin_.requests()[1].body)["response_format"]["json_schema"]["name"],
            "keygen_questions");
  // The whole log is compared, so a new or reworded line in the cycle breaks this test. The last
  // line counts the entries read, three, not the two facts they belong to.
  EXPECT_EQ(log,
            "[keygen] tag-classify: 2 untagged fact(s), calling LLM…\n"
            "[keygen] tag-classify: 1 fact(s) tagged\n"
            "[keygen] selected 2 item(s), provider='openai', calling LLM…\n"
            "[keygen] structured lane returned 3 fact(s)\n");
}

// Two cycles run over 3 passages, a card and 50 facts. The first takes only the passages, although
// its limit of 30 would leave room for 27 facts: a batch is never mixed here, as each kind has its
// own prompt. The second finds no waiting passage and turns to the facts.
TEST_F(KeygenCycle, WaitingPassagesAreKeyedBeforeFacts) {
  exec(*db_,
       "INSERT INTO memory_sources (source_key, kind, display_name) VALUES ('docs/lease.pdf', "
       "'file', "
       "'Lease.pdf')");
  for (int i = 0; i < 3; ++i)
    chunk("p" + std::to_string(i), "passage number " + std::to_string(i), "",
          "2026-02-0" + std::to_string(i + 1), "docs/lease.pdf", "doc:lease");
  // The card is the newest chunk of the same source, so it would be PASSAGE 1 if the selection did
  // not leave cards out.
  chunk("card", "the card of the lease", "", "2026-03-01", "docs/lease.pdf", "doc:card");
  for (int i = 0; i < 50; ++i) {
    // The times differ by one second per fact, which makes newest first a fixed order: f49 leads
    // and f20 is the 30th.
    char created[32];
    std::snprintf(created, sizeof created, "2026-01-01 00:%02d:00", i);
    chunk(fmt_id(i), "fact number " + std::to_string(i), "DONE", created);
  }

  standin_.queue(chat_text(keys_answer(3, "passage")));
  std::string log;
  auto first = cycle(&log);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(*first, (KeygenCounts{3, 6}));
  EXPECT_EQ(sent(0).first,
            "Generate retrieval questions for each document passage:\n\n"
            "PASSAGE 1 (from \"Lease.pdf\"): passage number 2\n"
            "PASSAGE 2 (from \"Lease.pdf\"): passage number 1\n"
            "PASSAGE 3 (from \"Lease.pdf\"): passage number 0\n\nJSON array only.");
  EXPECT_EQ(sent(0).second, document_system_prompt());
  EXPECT_NE(log.find("[keygen] 3 unkeyed document passage(s) — using the document prompt\n"),
            std::string::npos);
  EXPECT_EQ(one(*db_,
                "SELECT group_concat(c) FROM (SELECT DISTINCT chunk_id AS c FROM memory_chunk_keys "
                "ORDER BY c)"),
            "p0,p1,p2");

  // With no limit set the default of 30 applies, so the batch runs from fact 49 down to 49 - 29 =
  // 20.
  standin_.queue(chat_text(keys_answer(30, "fact")));
  auto second = cycle();
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(*second, (KeygenCounts{30, 60}));
  const std::string user = sent(1).first;
  EXPECT_NE(user.find("FACT 1: fact number 49\n"), std::string::npos);
  EXPECT_NE(user.find("FACT 30: fact number 20\n"), std::string::npos);
  EXPECT_EQ(user.find("FACT 31:"), std::string::npos);
  EXPECT_EQ(sent(1).second, fact_system_prompt());
  // Checks the way back from item number to chunk: item 30 of the answer must land on f20 and not
  // on f30 or f29.
  EXPECT_EQ(one(*db_, "SELECT id FROM memory_chunk_keys WHERE text = 'fact 30?'"), "f20#q0");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunk_keys WHERE chunk_id = 'card'"), "0");
}

// The value "+2" also shows that a leading plus sign is accepted. Only the size of the batch is
// checked, not which of the five facts are in it, as they are given no times of their own.
TEST_F(KeygenCycle, TheLimitSettingBoundsTheBatch) {
  for (int i = 0; i < 5; ++i) chunk(fmt_id(i), "fact number " + std::to_string(i), "DONE");
  orv::testing::ScopedEnv max("ORV_KEYGEN_MAX_PER_CYCLE", "+2");
  standin_.queue(chat_text(keys_answer(2, "q")));
  auto counts = cycle();
  ASSERT_TRUE(counts) << counts.error().chain();
  EXPECT_EQ(*counts, (KeygenCounts{2, 4}));
  EXPECT_EQ(sent(0).first.find("FACT 3:"), std::string::npos);
}

// This provider cannot enforce a schema, so the lane declines and the cycle falls back to a plain
// completion, whose array is picked out of prose and a code fence. The loop runs once with DEBUG
// unset and once with it set to an empty text.
TEST_F(KeygenCycle, APlainAnswerIsReadWhenTheLaneIsUnavailable) {
  use_ollama();
  chunk("tea", "likes green tea", "PREF");
  for (const char* debug : {static_cast<const char*>(nullptr), ""}) {
    // Makes the fact unkeyed again; otherwise the second round would select nothing.
    exec(*db_, "DELETE FROM memory_chunk_keys");
    standin_.queue(
        ollama_text("Here you go:\n```json\n[{\"fact\": 1, \"questions\": [\"what tea do I "
                    "like?\", \"tea\"]}]\n```\nDone."));
    orv::testing::ScopedEnv env("DEBUG", debug);
    std::string log;
    auto counts = cycle(&log);
    ASSERT_TRUE(counts) << counts.error().chain();
    EXPECT_EQ(*counts, (KeygenCounts{1, 2}));
    const std::string fallback =
        "[keygen] structured lane unavailable (provider 'ollama' has no native enforcement — use "
        "the "
        "prompt/salvage path); using salvage path\n";
    // Being set is what counts for DEBUG, not its value: the empty text already brings out the
    // fallback line.
    EXPECT_EQ(log.find(fallback) != std::string::npos, debug != nullptr) << log;
    // The 89 characters are the whole answer with prose and fences; the array alone has 58.
    EXPECT_NE(log.find("[keygen] LLM returned 89 chars → 1 parsed fact(s)\n"), std::string::npos)
        << log;
    EXPECT_EQ(keys(),
              (std::vector<std::string>{"tea#q0|question|what tea do I like?|all-MiniLM-L6-v2",
                                        "tea#q1|topic|tea|all-MiniLM-L6-v2"}));
  }
  // For this provider the system prompt and the user prompt are expected in one text, parted by a
  // blank line.
  EXPECT_EQ(
      sent(0).first,
      std::string(fact_system_prompt()) +
          "\n\nGenerate retrieval questions for each fact:\n\nFACT 1: likes green tea\n\nJSON "
          "array only.");
}

// Each case fails in another way: no array at all, prose too long to quote in full, an item number
// beyond the single fact, entries that are all unusable, and a failed request. The fact stays
// unkeyed after each failure, so the next case selects it again.
TEST_F(KeygenCycle, UnusableAnswersFailTheCycleAndWriteNothing) {
  chunk("tea", "likes green tea", "PREF");
  struct Case {
    bool plain;
    orv::testing::StandinReply reply;
    std::string error;
  };
  // Longer than the 200 characters an error quotes, so the case shows that the message is cut
  // while the stated length stays 250.
  const std::string prose(250, 'x');
  const Case cases[] = {
      {true, ollama_text("I cannot help with that."),
       "keygen: no parseable questions in LLM output (24 chars): I cannot help with that."},
      {true, ollama_text(prose),
       "keygen: no parseable questions in LLM output (250 chars): " + std::string(200, 'x')},
      {true, ollama_text(R"([{"fact": 2, "questions": ["out of range?"]}])"),
       "keygen: no parseable questions in LLM output (45 chars): [{\"fact\": 2, \"questions\": "
       "[\"out of range?\"]}]"},
      {false,
       chat_text(R"({"facts":[{"fact":0,"questions":["zero?"]},{"fact":1,"questions":[""]}]})"),
       "keygen: structured lane returned zero usable facts"},
      {true, orv::testing::status_reply(500, R"({"error":"boom"})", "/api/generate"),
       "keygen llm_completion: "},
  };
  for (const auto& c : cases) {
    // The provider picks the path: openai answers through the structured lane, ollama through the
    // plain completion. An unusable lane answer is an error at once, with no second try by plain
    // completion; only one reply is queued per case.
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", c.plain ? "ollama" : "openai");
    standin_.queue(c.reply);
    auto counts = cycle();
    ASSERT_FALSE(counts) << c.error;
    // Only the start is compared, because the failed request adds details from the layers below.
    EXPECT_TRUE(counts.error().chain().starts_with(c.error)) << counts.error().chain();
    EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunk_keys"), "0");
  }
}

// The main thread tags "a" while the tag pass on another thread waits for its answer. The pass
// must then leave "a" alone and still tag "b".
TEST_F(KeygenCycle, ATagWrittenElsewhereMeanwhileIsKept) {
  chunk("a", "likes green tea", "", "2026-01-02", "memory/imports/a.md");
  chunk("b", "owns a bicycle", "", "2026-01-01", "memory/imports/a.md");
  // Item 2 has two tags. The first is written, after which "b" is no longer untagged, so ISSUE
  // changes nothing.
  auto reply = chat_text(
      R"({"facts":[{"fact":1,"tag":"PREF"},{"fact":2,"tag":"DONE"},{"fact":2,"tag":"ISSUE"}]})");
  // Keeps the answer back long enough for the update below to land between the selection of the
  // facts and the writing of their tags.
  reply.delay_ms = 300;
  standin_.queue(reply);
  ::testing::internal::CaptureStderr();
  std::thread pass([&] { classify_untagged(*db_, config_); });
  // The pass has selected both facts once its request is in.
  for (int i = 0; i < 400 && standin_.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // From here on the answer's PREF for "a" is out of date.
  exec(*db_, "UPDATE memory_chunks SET chunk_tag = 'GOTCHA' WHERE id = 'a'");
  pass.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(texts(*db_, "SELECT id || '=' || chunk_tag FROM memory_chunks ORDER BY id"),
            (std::vector<std::string>{"a=GOTCHA", "b=DONE"}));
  // The number logged is that of facts changed, one, not that of the three assignments in the
  // answer.
  EXPECT_NE(log.find("[keygen] tag-classify: 1 fact(s) tagged\n"), std::string::npos) << log;
}

// Both failures leave the tag NULL, so the same fact is selected again by the next case and at
// last by the good answer at the end.
TEST_F(KeygenCycle, TagPassFailuresAreOnlyLogged) {
  use_ollama();
  chunk("a", "likes green tea", "", "2026-01-02", "memory/imports/a.md");
  struct Case {
    orv::testing::StandinReply reply;
    std::string line;
  };
  const Case cases[] = {
      {ollama_text("no idea"),
       "[keygen] tag-classify: no valid assignments parsed (facts stay untagged for next cycle)\n"},
      {orv::testing::status_reply(500, R"({"error":"boom"})", "/api/generate"),
       "[keygen] tag-classify non-fatal: tag-classify llm_completion: "},
  };
  for (const auto& c : cases) {
    standin_.queue(c.reply);
    ::testing::internal::CaptureStderr();
    classify_untagged(*db_, config_);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(one(*db_, "SELECT ifnull(chunk_tag, 'NULL') FROM memory_chunks"), "NULL");
  }
  // A plain answer in a fence is read.
  standin_.queue(ollama_text("```json\n{\"facts\":[{\"fact\":1,\"tag\":\"identity\"}]}\n```"));
  ::testing::internal::CaptureStderr();
  classify_untagged(*db_, config_);
  ::testing::internal::GetCapturedStderr();
  // The answer said "identity" in lower case; tags are put in upper case before they are checked
  // and stored.
  EXPECT_EQ(one(*db_, "SELECT chunk_tag FROM memory_chunks"), "IDENTITY");
}

// Tags are written before the questions are asked for, and keys in one step at the end. A failure
// in that last step must undo all keys but not the tags.
TEST_F(KeygenCycle, AFailedStoreKeepsNoKeyButKeepsTheTags) {
  chunk("a", "likes green tea", "", "2026-01-02", "memory/imports/a.md");
  chunk("b", "owns a bicycle", "PREF", "2026-01-01");
  // Refuses the keys of "b" only. "a" is the newer fact and has good keys, so the count of zero
  // below proves that they went too.
  exec(*db_,
       "CREATE TRIGGER refuse_b BEFORE INSERT ON memory_chunk_keys WHEN NEW.chunk_id = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'refused for b'); END");
  standin_.queue(chat_text(R"({"facts":[{"fact":1,"tag":"DONE"}]})"));
  standin_.queue(chat_text(keys_answer(2, "q")));
  auto counts = cycle();
  ASSERT_FALSE(counts);
  EXPECT_TRUE(counts.error().chain().starts_with("store question keys: "))
      << counts.error().chain();
  EXPECT_NE(counts.error().chain().find("refused for b"), std::string::npos);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunk_keys"), "0");
  EXPECT_EQ(one(*db_, "SELECT chunk_tag FROM memory_chunks WHERE id = 'a'"), "DONE");
}

// The LLM answer is queued because embedding comes after the call: the cycle gets as far as usable
// questions and fails only then.
TEST_F(KeygenCycle, WithoutTheEmbedderNoKeyIsWritten) {
  chunk("tea", "likes green tea", "PREF");
  env_.set("ORT_DYLIB_PATH", nullptr);
  standin_.queue(chat_text(keys_answer(1, "q")));
  auto counts = cycle();
  ASSERT_FALSE(counts);
  EXPECT_TRUE(counts.error().chain().starts_with("embed question keys: "))
      << counts.error().chain();
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunk_keys"), "0");
}

TEST_F(KeygenCycle, SkipsWithoutAskingAnything) {
  chunk("tea", "likes green tea", "PREF");
  struct Case {
    const char* enabled;
    const char* provider;
    std::string log;
  };
  // The second case needs care: "FALSE" in capitals does not switch keygen off, as the switch
  // knows only lower-case words. That cycle is skipped for its provider, as the log line shows.
  const Case cases[] = {
      {"off", "openai", "[keygen] skipped: disabled via ORV_KEYGEN_ENABLED\n"},
      {"FALSE", "heuristic", "[keygen] skipped: no LLM provider (effective='heuristic')\n"},
  };
  for (const auto& c : cases) {
    env_.set("ORV_KEYGEN_ENABLED", c.enabled);
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", c.provider);
    std::string log;
    auto counts = cycle(&log);
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, KeygenCounts{});
    EXPECT_EQ(log, c.log);
  }
  env_.set("ORV_KEYGEN_ENABLED", nullptr);
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "openai");
  // An archived fact is not visible to the selection, so the cycle is on, has a provider and still
  // finds nothing. That is a success with zero counts too.
  exec(*db_, "UPDATE memory_chunks SET archived = 1");
  std::string log;
  auto counts = cycle(&log);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, KeygenCounts{});
  EXPECT_EQ(log, "[keygen] no unkeyed facts or documents selected (provider='openai')\n");
  // Covers all three rounds: none of them may have sent a request.
  EXPECT_TRUE(standin_.requests().empty());
}

// Uses a model that treats queries and documents differently, so a key embedded in the wrong space
// shows up in the stored bytes.
TEST_F(KeygenCycle, GemmaKeysLiveInQuerySpace) {
  env_.set("ORV_MEMORY_EMBED_MODEL", "gemma-300m");
  chunk("pet", "has a cat", "IDENTITY");
  standin_.queue(chat_text(R"({"facts":[{"fact":1,"questions":["the cat?","cat"]}]})"));
  ::testing::internal::CaptureStderr();
  auto counts = run_keygen_cycle(*db_, config_);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(counts) << counts.error().chain();
  EXPECT_EQ(keys(), (std::vector<std::string>{"pet#q0|question|the cat?|embeddinggemma-300m",
                                              "pet#q1|topic|cat|embeddinggemma-300m"}));
  expect_query_space_vectors();
  // The document space is another: a key embedded as a document would differ.
  const std::vector<std::string> cat = {"cat"};
  // The counter-sample: the same word with the prefix the model uses for documents.
  auto as_doc = embeddings::embed_texts(cat, embeddings::active_embed_model().doc_prefix);
  ASSERT_TRUE(as_doc);
  const std::vector<std::string> cat_key = {"cat"};
  auto as_query = embeddings::embed_queries(cat_key);
  ASSERT_TRUE(as_query);
  const std::string stored =
      one(*db_, "SELECT hex(embedding) FROM memory_chunk_keys WHERE text = 'cat'");
  // The comparison is byte for byte, so embedding the word again by itself must give exactly the
  // vector the cycle stored.
  EXPECT_EQ(stored, hex_of((*as_query)[0]));
  EXPECT_NE(stored, hex_of((*as_doc)[0]));
}

}  // namespace
}  // namespace orv::memory::keygen

// The entity kind pass on a real memory.db, with the loopback LLM stand-in
// answering through the structured lane ("openai") or only as a plain
// completion ("ollama", which has no structured lane).
#include "memory/entity_kinds.h"

#include <gtest/gtest.h>

#include "config/memory_config.h"
#include "db/database.h"
#include "structured/lane_schema.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::memory::entities {
namespace {

using nlohmann::json;
using orv::testing::chat_text;
using orv::testing::exec;
using orv::testing::ollama_text;
using orv::testing::StandinReply;
using orv::testing::texts;

// A provider together with the function that wraps a text in that provider's response format, so
// one test body can run on both paths.
struct Lane {
  const char* name;
  const char* provider;
  StandinReply (*reply)(const std::string&);
};

StandinReply structured_reply(const std::string& text) { return chat_text(text); }
StandinReply plain_reply(const std::string& text) { return ollama_text(text); }

const Lane kStructured{"structured", "openai", structured_reply};
const Lane kPlain{"plain", "ollama", plain_reply};

// Three entities with known mention counts, and both providers directed to one local server. A
// test chooses the path with use(), queues replies, runs the pass and compares the rows of
// memory_entities.
class EntityKinds : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside a called function returns from that function alone; the macro makes
    // SetUp stop as well, before it touches db_.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // Passing nullptr unsets the variable, so settings in the shell that runs the tests cannot
    // change the model, mode or batch size.
    for (const char* name : {"ORV_STRUCTURED_MODE", "ORV_MEMORY_EXTRACTION_MODEL", "OPENAI_MODEL",
                             "ORV_MEMORY_EXTRACTOR_FALLBACK", "ORV_PROJECT_PATH", "ORV_MEMORY_EXTRACT_TIMEOUT_SECS",
                             "ORV_ENTITY_KINDS_PER_CYCLE"})
      env_.set(name, nullptr);
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    env_.set("ORV_OPENAI_BASE_URL", standin_.base_url().c_str());
    env_.set("OPENAI_API_KEY", "sk-test-0123456789abcdef");
    use(kStructured);
    config_.extraction.emplace();
    config_.extraction->ollama = config::memory_config::ExtractionOllama{"m", standin_.base_url()};
    // The inserts below need the entity tables, which this call creates.
    ASSERT_TRUE(ensure_tables_locked(*db_));
    // Alice Brown has three mentions, Chief Technology two and Acme Labs one. The most mentioned
    // comes first, so batch positions 1, 2 and 3 equal the entity ids, and the tests use the
    // numbers interchangeably. The first text contains a real newline.
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES"
         " ('c1', 'MEMORY.md', 'Met Alice Brown\nat the office', 'h', 'm'),"
         " ('c2', 'MEMORY.md', 'Acme Labs ships', 'h', 'm'), ('c3', 'MEMORY.md', 'Alice again', 'h', 'm');"
         "INSERT INTO memory_entities (id, canonical) VALUES (1, 'Alice Brown'), (2, 'Chief Technology'),"
         " (3, 'Acme Labs');"
         "INSERT INTO memory_entity_mentions (chunk_id, entity_id) VALUES ('c1', 1), ('c2', 1), ('c3', 1),"
         " ('c1', 2), ('c2', 2), ('c2', 3)");
  }

  // Keeps the address, and sent_user() compares it with &kPlain, so pass one of the two constants:
  // a copy of kPlain would be read as the structured lane.
  void use(const Lane& lane) {
    lane_ = &lane;
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", lane.provider);
  }
  // Queues one reply in the current lane's format, so call use() first.
  void answer(const std::string& text) { standin_.queue(lane_->reply(text)); }

  // The ifnull is needed because joining NULL with || makes the whole row text NULL.
  std::vector<std::string> kinds() {
    return texts(*db_, "SELECT id || '|' || kind || '|' || ifnull(kind_source, 'NULL') FROM memory_entities ORDER BY id");
  }

  // The user text of the latest request.
  std::string sent_user() {
    // Needs at least one recorded request, since back() on an empty list is undefined.
    const json body = json::parse(standin_.requests().back().body);
    // The plain request carries system and user text in one "prompt", separated by a blank line.
    // The search finds that blank line before "Classify", and + 2 skips its two newlines. The chat
    // request has the user text as its second message.
    if (lane_ == &kPlain) {
      const std::string prompt = body["prompt"];
      return prompt.substr(prompt.find("\n\nClassify") + 2);
    }
    return body["messages"][1]["content"];
  }

  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
  const Lane* lane_ = nullptr;
};

// The rows as SetUp leaves them, in the form joined(kinds()) gives; equality means the pass wrote
// nothing.
const std::string kUnanswered = "1|name|NULL,2|name|NULL,3|name|NULL";

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : ",") + r;
  return out;
}

TEST_F(EntityKinds, AnswersForTheFirstAndThirdWriteTwoKindsAndMarkTheSecondOnEitherLane) {
  for (const Lane* lane : {&kStructured, &kPlain}) {
    SCOPED_TRACE(lane->name);
    // Puts the rows back to unclassified, as otherwise the second lane would find nothing to
    // offer.
    exec(*db_, "UPDATE memory_entities SET kind = 'name', kind_source = NULL");
    use(*lane);
    answer(R"({"entities":[{"entity":1,"kind":"person"},{"entity":3,"kind":"org"}]})");
    auto written = classify_kinds(*db_, config_, 25);
    ASSERT_TRUE(written) << written.error().chain();
    // Two, not three: marking the second name 'unjudged' is not counted as a kind update.
    EXPECT_EQ(*written, 2u);
    EXPECT_EQ(joined(kinds()), "1|person|llm,2|name|unjudged,3|org|llm");
    // Alice has three mentions, Chief Technology two, Acme one.
    const std::string user = sent_user();
    // Only the start and the end are compared. Acme Labs is mentioned in a single chunk, so its
    // snippet is certain, while the other two names have several chunks to draw from.
    EXPECT_TRUE(user.starts_with("Classify each name:\n\nNAME 1: ")) << user;
    EXPECT_TRUE(user.ends_with("NAME 3: Acme Labs\n  seen in: Acme Labs ships\n\nJSON only.")) << user;
  }
}

TEST_F(EntityKinds, ThePromptNumbersEachNameWithItsSnippetOnOneLine) {
  // The ids 7 and 8 must not show up in the prompt, which numbers the names 1 and 2. An empty
  // snippet still gets its "seen in:" line.
  const std::vector<KindCandidate> batch = {{7, "Alice Brown", "  Met Alice\nat the office \n"}, {8, "Acme", ""}};
  EXPECT_EQ(kinds_user_prompt(batch),
            "Classify each name:\n\n"
            "NAME 1: Alice Brown\n  seen in: Met Alice at the office\n\n"
            "NAME 2: Acme\n  seen in: \n\n"
            "JSON only.");
  EXPECT_EQ(
      kinds_system_prompt(),
      "You are told a list of NUMBERED names pulled out of someone's personal memory, each with a short snippet of "
      "the text it appeared in. For each one, say what it actually is:\n"
      "- person \u2014 a human being\n"
      "- org \u2014 a company, team, or institution\n"
      "- product \u2014 a tool, app, model, service, or piece of hardware\n"
      "- place \u2014 a city, region, address, or venue\n"
      "- project \u2014 a named piece of work, plan, or initiative\n"
      "- event \u2014 a meeting, launch, or dated occurrence\n"
      "- handle \u2014 an @username\n"
      "- not_an_entity \u2014 NOT a name at all: two capitalized words that happen to sit next to each other in a "
      "sentence (\"Chief Technology\", \"Inevitability Frame\", \"Original Documents\"), a fragment, or a generic "
      "phrase. Be strict here; most junk looks like a name until you read the snippet.\n"
      "Output STRICT JSON only: {\"entities\": [{\"entity\": 1, \"kind\": \"person\"}, ...]} \u2014 one entry per "
      "input name, no prose.");
}

TEST(EntityKindsLane, TellsTheModelWhatEachFieldMeans) {
  // The same lane name that classify_kinds asks for. The descriptions checked below are part of
  // the schema, apart from the system prompt.
  auto lane = structured::lane_schema("entity_kinds", std::filesystem::path{});
  ASSERT_TRUE(lane) << lane.error().message();
  EXPECT_EQ(lane->description, "Say what each numbered name actually is, or that it is not a name at all.");
  const json& entities = lane->schema["properties"]["entities"];
  EXPECT_EQ(entities["description"], "One entry per NUMBERED input name.");
  EXPECT_EQ(entities["items"]["properties"]["entity"]["description"],
            "The 1-based number of the input name this verdict belongs to.");
  EXPECT_EQ(entities["items"]["properties"]["kind"]["description"],
            "What this name actually is. Use not_an_entity for a phrase fragment that is not a name at all (e.g. "
            "two adjacent capitalized words scraped out of a sentence).");
}

TEST_F(EntityKinds, APlainAnswerIsReadOutOfItsFenceAndProseWritesNothing) {
  use(kPlain);
  // Prose parses to null, so the pass succeeds with 0 and leaves the rows open for the next call.
  answer("Here you go.");
  auto written = classify_kinds(*db_, config_, 25);
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(*written, 0u);
  EXPECT_EQ(joined(kinds()), kUnanswered);

  // The same batch is offered again, and a fenced answer with a padded kind
  // is read.
  answer("```json\n{\"entities\":[{\"entity\":2,\"kind\":\" Not_An_Entity \"}]}\n```");
  // The kind " Not_An_Entity " is stored trimmed and in lower case. This batch counts as answered,
  // so names 1 and 3 become 'unjudged'.
  written = classify_kinds(*db_, config_, 25);
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(*written, 1u);
  EXPECT_EQ(joined(kinds()), "1|name|unjudged,2|not_an_entity|llm,3|name|unjudged");
  // One request per pass: with this provider the lane fails without contacting the server.
  EXPECT_EQ(standin_.requests().size(), 2u);
}

TEST_F(EntityKinds, AFailingLaneFallsBackToThePlainCompletion) {
  // A lane answer the schema refuses, then a server error: both are lane
  // errors, each followed by the plain completion on the same provider.
  standin_.queue(chat_text(R"({"entities":[{"entity":1,"kind":"company"}]})"));
  // Taken by the plain completion after the lane refuses "company", a kind its schema does not
  // list. The fence shows that this reply goes through parse_plain_answer.
  standin_.queue(chat_text("```\n{\"entities\":[{\"entity\":1,\"kind\":\"person\"}]}\n```"));
  auto written = classify_kinds(*db_, config_, 25);
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(*written, 1u);

  // The first pass left all three names classified or 'unjudged', so without this reset the second
  // would make no request.
  exec(*db_, "UPDATE memory_entities SET kind = 'name', kind_source = NULL");
  standin_.queue(orv::testing::status_reply(500, R"({"error":"upstream down"})"));
  standin_.queue(chat_text(R"({"entities":[{"entity":3,"kind":"org"}]})"));
  written = classify_kinds(*db_, config_, 25);
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(*written, 1u);
  EXPECT_EQ(joined(kinds()), "1|name|unjudged,2|name|unjudged,3|org|llm");
  // Two passes of two requests each, the lane's and the plain one's; the lane does not repeat a
  // failed request.
  EXPECT_EQ(standin_.requests().size(), 4u);
}

TEST_F(EntityKinds, AFailingPlainCompletionFailsThePassAndWritesNothing) {
  use(kPlain);
  // One queued reply is enough, since this provider goes straight to the plain completion and
  // there is no further fallback.
  standin_.queue(orv::testing::status_reply(500, R"({"error":"model not loaded"})"));
  auto written = classify_kinds(*db_, config_, 25);
  ASSERT_FALSE(written);
  // message() is the outermost context, the text classify_kinds passes as failure_context; the
  // cause is found through chain().
  EXPECT_EQ(written.error().message(), "entity-kinds llm_completion");
  // A failed call does not mark names 'unjudged' either, so the whole batch is offered again.
  EXPECT_EQ(joined(kinds()), kUnanswered);
}

TEST_F(EntityKinds, NothingToClassifyMakesNoCall) {
  auto written = classify_kinds(*db_, config_, 0);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 0u);
  // 'unjudged' closes an entity just as 'llm' does, although its kind is still the initial 'name'.
  exec(*db_, "UPDATE memory_entities SET kind_source = 'unjudged'");
  written = classify_kinds(*db_, config_, 25);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 0u);
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(EntityKinds, TheBatchIsTheCycleSettingAtMost) {
  struct Case {
    const char* value;
    std::uint64_t batch;
  };
  // nullptr stands for an unset variable. A sign is accepted only as "+", leading space is
  // refused, and 0 is a real setting, not a reason for the default.
  for (const Case c : {Case{nullptr, 25}, {"", 25}, {"x", 25}, {"-3", 25}, {" 4", 25}, {"+7", 7}, {"0", 0}}) {
    env_.set("ORV_ENTITY_KINDS_PER_CYCLE", c.value);
    EXPECT_EQ(kinds_per_cycle(), c.batch) << (c.value ? c.value : "<unset>");
  }

  // A batch of two takes the two most mentioned names. Acme Labs is not shown to the model, so it
  // keeps a NULL source and does not become 'unjudged'.
  env_.set("ORV_ENTITY_KINDS_PER_CYCLE", "2");
  answer(R"({"entities":[{"entity":1,"kind":"person"},{"entity":2,"kind":"not_an_entity"}]})");
  ::testing::internal::CaptureStderr();
  run_kinds_cycle(*db_, config_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[entity-kinds] 2 name(s) classified\n");
  EXPECT_EQ(joined(kinds()), "1|person|llm,2|not_an_entity|llm,3|name|NULL");

  use(kPlain);
  // Acme Labs is still open from the step above, which is what makes this cycle send a request
  // that can fail.
  standin_.queue(orv::testing::status_reply(500, R"({"error":"down"})"));
  ::testing::internal::CaptureStderr();
  run_kinds_cycle(*db_, config_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // run_kinds_cycle returns nothing, so the line on standard error is the one trace of the
  // failure: the context first, then its cause.
  EXPECT_TRUE(err.starts_with("[entity-kinds] non-fatal: entity-kinds llm_completion: ")) << err;
}

}  // namespace
}  // namespace orv::memory::entities

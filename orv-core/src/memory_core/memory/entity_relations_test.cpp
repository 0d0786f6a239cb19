// The entity relation pass on a real memory.db, with the loopback LLM
// stand-in answering through the structured lane ("openai") or only as a
// plain completion ("ollama", which has no structured lane).
#include "memory/entity_relations.h"

#include <gtest/gtest.h>

#include <regex>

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
using orv::testing::one;
using orv::testing::status_reply;
using orv::testing::texts;

// The tests run the relation pass against a seeded memory database and a loopback server that
// replays queued replies and records the requests it gets. A test picks a lane, queues replies in
// that lane's wire format, calls the pass, then checks the returned counts, the stored rows and
// the number of requests. The lane has to be chosen before a reply is queued, because the wrapping
// depends on it, and replies have to be queued before the pass runs. The remaining tests cover the
// lane's schema texts, the environment settings and the daemon step's lines on standard error.
enum class Lane { kStructured, kPlain };
const char* name_of(Lane lane) { return lane == Lane::kStructured ? "structured" : "plain"; }

// Flattens each row into one string so that a whole table compares as a list, for example
// "1|2|works_at|0|medium|c2". The ifnull calls matter because in SQL a single NULL operand would
// turn the entire concatenation into NULL. The fixed ordering keeps the comparison independent of
// insertion order.
constexpr const char* kRelationRow =
    "SELECT a_id || '|' || b_id || '|' || predicate || '|' || subject_is_a || '|' || ifnull(confidence, 'NULL')"
    " || '|' || ifnull(evidence_chunk_id, 'NULL') FROM memory_entity_relations ORDER BY a_id, b_id";

// Alice and Acme share three valid chunks; Alice and Bob two that are no
// longer valid.
class EntityRelations : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // Settings from the shell that runs the tests would change the model, the lane or the
    // thresholds, so each is unset before the test sets its own.
    for (const char* name : {"ORV_STRUCTURED_MODE", "ORV_MEMORY_EXTRACTION_MODEL", "OPENAI_MODEL",
                             "ORV_MEMORY_EXTRACTOR_FALLBACK", "ORV_PROJECT_PATH", "ORV_MEMORY_EXTRACT_TIMEOUT_SECS",
                             "ORV_ENTITY_RELATIONS_FORCE", "ORV_ENTITY_RELATIONS_MAX_UNCLASSIFIED",
                             "ORV_ENTITY_RELATIONS_MIN_SHARED", "ORV_ENTITY_RELATIONS_PER_CYCLE"})
      env_.set(name, nullptr);
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    // Both providers are pointed at the loopback server, this one through the environment and the
    // other through the extraction config below.
    env_.set("ORV_OPENAI_BASE_URL", standin_.base_url().c_str());
    env_.set("OPENAI_API_KEY", "sk-test-0123456789abcdef");
    use(Lane::kStructured);
    config_.extraction.emplace();
    config_.extraction->ollama = config::memory_config::ExtractionOllama{"m", standin_.base_url()};
    ASSERT_TRUE(ensure_tables_locked(*db_));
    // The dates are chosen to separate the ordering rules. c5 has the latest created_at of the
    // Acme chunks but an earlier valid_at, and the expected prompt puts it last. c3 and c4 are
    // both invalidated, which leaves the Bob pair without valid evidence. The line break and the
    // outer spaces in the texts exercise whitespace clean-up.
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, created_at, valid_at, invalid_at) VALUES"
         " ('c1', 'MEMORY.md', 'Alice joined\nAcme', 'h', 'm', '2026-01-01 00:00:00', NULL, NULL),"
         " ('c2', 'MEMORY.md', '  Alice runs sales at Acme ', 'h', 'm', '2026-01-02 00:00:00', NULL, NULL),"
         " ('c5', 'MEMORY.md', 'Acme hired Alice', 'h', 'm', '2026-01-03 00:00:00', '2025-12-01', NULL),"
         " ('c3', 'MEMORY.md', 'Alice met\nBob', 'h', 'm', '2026-01-04 00:00:00', NULL, '2026-02-01'),"
         " ('c4', 'MEMORY.md', 'Bob and Alice', 'h', 'm', '2026-01-05 00:00:00', NULL, '2026-02-01');"
         "INSERT INTO memory_entities (id, canonical, kind, kind_source) VALUES (1, 'Alice', 'person', 'llm'),"
         " (2, 'Acme', 'org', 'llm'), (3, 'Bob', 'person', 'llm');"
         "INSERT INTO memory_entity_mentions (chunk_id, entity_id) VALUES ('c1', 1), ('c1', 2), ('c2', 1),"
         " ('c2', 2), ('c5', 1), ('c5', 2), ('c3', 1), ('c3', 3), ('c4', 1), ('c4', 3)");
  }

  // Sets the field and the environment together: the pass follows the environment, while `answer`
  // follows the field.
  void use(Lane lane) {
    lane_ = lane;
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", lane == Lane::kStructured ? "openai" : "ollama");
  }
  void answer(const std::string& text) {
    standin_.queue(lane_ == Lane::kStructured ? chat_text(text) : ollama_text(text));
  }
  // With a minimum of 2, Alice and Acme (three shared chunks) become pair 1, and Alice and Bob
  // (exactly two) become pair 2. The queued replies rely on this numbering.
  Result<RelationCounts> judge() { return judge_relations(*db_, config_, 2, 10); }

  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
  Lane lane_ = Lane::kStructured;
};

TEST_F(EntityRelations, VerdictsAreStoredAndAJudgedPairIsNeverOfferedAgainOnEitherLane) {
  for (Lane lane : {Lane::kStructured, Lane::kPlain}) {
    SCOPED_TRACE(name_of(lane));
    // Verdicts left by the first lane would make both pairs count as judged, and the second lane
    // would have nothing to offer.
    exec(*db_, "DELETE FROM memory_entity_relations");
    standin_.reset();
    use(lane);
    // The first verdict leaves out its confidence and the second gives one, so a single reply
    // covers both the default and the passed-through value.
    answer(R"({"relations":[{"pair":1,"predicate":"works_at","subject":"b"},)"
           R"({"pair":2,"predicate":"none","subject":"a","confidence":"low"}]})");
    auto counts = judge();
    ASSERT_TRUE(counts) << counts.error().chain();
    // Two rows are written but only one is related: a "none" verdict counts as judged and not as
    // related.
    EXPECT_EQ(*counts, (RelationCounts{2, 1}));
    // Subject "b" is stored as subject_is_a 0, and the missing confidence as medium. The evidence
    // chunk is the newest valid one, c2, for the first pair and the fallback c3 for the second.
    EXPECT_EQ(texts(*db_, kRelationRow), (std::vector<std::string>{"1|2|works_at|0|medium|c2", "1|3|none|1|low|c3"}));
    const std::string judged_at = one(*db_, "SELECT judged_at FROM memory_entity_relations WHERE b_id = 2");
    // Accepts a fraction of zero, three, six or nine digits, and requires the numeric offset
    // +00:00 rather than "Z".
    EXPECT_TRUE(std::regex_match(
        judged_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << judged_at;

    counts = judge();
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (RelationCounts{0, 0}));
    // Still one request after two passes, so the second pass found no pair and made no call.
    EXPECT_EQ(standin_.requests().size(), 1u);
  }
}

TEST_F(EntityRelations, OnlyALowerBIsSideBAndAMissingConfidenceIsMedium) {
  // Each entry bends one rule: "Founded" must be stored in lower case, "B" must not count as side
  // b, and a numeric confidence must fall back to medium.
  const std::string text = R"({"relations":[{"pair":1,"predicate":"Founded","subject":"B"},)"
                           R"({"pair":2,"predicate":"met_with","subject":"b","confidence":7}]})";
  for (Lane lane : {Lane::kStructured, Lane::kPlain}) {
    SCOPED_TRACE(name_of(lane));
    exec(*db_, "DELETE FROM memory_entity_relations");
    use(lane);
    // The lane's schema refuses "B" and the number: the plain completion
    // that follows gets the same answer.
    if (lane == Lane::kStructured) answer(text);
    answer(text);
    auto counts = judge();
    ASSERT_TRUE(counts) << counts.error().chain();
    EXPECT_EQ(*counts, (RelationCounts{2, 2}));
    // "B" gives subject_is_a 1 while "b" gives 0, so anything other than the exact lower-case
    // letter falls to side a.
    EXPECT_EQ(texts(*db_, kRelationRow),
              (std::vector<std::string>{"1|2|founded|1|medium|c2", "1|3|met_with|0|medium|c3"}));
  }
}

TEST_F(EntityRelations, ThePromptShowsTheNewestValidEvidenceOrTheSmallestSharedChunk) {
  // An empty list is a well-formed answer: it stores nothing and does not set off the plain
  // completion, hence the single request checked below.
  answer(R"({"relations":[]})");
  auto counts = judge();
  ASSERT_TRUE(counts) << counts.error().chain();
  EXPECT_EQ(*counts, (RelationCounts{0, 0}));
  ASSERT_EQ(standin_.requests().size(), 1u);
  const json body = json::parse(standin_.requests()[0].body);
  // Valid evidence comes newest first as c2, c1, c5, with line breaks turned into spaces and the
  // ends trimmed. The Bob pair has no valid chunk and shows only c3, the smallest shared id,
  // although c4 is newer; its line break is kept as stored.
  EXPECT_EQ(body["messages"][1]["content"],
            "Judge each pair:\n\n"
            "PAIR 1:\n  a = Alice (person)\n  b = Acme (org)\n"
            "  evidence: Alice runs sales at Acme\n  evidence: Alice joined Acme\n  evidence: Acme hired Alice\n\n"
            "PAIR 2:\n  a = Alice (person)\n  b = Bob (person)\n"
            "  evidence: Alice met\nBob\n\n"
            "JSON only.");
  // The system prompt is compared word for word, so a change to its wording has to be made here as
  // well.
  EXPECT_EQ(
      body["messages"][0]["content"],
      "You are given NUMBERED pairs of names from someone's personal memory, with the text that mentions both. For "
      "each pair, say how they are actually related according to that text, and in which direction.\n"
      "- Pick one predicate: works_at, works_with, founded, member_of, reports_to, met_with, introduced, signed, "
      "invested_in, advises, located_in, built, uses, depends_on, blocked_by, part_of, related_to.\n"
      "- works_at means employed by, or holding a role or title at, an organization. Working WITH someone, or doing "
      "project work THROUGH or ALONGSIDE an organization, is works_with \u2014 never works_at. \"A works with B "
      "through Acme\" gives A works_with B and A works_with Acme.\n"
      "- \"subject\" says which side acts: for \"A works_at B\" the subject is a. Get this right \u2014 the reverse "
      "is a different claim.\n"
      "- Use related_to only when they are clearly connected but nothing above fits.\n"
      "- Use none when the text shows NO actual relationship and the two names merely appear near each other. This "
      "is common and is the correct answer more often than you expect.\n"
      "A pair may show several evidence lines; judge from all of them, and prefer the most specific.\n"
      "Judge only from the evidence shown; do not infer from world knowledge.\n"
      "Output STRICT JSON only: {\"relations\": [{\"pair\": 1, \"predicate\": \"founded\", \"subject\": \"a\", "
      "\"confidence\": \"high\"}, ...]} \u2014 one entry per input pair, no prose.");
}

TEST(EntityRelationsLane, TellsTheModelWhatEachFieldMeans) {
  auto lane = structured::lane_schema("entity_relations", std::filesystem::path{});
  ASSERT_TRUE(lane) << lane.error().message();
  EXPECT_EQ(lane->description,
            "Say how each numbered pair of names is related, with direction, or that they are merely co-mentioned.");
  const json& relations = lane->schema["properties"]["relations"];
  EXPECT_EQ(relations["description"], "One entry per NUMBERED input pair.");
  const json& fields = relations["items"]["properties"];
  EXPECT_EQ(fields["pair"]["description"], "The 1-based number of the input pair this verdict belongs to.");
  EXPECT_EQ(fields["predicate"]["description"],
            "How the two are related according to the evidence. Use 'related_to' only when they are clearly "
            "connected but no listed predicate fits, and 'none' when the evidence shows no actual relationship "
            "\u2014 they merely appear in the same text.");
  EXPECT_EQ(fields["subject"]["description"],
            "Which name is the SUBJECT, i.e. the direction: subject predicate object. For 'A works_at B', subject "
            "is a.");
  EXPECT_EQ(fields["confidence"]["description"], "How well the evidence supports this.");
  // Confidence is absent from the required fields, which lets the structured lane accept a verdict
  // without one; the pass then stores medium.
  EXPECT_EQ(relations["items"]["required"], json::parse(R"(["pair","predicate","subject"])"));
}

TEST_F(EntityRelations, APlainAnswerIsReadOutOfItsFenceAndProseWritesNothing) {
  use(Lane::kPlain);
  // Prose holds no verdict, yet the pass succeeds with zero counts. Nothing is stored, so both
  // pairs are still on offer for the next call.
  answer("The first pair works together.");
  auto counts = judge();
  ASSERT_TRUE(counts) << counts.error().chain();
  EXPECT_EQ(*counts, (RelationCounts{0, 0}));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_entity_relations"), "0");

  // The reply answers pair 2 only. That verdict is stored on its own, which shows that an
  // incomplete answer is used for what it contains.
  answer("```json\n{\"relations\":[{\"pair\":2,\"predicate\":\"works_with\",\"subject\":\"a\"}]}\n```");
  counts = judge();
  ASSERT_TRUE(counts) << counts.error().chain();
  EXPECT_EQ(*counts, (RelationCounts{1, 1}));
  EXPECT_EQ(texts(*db_, kRelationRow), (std::vector<std::string>{"1|3|works_with|1|medium|c3"}));
  EXPECT_EQ(standin_.requests().size(), 2u);
}

TEST_F(EntityRelations, AFailingPlainCompletionFailsThePassAndNoPairMakesNoCall) {
  use(Lane::kPlain);
  standin_.queue(status_reply(500, R"({"error":"model not loaded"})"));
  auto counts = judge();
  ASSERT_FALSE(counts);
  // The message is the outermost context alone; the cause behind it appears only in the error
  // chain, as the cycle's output shows further down.
  EXPECT_EQ(counts.error().message(), "entity-relations llm_completion");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_entity_relations"), "0");

  // Forgets the failed request, so the empty check at the end speaks for the next call alone.
  standin_.reset();
  // A minimum of 4 is above the three chunks the closest pair shares, so no pair qualifies.
  counts = judge_relations(*db_, config_, 4, 10);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (RelationCounts{0, 0}));
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(EntityRelations, TheCycleSettings) {
  struct Case {
    const char* value;
    std::int64_t max_unclassified;
    std::int64_t min_shared;
    std::uint64_t per_cycle;
  };
  // Unset, empty, non-numeric and space-led values give the defaults. "+3" is accepted by all
  // three settings. "-1" is kept by the two signed ones, while the unsigned one falls back to 10.
  // Zero is a real value and not a request for the default.
  const Case cases[] = {{nullptr, 5, 2, 10}, {"", 5, 2, 10}, {"x", 5, 2, 10}, {"+3", 3, 3, 3},
                        {"-1", -1, -1, 10},  {"0", 0, 0, 0}, {" 3", 5, 2, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "<unset>");
    env_.set("ORV_ENTITY_RELATIONS_MAX_UNCLASSIFIED", c.value);
    env_.set("ORV_ENTITY_RELATIONS_MIN_SHARED", c.value);
    env_.set("ORV_ENTITY_RELATIONS_PER_CYCLE", c.value);
    EXPECT_EQ(relations_max_unclassified(), c.max_unclassified);
    EXPECT_EQ(relations_min_shared(), c.min_shared);
    EXPECT_EQ(relations_per_cycle(), c.per_cycle);
  }
  for (const char* force : {"true", "yes", "1"}) {
    env_.set("ORV_ENTITY_RELATIONS_FORCE", force);
    EXPECT_TRUE(relations_forced()) << force;
  }
  // The match is exact: other letter case, a leading space and other affirmative words leave the
  // force off.
  for (const char* force : {"TRUE", "Yes", "on", " 1", ""}) {
    env_.set("ORV_ENTITY_RELATIONS_FORCE", force);
    EXPECT_FALSE(relations_forced()) << force;
  }
}

TEST_F(EntityRelations, TheCycleWaitsWhileTooManyEntitiesAreUnclassified) {
  env_.set("ORV_ENTITY_RELATIONS_MAX_UNCLASSIFIED", "2");
  exec(*db_, "INSERT INTO memory_entities (id, canonical) VALUES (10, 'X One'), (11, 'X Two')");
  // Two unclassified entities against a maximum of 2 still let the pass run, because the limit is
  // inclusive; the third one inserted next tips it over.
  EXPECT_TRUE(relations_due(*db_));
  exec(*db_, "INSERT INTO memory_entities (id, canonical) VALUES (12, 'X Three')");
  EXPECT_FALSE(relations_due(*db_));
  ::testing::internal::CaptureStderr();
  run_relations_cycle(*db_, config_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(standin_.requests().empty());

  // Three entities are still unclassified here, so only the force can explain that the pass now
  // runs.
  env_.set("ORV_ENTITY_RELATIONS_FORCE", "yes");
  answer(R"({"relations":[{"pair":1,"predicate":"works_at","subject":"a"},{"pair":2,"predicate":"none","subject":"a"}]})");
  ::testing::internal::CaptureStderr();
  run_relations_cycle(*db_, config_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[entity-relations] 2 pair(s) judged, 1 with a real relation\n");

  // A failing pass is reported and the cycle goes on.
  exec(*db_, "DELETE FROM memory_entity_relations");
  // The plain lane makes one call, so one failing reply is enough to fail the whole pass.
  use(Lane::kPlain);
  standin_.queue(status_reply(500, R"({"error":"down"})"));
  ::testing::internal::CaptureStderr();
  run_relations_cycle(*db_, config_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Only the start is checked, up to the colon after the context; what follows is the underlying
  // cause, whose wording is not pinned here.
  EXPECT_TRUE(err.starts_with("[entity-relations] non-fatal: entity-relations llm_completion: ")) << err;
}

}  // namespace
}  // namespace orv::memory::entities

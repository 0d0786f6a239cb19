#include "memory/library_cards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/keygen.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/tiny_models.h"
#include "util/json_instances.h"

namespace orv::memory::cards {
namespace {

using nlohmann::json;
using orv::testing::anthropic_text;
using orv::testing::anthropic_tool_use;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

constexpr const char* kKey = "scan:/docs/lease.md";
// Must stay "card:" followed by kKey: generate_card builds the id from the source key, and the
// generation tests find the card's rows by this constant.
constexpr const char* kCardId = "card:scan:/docs/lease.md";

// Copies the floats' bytes in the machine's own order, which equals the stored format on a
// little-endian host. Three floats give 12 bytes.
std::vector<std::byte> blob_of(std::vector<float> v) {
  std::vector<std::byte> out(v.size() * sizeof(float));
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// Upper-case because the result is compared with SQLite's hex(), which writes upper-case digits.
// It also serves inside X'...' literals. The byte 0x3F gives 3 from the high half and F from the
// low one.
std::string hex_of(const std::vector<std::byte>& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::byte x : b) {
    out += digits[static_cast<unsigned>(x) >> 4];
    out += digits[static_cast<unsigned>(x) & 15];
  }
  return out;
}

// ---- Pure routines ----

TEST(CardText, Fnv1aHexHasNoLeadingZeros) {
  // With no bytes to mix in, the result is the starting value of 64-bit FNV-1a.
  EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a_hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(fnv1a_hex("aa"), "89c4307b54596b7");  // below 2^60: 15 digits
}

// In the case "- a\n-b\n- c" the line "-b" lacks the space after the dash, so it ends the run and
// "c" is not reached. A blank line ends it too, whereas "- " is an empty item and lets "kept"
// through.
TEST(CardText, BulletItemsTakeTheLeadingRunOnly) {
  const struct {
    const char* block;
    std::vector<std::string> items;
  } cases[] = {
      {"- one\r\n- two\n", {"one", "two"}},
      {"-   spaced out  \n- x", {"spaced out", "x"}},
      {"- a\n\n- after blank", {"a"}},
      {"- \n- kept", {"kept"}},
      {"- a\n-b\n- c", {"a"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(bullet_items(c.block), c.items) << c.block;
}

TEST(CardText, StringListAndJsonObjectCut) {
  // The number and the null are dropped rather than turned into text, and the blank strings go
  // after trimming, so six elements leave two.
  EXPECT_EQ(string_list(json::parse(R"([" a ", 3, "", "  ", "b", null])")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(string_list(json::parse(R"({"a":"b"})")).empty());

  // The span runs from the first opening brace to the last closing one. Stopping at the first
  // closing brace would cut the nested object short and leave text that does not parse.
  auto cut = extract_json_object("Sure! ```json\n{\"a\": {\"b\": 1}}\n``` done");
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, json::parse(R"({"a":{"b":1}})"));
  // These fail in different ways: no span at all, a closing brace before the opening one, a span
  // that is not JSON, and an opening brace without an end.
  for (const char* bad : {"no braces", "} backwards {", "{not json}", "{"})
    EXPECT_FALSE(extract_json_object(bad)) << bad;
  EXPECT_EQ(unparseable_card_error(42).message(), "card: no parseable JSON in 42 chars");
}

TEST(CardText, HitJsonKeepsFieldOrderAndLeavesAbsentOut) {
  CardHit listed{
      .source_id = 3, .display_name = "Lease", .kind = "pdf", .chunk_count = 9, .card = "# L"};
  // Compared as dumped text because comparing parsed objects would not show the field order. The
  // missing score appears as null while cosine, via and evidence vanish.
  EXPECT_EQ(
      card_hit_json(listed).dump(),
      R"({"source_id":3,"display_name":"Lease","kind":"pdf","chunk_count":9,"card":"# L","score":null})");
  CardHit topic = listed;
  topic.score = 0.5;
  topic.cosine = 0.5;
  topic.via = "topic";
  topic.evidence = "4. Termination";
  EXPECT_EQ(card_hit_json(topic).dump(),
            R"({"source_id":3,"display_name":"Lease","kind":"pdf","chunk_count":9,"card":"# L",)"
            R"("score":0.5,"cosine":0.5,"via":"topic","evidence":"4. Termination"})");
}

// ---- Records ----

class CardRecords : public orv::testing::MemoryDbTest {
 protected:
  // The base set-up comes first because the later steps use db_, and a fatal failure there ends
  // this one. The key tables are created here since the helpers below insert into them directly.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    embeddings::reset_embeddings_for_testing();
    ASSERT_TRUE(keygen::ensure_key_tables_locked(*db_));
    exec(*db_,
         "INSERT INTO memory_sources (id, source_key, kind, display_name, chunk_count) VALUES "
         "(1, 'scan:/a.md', 'md', 'A', 2), (2, 'scan:/b.pdf', 'pdf', 'B', 5), (3, 'scan:/c.txt', "
         "'txt', 'C', 1)");
  }
  // The text is made from the id, so a test can predict it: id "a:1" holds "text of a:1". valid_at
  // is pasted in as SQL, so a date must bring its own quotes, as in "'2024-05-01'". Ids, paths and
  // scopes are not escaped and must not contain a single quote.
  void chunk(const std::string& id, const std::string& path, const std::string& scope, int line = 1,
             const std::string& valid_at = "NULL", int archived = 0) {
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, "
         "valid_at, "
         "archived) VALUES ('" +
             id + "', '" + path + "', " + std::to_string(line) + ", " + std::to_string(line) +
             ", 'text of " + id + "', 'h', 'm', '" + scope + "', " + valid_at + ", " +
             std::to_string(archived) + ")");
  }
  // The blob goes in byte for byte, so a test can store lengths that are no multiple of four.
  // Every key made here has the text 'q'.
  void key(const std::string& id, const std::string& chunk_id, const std::string& kind,
           const std::vector<std::byte>& blob) {
    exec(*db_,
         "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) VALUES ('" +
             id + "', '" + chunk_id + "', '" + kind + "', 'q', X'" + hex_of(blob) + "', 'm')");
  }
  void TearDown() override { embeddings::reset_embeddings_for_testing(); }
  // A member, so it is set before SetUp runs. The model name all-MiniLM-L6-v2 that the tests
  // expect in stored rows follows from this choice.
  orv::testing::ScopedEnv minilm_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
};

TEST_F(CardRecords, CardCosinesKeepTheBestLiveCardKeyPerSource) {
  chunk("card:scan:/a.md", "scan:/a.md", "doc:card");
  chunk("card:scan:/b.pdf", "scan:/b.pdf", "doc:card");
  chunk("card:scan:/c.txt", "scan:/c.txt", "doc:card", 0, "NULL", /*archived=*/1);
  // Against the query (1, 0, 0): 0.4 and 0.7 for A; B's 13-byte blob still
  // reads as three values, its 8-byte one as two (cosine 0); other kinds and
  // archived cards are not card keys.
  key("a#c0", "card:scan:/a.md", "card", blob_of({0.4f, 0.9165151f, 0}));
  // Both vectors of A have length 1 (0.49 + 0.51 here), so their cosine against (1, 0, 0) is
  // simply the first component. The "question" key below would score 1, so a result of 0.7 shows
  // that its kind was left out.
  key("a#c1", "card:scan:/a.md", "card", blob_of({0.7f, 0.7141428f, 0}));
  key("a#q0", "card:scan:/a.md", "question", blob_of({1, 0, 0}));
  // Twelve bytes hold the three floats and the thirteenth is ignored, so this key scores 0.6 as if
  // the extra byte were absent.
  auto thirteen = blob_of({0.6f, 0.8f, 0});
  thirteen.push_back(std::byte{7});
  key("b#c0", "card:scan:/b.pdf", "card", thirteen);
  key("b#c1", "card:scan:/b.pdf", "card", blob_of({1, 0}));
  key("c#c0", "card:scan:/c.txt", "card", blob_of({1, 0, 0}));

  const std::vector<float> query = {1, 0, 0};
  auto best = card_cosines(*db_, query);
  ASSERT_TRUE(best) << best.error().message();
  // C's key matches the query perfectly, but its card is archived, so C must be missing altogether
  // rather than present with 0.
  ASSERT_EQ(best->size(), 2u);
  EXPECT_NEAR(best->at(1), 0.7, 1e-6);
  EXPECT_NEAR(best->at(2), 0.6, 1e-6);

  // A zero query has no direction and gives 0 for every key. The sources must still be listed,
  // because a caller can then tell "has card keys" from "has none".
  const std::vector<float> zeros = {0, 0, 0};
  auto flat = card_cosines(*db_, zeros);
  ASSERT_TRUE(flat);
  EXPECT_EQ(*flat, (std::unordered_map<std::int64_t, double>{{1, 0.0}, {2, 0.0}}));
}

TEST_F(CardRecords, TopicHitsSkipUnknownSourcesAndCarryTheCardText) {
  chunk("card:scan:/a.md", "scan:/a.md", "doc:card");
  chunk("b:1", "scan:/b.pdf", "doc:body");
  // The unknown source has the highest score, so its absence from the result cannot be put down to
  // ranking.
  const TopicHits hits = {{"scan:/a.md", {0.8, "gist a"}},
                          {"scan:/b.pdf", {0.3, "gist b"}},
                          {"scan:/gone.md", {0.9, "gist x"}}};
  auto found = topic_card_hits(*db_, hits);
  ASSERT_TRUE(found) << found.error().message();
  // The order is that of the map's keys, not of the scores. B has a body chunk but no card, and
  // gets an empty card text instead of being dropped.
  EXPECT_EQ(*found, (std::vector<CardHit>{
                        {1, "A", "md", 2, "text of card:scan:/a.md", 0.8, 0.8, "topic", "gist a"},
                        {2, "B", "pdf", 5, "", 0.3, 0.3, "topic", "gist b"},
                    }));
}

TEST_F(CardRecords, StoringACardWritesTheChunkAndDropsItsOldKeys) {
  chunk("a:1", "scan:/a.md", "doc:body", 1);
  // The one body chunk with a date. The card written below must carry it, although the caller
  // passes no date.
  chunk("a:2", "scan:/a.md", "doc:body", 2, "'2024-05-01'");
  const std::vector<float> v = {0.5f, 0.25f};
  ASSERT_TRUE(
      store_card_chunk(*db_, "scan:/a.md", "card:scan:/a.md", "aa", std::span<const float>(v)));
  // Line numbers 0 keep the card apart from body lines, which start at 1 here. The hash is the
  // FNV-1a value of the text "aa". COALESCE is needed because joining a NULL with || would make
  // the whole row NULL.
  EXPECT_EQ(one(*db_,
                "SELECT path || '|' || start_line || '|' || end_line || '|' || hash || '|' || "
                "model || '|' || "
                "extractor_backend || '|' || scope || '|' || COALESCE(chunk_tag, 'NULL') || '|' || "
                "valid_at "
                "FROM memory_chunks WHERE id = 'card:scan:/a.md'"),
            "scan:/a.md|0|0|89c4307b54596b7|all-MiniLM-L6-v2|card|doc:card|NULL|2024-05-01");
  EXPECT_EQ(one(*db_,
                "SELECT hex(embedding) || '|' || model FROM memory_embeddings WHERE chunk_id = "
                "'card:scan:/a.md'"),
            hex_of(blob_of(v)) + "|all-MiniLM-L6-v2");

  key("card:scan:/a.md#c0", "card:scan:/a.md", "card", blob_of({1}));
  // Storing again without a vector takes the replace path: the text changes and the key just added
  // goes, since old questions may not fit the new text.
  ASSERT_TRUE(store_card_chunk(*db_, "scan:/a.md", "card:scan:/a.md", "new text", std::nullopt));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_chunk_keys"), "0");
  EXPECT_EQ(one(*db_, "SELECT text FROM memory_chunks WHERE id = 'card:scan:/a.md'"), "new text");
  // Without a vector the earlier one stays.
  EXPECT_EQ(
      one(*db_, "SELECT hex(embedding) FROM memory_embeddings WHERE chunk_id = 'card:scan:/a.md'"),
      hex_of(blob_of(v)));
  // The card row shares the path but is not counted, so two body chunks give 2. The fallback of -1
  // keeps a failed call from looking like a count of zero.
  EXPECT_EQ(count_body_chunks(*db_, "scan:/a.md").value_or(-1), 2);
  EXPECT_EQ(count_body_chunks(*db_, "scan:/none.md").value_or(-1), 0);
}

TEST_F(CardRecords, CardKeysAreWrittenOnlyForQuestionsWithAVector) {
  const std::string card = "card:scan:/a.md";
  chunk(card, "scan:/a.md", "doc:card", 0);
  const std::vector<std::string> five = {"q0?", "q1?", "q2?", "q3?", "q4?"};
  const auto keys = [&] {
    return texts(*db_,
                 "SELECT id || '|' || chunk_id || '|' || kind || '|' || text || '|' || model || "
                 "'|' || hex(embedding) FROM memory_chunk_keys ORDER BY id");
  };
  // The full-text table must follow the key table through replacement as well: a replaced key that
  // left its old entry behind would make this count exceed the number of keys.
  const auto mirrored = [&] {
    return one(*db_, "SELECT COUNT(*) FROM memory_key_fts WHERE chunk_id = '" + card + "'");
  };
  struct Case {
    std::optional<std::vector<std::vector<float>>> vectors;
    std::vector<std::string> want;
  };
  // The cases build on one another, as the rows stay between them. Five questions with three
  // vectors give three keys. One vector then rewrites #c0 and leaves #c1 and #c2 alone, because
  // removing old keys is the work of store_card_chunk and not of insert_card_keys.
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {std::vector<std::vector<float>>{{1}, {2}, {3}},
       {card + "#c0|" + card + "|card|q0?|all-MiniLM-L6-v2|" + hex_of(blob_of({1})),
        card + "#c1|" + card + "|card|q1?|all-MiniLM-L6-v2|" + hex_of(blob_of({2})),
        card + "#c2|" + card + "|card|q2?|all-MiniLM-L6-v2|" + hex_of(blob_of({3}))}},
      // A second write replaces the rows of the same ids.
      {std::vector<std::vector<float>>{{4}},
       {card + "#c0|" + card + "|card|q0?|all-MiniLM-L6-v2|" + hex_of(blob_of({4})),
        card + "#c1|" + card + "|card|q1?|all-MiniLM-L6-v2|" + hex_of(blob_of({2})),
        card + "#c2|" + card + "|card|q2?|all-MiniLM-L6-v2|" + hex_of(blob_of({3}))}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto written = insert_card_keys(*db_, card, five, cases[i].vectors);
    ASSERT_TRUE(written) << i << ": " << written.error().chain();
    EXPECT_EQ(keys(), cases[i].want) << i;
    EXPECT_EQ(mirrored(), std::to_string(cases[i].want.size())) << i;
  }
}

TEST_F(CardRecords, CardRowsBodyReadsAndTitles) {
  chunk("card:scan:/a.md", "scan:/a.md", "doc:card");
  chunk("card:scan:/b.pdf", "scan:/b.pdf", "doc:card");
  chunk("card:scan:/c.txt", "scan:/c.txt", "doc:card", 0, "NULL", 1);
  // Inserted in the wrong order on purpose: the reads below must sort by start_line, not by
  // insertion. The archived a:3 must not appear in them.
  chunk("a:2", "scan:/a.md", "doc:body", 2);
  chunk("a:1", "scan:/a.md", "doc:body", 1);
  chunk("a:3", "scan:/a.md", "doc:body", 3, "NULL", 1);
  exec(*db_,
       "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('card:scan:/a.md', "
       "X'0000803F', 'm')");

  auto rows = library::list_card_rows(*db_);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  // The routine promises no order, so the rows are sorted by source id before they are read by
  // position.
  std::sort(rows->begin(), rows->end(), [](auto& a, auto& b) { return a.id < b.id; });
  EXPECT_EQ(rows->at(0).text, "text of card:scan:/a.md");
  ASSERT_TRUE(rows->at(0).embedding);
  EXPECT_EQ(decode_f32_blob(*rows->at(0).embedding), std::vector<float>{1.0f});
  // B's card has no embedding row. It must still be listed, with the embedding absent, so that a
  // card stored without an embedder is not lost to its readers.
  EXPECT_FALSE(rows->at(1).embedding);

  EXPECT_EQ(body_chunks(*db_, "scan:/a.md").value(),
            (std::vector<std::pair<std::string, std::string>>{{"a:1", "text of a:1"},
                                                              {"a:2", "text of a:2"}}));
  EXPECT_EQ(body_texts(*db_, "scan:/a.md").value(),
            (std::vector<std::string>{"text of a:1", "text of a:2"}));

  auto title = source_title(*db_, 2);
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, (std::pair<std::string, std::string>("B", "scan:/b.pdf")));
  // An id without a row is an error and not an empty title, so a caller cannot mistake it for a
  // document with no name.
  auto missing = source_title(*db_, 7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Query returned no rows");
}

TEST_F(CardRecords, AFailedCommitLeavesTheOldCardWhole) {
  chunk("a:1", "scan:/a.md", "doc:body");
  // Two questions give the keys #c0 and #c1. This card has to be committed before the trigger
  // exists, as its own #c1 would be refused too.
  CardWrite old{.source_key = "scan:/a.md",
                .text = "old card",
                .embedding = std::vector<float>{1, 0},
                .questions = {"old one?", "old two?"},
                .question_vectors = std::vector<std::vector<float>>{{1, 0}, {0, 1}}};
  ASSERT_TRUE(commit_card(*db_, old));
  EXPECT_EQ(one(*db_, "SELECT card_state FROM memory_sources WHERE id = 1"), "carded");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_key_fts WHERE chunk_id = 'card:scan:/a.md'"),
            "2");

  // The second key of the new card cannot be written.
  exec(*db_,
       "CREATE TRIGGER refuse AFTER INSERT ON memory_chunk_keys WHEN new.id LIKE '%#c1' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // A marker that commit_card does not write. It tells an untouched state from a "carded" set by
  // the failed commit, which would otherwise look the same as before.
  exec(*db_, "UPDATE memory_sources SET card_state = 'x' WHERE id = 1");
  CardWrite fresh{.source_key = "scan:/a.md",
                  .text = "new card",
                  .embedding = std::vector<float>{0, 1},
                  .questions = {"new one?", "new two?", "new three?"},
                  .question_vectors = std::vector<std::vector<float>>{{1, 0}, {0, 1}, {1, 1}}};
  // When #c1 is refused, the new text, the new vector, the removal of the old keys and the new #c0
  // have already been written inside the transaction. The checks that follow hold only if all of
  // that is rolled back together.
  auto failed = commit_card(*db_, fresh);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  EXPECT_EQ(one(*db_, "SELECT text FROM memory_chunks WHERE id = 'card:scan:/a.md'"), "old card");
  EXPECT_EQ(
      one(*db_, "SELECT hex(embedding) FROM memory_embeddings WHERE chunk_id = 'card:scan:/a.md'"),
      hex_of(blob_of({1, 0})));
  EXPECT_EQ(texts(*db_, "SELECT text FROM memory_chunk_keys ORDER BY id"),
            (std::vector<std::string>{"old one?", "old two?"}));
  EXPECT_EQ(one(*db_, "SELECT card_state FROM memory_sources WHERE id = 1"), "x");
}

// ---- Generation against the stand-in ----

// A library document of `chunks` body chunks ("chunk 0", "chunk 1", …), the
// stand-in as the card writer, and the tiny BERT-shaped model (laid out as
// MiniLM) for the vectors.
class CardGeneration : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    env_.set("DEBUG", nullptr);
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    exec(*db_, std::string(
                   "INSERT INTO memory_sources (id, source_key, kind, display_name) VALUES (4, '") +
                   kKey + "', 'md', 'lease.md')");
  }
  void TearDown() override { embeddings::reset_embeddings_for_testing(); }

  // The reset stands last, after every variable is set, so that the next embedding starts from
  // these settings. The hub endpoint points at the local machine, so a model file missing from the
  // cache is not fetched from outside.
  void use_tiny_model() {
    orv::testing::place_catalog_model(dir_.path() / "models",
                                      embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
    env_.set("ORV_MEMORY_EMBED_MODEL", "minilm");
    env_.set("ORV_CORE_DB", (dir_.path() / "orv-core.db").c_str());
    env_.set("ORV_MEMORY_DB", (dir_.path() / "memory.db").c_str());
    env_.set("ORV_MODEL_CACHE_DIR", (dir_.path() / "models").c_str());
    env_.set("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
    env_.set("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
    embeddings::set_embedder_loader({});
    embeddings::reset_embeddings_for_testing();
  }
  // Chunk i has id "b<i>" and start_line i + 1, so document order equals the number in its text.
  // Ids start at b0 on each call, so a second call needs the table emptied first.
  void body(int chunks, const std::string& text = "chunk") {
    for (int i = 0; i < chunks; ++i)
      exec(*db_,
           "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) "
           "VALUES "
           "('b" +
               std::to_string(i) + "', '" + kKey + "', " + std::to_string(i + 1) + ", " +
               std::to_string(i + 1) + ", '" + text + " " + std::to_string(i) +
               "', 'h', 'm', 'doc:body')");
  }
  Result<CardOutcome> generate() { return generate_card(*db_, config_, kKey, "lease.md", "md"); }
  // The user message of the stand-in's request `i`.
  std::string prompt(std::size_t i = 0) {
    // A missing request gives an empty string, so the comparison fails with a readable message
    // instead of reading past the end.
    const auto requests = standin_.requests();
    if (i >= requests.size()) return "";
    return json::parse(requests[i].body)["messages"][0]["content"].get<std::string>();
  }
  std::string state() {
    return one(
        *db_,
        "SELECT COALESCE(card_state, 'NULL') || '|' || COALESCE(card_skipped_reason, 'NULL') FROM "
        "memory_sources WHERE id = 4");
  }
  std::string card() {
    return one(*db_, std::string("SELECT text FROM memory_chunks WHERE id = '") + kCardId + "'");
  }
  // The lane answers without its tool, so the plain completion answers `reply`.
  void salvage(const std::string& reply) {
    // The order matters: the structured lane takes the first reply, finds no tool call and gives
    // up, and the plain completion takes the second. One salvaged run therefore uses two requests.
    standin_.queue(anthropic_text("no tool here"));
    standin_.queue(anthropic_text(reply));
  }

  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
};

// Each inner pair starts with a string, so the list becomes a JSON object, while {1} becomes the
// array [1]. Excerpts are numbered from 1, so citing 1 is valid for a document with at least one
// live body chunk.
json good_card(int questions) {
  json answers = json::array();
  for (int i = 0; i < questions; ++i) answers.push_back("question " + std::to_string(i) + "?");
  return {{"sufficient", true}, {"title", "Lease Agreement"}, {"what", "A flat lease."},
          {"answers", answers}, {"entities", json::array()},  {"not_about", ""},
          {"derived_from", {1}}};
}

TEST_F(CardGeneration, ExcerptsAreSpreadOverTheDocument) {
  const struct {
    int chunks;
    // At most 24 excerpts are sent, taken at a whole-number step of chunks / 24. 25 chunks give
    // step 1 and drop the last chunk; 48 give step 2 and send 0, 2 and so on up to 46.
    std::vector<int> sent;
  } cases[] = {
      {3, {0, 1, 2}},
      {25, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
      {48, {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22,
            24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunks);
    exec(*db_, "DELETE FROM memory_chunks");
    standin_.reset();
    body(c.chunks, "excerpt");
    standin_.queue(anthropic_tool_use(good_card(1).dump()));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(generate());
    ::testing::internal::GetCapturedStderr();

    std::string expected = "\nDocument: lease.md\nType: md\nExcerpts (" +
                           std::to_string(c.sent.size()) + " shown):\n\n";
    // The bracketed number is the excerpt's place in the prompt, not the chunk's: with 48 chunks
    // the second entry reads "[2] excerpt 2" and the third "[3] excerpt 4". The model's
    // derived_from refers to these numbers.
    for (std::size_t i = 0; i < c.sent.size(); ++i)
      expected += "[" + std::to_string(i + 1) + "] excerpt " + std::to_string(c.sent[i]) + "\n\n";
    expected +=
        "Write the routing card for this document, or set sufficient=false if these excerpts "
        "cannot "
        "support an honest one.";
    EXPECT_EQ(prompt(), expected);
  }
  const json sent = json::parse(standin_.requests()[0].body);
  EXPECT_EQ(
      sent["tools"][0]["description"],
      "Summarize the document into a routing card, or refuse if the excerpts cannot support one.");
  EXPECT_TRUE(sent["system"].get<std::string>().starts_with(
      "You write ROUTING CARDS for documents in a personal memory system."));
}

TEST_F(CardGeneration, LongExcerptsAreCutAtSevenHundredCharacters) {
  // "é" is two bytes: the cut counts characters.
  const std::string long_text = "  " + std::string(699, 'x') + "é" + "TAIL";
  exec(*db_,
       std::string(
           "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) "
           "VALUES ('b0', '") +
           kKey + "', 1, 1, '" + long_text + "', 'h', 'm', 'doc:body')");
  standin_.queue(anthropic_tool_use(good_card(1).dump()));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(generate());
  ::testing::internal::GetCapturedStderr();
  // The cut comes before the trim. The first 700 characters are the two spaces and 698 x's, and
  // trimming leaves the 698. Trimming first would have kept all 699 and the accented letter.
  EXPECT_NE(prompt().find("[1] " + std::string(698, 'x') + "\n\n"), std::string::npos);
}

TEST_F(CardGeneration, FifteenQuestionsStoreTwelveKeysWithTheCard) {
  use_tiny_model();
  body(3);
  standin_.queue(anthropic_tool_use(good_card(15).dump()));
  ::testing::internal::CaptureStderr();
  auto outcome = generate();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error().chain();
  // The count is taken after the limit of twelve, so it agrees with the card text and the keys and
  // not with the fifteen questions in the reply.
  EXPECT_EQ(*outcome,
            (CardOutcome{.kind = CardOutcome::Kind::Carded, .questions = 12, .reason = ""}));

  // The 3 must come from counting body chunks, because the source row was inserted without a
  // chunk_count.
  std::string expected =
      "# Lease Agreement\n\nkind: md · 3 chunks\n\nwhat: A flat lease.\n\nanswers:\n";
  for (int i = 0; i < 12; ++i) expected += "- question " + std::to_string(i) + "?\n";
  EXPECT_EQ(card(), expected);  // no entities, no not-about: ends with the last question
  EXPECT_EQ(state(), "carded|NULL");

  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i)
    ids.push_back(std::string(kCardId) + "#c" + std::to_string(i) + "|question " +
                  std::to_string(i) + "?|card|all-MiniLM-L6-v2|1536");
  // Sorted as whole strings to match ORDER BY 1. A digit sorts before the bar, so "#c10|" and
  // "#c11|" come ahead of "#c1|". The 1536 bytes are 384 floats of four bytes.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(
      texts(*db_,
            "SELECT id || '|' || text || '|' || kind || '|' || model || '|' || length(embedding) "
            "FROM memory_chunk_keys ORDER BY 1"),
      ids);
  EXPECT_EQ(
      one(*db_, std::string("SELECT length(embedding) || '|' || model FROM memory_embeddings WHERE "
                            "chunk_id = '") +
                    kCardId + "'"),
      "1536|all-MiniLM-L6-v2");

  // Carding again replaces the card and all of its keys.
  standin_.queue(anthropic_tool_use(good_card(2).dump()));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(generate());
  ::testing::internal::GetCapturedStderr();
  // Two questions replace twelve, so #c2 to #c11 must go. Overwriting by id alone would leave ten
  // keys that point to questions no longer on the card.
  EXPECT_EQ(texts(*db_, "SELECT id FROM memory_chunk_keys ORDER BY id"),
            (std::vector<std::string>{std::string(kCardId) + "#c0", std::string(kCardId) + "#c1"}));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_key_fts"), "2");
}

TEST_F(CardGeneration, WithoutAnEmbedderTheCardIsStoredWithoutVectorOrKeys) {
  env_.set("ORT_DYLIB_PATH", nullptr);
  env_.set("ORV_MODEL_CACHE_DIR", (dir_.path() / "no-models").c_str());
  env_.set("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
  // Needed after the change of settings, so that an embedder loaded earlier does not serve this
  // run.
  embeddings::reset_embeddings_for_testing();
  body(2);
  standin_.queue(anthropic_tool_use(good_card(3).dump()));
  ::testing::internal::CaptureStderr();
  auto outcome = generate();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error().chain();
  // Counts the questions written on the card, not the keys: it is 3 although no key is stored. A
  // missing embedder leaves the card readable and the state "carded".
  EXPECT_EQ(outcome->questions, 3u);
  EXPECT_EQ(state(), "carded|NULL");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_embeddings"), "0");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_chunk_keys"), "0");
}

TEST_F(CardGeneration, SalvagedReplyFillsTheOptionalParts) {
  body(2);
  // The reply has no title and a blank "what", so the card falls back to "Untitled document" and
  // to the text of "summary". The words around the braces are cut away before parsing.
  salvage(R"(Here it is: {"sufficient": true, "what": "  ", "summary": " The lease terms. ",
          "answers": ["When does it end?"], "entities": ["Ana", " ", "Acme"],
          "not_about": " tax ", "derived_from": [2]} thanks)");
  // Even the value "0" lets the message about the structured lane through, so it is not read as a
  // switch turned off.
  env_.set("DEBUG", "0");
  ::testing::internal::CaptureStderr();
  auto outcome = generate();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(card(),
            "# Untitled document\n\nkind: md · 2 chunks\n\nwhat: The lease terms.\n\nanswers:\n- "
            "When does it end?\n"
            "\nentities: Ana, Acme\n\nnot about: tax\n");
  EXPECT_NE(err.find("[cards] structured lane unavailable ("), std::string::npos) << err;
  EXPECT_NE(err.find("); using salvage path\n"), std::string::npos) << err;
  ASSERT_EQ(standin_.requests().size(), 2u);
  // The second request must offer no tool, since it is the plain completion whose reply is read as
  // text.
  EXPECT_FALSE(json::parse(standin_.requests()[1].body).contains("tools"));
}

TEST_F(CardGeneration, DeclinesAreRecordedAsInsufficient) {
  const struct {
    const char* reply;
    const char* reason;
    const char* keys;
  } cases[] = {
      {R"({"sufficient": true, "what": "w", "answers": ["q?"], "derived_from": [0, 99]})",
       "card cites no excerpts — untraceable, so not stored",
       R"(["answers", "derived_from", "sufficient", "what"])"},
      {R"({"sufficient": "true", "title": "t"})", "generator declined without a reason",
       R"(["sufficient", "title"])"},
      {R"({"sufficient": false, "reason": "excerpts are a table of contents"})",
       "excerpts are a table of contents", R"(["reason", "sufficient"])"},
      {R"({"sufficient": true, "what": "w", "answers": [" ", 4], "derived_from": [1]})",
       "card has no routing questions — it could never be matched (returned: "
       "answers,derived_from,sufficient,what)",
       nullptr},
      {R"({"sufficient": true, "what": "", "about": " ", "answers": ["q?"], "derived_from": [1]})",
       "card has no `what` — nothing to show the model or the operator (returned: "
       "about,answers,derived_from,"
       "sufficient,what)",
       nullptr},
  };
  // Ten chunks make 1 a valid citation and 99 an invalid one. The body serves all cases, because a
  // decline changes the state of the source and adds no chunk.
  body(10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    standin_.reset();
    salvage(c.reply);
    ::testing::internal::CaptureStderr();
    auto outcome = generate();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome) << outcome.error().chain();
    EXPECT_EQ(
        *outcome,
        (CardOutcome{.kind = CardOutcome::Kind::Declined, .questions = 0, .reason = c.reason}));
    EXPECT_EQ(state(), std::string("insufficient|") + c.reason);
    EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_chunks WHERE scope = 'doc:card'"), "0");
    if (c.keys) {
      EXPECT_NE(err.find(std::string("[cards] rejected lease.md: ") + c.reason +
                         " — returned keys: " + c.keys + "\n"),
                std::string::npos)
          << err;
    }
  }
}

TEST_F(CardGeneration, ADeclineLeavesAnEarlierCardInPlace) {
  body(1);
  standin_.queue(anthropic_tool_use(good_card(1).dump()));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(generate());
  salvage(R"({"sufficient": false, "reason": "thin"})");
  ASSERT_TRUE(generate());
  ::testing::internal::GetCapturedStderr();
  // Only the state and its reason change. The first run's card stays stored, so "insufficient"
  // does not mean that the document has no card.
  EXPECT_EQ(state(), "insufficient|thin");
  EXPECT_TRUE(card().starts_with("# Lease Agreement\n"));
}

// count_body_chunks would count this archived chunk, so the refusal has to rest on the live
// chunks. No reply is queued, and the last check shows that the LLM was not asked.
TEST_F(CardGeneration, NoBodyChunksMakesNoCall) {
  exec(*db_,
       std::string(
           "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, "
           "archived) VALUES ('old', '") +
           kKey + "', 1, 1, 'archived', 'h', 'm', 'doc:body', 1)");
  auto outcome = generate();
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(outcome->reason, "no body chunks to card");
  EXPECT_EQ(state(), "insufficient|no body chunks to card");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(CardGeneration, FailuresAreErrorsAndLeaveTheStateAlone) {
  body(2);
  // Set beforehand so that a failure which recorded a state or a reason would show up in the final
  // check.
  exec(*db_, "UPDATE memory_sources SET card_state = 'carded' WHERE id = 4");

  salvage("I cannot help with that.");
  ::testing::internal::CaptureStderr();
  auto prose = generate();
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(prose);
  // The sentence has 24 characters and no braces. This is an error and not a decline, because an
  // unreadable reply says nothing about whether the document can have a card.
  EXPECT_EQ(prose.error().message(), "card: no parseable JSON in 24 chars");

  standin_.reset();
  standin_.queue(anthropic_text("no tool here"));
  standin_.queue(orv::testing::status_reply(500, R"({"error":"down"})"));
  ::testing::internal::CaptureStderr();
  auto down = generate();
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(down);
  // The message is the step that failed, not the server's reply.
  EXPECT_EQ(down.error().message(), "card llm_completion");
  // Checked after both failures, so neither the unreadable reply nor the failed request changed
  // the source row or stored a card.
  EXPECT_EQ(state(), "carded|NULL");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_chunks WHERE scope = 'doc:card'"), "0");
}

}  // namespace
}  // namespace orv::memory::cards

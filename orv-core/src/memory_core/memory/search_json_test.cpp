// Both JSON forms of search records on the same records: the same members
// and values, declaration order against sorted order, the members left out
// when absent, null for absent optionals and for numbers that are not
// finite, and reading the text back.
#include "memory/search_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "config/json_record.h"
#include "util/json_instances.h"

namespace orv::memory {
namespace {

// Builds search hits, breakdowns and page documents, writes them in both JSON forms and compares
// the results. full_hit() sets every optional field, down to those of the nested key hit, while
// bare_hit() sets none, so members are seen both present and absent. Records go through
// expect_forms_agree, which ties json_text, json_value and json_value_text together and returns
// the value for closer checks. json_value_dump is instead held to the exact bytes of the value's
// own dump(). Finite records are also read back with config::json_record and must equal the
// original.
SearchResult full_hit() {
  SearchResult hit;
  hit.chunk_id = "m_1";
  hit.path = "memory/2026-01-02.md";
  // The text needs every kind of care at once: quotes, a newline and a tab to escape, a two-byte
  // UTF-8 letter, and a control byte (0x01) that JSON does not allow raw inside a string.
  hit.text = "likes \"tea\"\n\tand caf\xC3\xA9 \x01";
  hit.score = 0.75;
  hit.raw_vector_sim = 0.1;
  hit.reranked = true;
  hit.chunk_tag = "PREF";
  hit.chunk_scope = "web";
  hit.scope_label = "your notes";
  hit.chunk_project = "orv";
  hit.created_at = "2026-01-02 03:04:05";
  hit.pinned = true;
  hit.principal_id = "m_owner";
  hit.source_ref = "conv:9";
  ScoreBreakdown parts;
  parts.cosine = 0.1;
  // A small power of ten and, on the next line, a whole number stored as a double: the two take
  // different shapes when written as text.
  parts.rrf_base = 1e-7;
  parts.recency = 3;
  parts.reranker_logit = 0.5;
  parts.scope_boost = 2;
  parts.final_score = 0.75;
  parts.key_hit = KeyHit{"what does he drink", 0.875, 0.25, true, 0.0625};
  parts.rerank = "fired";
  hit.score_breakdown = parts;
  return hit;
}

SearchResult bare_hit() {
  SearchResult hit;
  hit.chunk_id = "c";
  hit.path = "p";
  hit.text = "t";
  // A whole number on purpose: FullAndBareHits expects it in the text as 2.0, so the value stays
  // recognizable as a floating-point one.
  hit.score = 2;
  return hit;
}

std::vector<std::string> keys_in_text_order(const std::string& text) {
  std::vector<std::string> keys;
  // ordered_json keeps members as they stand in the text; plain nlohmann::json would sort them and
  // hide the order under test. Only the keys of the outermost object are collected.
  const auto parsed = nlohmann::ordered_json::parse(text);
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The two forms agree: the text parses to the value, and the value's own
// text lists the same keys sorted.
template <class Record>
nlohmann::json expect_forms_agree(const Record& record) {
  const auto text = json_text(record);
  EXPECT_TRUE(text) << text.error().message();
  const nlohmann::json value = json_value(record);
  // Parsing into plain json sorts the keys, so this compares members and values but not their
  // order; the key lists below cover the order.
  EXPECT_EQ(nlohmann::json::parse(*text), value) << *text;
  const auto value_text = json_value_text(value);
  EXPECT_TRUE(value_text);
  // The value's text must list the same outer keys as the direct text, only sorted. Sorting the
  // first list and comparing it whole also catches a key that one form has and the other lacks.
  auto sorted = keys_in_text_order(*text);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys_in_text_order(*value_text), sorted);
  return value;
}

TEST(SearchJson, FullAndBareHits) {
  const SearchResult full = full_hit();
  const auto value = expect_forms_agree(full);
  EXPECT_EQ(keys_in_text_order(*json_text(full)),
            (std::vector<std::string>{"chunk_id", "path", "text", "score", "raw_vector_sim", "reranked",
                                      "score_breakdown", "chunk_tag", "chunk_scope", "scope_label",
                                      "chunk_project", "created_at", "pinned", "principal_id",
                                      "source_ref"}));
  EXPECT_EQ(value["source_ref"], "conv:9");
  EXPECT_EQ(value["score_breakdown"]["key_hit"]["fact_cosine"], 0.25);
  EXPECT_EQ(value["score_breakdown"]["rerank"], "fired");
  // Text reads back to the same record.
  const auto back = config::json_record::from_text<SearchResult>(*json_text(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);

  const SearchResult bare = bare_hit();
  const auto bare_value = expect_forms_agree(bare);
  // source_ref is the one optional of a hit that disappears when unset. The eight optionals in the
  // loop below must stay present as null, so contains() is checked before the value.
  EXPECT_FALSE(bare_value.contains("source_ref"));
  for (const char* key : {"raw_vector_sim", "score_breakdown", "chunk_tag", "chunk_scope", "scope_label",
                          "chunk_project", "created_at", "principal_id"}) {
    ASSERT_TRUE(bare_value.contains(key)) << key;
    EXPECT_TRUE(bare_value[key].is_null()) << key;
  }
  EXPECT_EQ(bare_value["reranked"], false);
  EXPECT_EQ(bare_value["pinned"], false);
  EXPECT_EQ(*json_text(bare),
            R"({"chunk_id":"c","path":"p","text":"t","score":2.0,"raw_vector_sim":null,"reranked":false,)"
            R"("score_breakdown":null,"chunk_tag":null,"chunk_scope":null,"scope_label":null,)"
            R"("chunk_project":null,"created_at":null,"pinned":false,"principal_id":null})");
  // Null members and the missing source_ref both read back as empty optionals, so the bare hit
  // survives the trip unchanged.
  const auto bare_back = config::json_record::from_text<SearchResult>(*json_text(bare));
  ASSERT_TRUE(bare_back);
  EXPECT_EQ(*bare_back, bare);
}

TEST(SearchJson, BreakdownWithoutKeyHitOrRerank) {
  ScoreBreakdown parts;
  parts.rrf_base = 0.5;
  parts.final_score = 0.5;
  const auto value = expect_forms_agree(parts);
  EXPECT_FALSE(value.contains("key_hit"));
  EXPECT_FALSE(value.contains("rerank"));
  EXPECT_TRUE(value["cosine"].is_null());
  EXPECT_TRUE(value["reranker_logit"].is_null());
  // The breakdown declares 18 members; key_hit and rerank are left out, which leaves 16. The two
  // unset optionals checked above still count, as nulls.
  EXPECT_EQ(value.size(), 16u);

  const KeyHit key{"k", 0.5, std::nullopt, false, 0};
  const auto key_value = expect_forms_agree(key);
  // Unlike key_hit and rerank one level up, an unset fact_cosine keeps its key and is written as
  // null.
  ASSERT_TRUE(key_value.contains("fact_cosine"));
  EXPECT_TRUE(key_value["fact_cosine"].is_null());
  EXPECT_EQ(keys_in_text_order(*json_text(key)),
            (std::vector<std::string>{"key_text", "key_cosine", "fact_cosine", "lifted", "boost"}));
}

TEST(SearchJson, NonFiniteNumbersAreNull) {
  SearchResult hit = full_hit();
  // NaN, plus infinity and minus infinity are placed in a plain number, an optional and a nested
  // member. The equality check in expect_forms_agree could not pass with a NaN left in the value,
  // since NaN never equals itself.
  hit.score = std::numeric_limits<double>::quiet_NaN();
  hit.raw_vector_sim = std::numeric_limits<double>::infinity();
  hit.score_breakdown->final_score = -std::numeric_limits<double>::infinity();
  const auto value = expect_forms_agree(hit);
  EXPECT_TRUE(value["score"].is_null());
  EXPECT_TRUE(value["raw_vector_sim"].is_null());
  EXPECT_TRUE(value["score_breakdown"]["final_score"].is_null());
  // A null score does not read back.
  EXPECT_FALSE(config::json_record::from_text<SearchResult>(*json_text(hit)));
}

TEST(SearchJson, PageDocumentsAndLists) {
  const PageDocument doc{.id = 7, .name = "Guide", .kind = "pdf", .chunk_count = 3,
                         .source_url = std::nullopt, .created_at = "2026-01-01 00:00:00"};
  const auto value = expect_forms_agree(doc);
  EXPECT_EQ(keys_in_text_order(*json_text(doc)),
            (std::vector<std::string>{"id", "name", "kind", "chunk_count", "source_url", "created_at"}));
  EXPECT_EQ(value["id"], 7);
  // nlohmann compares 7 and 7.0 as equal, so the line above would accept either; this one pins the
  // id down as an integer.
  EXPECT_TRUE(value["id"].is_number_integer());
  EXPECT_TRUE(value["source_url"].is_null());

  const std::vector<SearchResult> list = {full_hit(), bare_hit()};
  const auto text = json_text(list);
  ASSERT_TRUE(text);
  const nlohmann::json list_value = json_value(list);
  EXPECT_EQ(nlohmann::json::parse(*text), list_value);
  ASSERT_EQ(list_value.size(), 2u);
  EXPECT_EQ(list_value[1]["chunk_id"], "c");
  // An empty list is still an array, not null.
  EXPECT_EQ(*json_text(std::vector<SearchResult>{}), "[]");
  const auto back = config::json_record::from_text<std::vector<SearchResult>>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
}

TEST(SearchJson, InvalidTextFailsBothWays) {
  SearchResult hit = bare_hit();
  // The byte 0xFF occurs nowhere in valid UTF-8.
  hit.text = "bad \xFF byte";
  EXPECT_FALSE(json_text(hit));
  // One bad record fails the whole list, although the hit before it is fine; no partial array
  // comes back.
  EXPECT_FALSE(json_text(std::vector<SearchResult>{bare_hit(), hit}));
  // json_value() accepts the bad bytes as they are. The failure appears only when json_value_text
  // turns the value into text.
  EXPECT_FALSE(json_value_text(json_value(hit)));
  EXPECT_FALSE(json_value_dump(std::vector<SearchResult>{bare_hit(), hit}));
}

// The direct writer of the value's text gives the very bytes the value's
// dump() gives: keys sorted at every depth, members left out or null alike,
// numbers in nlohmann's shortest form (exponents, whole numbers, signed
// zero) and the same escapes.
TEST(SearchJson, ValueDumpIsTheValuesOwnText) {
  // The list mixes tiny and huge magnitudes, whole numbers, both zeros and fractions with long
  // decimal forms. 4.9e-324 is the smallest positive double and 1.7976931348623157e308 the largest
  // finite one.
  const double numbers[] = {0.1,     1e-7,   3,        1e16,   1e15,    1e-5,  0.0001,   -0.0,
                            0.0,     -2.5,   123456789.125,    4.9e-324, 1.7976931348623157e308,
                            1.0 / 3, 2e-300, 0.30000000000000004, 17.0, -1e21};
  std::vector<SearchResult> hits;
  for (const double x : numbers) {
    SearchResult hit = full_hit();
    hit.score = x;
    // Each number is reused negated, divided and multiplied to reach more cases. For the largest
    // double, x * 3 overflows to infinity, so key_cosine becomes null; for 4.9e-324, x / 7 rounds
    // to zero.
    hit.raw_vector_sim = -x;
    hit.score_breakdown->rrf_base = x / 7;
    hit.score_breakdown->key_hit->key_cosine = x * 3;
    hits.push_back(hit);
  }
  SearchResult odd = bare_hit();
  // An array rather than a pointer, so that sizeof knows the full length; building the string from
  // a plain pointer would stop at the embedded NUL. It also holds a slash, the byte 0x7F, and
  // three-byte and four-byte UTF-8 characters.
  static constexpr char kOdd[] = "q\"b\\s/\x7f\b\f\n\r\t\x1f\x00z \xE2\x82\xAC \xF0\x9F\x98\x80";
  odd.text = std::string(kOdd, sizeof kOdd - 1);  // the NUL inside too
  odd.score = std::numeric_limits<double>::quiet_NaN();
  hits.push_back(odd);
  SearchResult parts = bare_hit();
  parts.score_breakdown = ScoreBreakdown{};  // key_hit and rerank left out, cosine null
  // Puts a null among the nested numbers, where the default would have been 1.0.
  parts.score_breakdown->trust_mult = std::numeric_limits<double>::infinity();
  hits.push_back(parts);
  hits.push_back(bare_hit());

  const auto text = json_value_dump(hits);
  ASSERT_TRUE(text) << text.error().message();
  // Compares bytes, not parsed values, so a difference in key order, spacing, number shape or
  // escape fails here.
  EXPECT_EQ(*text, json_value(hits).dump());
  EXPECT_EQ(*json_value_dump(std::vector<SearchResult>{}), "[]");
  // Repeats the comparison with lists of one, so that a mismatch can be narrowed down to a single
  // hit.
  for (const auto& hit : hits)
    EXPECT_EQ(*json_value_dump(std::span(&hit, 1)), json_value(std::span(&hit, 1)).dump()) << hit.chunk_id;
}

}  // namespace
}  // namespace orv::memory

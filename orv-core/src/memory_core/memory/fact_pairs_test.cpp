/*
 * Checks the helpers of the near-duplicate passes one by one, without a database: word sets and
 * their overlap, vector comparison and decoding, value kinds and conflicts, disjoint sets, and the
 * choice of canonical and tag. Most tests walk a table of cases and print the failing input. Many
 * cases sit on a boundary between two rules, so a change in the order of checks shows up here
 * first.
 */
#include "memory/fact_pairs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

namespace orv::memory::fact_groups {
namespace {

// Lets the case tables spell out expected sets; order and repeats in the list do not matter.
WordSet words(std::initializer_list<const char*> list) {
  WordSet out;
  for (const char* w : list) out.insert(w);
  return out;
}

// Words under three bytes vanish: "3.45" splits into "3" and "45", and both are dropped along with
// "at". The length counts bytes, not characters.
TEST(ContentWordsTest, WordsOfLines) {
  struct Case {
    const char* text;
    WordSet expected;
  };
  const Case cases[] = {
      {"# Heading only", {}},
      {"Uses SQLite 3.45 at work", words({"uses", "sqlite", "work"})},
      {"project:orv page:notes | Deploys the gateway", words({"deploys", "the", "gateway"})},
      {"  scope:web\tat:2024-01-01 | Keeps notes  ", words({"keeps", "notes"})},
      // Only the first stamp run of a line is cut.
      {"scope:a | first scope:bb | second", words({"first", "scope", "second"})},
      {"first line\r\n## skipped heading\r\nGRÖSSE straße", words({"first", "line", "grösse", "straße"})},
      {"under_score snake-case", words({"under", "score", "snake", "case"})},
      // A stamp needs a word boundary in front and a closing bar.
      {"xscope:web | tail", words({"xscope", "web", "tail"})},
      {"scope:web without bar", words({"scope", "web", "without", "bar"})},
  };
  for (const Case& c : cases) EXPECT_EQ(content_words(c.text), c.expected) << c.text;
}

TEST(WordOverlapTest, JaccardAndEmptySets) {
  // Two shared words out of 3 + 3 - 2 = 4 distinct ones.
  EXPECT_DOUBLE_EQ(word_overlap(words({"aaa", "bbb", "ccc"}), words({"bbb", "ccc", "ddd"})), 2.0 / 4.0);
  EXPECT_DOUBLE_EQ(word_overlap(words({"aaa"}), words({"aaa"})), 1.0);
  EXPECT_DOUBLE_EQ(word_overlap(words({}), words({"aaa"})), 0.0);
  // Two empty sets count as unrelated, not as identical, so chunks without any words never match
  // through this measure.
  EXPECT_DOUBLE_EQ(word_overlap(words({}), words({})), 0.0);
}

// Length does not matter, only direction: {1,0} and {2,0} give 1. Opposite vectors would give -1
// and are clamped to 0, the same answer as for a zero norm, unequal lengths or empty input.
TEST(CosineTest, ClampedAndGuarded) {
  const std::vector<float> x = {1, 0};
  EXPECT_DOUBLE_EQ(cosine(x, std::vector<float>{2, 0}), 1.0);
  EXPECT_NEAR(cosine(x, std::vector<float>{1, 1}), 1 / std::sqrt(2.0), 1e-12);
  EXPECT_DOUBLE_EQ(cosine(x, std::vector<float>{-1, 0}), 0.0);
  EXPECT_DOUBLE_EQ(cosine(x, std::vector<float>{0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(cosine(x, std::vector<float>{1, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(cosine(std::vector<float>{}, std::vector<float>{}), 0.0);
}

// Compared with EXPECT_EQ, not a tolerance: a passes-with-norms result must equal cosine()
// exactly, or a pair close to the threshold could be judged differently depending on the function
// used.
TEST(CosineTest, NormsTakenBeforehandGiveTheSameBits) {
  std::vector<float> a(384), b(384);
  // Uneven values make every sum round, so a different order or width of summing is likely to show
  // in the last bits.
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = std::sin(0.37f * float(i) + 0.1f);
    b[i] = std::cos(0.11f * float(i)) * 0.5f;
  }
  // Besides ordinary and identical vectors, the pairs cover a zero norm and a length mismatch of
  // 384 against 383.
  const std::vector<std::pair<std::vector<float>, std::vector<float>>> pairs = {
      {a, b}, {a, a}, {a, std::vector<float>(384, 0.0f)}, {a, std::vector<float>(383, 1.0f)}};
  for (const auto& [x, y] : pairs)
    EXPECT_EQ(cosine_with_norms(x, vector_norm(x), y, vector_norm(y)), cosine(x, y));
}

// The blob's length is passed explicitly because its first byte is zero and a C string would end
// there. Ten bytes make 10 / 4 = 2 floats, and the last two bytes are ignored.
TEST(DecodeEmbeddingTest, LittleEndianFloatsAndTrailingBytesDropped) {
  // 1.0f is 00 00 80 3f and -2.5f is 00 00 20 c0 in little-endian order.
  const std::string blob("\x00\x00\x80\x3f\x00\x00\x20\xc0\x01\x02", 10);
  EXPECT_EQ(decode_embedding(blob), (std::vector<float>{1.0f, -2.5f}));
  // Three bytes are less than one float, so the result is empty instead of padded.
  EXPECT_TRUE(decode_embedding(std::string_view("\x01\x02\x03", 3)).empty());
}

// Several values satisfy more than one test or just miss one. "$20%" is settled by its sign in
// front, "1-2-3" has dashes enough but too few digits for a date, and the comma in "1,000" keeps
// it from being an Integer.
TEST(ValueKindTest, KindsInOrder) {
  struct Case {
    const char* value;
    ValueKind kind;
  };
  const Case cases[] = {
      {"$20", ValueKind::Money},       {"€5", ValueKind::Money},         {"£3.50", ValueKind::Money},
      {"$20%", ValueKind::Money},      {"25%", ValueKind::Percent},      {"2024-03-15", ValueKind::Date},
      {"3/15/2024", ValueKind::Date},  {"1-2-3", ValueKind::Other},      {"3.45", ValueKind::Decimal},
      {"v3.46", ValueKind::Decimal},   {"vv2.0", ValueKind::Decimal},    {"v", ValueKind::Other},
      {"42", ValueKind::Integer},      {"3wk", ValueKind::Other},        {"10:30", ValueKind::Other},
      {"1,000", ValueKind::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(value_kind(c.value), c.kind) << c.value;
}

// A conflict needs one kind in which each side has a value of its own. {20%} against {$5} shares
// no kind, {$20} against {$20, $30} only adds a value, and "3wk" against "4wk" is of kind Other,
// which is ignored. One differing kind is enough, as 7 against 8 shows beside an equal $1.
TEST(ValuesConflictTest, OnlySharedTypedKindsWithValuesOnBothSides) {
  struct Case {
    ValueSignature a;
    ValueSignature b;
    bool conflict;
  };
  const Case cases[] = {
      {{"$20"}, {"$25"}, true},
      {{"$20"}, {"$20", "$30"}, false},
      {{"3wk"}, {"4wk"}, false},
      {{"2024-01-05"}, {"2024-02-05"}, true},
      {{"3.45"}, {"v3.46"}, true},
      {{"20%"}, {"25%"}, true},
      {{"20%"}, {"$5"}, false},
      {{"20%", "3wk"}, {"20%", "4wk"}, false},
      {{"7"}, {"7"}, false},
      {{}, {"7"}, false},
      {{"7"}, {}, false},
      {{"7", "$1"}, {"8", "$1"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(values_conflict(c.a, c.b), c.conflict) << ::testing::PrintToString(c.a) << " vs "
                                                     << ::testing::PrintToString(c.b);
  }
}

// Chunk 0 is a month newer than the other two, and chunks 1 and 2 share a date so that the tie
// rule can be seen.
TEST(BuildConflictCandidatesTest, OlderSideByCreatedAtAndValuesEachSideAlone) {
  std::vector<DedupChunk> chunks(3);
  chunks[0].created_at = "2024-02-01 00:00:00";
  chunks[1].created_at = "2024-01-01 00:00:00";
  chunks[2].created_at = "2024-01-01 00:00:00";
  const std::vector<ValueSignature> sigs = {{"$20", "5%"}, {"$25", "5%", "7%"}, {"$30"}};
  // The tied chunks appear in both orders, because on a tie the pair's first member counts as the
  // older.
  const std::vector<ConflictPair> pairs = {{0, 1, 0.9}, {1, 2, 0.95}, {2, 1, 0.91}};
  const auto got = build_conflict_candidates(pairs, chunks, sigs);
  ASSERT_EQ(got.size(), 3u);
  // The pair came in as (0, 1) but is turned round, as chunk 1 is older. The shared "5%" is left
  // out on both sides.
  EXPECT_EQ(got[0], (ValueConflictCandidate{1, 0, 0.9, "$25, 7%", "$20"}));
  EXPECT_EQ(got[1], (ValueConflictCandidate{1, 2, 0.95, "$25, 5%, 7%", "$30"}));
  EXPECT_EQ(got[2], (ValueConflictCandidate{2, 1, 0.91, "$30", "$25, 5%, 7%"}));
}

// The returned value is the root that x had before the join, not the root of the joined set.
TEST(UnionSetsTest, JoinsAndReturnsTheFirstRoot) {
  std::vector<std::size_t> parent = {0, 1, 2, 3};
  // 0 is hung under 1, so 0 comes back although it has just stopped being a root.
  EXPECT_EQ(union_sets(parent, 0, 1), 0u);
  EXPECT_EQ(parent[0], 1u);
  EXPECT_EQ(union_sets(parent, 2, 0), 2u);
  // 2 was hung under 1, the root of 0's set, and not under 0 itself.
  EXPECT_EQ(find_root(parent, 2), 1u);
  // Already one set: the shared root comes back and no root moves.
  EXPECT_EQ(union_sets(parent, 2, 0), 1u);
  EXPECT_EQ(find_root(parent, 0), 1u);
  // An element that was never joined remains its own root.
  EXPECT_EQ(find_root(parent, 3), 3u);
}

// The defaults give two chunks the same date and flags, so a case differs only in what it names.
DedupChunk chunk(std::string scope, std::string text, std::string created = "2024-01-01", bool pinned = false,
                 bool hidden = false) {
  DedupChunk c;
  // The id is copied before text is moved from below; swapping the two lines would leave it with a
  // moved-from string.
  c.id = text;
  c.scope = std::move(scope);
  c.text = std::move(text);
  c.created_at = std::move(created);
  c.pinned = pinned;
  c.hidden = hidden;
  return c;
}

// In most cases the lower chunk is better on later criteria, such as more words or a newer date,
// so a check done too early makes the case fail. The short date "2025" works because dates compare
// as text and it sorts after "2024-01-01".
TEST(CanonicalRankTest, FieldsInOrder) {
  struct Case {
    const char* what;
    DedupChunk higher;
    DedupChunk lower;
  };
  const Case cases[] = {
      {"live over hidden, even a pinned hidden one",
       chunk("import:x", "short", "2020-01-01"),
       chunk("web", "many more distinct words here", "2025-01-01", true, true)},
      {"pinned over not", chunk("import:x", "few", "2020-01-01", true), chunk("web", "many distinct words here")},
      {"native over capture:", chunk("web", "few"), chunk("capture:chat", "many distinct words here", "2025-01-01")},
      {"capture: over import:", chunk("capture:chat", "few"), chunk("import:x", "many distinct words here", "2025")},
      {"prose over scaffolding", chunk("web", "plain words"), chunk("web", "# heading with many words", "2025")},
      {"more distinct words", chunk("web", "three distinct words"), chunk("web", "two words", "2025")},
      {"later created_at", chunk("web", "same words", "2024-06-01"), chunk("web", "same words", "2024-05-01")},
  };
  for (const Case& c : cases) {
    EXPECT_GT(compare_canonical_rank(c.higher, c.lower), 0) << c.what;
    // The reverse comparison must change sign, otherwise the chosen canonical would depend on the
    // order of the members.
    EXPECT_LT(compare_canonical_rank(c.lower, c.higher), 0) << c.what;
  }
  // A full tie gives 0 and leaves the choice to the caller.
  EXPECT_EQ(compare_canonical_rank(chunk("web", "same words"), chunk("web", "same words")), 0);
}

// The strongest tag stands last in the first two cases, so taking the first non-empty tag would
// fail them.
TEST(GroupTagTest, IdentityThenPrefThenFirst) {
  auto tagged = [](std::initializer_list<const char*> tags) {
    std::vector<DedupChunk> out;
    for (const char* t : tags) {
      DedupChunk c;
      c.chunk_tag = t;
      out.push_back(c);
    }
    return out;
  };
  auto tag_of = [](const std::vector<DedupChunk>& members) {
    std::vector<const DedupChunk*> ptrs;
    // Must bind by reference: the address of a loop copy would dangle by the time group_tag reads
    // it.
    for (const auto& m : members) ptrs.push_back(&m);
    return group_tag(ptrs);
  };
  EXPECT_EQ(tag_of(tagged({"", "WORK", "PREF", "IDENTITY"})), "IDENTITY");
  EXPECT_EQ(tag_of(tagged({"WORK", "PREF"})), "PREF");
  EXPECT_EQ(tag_of(tagged({"", "WORK", "HOME"})), "WORK");
  EXPECT_EQ(tag_of(tagged({"", ""})), std::nullopt);
}

}  // namespace
}  // namespace orv::memory::fact_groups

// Tokenising end to end on small fixtures of each model kind (BERT-style
// WordPiece, XLM-R-style Unigram, Gemma-style BPE), whose ids are worked
// out by hand from their vocabularies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "tokenizer/tokenizer.h"
#include "util/file.h"

namespace orv::tokenizer {
namespace {

using Ids = std::vector<std::int64_t>;

// Runs whole tokenizers on small fixture files and compares the ids, type ids and masks they give.
// Tests either load a fixture as it stands or parse it, change a section and build a tokenizer
// from the changed JSON, so one fixture covers several settings. The expected ids depend on the
// fixtures' vocabularies and must change along with them. Besides encoding, the tests cover
// cutting to a length, refused input and use from several threads.
std::filesystem::path fixture(const char* name) {
  return std::filesystem::path(ORV_TEST_FIXTURES_DIR) / "tokenizers" / name;
}

Tokenizer load(const char* name) {
  auto t = Tokenizer::from_file(fixture(name));
  if (!t) ADD_FAILURE() << t.error().chain();
  return std::move(*t);
}

// Gives the fixture as JSON that a test can edit before handing its dump to from_json.
nlohmann::json fixture_json(const char* name) {
  return nlohmann::json::parse(*util::read_file(fixture(name)));
}

TEST(WordPieceTokenizer, EncodesTextsAsTheVocabularyDictates) {
  const Tokenizer t = load("bert.json");
  struct Case {
    const char* text;
    Ids ids;
  };
  // Ids 2 and 3 frame each text, and 1 is the unknown token. "wantx" gives a single 1 although
  // "want" could be split off: a word that cannot be covered to its end is unknown as a whole.
  // "[mask]" misses the added token because of its case and falls into bracket, word and bracket,
  // hence three unknowns. Ten letters "a" become 18 for the first and nine times 19 for the rest.
  const Case cases[] = {
      {"Hello, World!", {2, 15, 11, 1, 12, 3}},          // unknown word, punctuation apart
      {"Café CAFÉ", {2, 6, 6, 3}},                        // accents stripped, lower case
      {"unwanted", {2, 7, 8, 9, 3}},                      // subword split
      {"wantx", {2, 1, 3}},                               // no piece for "x": the whole word
      {"the中国", {2, 5, 13, 14, 3}},                     // CJK set apart
      {"hello.$", {2, 15, 17, 20, 3}},                    // each punctuation mark alone
      {"hello\tthe\xC2\xA0" "cafe\x01", {2, 15, 5, 6, 3}},  // white space and controls
      {"hello[MASK]the", {2, 15, 4, 5, 3}},               // added token inside a word
      {"[mask]", {2, 1, 1, 1, 3}},                        // matched before lower case only
      {"aaaaaaaaaa", {2, 18, 19, 19, 19, 19, 19, 19, 19, 19, 19, 3}},  // 10 chars: the limit
      {"aaaaaaaaaaa", {2, 1, 3}},                         // 11 chars: past it
      {"", {2, 3}},
  };
  for (const Case& c : cases) {
    auto e = t.encode(c.text, 0);
    ASSERT_TRUE(e) << c.text << ": " << e.error().chain();
    EXPECT_EQ(e->ids, c.ids) << c.text;
    // A single text has type 0 throughout, its special tokens included, and a mask of ones as long
    // as the ids.
    EXPECT_EQ(e->type_ids, Ids(c.ids.size(), 0)) << c.text;
    EXPECT_EQ(e->attention_mask, Ids(c.ids.size(), 1)) << c.text;
  }
}

TEST(WordPieceTokenizer, AnswersItsVocabulary) {
  const Tokenizer t = load("bert.json");
  // The largest id is 20, and the size is one more.
  EXPECT_EQ(t.vocab_size(), 21u);
  EXPECT_EQ(t.token_to_id("##want"), 8);
  EXPECT_EQ(t.token_to_id("[SEP]"), 3);
  // A token the vocabulary lacks gives nothing, not the id of the unknown token.
  EXPECT_EQ(t.token_to_id("world"), std::nullopt);
  EXPECT_EQ(t.pad_id(), 0);
}

TEST(WordPieceTokenizer, CutsSingleTextsToMaxLengthWithSpecialTokens) {
  const Tokenizer t = load("bert.json");
  // Three words and two special tokens make 5, so nothing is cut; a limit of 4 drops the last
  // word, and a limit of 2 leaves the special tokens alone.
  EXPECT_EQ(t.encode("the the the", 5)->ids, (Ids{2, 5, 5, 5, 3}));  // exactly the limit
  EXPECT_EQ(t.encode("the the the", 4)->ids, (Ids{2, 5, 5, 3}));
  EXPECT_EQ(t.encode("the the the", 2)->ids, (Ids{2, 3}));
  auto too_short = t.encode("the", 1);
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().message(), "a length of 1 leaves no room for the 2 special tokens");
}

TEST(WordPieceTokenizer, PairsTakeTypeIdsAndCutTheLongerTextFirst) {
  const Tokenizer t = load("bert.json");
  struct Case {
    const char* first;
    const char* second;
    std::size_t max_length;
    Ids ids;
    Ids type_ids;
  };
  // The pair template adds three special tokens, so a limit of 6 leaves 3 for the texts. With "the
  // the the" and "hello" the short text keeps its one token and the long one gets 2. A limit of 8
  // leaves 5: three against three is cut to 2 and 3, four against three to 3 and 2, so the odd
  // token follows the longer text.
  const Case cases[] = {
      {"hello", "the cafe", 0, {2, 15, 3, 5, 6, 3}, {0, 0, 0, 1, 1, 1}},
      {"hello", "the cafe", 6, {2, 15, 3, 5, 6, 3}, {0, 0, 0, 1, 1, 1}},  // exactly the limit
      {"the the the", "hello", 6, {2, 5, 5, 3, 15, 3}, {0, 0, 0, 0, 1, 1}},
      {"hello", "the the the", 6, {2, 15, 3, 5, 5, 3}, {0, 0, 0, 1, 1, 1}},
      // Both longer than half: an even share, the odd token to the second.
      {"the the the", "cafe cafe cafe", 8, {2, 5, 5, 3, 6, 6, 6, 3}, {0, 0, 0, 0, 1, 1, 1, 1}},
      {"the the the the", "cafe cafe cafe", 8, {2, 5, 5, 5, 3, 6, 6, 3}, {0, 0, 0, 0, 0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    auto e = t.encode_pair(c.first, c.second, c.max_length);
    ASSERT_TRUE(e) << e.error().chain();
    EXPECT_EQ(e->ids, c.ids) << c.first << " | " << c.second << " / " << c.max_length;
    EXPECT_EQ(e->type_ids, c.type_ids) << c.first << " | " << c.second << " / " << c.max_length;
    EXPECT_EQ(e->attention_mask, Ids(c.ids.size(), 1));
  }
  // Two places cannot hold the three special tokens of a pair, so this fails before any text
  // counts.
  EXPECT_FALSE(t.encode_pair("a", "a", 2));
}

TEST(WordPieceTokenizer, BertProcessingMatchesTheTemplate) {
  nlohmann::json doc = fixture_json("bert.json");
  // Names the separator and the opening token with their ids in place of a template. The layout
  // must come out the same: the first separator has type 0, the second has type 1 with its text.
  doc["post_processor"] = {{"type", "BertProcessing"}, {"sep", {"[SEP]", 3}}, {"cls", {"[CLS]", 2}}};
  auto t = Tokenizer::from_json(doc.dump());
  ASSERT_TRUE(t) << t.error().chain();
  auto e = t->encode_pair("hello", "cafe", 0);
  EXPECT_EQ(e->ids, (Ids{2, 15, 3, 6, 3}));
  EXPECT_EQ(e->type_ids, (Ids{0, 0, 0, 1, 1}));
}

TEST(Tokenizer, RefusesTextThatIsNotUtf8) {
  const Tokenizer t = load("bert.json");
  // A lead byte with nothing after it, an overlong form of "/", and an encoded surrogate: three
  // different ways to break UTF-8.
  for (std::string_view bad : {"caf\xE9", "\xC0\xAF", "ok\xED\xA0\x80"}) {
    auto e = t.encode(bad, 0);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "the text is not valid UTF-8");
    // The second text of a pair is checked as well, even when the first is valid.
    EXPECT_FALSE(t.encode_pair("hello", bad, 0));
  }
}

TEST(Tokenizer, RefusesFilesItCannotFollowNamingThePart) {
  const nlohmann::json base = fixture_json("bert.json");
  struct Case {
    const char* pointer;
    nlohmann::json value;
    const char* message;
  };
  // The first four rows name a type that is not supported. The last two keep a known type but give
  // it a bad value: an unknown token that is not in the vocabulary, and text where a boolean
  // belongs. For these the outermost message names just the part, and the cause is further down
  // the chain.
  const Case cases[] = {
      {"/normalizer", {{"type", "Nmt"}}, "unsupported normalizer \"Nmt\""},
      {"/pre_tokenizer", {{"type", "UnicodeScripts"}}, "unsupported pre_tokenizer \"UnicodeScripts\""},
      {"/model/type", "WordLevel", "unsupported model \"WordLevel\""},
      {"/post_processor", {{"type", "Custom"}}, "unsupported post_processor \"Custom\""},
      {"/model/unk_token", "<unk>", "model WordPiece"},
      {"/normalizer/lowercase", "yes", "normalizer BertNormalizer"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so that one change cannot hide the effect of another.
    nlohmann::json doc = base;
    doc[nlohmann::json::json_pointer(c.pointer)] = c.value;
    auto t = Tokenizer::from_json(doc.dump());
    ASSERT_FALSE(t) << c.pointer;
    EXPECT_EQ(t.error().message(), c.message) << t.error().chain();
  }
  auto missing = Tokenizer::from_file(fixture("no-such.json"));
  ASSERT_FALSE(missing);
  // The path is looked for in the whole chain, because it is added as context around the read
  // error.
  EXPECT_NE(missing.error().chain().find("no-such.json"), std::string::npos);
}

TEST(UnigramTokenizer, EncodesTextsAsTheScoresDictate) {
  const Tokenizer t = load("xlm-roberta.json");
  struct Case {
    const char* text;
    Ids ids;
  };
  // Ids 0 and 2 frame each text, 3 is the unknown token and 4 the word mark standing alone. The
  // mark is put before each stretch, so two snowmen give 4 and one fused 3, and the comma after
  // the mask gives 4 and 14. The mask takes the space to its left, so no extra mark appears
  // between 7 and 16.
  const Case cases[] = {
      {"hello", {0, 6, 7, 2}},                        // best sum, not the longest first piece
      {"caf\u00E9", {0, 10, 11, 2}},
      {"cafe\u0301", {0, 10, 11, 2}},                // the character map composes
      {"\uFB01", {0, 13, 2}},                        // and unfolds a ligature
      {"the\u3000\u3000hello", {0, 5, 6, 7, 2}},    // to spaces, then one space
      {"\u2603\u2603 the", {0, 4, 3, 5, 2}},        // unknown characters fuse
      {"hello <mask>,", {0, 6, 7, 16, 4, 14, 2}},    // the mask takes the space before it
      {"", {0, 2}},
  };
  for (const Case& c : cases) {
    auto e = t.encode(c.text, 0);
    ASSERT_TRUE(e) << c.text << ": " << e.error().chain();
    EXPECT_EQ(e->ids, c.ids) << c.text;
  }
  EXPECT_EQ(t.vocab_size(), 17u);
  EXPECT_EQ(t.pad_id(), 1);
}

TEST(UnigramTokenizer, PairsFollowTheDoubleSeparatorTemplate) {
  const Tokenizer t = load("xlm-roberta.json");
  auto e = t.encode_pair("hello", "the", 0);
  ASSERT_TRUE(e) << e.error().chain();
  // Four special tokens: one in front, two between the texts and one at the end. The second text
  // does not switch to type 1 here, so the seven type ids are 0.
  EXPECT_EQ(e->ids, (Ids{0, 6, 7, 2, 2, 5, 2}));
  EXPECT_EQ(e->type_ids, Ids(7, 0));
  // Seven places less four leave 3 for two texts of 2 tokens; on a tie the second gets the odd
  // one, so "hello" keeps 6 and loses 7.
  EXPECT_EQ(t.encode_pair("hello", "the the", 7)->ids, (Ids{0, 6, 2, 2, 5, 5, 2}));

  nlohmann::json doc = fixture_json("xlm-roberta.json");
  // The same layout written as a named processor in place of a template; ids and types must agree
  // with those above.
  doc["post_processor"] = {{"type", "RobertaProcessing"}, {"sep", {"</s>", 2}}, {"cls", {"<s>", 0}},
                           {"trim_offsets", true}, {"add_prefix_space", true}};
  auto roberta = Tokenizer::from_json(doc.dump());
  ASSERT_TRUE(roberta) << roberta.error().chain();
  EXPECT_EQ(roberta->encode_pair("hello", "the", 0)->ids, e->ids);
  EXPECT_EQ(roberta->encode_pair("hello", "the", 0)->type_ids, e->type_ids);
}

TEST(UnigramTokenizer, FollowsThePrependSchemeAndByteFallback) {
  nlohmann::json doc = fixture_json("xlm-roberta.json");
  // Now only the start of the text gets the word mark, so the 4 before the comma's 14 is gone.
  doc["pre_tokenizer"]["prepend_scheme"] = "first";
  auto first = Tokenizer::from_json(doc.dump());
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(first->encode("hello <mask>,", 0)->ids, (Ids{0, 6, 7, 16, 14, 2}));

  doc = fixture_json("xlm-roberta.json");
  // The three UTF-8 bytes of U+2603. Unigram ids are positions in the vocabulary list, so the
  // appended entries become 17, 18 and 19.
  for (const char* byte : {"<0xE2>", "<0x98>", "<0x83>"}) doc["model"]["vocab"].push_back({byte, -5.0});
  doc["model"]["byte_fallback"] = true;
  auto bytes = Tokenizer::from_json(doc.dump());
  ASSERT_TRUE(bytes) << bytes.error().chain();
  EXPECT_EQ(bytes->encode("\u2603", 0)->ids, (Ids{0, 4, 17, 18, 19, 2}));
  // U+00FC has no byte tokens here, so the whole fused run, snowman included, falls back to one
  // unknown.
  EXPECT_EQ(bytes->encode("\u2603\u00FC", 0)->ids, (Ids{0, 4, 3, 2}));  // not every byte: unknown
}

TEST(BpeTokenizer, MergesByRankWithByteFallback) {
  struct Case {
    const char* text;
    Ids ids;
  };
  // The merges rank l+l, h+e, ll+o, he+llo. "hello" passes through h e ll o, he ll o and he llo to
  // 16. "ello" stops at e and llo, giving 10 and 15. In "lll" the left pair merges first, leaving
  // 14 and 11.
  const Case cases[] = {
      {"hello", {2, 16, 1}},
      {"hel", {2, 13, 11, 1}},
      {"lll", {2, 14, 11, 1}},   // equal ranks: leftmost first
      {"ello", {2, 10, 15, 1}},  // rank order, not left to right
      {"lo", {2, 11, 12, 1}},    // in the vocabulary, but no merge makes it
      {"he ll", {2, 13, 8, 14, 1}},
      {"\U0001F600", {2, 4, 5, 6, 7, 1}},  // an emoji as its bytes
      {"h\u00E9\u00E9o", {2, 9, 3, 12, 1}},  // no byte tokens for it: one fused unknown
      {"hello<start_of_turn>he", {2, 16, 17, 13, 1}},
  };
  nlohmann::json pairs = fixture_json("gemma-bpe.json");
  // Writes the merges as two-element arrays, the other form the reader takes; the order of the
  // list is the rank, so it must stay as it is. Both tokenizers then have to pass the same cases.
  pairs["model"]["merges"] = nlohmann::json::array();
  for (auto [a, b] : {std::pair{"l", "l"}, {"h", "e"}, {"ll", "o"}, {"he", "llo"}})
    pairs["model"]["merges"].push_back(nlohmann::json::array({a, b}));
  auto from_pairs = Tokenizer::from_json(pairs.dump());
  ASSERT_TRUE(from_pairs) << from_pairs.error().chain();
  for (const Tokenizer& t : {load("gemma-bpe.json"), *from_pairs}) {
    for (const Case& c : cases) {
      auto e = t.encode(c.text, 0);
      ASSERT_TRUE(e) << c.text << ": " << e.error().chain();
      EXPECT_EQ(e->ids, c.ids) << c.text;
    }
  }
}

TEST(BpeTokenizer, HonoursIgnoreMergesAndFuseUnk) {
  nlohmann::json doc = fixture_json("gemma-bpe.json");
  doc["model"]["ignore_merges"] = true;
  doc["model"]["fuse_unk"] = false;
  auto t = Tokenizer::from_json(doc.dump());
  ASSERT_TRUE(t) << t.error().chain();
  // With merges ignored, a piece found whole in the vocabulary is taken as it is: "lo" gives 18
  // here, but 11 and 12 when merges decide.
  EXPECT_EQ(t->encode("lo", 0)->ids, (Ids{2, 18, 1}));
  // Without fusing, each unknown character gives its own 3.
  EXPECT_EQ(t->encode("\u00E9\u00E9", 0)->ids, (Ids{2, 3, 3, 1}));

  doc = fixture_json("gemma-bpe.json");
  // "o" is in the vocabulary and "x" is not; such a merge must fail at load time and name itself.
  doc["model"]["merges"].push_back("o x");
  auto bad = Tokenizer::from_json(doc.dump());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(), "model BPE: the merge o x names a token outside the vocabulary");
  doc = fixture_json("gemma-bpe.json");
  // Dropout would make merges random, and a file that asks for it is refused.
  doc["model"]["dropout"] = 0.1;
  EXPECT_FALSE(Tokenizer::from_json(doc.dump()));
}

// One tokenizer serves every thread of a runner; the pattern searches must
// keep no state in the shared compiled pattern.
TEST(Tokenizer, EncodesFromManyThreadsAtOnce) {
  const Tokenizer t = load("xlm-roberta.json");
  std::string text;
  // Runs of spaces, an added token, a combining accent and an unknown character bring the
  // normaliser, the added-token search and the model into play on each pass.
  for (int i = 0; i < 40; ++i) text += "the  hello <mask>, cafe\u0301   \u2603 ";
  // Worked out on one thread before the others start, as the result they are held to.
  const Ids want = t.encode(text, 0)->ids;
  std::vector<std::thread> threads;
  // One counter per thread: each thread writes its own element, so the counters need no lock, and
  // they are read after the joins.
  std::vector<int> wrong(8, 0);
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 20; ++i)
        if (t.encode(text, 0)->ids != want) ++wrong[static_cast<std::size_t>(k)];
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace orv::tokenizer

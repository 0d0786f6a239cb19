// Tests of the rule language: how a pattern text is recognised, every
// pattern type that reads only the query, literal conversion, and tracing.
#include "parameter_engine/rule_language.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::parameter_engine {
namespace {

using nlohmann::json;

// One row of a case table. The expected text is compared with dump(), which writes object keys in
// sorted order without spaces, so a row that yields an object must list its keys alphabetically:
// deep, n, q, s.
struct Case {
  const char* pattern;
  const char* query;
  const char* expected;  // the result's JSON text: 6.0 and 6 differ
};

// Holding a std::string, the pattern goes through the recognition tests. The context has no config
// and no llm state, and tracing is fixed off so that a DEBUG variable in the environment adds no
// output. An error comes back as "error: ..." text, which is no JSON text, so a failing row shows
// up as a mismatch instead of reading an empty result.
std::string eval_plain(const std::string& pattern, const std::string& query) {
  EvalContext ctx;
  ctx.trace = false;
  auto value = evaluate_pattern(ctx, ExtractionPattern{pattern}, query);
  if (!value) return "error: " + value.error().message();
  return value->dump();
}

// The structured form skips recognition: the body reaches its type with its bars intact, which the
// plain form cannot offer for types such as replace.
std::string eval_structured(const std::string& type, const std::string& body,
                            const std::string& query) {
  EvalContext ctx;
  ctx.trace = false;
  auto value = evaluate_pattern(ctx, ExtractionPattern{StructuredPattern{type, body, {}}}, query);
  if (!value) return "error: " + value.error().message();
  return value->dump();
}

// EXPECT rather than ASSERT, so one wrong row does not hide those after it.
void expect_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(eval_plain(c.pattern, c.query), c.expected)
        << "pattern: " << c.pattern << "\nquery: " << c.query;
  }
}

// Each row depends on which test claims the text first. The bar in "regex:(a|b)" stays an
// alternation and the bar in a map separates entries, while "transform:...|uppercase" is cut at
// its bar, so the whole query comes out in capitals. "note" is no known type, which leaves just
// its body.
TEST(RuleLanguage, RecognitionOrder) {
  expect_cases({
      {"hello", "anything", R"("hello")"},
      {"trim|uppercase", "  hello  ", R"("HELLO")"},
      {"note:buy milk", "x", R"("buy milk")"},
      {"regex:(a|b)", "xbx", R"("b")"},
      {"keyword:after_file|uppercase", "open file notes.txt", R"("NOTES.TXT")"},
      {"map:a=1|default:2", "zzz", R"("2")"},
      {"map:a=1|default:2", "a", R"("1")"},
      // A bar makes a pipeline of every other type, the replace type included.
      {"replace:hello|bye", "hello hello", R"("hello hello")"},
      {"transform:keyword:after_file|uppercase", "open file notes.txt", R"("OPEN FILE NOTES.TXT")"},
      {"conditional:if_contains:x|then:default:1|else:default:2", "x", "1"},
      {"template:Find {{query}} now", "cats", R"("Find cats now")"},
  });
}

// The JSON type tells which side answered: a match is text ("12"), while the default goes through
// literal conversion and becomes the number 5. A default may itself be a map, conditional or
// template, and it is then evaluated against the same query: "a red car" has no digits, so the map
// looks at it and gives "rouge".
TEST(RuleLanguage, RegexWithDefault) {
  expect_cases({
      {R"(regex:\d+|default:5)", "take 12 items", R"("12")"},
      {R"(regex:\d+|default:5)", "take all", "5"},
      {R"(regex:\d+|default:{"k":[1]})", "none", R"({"k":[1]})"},
      {R"(regex:\d+|default:{bad)", "none", R"("{bad")"},
      {R"(regex:\d+|default: )", "none", R"(" ")"},
      // A blank match counts as no match.
      {R"(regex:\s+|default:7)", "a b", "7"},
      {R"(regex:\d+|default:map:red=rouge|default:gris)", "a red car", R"("rouge")"},
      {R"(regex:\d+|default:conditional:if_contains:x|then:default:1|else:default:2)", "y", "2"},
      {R"(regex:\d+|default:template:n={{query}})", "none", R"("n=none")"},
  });
  // The structured form never reads a default: the bar is an alternation.
  EXPECT_EQ(eval_structured("regex", R"(\d+|default:5)", "take all"), R"("")");
  // The query contains the words "default:5" themselves, which proves that the second alternative
  // is matched as an expression and is not merely ignored.
  EXPECT_EQ(eval_structured("regex", R"(\d+|default:5)", "x default:5"), R"("default:5")");
}

// With groups, regex returns a group and not the whole match: (a)(b) on "ab" gives "a". An unset
// group falls back, so (\d+)?x on "x" gives "x", and an empty first group is passed over.
// regex_all keeps whole matches whatever the groups, and reports no match or a bad expression as
// [] where regex gives empty text. x* on "ab" matches emptily at offsets 0, 1 and 2, hence three
// entries.
TEST(RuleLanguage, RegexTypes) {
  expect_cases({
      {"regex:(\\d+)?x", "x", R"("x")"},
      {"regex:(a)(b)", "ab", R"("a")"},
      {"regex:()(b)", "ab", R"("b")"},
      {"regex:[", "abc", R"("")"},
      {"regex:q", "abc", R"("")"},
      {"regex:ABC", "abc", R"("")"},
      {"regex:(?i)ABC", "xabc", R"("abc")"},
      // RE2 refuses backreferences and lookaround: invalid, so empty.
      {"regex:(a)\\1", "aa", R"("")"},
      {"regex:a(?=b)", "ab", R"("")"},
      {"regex:\\b([a-z]+)\\.com\\b", "see example.com now", R"("example")"},
      {"regex_all:\\d+", "1 and 22", R"(["1","22"])"},
      {"regex_all:(\\d)x", "1x 2x", R"(["1x","2x"])"},
      {"regex_all:\\d+", "none", "[]"},
      {"regex_all:[", "1", "[]"},
      {"regex_all:x*", "ab", R"(["","",""])"},
  });
  // An automaton past the memory bound is refused, so it matches nothing.
  const std::string letters(1000, 'a');
  // A thousand letters would satisfy this expression, so the empty result can only come from
  // compile_regex refusing it.
  EXPECT_EQ(eval_plain("regex:\\pL{1000}", letters), R"("")");
  // The same class with a small repeat compiles, which rules out \pL itself as the reason for the
  // refusal above.
  EXPECT_EQ(eval_plain("regex:\\pL{10}", letters), R"("aaaaaaaaaa")");
}

// The keyword type works on words: the match ignores letter case, the words kept retain theirs,
// and they are joined by single spaces. For before_, "file one file" gives "one", so an occurrence
// with nothing in front of it does not settle the answer. In the remove list a space after a comma
// belongs to the term: "the, cat" removes "the" but leaves "cat".
TEST(RuleLanguage, KeywordRemoveReplace) {
  expect_cases({
      {"keyword:after_file", "Open FILE report.txt now", R"("report.txt now")"},
      {"keyword:after_file", "open  file\ta   b", R"("a b")"},
      {"keyword:before_file", "file one file", R"("one")"},
      {"keyword:before_file", "file", R"("")"},
      {"keyword:after_file", "open file", R"("")"},
      {"keyword:after_ÉTÉ", "un été chaud", R"("chaud")"},
      {"keyword:after_", "a b", R"("")"},
      {"keyword:sideways_file", "a file b", R"("")"},
      {"keyword:missing", "a file b", R"("")"},
      {"remove:search,find,the", "Find THE cat", R"("cat")"},
      {"remove:the, cat", "the cat", R"("cat")"},
      {"remove:x", "  a   b  ", R"("a b")"},
  });
  // The replace rows use the structured form because a bar in plain text would turn them into a
  // pipeline.
  EXPECT_EQ(eval_structured("replace", "hello|bye", "hello hello"), R"("bye bye")");
  // Both sides of the bar are trimmed; untrimmed, " l " would not occur in "hello".
  EXPECT_EQ(eval_structured("replace", " l | L ", "hello"), R"("heLLo")");
  // Without a bar there is no replacement text, and the query comes back unchanged.
  EXPECT_EQ(eval_structured("replace", "abc", "abc abc"), R"("abc abc")");
  // The search resumes after each hit: "aa" is found at 0, the scan goes on at 2, and the single
  // "a" left over is copied.
  EXPECT_EQ(eval_structured("replace", "aa|b", "aaa"), R"("ba")");
  EXPECT_EQ(eval_structured("replace", "|-", "ab"), R"("-a-b-")");
  EXPECT_EQ(eval_structured("replace", "Hello|x", "hello"), R"("hello")");
}

// The order of readings shows at the limits. 9223372036854775807 is the largest signed 64-bit
// integer and stays one; a value one higher no longer fits and is read as a float. 1e400 overflows
// to infinity, which JSON cannot hold, so it becomes null. Words are matched exactly ("True" stays
// text), and a leading space is enough to make " 5" text.
TEST(RuleLanguage, LiteralConversion) {
  expect_cases({
      {"default:42", "", "42"},
      {"default:-7", "", "-7"},
      {"default:+7", "", "7"},
      {"default:9223372036854775807", "", "9223372036854775807"},
      {"default:9223372036854775808", "", "9.223372036854776e+18"},
      {"default:4.5", "", "4.5"},
      {"default:1e3", "", "1000.0"},
      {"default:.5", "", "0.5"},
      {"default:NaN", "", "null"},
      {"default:-Infinity", "", "null"},
      {"default:1e400", "", "null"},
      {"default:true", "", "true"},
      {"default:false", "", "false"},
      {"default:null", "", "null"},
      {"default:True", "", R"("True")"},
      {"default:[1,2]", "", "[1,2]"},
      {"default:{}", "", "{}"},
      {"default:[1,", "", R"("[1,")"},
      {"default:", "", R"("")"},
      {"default:12abc", "", R"("12abc")"},
      {"default: 5", "", R"(" 5")"},
      {"default:0x10", "", R"("0x10")"},
      {"default:template:Find {{ query }}", "cats", R"("Find cats")"},
  });
  // An exponent without a digit before it is no number, whereas a trailing point, as in the next
  // check, is accepted.
  EXPECT_EQ(literal_to_value("e5").dump(), R"("e5")");
  EXPECT_EQ(literal_to_value("5.").dump(), "5.0");
}

// Numeric results are floats, hence 5.0 for "5". The length counts UTF-8 bytes: "héllo" has five
// characters but gives 6.0. What cannot be computed comes back as text with the query already put
// in: "query - 1" with "-3" gives "-3 - 1", and 2+3+4 stays text because it has two operators.
TEST(RuleLanguage, Expressions) {
  expect_cases({
      {"expr:query.length()", "héllo", "6.0"},
      {"expr:query.length()", "", "0.0"},
      {"expr:10/4", "", "2.5"},
      {"expr:10/0", "", R"("10/0")"},
      {"expr:2+3+4", "", R"("2+3+4")"},
      {"expr:query * 2", "4", "8.0"},
      {"expr:query - 1", "-3", R"("-3 - 1")"},
      {"expr:1e308*10", "", "null"},
      {"expr:5", "", "5.0"},
      {"expr:inf", "", "null"},
      {"expr:query.uppercase()", "ab c", R"("AB C")"},
      {"expr:query.uppercase()", "straße", R"("STRASSE")"},
      {"expr:query.lowercase()", "ÀB", R"("àb")"},
      {"expr:query.trim()", "  x y  ", R"("x y")"},
      {"expr:hello world", "", R"("hello world")"},
  });
}

// For jsonpath the query is the document itself, and a missing key, a bad index or text that is
// not JSON gives null. For object the body is the document: its string members are evaluated as
// patterns against the query, while numbers and nested objects are copied, so deep.x keeps
// "regex:7" unevaluated.
TEST(RuleLanguage, JsonPathAndObject) {
  expect_cases({
      {"jsonpath:$.a[1]", R"({"a":[5,6]})", "6"},
      {"jsonpath:$.a[+1]", R"({"a":[5,6]})", "6"},
      {"jsonpath:$.a[2]", R"({"a":[5,6]})", "null"},
      {"jsonpath:$.a[-1]", R"({"a":[5,6]})", "null"},
      {"jsonpath:$.b", R"({"a":[5,6]})", "null"},
      {"jsonpath:$.a", "not json", "null"},
      {"jsonpath:$.items[1].name", R"({"items":[{"name":"x"},{"name":"y"}]})", R"("y")"},
      {"jsonpath:items.1.name", R"({"items":[{"name":"x"},{"name":"y"}]})", R"("y")"},
      {"jsonpath:items[1]name", R"({"items":[{"name":"x"},{"name":"y"}]})", "null"},
      {"jsonpath:$.a.b", R"({"a":3})", "null"},
      {"jsonpath:$.", R"({"a":{"b":[1]}})", R"({"a":{"b":[1]}})"},
      {"jsonpath: a . b ", R"({"a":{"b":[1]}})", "[1]"},
      {R"(object:{"q":"regex:[0-9]+","n":1,"s":"plain","deep":{"x":"regex:7"}})", "id 7",
       R"({"deep":{"x":"regex:7"},"n":1,"q":"7","s":"plain"})"},
      {"object:[1]", "id 7", "{}"},
      {"object:{bad", "id 7", "{}"},
  });
  // A member's pipeline goes through the transform type, so it is read as
  // the body of that type (a plain pattern with a bar would be a pipeline).
  EXPECT_EQ(eval_structured("object", R"({"f":"transform:keyword:after_file|uppercase"})",
                            "open file a.txt"),
            R"({"f":"A.TXT"})");
  EXPECT_EQ(eval_structured("transform", "keyword:after_file|uppercase", "open file a.txt"),
            R"("A.TXT")");
}

// ORV_SECRET_TOKEN is given a value so that its empty result proves a refusal by name, not merely
// an unset variable. The names are matched with their letter case.
TEST(RuleLanguage, SafeEnvironment) {
  testing::EnvGuard env;
  env.set("ORV_USER_ID", "u-42");
  env.set("ORV_PROJECT_PATH", nullptr);
  env.set("ORV_SECRET_TOKEN", "leak");
  expect_cases({
      {"env_safe:ORV_USER_ID", "", R"("u-42")"},
      {"env_safe:ORV_PROJECT_PATH", "", R"("")"},
      {"env_safe:PATH", "", R"("")"},
      {"env_safe:ORV_SECRET_TOKEN", "", R"("")"},
      {"env_safe:orv_user_id", "", R"("")"},
  });
  // Set only after the table, which expects this variable to read as empty; the new value is seen
  // because the environment is read at each call.
  env.set("ORV_PROJECT_PATH", "/srv/p");
  EXPECT_EQ(read_safe_env("ORV_PROJECT_PATH"), json("/srv/p"));
}

// The result has three layers: the evaluation may fail, the key may be absent, and only then is
// there a value. A miss is therefore a success that holds nothing, which is why the first check
// inside the loop still demands has_value().
TEST(RuleLanguage, RunExtractorLooksUpTheExactKey) {
  ExtractionConfig config;
  config.extractors.emplace("files::read.path",
                            ExtractionPattern{std::string("keyword:after_file")});
  EvalContext ctx;
  ctx.config = &config;
  ctx.trace = false;
  auto hit = run_extractor(ctx, "files::read.path", "read file a.txt");
  ASSERT_TRUE(hit.has_value());
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ(**hit, json("a.txt"));
  // These differ from the stored key in letter case, by a missing tail and by a missing head, so
  // neither a prefix nor a suffix search would pass.
  for (const char* key : {"files::read.Path", "files::read", "path"}) {
    auto miss = run_extractor(ctx, key, "read file a.txt");
    ASSERT_TRUE(miss.has_value());
    EXPECT_FALSE(miss->has_value()) << key;
  }
  // The config pointer stays null here, which must read as having no extractors.
  EvalContext empty;
  auto none = run_extractor(empty, "files::read.path", "q");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// ctx.trace is left unset so that DEBUG decides. An empty DEBUG already counts as set.
TEST(RuleLanguage, TracingFollowsDebugAndNeverChangesTheResult) {
  ExtractionConfig config;
  // The broken expression makes one evaluation produce the found, pattern, refusal and result
  // lines together.
  config.extractors.emplace("k", ExtractionPattern{std::string("regex:[")});
  // Stored only to be listed: looking up another key with the same marker, which is absent, must
  // name this one in the trace.
  config.extractors.emplace("a.QO-Sequential-Thinking.x", ExtractionPattern{std::string("x")});
  testing::EnvGuard env;
  env.set("DEBUG", "");
  EvalContext ctx;
  ctx.config = &config;
  ::testing::internal::CaptureStderr();
  auto traced = run_extractor(ctx, "k", "q");
  auto absent = run_extractor(ctx, "b.QO-Sequential-Thinking.y", "q");
  // Capturing ends before the checks, so the later CaptureStderr does not start while this one is
  // still active, which GoogleTest does not allow.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(traced.has_value() && traced->has_value());
  EXPECT_EQ(**traced, json(""));
  EXPECT_NE(err.find("✅ Found extractor for 'k'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("   Pattern string: 'regex:['\n"), std::string::npos) << err;
  EXPECT_NE(err.find("❌ Invalid regex pattern: '['\n"), std::string::npos) << err;
  EXPECT_NE(err.find("✅ Extractor applied for 'k': \"\"\n"), std::string::npos) << err;
  EXPECT_NE(err.find("a.QO-Sequential-Thinking.x"), std::string::npos) << err;
  EXPECT_NE(err.find("❌ Extractor NOT found for 'b.QO-Sequential-Thinking.y'\n"), std::string::npos)
      << err;

  // The same context is reused, which shows that DEBUG is read anew and not remembered from the
  // first run.
  env.set("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  auto quiet = run_extractor(ctx, "k", "q");
  auto quiet_absent = run_extractor(ctx, "b.QO-Sequential-Thinking.y", "q");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(quiet.has_value() && quiet->has_value());
  EXPECT_EQ(**quiet, json(""));
}

TEST(RuleLanguage, WordHelpers) {
  std::vector<std::string> words = {"The", "cat", "THE", "thé", "dog"};
  retain_words_not_matching(words, "the");
  EXPECT_EQ(words, (std::vector<std::string>{"cat", "thé", "dog"}));

  // The keys hold the marker at the start, the marker in the middle, the marker in lower case,
  // which must not count, and no marker at all.
  std::unordered_map<std::string, ExtractionPattern> extractors;
  for (const char* key : {"QO-Sequential-Thinking::think.thought", "x::QO-Sequential-Thinking",
                          "qo-sequential-thinking::a", "files::read.path"}) {
    extractors.emplace(key, ExtractionPattern{std::string("x")});
  }
  // The map's own order, filtered: the names come in the order the map walks them.
  std::vector<std::string> walked;
  for (const auto& [name, pattern] : extractors) {
    if (name == "QO-Sequential-Thinking::think.thought" || name == "x::QO-Sequential-Thinking")
      walked.push_back(name);
  }
  EXPECT_EQ(sequential_thinking_servers(extractors), walked);
  // Without this count, two equally empty lists would satisfy the comparison above.
  EXPECT_EQ(walked.size(), 2u);
  EXPECT_TRUE(sequential_thinking_servers({}).empty());
}

}  // namespace
}  // namespace orv::parameter_engine

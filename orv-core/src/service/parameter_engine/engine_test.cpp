// Tests of one generation: the cache by query, the memories injected once,
// the rule path's order of sources and its diagram repair, the refusal of
// invented targets for tools that change things, and secrets kept out of
// traces.
#include "parameter_engine/engine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "parameter_engine/diagrams.h"
#include "parameter_engine/smart_defaults.h"
#include "support/scoped_env.h"
#include "support/standin_workspace.h"
#include "support/temp_dir.h"

namespace orv::parameter_engine {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using K = FieldGenerator::Kind;

// Runs whole generations against an engine whose extractors and rules are put in by hand instead
// of being read from a file. A test installs entries with extractor() and rule(), calls generate()
// and compares the returned JSON; refusals and a few internal steps are called directly. Each test
// gets a fresh engine, but the argument cache lives on between the calls of one test, so a test
// that changes the setup for the same tool, query and schema clears it first. EngineLlmTest
// further down repeats the pattern on another base, with queued model answers and a count of
// requests.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old folder has to be saved before the move. The temporary folder then becomes the
    // working folder, which is the value a reading tool gets for its path argument.
    old_cwd_ = fs::current_path();
    fs::current_path(tmp_.path());
    // Traces follow DEBUG, so a value from the developer's shell must not reach the tests; the
    // ones that want traces set it themselves.
    env_.set("DEBUG", nullptr);
    env_.set("KVARA_KERNEL", nullptr);
    engine_.project_root = tmp_.path();
  }
  // Runs before the members are destroyed, so the process has already left the temporary folder
  // when tmp_ goes away, and the next test starts where this one did.
  void TearDown() override { fs::current_path(old_cwd_); }

  // The key has the form signature.argument, such as docs::lookup.query. A second call with the
  // same key replaces the rule text but leaves the argument cache alone, so queries already
  // answered keep their old result.
  void extractor(const std::string& key, const std::string& rule) {
    engine_.config.extractors.insert_or_assign(key, ExtractionPattern{rule});
  }
  void rule(const std::string& signature, std::vector<std::string> required,
            std::map<std::string, FieldGenerator> generators = {}) {
    // A required field without an entry in generators is legal: it then depends on an extractor or
    // on the smart default.
    ParameterRule r;
    r.tool_signature = signature;
    r.required_fields = std::move(required);
    r.field_generators = std::move(generators);
    engine_.rules[signature] = r;
  }
  json generate(std::string_view server, std::string_view tool, std::string_view query,
                const json& schema, const json* context = nullptr) {
    auto out = generate_parameters(engine_, server, tool, query, schema, context);
    // The error is read only when the expectation fails, as the message part of the macro is not
    // evaluated otherwise. The test goes on with a null JSON, which makes the caller's comparison
    // fail too.
    EXPECT_TRUE(out) << out.error().chain();
    return out ? *out : json();
  }

  testing::TempDir tmp_;
  testing::EnvGuard env_;
  ParameterEngine engine_;
  fs::path old_cwd_;
};

const json kQuerySchema = json::parse(R"({"properties":{"query":{"type":"string"}}})");
const json kContextSchema = json::parse(
    R"({"properties":{"query":{"type":"string"},"memory":{"type":"string"},"context":{"type":"string"}}})");
// Four shapes of memory: a text whose first line gets trimmed, a missing path shown as "?", a
// blank text and an entry without text. The last two give no line, so two lines are expected from
// four entries.
const json kMemories = json::parse(
    R"({"memories":[{"path":"notes/a.md","text":"  first line  \nsecond"},{"text":"no path"},{"path":"b","text":"   "},{"path":7}]})");

TEST_F(EngineTest, EachQueryGetsItsOwnArguments) {
  EXPECT_EQ(generate("docs", "lookup", "postgres indexes", kQuerySchema),
            json::parse(R"({"query":"postgres indexes"})"));
  EXPECT_EQ(generate("docs", "lookup", "redis streams", kQuerySchema),
            json::parse(R"({"query":"redis streams"})"));
  // The same query again comes from the cache: a changed extractor is not
  // consulted.
  extractor("docs::lookup.query", "default:changed");
  EXPECT_EQ(generate("docs", "lookup", "redis streams", kQuerySchema),
            json::parse(R"({"query":"redis streams"})"));
  // A query the cache has not seen shows that the new extractor works, so the unchanged answer
  // just before really came from the cache.
  EXPECT_EQ(generate("docs", "lookup", "new words", kQuerySchema),
            json::parse(R"({"query":"changed"})"));
}

TEST_F(EngineTest, MemoriesAreInjectedOncePerCall) {
  const std::string block = "- [notes/a.md] first line\n- [?] no path";
  // "context" (which holds "text") is filled with the query; the memories
  // follow it, and "context" is preferred to "memory".
  for (int call = 0; call < 3; ++call) {
    // The first pass fills the cache and the next two read it. If the object were cached after the
    // injection, the second pass would carry the block twice and the third pass three times.
    const json args = generate("docs", "lookup", "q", kContextSchema, &kMemories);
    EXPECT_EQ(args.value("context", ""), "q\n\n--- Relevant memories ---\n" + block) << call;
    EXPECT_FALSE(args.contains("memory")) << call;
  }
  // Without a context the cached arguments carry no memories.
  EXPECT_EQ(generate("docs", "lookup", "q", kContextSchema)["context"], "q");

  // An empty field takes the lines alone.
  const json memory_only = json::parse(R"({"properties":{"memory":{"type":"string"}}})");
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(generate("docs", "recall", "q", memory_only, &kMemories), json({{"memory", block}}));
  }
}

TEST_F(EngineTest, MemoriesChangeNothingWithoutLinesOrAContextField) {
  // Only the first line of a text counts: " \n x" starts with a blank line, so its "x" is not used
  // and the entry gives nothing.
  const json blank = json::parse(R"({"memories":[{"path":"a","text":" \n x"},{"text":""}]})");
  EXPECT_EQ(generate("docs", "lookup", "q", kContextSchema, &blank),
            json::parse(R"({"context":"q","query":"q"})"));
  // These memories do give lines, but the schema has no property to hold them, so the arguments
  // stay as generated.
  EXPECT_EQ(generate("docs", "lookup2", "q", kQuerySchema, &kMemories),
            json::parse(R"({"query":"q"})"));
  // Starting from an empty object shows that a missing field is created, and that the property's
  // name is enough: its schema here is an empty object without a type.
  json args = json::object();
  inject_memory_context(args, json::parse(R"({"properties":{"system_context":{}}})"), &kMemories);
  EXPECT_EQ(args, json({{"system_context", "- [notes/a.md] first line\n- [?] no path"}}));
}

TEST_F(EngineTest, QueryIntentLabels) {
  // "CPU load" is in capitals on purpose: query_intent expects lower case, so the generation has
  // to lower the query before it asks for a label.
  const std::pair<const char*, const char*> cases[] = {
      {"show the program list", "system_memory_analysis"},
      {"CPU load", "system_cpu_analysis"},
      {"check disk space", "system_storage_analysis"},
      {"analyze this", "code_analysis"},
      {"debug the crash", "error_debugging"},
      {"find docs", "information_search"},
      {"hello", "general_query"},
  };
  // The query context has an Intent line but no Colour line; the second field shows what a
  // FromContext generator gives for a key it cannot find.
  rule("sys::probe", {"intent", "colour"},
       {{"intent", {K::FromContext, "Intent"}}, {"colour", {K::FromContext, "Colour"}}});
  for (const auto& [query, label] : cases) {
    engine_.parameter_cache.clear();
    const json args = generate("sys", "probe", query, json::object());
    EXPECT_EQ(args["intent"], label) << query;
    EXPECT_EQ(args["colour"], "qc_default") << query;
  }
  EXPECT_EQ(engine_.query_context, "Query: hello\nServer: sys\nTool: probe\nIntent: general_query");
}

TEST_F(EngineTest, RulePathOrderOfSources) {
  // An empty string counts as no value and passes the field on to its generator. The boolean false
  // and a single space are values and stay, so the test for "nothing found" must not be a test for
  // falsiness or blankness.
  extractor("r::t.empty", "default:");
  extractor("r::t.falsy", "default:false");
  extractor("r::t.blank", "default: ");
  rule("r::t", {"empty", "falsy", "blank", "plain"},
       {{"empty", {K::Static, "from generator"}}, {"falsy", {K::Static, "unused"}}});
  EvalContext ctx = engine_.eval_context();
  const json args = generate("r", "t", "words", json::object());
  EXPECT_EQ(args["empty"], "from generator");
  EXPECT_EQ(args["falsy"], false);
  EXPECT_EQ(args["blank"], " ");
  // No extractor and no generator exist for this field. The expected value is computed with the
  // same function, so the test fixes the order of sources and not the default itself.
  EXPECT_EQ(args["plain"], smart_default(ctx, "plain", "words"));

  // Without "::" only generators count, and a field without one is left out.
  rule("plainname", {"a", "b"}, {{"a", {K::Static, "7"}}});
  // Called directly because a tool call always has a signature with "::" in it, which this rule
  // lacks. The static text "7" also comes out as the number 7, not as a string.
  auto direct = generate_from_rule(engine_, engine_.rules.at("plainname"), "q");
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, json({{"a", 7}}));
}

TEST_F(EngineTest, DiagramRepair) {
  // With code "abc" and type "d2" the code is replaced by one generated from the query while "d2"
  // stays; with a blank type, the type is detected from the query as well.
  struct Case {
    const char* code;
    const char* type;
    bool kept;
  };
  const Case cases[] = {
      {"a -> b", "d2", true}, {"@startuml\nA\n@enduml", "plantuml", true},
      {"abc", "d2", false},   {"->", "", false},
      {"abc", "", false},
  };
  const std::string query = "draw a sequence diagram of login";
  for (const auto& c : cases) {
    // Signature, query and schema are the same in each round, so without this the second case
    // would be answered with the arguments of the first.
    engine_.parameter_cache.clear();
    engine_.config.extractors.clear();
    extractor("diagram::render.code", std::string("default:") + c.code);
    extractor("diagram::render.diagram_type", std::string("default:") + c.type);
    rule("diagram::render", {"code", "diagram_type"});
    const json args = generate("diagram", "render", query, json::object());
    if (c.kept) {
      EXPECT_EQ(args["code"], c.code);
      EXPECT_EQ(args["diagram_type"], c.type);
    } else {
      EXPECT_EQ(args["code"], generate_diagram_code(query)) << c.code;
      const bool blank_type =
          std::string_view(c.type).find_first_not_of(' ') == std::string_view::npos;
      EXPECT_EQ(args["diagram_type"], blank_type ? detect_diagram_type(query) : c.type) << c.code;
    }
  }
}

TEST_F(EngineTest, InventedTargetsOfChangingToolsAreRefused) {
  const json schema = json::parse(
      R"({"required":["path","content"],"properties":{"path":{"type":"string"},"content":{"type":"string"}}})");
  auto refused =
      generate_parameters(engine_, "files", "write_file", "save the meeting notes", schema);
  // Stops the test here on an unexpected success, since the next statement reads an error that
  // would not exist.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "refused: no value for required argument 'path' of files::write_file in the query — "
            "pass it explicitly");
  // Nothing removes cache entries, so a refused object stored here could answer the same query
  // later.
  EXPECT_TRUE(engine_.parameter_cache.empty());

  // A reading tool keeps the working folder.
  const json read = generate("files", "read_file", "save the meeting notes", schema);
  // Compared with the working folder read again, not with tmp_.path(), whose spelling can differ
  // where the temporary folder is reached through a link.
  EXPECT_EQ(read["path"], fs::current_path().string());

  // A placeholder the query itself names is the person's own value.
  extractor("files::write_file.path", "default:./");
  extractor("files::write_file.content", "default:the notes");
  const json own = generate("files", "write_file", "write the notes to ./", schema);
  EXPECT_EQ(own["path"], "./");

  // Placeholders from the rule path are refused as well.
  rule("gh::create_issue", {"owner"}, {{"owner", {K::Static, "github"}}});
  // The schema is empty, so "owner" is required by the rule alone, and "github" is refused because
  // it does not occur in "open a bug".
  auto sample = generate_parameters(engine_, "gh", "create_issue", "open a bug", json::object());
  ASSERT_FALSE(sample);
  EXPECT_EQ(sample.error().message(),
            "refused: no value for required argument 'owner' of gh::create_issue in the query — "
            "pass it explicitly");
}

TEST_F(EngineTest, SecretsAreNeverTraced) {
  // The api_key value comes from the schema's default and the token from an extractor, so both
  // sources of a secret pass the trace lines.
  const json schema = json::parse(
      R"({"required":["api_key"],"properties":{"api_key":{"type":"string","default":"sk-live-123"},
          "token":{"type":"string"},"city":{"type":"string"}}})");
  extractor("weather::forecast.token", "default:tok-456");
  extractor("weather::forecast.city", "default:Oslo");
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  const json args = generate("weather", "forecast", "weather in Oslo", schema);
  // This second call takes the rule path with an empty schema, so the field's name is all that
  // marks it as secret.
  rule("weather::rule", {"token"});
  extractor("weather::rule.token", "default:tok-456");
  (void)generate("weather", "rule", "q", json::object());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(args["api_key"], "sk-live-123");
  EXPECT_EQ(args["token"], "tok-456");
  EXPECT_EQ(err.find("sk-live-123"), std::string::npos) << err;
  EXPECT_EQ(err.find("tok-456"), std::string::npos) << err;
  // Without this and the check for "Oslo", a run that traced nothing at all would pass the two
  // checks above.
  EXPECT_NE(err.find("\"***\""), std::string::npos) << err;
  EXPECT_NE(err.find("Oslo"), std::string::npos) << err;

  EXPECT_EQ(redact_secrets(args, schema),
            json::parse(R"({"api_key":"***","token":"***","city":"Oslo"})"));
  // Here the schema marks the field with writeOnly. The number 1 turns into the string "***", so a
  // redacted copy can differ in type from the arguments; "x" is not in the schema and stays.
  EXPECT_EQ(redact_secrets(json::parse(R"({"pin":1,"x":2})"),
                           json::parse(R"({"properties":{"pin":{"writeOnly":true}}})")),
            json::parse(R"({"pin":"***","x":2})"));
}

TEST_F(EngineTest, TracingAndKvaraKernelChangeNoResult) {
  const json schema =
      json::parse(R"({"properties":{"query":{"type":"string"},"limit":{"type":"integer"}}})");
  const json plain = generate("s", "t", "find 5 js errors", schema);
  for (const char* var : {"KVARA_KERNEL", "DEBUG"}) {
    // A cached answer would equal the plain one without a new generation, and the comparison would
    // prove nothing.
    engine_.parameter_cache.clear();
    env_.set(var, "1");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(generate("s", "t", "find 5 js errors", schema), plain) << var;
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (std::string_view(var) == "DEBUG") {
      EXPECT_NE(err.find("🔧 Kvara Kernel: Generating for s::t"), std::string::npos) << err;
      EXPECT_NE(err.find("   📜 JavaScript context detected!"), std::string::npos) << err;
    }
  }
}

// The llm cap counts per generation: each generation may make three calls,
// and a field whose llm extraction was capped falls back to its generator.
class EngineLlmTest : public testing::StandinWorkspaceTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, because env_ and dir_ used below belong to it.
    StandinWorkspaceTest::SetUp();
    env_.set("DEBUG", nullptr);
    engine_.llm_cap = 3;
    engine_.project_root = dir_.path();
    ParameterRule r;
    r.tool_signature = "ask::four";
    r.required_fields = {"a", "b", "c", "d"};
    // Four different rule texts ask for four separate answers, so the fourth field is the one that
    // meets the cap.
    for (const char* f : {"a", "b", "c", "d"}) {
      engine_.config.extractors.insert_or_assign(std::string("ask::four.") + f,
                                                 ExtractionPattern{std::string("llm:name ") + f});
      r.field_generators[f] = FieldGenerator{K::Static, "capped"};
    }
    engine_.rules[r.tool_signature] = r;
  }
  ParameterEngine engine_;
};

TEST_F(EngineLlmTest, TheCapOfThreeHoldsPerGeneration) {
  // One answer more than the six expected calls: a call beyond the cap would find an answer and
  // show up in the request count.
  for (const char* answer : {"1", "2", "3", "4", "5", "6", "7"}) {
    standin_.queue(testing::anthropic_text(answer));
  }
  auto first = generate_parameters(engine_, "ask", "four", "first query", json::object());
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(standin_.requests().size(), 3u);
  EXPECT_EQ((*first)["d"], "capped");
  auto second = generate_parameters(engine_, "ask", "four", "second query", json::object());
  ASSERT_TRUE(second) << second.error().chain();
  // The count runs over both generations, 3 + 3 = 6. A counter that was not reset would leave it
  // at 3.
  EXPECT_EQ(standin_.requests().size(), 6u);
  EXPECT_EQ((*second)["d"], "capped");
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace orv::parameter_engine

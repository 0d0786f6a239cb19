// Tests of parameter rules: the strict JSON reading, the rule derived from an
// input schema, secret arguments and their sealed defaults, and loading the
// stored rules of one server from a real core database.
#include "parameter_engine/parameter_rule.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "credential_crypto/credential_crypto.h"
#include "parameter_engine/engine.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::parameter_engine {
namespace {

using json = nlohmann::json;
using K = FieldGenerator::Kind;

// The keys stand in the order to_json() writes them and without spaces, so the first test can
// compare the written text with this one byte for byte.
constexpr std::string_view kRule =
    R"({"tool_signature":"files::read","required_fields":["path"],)"
    R"("field_generators":{"path":{"FromQuery":"files::read.path"}},)"
    R"("patterns":["read"],"success_count":3,"last_used":"2026-01-02 03:04:05"})";

// The same rule is read from an object and from an array, and both results must be equal. Writing
// it back gives the object form whichever form was read.
TEST(ParameterRuleJson, ReadsBothFormsAndWritesTheObjectForm) {
  auto rule = ParameterRule::from_json(kRule);
  ASSERT_TRUE(rule) << rule.error().message();
  EXPECT_EQ(rule->tool_signature, "files::read");
  EXPECT_EQ(rule->field_generators.at("path"), (FieldGenerator{K::FromQuery, "files::read.path"}));
  EXPECT_EQ(rule->success_count, 3u);
  EXPECT_EQ(rule->to_json(), kRule);

  // An array has no keys, so position alone names the field: the elements follow the key order of
  // kRule, from the signature to last_used.
  auto array = ParameterRule::from_json(
      R"(["files::read",["path"],{"path":{"FromQuery":"files::read.path"}},["read"],3,"2026-01-02 03:04:05"])");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(*array, *rule);

  // An unknown key is skipped together with its nested value. The known fields must all be
  // present, but empty lists, an empty map and an empty last_used are accepted.
  auto extra = ParameterRule::from_json(
      R"({"extra":[1,{"x":null}],"tool_signature":"a::b","required_fields":[],"field_generators":{},"patterns":[],"success_count":0,"last_used":""})");
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_EQ(extra->tool_signature, "a::b");
}

TEST(ParameterRuleJson, Refusals) {
  // Holds four of the six fields without outer braces, so that a case only has to add its own
  // tool_signature and success_count.
  const std::string base =
      R"("required_fields":[],"field_generators":{},"patterns":[],"last_used":"")";
  struct Case {
    std::string text;
    std::string part;  // a part of the error text
  };
  // With several fields absent, the error names the first in field order: the second case lacks
  // four and reports tool_signature. 4294967296 is 2^32, one past the largest u32. The array form
  // must have exactly six elements, and a second JSON value after the rule is an error too.
  const Case cases[] = {
      {R"({"tool_signature":"a::b","required_fields":[],"field_generators":{},"patterns":[],"success_count":0})",
       "missing field `last_used`"},
      {R"({"patterns":[],"last_used":""})", "missing field `tool_signature`"},
      {R"({"tool_signature":"a::b","tool_signature":"c::d",)" + base + R"(,"success_count":0})",
       "duplicate field `tool_signature`"},
      {R"({"tool_signature":"a::b",)" + base + R"(,"success_count":4294967296})", "u32"},
      {R"({"tool_signature":"a::b",)" + base + R"(,"success_count":-1})", "u32"},
      {R"({"tool_signature":"a::b",)" + base + R"(,"success_count":1.5})", "floating point `1.5`"},
      {R"({"tool_signature":null,)" + base + R"(,"success_count":0})", "invalid type: null"},
      {R"(["a::b",[],{},[],0])", "invalid length 5, expected struct ParameterRule with 6 elements"},
      {std::string(kRule) + " {}", "trailing characters"},
      {R"({"tool_signature":"a::b","required_fields":[],"field_generators":{"x":{"Guess":"y"}},"patterns":[],"success_count":0,"last_used":""})",
       "unknown variant `Guess`"},
  };
  for (const auto& c : cases) {
    auto rule = ParameterRule::from_json(c.text);
    // Stops the test here when a text is accepted, because the next line reads error(), which a
    // successful result does not have.
    ASSERT_FALSE(rule) << c.text;
    EXPECT_NE(rule.error().message().find(c.part), std::string::npos) << c.text << "\n"
                                                                      << rule.error().message();
  }
  // The other side of the u32 limit: 4294967295, one less than the refused value, is accepted. The
  // doubled braces become single ones, while `base` is passed as an argument, so the braces inside
  // it are not taken for format fields.
  auto top = ParameterRule::from_json(
      fmt::format(R"({{"tool_signature":"a::b",{},"success_count":4294967295}})", base));
  ASSERT_TRUE(top) << top.error().message();
  EXPECT_EQ(top->success_count, 4294967295u);
}

// Shows one outcome for each kind of property. A string default becomes Static with that text, an
// integer without a default becomes SmartDefault "1", and a required string is taken from the
// query under "server::tool.field".
TEST(ParameterRuleDerive, WorkedExample) {
  const json schema = json::parse(R"({"required":["path"],"properties":{
      "encoding":{"type":"string","default":"utf-8"},
      "path":{"type":"string"},
      "max_lines":{"type":"integer"}}})");
  const ParameterRule rule = extract_required_fields("files", "read_file", schema);
  EXPECT_EQ(rule.tool_signature, "files::read_file");
  EXPECT_EQ(rule.required_fields, std::vector<std::string>{"path"});
  // A std::map compares in key order, so the order of the properties in the schema has no
  // influence on this check.
  const std::map<std::string, FieldGenerator> want = {
      {"encoding", {K::Static, "utf-8"}},
      {"max_lines", {K::SmartDefault, "1"}},
      {"path", {K::FromQuery, "files::read_file.path"}},
  };
  EXPECT_EQ(rule.field_generators, want);
  // The list is sorted. It holds the full tool name, its parts "read" and "file", and the related
  // words "open" and "view", which do not occur in the name.
  EXPECT_EQ(rule.patterns, (std::vector<std::string>{"file", "open", "read", "read_file", "view"}));
  EXPECT_EQ(rule.success_count, 0u);
  EXPECT_EQ(rule.last_used, "");
}

// The first four cases have a schema without properties, so the tool name alone decides the
// fields. The last two use a tool name that says nothing, so the properties decide.
TEST(ParameterRuleDerive, NamesTypesAndToolNames) {
  struct Case {
    const char* tool;
    const char* schema;
    std::vector<std::string> required;
    std::map<std::string, FieldGenerator> generators;
    std::vector<std::string> patterns;  // empty: not checked
  };
  // Names are matched by substring: "width" and "hidden" contain "id", so without a "required"
  // list they become required and get the identifier generator despite their types. "file_path_id"
  // also contains "path" and is read from the query instead. The numeric default 5 of "n" does not
  // become Static; the type gives "1". In the last case "required" keeps the repeated "a" and the
  // undeclared "ghost", but drops the number 7.
  const Case cases[] = {
      {"search_web",
       "{}",
       {"query"},
       {{"query", {K::FromQuery, "Use entire query"}}, {"limit", {K::SmartDefault, "10"}}},
       {"search", "search_web", "tool", "web"}},
      {"get_info",
       "{}",
       {"id"},
       {{"id", {K::FromQuery, "Extract ID from query"}}},
       {"get", "get_info", "info", "list", "show"}},
      {"write_notes",
       "{}",
       {"query"},
       {{"path", {K::FromQuery, "Extract file path from query"}},
        {"content", {K::FromQuery, "Extract content from query"}}},
       {}},
      {"ping", "{}", {"query"}, {{"query", {K::FromQuery, "Use entire query"}}}, {"ping", "tool"}},
      {"t",
       R"({"properties":{"width":{"type":"integer"},"hidden":{"type":"boolean"},
           "max_count":{"type":"string"},"file_path_id":{},"n":{"type":"number","default":5},
           "flag":{"type":"boolean"},"opts":{"type":"object"},"xs":{"type":"array"},"wait_timeout":{}}})",
       {"file_path_id", "hidden", "width"},
       {{"width", {K::SmartDefault, "Generate unique identifier"}},
        {"hidden", {K::SmartDefault, "Generate unique identifier"}},
        {"max_count", {K::SmartDefault, "10"}},
        {"file_path_id", {K::FromQuery, "s::t.file_path_id"}},
        {"n", {K::SmartDefault, "1"}},
        {"flag", {K::SmartDefault, "true"}},
        {"opts", {K::SmartDefault, "{}"}},
        {"xs", {K::SmartDefault, "[]"}},
        {"wait_timeout", {K::SmartDefault, "30000"}}},
       {}},
      {"t",
       R"({"required":["a","a",7,"ghost"],"properties":{"a":{"type":"integer"}}})",
       {"a", "a", "ghost"},
       {{"a", {K::SmartDefault, "1"}}},
       {}},
  };
  for (const auto& c : cases) {
    const ParameterRule rule = extract_required_fields("s", c.tool, json::parse(c.schema));
    EXPECT_EQ(rule.required_fields, c.required) << c.tool << " " << c.schema;
    EXPECT_EQ(rule.field_generators, c.generators) << c.tool << " " << c.schema;
    // An empty list means that the case makes no statement about patterns, so it must not be
    // compared with the derived words.
    if (!c.patterns.empty()) {
      EXPECT_EQ(rule.patterns, c.patterns) << c.tool;
    }
  }
}

TEST(SecretArguments, ByNameWordsAndSchema) {
  // Names are judged by whole words, split at underscores, hyphens and changes of case. "apiKey"
  // and "APIKey" both contain the word "key", whereas "monkey" and "keyword" only contain its
  // letters, as "author" does those of "auth".
  const std::pair<const char*, bool> names[] = {
      {"api_key", true},       {"apiKey", true},     {"APIKey", true},      {"access-token", true},
      {"client_secret", true}, {"password", true},   {"credentials", true}, {"authToken", true},
      {"AUTH", true},          {"keyword", false},   {"monkey", false},     {"author", false},
      {"path", false},         {"tokenizer", false}, {"", false},
  };
  // The null schema leaves the name as the only evidence.
  for (const auto& [name, secret] : names) {
    EXPECT_EQ(is_secret_argument(name, json()), secret) << name;
  }
  // "pin" is not a secret name, as the last check shows, so here the schema alone makes the
  // argument secret.
  EXPECT_TRUE(is_secret_argument("pin", json::parse(R"({"format":"password"})")));
  EXPECT_TRUE(is_secret_argument("pin", json::parse(R"({"writeOnly":true})")));
  // writeOnly has to be true; its mere presence is not enough, and neither is a format other than
  // "password".
  EXPECT_FALSE(is_secret_argument("pin", json::parse(R"({"writeOnly":false,"format":"email"})")));
}

class StoredRulesTest : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal assertion in the base method only returns from that method. The macro makes this
    // SetUp stop as well, instead of going on without a usable database.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    env_.set("DEBUG", nullptr);
    // The same folder is passed to seal_secret_defaults below, so the engine can open the defaults
    // that were sealed there.
    engine_.project_root = dir_.path();
  }
  // Inserts one row and leaves the columns not named here to the table. The arguments are pasted
  // into the SQL text, so none of them may contain an apostrophe.
  void store(const std::string& server, const std::string& tool, const std::string& generators,
             const std::string& required = R"(["x"])") {
    testing::exec(
        *db_, fmt::format("INSERT INTO parameter_rules (server_name, tool_name, tool_signature, "
                          "required_fields, field_generators, patterns) VALUES ('{0}', '{1}', "
                          "'{0}::{1}', '{2}', '{3}', '[]')",
                          server, tool, required, generators));
  }
  // The expected lists are in byte order: "Figma" comes before "files" because capitals sort
  // first, and "files2::" before "files::" because '2' is less than ':'.
  std::vector<std::string> signatures() const {
    std::vector<std::string> out;
    for (const auto& [s, _] : engine_.rules) out.push_back(s);
    return out;
  }
  testing::EnvGuard env_;
  ParameterEngine engine_;
};

// "files2::read" starts with the letters of "files" but belongs to another server. It must
// survive, so the match has to include the "::" separator.
TEST_F(StoredRulesTest, LoadingOneServerReplacesOnlyItsRules) {
  for (const char* sig :
       {"files::read", "files::write", "files2::read", "Figma-Context-MCP::get_figma_data"}) {
    ParameterRule r;
    r.tool_signature = sig;
    engine_.rules[sig] = r;
  }
  store("files", "list", R"({"x":{"Static":"1"}})");
  // A row whose JSON is not a rule is skipped; one whose column does not
  // parse reads as empty.
  store("files", "broken", "{}", "null");
  store("files", "lenient", "not json");
  engine_.load_db_rules(*db_, "files");
  // "files::read" and "files::write" are gone because the table has no rows for them: a load
  // replaces the server's rules and does not merge with them.
  EXPECT_EQ(signatures(),
            (std::vector<std::string>{"Figma-Context-MCP::get_figma_data", "files2::read",
                                      "files::lenient", "files::list"}));
  EXPECT_TRUE(engine_.rules.at("files::lenient").field_generators.empty());

  // No row was stored for this server, so loading it only removes. Its capitals and hyphens must
  // not keep the name from matching.
  engine_.load_db_rules(*db_, "Figma-Context-MCP");
  EXPECT_FALSE(engine_.rules.contains("Figma-Context-MCP::get_figma_data"));
}

TEST_F(StoredRulesTest, ADatabaseErrorIsReportedAndKeepsTheOtherRules) {
  engine_.rules["other::tool"].tool_signature = "other::tool";
  engine_.rules["files::read"].tool_signature = "files::read";
  // Without the table the query inside load_db_rules fails, and the error text then names the
  // table.
  testing::exec(*db_, "DROP TABLE parameter_rules");
  ::testing::internal::CaptureStderr();
  engine_.load_db_rules(*db_, "files");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("🚨 [CRITICAL] Database error details: ")) << err;
  EXPECT_NE(err.find("parameter_rules"), std::string::npos) << err;
  // One newline means that the whole report fits on one line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The rules of the requested server are dropped even though nothing could be loaded in their
  // place; those of other servers stay.
  EXPECT_EQ(signatures(), std::vector<std::string>{"other::tool"});
}

// Follows a secret default all the way: derived from the schema, sealed, written as JSON, inserted
// as a row, and opened again by the load.
TEST_F(StoredRulesTest, SecretDefaultsAreStoredSealedAndReadBackOpen) {
  // "api_key" is secret by its name and "pin" by its format, while "region" is neither and must
  // stay readable.
  const json schema = json::parse(R"({"properties":{
      "api_key":{"type":"string","default":"sk-live-123"},
      "pin":{"type":"string","format":"password","default":"0000"},
      "region":{"type":"string","default":"eu"}}})");
  ParameterRule rule = extract_required_fields("svc", "call", schema);
  ASSERT_TRUE(seal_secret_defaults(rule, schema, project::Root{dir_.path()}));
  for (const char* field : {"api_key", "pin"}) {
    const auto& g = rule.field_generators.at(field);
    EXPECT_TRUE(g.text.starts_with("enc:v2:")) << field << " " << g.text;
  }
  EXPECT_EQ(rule.field_generators.at("region").text, "eu");
  const std::string stored = rule.to_json();
  EXPECT_EQ(stored.find("sk-live-123"), std::string::npos);

  // The table keeps the generators in a column of their own, so that part is cut out of the rule's
  // JSON before it is stored.
  auto generators = json::parse(stored)["field_generators"].dump();
  store("svc", "call", generators);
  engine_.load_db_rules(*db_, "svc");
  const auto& loaded = engine_.rules.at("svc::call").field_generators;
  // Sealing changes only the text. The kind stays Static, so after loading the generator equals
  // the one first derived.
  EXPECT_EQ(loaded.at("api_key"), (FieldGenerator{K::Static, "sk-live-123"}));
  EXPECT_EQ(loaded.at("pin"), (FieldGenerator{K::Static, "0000"}));
  EXPECT_EQ(loaded.at("region"), (FieldGenerator{K::Static, "eu"}));

  // A sealed value that no longer opens is not sent as ciphertext.
  ParameterRule bad = rule;
  // The prefix still marks the value as sealed, but what follows was not produced by sealing, so
  // opening it has to fail.
  bad.field_generators.at("pin").text = "enc:v2:AAAAAAAAAAAAAAAA/AAAA";
  // The result lists the fields whose values could not be opened, and their generators are removed
  // from the rule.
  EXPECT_EQ(open_secret_defaults(bad, project::Root{dir_.path()}), std::vector<std::string>{"pin"});
  EXPECT_FALSE(bad.field_generators.contains("pin"));
}

}  // namespace
}  // namespace orv::parameter_engine

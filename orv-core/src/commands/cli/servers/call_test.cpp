// The routines of `call`: echoed arguments and the schema's required keys.
#include "cli/servers/call.h"

#include <gtest/gtest.h>

#include <string>


namespace orv::cli::servers {
namespace {

using json = nlohmann::json;

// Checks the pure argument routines behind `call` with tables of cases, without a database, pool
// or server. The tests cover the three steps that generated arguments can pass through:
// recognising an echoed command line, refusing it for the memory server while repairing top_k, and
// cutting arguments down to the schema's required keys. Each loop labels its checks with a value
// from the case, so a failure can be traced to its row.
TEST(EchoesInvocation, BlankBracesAndTheEchoedCommandLine) {
  struct Case {
    std::string_view tool;
    std::string_view text;
    bool echo;
  };
  // The negative rows mark the edges of the rule: an echo must contain this tool's own name, "call
  // " loses its space to trimming, and "calling" lacks the space after "call".
  const Case cases[] = {
      {"search_memory", "", true},
      {"search_memory", "  \n", true},
      {"search_memory", " {} ", true},
      {"search_memory", "call orv-recall search_memory", true},
      {"search_memory", "call orv-recall other_tool", false},
      {"search_memory", "call ", false},
      {"search_memory", "calling search_memory", false},
      {"search_memory", "what did we decide", false},
  };
  for (const auto& c : cases) EXPECT_EQ(echoes_invocation(c.tool, c.text), c.echo) << c.text;
}

TEST(RefuseEchoedArguments, MemoryServerRefusesEchoesAndFixesTopK) {
  // Shared by the echoed query in the table and the placeholder check after the loop, which must
  // be refused with the same text.
  const std::string query_refusal =
      "refused: auto-generated query for search_memory is the CLI invocation echo, not a real question — pass "
      "explicit args: call orv-recall search_memory '{\"query\":\"<what to find>\"}'";
  struct Case {
    std::string server;
    std::string tool;
    json arguments;
    std::optional<json> result;  // nothing: refused with `refusal`
    std::string refusal;
  };
  // The refusals come first: a missing text, a key that is not a string, an echoed command line
  // and "{}". In the search rows top_k is added when absent, kept at 3, and replaced by 10 for
  // 2.5, 0 and -4. A memory_store with real text gains no top_k, since that default belongs to the
  // searches.
  const std::vector<Case> cases = {
      {"orv-recall", "memory_store", json::object(), std::nullopt,
       "refused: auto-generated text for memory_store is the CLI invocation echo — storing it would write garbage "
       "into the vault. Pass the actual fact: call orv-recall memory_store '{\"text\":\"<the fact>\"}'"},
      {"orv-recall", "memory_get", json{{"key", 7}}, std::nullopt,
       "refused: auto-generated key for memory_get is not a chunk id or path — pass explicit args"},
      {"orv-recall", "search_memory", json{{"query", "call orv-recall search_memory"}}, std::nullopt, query_refusal},
      {"orv-recall", "search_conversation", json{{"query", "{}"}}, std::nullopt,
       "refused: auto-generated query for search_conversation is the CLI invocation echo, not a real question — "
       "pass explicit args: call orv-recall search_conversation '{\"query\":\"<what to find>\"}'"},
      {"orv-recall", "search_memory", json{{"query", "roof"}}, json{{"query", "roof"}, {"top_k", 10}}, ""},
      {"orv-recall", "search_memory", json{{"query", "roof"}, {"top_k", 3}}, json{{"query", "roof"}, {"top_k", 3}},
       ""},
      {"orv-recall", "search_memory", json{{"query", "roof"}, {"top_k", 2.5}}, json{{"query", "roof"}, {"top_k", 10}},
       ""},
      {"orv-recall", "search_memory", json{{"query", "roof"}, {"top_k", 0}}, json{{"query", "roof"}, {"top_k", 10}},
       ""},
      {"orv-recall", "search_memory", json{{"query", "roof"}, {"top_k", -4}}, json{{"query", "roof"}, {"top_k", 10}},
       ""},
      {"orv-recall", "memory_store", json{{"text", "the roof is red"}}, json{{"text", "the roof is red"}}, ""},
      // Other tools of the server and other servers pass unchanged.
      {"orv-recall", "memory_list", json::object(), json::object(), ""},
      {"other", "memory_store", json::object(), json::object(), ""},
  };
  for (const auto& c : cases) {
    // from_query is left at its default of true, so refusals in this loop come from the member's
    // text alone.
    auto got = refuse_echoed_arguments(c.server, c.tool, c.arguments);
    if (c.result) {
      // ASSERT stops the test here, because the next line reads the value, which a refused result
      // does not have.
      ASSERT_TRUE(got) << c.tool << ": " << got.error().chain();
      EXPECT_EQ(*got, *c.result) << c.tool;
    } else {
      ASSERT_FALSE(got) << c.tool;
      EXPECT_EQ(got.error().message(), c.refusal);
    }
  }
  // Without a query the engine's placeholder is no real value either.
  auto placeholder = refuse_echoed_arguments("orv-recall", "search_memory", json{{"query", "general query"}}, false);
  ASSERT_FALSE(placeholder);
  EXPECT_EQ(placeholder.error().message(), query_refusal);
  // The server is tested before from_query, so another server's arguments pass even without a
  // query.
  EXPECT_TRUE(refuse_echoed_arguments("other", "search_memory", json{{"query", "general query"}}, false));
}

TEST(KeepRequiredArguments, OnlyRequiredKeysWhenTheSchemaHasProperties) {
  // nlohmann::json reads a braced list of pairs that begin with strings as an object, so this is
  // {"a": 1, "b": 2}.
  const json args{{"a", 1}, {"b", 2}};
  struct Case {
    json schema;
    json arguments;
    json kept;
  };
  // With an object as properties, the result holds just the required names found in the arguments:
  // 5 is no string and "z" has no value, so "a" remains. A required that is absent or is the
  // string "a" yields an empty object. Without usable properties, or with an array as arguments,
  // the input comes back unchanged.
  const Case cases[] = {
      {json::parse(R"({"properties":{"a":{},"b":{}},"required":["a", 5, "z"]})"), args, json{{"a", 1}}},
      {json::parse(R"({"properties":{"a":{}}})"), args, json::object()},
      {json::parse(R"({"properties":{"a":{}},"required":"a"})"), args, json::object()},
      {json::parse(R"({"type":"object"})"), args, args},
      {json::parse(R"({"properties":[]})"), args, args},
      {json::parse(R"({"properties":{"a":{}},"required":["a"]})"), json::array({1}), json::array({1})},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_required_arguments(c.schema, c.arguments), c.kept) << c.schema.dump();
}

}  // namespace
}  // namespace orv::cli::servers

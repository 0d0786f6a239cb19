// Events, identities and unwrapping of trigger outputs.
#include "automations/extract_events.h"

#include <gtest/gtest.h>

#include "automations/event_identity.h"
#include "mcp_call/unwrap.h"
#include "util/sha256.h"

namespace orv::automations {
namespace {

using json = nlohmann::json;

std::vector<std::string> ids_of(const ExtractedEvents& x) {
  std::vector<std::string> out;
  for (const auto& e : x.events) out.push_back(e.id);
  return out;
}

// Wraps `inner` as JSON text inside one text element, so extraction has to parse twice: the output
// first, then the text within it.
std::string envelope(const json& inner) {
  return json{{"content", json::array({{{"type", "text"}, {"text", inner.dump()}}})}}.dump();
}

// The rows cover finding the JSON, unwrapping, the id path, the default rule and the hash.
// Comparing id lists checks both which elements became events and their order.
TEST(ExtractEvents, Table) {
  struct Case {
    const char* what;
    std::string output;
    std::optional<std::string> path;
    std::vector<std::string> ids;  // "hash" stands for one hashed event
  };
  // With "data.items.key" the first element gives "5", the second is dropped for its empty id and
  // the third lacks the member. "data.items.0.key" leads to the object {"key":5}, which is no
  // list; the default rule then finds `data` to be an object, not an array, so only the hash is
  // left.
  const json three = {{"data", {{"items", json::array({{{"key", 5}}, {{"key", ""}}, {{"other", 1}}})}}}};
  const Case cases[] = {
      {"progress line, then an object with items", "fetching...\n{\"items\":[{\"id\":7,\"title\":\"a\"},{\"id\":\"x9\"}]}",
       std::nullopt, {"7", "x9"}},
      {"an array of objects is cut at its first {", "[{\"id\":1},{\"id\":2}]", std::nullopt, {"hash"}},
      {"an array of strings has no ids", "[\"a\",\"b\"]", std::nullopt, {"hash"}},
      {"plain text is one text event", "nothing here", std::nullopt, {"hash"}},
      {"envelope of one text", envelope({{"results", json::array({{{"uuid", "u1"}}})}}), std::nullopt, {"u1"}},
      {"envelope of two elements lists them",
       json{{"content", json::array({{{"id", "c1"}, {"text", "{}"}}, {{"id", "c2"}}})}}.dump(), std::nullopt,
       {"c1", "c2"}},
      {"id path to a list", three.dump(), "data.items.key", {"5"}},
      {"id path ending at an object falls to the default rule", three.dump(), "data.items.0.key", {"hash"}},
      {"id path index with +", json{{"a", json::array({json::array({{{"n", 1}}})})}}.dump(), "a.+0.n", {"1"}},
      {"id path with a null id", json{{"items", json::array({{{"rid", nullptr}}})}}.dump(), "items.rid",
       {"null"}},
      {"default rule skips a null id", json{{"items", json::array({{{"id", nullptr}}, {{"id", 3}}})}}.dump(),
       std::nullopt, {"3"}},
      {"numbers keep their JSON text", "{\"rows\":[{\"id\":2.5},{\"id\":3.0},{\"id\":-7}]}", std::nullopt,
       {"2.5", "3.0", "-7"}},
      {"first list that yields events", "{\"items\":[1,2],\"records\":[{\"key\":\"k\"}]}", std::nullopt, {"k"}},
      {"the call command's generated-parameters line before the result",
       "\u26a1 Calling tool t on s (using connection pool)...\n\U0001f527 Generated parameters: {}\n{\"items\":[{\"id\":4}]}",
       std::nullopt, {"4"}},
      {"pretty generated parameters before the result",
       "\U0001f527 Generated parameters: {\n  \"q\": \"x\"\n}\n{\"items\":[{\"id\":5}]}\n", std::nullopt, {"5"}},
      {"a brace in a line and no JSON after it", "status {ok\nstill not json", std::nullopt, {"hash"}},
      {"one-segment path on an array", envelope(json::array({{{"ref", "r1"}}, {{"ref", "r2"}}})), "ref",
       {"r1", "r2"}},
  };
  for (const auto& c : cases) {
    auto got = ids_of(extract_events(c.output, c.path));
    // A "hash" row is checked by form: one event, the prefix, and 21 characters, which is 5 for
    // "hash:" plus 16 hex digits.
    if (c.ids == std::vector<std::string>{"hash"}) {
      ASSERT_EQ(got.size(), 1u) << c.what;
      EXPECT_EQ(got[0].rfind("hash:", 0), 0u) << c.what;
      EXPECT_EQ(got[0].size(), 21u) << c.what;
    } else {
      EXPECT_EQ(got, c.ids) << c.what;
    }
  }
}

// The two outputs differ only in spacing and member order. Equal ids show that the digest is taken
// from the value written out again, not from the raw output, and the comparison with sha256_hex
// pins the exact text hashed.
TEST(ExtractEvents, HashIdIsTheDigestOfTheSortedCompactText) {
  const auto a = extract_events("{\"b\": 1, \"a\": [true]}", std::nullopt);
  const auto b = extract_events("{\"a\":[true],\"b\":1}", std::nullopt);
  ASSERT_EQ(a.events.size(), 1u);
  EXPECT_EQ(a.events[0].id, b.events[0].id);
  EXPECT_EQ(a.events[0].id, "hash:" + util::sha256_hex("{\"a\":[true],\"b\":1}").substr(0, 16));
  // Changing b from 1 to 2 must give a new id, or a changed result would look already seen.
  EXPECT_NE(a.events[0].id, extract_events("{\"a\":[true],\"b\":2}", std::nullopt).events[0].id);
  // Text that is not JSON is hashed as a JSON string.
  EXPECT_EQ(extract_events("hello", std::nullopt).events[0].id,
            "hash:" + util::sha256_hex("\"hello\"").substr(0, 16));
}

// The cursor sits inside the enveloped text, so it can be read only after unwrapping. It must be
// there even though `items` is empty and yields no ids.
TEST(ExtractEvents, TheUnwrappedResultCarriesTheCursor) {
  const auto x = extract_events(envelope({{"cursor", "c2"}, {"items", json::array()}}), std::nullopt);
  EXPECT_EQ(x.unwrapped["cursor"], "c2");
}

// The order of the key list decides, not that of the members: "gid" beats "key" although "key" is
// written first. Null, array and boolean members are passed over, but an empty string counts as an
// identity and ends the search.
TEST(EventIdentity, Table) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"id":null,"gid":[1],"uuid":"u"})", "u"},
      {R"({"number":42})", "42"},
      {R"({"id":-7})", "-7"},
      {R"({"id":3.0})", "3.0"},
      {R"({"id":2.5})", "2.5"},
      {R"({"key":"k","gid":"g"})", "g"},
      {R"({"id":""})", ""},
      {R"("id")", std::nullopt},
      {R"(7)", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"({"name":"x","id":true})", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(event_identity(json::parse(text)), want) << text;
}

// JSON text in a sole element replaces the envelope, also when a log line precedes it. Prose at
// the end, or a second element, gives back the content array, and a `content` that is no array
// leaves the value as it was.
TEST(UnwrapToolResult, Table) {
  const auto one_text = [](const std::string& t) {
    return json{{"content", json::array({{{"type", "text"}, {"text", t}}})}};
  };
  struct Case {
    const char* what;
    json in;
    json out;
  };
  // Both texts are valid JSON by themselves, so this row shows that the number of elements is what
  // keeps them from being parsed.
  const json two = {{"content", json::array({{{"text", "{}"}}, {{"text", "[]"}}})}};
  const Case cases[] = {
      {"text of an object", one_text(R"({"a":1})"), {{"a", 1}}},
      {"log line, then the object", one_text("starting\r\n{\"a\":2}\r\n\n  "), {{"a", 2}}},
      {"object on an earlier line, prose last", one_text("{\"a\":3}\ndone"), one_text("{\"a\":3}\ndone")["content"]},
      {"a number", one_text("42"), 42},
      {"prose", one_text("hello there"), one_text("hello there")["content"]},
      {"two elements", two, two["content"]},
      {"empty content", {{"content", json::array()}}, json::array()},
      {"content a string", {{"content", "x"}}, {{"content", "x"}}},
      {"no content", {{"a", 1}}, {{"a", 1}}},
      {"a string stays unparsed", "{\"a\":1}", "{\"a\":1}"},
      {"element without a string text", {{"content", json::array({{{"text", 5}}})}}, json::array({{{"text", 5}}})},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_call::unwrap_tool_result(c.in), c.out) << c.what;
}

}  // namespace
}  // namespace orv::automations

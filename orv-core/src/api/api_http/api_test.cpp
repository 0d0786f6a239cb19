// The answer helpers and the readers shared by every route: their fixed
// rejections, and the shared state's choice of memory.db connection.
#include "api_http/api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/daemon_state.h"
#include "support/memory_db.h"

namespace orv::api_http {
namespace {

// A record with one required and one optional key, enough to reach the missing, duplicate and
// wrong-type failures of the reader.
struct Probe {
  static constexpr std::string_view kName = "Probe";
  std::string query;
  std::optional<std::int64_t> k;
  void fields(auto& f) {
    f.required("query", query);
    f("k", k);
  }
};

// Without a content type the header is left out altogether, which is a different case from a
// header with an empty value.
net::Request request_with(std::optional<std::string> content_type, std::string body) {
  net::Request http;
  http.method = "POST";
  http.target = "/x";
  http.path = "/x";
  if (content_type) http.headers.emplace("Content-Type", *content_type);
  http.body = std::move(body);
  return http;
}

// One row of the table: what is sent and the answer expected. An empty `contains` skips that
// check.
struct BodyCase {
  std::optional<std::string> content_type;
  std::string body;
  int status;              // 200: read
  std::string text = {};   // the whole rejection, or its start with `prefix`
  bool prefix = false;
  std::string contains = {};
};

// Runs each row through read_json_body, whose checks go in order: content type (415), syntax
// (400), fit to the record (422). A row that breaks several rules shows which one answers first.
TEST(ApiReaders, JsonBodyRejectionsAndAcceptedForms) {
  const std::string kJson = "application/json";
  const std::string k415 = "Expected request with `Content-Type: application/json`";
  const std::string k400 = "Failed to parse the request body as JSON: ";
  const std::string k422 = "Failed to deserialize the JSON body into the target type: ";
  // The array row is read by position in the order of Probe::fields, so ["a"] fills query and
  // leaves k unset. Unknown keys are skipped, and a null k counts as absent.
  const std::vector<BodyCase> cases = {
      {std::nullopt, R"({"query":"a"})", 415, k415},
      {"text/plain", R"({"query":"a"})", 415, k415},
      {"application/jsonx", R"({"query":"a"})", 415, k415},
      {"json", R"({"query":"a"})", 415, k415},
      // The content type is checked before the body is looked at.
      {"text/plain", "{", 415, k415},
      {kJson, R"({"query":"a"})", 200},
      {"application/json; charset=utf-8", R"({"query":"a"})", 200},
      {"APPLICATION/JSON", R"({"query":"a"})", 200},
      {"application/problem+json", R"({"query":"a"})", 200},
      {kJson, R"({"query":"a","other":[1,2]})", 200},
      {kJson, R"(["a"])", 200},
      {kJson, R"({"query":"a","k":null})", 200},
      {kJson, "{", 400, k400, true},
      {kJson, "", 400, k400, true},
      {kJson, R"({"query":"a"} x)", 400, k400, true},
      {kJson, "{'query':'a'}", 400, k400, true},
      {kJson, R"({"query":1})", 422, k422, true},
      {kJson, R"({})", 422, k422, true, "missing field `query`"},
      {kJson, R"({"query":"a","query":"b"})", 422, k422, true, "duplicate field `query`"},
      {kJson, R"({"query":"a","k":"7"})", 422, k422, true},
      {kJson, R"("a")", 422, k422, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type.value_or("(none)") + " " + c.body);
    // Must outlive `request`, which holds a bare pointer to it.
    const net::Request http = request_with(c.content_type, c.body);
    ApiRequest request;
    request.http = &http;
    auto read = read_json_body<Probe>(request);
    if (c.status == 200) {
      ASSERT_TRUE(read) << read.error().body;
      // Shared by all accepted rows, so a new row with status 200 has to carry query "a" and no
      // value for k.
      EXPECT_EQ(read->query, "a");
      EXPECT_FALSE(read->k.has_value());
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().status, c.status);
    // rfind with position 0 can match at the start alone, which makes it a prefix test; 0u means
    // the prefix is there.
    EXPECT_EQ(read.error().content_type.rfind("text/plain", 0), 0u) << read.error().content_type;
    if (c.prefix) {
      EXPECT_EQ(read.error().body.rfind(c.text, 0), 0u) << read.error().body;
      // The fixed prefix by itself would pass the check above, so the body must also be longer
      // than it.
      EXPECT_GT(read.error().body.size(), c.text.size()) << "the reader's message is missing";
    } else {
      EXPECT_EQ(read.error().body, c.text);
    }
    if (!c.contains.empty()) {
      EXPECT_NE(read.error().body.find(c.contains), std::string::npos) << read.error().body;
    }
  }
}

// Covers both edges of the reader: values that fill the whole 64-bit range, and texts a laxer
// parser would accept in part.
TEST(ApiReaders, PathIntegers) {
  ApiRequest request;
  // "big" is one more than "max", the largest signed 64-bit value, so the pair pins the overflow
  // limit exactly.
  request.params = {{"ok", "42"},       {"neg", "-7"},   {"plus", "+3"},   {"word", "abc"},
                    {"big", "9223372036854775808"},      {"frac", "1.5"}, {"space", " 1"},
                    {"signs", "+-1"}, {"max", "9223372036854775807"}};
  EXPECT_EQ(path_integer(request, "ok").value(), 42);
  EXPECT_EQ(path_integer(request, "neg").value(), -7);
  EXPECT_EQ(path_integer(request, "plus").value(), 3);
  EXPECT_EQ(path_integer(request, "max").value(), INT64_MAX);
  // "absent" is not among the parameters and takes the missing-parameter branch; the others are
  // present but do not parse. All share the status and the prefix.
  for (const char* name : {"word", "big", "frac", "space", "signs", "absent"}) {
    SCOPED_TRACE(name);
    auto read = path_integer(request, name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().status, 400);
    EXPECT_EQ(read.error().body.rfind("Invalid URL: ", 0), 0u) << read.error().body;
  }
  EXPECT_EQ(path_integer(request, "word").error().body, "Invalid URL: Cannot parse `abc` to a `i64`");
  EXPECT_EQ(path_text(request, "word"), "abc");
  // path_text cannot tell a missing parameter from an empty one, unlike path_integer, which
  // refuses it.
  EXPECT_EQ(path_text(request, "absent"), "");
}

TEST(ApiReaders, QueryPairsAreFormDecodedAndRefuseANameTwice) {
  auto pairs_of = [](std::string query) {
    // The request dies with the lambda; the pairs returned are strings of their own, so they stay
    // valid.
    ApiRequest request;
    request.query = std::move(query);
    return query_pairs(request);
  };
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(pairs_of("").value(), Map{});
  // '+' turns into a space and %21 into '!', while %zz is no hex pair and is kept as written.
  EXPECT_EQ(pairs_of("a=1&b=x+y%21%zz").value(), (Map{{"a", "1"}, {"b", "x y!%zz"}}));
  // The empty pieces before "flag" are skipped, and a name without '=' ends up the same as one
  // with nothing after it. Names are decoded too: c%20d becomes "c d".
  EXPECT_EQ(pairs_of("&&flag&c%20d=").value(), (Map{{"flag", ""}, {"c d", ""}}));
  // Splitting comes before decoding, so an encoded '=' or '&' stays part of the value.
  EXPECT_EQ(pairs_of("q=a%3Db%26c").value(), (Map{{"q", "a=b&c"}}));
  // The repeat is refused although another name stands between the two and the values differ.
  auto twice = pairs_of("a=1&b=2&a=3");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().status, 400);
  EXPECT_EQ(twice.error().body, "Failed to deserialize query string: duplicate field `a`");
}

TEST(ApiAnswers, JsonIsCompactWithSortedKeys) {
  // The keys are given out of order at both levels, to show that nested objects are sorted as
  // well.
  const ApiResponse ok = ok_answer({{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(ok.body, R"({"alpha":{"a":1,"b":2},"ok":true,"zeta":1})");
  // A null stands for no fields, and the answer is still an object.
  EXPECT_EQ(ok_answer(nullptr).body, R"({"ok":true})");
  const ApiResponse err = error_answer(404, "server not found");
  EXPECT_EQ(err.status, 404);
  EXPECT_EQ(err.body, R"({"error":"server not found","ok":false})");
  // A message that is not UTF-8 is repaired, not thrown on.
  EXPECT_EQ(error_answer(500, "bad \xff byte").body, "{\"error\":\"bad \xEF\xBF\xBD byte\",\"ok\":false}");
}

class ApiStateTest : public testing::MemoryDbTest {};

// The comparisons are between shared pointers, so they check which connection is handed out, not
// just that it works.
TEST_F(ApiStateTest, MemoryReaderTakesTheDaemonsPoolElseTheWriter) {
  ApiState state;
  state.memory_db = db_;
  EXPECT_EQ(state.memory_reader(), db_);

  auto pooled = db::Database::new_memory_readonly((dir_.path() / "memory.db").string());
  ASSERT_TRUE(pooled) << pooled.error().chain();
  auto daemon = std::make_shared<daemon::DaemonState>();
  daemon->memory_db = db_;
  // With a single connection in the pool, reader() has one possible answer to compare with.
  daemon->read_pool = {*pooled};
  state.daemon = daemon;
  EXPECT_EQ(state.memory_reader(), *pooled);
}

}  // namespace
}  // namespace orv::api_http

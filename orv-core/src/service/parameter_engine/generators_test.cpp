// Tests of rule field generators: fixed values, the query context, cleaned
// error texts, stop words, and FromQuery's order of sources.
#include "parameter_engine/generators.h"

#include <gtest/gtest.h>

#include "parameter_engine/engine.h"
#include "parameter_engine/field_values.h"
#include "parameter_engine/query_extraction.h"
#include "parameter_engine/smart_defaults.h"
#include "support/scoped_env.h"

namespace orv::parameter_engine {
namespace {

using json = nlohmann::json;
using K = FieldGenerator::Kind;

class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("DEBUG", nullptr); }
  json run(K kind, const std::string& text, std::string_view query) {
    auto out = apply_generator(engine_, FieldGenerator{kind, text}, query);
    EXPECT_TRUE(out) << out.error().chain();
    return out ? *out : json();
  }
  json smart(std::string_view field, std::string_view query) {
    auto ctx = engine_.eval_context();
    return smart_default(ctx, field, query);
  }
  testing::EnvGuard env_;
  ParameterEngine engine_;
};

TEST_F(GeneratorTest, StaticReadsJsonElseText) {
  const std::pair<const char*, json> cases[] = {
      {"42", 42},     {"hello", "hello"}, {"\"x\"", "x"},   {"[1,2]", json::array({1, 2})},
      {"true", true}, {"", ""},           {"{bad", "{bad"},
  };
  for (const auto& [payload, want] : cases)
    EXPECT_EQ(run(K::Static, payload, "q"), want) << payload;
}

TEST_F(GeneratorTest, FromContextReadsTheLineOfItsKey) {
  engine_.query_context = "Query: a: b\nServer: s\r\nTool: t\nIntent: system_storage_analysis";
  EXPECT_EQ(run(K::FromContext, "Intent", ""), "system_storage_analysis");
  EXPECT_EQ(run(K::FromContext, "Server", ""), "s");
  EXPECT_EQ(run(K::FromContext, "Query", ""), "a");
  EXPECT_EQ(run(K::FromContext, "Colour", ""), "qc_default");
  EXPECT_EQ(run(K::FromContext, "Tool:", ""), "qc_default");
}

TEST_F(GeneratorTest, CleanErrorDropsPathsAddressesAndNumbers) {
  const std::pair<const char*, std::string> cases[] = {
      {"TypeError at src/app.js line 42 in https://example.org/x", "TypeError at line in"},
      {"failed on localhost:3000 after 12:30 and 5 retries", "failed on after and 5 retries"},
      {"timeout ٤٢ http://a", "timeout"},
      {"  ", ""},
  };
  for (const auto& [query, want] : cases) {
    EXPECT_EQ(run(K::CleanError, "ignored", query), want) << query;
  }
}

TEST(StopWords, TrimmedFromBothEndsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"search the registry for postgres tools", "postgres tools"},
      {"Find Docker images with the tag", "images with the tag"},
      {"find the", "find the"},
      {"", ""},
      {"postgres", "postgres"},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(strip_stop_words(query), want) << query;
}

TEST_F(GeneratorTest, FromQuerySources) {
  engine_.config.extractors.insert_or_assign("srv::t.own",
                                             ExtractionPattern{std::string("default:srv::t.own")});
  engine_.config.extractors.insert_or_assign("srv::t.num",
                                             ExtractionPattern{std::string("default:5")});
  engine_.config.extractors.insert_or_assign("srv::t.word",
                                             ExtractionPattern{std::string("default:value")});
  const std::string q = "search the registry for postgres tools";
  // An extractor's value, whatever its type.
  EXPECT_EQ(run(K::FromQuery, "srv::t.word", q), "value");
  EXPECT_EQ(run(K::FromQuery, "srv::t.num", q), 5);
  // An extractor that hands back its own key gives the field's smart default.
  EXPECT_EQ(run(K::FromQuery, "srv::t.own", q), smart("own", q));
  // Descriptions without an extractor strip the stop words.
  EXPECT_EQ(run(K::FromQuery, "Extract search terms from query", q), "postgres tools");
  // A bracketed pattern is a regular expression.
  EXPECT_EQ(run(K::FromQuery, "[0-9]{3}", "call 555 now"),
            extract_by_regex("call 555 now", "[0-9]{3}"));
  // A missing key-like extractor uses the field-based extraction, else the
  // smart default in its own type.
  const std::string missing = "srv::t.limit";
  const auto by_field = extract_field_value("limit", q);
  EXPECT_EQ(run(K::FromQuery, missing, q),
            by_field && !by_field->empty() ? json(*by_field) : smart("limit", q));
  // A bare field name is read by the built-in heuristics, as a text.
  const json limit = run(K::FromQuery, "limit", "show 7 items");
  EXPECT_TRUE(limit.is_string()) << limit;
}

}  // namespace
}  // namespace orv::parameter_engine

/*
 * Checks how the JSON of a scope filter is read and which scope text a recall then searches with.
 * The reading tests send accepted forms, and inputs that fit no form, through the text reader, and
 * compare it with the value reader where no key repeats. The scope test works on a temporary
 * project root, first without a gateway database and then with one, so the order of its checks
 * matters.
 */
#include "daemon/scope_filter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sqlite/sqlite.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

// Compared with the whole error message, so any change in the reader's wording fails the mismatch
// test.
constexpr std::string_view kMismatch =
    "data did not match any variant of untagged enum ScopeFilter";

ScopeFilter named(std::string s) { return ScopeFilter{ScopeFilter::Named{std::move(s)}}; }
ScopeFilter surfaces(std::vector<std::string> s) {
  return ScopeFilter{ScopeFilter::Surfaces{std::move(s)}};
}
ScopeFilter conversation(std::string id) {
  return ScopeFilter{ScopeFilter::Conversation{std::move(id)}};
}

TEST(ScopeFilterReading, FormsTriedInOrder) {
  struct Case {
    std::string json;
    ScopeFilter want;
  } cases[] = {
      {R"("anything")", named("anything")},
      {R"("")", named("")},
      {R"({"surfaces":[]})", surfaces({})},
      {R"({"surfaces":["slack","mail"],"other":1})", surfaces({"slack", "mail"})},
      {R"({"surfaces":"slack","conversation_id":"c-1"})", conversation("c-1")},
      {R"({"surfaces":["a"],"conversation_id":"c-1"})", surfaces({"a"})},
      {R"({"surfaces":[1],"conversation_id":"c-2"})", conversation("c-2")},
      // A repeated key rules out only the form that needs it.
      {R"({"surfaces":["a"],"surfaces":["b"],"conversation_id":"c-3"})", conversation("c-3")},
  };
  for (const auto& c : cases) {
    auto got = read_scope_filter_text(c.json);
    ASSERT_TRUE(got) << c.json << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.json;
    // The value reader agrees wherever no key repeats.
    if (c.json.find("\"surfaces\":[\"b\"]") == std::string::npos) {
      // Parsing keeps only the last of repeated keys: the c-3 case would arrive here as surfaces
      // ["b"] and match the surfaces form before the conversation form is tried.
      auto from_value = read_scope_filter(nlohmann::json::parse(c.json));
      ASSERT_TRUE(from_value) << c.json;
      EXPECT_EQ(*from_value, c.want) << c.json;
    }
  }
}

TEST(ScopeFilterReading, EverythingElseIsTheMismatch) {
  for (std::string json :
       {R"({})", "5", "true", "null", R"(["slack"])", R"({"surfaces":[1]})",
        R"({"conversation_id":7})", R"({"conversation_id":"a","conversation_id":"b"})",
        R"({"surfaces":["a"],"surfaces":["b"]})", "{not json"}) {
    auto got = read_scope_filter_text(json);
    ASSERT_FALSE(got) << json;
    EXPECT_EQ(got.error().message(), kMismatch) << json;
  }
}

class RecallScope : public ::testing::Test {
 protected:
  // Puts the database at the path under the project root where recall_scope looks for it. A failed
  // ASSERT leaves only this helper, so the caller wraps the call in ASSERT_NO_FATAL_FAILURE to
  // stop as well.
  void make_gateway() {
    auto folder = dir_.path() / "MCP-servers" / "orv-console";
    std::filesystem::create_directories(folder);
    auto c = sqlite::Connection::open((folder / "gateway.db").string(),
                                      sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c) << c.error().chain();
    ASSERT_TRUE(c->execute_batch(
        "CREATE TABLE gateway_conversations (id TEXT PRIMARY KEY, scope_filter_mode TEXT);"
        "INSERT INTO gateway_conversations VALUES ('open', 'all'), ('nulled', NULL), "
        "('narrow', 'conversation');"));
  }
  orv::testing::TempDir dir_;
};

TEST_F(RecallScope, FilterToScope) {
  const auto root = dir_.path();
  EXPECT_EQ(recall_scope(std::nullopt, root), std::nullopt);
  EXPECT_EQ(recall_scope(named("anything"), root), std::nullopt);
  EXPECT_EQ(recall_scope(surfaces({}), root), std::nullopt);
  EXPECT_EQ(recall_scope(surfaces({"slack", "mail"}), root), "workbench:surface:slack");
  // No gateway database: the conversation restricts to itself.
  EXPECT_EQ(recall_scope(conversation("open"), root), "open");

  ASSERT_NO_FATAL_FAILURE(make_gateway());
  // The same id gave "open" just before: now its row says "all", which lifts the restriction. A
  // remembered absence of the database would fail here.
  EXPECT_EQ(recall_scope(conversation("open"), root), std::nullopt);
  EXPECT_EQ(recall_scope(conversation("nulled"), root), std::nullopt);
  EXPECT_EQ(recall_scope(conversation("narrow"), root), "narrow");
  EXPECT_EQ(recall_scope(conversation("no-row"), root), "no-row");
}

}  // namespace
}  // namespace orv::daemon

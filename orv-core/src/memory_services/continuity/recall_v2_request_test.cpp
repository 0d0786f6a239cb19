// Reading the recall request body.
#include "continuity/recall_v2_request.h"

#include <gtest/gtest.h>

namespace orv::continuity {
namespace {

// Only "query" must be given. The unknown key holds a nested object, which has to be skipped whole
// for the read to go on.
TEST(RecallV2Request, OnlyQueryTakesTheDefaults) {
  auto r = read_recall_v2_request(R"({"query":"hello","unknown":{"deep":[1,2]}})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->query, "hello");
  EXPECT_EQ(r->tenant_id, "self");
  EXPECT_EQ(r->k, 5u);
  EXPECT_FALSE(r->include_unverified);
  EXPECT_TRUE(r->provenance);
  EXPECT_EQ(r->principal_id, std::nullopt);
  EXPECT_EQ(r->scope_filter, std::nullopt);
  EXPECT_EQ(r->max_age_secs, std::nullopt);
  EXPECT_EQ(r->project, std::nullopt);
}

// Each value in the first body differs from its default, so a field that was not read would show
// up when the whole records are compared.
TEST(RecallV2Request, EveryFieldAndNulls) {
  auto r = read_recall_v2_request(
      R"({"principal_id":"principal:m","tenant_id":"t","query":"q","scope_filter":{"conversation_id":"c9"},)"
      R"("k":12,"max_age_secs":3600,"include_unverified":true,"provenance":false,"project":"orv"})");
  ASSERT_TRUE(r) << r.error().message();
  RecallV2Request want;
  want.principal_id = "principal:m";
  want.tenant_id = "t";
  want.query = "q";
  want.scope_filter = ScopeFilter{ScopeFilter::Conversation{"c9"}};
  want.k = 12;
  want.max_age_secs = 3600;
  want.include_unverified = true;
  want.provenance = false;
  want.project = "orv";
  EXPECT_EQ(*r, want);

  // For the optional fields null reads the same as leaving the key out. A null tenant_id is
  // refused instead, as the refusals below show.
  auto nulls = read_recall_v2_request(
      R"({"query":"q","principal_id":null,"scope_filter":null,"max_age_secs":null,"project":null})");
  ASSERT_TRUE(nulls) << nulls.error().message();
  EXPECT_EQ(*nulls, *read_recall_v2_request(R"({"query":"q"})"));

  // An empty text is a given value and does not fall back to "self".
  auto empty_tenant = read_recall_v2_request(R"({"query":"q","tenant_id":""})");
  ASSERT_TRUE(empty_tenant) << empty_tenant.error().message();
  EXPECT_EQ(empty_tenant->tenant_id, "");
}

// An array fills the members in the order RecallV2Request::fields lists them, so reordering that
// list changes what such a body means. Five elements reach as far as k; the members after it keep
// their defaults.
TEST(RecallV2Request, ArrayOfMembersInOrder) {
  auto r = read_recall_v2_request(R"(["principal:m", "t", "q", {"surfaces":["web"]}, 3])");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->principal_id, "principal:m");
  EXPECT_EQ(r->tenant_id, "t");
  EXPECT_EQ(r->query, "q");
  EXPECT_EQ(r->scope_filter, (ScopeFilter{ScopeFilter::Surfaces{{"web"}}}));
  EXPECT_EQ(r->k, 3u);
  EXPECT_TRUE(r->provenance);
  // Two elements end before "query", the third member, which is required.
  EXPECT_FALSE(read_recall_v2_request(R"([null, "self"])"));
}

TEST(RecallV2Request, ScopeFilterForms) {
  // An empty surfaces list fits, because no element fails the text check. In the last case the
  // inner "surfaces" is skipped along with its parent key, so the outer one still counts as given
  // once.
  const std::vector<std::pair<std::string, ScopeFilter>> cases = {
      {R"("all")", {ScopeFilter::Named{"all"}}},
      {R"({"surfaces":["slack","web"]})", {ScopeFilter::Surfaces{{"slack", "web"}}}},
      {R"({"surfaces":[]})", {ScopeFilter::Surfaces{}}},
      {R"({"conversation_id":"c1","extra":1})", {ScopeFilter::Conversation{"c1"}}},
      // Not a list of texts, so the next form is tried.
      {R"({"surfaces":"slack","conversation_id":"c2"})", {ScopeFilter::Conversation{"c2"}}},
      // Both usable: the surfaces form comes first.
      {R"({"conversation_id":"c3","surfaces":["cli"]})", {ScopeFilter::Surfaces{{"cli"}}}},
      // A repeated key rules its form out, whatever the values.
      {R"({"surfaces":["a"],"conversation_id":"c4","surfaces":["b"]})", {ScopeFilter::Conversation{"c4"}}},
      {R"({"surfaces":["a"],"skip":{"surfaces":1,"x":[{}]}})", {ScopeFilter::Surfaces{{"a"}}}},
  };
  // Each filter is spliced into the same valid body, so the filter alone decides the outcome.
  for (const auto& [json, want] : cases) {
    auto r = read_recall_v2_request(R"({"query":"q","scope_filter":)" + json + "}");
    ASSERT_TRUE(r) << json << ": " << r.error().message();
    EXPECT_EQ(r->scope_filter, want) << json;
  }
}

// Refused bodies, each paired with a fragment its message must contain. A repeated conversation_id
// leaves no form to try, so it ends in the mismatch text and not in a duplicate-field error. A
// filter cut off midway reports EOF, because the cursor's own error is returned before the forms
// are tried.
TEST(RecallV2Request, Refusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"k":3})", "missing field `query`"},
      {R"({"query":"q","k":1,"k":2})", "duplicate field `k`"},
      {R"({"query":"q","k":"5"})", "invalid type"},
      {R"({"query":"q","k":-1})", "invalid value"},
      {R"({"query":"q","tenant_id":null})", "invalid type"},
      {R"({"query":"q","scope_filter":7})", "data did not match any variant of untagged enum ScopeFilter"},
      {R"({"query":"q","scope_filter":{"surfaces":[1]}})",
       "data did not match any variant of untagged enum ScopeFilter"},
      {R"({"query":"q","scope_filter":{}})", "data did not match any variant of untagged enum ScopeFilter"},
      {R"({"query":"q","scope_filter":{"conversation_id":7}})",
       "data did not match any variant of untagged enum ScopeFilter"},
      {R"({"query":"q","scope_filter":{"conversation_id":"a","conversation_id":"b"}})",
       "data did not match any variant of untagged enum ScopeFilter"},
      {R"({"query":"q","scope_filter":["web"]})", "data did not match any variant of untagged enum ScopeFilter"},
      {R"({"query":"q","scope_filter":true})", "data did not match any variant of untagged enum ScopeFilter"},
      {R"({"query":"q","scope_filter":{"surfaces":[)", "EOF"},
      {R"({"query":"q")", "EOF"},
  };
  for (const auto& [body, want] : cases) {
    auto r = read_recall_v2_request(body);
    // Stops at the first body that is accepted, since the next line reads an error that would not
    // be there.
    ASSERT_FALSE(r) << body;
    // Only a fragment is compared, so the message may carry more text around it.
    EXPECT_NE(r.error().message().find(want), std::string::npos) << body << " -> " << r.error().message();
  }
}

}  // namespace
}  // namespace orv::continuity

// Reading an authorization server's metadata: from a parsed value, and as an
// object item parsed inside the JSON text of the protected-resource metadata,
// where a failure carries the place in the text.
#include "records/oauth_metadata.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::records {
namespace {

using testing::expect_outcomes;
using testing::fails;
using testing::outcome;
using testing::read_both;
using testing::reads;

// A list item read from its parsed value, as the protected-resource reader
// does for object items.
struct ServerItem {
  AuthorizationServerMetadata metadata;
  static config::toml_record::Read<ServerItem> read_node(const config::toml_record::Node& node) {
    auto metadata = config::toml_record::from_node<AuthorizationServerMetadata>(node);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    return ServerItem{*std::move(metadata)};
  }
};
struct ResourceMetadata {
  static constexpr std::string_view kName = "ResourceMetadata";
  std::string resource_server;
  std::vector<ServerItem> authorization_servers;
  void fields(auto& f) {
    f.required("resource_server", resource_server);
    f.required("authorization_servers", authorization_servers);
  }
};

TEST(AuthorizationServerMetadataRecord, ReadsAndFails) {
  const auto meta = read_both<AuthorizationServerMetadata>(
      R"({"issuer":"https://id.test","authorization_endpoint":"https://id.test/a","token_endpoint":"https://id.test/t"})");
  EXPECT_FALSE(meta.jwks_uri || meta.registration_endpoint);
  EXPECT_EQ(meta.token_endpoint, "https://id.test/t");

  expect_outcomes<AuthorizationServerMetadata>({
      fails(R"({"authorization_endpoint":"a"})", "missing field `issuer`",
            R"({"authorization_endpoint":"a"})"),
      fails(R"({"issuer":"i","authorization_endpoint":"a","token_endpoint":"t","jwks_uri":1})",
            "invalid type: integer `1`, expected a string", ":1"),
      fails(R"(["i","a","t",null])",
            "invalid length 4, expected struct AuthorizationServerMetadata with 5 elements",
            R"(["i","a","t",null])"),
      reads(R"(["i","a","t",null,"r"])"),
  });
}

TEST(AuthorizationServerMetadataRecord, ItemParsedInsideText) {
  const std::string text =
      "{\"resource_server\": \"https://api.test\",\n"
      " \"authorization_servers\": [\n"
      "   {\"issuer\": \"i\", \"issuer\": \"j\", \"authorization_endpoint\": \"a\"},\n"
      "   {\"issuer\": \"k\"}]}";
  // The item is parsed first (the last `issuer` counts); the failure is
  // placed just past the item.
  EXPECT_EQ(outcome(config::json_record::read_text<ResourceMetadata>(text)),
            "missing field `token_endpoint` at line 3 column 64");
  auto good = config::json_record::read_text<ResourceMetadata>(
      R"({"resource_server":"r","authorization_servers":[{"issuer":"i","issuer":"j","authorization_endpoint":"a","token_endpoint":"t"}]})");
  ASSERT_TRUE(good.has_value()) << good.error().message();
  EXPECT_EQ(good->authorization_servers[0].metadata.issuer, "j");
}

// The list as protected-resource metadata writes it: issuer identifiers,
// inline metadata, or both.
struct ServerList {
  static constexpr std::string_view kName = "ServerList";
  std::vector<AuthorizationServerRef> authorization_servers;
  void fields(auto& f) { f.required("authorization_servers", authorization_servers); }
};

TEST(AuthorizationServerRefItem, IssuerStringsAndObjects) {
  auto list = config::json_record::read_text<ServerList>(
      R"({"authorization_servers": ["http://localhost:3001/",)"
      R"( {"issuer":"https://id.test","authorization_endpoint":"https://id.test/a","token_endpoint":"https://id.test/t"}]})");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->authorization_servers.size(), 2u);
  EXPECT_EQ(list->authorization_servers[0], (AuthorizationServerRef{"http://localhost:3001/", std::nullopt}));
  EXPECT_EQ(list->authorization_servers[1].issuer, "https://id.test");
  ASSERT_TRUE(list->authorization_servers[1].metadata);
  EXPECT_EQ(list->authorization_servers[1].metadata->token_endpoint, "https://id.test/t");

  // Anything but a text is read as the metadata record, with its failures
  // placed just past the item.
  EXPECT_EQ(outcome(config::json_record::read_text<ServerList>(R"({"authorization_servers": ["i", 5]})")),
            "invalid type: integer `5`, expected struct AuthorizationServerMetadata at line 1 column 33");
  EXPECT_EQ(outcome(config::json_record::read_text<ServerList>(R"({"authorization_servers": [{"issuer": "i"}]})")),
            "missing field `authorization_endpoint` at line 1 column 42");
}

TEST(AuthorizationServerMetadataRecord, RoundTrip) {
  testing::expect_round_trip(
      AuthorizationServerMetadata{"https://id.test", "https://id.test/a", "https://id.test/t",
                                  "https://id.test/jwks", std::nullopt});
}

}  // namespace
}  // namespace orv::records

// The shared records of the transports: their serialized form and the
// renderings of the remote errors.
#include "mcp_client/transport.h"

#include <gtest/gtest.h>

#include "records/mcp_catalogue.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using json = nlohmann::json;

// nlohmann::json keeps object members sorted by key, so the expected texts list them
// alphabetically and not in field order. A new field moves into its sorted place in these strings.
TEST(TransportRecords, SerializedRecordsUseTheFieldNamesAndReadBackLeniently) {
  Tool tool{"t", "d", json{{"type", "object"}}};
  EXPECT_EQ(to_json(tool).dump(), R"({"description":"d","input_schema":{"type":"object"},"name":"t"})");
  EXPECT_EQ(tool_from_json(to_json(tool)).value(), tool);
  Resource resource{"file:///a", std::nullopt, std::nullopt, "text/plain"};
  EXPECT_EQ(to_json(resource).dump(), R"({"description":null,"mime_type":"text/plain","name":null,"uri":"file:///a"})");
  EXPECT_EQ(resource_from_json(to_json(resource)).value(), resource);

  // The wire name is not the serialized one; unknown members never fail.
  EXPECT_EQ(tool_from_json(json::parse(R"({"name":"t","inputSchema":{},"extra":1})")).value(),
            (Tool{"t", std::nullopt, std::nullopt}));
  // An absent optional and one written as null must read back alike: this line leaves members out,
  // the prompt below spells the null.
  EXPECT_EQ(resource_from_json(json::parse(R"({"uri":"u"})")).value(),
            (Resource{"u", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(prompt_from_json(json::parse(R"({"name":"p","arguments":null})")).value(),
            (Prompt{"p", std::nullopt, std::nullopt}));

  // Each reader names its own required member, so a resource with only a name still fails for its
  // uri.
  EXPECT_EQ(tool_from_json(json::parse(R"({"description":"d"})")).error().message(), "missing field `name`");
  EXPECT_EQ(prompt_from_json(json::object()).error().message(), "missing field `name`");
  EXPECT_EQ(resource_from_json(json::parse(R"({"name":"n"})")).error().message(), "missing field `uri`");
}

// Each case goes through debug(), then to_error(), and the resulting Error must still give back
// the variant's index.
TEST(TransportRecords, RemoteErrorsRenderTheirKindAndPayloadAndKeepTheirKindAsErrors) {
  using E = RemoteServerError;
  struct Case {
    E error;
    const char* debug;
  } cases[] = {
      {E{E::ConnectionFailed{"refused"}}, R"(ConnectionFailed("refused"))"},
      {E{E::ServerError{503, "busy"}}, R"(ServerError(503, "busy"))"},
      {E{E::Timeout{"slow"}}, R"(Timeout("slow"))"},
      {E{E::SessionExpired{"srv"}}, R"(SessionExpired { server_name: "srv" })"},
      {E{E::AuthenticationRequired{"srv", std::nullopt, "Bearer"}},
       R"(AuthenticationRequired { server_name: "srv", oauth_info: None, www_authenticate: Some("Bearer") })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.debug(), c.debug);
    Error as_error = c.error.to_error();
    EXPECT_EQ(as_error.message(), c.error.display());
    // The left side is an optional, so an unrecognised error gives an empty value and fails here,
    // even for ConnectionFailed, whose index is 0.
    EXPECT_EQ(remote_error_kind(as_error), c.error.value.index()) << c.debug;
  }
  // An Error that was not made by to_error() must give no kind, or callers would take ordinary
  // failures for remote ones.
  EXPECT_EQ(remote_error_kind(Error("plain")), std::nullopt);
  EXPECT_EQ(E{E::SessionExpired{"srv"}}.kind_name(), "SessionExpired");
}

}  // namespace
}  // namespace orv::mcp_client

// The path items of the OAuth routes: status, manual credentials, the start
// of an authorization, its callback, revocation and the account switch.
#include <string_view>

#include "openapi/openapi.h"
#include "openapi/parts.h"

namespace orv::api_http::openapi {
namespace {

json post_operation(std::string_view summary, std::string_view operation_id, json body, json responses) {
  return json{{"post",
               {{"summary", std::string(summary)},
                {"operationId", std::string(operation_id)},
                {"requestBody", json_body(std::move(body))},
                {"responses", std::move(responses)}}}};
}

json server_name_body() {
  return object_schema({{"server_name", typed("string")}}, json::array({"server_name"}));
}

// The provider sends either `code` and `state` or `error`; the route reads
// each when present and answers its page either way.
json callback_parameter(std::string_view name) {
  return json{{"name", std::string(name)}, {"in", "query"}, {"required", false}, {"schema", typed("string")}};
}

json callback_item() {
  return json{{"get",
               {{"summary", "OAuth callback — exchanges code for token"},
                {"operationId", "oauthCallback"},
                // The browser comes back from the provider without the
                // console token, so the route is public.
                {"security", json::array()},
                {"parameters", json::array({callback_parameter("code"), callback_parameter("state"),
                                            callback_parameter("error")})},
                {"responses", {{"200", bare_response("Token stored; HTML success page")}}}}}};
}

}  // namespace

json oauth_paths() {
  json paths = json::object();
  paths["/api/oauth/status"] = {{"get",
                                 {{"summary", "OAuth connection status for all servers"},
                                  {"operationId", "oauthStatus"},
                                  {"responses", {{"200", bare_response("Per-server OAuth status")}}}}}};
  paths["/api/oauth/credentials"] =
      post_operation("Save manual credentials for a server", "oauthCredentials",
                     object_schema({{"server_name", typed("string")},
                                    {"api_key", typed("string")},
                                    {"header_name", nullable("string")},
                                    {"header_format", nullable("string")}},
                                   json::array({"server_name", "api_key"})),
                     {{"200", bare_response("Saved")}, {"404", error_response("Not found")}});
  paths["/api/oauth/start"] =
      post_operation("Begin OAuth authorization flow — returns redirect_url", "oauthStart",
                     object_schema({{"server_name", typed("string")},
                                    {"mcp_url", typed("string")},
                                    {"redirect_uri", typed("string")},
                                    {"client_id", nullable("string")},
                                    {"client_secret", nullable("string")}},
                                   json::array({"server_name", "mcp_url", "redirect_uri"})),
                     {{"200", bare_response("Auth URL")}});
  paths["/api/oauth/callback"] = callback_item();
  paths["/api/oauth/revoke"] = post_operation("Revoke OAuth tokens and disconnect a server", "oauthRevoke",
                                              server_name_body(),
                                              {{"200", bare_response("Revoked")}, {"404", error_response("Not found")}});
  paths["/api/oauth/switch-account"] =
      post_operation("Clear OAuth tokens and restart auth flow (switch account)", "oauthSwitchAccount",
                     server_name_body(), {{"200", bare_response("Cleared")}, {"404", error_response("Not found")}});
  return paths;
}

}  // namespace orv::api_http::openapi

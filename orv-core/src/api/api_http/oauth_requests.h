// The JSON bodies of the OAuth routes of the local HTTP API (routes_oauth.cpp):
// storing an API key, starting an authorization, revoking a server and
// clearing its tokens. Plain `fields(auto& f)` records of
// config/json_record.h; unknown keys are skipped, null in an optional key
// reads as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::api_http {

// POST /api/oauth/credentials. Its array form takes all four values (null
// where one is optional).
struct CredentialsRequest {
  static constexpr std::string_view kName = "CredentialsRequest";
  static constexpr bool kStrictArray = true;
  std::string server_name;
  std::string api_key;
  std::optional<std::string> header_name;
  std::optional<std::string> header_format;
  void fields(auto& f) {
    f.required("server_name", server_name);
    f.required("api_key", api_key);
    f.item_required("header_name", header_name);
    f.item_required("header_format", header_format);
  }
};

// POST /api/oauth/start. Without a client id the begin registers a client
// dynamically.
struct StartRequest {
  static constexpr std::string_view kName = "StartRequest";
  static constexpr bool kStrictArray = true;
  std::string server_name;
  std::string mcp_url;
  std::string redirect_uri;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  void fields(auto& f) {
    f.required("server_name", server_name);
    f.required("mcp_url", mcp_url);
    f.required("redirect_uri", redirect_uri);
    f("client_id", client_id);
    f("client_secret", client_secret);
  }
};

// POST /api/oauth/revoke and POST /api/oauth/switch-account.
struct ServerNameRequest {
  static constexpr std::string_view kName = "ServerNameRequest";
  static constexpr bool kStrictArray = true;
  std::string server_name;
  void fields(auto& f) { f.required("server_name", server_name); }
};
using RevokeRequest = ServerNameRequest;
using SwitchAccountRequest = ServerNameRequest;

}  // namespace orv::api_http

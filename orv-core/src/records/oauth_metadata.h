// An OAuth authorization server's metadata, as an object item of the
// `authorization_servers` list of a server's protected-resource metadata.
// That list is read from JSON text, each object item from its parsed value
// (config::json_record::read_parsed_at), so failures carry the place in the
// text just past the item.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::records {

struct AuthorizationServerMetadata {
  static constexpr std::string_view kName = "AuthorizationServerMetadata";
  static constexpr bool kStrictArray = true;
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> jwks_uri;
  std::optional<std::string> registration_endpoint;
  void fields(auto& f) {
    f.required("issuer", issuer);
    f.required("authorization_endpoint", authorization_endpoint);
    f.required("token_endpoint", token_endpoint);
    f.item_required("jwks_uri", jwks_uri);
    f.item_required("registration_endpoint", registration_endpoint);
  }
  friend bool operator==(const AuthorizationServerMetadata&, const AuthorizationServerMetadata&) = default;
};

}  // namespace orv::records

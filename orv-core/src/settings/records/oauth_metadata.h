// An OAuth authorization server as the `authorization_servers` list of a
// server's protected-resource metadata names it: by its issuer identifier
// (RFC 9728), whose own metadata document the client then fetches, or, as
// some servers write it, by that metadata inline as an object. The list is
// read from JSON text, each item from its parsed value
// (config::json_record::read_parsed_at), so failures carry the place in the
// text just past the item.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/toml_record.h"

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

// One item of `authorization_servers`. A text item is the issuer alone; any
// other item is read as AuthorizationServerMetadata (its failures are that
// record's), and `issuer` repeats the metadata's issuer.
struct AuthorizationServerRef {
  std::string issuer;
  std::optional<AuthorizationServerMetadata> metadata;

  static config::toml_record::Read<AuthorizationServerRef> read_node(const config::toml_record::Node& node);
  friend bool operator==(const AuthorizationServerRef&, const AuthorizationServerRef&) = default;
};

}  // namespace orv::records

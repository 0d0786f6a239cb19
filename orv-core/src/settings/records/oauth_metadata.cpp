// Reading an item of `authorization_servers`; see oauth_metadata.h.
#include "records/oauth_metadata.h"

namespace orv::records {

// Turns one list item into a reference: a text item becomes an issuer without metadata, and any
// other kind goes through the metadata record's reader, whose error is handed on unchanged.
config::toml_record::Read<AuthorizationServerRef> AuthorizationServerRef::read_node(
    const config::toml_record::Node& node) {
  using Kind = config::toml_record::Node::Kind;
  if (node.kind() == Kind::String) return AuthorizationServerRef{node.string(), std::nullopt};
  auto metadata = config::toml_record::from_node<AuthorizationServerMetadata>(node);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  // Copied, not moved, because the next line moves the whole record out and its own issuer must
  // still be filled.
  std::string issuer = metadata->issuer;
  return AuthorizationServerRef{std::move(issuer), *std::move(metadata)};
}

}  // namespace orv::records

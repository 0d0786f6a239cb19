// The credentials and OAuth settings of remote servers (`server_credentials`,
// `oauth_configs`) as Database reads them: secrets already decrypted, never
// the stored ciphertext. Plain values that own their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "project/root.h"

namespace orv::db {

// One credential of a server, its value in the clear.
struct ServerCredential {
  std::int64_t id = 0;
  std::int64_t server_id = 0;
  std::string credential_type;
  // Absent when the row holds no value (an environment variable supplies
  // it); the empty text when the stored value cannot be decrypted.
  std::optional<std::string> credential_value;
  std::optional<std::string> env_var_name;
  std::optional<std::string> header_name;
  std::optional<std::string> header_format;
  std::string source;
  std::optional<std::string> expires_at;
  // Present only when this read could not decrypt the value: the reason the
  // row already holds, else why decryption failed. The person must enter the
  // credential again.
  std::optional<std::string> needs_reauth_reason;

  friend bool operator==(const ServerCredential&, const ServerCredential&) = default;
};

// The OAuth settings of one server.
struct OAuthConfig {
  std::optional<std::int64_t> id;  // absent for settings not stored yet
  std::int64_t server_id = 0;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> client_id;
  // In the clear. Absent when none is stored, and when the stored one cannot
  // be decrypted: then client_secret_reason says why, and the client has to
  // be registered again.
  std::optional<std::string> client_secret;
  std::optional<std::string> client_secret_reason;
  std::string redirect_uri;
  std::optional<std::string> scope;
  std::optional<std::string> provider_name;
  // The resource indicator of the token request; no column holds it, so a
  // stored configuration reads without one.
  std::optional<std::string> resource;

  friend bool operator==(const OAuthConfig&, const OAuthConfig&) = default;
};

// A stored credential value read for use, and why it could not be.
struct DecodedCredential {
  std::optional<std::string> value;
  std::optional<std::string> reason;

  friend bool operator==(const DecodedCredential&, const DecodedCredential&) = default;
};

// The per-row step of the credential reads. No stored value gives nothing
// (a stored reason is dropped); a plain value comes back as it is; a sealed
// one decrypted under the install key of `root` (or, without a root, as a
// process without an install key reads it). One that cannot be decrypted
// gives the empty text with `stored_reason` when the row has one, else the
// decryption's reason. Changes nothing stored.
DecodedCredential decode_credential_row(const std::optional<project::Root>& root,
                                        const std::optional<std::string>& stored,
                                        const std::optional<std::string>& stored_reason);

}  // namespace orv::db

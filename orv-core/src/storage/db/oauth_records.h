// The records of the OAuth statements of Database (db/oauth_records.cpp):
// a credential to save, a token due for renewal, a server to probe and a
// pending two-step authorisation. Plain values that own their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv::db {

// What save_server_credential writes; the value in the clear (it is sealed
// under the install key before it reaches the statement).
struct NewServerCredential {
  std::int64_t server_id = 0;
  std::string credential_type;
  std::string source;
  std::optional<std::string> credential_value;
  std::optional<std::string> env_var_name;
  std::optional<std::string> header_name;
  std::optional<std::string> header_format;
  std::optional<std::string> expires_at;  // whole Unix seconds, decimal
};

// An access token that expires within the renewal window.
struct ExpiringToken {
  std::int64_t server_id = 0;
  std::string server_name;
  std::int64_t expires_at = 0;  // Unix seconds
  std::int64_t refresh_failures = 0;
  std::optional<std::string> refresh_last_error;
  friend bool operator==(const ExpiringToken&, const ExpiringToken&) = default;
};

// An idle remote server due for a probe.
struct ProbeCandidate {
  std::int64_t server_id = 0;
  std::string server_name;
  std::string url;  // empty when neither the configuration nor the command has one
  friend bool operator==(const ProbeCandidate&, const ProbeCandidate&) = default;
};

// A begun two-step authorisation, keyed by its state value.
struct OAuthPending {
  std::string state;
  std::string server_name;
  std::int64_t server_id = 0;
  std::string code_verifier;
  std::string redirect_uri;
  std::int64_t created_at = 0;  // Unix seconds
  friend bool operator==(const OAuthPending&, const OAuthPending&) = default;
};

}  // namespace orv::db

// The write token a board worker carries: an HS256-signed JSON Web Token in
// the compact form naming the task, the run and the principal, with an
// expiry. The signing key lives in the core database's `board_config` row
// "write_token_key_b64", sealed with the install's credential key; a value
// stored in the clear by an older build still reads and is sealed at the
// next mint. Minting happens in the dispatcher; checking in the worker guard
// of the `board` verbs.
//
// Thread-safe as far as the `Database` handle is: each store operation takes
// the handle's lock for its statement alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::board::jwt {

// The `board_config` key of the signing key.
inline constexpr std::string_view kKeyName = "write_token_key_b64";

// A token's payload, written compactly in this member order.
struct WriteTokenClaims {
  std::string task_id;
  std::string run_id;
  std::string principal_id;
  std::int64_t exp = 0;  // iat + lifetime, Unix seconds
  std::int64_t iat = 0;  // issue time, Unix seconds
  friend bool operator==(const WriteTokenClaims&, const WriteTokenClaims&) = default;
};

// How read_key may reach the credential key beside the core file.
enum class CredentialKeyUse {
  LoadOrCreate,  // as every writer of sealed values does
  LoadOnly,      // a reader that must create nothing: no key file, nothing sealed opens
};

// The key text (URL-safe base64, as minted) of the stored row, opened when it
// is sealed; none when there is no row or its value is empty. A sealed value
// that cannot be opened (the credential key is missing or changed) fails with
// "open sealed write_token_key_b64" and the reason.
Result<std::optional<std::string>> read_key(db::Database& core,
                                            CredentialKeyUse use = CredentialKeyUse::LoadOrCreate);

// Seals `key_text` with the credential key and stores it only when the row is
// absent or empty ("insert if absent"); an existing key is kept. Callers read
// the key back afterwards to learn which one won.
Status store_key(db::Database& core, std::string_view key_text);

// Mints a token for the task and run: reads the key (creating and storing 32
// random bytes when there is none, then reading back the stored one), and
// signs the claims with iat = now and exp = iat + `lifetime_secs`.
Result<std::string> mint_write_token(db::Database& core, std::string_view task_id,
                                     std::string_view run_id, std::string_view principal_id,
                                     std::uint64_t lifetime_secs);

// How long a worker's token lives: the task's runtime limit (its
// `max_runtime_seconds`, else `default_runtime_secs`) plus 300 s, and never
// less than 1200 s.
std::uint64_t write_token_lifetime(std::optional<std::int64_t> max_runtime_seconds,
                                   std::int64_t default_runtime_secs = 1800);

// The key bytes of a stored key text: URL-safe base64 without padding, else
// standard base64 with padding; fails "decode existing write_token_key_b64".
Result<std::vector<std::uint8_t>> decode_key_text(std::string_view key_text);

// The token for `claims` under `key` (any length), at the instant the claims
// carry. The pure core of mint_write_token.
std::string sign_write_token(std::span<const std::uint8_t> key, const WriteTokenClaims& claims);

// Checks a token against `key` at Unix time `now`: three parts, a header
// whose "alg" is "HS256" (nothing else, "none" included), a signature equal
// to the HMAC-SHA256 of the first two parts (compared in constant time), a
// payload holding the five claims with the right types, and now < exp.
// The failures are single lines for the person ("write token is malformed",
// "write token algorithm is not HS256", "write token signature does not
// verify", "write token has expired", ...).
Result<WriteTokenClaims> verify_write_token(std::span<const std::uint8_t> key,
                                            std::string_view token, std::int64_t now);

// URL-safe base64 without padding, and its strict reader (no padding, no
// other alphabet, no stray bits).
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace orv::board::jwt

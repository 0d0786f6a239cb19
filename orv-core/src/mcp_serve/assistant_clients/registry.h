// The registry of local MCP clients: the `mcp_clients` table of orv-core.db,
// the form of a client token and its digest, minting (which hands the
// plaintext back exactly once and stores only the digest), the lookup of a
// presented token, revocation and the listing.
//
// Thread-safe: every operation is one statement under the Database's lock;
// the random source is per thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::assistant_clients {

// The default per-minute ceiling of a client that chose none (NULL).
inline constexpr std::int64_t kDefaultPerMin = 120;

// One row of mcp_clients as the registry reads it. Read strictly: a NULL in
// a text column or a value of another type fails the read.
struct McpClientRow {
  std::string client_id;
  std::string label;
  std::string profile;
  std::string vault;
  std::string created_at;
  std::optional<std::string> last_seen_at;
  std::optional<std::string> revoked_at;
  std::optional<std::int64_t> rate_limit_per_min;
  friend bool operator==(const McpClientRow&, const McpClientRow&) = default;
};

// 32 bytes from a cryptographically secure generator seeded by the
// operating system. Fails only when that generator refuses.
Result<std::array<std::byte, 32>> random_token_bytes();

// Bytes as lower-case hexadecimal, high nibble first.
std::string hex_lower(const std::byte* data, std::size_t size);

// SHA-256 of the token trimmed of surrounding white space, as 64 lower-case
// hexadecimal characters. Pure; never fails.
std::string token_hash(std::string_view token);

// One statement: inserts the client, or on a taken client_id replaces its
// token digest, label, profile, vault and limit and clears revoked_at
// (created_at and last_seen_at stay).
Status upsert_mcp_client(db::Database& db, std::string_view client_id, std::string_view label,
                         std::string_view token_hash, std::string_view profile,
                         std::string_view vault, std::optional<std::int64_t> rate_limit);

// Registers (or re-registers, rotating the token of) a client and returns
// its new plaintext token. "client_id is required" for an id that is blank
// once trimmed; "rate limit must be 0 (unlimited) or a positive
// calls-per-minute" for a negative limit; both before any database work.
Result<std::string> mint_client(db::Database& db, std::string_view client_id,
                                std::string_view label, std::string_view profile,
                                std::string_view vault, std::optional<std::int64_t> rate_limit);

// The row whose token_hash equals `hash`, revoked ones included (the caller
// treats a set revoked_at as no match); nothing when none. Writes nothing.
Result<std::optional<McpClientRow>> find_by_token_hash(db::Database& db, std::string_view hash);

// Stamps last_seen_at with the current UTC time.
Status touch_last_seen(db::Database& db, std::string_view client_id);

// Every row, newest created_at first.
Result<std::vector<McpClientRow>> list_clients(db::Database& db);

// Sets revoked_at of the active client of exactly this id: true when a row
// changed, false when no active client has it.
Result<bool> revoke_client(db::Database& db, std::string_view client_id);

}  // namespace orv::assistant_clients

// Client tokens, their digests and the statements of the mcp_clients table.
#include "assistant_clients/registry.h"

#include <openssl/rand.h>

#include "db/database.h"
#include "db/rows.h"
#include "db/sqlite_names.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::assistant_clients {

// RAND_bytes reports success only by returning 1, so any other value becomes an error and the
// zero-filled array is never handed out as a token.
Result<std::array<std::byte, 32>> random_token_bytes() {
  std::array<std::byte, 32> bytes{};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1)
    return fail("the random source refused");
  return bytes;
}

std::string hex_lower(const std::byte* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The unsigned type keeps the shift below within 0 to 15. With a signed char a byte such as
    // 0xa7 would be negative and index outside kDigits; as it is, 0xa7 gives 'a' and then '7'.
    const auto b = static_cast<unsigned char>(data[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

// Minting stores this digest and a lookup must compute the same one, so the trimming belongs here
// and not with the callers. Changing the trim or the hash would leave stored digests unmatched.
std::string token_hash(std::string_view token) {
  return util::sha256_hex(util::trim(token));
}

namespace {

// The order of the columns is a contract with read_row, which reads them by position 0 to 7. Add
// or move a column in both places together.
constexpr std::string_view kColumns =
    "SELECT client_id, label, profile, vault, created_at, last_seen_at, revoked_at, "
    "rate_limit_per_min FROM mcp_clients";

// Reads the current row of a statement that begins with kColumns. The first column that fails ends
// the read with its error, so a partly filled row is not returned.
Result<McpClientRow> read_row(const db::Statement& st) {
  McpClientRow row;
  auto client_id = st.read_text(0);
  if (!client_id) return fail(client_id.error());
  auto label = st.read_text(1);
  if (!label) return fail(label.error());
  auto profile = st.read_text(2);
  if (!profile) return fail(profile.error());
  auto vault = st.read_text(3);
  if (!vault) return fail(vault.error());
  auto created_at = st.read_text(4);
  if (!created_at) return fail(created_at.error());
  // Two layers are checked here: the Result tells whether the read worked, and the optional inside
  // it is empty for NULL. A client not yet seen is therefore a success without a value.
  auto last_seen_at = st.read_optional_text(5);
  if (!last_seen_at) return fail(last_seen_at.error());
  auto revoked_at = st.read_optional_text(6);
  if (!revoked_at) return fail(revoked_at.error());
  auto limit = st.read_optional_int(7);
  if (!limit) return fail(limit.error());
  row.client_id = std::move(*client_id);
  row.label = std::move(*label);
  row.profile = std::move(*profile);
  row.vault = std::move(*vault);
  row.created_at = std::move(*created_at);
  row.last_seen_at = std::move(*last_seen_at);
  row.revoked_at = std::move(*revoked_at);
  row.rate_limit_per_min = *limit;
  return row;
}

}  // namespace

// The conflict clause makes insert and replace one atomic statement, so a client cannot end up
// with a new digest beside its old profile or limit. The columns it does not name keep their
// stored values.
Status upsert_mcp_client(db::Database& db, std::string_view client_id, std::string_view label,
                         std::string_view token_hash, std::string_view profile,
                         std::string_view vault, std::optional<std::int64_t> rate_limit) {
  return db.with([&](db::Connection& c) -> Status {
    auto done = c.execute(
        "INSERT INTO mcp_clients (client_id, label, token_hash, profile, vault, rate_limit_per_min) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(client_id) DO UPDATE SET token_hash = excluded.token_hash, "
        "label = excluded.label, profile = excluded.profile, vault = excluded.vault, "
        "rate_limit_per_min = excluded.rate_limit_per_min, revoked_at = NULL",
        client_id, label, token_hash, profile, vault, rate_limit);
    if (!done) return fail(done.error());
    return {};
  });
}

Result<std::string> mint_client(db::Database& db, std::string_view client_id,
                                std::string_view label, std::string_view profile,
                                std::string_view vault, std::optional<std::int64_t> rate_limit) {
  const std::string_view id = util::trim(client_id);
  // Only the id is trimmed and required; label, profile and vault are stored as given.
  if (id.empty()) return fail("client_id is required");
  if (rate_limit && *rate_limit < 0)
    return fail("rate limit must be 0 (unlimited) or a positive calls-per-minute");
  auto bytes = random_token_bytes();
  if (!bytes) return fail(bytes.error());
  std::string token = hex_lower(bytes->data(), bytes->size());
  // The digest is stored before the plaintext is returned, so a failed write yields no token that
  // would match nothing. For a taken id this overwrites the old digest, and the previous token
  // stops matching at once.
  if (auto stored = upsert_mcp_client(db, id, label, token_hash(token), profile, vault, rate_limit);
      !stored)
    return fail(stored.error());
  return token;
}

// There are three outcomes to tell apart: an error when the statement or the row read fails, an
// empty optional when no row matches, and the row itself. The hash is compared as given, so the
// caller passes it through token_hash first.
Result<std::optional<McpClientRow>> find_by_token_hash(db::Database& db, std::string_view hash) {
  return db.with([&](db::Connection& c) -> Result<std::optional<McpClientRow>> {
    auto st = c.prepare(std::string(kColumns) + " WHERE token_hash = ?1");
    if (!st) return fail(st.error());
    if (auto bound = st->bind_all(hash); !bound) return fail(bound.error());
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) return std::nullopt;
    auto row = read_row(*st);
    if (!row) return fail(row.error());
    return std::optional(std::move(*row));
  });
}

// The count of changed rows is not looked at, so an id that no row has still gives success.
Status touch_last_seen(db::Database& db, std::string_view client_id) {
  return db.with([&](db::Connection& c) -> Status {
    auto done = c.execute("UPDATE mcp_clients SET last_seen_at = datetime('now') WHERE client_id = ?1",
                          client_id);
    if (!done) return fail(done.error());
    return {};
  });
}

Result<std::vector<McpClientRow>> list_clients(db::Database& db) {
  return db.with([&](db::Connection& c) -> Result<std::vector<McpClientRow>> {
    // Rows with an equal created_at have no defined order among themselves.
    auto st = c.prepare(std::string(kColumns) + " ORDER BY created_at DESC");
    if (!st) return fail(st.error());
    // A row that read_row refuses fails the whole listing; it is not skipped.
    return db::collect_rows(*st, read_row);
  });
}

Result<bool> revoke_client(db::Database& db, std::string_view client_id) {
  return db.with([&](db::Connection& c) -> Result<bool> {
    // The test for NULL keeps the time of the first revocation. A second call changes no row and
    // so returns false.
    auto changed = c.execute(
        "UPDATE mcp_clients SET revoked_at = datetime('now') WHERE client_id = ?1 AND revoked_at IS NULL",
        client_id);
    if (!changed) return fail(changed.error());
    return *changed > 0;
  });
}

}  // namespace orv::assistant_clients

// Reads of the stored credentials and OAuth settings of remote servers, with
// their secrets decrypted, and the mark of a credential that has to be
// entered again because its value no longer decrypts.
#include "db/credentials.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "credential_crypto/credential_crypto.h"
#include "db/credential_key_root.h"
#include "db/database.h"
#include "db/rows.h"
#include "db/rows_core.h"

namespace orv::db {

namespace {

namespace crypto = credential_crypto;

// Turns rows of server_credentials and oauth_configs into records with their secrets in the clear.
// Both list reads go through load_credentials, which works out the key root once, decodes every
// row and only then writes marks; the OAuth read decodes a single row and writes nothing. For both
// tables decode_credential_row settles whether a value is plain, decrypted or unreadable. Each
// public read does its work inside Database::with, so the marks go through the same connection as
// the read before them.
#define ORV_READ(var, reader, column) \
  auto var = reader(st, column);      \
  if (!var) return fail(std::move(var).error())

// decode_credential picks columns by position, 0 to 9, so this list and the one in
// kCredentialsByNameSql must keep the same columns in the same order.
constexpr std::string_view kCredentialsSql =
    "SELECT id, server_id, credential_type, credential_value, env_var_name, header_name, "
    "header_format, source, expires_at, needs_reauth_reason FROM server_credentials WHERE "
    "server_id = ?1";
constexpr std::string_view kCredentialsByNameSql =
    "SELECT sc.id, sc.server_id, sc.credential_type, sc.credential_value, sc.env_var_name, "
    "sc.header_name, sc.header_format, sc.source, sc.expires_at, sc.needs_reauth_reason FROM "
    "server_credentials sc JOIN mcp_servers s ON sc.server_id = s.id WHERE s.name = ?1";
// Only an unmarked row: the first detection's reason and time stay.
constexpr std::string_view kMarkReauthSql =
    "UPDATE server_credentials SET needs_reauth = 1, needs_reauth_reason = ?2, needs_reauth_at = "
    "COALESCE(needs_reauth_at, CURRENT_TIMESTAMP) WHERE id = ?1 AND needs_reauth = 0";
// The order is the one decode_oauth_config reads, 0 to 8.
constexpr std::string_view kOAuthConfigSql =
    "SELECT id, server_id, authorization_endpoint, token_endpoint, client_id, client_secret, "
    "redirect_uri, scope, provider_name FROM oauth_configs WHERE server_id = ?1";

// Each ORV_READ returns from this function when its column does not read, so one bad column fails
// the whole row. The macro uses the name `st` directly, which is why the parameter must keep it.
Result<ServerCredential> decode_credential(const std::optional<project::Root>& root,
                                           const Statement& st) {
  ORV_READ(id, read_integer_column, 0);
  ORV_READ(server_id, read_integer_column, 1);
  ORV_READ(type, read_text_column, 2);
  ORV_READ(stored, read_optional_text_column, 3);
  ORV_READ(env_var, read_optional_text_column, 4);
  ORV_READ(header_name, read_optional_text_column, 5);
  ORV_READ(header_format, read_optional_text_column, 6);
  // Not optional: a NULL source is an error, unlike a NULL value or header.
  ORV_READ(source, read_text_column, 7);
  ORV_READ(expires_at, read_optional_text_column, 8);
  ORV_READ(stored_reason, read_optional_text_column, 9);
  // The stored reason goes in only as a candidate. What the record carries is value.reason, so a
  // row marked earlier whose value decrypts again reads without a reason.
  DecodedCredential value = decode_credential_row(root, *stored, *stored_reason);
  return ServerCredential{*id,
                          *server_id,
                          std::move(*type),
                          std::move(value.value),
                          std::move(*env_var),
                          std::move(*header_name),
                          std::move(*header_format),
                          std::move(*source),
                          std::move(*expires_at),
                          std::move(value.reason)};
}

Result<OAuthConfig> decode_oauth_config(const std::optional<project::Root>& root,
                                        const Statement& st) {
  ORV_READ(id, read_integer_column, 0);
  ORV_READ(server_id, read_integer_column, 1);
  ORV_READ(authorization, read_text_column, 2);
  ORV_READ(token, read_text_column, 3);
  ORV_READ(client_id, read_optional_text_column, 4);
  ORV_READ(secret, read_optional_text_column, 5);
  ORV_READ(redirect, read_text_column, 6);
  ORV_READ(scope, read_optional_text_column, 7);
  ORV_READ(provider, read_optional_text_column, 8);
  // The query selects no stored reason, so the reason can only be the one decryption gives.
  DecodedCredential clear = decode_credential_row(root, *secret, std::nullopt);
  // An unreadable secret comes back as the empty text. Dropping it keeps a caller from taking that
  // for a real secret; the reason stays beside it.
  if (clear.reason) clear.value.reset();
  return OAuthConfig{*id,
                     *server_id,
                     std::move(*authorization),
                     std::move(*token),
                     std::move(*client_id),
                     std::move(clear.value),
                     std::move(clear.reason),
                     std::move(*redirect),
                     std::move(*scope),
                     std::move(*provider),
                     std::nullopt};
}

#undef ORV_READ

// The credentials `sql` yields for `key`, and the mark on each one that no
// longer decrypts. The marks follow the whole read, so a row that fails to
// read leaves every row unmarked.
template <class Key>
Result<std::vector<ServerCredential>> load_credentials(Connection& c, std::string_view sql,
                                                       const Key& key) {
  // Taken from the path of the open file once, since every row of the read shares it.
  const std::optional<project::Root> root = key_root(c);
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, key); !b) return fail(b.error());
  auto list = collect_rows(*st, [&](const Statement& row) { return decode_credential(root, row); });
  if (!list) return fail(list.error());
  *st = Statement();
  // The select has been replaced by now, so the updates do not run while it is still stepping
  // through the same table. The update matches only where needs_reauth is 0: the first read marks
  // a lost row, and later reads run the statement again but change nothing.
  for (const ServerCredential& credential : *list) {
    // A mark that fails is tried again on the next read.
    if (credential.needs_reauth_reason)
      (void)c.execute(kMarkReauthSql, credential.id, *credential.needs_reauth_reason);
  }
  return list;
}

}  // namespace

// The caller tells the cases apart by the reason, not by the text: an empty value with a reason is
// unreadable, while an empty value without one was stored that way.
DecodedCredential decode_credential_row(const std::optional<project::Root>& root,
                                        const std::optional<std::string>& stored,
                                        const std::optional<std::string>& stored_reason) {
  if (!stored) return {};
  crypto::DecryptOutcome outcome = root ? crypto::decrypt_credential(*root, *stored)
                                        : crypto::decrypt_without_install_key(*stored);
  if (auto* plain = std::get_if<crypto::Plaintext>(&outcome)) return {std::move(plain->value), {}};
  if (auto* clear = std::get_if<crypto::Decrypted>(&outcome))
    return {std::move(clear->plaintext), {}};
  // Plaintext and Decrypted have returned above. std::get throws if the outcome holds anything but
  // Unreadable, so a further alternative in the variant needs its own branch before this line.
  auto& unreadable = std::get<crypto::Unreadable>(outcome);
  // A reason already on the row wins: with "revoked" stored, the caller sees "revoked" and not the
  // decryption's message.
  return {std::string(), stored_reason ? *stored_reason : std::move(unreadable.reason)};
}

Result<std::vector<ServerCredential>> Database::load_server_credentials(std::int64_t server_id) {
  return with([&](Connection& c) { return load_credentials(c, kCredentialsSql, server_id); });
}

Result<std::vector<ServerCredential>> Database::load_server_credentials_by_name(
    std::string_view server_name) {
  return with(
      [&](Connection& c) { return load_credentials(c, kCredentialsByNameSql, server_name); });
}

// Has three results: an error when the query or the row fails, an empty optional when the server
// has no settings, and otherwise the first row found.
Result<std::optional<OAuthConfig>> Database::get_oauth_config(std::int64_t server_id) {
  return with([&](Connection& c) -> Result<std::optional<OAuthConfig>> {
    auto st = c.prepare(kOAuthConfigSql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, server_id); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::nullopt;
    // Decoded while the statement still stands on the row; the record then owns its texts and
    // outlives it.
    auto config = decode_oauth_config(key_root(c), *st);
    if (!config) return fail(config.error());
    return std::optional<OAuthConfig>(std::move(*config));
  });
}

}  // namespace orv::db

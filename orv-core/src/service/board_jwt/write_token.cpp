// Minting and checking of the board worker's HS256 write token, and the
// signing key's row in `board_config`.
#include "board_jwt/write_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <utility>
#include <variant>

#include "credential_crypto/credential_crypto.h"
#include "db/database.h"
#include "sqlite/sqlite.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::board::jwt {

namespace {

namespace crypto = credential_crypto;

constexpr std::string_view kReadSql = "SELECT value FROM board_config WHERE key = ?";
// Insert if absent: an existing non-empty key is never replaced, so two
// first mints in two processes end up signing with the same stored key.
constexpr std::string_view kStoreSql =
    "INSERT INTO board_config (key, value, updated_at)\n"
    "             VALUES (?, ?, CURRENT_TIMESTAMP)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
    "updated_at = CURRENT_TIMESTAMP WHERE board_config.value = ''";
// Seals a value written in the clear, only while it is still that value.
constexpr std::string_view kResealSql =
    "UPDATE board_config SET value = ?, updated_at = CURRENT_TIMESTAMP "
    "WHERE key = ? AND value = ?";

constexpr std::string_view kHeaderJson = R"({"alg":"HS256","typ":"JWT"})";

// The stored row as read: the key text and whether it sat there in the clear.
struct StoredKey {
  std::string text;
  // The row exactly as it was read. kResealSql compares against it, so sealing cannot overwrite a
  // value that changed in the meantime.
  std::string stored;
  // False for a clear value and also for one sealed under the older key; both are sealed anew at
  // the next mint.
  bool sealed = false;
};

// The folder of the core file, where the credential key lies beside it.
std::optional<project::Root> key_root(const sqlite::Connection& c) {
  // There is no folder when the database has no file, and also when the file is a bare name
  // without a directory part. Callers must handle both as having no place for a credential key.
  const std::string file = c.main_file();
  if (file.empty()) return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (folder.empty()) return std::nullopt;
  return project::Root{std::move(folder)};
}

// The row's value; none when there is no row.
Result<std::optional<std::string>> read_row(sqlite::Connection& c) {
  auto st = c.cached(kReadSql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, kKeyName); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // A missing row is not an error. An empty value is passed on as text, and read_stored() is the
  // one to treat it as absent.
  if (!*row) return std::nullopt;
  auto text = st->read_text(0);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Three results must be kept apart: a key, no key yet, and an error for a value that cannot be
// opened. If the last were reported as no key, minting would try to create a new one over it.
Result<std::optional<StoredKey>> read_stored(db::Database& core, CredentialKeyUse use) {
  return core.with([&](sqlite::Connection& c) -> Result<std::optional<StoredKey>> {
    auto value = read_row(c);
    if (!value) return fail(value.error());
    // An empty value counts as no key, which agrees with kStoreSql: it fills in an empty row but
    // leaves any other value alone.
    if (!*value || (*value)->empty()) return std::nullopt;
    std::optional<project::Root> root = key_root(c);
    // With LoadOnly, a folder without a key file is handled as if there were no folder, so
    // decrypt_credential() is not called for it. The error code keeps the file check from
    // throwing; a failed check counts as no file.
    if (root && use == CredentialKeyUse::LoadOnly) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(crypto::key_file_path(root->path), ec)) root.reset();
    }
    crypto::DecryptOutcome outcome = root ? crypto::decrypt_credential(*root, **value)
                                          : crypto::decrypt_without_install_key(**value);
    if (auto* plain = std::get_if<crypto::Plaintext>(&outcome))
      return StoredKey{std::move(plain->value), **value, false};
    // A value under the older account-token key counts as not yet sealed.
    if (auto* clear = std::get_if<crypto::Decrypted>(&outcome))
      return StoredKey{std::move(clear->plaintext), **value, !clear->legacy};
    return fail(Error(std::get<crypto::Unreadable>(outcome).reason)
                    .context("open sealed write_token_key_b64"));
  });
}

// Only the folder lookup runs inside the database callback; the encryption follows after it has
// returned. Without a folder this fails, so a new key is not stored in the clear as a fallback.
Result<std::string> seal(db::Database& core, std::string_view key_text) {
  auto root = core.with([](sqlite::Connection& c) { return key_root(c); });
  if (!root)
    return fail(Error("the core database has no folder for a credential key")
                    .context("seal write_token_key_b64"));
  auto sealed = crypto::encrypt_credential(*root, key_text);
  if (!sealed) return fail(Error(sealed.error()).context("seal write_token_key_b64"));
  return sealed;
}

std::string as_text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<std::uint8_t> as_bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The HMAC-SHA256 of `data` under `key`; none only when the library refuses.
std::optional<std::array<std::uint8_t, 32>> hmac_sha256(std::span<const std::uint8_t> key,
                                                        std::string_view data) {
  std::array<std::uint8_t, 32> mac{};
  unsigned int size = 0;
  static const std::uint8_t kNoKey = 0;
  // HMAC() reads a null key pointer as "no key": hand it a real one.
  if (HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
           &size) == nullptr ||
      size != mac.size())
    return std::nullopt;
  return mac;
}

std::string claims_json(const WriteTokenClaims& claims) {
  nlohmann::ordered_json doc;
  doc["task_id"] = claims.task_id;
  doc["run_id"] = claims.run_id;
  doc["principal_id"] = claims.principal_id;
  doc["exp"] = claims.exp;
  doc["iat"] = claims.iat;
  // Invalid UTF-8 in an id is replaced rather than thrown on, so the token then carries the
  // replaced text and not the original bytes. The members keep the order in which they were set.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Bad base64, bad JSON and JSON that is not an object all give the same message, so the caller
// learns only that the token is malformed.
Result<nlohmann::json> decode_json_part(std::string_view part) {
  auto bytes = base64url_decode(part);
  if (!bytes) return fail(Error("write token is malformed"));
  auto doc = util::parse_json(as_text(*bytes));
  if (!doc || !doc->is_object()) return fail(Error("write token is malformed"));
  return doc;
}

std::optional<std::string> text_member(const nlohmann::json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> int_member(const nlohmann::json& doc, const char* name) {
  auto it = doc.find(name);
  // A fraction such as 1.5 is refused rather than rounded, and so is a number written as a string.
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // The JSON library keeps parsed non-negative integers as unsigned, so ordinary times take this
    // branch. Without the check, a value above INT64_MAX would turn negative in the cast.
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return it->get<std::int64_t>();
}

}  // namespace

// Standard base64 without its padding and with two symbols swapped: the bytes FB FF give "+/8=",
// which becomes "-_8".
std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out = util::base64_encode(bytes.data(), bytes.size());
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::ranges::replace(out, '+', '-');
  std::ranges::replace(out, '/', '_');
  return out;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  // One leftover symbol carries 6 bits, too few for a byte, so no encoder yields such a length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard;
  // With a remainder of 1 ruled out, at most two padding signs are added, so the string does not
  // have to grow.
  standard.reserve(text.size() + 2);
  for (const char ch : text) {
    // Standard symbols and padding are refused here, as they would otherwise slip through to the
    // standard decoder. decode_key_text() relies on this refusal to tell the two alphabets apart.
    if (ch == '+' || ch == '/' || ch == '=') return std::nullopt;
    standard += ch == '-' ? '+' : ch == '_' ? '/' : ch;
  }
  while (standard.size() % 4 != 0) standard += '=';
  auto decoded = util::base64_decode(standard);
  if (!decoded) return std::nullopt;
  return as_bytes(*decoded);
}

// Only reads: it neither creates a missing key nor seals a clear one, both of which are left to
// mint_write_token(). No key is an empty optional, while an unreadable one is an error.
Result<std::optional<std::string>> read_key(db::Database& core, CredentialKeyUse use) {
  auto stored = read_stored(core, use);
  if (!stored) return fail(stored.error());
  if (!*stored) return std::nullopt;
  return std::move((*stored)->text);
}

// Success does not mean that this key is now the stored one. If another non-empty key is already
// there, the statement changes nothing and still succeeds, so the caller must read the row back
// before signing.
Status store_key(db::Database& core, std::string_view key_text) {
  auto sealed = seal(core, key_text);
  if (!sealed) return fail(sealed.error());
  return core.with([&](sqlite::Connection& c) -> Status {
    auto done = c.execute(kStoreSql, kKeyName, *sealed);
    if (!done) return fail(done.error());
    return {};
  });
}

Result<std::vector<std::uint8_t>> decode_key_text(std::string_view key_text) {
  // The order does not change the result for text without special symbols, since both alphabets
  // agree on it. Text with '+', '/' or '=' fails the first attempt and is read as standard base64.
  if (auto bytes = base64url_decode(key_text)) return std::move(*bytes);
  if (auto bytes = util::base64_decode(key_text)) return as_bytes(*bytes);
  return fail(Error("the value is valid in neither the URL-safe nor the standard base64 alphabet")
                  .context("decode existing write_token_key_b64"));
}

std::string sign_write_token(std::span<const std::uint8_t> key, const WriteTokenClaims& claims) {
  const std::string header = base64url_encode(as_bytes(kHeaderJson));
  const std::string body = base64url_encode(as_bytes(claims_json(claims)));
  // The signature covers the encoded text and not the JSON, so a verifier can check the exact
  // characters it received without having to reproduce the JSON.
  std::string signing_input = header + "." + body;
  // HMAC-SHA256 does not fail on a key and text in memory; an empty third
  // part would only make a token that never verifies.
  const auto mac = hmac_sha256(key, signing_input);
  return signing_input + "." + (mac ? base64url_encode(*mac) : std::string());
}

// Loads the stored key or creates one, seals it if it was not sealed yet, and signs claims that
// start now. A failure to read, create or decode the key ends the mint without a token.
Result<std::string> mint_write_token(db::Database& core, std::string_view task_id,
                                     std::string_view run_id, std::string_view principal_id,
                                     std::uint64_t lifetime_secs) {
  auto stored = read_stored(core, CredentialKeyUse::LoadOrCreate);
  if (!stored) return fail(stored.error());
  if (!*stored) {
    std::array<std::uint8_t, 32> fresh{};
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
      return fail(Error("the random source refused").context("create write_token_key_b64"));
    if (auto saved = store_key(core, base64url_encode(fresh)); !saved) return fail(saved.error());
    // Read back instead of using `fresh`: if another process stored its key first, that one is in
    // the row, and a token signed with `fresh` would not verify against it.
    stored = read_stored(core, CredentialKeyUse::LoadOrCreate);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(Error("write_token_key_b64 is missing right after it was stored"));
  }
  auto key = decode_key_text((*stored)->text);
  if (!key) return fail(key.error());
  if (!(*stored)->sealed) {
    // A key from before sealing: seal it now. The token is signed either
    // way, so a failure here only leaves the row as it was.
    if (auto sealed = seal(core, (*stored)->text)) {
      (void)core.with([&](sqlite::Connection& c) {
        // If the row no longer holds the value read above, no row matches and nothing is changed.
        // The result is dropped on purpose, since the key in hand is good for signing either way.
        return c.execute(kResealSql, *sealed, kKeyName, (*stored)->stored);
      });
    }
  }
  WriteTokenClaims claims;
  claims.task_id = std::string(task_id);
  claims.run_id = std::string(run_id);
  claims.principal_id = std::string(principal_id);
  claims.iat = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // Capped so that adding it to the issue time cannot overflow. The largest possible lifetime
  // gives an expiry of exactly INT64_MAX.
  const auto lifetime =
      std::min<std::uint64_t>(lifetime_secs, static_cast<std::uint64_t>(INT64_MAX - claims.iat));
  claims.exp = claims.iat + static_cast<std::int64_t>(lifetime);
  return sign_write_token(*key, claims);
}

// The token outlives the run limit by 300 seconds and lasts at least 1200. A limit of 1800 gives
// 2100; a limit of 600 gives 900, which is raised to 1200.
std::uint64_t write_token_lifetime(std::optional<std::int64_t> max_runtime_seconds,
                                   std::int64_t default_runtime_secs) {
  // The default applies only when the task has no limit of its own; an explicit 0 stays 0, and
  // negative values are raised to 0.
  const std::int64_t limit =
      std::max<std::int64_t>(0, max_runtime_seconds.value_or(default_runtime_secs));
  // The limit is cut before the addition, so a huge value cannot overflow.
  const std::uint64_t lifetime =
      static_cast<std::uint64_t>(std::min<std::int64_t>(limit, INT64_MAX - 300)) + 300;
  return std::max<std::uint64_t>(lifetime, 1200);
}

// The checks run in a fixed order: shape, algorithm, signature, claims, expiry. The body is not
// even decoded until the signature over it has held.
Result<WriteTokenClaims> verify_write_token(std::span<const std::uint8_t> key,
                                            std::string_view token, std::int64_t now) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return fail(Error("write token is malformed"));
  const auto second = token.find('.', first + 1);
  // Exactly two dots are allowed; a fourth part makes the token malformed.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return fail(Error("write token is malformed"));
  const std::string_view header_part = token.substr(0, first);
  const std::string_view body_part = token.substr(first + 1, second - first - 1);
  const std::string_view mac_part = token.substr(second + 1);

  auto header = decode_json_part(header_part);
  if (!header) return fail(header.error());
  // A missing or non-text "alg" gives an empty optional, which is unequal to the name, so it is
  // refused as well. Only the algorithm is checked; "typ" is not looked at.
  if (text_member(*header, "alg") != "HS256")
    return fail(Error("write token algorithm is not HS256"));

  auto mac = base64url_decode(mac_part);
  const auto expected = hmac_sha256(key, token.substr(0, second));
  // The sizes must agree first, because the comparison reads the same number of bytes from both
  // sides. CRYPTO_memcmp takes the same time wherever the bytes differ, so its timing does not
  // tell how much of a guess was right.
  if (!mac || !expected || mac->size() != expected->size() ||
      CRYPTO_memcmp(mac->data(), expected->data(), expected->size()) != 0)
    return fail(Error("write token signature does not verify"));

  auto body = decode_json_part(body_part);
  if (!body) return fail(body.error());
  auto task_id = text_member(*body, "task_id");
  auto run_id = text_member(*body, "run_id");
  auto principal_id = text_member(*body, "principal_id");
  auto exp = int_member(*body, "exp");
  auto iat = int_member(*body, "iat");
  if (!task_id || !run_id || !principal_id || !exp || !iat)
    return fail(Error("write token claims are incomplete"));
  // The expiry second itself is already too late: with exp at 1000, a `now` of 999 passes and 1000
  // does not. The issue time must be present but is not compared with `now`.
  if (now >= *exp) return fail(Error("write token has expired"));
  // The members are filled by position. The last two have the same type, so reordering them in the
  // struct would swap expiry and issue time without a compile error.
  return WriteTokenClaims{std::move(*task_id), std::move(*run_id), std::move(*principal_id), *exp,
                          *iat};
}

}  // namespace orv::board::jwt

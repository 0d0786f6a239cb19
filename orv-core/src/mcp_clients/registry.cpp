// Client tokens, their digests and the statements of the mcp_clients table.
#include "mcp_clients/registry.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "db/database.h"
#include "util/text.h"

namespace orv::mcp_clients {

Result<std::array<std::byte, 32>> random_token_bytes() {
  std::array<std::byte, 32> bytes{};
  // RAND_bytes answers 1 only on success. Any other answer becomes an error, so the zero-filled
  // array is never handed out as a token.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1)
    return fail("the random source refused");
  return bytes;
}

// Writes two digits for each byte, high half first, so the text is twice as long as the input and
// keeps leading zeros: 0x0a gives "0a".
std::string hex_lower(const std::byte* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // A std::byte cannot index the digit table. As an unsigned char, 0xaf gives 0xaf >> 4 = 10
    // ('a') and 0xaf & 0x0f = 15 ('f').
    const auto b = static_cast<unsigned char>(data[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

// The SHA-256 of the trimmed token as 64 lowercase hex digits. Trimming comes first, so a token
// read with surrounding whitespace hashes like the bare one; changing the trimming or the digit
// case would stop new hashes from matching earlier ones.
std::string token_hash(std::string_view token) {
  const std::string_view trimmed = util::trim(token);
  // Sized for the largest digest OpenSSL offers; EVP_Digest stores the length really written in
  // size, 32 here, and only that many bytes are encoded.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(trimmed.data(), trimmed.size(), digest, &size, EVP_sha256(), nullptr);
  return hex_lower(reinterpret_cast<const std::byte*>(digest), size);
}

Status upsert_mcp_client(db::Database&, std::string_view, std::string_view, std::string_view,
                         std::string_view, std::string_view, std::optional<std::int64_t>) {
  return fail("mcp client registry is not available in this build yet");
}

Result<std::string> mint_client(db::Database&, std::string_view, std::string_view, std::string_view,
                                std::string_view, std::optional<std::int64_t>) {
  return fail("mcp client registry is not available in this build yet");
}

Result<std::optional<McpClientRow>> find_by_token_hash(db::Database&, std::string_view) {
  return fail("mcp client registry is not available in this build yet");
}

Status touch_last_seen(db::Database&, std::string_view) {
  return fail("mcp client registry is not available in this build yet");
}

Result<std::vector<McpClientRow>> list_clients(db::Database&) {
  return fail("mcp client registry is not available in this build yet");
}

Result<bool> revoke_client(db::Database&, std::string_view) {
  return fail("mcp client registry is not available in this build yet");
}

}  // namespace orv::mcp_clients

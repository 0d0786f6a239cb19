// Resolving a presented bearer token to the client context of a request.
#include "assistant_clients/client_ctx.h"

#include "assistant_clients/registry.h"
#include "util/text.h"

namespace orv::assistant_clients {

// Turns an authorization value into a client context: `bearer_token` cuts out the token, and
// `resolve` tries it against the stored clients by hash, then against the owner token. That last
// comparison goes through all bytes wherever they differ and ends early only on unequal lengths.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  // The volatile read keeps the loop from being cut short after a difference.
  volatile unsigned char result = diff;
  return result == 0;
}

std::string_view bearer_token(std::string_view authorization) {
  for (char ch : authorization) {
    const auto b = static_cast<unsigned char>(ch);
    // One byte outside tab and 0x20 to 0x7E, such as a line feed, voids the whole value.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
  }
  constexpr std::string_view kScheme = "Bearer ";
  if (!authorization.starts_with(kScheme)) return {};
  return authorization.substr(kScheme.size());
}

std::optional<ClientCtx> ClientCtx::resolve(db::Database& db, std::string_view presented,
                                            std::string_view owner_token,
                                            std::string_view launch_profile_name,
                                            std::string_view launch_vault) {
  const std::string_view token = util::trim(presented);
  // Must precede the owner comparison: an empty token would equal an empty owner token.
  if (token.empty()) return std::nullopt;
  auto row = find_by_token_hash(db, token_hash(token));
  // A failed lookup, an unknown hash and a revoked client all fall through to the owner
  // comparison.
  if (row && *row && !(*row)->revoked_at) {
    const McpClientRow& r = **row;
    (void)touch_last_seen(db, r.client_id);
    return ClientCtx{r.rate_limit_per_min, r.client_id, r.label, r.profile, r.vault, false};
  }
  if (constant_time_equal(token, util::trim(owner_token)))
    return ClientCtx{0, "owner", "console token", std::string(launch_profile_name),
                     std::string(launch_vault), true};
  return std::nullopt;
}

}  // namespace orv::assistant_clients

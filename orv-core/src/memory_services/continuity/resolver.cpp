#include "continuity/resolver.h"

#include "db/database.h"

namespace orv::continuity::resolver {

std::optional<std::string> ResolverCache::lookup(Surface surface, std::string_view external_id) {
  std::optional<std::string> found;
  {
    std::lock_guard lock(mu_);
    // The pair is built for the comparison only; both halves compare exactly.
    auto it = entries_.find(std::pair<std::string, std::string>(canonical_name(surface), external_id));
    if (it != entries_.end()) found = it->second;
  }
  // Counted after the lock is let go, so status readers never wait on it.
  (found ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed);
  return found;
}

void ResolverCache::insert(Surface surface, std::string_view external_id, std::string_view principal_id) {
  std::lock_guard lock(mu_);
  // Emptying the whole map keeps it bounded without per-entry bookkeeping.
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_.insert_or_assign(std::pair<std::string, std::string>(canonical_name(surface), external_id),
                            std::string(principal_id));
}

double ResolverCache::hit_ratio() const {
  const auto h = hits();
  const auto total = h + misses();
  return total == 0 ? 0.0 : static_cast<double>(h) / static_cast<double>(total);
}

std::size_t ResolverCache::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

Result<std::string> install_owner_principal(ResolverCache& cache, db::Database& core) {
  if (auto cached = cache.lookup(Surface::Cli, kInstallOwnerExternalId)) return *std::move(cached);
  auto id = core.with([](db::Connection& c) {
    return c.query_optional_text("SELECT id FROM principals WHERE is_self = 1 ORDER BY created_at, id LIMIT 1");
  });
  if (!id) return fail(id.error().context("reading the self principal"));
  if (!*id) return fail("reading the self principal: the self principal has no id");
  cache.insert(Surface::Cli, kInstallOwnerExternalId, **id);
  return **std::move(id);
}

}  // namespace orv::continuity::resolver

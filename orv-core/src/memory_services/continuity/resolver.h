// The daemon's in-process cache of resolved principals, keyed by (surface,
// external id), so that recording a turn usually costs no core-database
// read. Bounded by emptying it whole when full. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "continuity/surface.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::continuity::resolver {

class ResolverCache {
 public:
  // An insertion that finds this many entries empties the map first.
  static constexpr std::size_t kMaxEntries = 1024;

  std::optional<std::string> lookup(Surface surface, std::string_view external_id);
  void insert(Surface surface, std::string_view external_id, std::string_view principal_id);

  std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  std::uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }
  // hits / (hits + misses); 0 before any lookup.
  double hit_ratio() const;
  std::size_t size();

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> entries_;
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
};

// The key under which the install owner's principal is cached: surface
// "cli", external id "_install_owner".
inline constexpr std::string_view kInstallOwnerExternalId = "_install_owner";

// The install owner's principal id: from the cache when present, else read
// from `principals` of the core database (the row with is_self = 1) and
// cached. The read's failure, or a file without a self row, is the error.
Result<std::string> install_owner_principal(ResolverCache& cache, db::Database& core);

}  // namespace orv::continuity::resolver

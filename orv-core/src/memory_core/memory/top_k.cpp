/*
 * Turns the text of ORV_MEMORY_TOP_K into a bounded count, with the caller's fallback standing in
 * when there is no usable number.
 */
#include "memory/top_k.h"

#include <algorithm>

#include "util/env.h"
#include "util/text.h"

namespace orv::memory {

std::size_t memory_top_k(std::size_t fallback) {
  const auto text = env::get("ORV_MEMORY_TOP_K");
  const auto n = util::parse_u64(text ? std::optional<std::string_view>(*text) : std::nullopt);
  if (!n) return fallback;
  // Clamping in 64 bits before the cast keeps a huge value from wrapping in a narrower size_t.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*n, 1, 100));
}

std::size_t memory_top_k() { return memory_top_k(5); }

}  // namespace orv::memory

// The memory result count that ORV_MEMORY_TOP_K sets.
#pragma once

#include <cstddef>

namespace orv::memory {

// ORV_MEMORY_TOP_K as an unsigned decimal (one leading "+", not trimmed),
// 0 raised to 1 and above 100 lowered to 100; `fallback` when unset or not
// such a number.
std::size_t memory_top_k(std::size_t fallback);

// The same with the flush's own default of 5.
std::size_t memory_top_k();

}  // namespace orv::memory

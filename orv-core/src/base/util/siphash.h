// SipHash-1-3 with both keys zero: the short, stable 64-bit hash that names
// derived from a text (keys of repeated calls, auto-start entry names) are
// made from. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv::util {

// SipHash-1-3 (one compression round per 8-byte word, three finishing
// rounds) with k0 = k1 = 0 over `bytes`.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace orv::util

// Memory reference ids: the short stable handle of one stored memory
// ("m_" and 24 lower-case hexadecimal digits). Pure byte tests, safe from any
// thread.
#pragma once

#include <string_view>

namespace orv::refs {

// True exactly for "m_" followed by 24 of 0-9a-f (26 bytes in all).
// Allocates nothing.
bool is_memory_ref_id(std::string_view text);

}  // namespace orv::refs

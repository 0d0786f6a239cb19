// The noise test of memory bullets; see noise.h.
#include "memory_flush/noise.h"

namespace orv::memory_flush {

bool is_refusal_text(std::string_view) { return false; }

}  // namespace orv::memory_flush

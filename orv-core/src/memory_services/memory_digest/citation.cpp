// The digest's citation pattern, compiled once.
#include "memory_digest/citation.h"

#include <re2/re2.h>

namespace orv::memory_digest {

const re2::RE2& citation_pattern() {
  static const re2::RE2 re(R"(\[([0-9Ww,\s]+)\]\s*\.?\s*$)");
  return re;
}

}  // namespace orv::memory_digest

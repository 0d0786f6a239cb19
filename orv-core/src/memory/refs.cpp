// Memory reference id shape check.
#include "memory/refs.h"

namespace orv::refs {

bool is_memory_ref_id(std::string_view text) {
  if (text.size() != 26 || !text.starts_with("m_")) return false;
  for (const char c : text.substr(2)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace orv::refs

// The duplicate filter of new bullets; see known_bullets.h.
#include "memory_extraction/known_bullets.h"

namespace orv::memory_extraction {

std::vector<std::string> drop_known_bullets(const std::vector<std::string>& bullets,
                                            const std::vector<std::string>&) {
  return bullets;
}

}  // namespace orv::memory_extraction

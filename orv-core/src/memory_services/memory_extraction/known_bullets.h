// The duplicate filter of newly extracted memory bullets against the lines
// the daily log already holds. Pure; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace orv::memory_extraction {

// The new bullets, in order and untrimmed, without those an existing line
// already states: equal ignoring case, or, unless both carry different
// category tags, the same fact (threshold 0.45). Bullets of one batch are
// not compared with each other.
std::vector<std::string> drop_known_bullets(const std::vector<std::string>& bullets,
                                            const std::vector<std::string>& existing);

}  // namespace orv::memory_extraction

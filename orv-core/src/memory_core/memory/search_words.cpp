/*
 * Returns a fixed table of three topics and the words that belong to each, built anew on every
 * call, so the caller owns its copy.
 */
#include "memory/search_words.h"

#include <algorithm>
#include <array>

namespace orv::memory::search {

std::vector<TopicGroup> topic_groups() {
  return {
      {"child",
       {"kid", "kids", "child", "children", "son", "sons", "daughter", "daughters", "boy", "boys",
        "girl", "girls", "family", "families", "kiddos"}},
      {"pet", {"dog", "dogs", "puppy", "puppies", "pet", "pets", "cat", "cats"}},
      {"spouse", {"wife", "husband", "spouse", "partner"}},
  };
}

}  // namespace orv::memory::search

/*
 * Supplies fixed word groups for child, pet and spouse, and a separate filter for single words.
 * The list itself still contains "partner", so a caller wanting it left out must ask the filter
 * about each word.
 */
#include "vocabulary/synonym_clusters.h"

#include "util/text.h"

namespace orv::vocabulary {

std::vector<records::SynonymCluster> default_synonym_clusters() {
  return {
      {"child",
       {"kid", "kids", "child", "children", "son", "sons", "daughter", "daughters", "boy", "boys",
        "girl", "girls", "family", "families", "kiddos"}},
      {"pet", {"dog", "dogs", "puppy", "puppies", "pet", "pets", "cat", "cats"}},
      {"spouse", {"wife", "husband", "spouse", "partner"}},
  };
}

bool keeps_synonym_word(std::string_view canonical, std::string_view word) {
  return !(canonical == "spouse" && util::ascii_iequals(word, "partner"));
}

}  // namespace orv::vocabulary

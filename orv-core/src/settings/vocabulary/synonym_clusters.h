// The built-in synonym clusters (family, pet and partner words) that the
// injection policy carries and the keyword query widens with, and the one
// word the prompt-side matching leaves out of its cluster. Pure and
// thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "records/upkeep_records.h"

namespace orv::vocabulary {

// "child", "pet", "spouse", in that order, each with its words in order; a
// new list at every call.
std::vector<records::SynonymCluster> default_synonym_clusters();

// False only for "partner" (any ASCII case) of the cluster named exactly
// "spouse": a business partner is no spouse, so the word does not pull the
// spouse facts into a prompt.
bool keeps_synonym_word(std::string_view canonical, std::string_view word);

}  // namespace orv::vocabulary

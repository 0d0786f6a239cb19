// The topic lane of the prompt selection: a first-person prompt ("my",
// "our") that names a topic of the policy's synonym clusters (children,
// pets, a spouse) finds the facts whose question keys name that topic, by
// one LIKE query on memory_chunk_keys and a whole-word check after the same
// synonym folding the prompt went through.
//
// The word routines are pure. topic_key_lookup holds the Database's lock for
// its statement and the rows; the label registry is locked per insertion.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inject_select/inject_config.h"
#include "inject_select/select_memories.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::daemon_search {
class LabelRegistry;
}

namespace orv::prompt_select {

using inject_select::InjectCandidate;
using inject_select::InjectConfig;
using inject_select::SynonymCluster;

// " w1 w2 … wn ": the lower-cased text's maximal runs of letters and digits
// (Unicode Alphabetic or Numeric), each that equals a word of a cluster
// (exactly, as configured) replaced by the cluster's canonical word; one
// blank before the first word and after every word (" " for no word).
std::string normalize_prompt_words(std::string_view prompt, std::span<const SynonymCluster> clusters);
// The same with the installed policy's clusters.
std::string normalize_prompt_words(std::string_view prompt);

// The clusters, in their order, whose canonical word stands between blanks
// in `normalized`.
std::vector<SynonymCluster> matched_clusters(std::string_view normalized,
                                             std::span<const SynonymCluster> clusters);

// For each cluster's words in order, lower-cased w: "w%" then "% w%". The
// word "partner" (any ASCII case) of the cluster "spouse" gives none.
std::vector<std::string> topic_like_patterns(std::span<const SynonymCluster> clusters);

// One "?" per tag joined by "," ("" for none).
std::string tag_placeholders(std::size_t tags);

struct TopicQuery {
  std::vector<std::string> like_patterns;
  std::string tag_placeholders;  // as tag_placeholders(config.topic_tags.size())
  const InjectConfig* config = nullptr;
  std::vector<std::string> topic_words;  // canonical words of the matched clusters
  daemon_search::LabelRegistry* labels = nullptr;  // optional
};

// At most 12 candidates, in row order: live facts of the policy's topic
// tags (never an IDE capture) with a key that passes one pattern and holds
// a topic word as a whole word after folding. Texts are flattened, cleaned
// and cut to 280 characters; repeats (any letter case) are skipped and a
// near-duplicate replaces a kept text only when it is the better wording.
// Each scores topic_key_relevance + min(distinct words, 40) x 0.000001.
// Fails only when the statement does not prepare or bind.
Result<std::vector<InjectCandidate>> topic_key_lookup(db::Database& memory_db, const TopicQuery& query);

}  // namespace orv::prompt_select

// Whether two short texts state the same fact, without embeddings, strict
// about numbers and names: texts whose numbers or proper names disagree are
// never near duplicates, however many words they share. Used to drop
// generated questions, extracted facts and notes that repeat stored ones.
// Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace orv::mem_health {

using TokenSet = std::unordered_set<std::string>;

// The lower-cased runs of letters and digits of `text` that are at least
// 4 bytes long.
TokenSet word_set(std::string_view text);

// The lower-cased runs that carry a number or a name: runs holding an
// ASCII digit, and runs starting with a capital that do not open a
// sentence. Bracketed pieces ("[2026-01-05]") and a stamp prefix
// ("scope:x project:y |") are passed over.
TokenSet salient_tokens(std::string_view text);

// Symmetric. False when either word set is empty or the salient tokens are
// not nested; else true when the Jaccard value of the word sets reaches
// `threshold`, or when the smaller set has at least 3 words and at least
// 0.55 of it is shared.
bool near_duplicate(std::string_view a, std::string_view b, double threshold);

// Whether `a` says nothing `b` does not: near_duplicate, and the salient
// tokens and the word set of `a` are subsets of those of `b`.
bool same_fact(std::string_view a, std::string_view b, double threshold);

}  // namespace orv::mem_health

// Word-set comparison of two memory texts: whether they say nearly the same
// thing, and which of two near-duplicates is the one to drop. A token is a
// maximal run of alphabetic or numeric characters (Unicode properties) of
// the lower-cased text, counted only at 3 or more UTF-8 bytes (so "of"
// never counts, a Greek "πω" does).
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orv::memory::text_similarity {

using TokenSet = std::unordered_set<std::string>;

TokenSet token_set(std::string_view text);

// The size of token_set(text).
std::size_t distinct_word_count(std::string_view text);

// Markup rather than a statement: after leading white space the text opens
// with a front-matter fence "---" or a heading "#", links a markdown file
// ("](" and ".md"), or carries front-matter keys ("name:" and
// "description:").
bool is_structural(std::string_view text);

// `a` is the worse of the two to keep: structural against a statement, else
// fewer distinct tokens (equal counts: false).
bool is_weaker(std::string_view a, std::string_view b);

// The token sets overlap by at least 0.6: overlap coefficient when the
// smaller set has 3 or more tokens, Jaccard when it has 1 or 2. Texts with
// no token at all match only when equal apart from ASCII case.
bool near_duplicate(std::string_view a, std::string_view b);

}  // namespace orv::memory::text_similarity

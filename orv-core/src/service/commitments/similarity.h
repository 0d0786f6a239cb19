// Whether two commitment texts say the same thing: the normal form of a
// text, the (what, party) keys of open commitments, the content words of a
// text and the similarity test on them. Pure and thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commitments/patterns.h"

namespace orv::commitments {

// Lower case, words separated by single spaces, no white space at the ends.
std::string normalize_text(std::string_view text);

// One (normalised ref.what, normalised ref.party) key per listed open loop,
// in order; a member that is missing or not a text counts as "".
std::vector<KeyPair> loop_keys(std::span<const nlohmann::json> loops);

// The distinct content words of a text, in order of first occurrence: lower
// cased, cut at every character that is no letter or number, stop words
// dropped, "two"/"three"/"four" as digits, a final "s" taken off words of 5
// or more bytes.
std::vector<std::string> content_words(std::string_view text);

// True when both texts have 3 or more content words and at least 3 of the
// shorter list's words, and at least 70% of them, occur in the other.
// Symmetric.
bool similar_what(std::string_view a, std::string_view b);

}  // namespace orv::commitments

// The SQL LIKE patterns that find prompt-memory rows by their words: a term
// at the start of a text or at the start of a later word. Pure; thread-safe.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace orv::cli::context {

// For each term in order, its lower-case form t as "t%" then "% t%": 2n
// patterns for n terms. The caller has already filtered the terms, and the
// patterns are bound as parameters, so "%" and "_" inside a term stay
// unescaped.
std::vector<std::string> like_term_patterns(std::span<const std::string> terms);

}  // namespace orv::cli::context

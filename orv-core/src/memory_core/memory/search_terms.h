// Turning the words of a memory query into the terms of the keyword leg's
// full-text MATCH expression: which words count, and how each is written so
// that FTS5 reads it as a plain term. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv::memory::search {

// True when `word`, with its ASCII letters lower-cased, is one of the fixed
// English stop words ("The" is, an accented "thé" is not).
bool is_stop_word(std::string_view word);

// `term` wrapped in double quotes when FTS5 would read it as syntax: it holds
// a "-" or is exactly one of the operators OR, AND, NOT, NEAR (upper case
// only; "Near" is a plain term).
std::string quote_fts_term(std::string_view term);

// Up to `limit` terms from `words`, in the order of first appearance: stop
// words are skipped, and so is a word equal (ASCII case ignored) to one
// already chosen. Each term keeps the spelling of its first appearance.
std::vector<std::string> select_terms(const std::vector<std::string>& words, std::size_t limit);

// The first `limit` of `terms`, each through quote_fts_term.
std::vector<std::string> prepare_terms(const std::vector<std::string>& terms, std::size_t limit);

}  // namespace orv::memory::search

// The value of one argument taken from the query by the field's name: the
// extractor configured under that name in extractors.toml, else a built-in
// heuristic for some twenty well-known field names; and the small readers
// beside it (a regular expression's match, languages and topics, the first
// web address, the first integer). None of them fails: each ends in a fixed
// fallback. Thread-safe; the only state read is the EvalContext handed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parameter_engine/word_lists.h"

namespace orv::parameter_engine {

struct EvalContext;

// The configured extractor under `field_name` when it yields a non-empty
// text, else the field's heuristic; a field without a heuristic gives its own
// name back (the caller reads that, and the empty text, as nothing found).
// Trace lines on standard error when the context traces.
std::string extract_from_query(EvalContext& ctx, std::string_view query,
                               std::string_view field_name);

// The heuristic alone, without a configured extractor: the field's value, or
// nothing when the field has no heuristic.
std::optional<std::string> field_heuristic(std::string_view query, std::string_view field_name);

// The leftmost match of `pattern` (RE2, memory-bounded) in the query; an
// invalid pattern or no match gives the fixed 22-character fallback id.
std::string extract_by_regex(std::string_view query, std::string_view pattern);

// A compact JSON array text of the language names and topic words the
// lower-cased query contains, else of its longer words.
std::string extract_languages_and_topics(std::string_view query);

// The first word that is a web address ("http://…", "https://…"), or a
// dotted word naming www., .com, .org or .net with "https://" put before it.
std::optional<std::string> find_url(std::string_view query);

// The first word that reads as a signed 32-bit decimal integer, else 10.
std::int32_t first_integer(std::string_view query);

}  // namespace orv::parameter_engine

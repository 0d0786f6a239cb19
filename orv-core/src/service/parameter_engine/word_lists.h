// Word lists the parameter engine takes from a query or from recalled
// memories: white-space words, ASCII pieces, the keyword and capability
// collectors, and the memory lines added to a context argument. Each routine
// is pure, allocates only its result and never fails; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::parameter_engine {

// The maximal runs of characters that are not Unicode white space (tab, line
// feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0 and
// the rest of the White_Space property). Views into `text`.
std::vector<std::string_view> white_space_words(std::string_view text);

// The pieces of `text` cut at every character that is not an ASCII letter or
// digit (a non-ASCII letter is a separator too), ASCII lower-cased. Empty
// pieces between neighbouring separators and at either end are kept.
std::vector<std::string> split_ascii_words(std::string_view text);

// A word of a query that names a capability: exactly "api", "web", "file",
// "memory", "search", "browser", "database", "automation" or "integration".
bool is_capability_word(std::string_view word);

// A word worth keeping as a keyword: at least 4 bytes and none of "find",
// "with", "server", "suggest", "recommend" (exact case).
bool is_meaningful_word(std::string_view word);

// The meaningful words of the query in query order, stopping after the
// fifth kept word.
std::vector<std::string> collect_keywords(std::string_view query);

// Every capability word of the query, in query order, repetitions kept.
std::vector<std::string> collect_capabilities(std::string_view query);

// The same lists under the names the argument rules use: query_words is
// split_ascii_words, capability_words is collect_capabilities, and
// query_keywords is collect_keywords (at most five kept words).
std::vector<std::string> query_words(std::string_view query);
std::vector<std::string> capability_words(std::string_view query);
std::vector<std::string> query_keywords(std::string_view query);

// One recalled memory as the line "- [{path}] {first line}": the path is the
// hit's "path" text or "?", the first line is the first line of its "text"
// (a text, else empty), trimmed. Nothing when that line is empty.
std::optional<std::string> memory_line(const nlohmann::json& hit);

// memory_line of each hit, in order, skipping hits that give none.
std::vector<std::string> memory_lines(const std::vector<nlohmann::json>& hits);

// Removes every word whose Unicode lower-cased form equals `lower_word`,
// keeping the order of the rest.
void remove_word(std::vector<std::string>& words, std::string_view lower_word);

}  // namespace orv::parameter_engine

// The pure side of question key generation: the switches read from the
// environment, the prompt texts sent to the LLM and the readers of its
// answers. The key cycle and the regeneration of confused keys share them,
// and so does the memory self-test for its own test questions.
//
// Everything here is thread-safe; the switches read the environment on
// every call.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orv::memory::keygen {

// ORV_KEYGEN_ENABLED: on unless the value is exactly "0", "no", "off" or
// "false" (case-sensitive, not trimmed).
bool keygen_enabled();
// ORV_KEYGEN_MAX_PER_CYCLE: items per LLM call and facts per tag call; an
// optional "+" and decimal digits, no upper bound; unset, unparsable or 0
// give 30.
std::size_t max_per_cycle();
// ORV_KEYGEN_QUESTIONS_PER_FACT: questions kept per answer entry, 1..=8;
// unset or unparsable give 5, 0 gives 1, above 8 gives 8.
std::size_t questions_per_fact();

// A stored fact offered to the LLM.
struct FactItem {
  std::string chunk_id;
  std::string text;
  friend bool operator==(const FactItem&, const FactItem&) = default;
};

// A passage of a saved document, with the display name of its source.
struct DocPassage {
  std::string chunk_id;
  std::string text;
  std::string source_name;
  friend bool operator==(const DocPassage&, const DocPassage&) = default;
};

// One usable answer entry: `index` is the 0-based position of the item in
// the prompt.
struct FactQuestions {
  std::size_t index = 0;
  std::vector<std::string> questions;
  friend bool operator==(const FactQuestions&, const FactQuestions&) = default;
};

struct TagAssignment {
  std::size_t index = 0;  // 0-based position of the fact in the prompt
  std::string tag;        // upper case, one of the known tags
  friend bool operator==(const TagAssignment&, const TagAssignment&) = default;
};

// What a cycle (or a regeneration) wrote: `facts` distinct chunks, `keys`
// keys. A skipped cycle has both zero.
struct KeygenCounts {
  std::size_t facts = 0;
  std::size_t keys = 0;
  friend bool operator==(const KeygenCounts&, const KeygenCounts&) = default;
};

// The tags a tag answer may use (DIGEST too, though the prompt does not
// offer it).
bool is_known_tag(std::string_view tag);

// A text as it appears on one prompt line: no list bullets, no "date |"
// prefix, no leading "[tag]", at most 300 characters (a longer text, or one
// of more than 300 bytes, ends in "…").
std::string clean_fact_text(std::string_view text);

// The user texts of a fact prompt and of a passage prompt: numbered lines
// from 1, then "JSON array only." without a final line end.
std::string build_questions_prompt(const std::vector<FactItem>& facts);
std::string build_passages_prompt(const std::vector<DocPassage>& passages);

// The system texts, sent unchanged.
std::string_view fact_system_prompt();
std::string_view document_system_prompt();
std::string_view tag_system_prompt();
std::string_view regen_system_prompt();

// The entries of an answer about `n` items: from the structured lane's value
// (its "facts" array) or from a plain answer text (the lenient array
// reader). An entry needs a "fact" that is a non-negative JSON integer in
// 1..=n and keeps its string "questions" that are 3..=200 bytes once
// trimmed, without later case-insensitive repeats, at most
// `questions_per_fact()`; an entry left without questions is dropped.
// Answer order is kept.
std::vector<FactQuestions> parse_structured_keys(const nlohmann::json& value, std::size_t n);
std::vector<FactQuestions> parse_key_questions(std::string_view answer, std::size_t n);

// `questions` without the repeats: a question whose lower-cased text
// (util::to_lower) is already in `seen` is removed, any other is kept and
// its lower-cased text added to `seen`. The kept questions keep their order.
std::vector<std::string> drop_repeated_questions(std::vector<std::string> questions,
                                                 std::set<std::string>& seen);

// One element of a tag answer about `n` facts: a "fact" in 1..=n and a
// known "tag" (trimmed, upper-cased); nothing otherwise.
std::optional<TagAssignment> parse_tag_assignment(const nlohmann::json& element, std::size_t n);

// The accepted elements of a tag answer's "facts" array (none when it is
// missing or not an array).
std::vector<TagAssignment> tag_assignments(const nlohmann::json& value, std::size_t n);
// The same from a plain answer: whitespace and code fences stripped, then
// one JSON value (an unreadable one gives none).
std::vector<TagAssignment> tag_assignments_from_text(std::string_view answer, std::size_t n);

}  // namespace orv::memory::keygen

// Reading one verdict item of the relation judge's answer: which pair of
// names the model judged (by its 1-based number in the prompt), the
// relation it chose from the fixed list, which side is the subject, and the
// model's own confidence words. Items that fail a check are no verdict;
// there is no error to report.
//
// Pure; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orv::memory::entities {

// The relations a verdict may name: the judge's seventeen, and "none" for
// two names that only appear near each other.
inline constexpr std::array<std::string_view, 18> kRelationPredicates = {
    "works_at",    "works_with", "founded",   "member_of", "reports_to", "met_with",
    "introduced",  "signed",     "invested_in", "advises", "located_in", "built",
    "uses",        "depends_on", "blocked_by", "part_of",  "related_to", "none",
};

struct RelationVerdict {
  std::size_t pair_index = 0;  // "pair" - 1, always below the batch's pair count
  std::string predicate;       // trimmed, lower-cased, one of kRelationPredicates
  bool subject_is_a = true;    // false only for "subject" exactly "b"
  std::string confidence;      // as written, or "medium"

  friend bool operator==(const RelationVerdict&, const RelationVerdict&) = default;
};

// `item` as a verdict for a batch of `pair_count` pairs: "pair" a JSON
// integer from 1 to `pair_count` (no string, fraction or exponent form),
// "predicate" a string naming an allowed relation once trimmed and
// lower-cased; "subject" and "confidence" never cost the item.
std::optional<RelationVerdict> read_relation_verdict(const nlohmann::json& item, std::size_t pair_count);

// The item number of a verdict: a JSON integer that is not negative. A
// parsed "2.0" or "2e0" is a float, a digit string a string: neither counts.
std::optional<std::uint64_t> verdict_number(const nlohmann::json& value);

}  // namespace orv::memory::entities

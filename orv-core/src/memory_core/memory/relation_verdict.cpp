// One relation verdict item.
#include "memory/relation_verdict.h"

#include <algorithm>

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::entities {

// Turns one JSON item into a checked verdict or into nothing. read_relation_verdict looks up the
// required fields first, using verdict_number for the pair, then fills in defaults for the
// optional ones, and finally checks range and vocabulary.
std::optional<std::uint64_t> verdict_number(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Also true for unsigned values, but those were taken above, so numbers beyond the signed range
  // never pass through int64_t.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<RelationVerdict> read_relation_verdict(const nlohmann::json& item, std::size_t pair_count) {
  if (!item.is_object()) return std::nullopt;

  const auto pair = item.find("pair");
  if (pair == item.end()) return std::nullopt;
  const auto number = verdict_number(*pair);
  if (!number) return std::nullopt;

  const auto predicate = item.find("predicate");
  if (predicate == item.end() || !predicate->is_string()) return std::nullopt;
  std::string relation = util::to_lower(util::trim(predicate->get_ref<const std::string&>()));

  const auto subject = item.find("subject");
  const bool subject_is_a =
      subject == item.end() || !subject->is_string() || subject->get_ref<const std::string&>() != "b";

  const auto confidence = item.find("confidence");
  std::string words = confidence != item.end() && confidence->is_string()
                          ? confidence->get<std::string>()
                          : std::string("medium");

  // Zero must be refused before the subtraction below, where it would wrap. With three pairs, 1 to
  // 3 pass and become 0 to 2.
  if (*number < 1 || *number > pair_count) return std::nullopt;
  if (std::find(kRelationPredicates.begin(), kRelationPredicates.end(), relation) == kRelationPredicates.end())
    return std::nullopt;
  return RelationVerdict{static_cast<std::size_t>(*number - 1), std::move(relation), subject_is_a, std::move(words)};
}

}  // namespace orv::memory::entities

// The names an entity lookup resolves: the names value of the
// qc_entities_lookup tool (or of `mem entities lookup`) and the names mined
// from a free text beside it, cleaned and each kept once. Pure and
// thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::memory::entities {

// The candidates, in order: from `names` (trimmed first) — a JSON array's
// string elements; a string that parses as a JSON array, its string
// elements; any other string split at line feeds, commas and semicolons —
// each cleaned by push_lookup_name; then, from `text`, every string under a
// "displayName" or "email" key at any depth when it parses as JSON (also
// cleaned), then the entity candidates found in the text as given, taken
// unchanged. Later duplicates go (dedupe_lookup_names). Values of other
// JSON types give nothing. Never fails.
std::vector<std::string> collect_lookup_names(const nlohmann::json& names,
                                              const std::optional<std::string_view>& text);

// Appends `candidate` trimmed, stripped at both ends of quotes, asterisks,
// hyphens and bullets (U+2022) and trimmed again, when it is then 1 to 120
// bytes long and not "none" in any ASCII letter case.
void push_lookup_name(std::vector<std::string>& names, std::string_view candidate);

// Drops every entry whose key (trimmed, lower-cased) an earlier entry had.
void dedupe_lookup_names(std::vector<std::string>& names);

}  // namespace orv::memory::entities

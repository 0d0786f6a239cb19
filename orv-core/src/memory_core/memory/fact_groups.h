// Value tokens of fact texts: the prices, amounts, dates, durations and
// version numbers of one text, each in one spelling, so that two near-equal
// facts can be told apart by the values only one of them holds ($20/month
// and $20/mo, or 3/15/2024 and 2024-03-15, are one value). Pure and
// thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orv::memory::fact_groups {

// Every value token of `text`, without repeats, in byte order. A value is an
// optional "$", "€" or "£", a digit, a run of digits and ",./:%-", then a run
// of ASCII word characters; lines that begin with "#" hold none.
std::set<std::string> value_tokens(std::string_view text);

// The position the caller's map assigns to `id` (exact bytes), or nothing.
std::optional<std::size_t> position_of(const std::unordered_map<std::string_view, std::size_t>& positions,
                                       std::string_view id);

}  // namespace orv::memory::fact_groups

// The order in which a workflow's variables (its menu keys) are listed:
// by their value as a number, non-numbers counted as 999. A strict weak
// order for std::stable_sort, so equal keys keep their order. Pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv::workflow {

// The name's value as an unsigned 32-bit decimal (an optional leading "+"),
// else 999.
std::uint32_t variable_key(std::string_view name);

// Whether `a` sorts before `b`: its key is the smaller.
bool variable_order(std::string_view a, std::string_view b);

}  // namespace orv::workflow

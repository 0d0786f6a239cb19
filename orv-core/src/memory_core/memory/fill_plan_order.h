// The order of the fill plan's records: by the count that each record's sort
// text carries as its second ":"-separated field, largest first. A strict
// weak order for std::stable_sort, so equal counts keep their order. Pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv::memory::fill_plan {

// The count of a sort text ("name:12:..." gives 12): its second
// ":"-separated field as a signed 64-bit decimal, 0 when there is no ":" or
// the field is no such number.
std::int64_t count_key(std::string_view sort_text);

// Whether `a` sorts before `b`: its count is the greater.
bool count_order(std::string_view a, std::string_view b);

}  // namespace orv::memory::fill_plan

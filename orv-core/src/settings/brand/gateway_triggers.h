// The trigger ids of a brand's schedules.toml, as the brand gateway lists
// them when asked for a trigger the file does not hold. Pure.
//
// Included only by the code that has parsed the file, so the TOML library's
// header stays out of everything else.
#pragma once

#include <string>
#include <vector>

#include <toml++/toml.h>

namespace orv::brand::gateway {

// The string "id" of every table among `items`, in order; items that are
// not tables, or whose "id" is missing or not a string, are skipped.
std::vector<std::string> trigger_ids(const toml::array& items);

}  // namespace orv::brand::gateway

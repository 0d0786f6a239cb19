// The lenient reader of a JSON array in an LLM reply: the prompt/salvage
// path's way to keep the complete objects of a fenced, wrapped or truncated
// answer. Pure apart from one diagnostic line; thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "util/json_instances.h"

namespace orv::structured {

struct SalvagedArray {
  std::vector<nlohmann::json> items;
  // True when the items were rescued object by object from broken JSON.
  bool salvaged = false;
};

// The elements of the first JSON array in `text` (inside a code fence when
// there is one), or, when it does not parse, each complete top-level object
// that can be found in it (with an "[extraction] salvaged …" line on
// standard error). Never fails; no array gives an empty list.
SalvagedArray salvage_json_array(std::string_view text);

}  // namespace orv::structured

// The identifiers of memory rows, as `mem context` reports them. Pure.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace orv::cli::mem {

// A JSON array holding, for each element of `rows` in order, its "id"
// member, or null when the element has none (or is not an object). A
// `rows` value that is not an array gives an empty array.
nlohmann::json row_ids(const nlohmann::json& rows);

}  // namespace orv::cli::mem
